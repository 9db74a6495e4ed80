// Walks the memberships of one datastore object, or of a record without
// building the object, that pass a filter. Used on its owner's thread.
#pragma once

#include <cstdint>
#include <memory>

#include "OvPath.h"
#include "OvRefVectorMembership.h"
#include "OvString.h"

class OvDatastoreObject;
class OvLogger;
class OvRecord;

// Which memberships an iterator yields; an empty path or name matches any.
struct OvMembershipFilter {
    OvPath vectorPath;
    OvString vectorName;
    bool includeRemoved = false;
    bool removedOnly = false;
    // Smallest removal change id that passes.
    int64_t minRemovalChid = 0;

    bool passes(const OvRefVectorMembership& membership) const;
};

class OvMembershipIterator {
public:
    // An invalid iterator: getNext logs and yields nothing.
    OvMembershipIterator();
    // Walks the object's own map; the object must outlive the iterator and
    // keep its memberships unchanged while it is walked.
    OvMembershipIterator(const OvDatastoreObject& object, const OvMembershipFilter& filter);
    // Reads the record's "vm" into a map of its own (empty when absent or
    // unreadable).
    static std::unique_ptr<OvMembershipIterator> createForRecord(const OvRecord& record,
                                                                 const OvMembershipFilter& filter);

    // The next passing membership and true; false at the end.
    bool getNext(const OvRefVectorMembership*& out);

    static OvLogger* s_plog;

private:
    const OvMembershipMap* m_map = nullptr;
    std::unique_ptr<OvMembershipMap> m_ownMap;
    OvMembershipFilter m_filter;
    OvMembershipMap::const_iterator m_pos;
    bool m_notStarted = true;
};
