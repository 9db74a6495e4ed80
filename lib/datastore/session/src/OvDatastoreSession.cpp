/*
 * Runs record, counter and query operations on the volume a path belongs to, under the session's
 * own token. A call completes its path from the default path, then takes the pinned volume, else
 * the mapped one, else, if it may block, one found by bucket number. Blocking calls turn volume
 * exceptions into a status; asynchronous ones answer a listener and queue a lookup when no volume
 * is mapped. m_lock covers the open state, queries and lookup group, m_valueLock the token and
 * default path; m_lock is taken first where both are held. Opening queries and queueing lookups
 * need an open session.
 */
#include "OvDatastoreSession.h"

#include <algorithm>
#include <mutex>
#include <random>
#include <utility>

#include <ace/Guard_T.h>

#include "OvCountdown.h"
#include "OvDatastoreObject.h"
#include "OvDatastoreResponseListener.h"
#include "OvDsIdManager.h"
#include "OvException.h"
#include "OvLog.h"
#include "OvQuery.h"
#include "OvRecord.h"
#include "OvTaskGroup.h"
#include "OvVolume.h"
#include "OvVolumeLookupTask.h"
#include "OvVolumeLookupTaskMgr.h"
#include "OvVolumeManager.h"

OvLogger* OvDatastoreSession::s_plog = ovGetLogger(L"datastore.datastore_session");

namespace {

using Guard = ACE_Guard<ACE_Recursive_Thread_Mutex>;
using ValueGuard = ACE_Guard<ACE_Thread_Mutex>;

// The number only spreads sessions over relay channels; any thread may draw.
int32_t nextSessionNumber()
{
    // Each draw changes the engine's state, so the lock covers it. Both bounds are inclusive,
    // which gives 32768 possible values, and two sessions may draw the same one.
    static std::mutex lock;
    static std::minstd_rand engine{std::random_device{}()};
    std::lock_guard<std::mutex> guard(lock);
    return std::uniform_int_distribution<int32_t>(0, 32767)(engine);
}

std::unique_ptr<OvCountdownGuard> latchGuard(OvDatastoreResponseListener* listener)
{
    // Without a listener there is no latch to hold, but callers still get a guard object, so they
    // can move it into a task without a test.
    return listener ? listener->beginRequest() : std::make_unique<OvCountdownGuard>();
}

} // namespace

// With a volume given, every path goes to it whatever its bucket, until setVolume changes that. A
// null volume leaves the choice to the path.
OvDatastoreSession::OvDatastoreSession(OvVolume* volume, OvTaskManager* taskManager)
    : m_volumeManager(OvVolumeManager::instance()), m_taskManager(taskManager), m_pinnedVolume(volume)
{
}

OvDatastoreSession::OvDatastoreSession(OvTaskManager* taskManager, const OvPath* defaultPath)
    : m_volumeManager(OvVolumeManager::instance()), m_taskManager(taskManager), m_pinnedVolume(nullptr)
{
    if (defaultPath)
        m_defaultPath = *defaultPath;
}

OvDatastoreSession::~OvDatastoreSession()
{
    // An exception that left a destructor would end the process, so whatever close throws is
    // logged and dropped here.
    try {
        close();
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"exception closing session: " << e);
    } catch (...) {
        OV_LOG(s_plog, 5, L"exception closing session");
    }
}

// ---------------------------------------------------------------- state

void OvDatastoreSession::open(const OvAuthToken& token)
{
    open(token, nextSessionNumber());
}

void OvDatastoreSession::open(const OvAuthToken& token, int32_t sessionNumber)
{
    // The group is created and started before the lock is taken, so if either step throws, the
    // session keeps its old token, state and group.
    auto group = std::make_unique<OvTaskGroup>(OvVolumeLookupTaskMgr::instance(), true, false);
    group->start();
    std::unique_ptr<OvTaskGroup> previous;
    {
        Guard guard(m_lock);
        {
            ValueGuard values(m_valueLock);
            m_token = token; // assignment keeps the old number: stamp it after
            m_token.setSessionNumber(sessionNumber);
        }
        m_open = true;
        previous = std::move(m_taskGroup);
        m_taskGroup = std::move(group);
    }
    // A group left by an open without close: its lookups are dropped (and
    // answered) outside the lock.
    previous.reset();
}

void OvDatastoreSession::close()
{
    // The pointers are copied because each query->close comes back through closeQuery, which
    // erases from m_openQueries and would upset a loop over that list. A query must therefore stay
    // alive until it has been closed.
    std::vector<OvQuery*> queries;
    std::unique_ptr<OvTaskGroup> group;
    {
        Guard guard(m_lock);
        if (!m_open)
            return;
        // openQuery holds the same lock from its open check to its registration, so once this is
        // false no query can be added and the copied list is complete.
        m_open = false;
        for (const OpenQuery& open : m_openQueries)
            queries.push_back(open.query);
        // Taken out under the lock, so a concurrent asynchronous call either
        // queued its lookup before (and is dropped with the group) or sees
        // the session closed.
        group = std::move(m_taskGroup);
    }
    // Lookups not yet run are cancelled and answer their listeners; a running
    // one finishes first.
    if (group)
        group->stop();
    // Tasks hold a plain pointer to this session, so the group must be gone before close returns
    // and the session can be destroyed.
    group.reset();
    for (OvQuery* query : queries)
        query->close(); // comes back through closeQuery
}

bool OvDatastoreSession::isOpen()
{
    Guard guard(m_lock);
    return m_open;
}

void OvDatastoreSession::setVolume(OvVolume* volume)
{
    // Takes effect at the next volume lookup; a call that already has its volume finishes on that
    // one. Null returns the session to choosing by path.
    m_pinnedVolume.store(volume);
}

void OvDatastoreSession::setDefaultPath(const OvPath& path)
{
    ValueGuard values(m_valueLock);
    m_defaultPath = path;
}

OvPath OvDatastoreSession::getDefaultPath()
{
    ValueGuard values(m_valueLock);
    return m_defaultPath;
}

OvAuthToken OvDatastoreSession::getAuthToken()
{
    // Returns a copy made under the lock, so a volume call can use its token for as long as it
    // likes while another thread reopens the session.
    ValueGuard values(m_valueLock);
    return OvAuthToken(m_token); // the copy constructor keeps the number
}

// ---------------------------------------------------------------- paths and volumes

OvDsId OvDatastoreSession::resolvePath(const OvPath& path)
{
    // An absolute path is appended to an empty one and so comes out as it was; a relative path is
    // appended to the default path.
    OvPath resolved;
    if (!path.isAbsolute())
        resolved = getDefaultPath();
    resolved.append(path);
    return OvDsId(resolved);
}

OvDsId OvDatastoreSession::resolveRecordPath(OvRecord& record)
{
    // A record without a path is given the default path, and the path is also written into the
    // record, so that the volume sees the same path that chose it. A path already present is used
    // as it stands, without joining it to the default path.
    OvDsId path = OvDatastoreObject::getRecordPath(record);
    if (path.isEmpty()) {
        path = OvDsId(getDefaultPath());
        OvDatastoreObject::setRecordPath(record, path);
    }
    return path;
}

OvDsId OvDatastoreSession::resolveQueryPath(OvQuery& query)
{
    // An empty path becomes the default path and a relative one is appended to it. The result is
    // stored in the query as well, because the volume is handed the query and not the path
    // returned here.
    OvPath path = query.getPath();
    if (path.isEmpty() || !path.isAbsolute()) {
        OvPath resolved = getDefaultPath();
        if (!path.isEmpty())
            resolved.append(path);
        query.resolvePath(resolved);
        path = resolved;
    }
    // This only logs; executeQuery and openQuery do the refusing, through queryPathServable.
    if (path != L"/" && path.getBucketNumber() == -1)
        OV_LOG(s_plog, 5, L"query \"" << query.getName() << L"\" on invalid bucket id at path \"" << path << L"\"");
    return OvDsId(path);
}

bool OvDatastoreSession::queryPathServable(OvQuery&, const OvDsId& path)
{
    // The root path is accepted although it names no single bucket; any other path must carry a
    // bucket number.
    return path == L"/" || path.getBucketNumber() != -1;
}

OvVolumeRef OvDatastoreSession::findMappedVolume(const OvPath& path)
{
    // A pinned volume's owner keeps it for the session's life.
    if (OvVolume* pinned = m_pinnedVolume.load())
        return OvVolumeRef::unmanaged(pinned);
    // Tries only what is already mapped, so the asynchronous calls can use it on the caller's
    // thread. A failure is reported as an empty reference, which sends those calls on to a queued
    // lookup.
    try {
        return m_volumeManager->useVolume(path);
    } catch (const OvException&) {
        OV_LOG(s_plog, 5, L"exception getting volume for path " << path);
        return OvVolumeRef();
    }
}

OvVolumeRef OvDatastoreSession::getVolume(const OvPath& path)
{
    // The bucket lookup is the step the asynchronous calls leave to the worker thread. An
    // exception from it is not caught here, so each caller needs its own handler.
    if (OvVolumeRef volume = findMappedVolume(path))
        return volume;
    const int32_t bucket = path.getBucketNumber();
    if (bucket != -1)
        return m_volumeManager->useBucket(bucket);
    OV_LOG(s_plog, 5, L"getVolume: dsid " << path << L" does not resolve to a valid bucket");
    return OvVolumeRef();
}

// ---------------------------------------------------------------- blocking

template <class Op>
int32_t OvDatastoreSession::blockingFrame(const OvPath& path, Op op)
{
    // Shared frame of the blocking calls: finds the volume, holds it while op runs and returns
    // op's status. A missing volume is thrown into the handler below, so it gives the same
    // kStatusFailure as an error inside the volume. Exceptions of types other than OvException
    // pass through to the caller.
    try {
        OvVolumeRef volume = getVolume(path);
        if (!volume)
            OV_THROW(OvDatastoreException(L"volume not found"));
        return static_cast<int32_t>(op(*volume, getAuthToken()));
    } catch (const OvException&) {
        OV_LOG(s_plog, 5, L"Volume Exception caught in session");
        return kStatusFailure;
    }
}

int32_t OvDatastoreSession::reserveDsId(int32_t bucket, OvDsId& out)
{
    // The working id serves only to find the volume; the reservation itself is made for the bucket
    // number.
    OvDsId working;
    OvDsIdManager::instance().getWorkingDsId(bucket, working);
    return blockingFrame(working, [&](OvVolume& v, const OvAuthToken& t) { return v.reserveDsId(t, bucket, out); });
}

int64_t OvDatastoreSession::getBucketChangeId(int32_t bucket)
{
    OvDsId working;
    OvDsIdManager::instance().getWorkingDsId(bucket, working);
    // Does not use blockingFrame, whose 32-bit status could not carry a 64-bit change id. A
    // missing volume and an exception both give kUnknownChangeId, so the caller cannot tell them
    // apart.
    try {
        OvVolumeRef volume = getVolume(working);
        return volume ? volume->getBucketChangeId(getAuthToken(), bucket) : OvVolume::kUnknownChangeId;
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"getBucketChangeId: caught volume exception " << e.getMessage());
        return OvVolume::kUnknownChangeId;
    }
}

int32_t OvDatastoreSession::getRecord(std::unique_ptr<OvRecord>& out, const OvPath& path)
{
    const OvDsId resolved = resolvePath(path);
    return blockingFrame(resolved, [&](OvVolume& v, const OvAuthToken& t) { return v.getRecord(t, resolved, out); });
}

int32_t OvDatastoreSession::getObject(std::unique_ptr<OvDatastoreObject>& out, const OvPath& path)
{
    std::unique_ptr<OvRecord> record;
    int32_t status = getRecord(record, path);
    // A failed read leaves out as the caller passed it, whereas a record that cannot be turned
    // into an object leaves it empty.
    if (status != 0)
        return status;
    try {
        out = OvDatastoreObject::createFromRecord(std::move(record));
        if (!out) {
            OV_LOG(s_plog, 5, L"exception loading record");
            status = kStatusFailure;
        }
    } catch (...) {
        OV_LOG(s_plog, 5, L"exception loading record");
        out.reset();
        status = kStatusFailure;
    }
    return status;
}

int32_t OvDatastoreSession::getObjectWithTest(const OvObjectType& type, const OvTestOp& testOp, const OvPath& path,
                                              std::unique_ptr<OvRecord>& out)
{
    const OvDsId resolved = resolvePath(path);
    return blockingFrame(resolved, [&](OvVolume& v, const OvAuthToken& t) {
        return v.getObjectWithTest(t, type, testOp, resolved, out);
    });
}

int32_t OvDatastoreSession::removeRecord(const OvPath& path, uint32_t flags, uint32_t deletionFlags)
{
    const OvDsId resolved = resolvePath(path);
    return blockingFrame(resolved, [&](OvVolume& v, const OvAuthToken& t) {
        return v.removeRecord(t, resolved, flags, deletionFlags);
    });
}

int32_t OvDatastoreSession::saveRecord(OvRecord& record, uint32_t flags)
{
    // The path is settled before the volume is called, so a record that came without one is saved
    // with the default path in it.
    const OvDsId path = resolveRecordPath(record);
    return blockingFrame(path, [&](OvVolume& v, const OvAuthToken& t) { return v.saveRecord(t, record, flags); });
}

int32_t OvDatastoreSession::saveObject(OvDatastoreObject& object, uint32_t flags)
{
    OvRecord& record = object.getRecord();
    const int32_t status = saveRecord(record, flags);
    if (status == 0) {
        // Picks up what the volume stamped in (change ids, revisions).
        try {
            object.load(record);
        } catch (...) {
            // The save itself has succeeded, so the status stays 0; the object may then lack the
            // values the volume stamped in.
            OV_LOG(s_plog, 5, L"record load failed");
        }
    }
    return status;
}

int32_t OvDatastoreSession::saveRecords(const std::vector<OvRecord*>& records, uint32_t flags)
{
    if (records.empty()) {
        OV_LOG(s_plog, 5, L"saveRecords: empty record vector");
        return kStatusFailure;
    }
    // The first record's path alone chooses the volume for the whole batch, and only that record
    // is given the default path if it has none. The records must therefore belong on one volume.
    const OvDsId path = resolveRecordPath(*records.front());
    return blockingFrame(path, [&](OvVolume& v, const OvAuthToken& t) { return v.saveRecords(t, records, flags); });
}

int32_t OvDatastoreSession::saveRecordsThen(const std::vector<OvRecord*>& records, uint32_t flags, OvRecord& follower,
                                            uint32_t followerFlags, int32_t& followerStatus)
{
    // Stays a failure unless the follower's save is really attempted, so a batch that fails on its
    // own volume is never reported with a saved follower.
    followerStatus = kStatusFailure;
    if (records.empty()) {
        OV_LOG(s_plog, 5, L"saveRecordsThen: empty record vector");
        return kStatusFailure;
    }
    const OvDsId path = resolveRecordPath(*records.front());
    const OvDsId followerPath = resolveRecordPath(follower);
    OvVolumeRef followerVolume;
    try {
        followerVolume = getVolume(followerPath);
    } catch (const OvException&) {
        // Saved on its own below, which reports the failure.
    }
    // On a shared volume one call saves batch and follower and supplies both statuses. On
    // different volumes the follower is saved separately, and only after the batch returned 0: a
    // batch status of 3 means the follower is not tried. If the shared call throws, together is
    // already true, so no second save follows.
    bool together = false;
    const int32_t status = blockingFrame(path, [&](OvVolume& v, const OvAuthToken& t) {
        together = &v == followerVolume.get();
        if (!together)
            return v.saveRecords(t, records, flags);
        OvVolumeStatus followerOutcome = OvVolume::VOL_STATUS_SYSTEM_ERROR;
        const auto batch = v.saveRecordsThen(t, records, flags, follower, followerFlags, followerOutcome);
        followerStatus = static_cast<int32_t>(followerOutcome);
        return batch;
    });
    if (status == 0 && !together)
        followerStatus = saveRecord(follower, followerFlags);
    return status;
}

int32_t OvDatastoreSession::incrCounter(std::unique_ptr<OvRecord>& out, const OvPath& path, int64_t initVal,
                                        int64_t incrAmnt)
{
    const OvDsId resolved = resolvePath(path);
    return blockingFrame(resolved, [&](OvVolume& v, const OvAuthToken& t) {
        return v.incrCounter(t, resolved, initVal, incrAmnt, out);
    });
}

// ---------------------------------------------------------------- queries

int32_t OvDatastoreSession::getQueryResultCount(OvQuery& query, int32_t& count)
{
    const OvDsId path = resolveQueryPath(query);
    return blockingFrame(path, [&](OvVolume& v, const OvAuthToken& t) {
        uint32_t found = 0;
        const OvVolumeStatus status = v.getQueryResultCount(t, query, found);
        // count is written on success only; after any other status it still holds the caller's
        // value.
        if (status == OvVolume::VOL_STATUS_OK)
            count = static_cast<int32_t>(found);
        return status;
    });
}

int32_t OvDatastoreSession::executeQuery(OvQuery& query)
{
    const OvDsId path = resolveQueryPath(query);
    // Refused before a volume is looked up, since a pinned volume would otherwise be handed a
    // query with no valid bucket.
    if (!queryPathServable(query, path))
        return kStatusFailure;
    return blockingFrame(path, [&](OvVolume& v, const OvAuthToken& t) { return v.executeQuery(t, query); });
}

int32_t OvDatastoreSession::openQuery(OvQuery& query)
{
    // Held across the volume call, so a concurrent close waits and then finds the query in the
    // list. Closing first makes this call fail instead.
    Guard guard(m_lock);
    if (!m_open) {
        OV_LOG(s_plog, 5, L"openQuery: session not open");
        return kStatusFailure;
    }
    const OvDsId path = resolveQueryPath(query);
    if (!queryPathServable(query, path))
        return kStatusFailure;
    std::shared_ptr<OvVolume::Presence> openedOn;
    const int32_t status = blockingFrame(path, [&](OvVolume& v, const OvAuthToken& t) {
        // Taken while the volume is at hand, because the reference to it ends with the frame.
        // closeQuery later uses it to reach this same volume, or to learn that it is gone.
        openedOn = v.getPresence();
        return v.openQuery(t, query);
    });
    // A query that did not open is not registered, so closing it through this session has no
    // effect.
    if (status != 0) {
        OV_LOG(s_plog, 5, L"Open query failed with status " << status);
        return status;
    }
    m_openQueries.push_back({&query, std::move(openedOn)});
    return 0;
}

void OvDatastoreSession::closeQuery(OvQuery& query)
{
    Guard guard(m_lock);
    // Matched by address, so the caller must pass the same query object that it opened.
    auto it = std::find_if(m_openQueries.begin(), m_openQueries.end(),
                           [&](const OpenQuery& open) { return open.query == &query; });
    if (it == m_openQueries.end())
        return; // never registered anywhere through this session
    const std::shared_ptr<OvVolume::Presence> openedOn = std::move(it->volume);
    // The entry goes before the volume is called, so a failure below leaves no pointer to the
    // query in the list, and a repeated close does not reach the volume again.
    m_openQueries.erase(it);
    // Not looked up again by path: the mounts may have changed since, and
    // another volume would leave this one a registration of a query its owner
    // is about to delete.
    try {
        const bool reached =
            openedOn->withVolume([&](OvVolume& volume) { volume.closeQuery(getAuthToken(), query); });
        if (!reached)
            OV_LOG(s_plog, 8, L"Volume closed before session.");
    } catch (const OvException&) {
        OV_LOG(s_plog, 5, L"Volume Exception caught in session");
    }
}

// ---------------------------------------------------------------- asynchronous

void OvDatastoreSession::queueLookup(std::unique_ptr<OvVolumeLookupTask> task)
{
    {
        Guard guard(m_lock);
        // Both tests and the hand-over happen under one lock, so close cannot take the group away
        // between them.
        if (m_open && m_taskGroup) {
            m_taskGroup->addTask(task.release()); // the group owns it now
            return;
        }
    }
    // Without an open session no lookup would ever run: the dropped task
    // answers its listener with 3 (outside the lock).
    OV_LOG(s_plog, 8, L"session not open, lookup dropped for bucket " << task->getBucket());
    task.reset();
}

void OvDatastoreSession::getRecordAsync(OvDatastoreResponseListener* listener, const OvPath& path)
{
    // Taken before any work, so the listener's latch is held until the request was issued. With a
    // mapped volume the guard ends when this method returns; otherwise it moves into the task,
    // which releases it.
    std::unique_ptr<OvCountdownGuard> guard = latchGuard(listener);
    const OvDsId resolved = resolvePath(path);
    // The reference lasts to the end of this block, so the volume is held while the request is
    // being issued.
    if (OvVolumeRef volume = findMappedVolume(resolved)) {
        getRecordOnVolume(volume.get(), *this, resolved, listener);
        return;
    }
    OV_LOG(s_plog, 8, L"volume not mapped for path " << resolved << L" - scheduling async lookup");
    queueLookup(std::make_unique<GetObjectBucketMapTask>(this, listener, resolved, std::move(guard)));
}

void OvDatastoreSession::removeRecordAsync(const OvPath& path, OvDatastoreResponseListener* listener, uint32_t flags,
                                           uint32_t deletionFlags)
{
    std::unique_ptr<OvCountdownGuard> guard = latchGuard(listener);
    // Resolved now and not in the task, so a later setDefaultPath does not redirect a removal that
    // is already queued.
    const OvDsId resolved = resolvePath(path);
    if (OvVolumeRef volume = findMappedVolume(resolved)) {
        removeRecordOnVolume(volume.get(), *this, resolved, listener, flags, deletionFlags);
        return;
    }
    OV_LOG(s_plog, 8, L"volume not mapped for path " << resolved << L" - scheduling async lookup");
    queueLookup(std::make_unique<RemoveObjectBucketMapTask>(this, listener, resolved, flags, deletionFlags,
                                                            std::move(guard)));
}

void OvDatastoreSession::saveRecordAsync(OvRecord& record, OvDatastoreResponseListener* listener, uint32_t flags)
{
    std::unique_ptr<OvCountdownGuard> guard = latchGuard(listener);
    // May write the default path into the caller's record. This happens before the task copies the
    // record, so the queued copy carries its path too.
    const OvDsId path = resolveRecordPath(record);
    if (OvVolumeRef volume = findMappedVolume(path)) {
        saveRecordOnVolume(volume.get(), *this, record, listener, flags);
        return;
    }
    OV_LOG(s_plog, 8, L"volume not mapped for path " << path << L" - scheduling async lookup");
    queueLookup(std::make_unique<SaveObjectBucketMapTask>(this, listener, record, flags, path, std::move(guard)));
}

void OvDatastoreSession::saveObjectAsync(OvDatastoreObject& object, OvDatastoreResponseListener* listener)
{
    // The object is not loaded again from its record as saveObject does.
    saveRecordAsync(object.getRecord(), listener, 0);
}

void OvDatastoreSession::incrCounterAsync(OvDatastoreResponseListener* listener, const OvPath& path, int64_t initVal,
                                          int64_t incrAmnt)
{
    std::unique_ptr<OvCountdownGuard> guard = latchGuard(listener);
    // The counter path is fixed here as well; the task receives it complete, together with both
    // amounts.
    const OvDsId resolved = resolvePath(path);
    if (OvVolumeRef volume = findMappedVolume(resolved)) {
        incrCounterOnVolume(volume.get(), *this, resolved, initVal, incrAmnt, listener);
        return;
    }
    OV_LOG(s_plog, 8, L"volume not mapped for path " << resolved << L" - scheduling async lookup");
    queueLookup(
        std::make_unique<IncrCounterBucketMapTask>(this, listener, resolved, initVal, incrAmnt, std::move(guard)));
}

// ---------------------------------------------------------------- on-volume steps

void OvDatastoreSession::getRecordOnVolume(OvVolume* volume, OvDatastoreSession& session, const OvDsId& path,
                                           OvDatastoreResponseListener* listener)
{
    // Set even when the volume is null and before anything can fail, so the listener has its
    // source before a response arrives.
    if (listener)
        listener->setRequestSource(volume);
    // Runs either directly on the caller's thread or on the lookup worker, where a bucket that
    // could not be mapped arrives as a null volume. Throwing for null leads to the one handler
    // that answers the listener, so a waiting caller gets kStatusFailure and not silence.
    try {
        if (!volume)
            OV_THROW(OvDatastoreException(L"volume not found"));
        // The token is read when the request is issued, so a lookup that waited in the queue uses
        // the one the session holds by then.
        volume->getRecord(session.getAuthToken(), path, listener);
    } catch (const OvException&) {
        OV_LOG(s_plog, 5, L"Volume Exception caught in session");
        if (listener)
            listener->postGetResponse(nullptr, kStatusFailure);
    }
}

void OvDatastoreSession::removeRecordOnVolume(OvVolume* volume, OvDatastoreSession& session, const OvDsId& path,
                                              OvDatastoreResponseListener* listener, uint32_t flags,
                                              uint32_t deletionFlags)
{
    if (listener)
        listener->setRequestSource(volume);
    try {
        if (!volume)
            OV_THROW(OvDatastoreException(L"volume not found"));
        volume->removeRecord(session.getAuthToken(), path, listener, flags, deletionFlags);
    } catch (const OvException&) {
        OV_LOG(s_plog, 5, L"Volume Exception caught in session");
        // Each operation has its own response method, so a copy of this step for a new operation
        // must change the call here too.
        if (listener)
            listener->postRemoveResponse(nullptr, kStatusFailure);
    }
}

void OvDatastoreSession::saveRecordOnVolume(OvVolume* volume, OvDatastoreSession& session, const OvRecord& record,
                                            OvDatastoreResponseListener* listener, uint32_t flags)
{
    if (listener)
        listener->setRequestSource(volume);
    try {
        if (!volume)
            OV_THROW(OvDatastoreException(L"volume not found"));
        // After a lookup, record is the task's own copy; on the direct way it is the caller's
        // object.
        volume->saveRecord(session.getAuthToken(), record, listener, flags);
    } catch (const OvException&) {
        OV_LOG(s_plog, 5, L"Volume Exception caught in session");
        if (listener)
            listener->postSaveResponse(nullptr, kStatusFailure);
    }
}

void OvDatastoreSession::incrCounterOnVolume(OvVolume* volume, OvDatastoreSession& session, const OvDsId& path,
                                             int64_t initVal, int64_t incrAmnt, OvDatastoreResponseListener* listener)
{
    if (listener)
        listener->setRequestSource(volume);
    // Unlike the other three steps, this one catches every exception type, so a failure that is
    // not an OvException also answers the listener and does not reach the caller or the worker.
    try {
        if (!volume)
            OV_THROW(OvDatastoreException(L"volume not found"));
        volume->incrCounter(session.getAuthToken(), path, initVal, incrAmnt, listener);
    } catch (...) {
        OV_LOG(s_plog, 5, L"exception caught executing incrCounter");
        if (listener)
            listener->postIncrResponse(nullptr, kStatusFailure);
    }
}
