/*
 * Holds the objects of a result set by path, together with the ref vectors they own and the
 * memberships they report, and tells listeners what changes. Records arrive through handleUpdate
 * and removals through updateStateForRemovedObj; both change the entry and send callbacks through
 * dispatch while m_lock is held. Saves and removals go out through the session, and awaitedRsch in
 * the entry holds back updates older than what was written. m_lock is recursive because callbacks
 * and nested methods enter the set again; m_waitLock tracks the threads inside waitForObject,
 * which the destructor has to wait for.
 */
#include "OvRsImpl.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <utility>

#include <ace/Guard_T.h>
#include <ace/OS_NS_sys_time.h>
#include <ace/Time_Value.h>

#include "OvCountdown.h"
#include "OvDatastoreObject.h"
#include "OvDatastoreResponseListener.h"
#include "OvDatastoreSession.h"
#include "OvException.h"
#include "OvInvokeTask.h"
#include "OvLog.h"
#include "OvLogManager.h"
#include "OvRecord.h"
#include "OvRecordDump.h"
#include "OvResultSet.h"
#include "OvRsQueryListener.h"
#include "OvTaskGroup.h"
#include "OvThreadTaskManager.h"

OvLogger* OvRsImpl::s_plog = ovGetLogger(L"datastore.result_set");

namespace {

using Guard = ACE_Guard<ACE_Recursive_Thread_Mutex>;
using WaitGuard = ACE_Guard<ACE_Thread_Mutex>;

// Clears the current path when an objectAdded dispatch ends, also by an
// exception.
class CurrentPathScope {
public:
    // While the path is set, replayRefVector leaves out the vectors of the object being added.
    CurrentPathScope(OvPath& current, const OvPath& path) : m_current(current) { m_current = path; }
    ~CurrentPathScope() { m_current = OvPath(); }

private:
    OvPath& m_current;
};

} // namespace

// The destroyed flag is shared with the merge tasks, so a task can test it without touching the
// set itself.
OvRsImpl::OvRsImpl(OvResultSet* owner, OvDatastoreSession* session)
    : m_owner(owner), m_session(session), m_destroyed(std::make_shared<std::atomic<bool>>(false)),
      m_waitersGone(m_waitLock)
{
    m_queryListener = std::make_unique<OvRsQueryListener>(this, session);
}

OvRsImpl::~OvRsImpl()
{
    // The flag goes up before the waiters are woken, so those that wake leave their loop and new
    // ones are turned away. Queued saves are finished next, while the objects and listeners they
    // may need are still there.
    m_destroyed->store(true);
    wakeWaiters();
    try {
        shutdownTaskManager();
    } catch (...) {
        // a set going away must not take its owner with it
    }
    OV_LOG(s_plog, 9, L"OvResultSet::~OvResultSet");
    m_queryListener.reset();
    Guard guard(m_lock);
    m_objects.clear();
    m_listeners.clear();
}

void OvRsImpl::wakeWaiters()
{
    // The latches are raw pointers owned by the waiting threads. Each thread takes its latch out
    // of the set under this same lock before letting go of it, so the pointers seen here are still
    // good.
    WaitGuard guard(m_waitLock);
    for (OvCountdown* latch : m_waitLatches)
        latch->setCount(0);
    // A waiter still runs code of this set until it has left; the memory
    // must outlive it.
    while (m_waiters > 0)
        m_waitersGone.wait();
}

void OvRsImpl::shutdownTaskManager()
{
    std::unique_ptr<OvThreadTaskManager> manager;
    std::unique_ptr<OvTaskGroup> group;
    {
        // Taken out under the lock but waited for without it: a running save needs m_lock to
        // update its entry and would otherwise never finish.
        Guard guard(m_lock);
        manager = std::move(m_taskManager);
        group = std::move(m_taskGroup);
    }
    // The group was built on the manager, so it is drained and destroyed before the manager stops.
    if (group) {
        group->waitForAllTasks();
        group.reset();
    }
    if (manager)
        manager->stop();
}

// --- listeners and lookups

void OvRsImpl::addListener(OvResultSetListener* listener)
{
    Guard guard(m_lock);
    m_listeners.push_back(listener);
}

void OvRsImpl::removeListener(OvResultSetListener* listener)
{
    Guard guard(m_lock);
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener), m_listeners.end());
}

OvDatastoreObject* OvRsImpl::getObject(const OvPath& path)
{
    // Null both for an unknown path and for an entry that exists without an object. The pointer
    // stays owned by the set.
    Guard guard(m_lock);
    const auto found = m_objects.find(path);
    return found == m_objects.end() ? nullptr : found->second->object.get();
}

std::unique_ptr<OvDatastoreObject> OvRsImpl::copyObject(const OvPath& path)
{
    Guard guard(m_lock);
    // getObject takes m_lock a second time on this thread, which the recursive mutex allows. The
    // outer guard keeps the object in place until the clone is done.
    OvDatastoreObject* held = getObject(path);
    if (!held)
        return nullptr;
    std::unique_ptr<OvDatastoreObject> copy = held->clone();
    if (copy)
        copy->setResultSet(m_owner);
    return copy;
}

std::unique_ptr<OvRecord> OvRsImpl::getRecordCopy(const OvPath& path)
{
    Guard guard(m_lock);
    OvDatastoreObject* held = getObject(path);
    if (!held)
        return nullptr;
    return std::make_unique<OvRecord>(held->getRecord());
}

bool OvRsImpl::nextObject(OvPath& last, bool& started, OvDatastoreObject*& out)
{
    Guard guard(m_lock);
    // Continues behind the last path instead of keeping a map iterator. If the object at that path
    // has been removed since, the walk still goes on with the next one.
    auto it = started ? m_objects.upper_bound(last) : m_objects.begin();
    for (; it != m_objects.end(); ++it) {
        if (it->second->object) {
            started = true;
            last = it->first;
            out = it->second->object.get();
            return true;
        }
    }
    // The last path is left as it was, so a later call can still find objects that have been added
    // behind it.
    out = nullptr;
    return false;
}

// Takes no lock itself; the caller must hold m_lock. An entry may exist without an object, as a
// placeholder for a path that is awaited, saved or named by a membership. Removing an object
// empties its entry but keeps it, along with its ref vectors.
std::shared_ptr<OvRsObject> OvRsImpl::findEntry(const OvPath& path, bool create, bool* created)
{
    if (created)
        *created = false;
    const auto found = m_objects.find(path);
    if (found != m_objects.end())
        return found->second;
    if (!create)
        return nullptr;
    auto entry = std::make_shared<OvRsObject>();
    entry->path = path;
    m_objects.emplace(path, entry);
    if (created)
        *created = true;
    return entry;
}

std::shared_ptr<OvRsRefVector> OvRsImpl::findRefVector(OvRsObject& entry, const OvString& name, bool create)
{
    const auto found = entry.refVectors.find(name);
    if (found != entry.refVectors.end())
        return found->second;
    if (!create)
        return nullptr;
    auto vector = std::make_shared<OvRsRefVector>();
    // A plain pointer back, since the entry owns the vector through its refVectors map.
    vector->owner = &entry;
    vector->name = name;
    entry.refVectors.emplace(name, vector);
    return vector;
}

// --- dispatch

void OvRsImpl::dispatch(const OvRsCallbackArgs& args)
{
    // Held during the callbacks, so listeners see the set in the state being reported. They can
    // call back into it on the same thread.
    Guard guard(m_lock);
    const auto* objectArgs = dynamic_cast<const OvRsObjectCallbackArgs*>(&args);
    const auto* vectorArgs = dynamic_cast<const OvRsRefVectorCallbackArgs*>(&args);
    // Vector callbacks need both owner and member. Changes to a vector whose owner has not arrived
    // are therefore not reported here; insertObject replays the members once the owner is there.
    if (args.kind >= OvRsCallbackArgs::PRE_REF_VECTOR_CHANGE && args.kind <= OvRsCallbackArgs::POST_REF_VECTOR_CHANGE &&
        (!vectorArgs || !vectorArgs->owner || vectorArgs->vectorName.empty() || !vectorArgs->member))
        return;
    if (args.kind <= OvRsCallbackArgs::OBJECT_REMOVED && !objectArgs)
        return;
    // The count is read again before every call: listeners a callback adds
    // are called too.
    for (size_t i = 0; i < m_listeners.size(); ++i) {
        // Fetched by index because a callback that adds a listener may move the vector's storage.
        OvResultSetListener* listener = m_listeners[i];
        // The try block sits inside the loop, so an OvException from one listener does not keep
        // the next ones from being called.
        try {
            switch (args.kind) {
            case OvRsCallbackArgs::OBJECT_ADDED:
                listener->objectAdded(objectArgs->object, objectArgs->moreComing);
                break;
            case OvRsCallbackArgs::OBJECT_UPDATED:
                listener->objectUpdated(objectArgs->object, objectArgs->moreComing);
                break;
            case OvRsCallbackArgs::OBJECT_REMOVED:
                listener->objectRemoved(objectArgs->object, objectArgs->moreComing);
                break;
            case OvRsCallbackArgs::UPDATES_COMPLETE:
                listener->updatesComplete();
                break;
            case OvRsCallbackArgs::QUERY_ERROR:
                listener->handleError();
                break;
            case OvRsCallbackArgs::PRE_REF_VECTOR_CHANGE:
            case OvRsCallbackArgs::REF_VECTOR_CHANGE:
            case OvRsCallbackArgs::POST_REF_VECTOR_CHANGE: {
                using Phase = void (OvResultSetListener::*)(OvDatastoreObject*, const OvString&, OvDatastoreObject*,
                                                            int, const OvRsMemberKey&, const OvRsMemberKey&, bool);
                static const Phase phases[] = {&OvResultSetListener::preRefVectorChange,
                                               &OvResultSetListener::refVectorChange,
                                               &OvResultSetListener::postRefVectorChange};
                // Works only while the three phase kinds follow one another in the order of the
                // table: PRE gives index 0, REF_VECTOR_CHANGE 1 and POST 2.
                const Phase phase = phases[args.kind - OvRsCallbackArgs::PRE_REF_VECTOR_CHANGE];
                (listener->*phase)(vectorArgs->owner, vectorArgs->vectorName, vectorArgs->member, vectorArgs->change,
                                   vectorArgs->newEntry, vectorArgs->oldEntry, vectorArgs->more);
                break;
            }
            default:
                break;
            }
        } catch (const OvException& e) {
            OV_LOG(s_plog, 1, L"Unhandled Exception thrown by callback: " << e);
        }
    }
}

void OvRsImpl::replayRefVector(OvRsRefVector& vector, int change, int kind)
{
    Guard guard(m_lock);
    // A vector that is not loaded still collects members but stays silent; markLoaded sets the
    // flag and replays them.
    if (vector.members.empty() || !vector.loaded)
        return;
    OvDatastoreObject* owner = vector.owner ? vector.owner->object.get() : nullptr;
    // A vector loaded from inside its owner's objectAdded callback is
    // replayed by the owner's insertion right after; not twice.
    if (!m_currentPath.isEmpty() && change == OvResultSetListener::CHANGE_ADDED && owner &&
        owner->getPath().getPath() == m_currentPath.getPath())
        return;
    // A snapshot: a callback may change the members.
    const std::vector<std::pair<OvRsMemberKey, OvDatastoreObject*>> members(vector.members.begin(),
                                                                            vector.members.end());
    for (size_t i = 0; i < members.size(); ++i) {
        OvRsRefVectorCallbackArgs args(kind);
        args.owner = owner;
        args.vectorName = vector.name;
        args.member = members[i].second;
        args.change = change;
        args.newEntry = members[i].first;
        // A replay moves nothing, so the old and the new key are the same.
        args.oldEntry = members[i].first;
        // Tells listeners whether more members follow in this pass: true, true, false for three
        // members.
        args.more = i + 1 < members.size();
        dispatch(args);
    }
}

void OvRsImpl::replayAll(OvRsObject& entry, int change)
{
    // The shared pointers keep the vectors alive, and the copy keeps the loop valid, if a callback
    // adds a vector to the entry.
    const std::vector<std::shared_ptr<OvRsRefVector>> vectors = [&] {
        std::vector<std::shared_ptr<OvRsRefVector>> out;
        for (const auto& v : entry.refVectors)
            out.push_back(v.second);
        return out;
    }();
    // The phase is the outer loop: with vectors A and B the order is PRE A, PRE B, then the change
    // for A and B, then POST A, POST B.
    for (int kind = OvRsCallbackArgs::PRE_REF_VECTOR_CHANGE; kind <= OvRsCallbackArgs::POST_REF_VECTOR_CHANGE;
         ++kind) {
        for (const auto& vector : vectors)
            replayRefVector(*vector, change, kind);
    }
}

// --- objects

void OvRsImpl::insertObject(OvRsObject& entry, std::shared_ptr<OvDatastoreObject> object, bool moreComing)
{
    // The caller holds m_lock. Listeners first hear of the object, then of the members in its own
    // vectors, and last of its place in the vectors of others, so it is already known when it
    // shows up as an owner or a member.
    entry.object = std::move(object);
    OvDatastoreObject* held = entry.object.get();
    held->setResultSet(m_owner);
    {
        CurrentPathScope scope(m_currentPath, held->getPath());
        dispatch(OvRsObjectCallbackArgs(OvRsCallbackArgs::OBJECT_ADDED, held, moreComing));
    }
    replayAll(entry, OvResultSetListener::CHANGE_ADDED);
    // A copy, because the callbacks sent while it is worked through may change the object's own
    // map.
    const OvMembershipMap memberships = held->getMemberships();
    updateMemberships(entry, memberships);
}

void OvRsImpl::updateObject(OvRsObject& entry, std::unique_ptr<OvRecord> record, bool moreComing)
{
    Guard guard(m_lock);
    OvDatastoreObject* held = entry.object.get();
    // The held object reloads in place, so pointers handed out stay valid.
    held->attachRecord(record.release());
    dispatch(OvRsObjectCallbackArgs(OvRsCallbackArgs::OBJECT_UPDATED, held, moreComing));
    const OvMembershipMap memberships = held->getMemberships();
    updateMemberships(entry, memberships);
}

void OvRsImpl::handleUpdate(std::unique_ptr<OvRecord> record, bool moreComing)
{
    if (!record)
        return;
    Guard guard(m_lock);
    bool hasPath = false;
    const OvDsId path = OvDatastoreObject::getRecordPathIfAny(*record, hasPath);
    if (!hasPath) {
        OV_LOG(s_plog, 5, L"update without a path dropped");
        return;
    }
    std::shared_ptr<OvRsObject> entry = findEntry(path, true);
    const int64_t rsch = OvDatastoreObject::getRecordRsch(*record);
    // With awaitedRsch 8 a record at 7 is dropped and one at 8 gets through. 0 means that nothing
    // is awaited.
    if (rsch < entry->awaitedRsch) {
        OV_LOG(s_plog, 8,
               L"suppressing update of " << *record << L" chid is" << rsch << L" waiting for " << entry->awaitedRsch);
        return;
    }
    // A record from a peer or a damaged file that does not load as its
    // object is skipped: the held object keeps its state, and nothing ends
    // the process from the delivering worker.
    std::unique_ptr<OvDatastoreObject> object;
    try {
        // Built from a copy because the record itself is still needed by updateObject. When the
        // set already holds an object, the new one only proves that the record loads and is then
        // dropped.
        object = OvDatastoreObject::createFromRecord(std::make_unique<OvRecord>(*record));
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"update of " << path << L" skipped, the record does not load: " << e);
        return;
    } catch (const std::exception& e) {
        OV_LOG(s_plog, 5, L"update of " << path << L" skipped, the record does not load: " << ovWiden(e.what()));
        return;
    }
    if (!object) {
        OV_LOG(s_plog, 5, L"update of " << path << L" skipped, the record is not a datastore object");
        return;
    }
    // Cleared only after the record has loaded, so a record that was skipped does not end the
    // wait.
    entry->awaitedRsch = 0;
    if (entry->object) {
        updateObject(*entry, std::move(record), moreComing);
        return;
    }
    insertObject(*entry, std::move(object), moreComing);
}

void OvRsImpl::updateStateForRemovedObj(const OvPath& path, bool moreComing)
{
    Guard guard(m_lock);
    std::shared_ptr<OvRsObject> entry = findEntry(path, false);
    // Counted even when no object is held, because removeObject compares this number to learn
    // whether the notification has already come.
    if (entry)
        ++entry->removalsSeen;
    if (!entry || !entry->object) {
        OV_LOG(s_plog, 8, L"updateStateForRemovedObj called for object not in map " << path);
        return;
    }
    // The members are reported while the owner is still in its entry, since dispatch drops vector
    // callbacks without an owner. The vector keeps its members, so they can be replayed if the
    // owner returns.
    replayAll(*entry, OvResultSetListener::CHANGE_REMOVED);
    entry->awaitedRsch = 0;
    // Compared with an empty map, each membership still present comes out as removed.
    updateMemberships(*entry, OvMembershipMap());
    // Kept alive until the listeners have seen it.
    std::shared_ptr<OvDatastoreObject> object = entry->object;
    dispatch(OvRsObjectCallbackArgs(OvRsCallbackArgs::OBJECT_REMOVED, object.get(), moreComing));
    entry->object.reset();
}

void OvRsImpl::updatesComplete() { dispatch(OvRsCallbackArgs(OvRsCallbackArgs::UPDATES_COMPLETE)); }

void OvRsImpl::queryError() { dispatch(OvRsCallbackArgs(OvRsCallbackArgs::QUERY_ERROR)); }

// --- memberships

void OvRsImpl::updateMemberships(OvRsObject& entry, const OvMembershipMap& memberships)
{
    // Removed memberships count as absent.
    auto present = [](const OvMembershipMap& map) {
        std::map<OvString, const OvRefVectorMembership*> out;
        for (const auto& m : map) {
            if (!m.second.isRemoved())
                out.emplace(m.first, &m.second);
        }
        return out;
    };
    // The maps below hold pointers into this copy, which stays put while callbacks run and
    // entry.memberships may change.
    const OvMembershipMap oldMap = entry.memberships;
    const auto olds = present(oldMap);
    const auto news = present(memberships);
    std::vector<const OvRefVectorMembership*> added, removed, changedOld, changedNew;
    auto o = olds.begin();
    auto n = news.begin();
    // Walks both sorted maps side by side. With old A:10, B:20 and new B:30, C:5 it finds A
    // removed, B changed in rank and C added.
    while (o != olds.end() || n != news.end()) {
        if (n == news.end() || (o != olds.end() && o->first < n->first)) {
            removed.push_back(o->second);
            ++o;
        } else if (o == olds.end() || n->first < o->first) {
            added.push_back(n->second);
            ++n;
        } else {
            if (o->second->getRank() != n->second->getRank()) {
                changedOld.push_back(o->second);
                changedNew.push_back(n->second);
            }
            ++o;
            ++n;
        }
    }
    // Added and removed memberships have only one side, so the same list serves as old and new and
    // both keys in the callback are equal.
    notifyMembershipChanges(entry, added, added, OvResultSetListener::CHANGE_ADDED);
    notifyMembershipChanges(entry, removed, removed, OvResultSetListener::CHANGE_REMOVED);
    notifyMembershipChanges(entry, changedOld, changedNew, OvResultSetListener::CHANGE_RANK);
    entry.memberships = memberships;
}

void OvRsImpl::notifyMembershipChanges(OvRsObject& entry, const std::vector<const OvRefVectorMembership*>& olds,
                                       const std::vector<const OvRefVectorMembership*>& news, int change)
{
    Guard guard(m_lock);
    OvDatastoreObject* object = entry.object.get();
    for (size_t i = 0; i < news.size(); ++i) {
        const OvRefVectorMembership& oldM = *olds[i];
        const OvRefVectorMembership& newM = *news[i];
        // The owner may not have arrived yet. Placeholders for the entry and the vector are
        // created so that the member is already in place when the owner is inserted.
        std::shared_ptr<OvRsObject> ownerEntry = findEntry(newM.getVectorPath(), true);
        std::shared_ptr<OvRsRefVector> vector = findRefVector(*ownerEntry, newM.getVectorName(), true);
        OvRsRefVectorCallbackArgs args(OvRsCallbackArgs::PRE_REF_VECTOR_CHANGE);
        args.owner = ownerEntry->object.get();
        args.vectorName = newM.getVectorName();
        args.member = object;
        args.change = change;
        args.newEntry = OvRsMemberKey{newM.getRank(), entry.path};
        args.oldEntry = OvRsMemberKey{oldM.getRank(), entry.path};
        // PRE goes out before the map changes, the other two phases after it. For a move from rank
        // 10 to 30 listeners see the member at 10 during PRE and at 30 from then on.
        if (vector->loaded)
            dispatch(args);
        if (change != OvResultSetListener::CHANGE_ADDED) {
            // The vector's own re-ranking moves members without touching the
            // reported memberships, so the old key may be gone; never leave
            // a key behind that points to this object.
            if (vector->members.erase(args.oldEntry) == 0) {
                for (auto it = vector->members.begin(); it != vector->members.end();) {
                    if (it->first.path == entry.path)
                        it = vector->members.erase(it);
                    else
                        ++it;
                }
            }
        }
        // The map holds plain pointers, so a member whose entry has no object must not be put in.
        if (change != OvResultSetListener::CHANGE_REMOVED && object)
            vector->members[args.newEntry] = object;
        if (vector->loaded) {
            args.kind = OvRsCallbackArgs::REF_VECTOR_CHANGE;
            dispatch(args);
            args.kind = OvRsCallbackArgs::POST_REF_VECTOR_CHANGE;
            dispatch(args);
        }
    }
}

// --- saves and removals

int32_t OvRsImpl::saveRecord(OvRecord& record, OvDatastoreResponseListener* listener, uint32_t flags)
{
    // Called without m_lock, so other threads can use the set while the session is saving.
    const int32_t status = m_session->saveRecord(record, flags);
    if (status == 0) {
        Guard guard(m_lock);
        std::shared_ptr<OvRsObject> entry = findEntry(OvDatastoreObject::getRecordPath(record), true);
        // Updates older than the saved state are held back: after a save at 12 an update at 11 is
        // dropped and one at 12 is delivered. The maximum keeps a stricter wait that is already in
        // place.
        entry->awaitedRsch = std::max(OvDatastoreObject::getRecordRsch(record), entry->awaitedRsch);
    }
    if (listener) {
        // The response comes before the countdown, so a thread released by the latch finds it
        // already delivered. On failure the listener gets no record, only the status.
        listener->postSaveResponse(status == 0 ? std::make_unique<OvRecord>(record) : nullptr,
                                   static_cast<uint32_t>(status));
        listener->getRequestLatch().countDown();
    }
    return status;
}

int32_t OvRsImpl::saveObject(OvDatastoreObject& object)
{
    // Saves a copy and attaches it to the object only on success, so a failed save leaves the
    // object's record as it was.
    OvRecord record(object.getRecord());
    const int32_t status = saveRecord(record, nullptr, 0);
    if (status == 0) {
        Guard guard(m_lock);
        object.attachRecord(new OvRecord(record));
    }
    return status;
}

void OvRsImpl::runAsyncSave(OvRsImpl* impl, std::shared_ptr<OvRecord> record)
{
    try {
        const int32_t status = impl->saveRecord(*record, nullptr, 0);
        if (status != 0)
            OV_LOG(s_plog, 6, L"saveRecordAsync: save failed with status " << status);
    } catch (const OvException& e) {
        // Thrown on the set's own worker, where it would end the process.
        OV_LOG(s_plog, 1, L"saveRecordAsync: " << e);
    }
}

void OvRsImpl::saveRecordAsync(const OvRecord& record)
{
    // The task may run after the caller's record has changed or gone, so it gets its own copy.
    auto copy = std::make_shared<OvRecord>(record);
    Guard guard(m_lock);
    bool hasPath = false;
    const OvDsId path = OvDatastoreObject::getRecordPathIfAny(*copy, hasPath);
    // The wait starts before the save is queued. A record at 7 with nothing awaited raises
    // awaitedRsch to 8, and a second save of the same state raises it to 9.
    if (hasPath && !path.isEmpty()) {
        std::shared_ptr<OvRsObject> entry = findEntry(path, true);
        // Holds back every update up to the record's present state.
        entry->awaitedRsch = std::max(OvDatastoreObject::getRecordRsch(*copy), entry->awaitedRsch) + 1;
    }
    // Created on the first asynchronous save. The members are set only after both have started, so
    // an exception leaves them empty and the next call tries again.
    if (!m_taskManager) {
        auto manager = std::make_unique<OvThreadTaskManager>(L"OvResultSet", nullptr);
        manager->setNumThreads(1);
        manager->start();
        auto group = std::make_unique<OvTaskGroup>(manager.get(), true, true);
        group->start();
        m_taskManager = std::move(manager);
        m_taskGroup = std::move(group);
    }
    using SaveFn = void (*)(OvRsImpl*, std::shared_ptr<OvRecord>);
    auto* task = new OvInvokeTaskT<SaveFn, OvRsImpl*, std::shared_ptr<OvRecord>>(
        m_taskGroup.get(), ACE_Time_Value::zero, 0, &OvRsImpl::runAsyncSave, this, copy);
    // The task carries a plain pointer to this set, which is why the destructor waits for the
    // group before it clears anything.
    m_taskGroup->invoke(task, OvTaskGroup::INVOKE_INLINE);
}

int32_t OvRsImpl::removeObject(const OvPath& path)
{
    OV_LOG(s_plog, 8, L"removeObject: " << path);
    uint64_t removalsBefore = 0;
    {
        Guard guard(m_lock);
        // Remembered before the session is called, because the removal notification may arrive
        // while that call is still running. It needs m_lock too, so the lock is not held across
        // the call.
        removalsBefore = findEntry(path, true)->removalsSeen;
    }
    const int32_t status = m_session->removeRecord(path, 0, 0);
    Guard guard(m_lock);
    std::shared_ptr<OvRsObject> entry = findEntry(path, true);
    // If removalsSeen was 3 before the call and is 4 now, the notification has already come and no
    // wait is set, as nothing might lift it again. If it is still 3, updates are blocked until
    // updateStateForRemovedObj resets awaitedRsch to 0.
    if (status != 0) {
        // Nothing was removed, so no removal notification will come to
        // release a hold: the path's updates keep flowing.
        OV_LOG(s_plog, 8, L"removeObject: " << path << L" failed with status " << status);
    } else if (entry->removalsSeen == removalsBefore) {
        // Every later update is held back until the removal notification.
        entry->awaitedRsch = std::numeric_limits<int64_t>::max();
    }
    return status;
}

// --- merging

void OvRsImpl::mergeObject(OvRsImpl* impl, std::shared_ptr<OvDatastoreObject> object, DestroyedFlag destroyed,
                           std::shared_ptr<OvCountdown> latch)
{
    // Counts the latch down on each way out, including the early return and an exception, so the
    // waiting thread is released.
    OvCountdownGuard done(latch.get());
    // Tested before impl is touched. The thread that queued this task stays counted as a waiter
    // until its group is gone, so a set that starts to go away now still waits for the merge.
    if (destroyed->load())
        return;
    Guard guard(impl->m_lock);
    std::shared_ptr<OvRsObject> entry = impl->findEntry(object->getPath(), true);
    if (entry->object) {
        // Only a newer state replaces the held one: an object at 9 updates a held one at 8, while
        // one at 8 or below changes nothing.
        if (object->getRsch() > entry->object->getRsch())
            impl->updateObject(*entry, std::make_unique<OvRecord>(object->getRecord()), false);
    } else {
        impl->insertObject(*entry, std::move(object), false);
    }
}

OvDatastoreObject* OvRsImpl::waitForObject(std::unique_ptr<OvDatastoreObject> object)
{
    if (!object)
        return nullptr;
    const OvPath path = object->getPath();
    auto latch = std::make_shared<OvCountdown>(1);
    {
        WaitGuard guard(m_waitLock);
        // The destructor raises the flag before it takes m_waitLock. A thread coming in here
        // therefore either sees the flag or is counted before wakeWaiters looks.
        if (m_destroyed->load())
            return nullptr;
        ++m_waiters;
        m_waitLatches.insert(latch.get());
    }
    OvDatastoreObject* result = nullptr;
    {
        // The inner block ends the group before this thread signs off below, so no merge is left
        // running once the destructor is allowed to go on.
        OvTaskGroup group(m_session->getTaskManager(), true, true);
        group.start();
        using MergeFn = void (*)(OvRsImpl*, std::shared_ptr<OvDatastoreObject>, DestroyedFlag,
                                 std::shared_ptr<OvCountdown>);
        auto* task = new OvInvokeTaskT<MergeFn, OvRsImpl*, std::shared_ptr<OvDatastoreObject>, DestroyedFlag,
                                       std::shared_ptr<OvCountdown>>(
            &group, ACE_Time_Value::zero, 0, &OvRsImpl::mergeObject, this,
            std::shared_ptr<OvDatastoreObject>(std::move(object)), m_destroyed, latch);
        group.invoke(task, OvTaskGroup::INVOKE_INLINE);
        // Waits in steps of one second and checks the flag between them; wakeWaiters also sets the
        // latch to zero, which ends a step early.
        while (!m_destroyed->load()) {
            if (latch->timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(1)))
                break;
        }
        // Looked up by path, because the set may keep the object it already had instead of the one
        // passed in. The result belongs to the set.
        if (!m_destroyed->load())
            result = getObject(path);
        // The group waits for a merge still running before it goes.
    }
    WaitGuard guard(m_waitLock);
    // The raw latch pointer has to leave the set before the shared latch goes away with this call.
    m_waitLatches.erase(latch.get());
    --m_waiters;
    // Wakes the destructor, which checks the count again and leaves only when it is zero.
    m_waitersGone.broadcast();
    return result;
}
