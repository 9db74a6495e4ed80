// A volume over an in-memory database for tests of the layers above volumes:
// stores records with change ids, answers asynchronous calls before it
// returns (posting to the listener as a local volume does), runs and opens
// queries with an initial scan and change notifications, and counts its
// calls so tests can tell whether (and when) a request reached it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "OvMemDatabase.h"
#include "OvVolume.h"

class OvTestMemVolume : public OvVolume {
public:
    explicit OvTestMemVolume(uint32_t volumeId);
    ~OvTestMemVolume() override;

    bool isLocal() const override { return true; }
    bool isPersistent() const override { return false; }
    uint32_t getVolumeId() const override { return m_volumeId; }
    int64_t getBucketChangeId(const OvAuthToken& token, int32_t bucket) override;
    OvVolumeStatus reserveDsId(const OvAuthToken& token, int32_t bucket, OvDsId& out) override;
    OvVolumeStatus getRecord(const OvAuthToken& token, const OvDsId& path, std::unique_ptr<OvRecord>& out) override;
    void getRecord(const OvAuthToken& token, const OvDsId& path, OvDatastoreResponseListener* listener) override;
    OvVolumeStatus removeRecord(const OvAuthToken& token, const OvDsId& path, uint32_t flags,
                                uint32_t deletionFlags) override;
    void removeRecord(const OvAuthToken& token, const OvDsId& path, OvDatastoreResponseListener* listener,
                      uint32_t flags, uint32_t deletionFlags) override;
    OvVolumeStatus saveRecord(const OvAuthToken& token, OvRecord& record, uint32_t flags) override;
    void saveRecord(const OvAuthToken& token, const OvRecord& record, OvDatastoreResponseListener* listener,
                    uint32_t flags) override;
    // The counter record keeps its value in "count".
    OvVolumeStatus incrCounter(const OvAuthToken& token, const OvDsId& path, int64_t initVal, int64_t incrAmnt,
                               std::unique_ptr<OvRecord>& out) override;
    void incrCounter(const OvAuthToken& token, const OvDsId& path, int64_t initVal, int64_t incrAmnt,
                     OvDatastoreResponseListener* listener) override;
    OvVolumeStatus getObjectWithTest(const OvAuthToken& token, const OvObjectType& type, const OvTestOp& testOp,
                                     const OvDsId& path, std::unique_ptr<OvRecord>& out) override;
    OvVolumeStatus saveRecords(const OvAuthToken& token, std::vector<OvRecord*> records, uint32_t flags) override;
    OvVolumeStatus getQueryResultCount(const OvAuthToken& token, OvQuery& query, uint32_t& count) override;
    OvVolumeStatus executeQuery(const OvAuthToken& token, OvQuery& query) override;
    OvVolumeStatus openQuery(const OvAuthToken& token, OvQuery& query) override;
    OvVolumeStatus closeQuery(const OvAuthToken& token, OvQuery& query) override;

    // Every operation called, blocking or not.
    int calls() const { return m_calls.load(); }
    // The token of the last call.
    int32_t lastSessionNumber() const { return m_lastSessionNumber.load(); }
    // Paths of the records the last saveRecords got, in order.
    std::vector<OvDsId> lastBatch();
    size_t openQueryCount();
    // The next calls answer this status instead of working (0: work).
    void failWith(OvVolumeStatus status) { m_failWith.store(status); }

private:
    void enter(const OvAuthToken& token);
    OvVolumeStatus store(OvRecord& record);
    void notifyOpenQueries(const OvRecord& record);

    uint32_t m_volumeId;
    OvMemDatabase m_db;
    std::atomic<int> m_calls{0};
    std::atomic<int32_t> m_lastSessionNumber{-1};
    std::atomic<OvVolumeStatus> m_failWith{0};
    std::mutex m_mutex;
    int64_t m_lastChid = 0;
    int64_t m_nextUnique = 1;
    std::vector<OvDsId> m_lastBatch;
    std::vector<OvQuery*> m_openQueries;
};
