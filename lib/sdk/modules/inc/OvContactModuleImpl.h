// The contact module: one query over the user's contacts and contact groups
// feeding a result set, whose changes reach the program's listener on the
// session's notification thread. The client starts and stops it on that
// thread, where the program also calls it.
//
// The built-in groups and the other groups are the result set's objects:
// they are dropped with the set (stop, a new start, destruction) and when
// the set reports them removed, so none is used after its object is gone.
#pragma once

#include <memory>
#include <vector>

#include "OvContactModule.h"
#include "OvResultSetListener.h"
#include "OvString.h"

class OvContact;
class OvContactGroup;
class OvDatastoreObject;
class OvLogger;
class OvPath;
class OvQuery;
class OvResultSet;

namespace OVIMPL {

class OvSessionImpl;
class OvTaskNotificationPolicy;

class OvContactModuleImpl : public OV::OvContactModule, public OvResultSetListener {
public:
    static OvLogger* log();

    OvContactModuleImpl();
    ~OvContactModuleImpl() override;
    OvContactModuleImpl(const OvContactModuleImpl&) = delete;
    OvContactModuleImpl& operator=(const OvContactModuleImpl&) = delete;

    OvModuleStatus start(OV::OvSession* session) override;
    OvModuleStatus stop() override;
    bool isReady() override { return m_ready; }

    void setListener(OV::OvContactListener* listener) override { m_listener = listener; }
    OV::OvContactIterator* getAcceptedShareContacts() override;
    OV::OvContactIterator* getPendingShareContacts() override;
    OV::OvContactIterator* getBlockedShareContacts() override;
    int addContact(const wchar_t* emailAddress, const wchar_t* firstName, const wchar_t* lastName) override;
    void removeContact(const wchar_t* emailAddress) override;
    OV::OvContact* findContact(const wchar_t* emailAddress) override;
    OV::OvContactGroupIterator* getContactGroups() override;
    int addContactGroup(const wchar_t* name) override;
    void removeContactGroup(const wchar_t* name) override;
    OV::OvContactGroup* findContactGroup(const wchar_t* name) override;
    OV::OvContactGroup* getContactGroupByPath(const wchar_t* path) override;
    OV::OvContact* getContactByPath(const wchar_t* path) override;

    // Result-set callbacks.
    void objectAdded(OvDatastoreObject* object, bool moreComing) override;
    void objectUpdated(OvDatastoreObject* object, bool moreComing) override;
    void objectRemoved(OvDatastoreObject* object, bool moreComing) override;
    void refVectorChange(OvDatastoreObject* owner, const OvString& vectorName, OvDatastoreObject* member,
                         int change, const OvRsMemberKey& newEntry, const OvRsMemberKey& oldEntry,
                         bool more) override;

private:
    enum class BuiltIn { None, Accepted, Pending, Blocked };
    static BuiltIn builtInKind(const ::OvContactGroup& group);

    void closeQuery();
    void notify(OvDatastoreObject* object, int change);
    // The set's object at path, or a copy of it the caller owns when the
    // policy runs callbacks on a thread of its own (owned then non-null).
    OvDatastoreObject* lookup(const OvPath& path, std::unique_ptr<OvDatastoreObject>& owned);
    // The first contact whose address equals the text in any letter case.
    ::OvContact* findContactObject(const OvString& address);
    ::OvContactGroup* findGroupObject(const OvString& name);
    // New wrappers of what lookup yields at path, when it is of that kind.
    OV::OvContact* wrapContact(const OvPath& path);
    OV::OvContactGroup* wrapGroup(const OvPath& path);
    static OV::OvContactIterator* membersOf(::OvContactGroup* group);
    // Files the shares with the address for withdrawal, blocking until the
    // requests are saved.
    void unshareAll(const OvString& address);

    OvTaskNotificationPolicy* m_policy = nullptr;
    OvSessionImpl* m_session = nullptr;
    std::unique_ptr<OvResultSet> m_resultSet;
    std::unique_ptr<OvQuery> m_query;
    OV::OvContactListener* m_listener = nullptr;
    ::OvContactGroup* m_accepted = nullptr;
    ::OvContactGroup* m_pending = nullptr;
    ::OvContactGroup* m_blocked = nullptr;
    std::vector<::OvContactGroup*> m_otherGroups;
    bool m_ready = false;
};

} // namespace OVIMPL
