// The metadata upload syncer: watches the local datastore for records that
// still have to reach the service ("fs" false, "f" neither 6 nor 12) and
// saves or removes them there through the remote session, as replica writes.
// A record whose upload fails is sent again after a back-off (doubling up to
// a ceiling) until it succeeds, is superseded by a newer change, or the
// syncer stops; the failure is logged once, not at every attempt.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "OvVolumeSyncer.h"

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

private:
    friend class OvUploadRetryTask;
    struct Upload {
        std::unique_ptr<OvRecord> record;
        bool removal = false;
        uint32_t deletionFlags = 0;
        uint32_t attempts = 0;     // failed attempts so far
        uint64_t generation = 0;   // the send that this entry stands for
    };

    void send(const OvPath& path, const OvRecord& record, bool removal, uint32_t deletionFlags, uint32_t attempts);
    void retry(const OvPath& path, uint64_t generation);

    // Requests in flight, by listener; each owns its listener, deleted once
    // its result has been handled (never inside its own callback).
    std::map<OvUploadResultListener*, std::unique_ptr<OvUploadResultListener>> m_inFlight;
    std::vector<std::unique_ptr<OvUploadResultListener>> m_finished;
    // The latest upload of each path until it succeeds: sent, or failed and
    // waiting for its next attempt.
    std::map<OvPath, Upload> m_retries;
    uint64_t m_nextGeneration = 1;
};
