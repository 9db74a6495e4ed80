// The caller's handle on the datastore: carries the caller's token (stamped
// with a session number that keeps one session's relay traffic on one
// channel), turns the caller's paths into absolute datastore paths, picks the
// volume that holds each path and calls it. Data operations exist blocking
// (returning a volume status: 0 success, 1 not found, 3 failure, the session
// itself only producing 3) and asynchronous (reporting to a response
// listener). A blocking call maps an unmapped bucket on the calling thread; an
// asynchronous one hands the lookup to OvVolumeLookupTaskMgr and returns.
//
// Any thread may call a session. Lock order: the session's lock before the
// volume manager's and the task managers' locks, and before the presence lock
// of a volume (closing a query), which comes before the volume's own locks;
// the value lock is innermost.
// Listener callbacks run on the listener's own group on the session's task
// manager, never inside a session call.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <ace/Recursive_Thread_Mutex.h>
#include <ace/Thread_Mutex.h>

#include "OvAuthToken.h"
#include "OvDsId.h"
#include "OvPath.h"
#include "OvQuerySession.h"
#include "OvVolume.h"
#include "OvVolumeRef.h"

class OvDatastoreObject;
class OvDatastoreResponseListener;
class OvLogger;
class OvObjectType;
class OvQuery;
class OvRecord;
class OvTaskGroup;
class OvTaskManager;
class OvTestOp;
class OvVolume;
class OvVolumeLookupTask;
class OvVolumeManager;

class OvDatastoreSession : public OvQuerySession {
public:
    static constexpr int32_t kStatusFailure = 3;

    // Pinned to volume: every path goes there. taskManager (not owned) runs
    // the callbacks of listeners made on this session; null: the shared one.
    OvDatastoreSession(OvVolume* volume, OvTaskManager* taskManager);
    // Unpinned; defaultPath (copied when given) is the base of relative paths.
    explicit OvDatastoreSession(OvTaskManager* taskManager, const OvPath* defaultPath = nullptr);
    // Closes when open.
    ~OvDatastoreSession() override;
    OvDatastoreSession(const OvDatastoreSession&) = delete;
    OvDatastoreSession& operator=(const OvDatastoreSession&) = delete;

    // With a pseudo-random session number (0 to 32767).
    void open(const OvAuthToken& token);
    // Copies the token, stamps the number, and gives the session a new lookup
    // group. A server serving many short sessions of one peer opens them all
    // with one number, so they share a relay channel.
    void open(const OvAuthToken& token, int32_t sessionNumber);
    // Drops the lookups not yet run (their listeners are answered with 3) and
    // closes every query opened through this session.
    void close();
    bool isOpen();

    void setVolume(OvVolume* volume);
    void setDefaultPath(const OvPath& path);
    OvPath getDefaultPath();
    // A copy of the token, session number included.
    OvAuthToken getAuthToken();
    OvTaskManager* getTaskManager() override { return m_taskManager; }

    // --- blocking
    int32_t reserveDsId(int32_t bucket, OvDsId& out);
    // 0 for a bucket without changes; OvVolume::kUnknownChangeId when no
    // volume holds the bucket or the volume fails.
    int64_t getBucketChangeId(int32_t bucket);
    int32_t getRecord(std::unique_ptr<OvRecord>& out, const OvPath& path);
    // The record as an object of its type.
    int32_t getObject(std::unique_ptr<OvDatastoreObject>& out, const OvPath& path);
    int32_t getObjectWithTest(const OvObjectType& type, const OvTestOp& testOp, const OvPath& path,
                              std::unique_ptr<OvRecord>& out);
    int32_t removeRecord(const OvPath& path, uint32_t flags, uint32_t deletionFlags);
    // A record with an empty "p" is saved at the default path, written into
    // it; one without "p" throws. On 0 the record is the stored one.
    int32_t saveRecord(OvRecord& record, uint32_t flags);
    // As saveRecord; on 0 the object reloads what the volume stamped in.
    int32_t saveObject(OvDatastoreObject& object, uint32_t flags);
    // All go to the volume of the first record.
    int32_t saveRecords(const std::vector<OvRecord*>& records, uint32_t flags);
    // As saveRecords, then the follower with its own flags, in the batch's
    // transaction where the volume can (OvVolume::saveRecordsThen); a
    // follower on another volume is saved there after the batch.
    // followerStatus: the follower's own outcome, 0 when stored.
    int32_t saveRecordsThen(const std::vector<OvRecord*>& records, uint32_t flags, OvRecord& follower,
                            uint32_t followerFlags, int32_t& followerStatus);
    // out: the counter record after the increment.
    int32_t incrCounter(std::unique_ptr<OvRecord>& out, const OvPath& path, int64_t initVal, int64_t incrAmnt);
    int32_t getQueryResultCount(OvQuery& query, int32_t& count) override;
    int32_t executeQuery(OvQuery& query) override;
    // Only on an open session; a query opened is remembered, with the volume
    // it was opened on, until closed.
    int32_t openQuery(OvQuery& query) override;
    // Closes the query on the volume it was opened on, whatever the mounts
    // are by now; nothing when that volume is gone (its queries went with
    // it) or the query was not opened through this session.
    void closeQuery(OvQuery& query) override;

    // --- asynchronous: the outcome reaches the listener (may be null, not
    // owned; it must outlive its request)
    void getRecordAsync(OvDatastoreResponseListener* listener, const OvPath& path);
    void removeRecordAsync(const OvPath& path, OvDatastoreResponseListener* listener, uint32_t flags,
                           uint32_t deletionFlags);
    void saveRecordAsync(OvRecord& record, OvDatastoreResponseListener* listener, uint32_t flags);
    // Saves the object's record; the object is not reloaded.
    void saveObjectAsync(OvDatastoreObject& object, OvDatastoreResponseListener* listener);
    void incrCounterAsync(OvDatastoreResponseListener* listener, const OvPath& path, int64_t initVal,
                          int64_t incrAmnt);

    // --- on-volume steps of the asynchronous operations (also run by the
    // lookup tasks); a null volume or a failing call answers the listener 3
    static void getRecordOnVolume(OvVolume* volume, OvDatastoreSession& session, const OvDsId& path,
                                  OvDatastoreResponseListener* listener);
    static void removeRecordOnVolume(OvVolume* volume, OvDatastoreSession& session, const OvDsId& path,
                                     OvDatastoreResponseListener* listener, uint32_t flags, uint32_t deletionFlags);
    static void saveRecordOnVolume(OvVolume* volume, OvDatastoreSession& session, const OvRecord& record,
                                   OvDatastoreResponseListener* listener, uint32_t flags);
    static void incrCounterOnVolume(OvVolume* volume, OvDatastoreSession& session, const OvDsId& path,
                                    int64_t initVal, int64_t incrAmnt, OvDatastoreResponseListener* listener);

    // --- paths and volumes
    // A relative path joined below the default path; an absolute one as is.
    OvDsId resolvePath(const OvPath& path);
    // The record's "p"; an empty one becomes the default path, written back.
    OvDsId resolveRecordPath(OvRecord& record);
    // The query's path, made absolute on the default path and stored back.
    OvDsId resolveQueryPath(OvQuery& query);
    // Never blocks: the pinned volume, or the manager's mapped volume; null
    // when the bucket is not mapped yet or nothing holds the path. A volume
    // of the manager's is a counted use: it outlives a drop until released.
    OvVolumeRef findMappedVolume(const OvPath& path);
    // May block: findMappedVolume, else maps the path's bucket.
    OvVolumeRef getVolume(const OvPath& path);

    static OvLogger* s_plog;

private:
    template <class Op>
    int32_t blockingFrame(const OvPath& path, Op op);
    // Hands a lookup task to the lookup group; when the session is not open
    // the task is dropped at once (and so answers its listener).
    void queueLookup(std::unique_ptr<OvVolumeLookupTask> task);
    // Whether a query path can be served: "/" or a path with a bucket.
    bool queryPathServable(OvQuery& query, const OvDsId& path);

    OvVolumeManager* m_volumeManager;
    OvTaskManager* m_taskManager;
    std::unique_ptr<OvTaskGroup> m_taskGroup;
    bool m_open = false;
    OvAuthToken m_token;
    OvPath m_defaultPath;
    // An open query and the volume it was opened on; the presence reaches the
    // volume only while it lives.
    struct OpenQuery {
        OvQuery* query;
        std::shared_ptr<OvVolume::Presence> volume;
    };
    std::vector<OpenQuery> m_openQueries;
    std::atomic<OvVolume*> m_pinnedVolume;
    // Guards open flag, open queries and the lookup group; held by
    // openQuery and closeQuery across their volume calls.
    ACE_Recursive_Thread_Mutex m_lock;
    // Guards the token and the default path for the data operations, which
    // read them without the session lock.
    ACE_Thread_Mutex m_valueLock;
};
