// The unit in which one local-volume write runs: it holds, in this order, the
// volume's database lock for writing, its state lock for reading and the
// mutex of the operation's bucket, for as long as it lives, and carries the
// operation's transaction, the changes made so far (handed to the open
// queries after the commit) and the bucket's quota record while usage is
// adjusted. Used on one thread.
//
// A member of a group commit runs instead inside the group's transaction,
// which it neither starts nor ends: its own writes are a savepoint of that
// transaction, kept or undone alone. It takes none of the locks, which the
// group holds for all of its members (the database lock for writing keeps
// every other writer out, so no bucket mutex is needed either).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "OvLocalVolumeLock.h"
#include "OvPendingChange.h"
#include "OvRecord.h"
#include "OvString.h"

class ACE_Thread_Mutex;
class OvAuthToken;
class OvLocalVolume;
class OvRecord;
class OvTxn;

class OvLocalVolumeOperation {
public:
    OvLocalVolumeOperation(OvLocalVolume& volume, int32_t bucket, const OvAuthToken& token, uint32_t flags,
                           const OvString& name);
    // A member of a group commit inside groupTxn (see above).
    OvLocalVolumeOperation(OvLocalVolume& volume, int32_t bucket, const OvAuthToken& token, uint32_t flags,
                           const OvString& name, OvTxn& groupTxn);
    // Aborts a transaction still running, then releases the bucket, the state
    // and the database lock.
    ~OvLocalVolumeOperation();
    OvLocalVolumeOperation(const OvLocalVolumeOperation&) = delete;
    OvLocalVolumeOperation& operator=(const OvLocalVolumeOperation&) = delete;

    // Creates and starts the transaction (a member: begins its savepoint);
    // false (logged) when either fails.
    bool startTxn();
    // True when the commit (a member: the release of its savepoint)
    // succeeded.
    bool commitTxn();
    void abortTxn();
    OvTxn* getTxn() const { return m_groupTxn ? m_groupTxn : m_txn.get(); }
    // A member of a group commit: the group writes its bucket's change id.
    bool inGroup() const { return m_groupTxn != nullptr; }

    OvLocalVolume& getVolume() const { return m_volume; }
    const OvAuthToken& getToken() const { return *m_token; }
    uint32_t getFlags() const { return m_flags; }
    int32_t getBucket() const { return m_bucket; }
    const OvString& getName() const { return m_name; }

    std::vector<OvPendingChange>& getPendingChanges() { return m_pending; }
    // The bucket's quota record once loaded by this operation.
    std::unique_ptr<OvRecord>& getQuotaRecord() { return m_quota; }
    // Usage changes applied to the quota record but not yet written.
    bool hasBufferedQuota() const { return m_quotaBuffered; }
    void setBufferedQuota(bool buffered) { m_quotaBuffered = buffered; }
    // The highest "ch" this operation stored in its bucket, and the value
    // written for the bucket in its transaction (0: none).
    void noteStoredChid(int64_t chid) { if (chid > m_maxStoredChid) m_maxStoredChid = chid; }
    int64_t getMaxStoredChid() const { return m_maxStoredChid; }
    int64_t getWrittenBucketChid() const { return m_writtenBucketChid; }
    void setWrittenBucketChid(int64_t chid) { m_writtenBucketChid = chid; }
    // Orphan update requests stored in the transaction, scheduled once it
    // has committed.
    std::vector<OvRecord>& getOrphanRequests() { return m_orphanRequests; }
    // Follow-up work of the saves in the transaction (a file group's conflict
    // copy), started once it has committed: a save that fails leaves none.
    std::vector<std::function<void()>>& getFollowUps() { return m_followUps; }

private:
    void endTxn(bool committed);

    OvLocalVolume& m_volume;
    OvString m_name;
    const OvAuthToken* m_token;
    uint32_t m_flags;
    int32_t m_bucket;
    std::unique_ptr<OvTxn> m_txn;
    // The group's transaction of a member (not owned), else null.
    OvTxn* m_groupTxn = nullptr;
    bool m_txnRunning = false;
    std::vector<OvPendingChange> m_pending;
    std::unique_ptr<OvRecord> m_quota;
    bool m_quotaBuffered = false;
    int64_t m_maxStoredChid = 0;
    std::vector<std::function<void()>> m_followUps;
    int64_t m_writtenBucketChid = 0;
    std::vector<OvRecord> m_orphanRequests;
    // Empty for a member.
    std::optional<OvLocalVolumeLock> m_databaseLock;
    bool m_stateHeld = false;
    ACE_Thread_Mutex* m_bucketMutex = nullptr;
};
