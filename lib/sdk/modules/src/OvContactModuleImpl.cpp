/*
 * Keeps one live query open on the session's contacts and contact groups, and shows the matching
 * records to the program as wrapper objects. start opens the query into a result set; its changes
 * come back through objectAdded, objectUpdated, objectRemoved and refVectorChange, which keep
 * track of the three built-in share groups and call the program's listener. Lookups scan that same
 * set by address or name, then wrap the record by its path, while additions and removals are
 * written through the set. Until start has made the set, lookups find nothing and additions save
 * nothing.
 */
#include "OvContactModuleImpl.h"

#include <algorithm>
#include <cwctype>
#include <utility>

#include "OvAlbum.h"
#include "OvAuthToken.h"
#include "OvCollection.h"
#include "OvCompOp.h"
#include "OvContact.h"
#include "OvContactGroup.h"
#include "OvContactImpl.h"
#include "OvContactListener.h"
#include "OvDatastoreObject.h"
#include "OvDatastoreSession.h"
#include "OvException.h"
#include "OvLog.h"
#include "OvLoginManager.h"
#include "OvMembershipIterator.h"
#include "OvObjectType.h"
#include "OvObjectTypeOf.h"
#include "OvPath.h"
#include "OvPhotoCollection.h"
#include "OvQuery.h"
#include "OvQueryListener.h"
#include "OvRecordChanges.h"
#include "OvRefVector.h"
#include "OvResultSet.h"
#include "OvRsQueryListener.h"
#include "OvSessionImpl.h"
#include "OvShareRecords.h"
#include "OvTaskNotificationPolicy.h"
#include "OvThreadTaskManager.h"

namespace OVIMPL {

namespace {

// refVectorChange reports membership in this vector only; a change in another vector of a group is
// dropped.
const OvString kContactsVector = L"contacts";

// Ignores case one character at a time, so ANN matches ann. The lengths are compared first, which
// also keeps the index within b. Nothing is trimmed here: a blank at one end makes two addresses
// differ.
bool sameAddress(const OvString& a, const OvString& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::towlower(a[i]) != std::towlower(b[i]))
            return false;
    }
    return true;
}

// Withdraws, for each share-list element the query delivers, the share of
// the collection that lists it. Runs on the private session's task manager;
// the requests go out through the module's own datastore session.
class OvUnsharingListener : public OvQueryListener {
public:
    // The base class gets the private session, whose query calls this listener; the module's
    // session only carries the requests. Both are held by reference and must outlive the listener.
    OvUnsharingListener(OvDatastoreSession& privateSession, OvDatastoreSession& moduleSession)
        : OvQueryListener(&privateSession), m_private(privateSession), m_module(moduleSession)
    {
    }
    // Cancelled here, while the members still exist: once this destructor is done, a late callback
    // would meet an object whose derived part is gone.
    ~OvUnsharingListener() override { cancel(); }

    void handleUpdate(std::unique_ptr<OvDatastoreObject> object, std::unique_ptr<OvRecordChanges>, bool) override
    {
        const auto* element = dynamic_cast<const OvShareListElem*>(object.get());
        if (!element)
            return;
        // Only the first membership is followed. An element that no vector lists leads to no
        // collection and is skipped.
        OvMembershipIterator memberships(*element, OvMembershipFilter());
        const OvRefVectorMembership* membership = nullptr;
        if (!memberships.getNext(membership))
            return;
        // holder owns the fetched collection, so collection and album below are valid only until
        // this call returns.
        std::unique_ptr<OvDatastoreObject> holder;
        const int32_t status = m_private.getObject(holder, membership->getVectorPath());
        auto* collection = dynamic_cast<OvCollection*>(holder.get());
        if (status != 0 || !collection) {
            OV_LOG(OvContactModuleImpl::log(), 5, L"unsharing: no collection at " << membership->getVectorPath()
                                                                                  << L" (status " << status << L")");
            return;
        }
        // An album has an unshare operation of its own; another collection is named together with
        // its files vector. The recipient is read from the element, so the request carries the
        // address as the share list holds it.
        if (auto* album = dynamic_cast<OvAlbum*>(collection))
            OvAlbum::unshareAlbum(*album, element->getRecipEmail(), m_module);
        else
            OvPhotoCollection::unshareCollections(m_module, {OvCollectionPair(collection, OvAlbum::kFilesVector)},
                                                  element->getRecipEmail());
    }
    // Does no more than log, so removeContact goes on to remove the contact itself.
    void handleError() override { OV_LOG(OvContactModuleImpl::log(), 5, L"unsharing: the query failed"); }

private:
    OvDatastoreSession& m_private;
    OvDatastoreSession& m_module;
};

} // namespace

OvLogger* OvContactModuleImpl::log()
{
    // Fetched on the first call and then kept. C++ initialises a local static once even when
    // threads race for it, which matters because OvUnsharingListener also logs through here.
    static OvLogger* const log = ovGetLogger(L"sdk.OvContactModuleImpl");
    return log;
}

OvContactModuleImpl::OvContactModuleImpl() = default;

// Takes the module off the result set before its members are destroyed.
OvContactModuleImpl::~OvContactModuleImpl() { closeQuery(); }

// Undoes start and can be repeated, since each part is tested first. The query goes before the set
// it feeds, and the listener comes off before the set is freed, so nothing the set does on its way
// out is reported to the module.
void OvContactModuleImpl::closeQuery()
{
    if (m_query) {
        m_query->close();
        m_query.reset();
    }
    if (m_resultSet) {
        m_resultSet->removeListener(this);
        m_resultSet.reset();
    }
    // The groups were the set's objects.
    m_accepted = m_pending = m_blocked = nullptr;
    m_otherGroups.clear();
    m_session = nullptr;
}

// A session of a foreign class is refused before the running query is touched, so a failed start
// leaves the module as it was.
OV::OvModule::OvModuleStatus OvContactModuleImpl::start(OV::OvSession* session)
{
    auto* own = dynamic_cast<OvSessionImpl*>(session);
    if (!own)
        return OV_MODULE_FOREIGN_SESSION;
    closeQuery();
    // Lowered again so that the listener gets contactsReady for the new session too.
    m_ready = false;
    m_session = own;
    OvDatastoreSession* store = &own->getDatastoreSession();
    m_resultSet = std::make_unique<OvResultSet>(store);
    m_query = std::make_unique<OvQuery>(store, OvPath(L"/"), 0);
    // Added before the query opens, so that the first records delivered reach the module as well.
    m_resultSet->addListener(this);
    // Null when the session has another kind of policy; lookup then hands out the set's own
    // objects and makes no copies.
    m_policy = dynamic_cast<OvTaskNotificationPolicy*>(own->getNotificationPolicy());
    m_query->addTypeTestSpec(ovObjectTypeOf<OvContact>(), nullptr, -1, 0);
    m_query->addTypeTestSpec(ovObjectTypeOf<OvContactGroup>(), nullptr, -1, 0);
    m_query->setName(L"contact_module");
    m_query->open(m_resultSet->getQueryListener(), OvQuery::NOTIFY_LIVE | OvQuery::NOTIFY_DELETED_CHANGES, false);
    // OK means only that the query was opened. The contacts count as ready when notify sees the
    // first group.
    return OV_MODULE_OK;
}

OV::OvModule::OvModuleStatus OvContactModuleImpl::stop()
{
    // The program's listener is left in place, so a later start reports to it again.
    closeQuery();
    m_ready = false;
    return OV_MODULE_OK;
}

// Tells the built-in groups by path, not by name: the group's own bucket number yields the path
// each kind would have there, and an equal path decides. A group that merely bears the name of a
// built-in one is therefore None.
OvContactModuleImpl::BuiltIn OvContactModuleImpl::builtInKind(const ::OvContactGroup& group)
{
    const OvPath& path = group.getPath();
    const int bucket = path.getBucketNumber();
    if (path == acceptedSharesDsIdFor(bucket))
        return BuiltIn::Accepted;
    if (path == pendingSharesDsIdFor(bucket))
        return BuiltIn::Pending;
    if (path == blockedSharesDsIdFor(bucket))
        return BuiltIn::Blocked;
    return BuiltIn::None;
}

void OvContactModuleImpl::objectAdded(OvDatastoreObject* object, bool)
{
    // The slots are filled before notify runs, so the program can already reach a new built-in
    // group from its callback.
    if (auto* group = dynamic_cast<::OvContactGroup*>(object)) {
        switch (builtInKind(*group)) {
        case BuiltIn::Accepted:
            m_accepted = group;
            break;
        case BuiltIn::Pending:
            m_pending = group;
            break;
        case BuiltIn::Blocked:
            m_blocked = group;
            break;
        case BuiltIn::None:
            m_otherGroups.push_back(group);
            break;
        }
        // The groups may come in any order, and none is marked until all three built-in ones are
        // present. If another group comes first, it waits in m_otherGroups and is marked when the
        // third built-in group arrives; one that comes after them is marked at once.
        if (m_accepted && m_pending && m_blocked) {
            for (::OvContactGroup* builtIn : {m_accepted, m_pending, m_blocked})
                builtIn->markContactsLoaded(builtIn->getResultSet());
            for (::OvContactGroup* other : m_otherGroups)
                other->markContactsLoaded(m_accepted->getResultSet());
        }
    }
    notify(object, OV::OvContactListener::CHANGE_ADDED);
}

void OvContactModuleImpl::objectUpdated(OvDatastoreObject* object, bool)
{
    notify(object, OV::OvContactListener::CHANGE_UPDATED);
}

// The list and the slots let go of the group before the program is told. A callback that then asks
// for the blocked contacts, when that group is the one removed, gets null rather than an iterator
// over it.
void OvContactModuleImpl::objectRemoved(OvDatastoreObject* object, bool)
{
    if (auto* group = dynamic_cast<::OvContactGroup*>(object)) {
        m_otherGroups.erase(std::remove(m_otherGroups.begin(), m_otherGroups.end(), group), m_otherGroups.end());
        // The set frees the object after this call.
        for (::OvContactGroup** slot : {&m_accepted, &m_pending, &m_blocked}) {
            if (*slot == group)
                *slot = nullptr;
        }
    }
    notify(object, OV::OvContactListener::CHANGE_REMOVED);
}

// Translates a change in a group's member list into the listener's codes. Only a contact that
// joins or leaves a group is reported; another kind of change ends here without a call.
void OvContactModuleImpl::refVectorChange(OvDatastoreObject* owner, const OvString& vectorName,
                                          OvDatastoreObject* member, int change, const OvRsMemberKey&,
                                          const OvRsMemberKey&, bool)
{
    auto* group = dynamic_cast<::OvContactGroup*>(owner);
    auto* contact = dynamic_cast<::OvContact*>(member);
    if (!m_listener || !group || !contact || vectorName != kContactsVector)
        return;
    int reported;
    if (change == CHANGE_ADDED)
        reported = OV::OvContactListener::CHANGE_MEMBER_ADDED;
    else if (change == CHANGE_REMOVED)
        reported = OV::OvContactListener::CHANGE_MEMBER_REMOVED;
    else
        return;
    // Both wrappers live on the stack and borrow the records, so the program must not keep or
    // delete them once its callback returns.
    OvContactGroupImpl groupWrapper(group);
    OvContactImpl contactWrapper(contact);
    m_listener->contactMembershipChanged(&groupWrapper, &contactWrapper, reported);
}

// Sends contactsReady at most once for each start, just ahead of the first group change. Contacts
// that arrive before a group are reported without waiting for it.
void OvContactModuleImpl::notify(OvDatastoreObject* object, int change)
{
    if (!m_listener)
        return;
    if (auto* group = dynamic_cast<::OvContactGroup*>(object)) {
        if (!m_ready) {
            // Raised before the call, so the flag already holds while the program's code runs.
            m_ready = true;
            m_listener->contactsReady();
        }
        OvContactGroupImpl wrapper(group);
        m_listener->contactGroupChanged(&wrapper, change);
    } else if (auto* contact = dynamic_cast<::OvContact*>(object)) {
        OvContactImpl wrapper(contact);
        m_listener->contactChanged(&wrapper, change);
    }
}

// Finds the record at path and shows through owned who keeps it. When owned is filled, the pointer
// is a copy that lives as long as owned does; when it is empty, the pointer belongs to the set and
// lasts only while the set holds the record.
OvDatastoreObject* OvContactModuleImpl::lookup(const OvPath& path, std::unique_ptr<OvDatastoreObject>& owned)
{
    owned.reset();
    if (!m_resultSet)
        return nullptr;
    // A policy with a thread of its own changes the set's objects there: the
    // caller gets a copy it does not share with that thread.
    if (m_policy && m_policy->isBackground()) {
        owned = m_resultSet->copyObject(path);
        return owned.get();
    }
    return m_resultSet->getObject(path);
}

OV::OvContact* OvContactModuleImpl::wrapContact(const OvPath& path)
{
    std::unique_ptr<OvDatastoreObject> owned;
    auto* contact = dynamic_cast<::OvContact*>(lookup(path, owned));
    // The caller owns the new wrapper. Moving owned leaves the copy at the same address, so
    // contact stays valid; a record of another type gives null, and its copy is freed with owned.
    return contact ? new OvContactImpl(contact, std::move(owned)) : nullptr;
}

OV::OvContactGroup* OvContactModuleImpl::wrapGroup(const OvPath& path)
{
    std::unique_ptr<OvDatastoreObject> owned;
    auto* group = dynamic_cast<::OvContactGroup*>(lookup(path, owned));
    return group ? new OvContactGroupImpl(group, std::move(owned)) : nullptr;
}

// A null group, as before its arrival or after stop, gives a null iterator rather than an empty
// one, so callers must test for it.
OV::OvContactIterator* OvContactModuleImpl::membersOf(::OvContactGroup* group)
{
    return group ? new OvContactIteratorImpl(group) : nullptr;
}

OV::OvContactIterator* OvContactModuleImpl::getAcceptedShareContacts() { return membersOf(m_accepted); }

OV::OvContactIterator* OvContactModuleImpl::getPendingShareContacts() { return membersOf(m_pending); }

OV::OvContactIterator* OvContactModuleImpl::getBlockedShareContacts() { return membersOf(m_blocked); }

::OvContact* OvContactModuleImpl::findContactObject(const OvString& address)
{
    if (!m_resultSet)
        return nullptr;
    // Walks contacts and groups alike, and the first match wins. The pointer returned is the set's
    // own, so callers take what they need from it before they change the set.
    OvRsIterator it(*m_resultSet);
    OvDatastoreObject* object = nullptr;
    while (it.next(object)) {
        auto* contact = dynamic_cast<::OvContact*>(object);
        if (contact && sameAddress(contact->getEmailAddr(), address))
            return contact;
    }
    return nullptr;
}

::OvContactGroup* OvContactModuleImpl::findGroupObject(const OvString& name)
{
    if (!m_resultSet)
        return nullptr;
    OvRsIterator it(*m_resultSet);
    OvDatastoreObject* object = nullptr;
    while (it.next(object)) {
        auto* group = dynamic_cast<::OvContactGroup*>(object);
        // Names must match exactly, unlike addresses: Family and family are two groups. The
        // built-in groups are scanned too, so addContactGroup refuses a name one of them holds.
        if (group && group->getDn() == name)
            return group;
    }
    return nullptr;
}

// The scan serves only to find the path. The second lookup, by path, is what gives the program a
// copy when the policy works in the background.
OV::OvContact* OvContactModuleImpl::findContact(const wchar_t* emailAddress)
{
    ::OvContact* contact = findContactObject(OvString(emailAddress ? emailAddress : L""));
    return contact ? wrapContact(contact->getPath()) : nullptr;
}

OV::OvContactGroup* OvContactModuleImpl::findContactGroup(const wchar_t* name)
{
    ::OvContactGroup* group = findGroupObject(OvString(name ? name : L""));
    return group ? wrapGroup(group->getPath()) : nullptr;
}

OV::OvContactGroup* OvContactModuleImpl::getContactGroupByPath(const wchar_t* path)
{
    return path && *path ? wrapGroup(OvPath(path)) : nullptr;
}

OV::OvContact* OvContactModuleImpl::getContactByPath(const wchar_t* path)
{
    return path && *path ? wrapContact(OvPath(path)) : nullptr;
}

// ADD_OK says that the address was usable and new, not that it was saved: a module that isn't
// started and a failed save are logged and also return ADD_OK.
int OvContactModuleImpl::addContact(const wchar_t* emailAddress, const wchar_t* firstName, const wchar_t* lastName)
{
    // Compared as it would be stored: an address given with blanks around
    // it must find its contact rather than make a second one, and one of
    // blanks only is no address.
    auto contact = std::make_unique<::OvContact>();
    contact->setEmailAddr(emailAddress);
    if (contact->getEmailAddr().empty())
        return ADD_EMPTY;
    if (findContactObject(contact->getEmailAddr()))
        return ADD_EXISTS;
    if (!m_resultSet) {
        OV_LOG(log(), 5, L"addContact: not started");
        return ADD_OK;
    }
    contact->setFirstName(firstName);
    contact->setLastName(lastName);
    const int32_t status = m_resultSet->saveObject(*contact);
    if (status != 0) {
        OV_LOG(log(), 5, L"addContact: save failed with status " << status);
        return ADD_OK;
    }
    // The set is tested again because a stop during the save would have freed it. The contact has
    // been given away by now, so the group below takes held, the set's own record.
    OvDatastoreObject* held = m_resultSet ? m_resultSet->waitForObject(std::move(contact)) : nullptr;
    // Without the accepted-shares group the contact stays saved outside it.
    if (held && m_accepted) {
        try {
            // Marked as loaded before the list is changed. An exception from here on is only
            // logged, since the contact itself is already saved.
            m_accepted->markContactsLoaded(m_accepted->getResultSet());
            m_accepted->getContacts()->pushBack(held);
        } catch (const OvException& e) {
            OV_LOG(log(), 5, L"addContact: " << e.getMessage());
        }
    }
    return ADD_OK;
}

// Looks up the share-list elements that name the address as recipient and lets OvUnsharingListener
// withdraw each share. An OvException is left to removeContact, which logs it.
void OvContactModuleImpl::unshareAll(const OvString& address)
{
    OvPath workingPath;
    if (!m_session || !OvLoginManager::instance().getWorkingPath(workingPath)) {
        OV_LOG(log(), 5, L"removeContact: nobody signed in, no shares withdrawn");
        return;
    }
    // workingPath is declared first and so outlives the session that is given its address.
    OvDatastoreSession privateSession(OvThreadTaskManager::instance(), &workingPath);
    OvAuthToken token;
    // The role is added to those the token already has.
    token.setRoles(token.getRoles() | OvAuthToken::ROLE_SUPERUSER);
    privateSession.open(token);
    {
        // Declared after the session, so released before it: the run's
        // callbacks are over once execute returns, and the listener's
        // destructor waits for any still queued.
        OvUnsharingListener listener(privateSession, m_session->getDatastoreSession());
        OvQuery query(&privateSession, OvPath(L"/"), 0);
        query.addTypeTestSpec(ovObjectTypeOf<OvShareListElem>(),
                              std::make_unique<OvEqualOp>("recip_email", OvValue(address), false), -1, 0);
        query.setName(L"contact_unsharing");
        query.execute(&listener, OvQuery::NOTIFY_LIVE | OvQuery::NOTIFY_DELETED_CHANGES);
        query.close();
    }
    privateSession.close();
}

void OvContactModuleImpl::removeContact(const wchar_t* emailAddress)
{
    ::OvContact* contact = findContactObject(OvString(emailAddress ? emailAddress : L""));
    if (!contact)
        return;
    // Copied at once: contact is the set's object and may be gone by the time the shares are
    // withdrawn.
    const OvPath path = contact->getPath();
    const OvString address = contact->getEmailAddr();
    try {
        // Comes before the removal, but a failure doesn't prevent it: the contact goes even if
        // some shares stay.
        unshareAll(address);
    } catch (const OvException& e) {
        OV_LOG(log(), 5, L"removeContact: withdrawing the shares failed: " << e.getMessage());
    }
    // The set was there when the contact was found; a stop while the shares were being withdrawn
    // would have freed it.
    if (!m_resultSet)
        return;
    const int32_t status = m_resultSet->removeObject(path);
    if (status != 0)
        OV_LOG(log(), 5, L"removeContact: removing " << path << L" failed with status " << status);
}

// Returns an iterator even while stopped, then an empty one. The list is fixed at the time of the
// call and includes the built-in groups.
OV::OvContactGroupIterator* OvContactModuleImpl::getContactGroups()
{
    std::vector<::OvContactGroup*> groups;
    if (m_resultSet) {
        OvRsIterator it(*m_resultSet);
        OvDatastoreObject* object = nullptr;
        while (it.next(object)) {
            if (auto* group = dynamic_cast<::OvContactGroup*>(object))
                groups.push_back(group);
        }
    }
    return new OvContactGroupIteratorImpl(std::move(groups));
}

// The codes mean the same as in addContact.
int OvContactModuleImpl::addContactGroup(const wchar_t* name)
{
    // Compared as it would be stored (trimmed), as for contacts.
    auto group = std::make_unique<::OvContactGroup>();
    group->setName(name);
    if (group->getDn().empty())
        return ADD_EMPTY;
    if (findGroupObject(group->getDn()))
        return ADD_EXISTS;
    if (!m_resultSet) {
        OV_LOG(log(), 5, L"addContactGroup: not started");
        return ADD_OK;
    }
    const int32_t status = m_resultSet->saveObject(*group);
    if (status != 0) {
        OV_LOG(log(), 5, L"addContactGroup: save failed with status " << status);
        return ADD_OK;
    }
    m_resultSet->waitForObject(std::move(group));
    return ADD_OK;
}

void OvContactModuleImpl::removeContactGroup(const wchar_t* name)
{
    ::OvContactGroup* group = findGroupObject(OvString(name ? name : L""));
    // A built-in group is left alone, and the call ends without a log entry.
    if (!group || builtInKind(*group) != BuiltIn::None)
        return;
    // Copied because the removal frees the object that group points to. The set needs no test
    // here: without it no group would have been found.
    const OvPath path = group->getPath();
    const int32_t status = m_resultSet->removeObject(path);
    if (status != 0)
        OV_LOG(log(), 5, L"removeContactGroup: removing " << path << L" failed with status " << status);
}

} // namespace OVIMPL
