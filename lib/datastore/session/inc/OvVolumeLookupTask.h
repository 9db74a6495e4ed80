// An asynchronous datastore operation whose volume was not mapped yet when
// the session was called: on the one worker of OvVolumeLookupTaskMgr it maps
// the bucket to its volume, then issues the operation on that volume through
// the session's on-volume step. Owned by the session's lookup group; holds
// the guard on the listener's request latch until the request was issued.
//
// A task that never runs (its session closed first, or it could not be
// queued) still answers its listener, with status 3 and no record, so no
// caller waits for a request that was dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "OvCountdown.h"
#include "OvDsId.h"
#include "OvTask.h"

class OvDatastoreResponseListener;
class OvDatastoreSession;
class OvLogger;
class OvRecord;
class OvVolume;

class OvVolumeLookupTask : public OvTask {
public:
    enum Kind { KIND_GET, KIND_REMOVE, KIND_SAVE, KIND_INCR };

    ~OvVolumeLookupTask() override;

    // Drops the task; one that has not run answers its listener with 3.
    void cancel() override;
    // Maps the bucket, issues the operation (a null volume makes the
    // on-volume step answer 3), then releases the guard.
    void execute() override;
    virtual void executeOnVolume(OvVolume* volume) = 0;

    int32_t getBucket() const { return m_bucket; }
    Kind getKind() const { return m_kind; }

    static OvLogger* s_plog;

protected:
    // path: the operation's resolved path, whose bucket is looked up.
    OvVolumeLookupTask(Kind kind, OvDatastoreSession* session, OvDatastoreResponseListener* listener,
                       const OvPath& path, std::unique_ptr<OvCountdownGuard> guard);

    OvDatastoreSession* m_session;
    OvDatastoreResponseListener* m_listener;

private:
    // Once: answers 3 when the task never ran, then releases the guard.
    void answerUnrun();

    Kind m_kind;
    int32_t m_bucket;
    std::unique_ptr<OvCountdownGuard> m_guard;
    std::atomic<bool> m_settled{false};
};

class GetObjectBucketMapTask : public OvVolumeLookupTask {
public:
    GetObjectBucketMapTask(OvDatastoreSession* session, OvDatastoreResponseListener* listener, const OvDsId& path,
                           std::unique_ptr<OvCountdownGuard> guard);
    void executeOnVolume(OvVolume* volume) override;

private:
    OvDsId m_path;
};

class RemoveObjectBucketMapTask : public OvVolumeLookupTask {
public:
    RemoveObjectBucketMapTask(OvDatastoreSession* session, OvDatastoreResponseListener* listener, const OvDsId& path,
                              uint32_t flags, uint32_t deletionFlags, std::unique_ptr<OvCountdownGuard> guard);
    void executeOnVolume(OvVolume* volume) override;

private:
    OvDsId m_path;
    uint32_t m_flags;
    uint32_t m_deletionFlags;
};

class SaveObjectBucketMapTask : public OvVolumeLookupTask {
public:
    // Keeps its own copy of record: the caller's may be gone before it runs.
    SaveObjectBucketMapTask(OvDatastoreSession* session, OvDatastoreResponseListener* listener, const OvRecord& record,
                            uint32_t flags, const OvDsId& path, std::unique_ptr<OvCountdownGuard> guard);
    ~SaveObjectBucketMapTask() override;
    void executeOnVolume(OvVolume* volume) override;

private:
    std::unique_ptr<OvRecord> m_record;
    uint32_t m_flags;
};

class IncrCounterBucketMapTask : public OvVolumeLookupTask {
public:
    IncrCounterBucketMapTask(OvDatastoreSession* session, OvDatastoreResponseListener* listener, const OvDsId& path,
                             int64_t initVal, int64_t incrAmnt, std::unique_ptr<OvCountdownGuard> guard);
    void executeOnVolume(OvVolume* volume) override;

private:
    OvDsId m_path;
    int64_t m_initVal;
    int64_t m_incrAmnt;
};
