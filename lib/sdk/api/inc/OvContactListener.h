// What the program hears of the user's address book, on its notification
// thread. Records passed in are wrappers the module deletes when the call
// returns.
#pragma once

namespace OV {

class OvContact;
class OvContactGroup;

class OvContactListener {
public:
    enum Change {
        CHANGE_ADDED = 0,
        CHANGE_UPDATED = 1,
        CHANGE_REMOVED = 2,
        // The contact joined the group, or left it.
        CHANGE_MEMBER_ADDED = 3,
        CHANGE_MEMBER_REMOVED = 4,
    };

    virtual ~OvContactListener() = default;
    // Once per session, at the first group that arrives.
    virtual void contactsReady() = 0;
    virtual void contactChanged(OvContact* contact, int change) = 0;
    virtual void contactGroupChanged(OvContactGroup* group, int change) = 0;
    virtual void contactMembershipChanged(OvContactGroup* group, OvContact* contact, int change) = 0;
};

} // namespace OV
