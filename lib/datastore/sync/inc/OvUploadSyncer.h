// The metadata upload syncer: watches the local datastore for records that
// still have to reach the service ("fs" false, "f" neither 6 nor 12) and
// saves or removes them there through the remote session, as replica writes.
// A record whose upload fails is sent again after a back-off (doubling up to
// a ceiling) until it succeeds, is superseded by a newer change, or the
// syncer stops; the failure is logged once, not at every attempt. A record
// leaves only once the local commit it comes from is on the disk.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <ace/Condition_Recursive_Thread_Mutex.h>

#include "OvVolumeSyncer.h"

class ACE_Time_Value;

class OvRecord;
class OvUploadResultListener;

class OvUploadSyncer : public OvVolumeSyncer {
public:
    static constexpr uint32_t kSyncFlags = 8;
    static constexpr uint32_t kNotifyMask = 7;

    explicit OvUploadSyncer(OvSyncSet& set);
    ~OvUploadSyncer() override;

    void start() override;
    // An update (saved remotely) or a removal (removed remotely with the
    // record's deletion flags). Supersedes a retry pending for the path.
    void handleRecord(std::unique_ptr<OvRecord> record, bool removal);
    // The outcome of one upload; a failure schedules the next attempt.
    void handleResult(OvUploadResultListener* listener, uint32_t status);

    // Paths whose last upload failed and that wait for their next attempt.
    size_t getPendingRetryCount();
    // A quit's first step, while the service is still connected: the local
    // commits that uploads wait for are flushed from now on without waiting
    // for others to join them, so that a change saved just before the quit
    // is sent now rather than at the next start. Never blocks.
    void hurry();
    // Waits until no upload waits for the disk and every request sent has
    // its answer, or until the deadline (an absolute time of day); true when
    // none is left. Never on an event-loop thread.
    bool waitUntilSent(const ACE_Time_Value& deadline);

private:
    friend class OvUploadRetryTask;
    struct Upload {
        std::unique_ptr<OvRecord> record;
        bool removal = false;
        uint32_t deletionFlags = 0;
        uint32_t attempts = 0;     // failed attempts so far
        uint64_t generation = 0;   // the send that this entry stands for
        bool awaitingDisk = false; // sent once its local commit is on the disk
    };

    // Makes the upload the path's latest and sends it once its local commit
    // is on the disk.
    void queue(const OvPath& path, const OvRecord& record, bool removal, uint32_t deletionFlags, uint32_t attempts);
    // The volume's answer for one queued upload (on the task group).
    void handleDurable(const OvPath& path, uint64_t generation, bool durable);
    void send(const OvPath& path, const Upload& upload);
    // No upload waits for the disk or for its answer. Lock held.
    bool allSent() const;
    void settled();
    // One failed attempt more; the next after the back-off, which it returns.
    int64_t scheduleRetry(const OvPath& path, Upload& upload);
    void retry(const OvPath& path, uint64_t generation);

    // Requests in flight, by listener; each owns its listener, deleted once
    // its result has been handled (never inside its own callback).
    std::map<OvUploadResultListener*, std::unique_ptr<OvUploadResultListener>> m_inFlight;
    std::vector<std::unique_ptr<OvUploadResultListener>> m_finished;
    // Broadcast whenever an upload stops waiting for the disk or a request
    // is answered, once hurried.
    ACE_Condition_Recursive_Thread_Mutex m_settled{m_lock};
    bool m_hurried = false;
    // The latest upload of each path until it succeeds: sent, or failed and
    // waiting for its next attempt.
    std::map<OvPath, Upload> m_retries;
    uint64_t m_nextGeneration = 1;
};
