/*
 * Runs one write to a bucket as a transaction. Standing alone, it takes the locks and owns its
 * transaction; as a member of a group it works in a savepoint of the caller's transaction, so
 * commit and abort become release and rollback of that savepoint. Nothing can be committed until
 * startTxn has succeeded, and destruction while the transaction still runs aborts it, so an early
 * return needs no cleanup of its own.
 */
#include "OvLocalVolumeOperation.h"

#include "OvDatabase.h"
#include "OvLocalVolume.h"
#include "OvLog.h"
#include "OvRecord.h"
#include "OvTxn.h"

OvLocalVolumeOperation::OvLocalVolumeOperation(OvLocalVolume& volume, int32_t bucket, const OvAuthToken& token,
                                               uint32_t flags, const OvString& name)
    : m_volume(volume), m_name(name), m_token(&token), m_flags(flags), m_bucket(bucket)
{
    // Database lock first, then state lock, as runGroup takes them, and the bucket mutex last;
    // keep this order, or two threads could block each other.
    m_databaseLock.emplace(volume, true);
    volume.m_stateLock.acquire_read();
    m_stateHeld = true;
    m_bucketMutex = &volume.getBucketLock(bucket);
    m_bucketMutex->acquire();
}

// Takes no locks: runGroup holds the database and state locks around the whole group and runs its
// members one after another. The group transaction must outlive this object.
OvLocalVolumeOperation::OvLocalVolumeOperation(OvLocalVolume& volume, int32_t bucket, const OvAuthToken& token,
                                               uint32_t flags, const OvString& name, OvTxn& groupTxn)
    : m_volume(volume), m_name(name), m_token(&token), m_flags(flags), m_bucket(bucket), m_groupTxn(&groupTxn)
{
}

OvLocalVolumeOperation::~OvLocalVolumeOperation()
{
    // Still under the database lock, so that the next writer never meets
    // what this transaction left behind.
    if (m_txnRunning)
        abortTxn();
    m_pending.clear();
    // The database lock is a member, so it is let go only after this body has ended, behind the
    // bucket mutex and the state lock.
    if (m_bucketMutex)
        m_bucketMutex->release();
    if (m_stateHeld)
        m_volume.m_stateLock.release();
}

bool OvLocalVolumeOperation::startTxn()
{
    OvDatabase* db = m_volume.m_database.get();
    if (m_groupTxn) {
        if (!db || db->beginSavepoint(m_groupTxn) != OV_DB_SUCCESS) {
            OV_LOG(OvLocalVolume::s_plog, 5, L"start savepoint failed");
            return false;
        }
        m_txnRunning = true;
        return true;
    }
    m_txn = db ? db->createTxn() : nullptr;
    if (!m_txn) {
        OV_LOG(OvLocalVolume::s_plog, 5, L"createTxn failed");
        return false;
    }
    if (m_txn->start() != OV_DB_SUCCESS) {
        OV_LOG(OvLocalVolume::s_plog, 5, L"start txn failed");
        m_txn.reset();
        return false;
    }
    m_txnRunning = true;
    return true;
}

bool OvLocalVolumeOperation::commitTxn()
{
    if (!m_txnRunning)
        return false;
    bool committed = false;
    try {
        committed = m_groupTxn ? m_volume.m_database->releaseSavepoint(m_groupTxn) == OV_DB_SUCCESS
                               : m_txn->commit() == OV_DB_SUCCESS;
    } catch (const OvException& e) {
        OV_LOG(OvLocalVolume::s_plog, 5, m_name << L": commit failed: " << e);
    }
    endTxn(committed);
    return committed;
}

void OvLocalVolumeOperation::abortTxn()
{
    if (!m_txnRunning)
        return;
    try {
        if (m_groupTxn)
            m_volume.m_database->rollbackSavepoint(m_groupTxn);
        else
            m_txn->abort();
    } catch (const OvException& e) {
        OV_LOG(OvLocalVolume::s_plog, 5, m_name << L": abort failed: " << e);
    }
    // Reached even when the abort threw, so that m_txnRunning is cleared and the destructor does
    // not abort again.
    endTxn(false);
}

void OvLocalVolumeOperation::endTxn(bool committed)
{
    m_txnRunning = false;
    // A member's writes count only once the group commits; an undone one
    // may have taken a change-id mark with it.
    if (m_groupTxn) {
        if (!committed)
            m_volume.noteTxnEnded(m_groupTxn, false);
        // A released savepoint is not reported here; runGroup notes the outcome of the whole
        // transaction.
        return;
    }
    m_volume.noteTxnEnded(m_txn.get(), committed);
}
