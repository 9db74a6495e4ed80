/*
 * Runs a datastore request as a task: execute finds the volume for the path's bucket, then
 * executeOnVolume, supplied by each request type, issues the get, remove, save or increment with
 * the arguments stored at construction. A task cancelled or destroyed before it ran answers its
 * listener with a system error instead. m_settled records that either has begun. The guard is
 * released last on both ways, since results may reach the listener from then on. Session and
 * listener are plain pointers and must stay valid until the task is done with them.
 */
#include "OvVolumeLookupTask.h"

#include <utility>

#include "OvDatastoreObject.h"
#include "OvDatastoreResponseListener.h"
#include "OvDatastoreSession.h"
#include "OvLog.h"
#include "OvRecord.h"
#include "OvVolume.h"
#include "OvVolumeLookupTaskMgr.h"
#include "OvVolumeManager.h"

OvLogger* OvVolumeLookupTask::s_plog = ovGetLogger(L"datastore.datastore_session");

OvVolumeLookupTask::OvVolumeLookupTask(Kind kind, OvDatastoreSession* session, OvDatastoreResponseListener* listener,
                                       const OvPath& path, std::unique_ptr<OvCountdownGuard> guard)
    : OvTask(0, OvVolumeLookupTaskMgr::instance()), m_session(session), m_listener(listener), m_kind(kind),
      m_bucket(path.getBucketNumber()), m_guard(std::move(guard))
{
}

OvVolumeLookupTask::~OvVolumeLookupTask()
{
    // Deleted without having been cancelled or run (it never reached a group).
    answerUnrun();
}

void OvVolumeLookupTask::cancel()
{
    // The order matters: after the wait, an execute that was running has already set m_settled,
    // and answerUnrun then does nothing.
    OvTask::cancel(); // waits for a running execute
    answerUnrun();
}

void OvVolumeLookupTask::answerUnrun()
{
    // exchange returns the earlier value, so only the first caller goes on. If cancel answers and
    // the destructor follows, cancel sees false and replies, and the destructor sees true and
    // returns.
    if (m_settled.exchange(true))
        return;
    OV_LOG(s_plog, 8, L"OvVolumeLookupTask: lookup for bucket " << m_bucket << L" dropped before it ran");
    if (m_listener) {
        // The destructor also comes through here, and an exception leaving it would end the
        // process. Catching it also lets the guard below be released.
        try {
            // The reply is chosen by m_kind, not by a virtual method, because in the base
            // destructor the derived part is already gone.
            switch (m_kind) {
            case KIND_GET:
                m_listener->postGetResponse(nullptr, OvVolume::VOL_STATUS_SYSTEM_ERROR);
                break;
            case KIND_REMOVE:
                m_listener->postRemoveResponse(nullptr, OvVolume::VOL_STATUS_SYSTEM_ERROR);
                break;
            case KIND_SAVE:
                m_listener->postSaveResponse(nullptr, OvVolume::VOL_STATUS_SYSTEM_ERROR);
                break;
            case KIND_INCR:
                m_listener->postIncrResponse(nullptr, OvVolume::VOL_STATUS_SYSTEM_ERROR);
                break;
            }
        } catch (...) {
            OV_LOG(s_plog, 5, L"OvVolumeLookupTask: could not answer the dropped request");
        }
    }
    // The answer may be delivered now.
    m_guard.reset();
}

void OvVolumeLookupTask::execute()
{
    // Set before the lookup starts: from here the reply is left to the request itself, and a later
    // cancel or destruction adds no second one.
    m_settled.store(true);
    OV_LOG(s_plog, 8, L"OvVolumeLookupTask::execute (),  bucket " << m_bucket);
    // Held until the request has entered the volume: a drop meanwhile waits.
    OvVolumeRef volume = OvVolumeManager::instance()->useBucket(m_bucket);
    OV_LOG(s_plog, 8, L"OvVolumeLookupTask: bucket " << m_bucket << L" maps to volume "
                                                     << static_cast<const void*>(volume.get()));
    executeOnVolume(volume.get());
    // Given up before the guard, so that a listener running afterwards doesn't find the volume
    // still held by this task.
    volume.reset();
    m_guard.reset(); // the listener's results may run now
}

// The base keeps only the bucket number of the path, so the full path is stored here for the
// request.
GetObjectBucketMapTask::GetObjectBucketMapTask(OvDatastoreSession* session, OvDatastoreResponseListener* listener,
                                               const OvDsId& path, std::unique_ptr<OvCountdownGuard> guard)
    : OvVolumeLookupTask(KIND_GET, session, listener, path, std::move(guard)), m_path(path)
{
}

void GetObjectBucketMapTask::executeOnVolume(OvVolume* volume)
{
    OvDatastoreSession::getRecordOnVolume(volume, *m_session, m_path, m_listener);
}

RemoveObjectBucketMapTask::RemoveObjectBucketMapTask(OvDatastoreSession* session,
                                                     OvDatastoreResponseListener* listener, const OvDsId& path,
                                                     uint32_t flags, uint32_t deletionFlags,
                                                     std::unique_ptr<OvCountdownGuard> guard)
    : OvVolumeLookupTask(KIND_REMOVE, session, listener, path, std::move(guard)), m_path(path), m_flags(flags),
      m_deletionFlags(deletionFlags)
{
}

void RemoveObjectBucketMapTask::executeOnVolume(OvVolume* volume)
{
    OvDatastoreSession::removeRecordOnVolume(volume, *m_session, m_path, m_listener, m_flags, m_deletionFlags);
}

// Takes its own copy of the record, so the caller's may change or go away before the task runs.
// The path serves only to find the bucket.
SaveObjectBucketMapTask::SaveObjectBucketMapTask(OvDatastoreSession* session, OvDatastoreResponseListener* listener,
                                                 const OvRecord& record, uint32_t flags, const OvDsId& path,
                                                 std::unique_ptr<OvCountdownGuard> guard)
    : OvVolumeLookupTask(KIND_SAVE, session, listener, path, std::move(guard)),
      m_record(std::make_unique<OvRecord>(record)), m_flags(flags)
{
}

// Defined here, where OvRecord is a complete type, as deleting the held record requires.
SaveObjectBucketMapTask::~SaveObjectBucketMapTask() = default;

void SaveObjectBucketMapTask::executeOnVolume(OvVolume* volume)
{
    OvDatastoreSession::saveRecordOnVolume(volume, *m_session, *m_record, m_listener, m_flags);
}

IncrCounterBucketMapTask::IncrCounterBucketMapTask(OvDatastoreSession* session, OvDatastoreResponseListener* listener,
                                                   const OvDsId& path, int64_t initVal, int64_t incrAmnt,
                                                   std::unique_ptr<OvCountdownGuard> guard)
    : OvVolumeLookupTask(KIND_INCR, session, listener, path, std::move(guard)), m_path(path), m_initVal(initVal),
      m_incrAmnt(incrAmnt)
{
}

void IncrCounterBucketMapTask::executeOnVolume(OvVolume* volume)
{
    // The initial value goes before the increment. Both are int64_t, so swapping them would still
    // compile.
    OvDatastoreSession::incrCounterOnVolume(volume, *m_session, m_path, m_initVal, m_incrAmnt, m_listener);
}
