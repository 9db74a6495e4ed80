// The local volume's remaining record operations: removal (a deleted mark, or
// a purge), serial counters, identifier reservation, the highest change id
// stored in a bucket, and the single object under a path that passes a test.
#include "OvLocalVolume.h"

#include <string>
#include <vector>

#include <ace/Guard_T.h>

#include "OvAuthToken.h"
#include "OvChidRecord.h"
#include "OvDatabase.h"
#include "OvDatabaseListener.h"
#include "OvDatastoreCounter.h"
#include "OvDatastoreObject.h"
#include "OvDatastoreResponseListener.h"
#include "OvDsIdManager.h"
#include "OvException.h"
#include "OvFileInfo.h"
#include "OvLocalVolumeLock.h"
#include "OvLocalVolumeOperation.h"
#include "OvLocalVolumeRepeat.h"
#include "OvLog.h"
#include "OvQuery.h"
#include "OvRecord.h"
#include "OvRecordConflicts.h"
#include "OvStoredContentRemoval.h"
#include "OvTask.h"
#include "OvTaskGroup.h"
#include "OvTestOp.h"
#include "OvTxn.h"
#include "OvUtf8.h"

namespace {

using ReadGuard = ACE_Read_Guard<ACE_RW_Thread_Mutex>;

// Records of this system created with these access flags (volume
// information, access lists, saved logins, change-id records) are never kept
// as deleted records.
constexpr uint32_t kAlwaysPurgedFlags = 12;

// Keeps the first result of a single-result query.
class OvSingleResultDbListener : public OvDatabaseListener {
public:
    // The first record wins. When a query matches several, the rest are logged and dropped, so the
    // caller gets whichever record the database hands over first.
    void handleRecord(OvQuery&, std::unique_ptr<OvRecord> record) override
    {
        if (m_result) {
            OV_LOG(OvLocalVolume::s_plog, 8,
                   L"multiple results received for single-result query listener, discarding");
            return;
        }
        m_result = std::move(record);
    }
    // Stays null when the query matches nothing; getObjectWithTestOnce turns that into
    // VOL_STATUS_NOT_FOUND.
    std::unique_ptr<OvRecord> m_result;
};

// The highest "ch" among the records a query hands over.
class OvMaxChidListener : public OvDatabaseListener {
public:
    // Keeps a running maximum, whatever order the records arrive in: ids 3, 9 and 5 leave max at
    // 9. A record counts only when its id is above what has been seen so far.
    void handleRecord(OvQuery&, std::unique_ptr<OvRecord> record) override
    {
        bool found = false;
        const int64_t chid = OvDatastoreObject::getRecordChid(*record, found);
        if (chid > max)
            max = chid;
    }
    // Starts at 0, so a bucket without records reports 0, the same value writeBucketChid takes as
    // nothing to store.
    int64_t max = 0;
};

} // namespace

// Purges a removed record from a client volume once the queries and the sync
// manager have seen it as deleted.
class OvAsyncLocalVolPurgeTask : public OvTask {
public:
    // The delay goes to the base class as the task's time value. The path is copied, because the
    // caller's OvDsId may be gone by the time the task runs.
    OvAsyncLocalVolPurgeTask(OvLocalVolume& volume, const OvDsId& path, OvTaskManager* manager)
        : OvTask(0, manager, ACE_Time_Value(OvLocalVolume::kPurgeDelaySeconds)), m_volume(volume), m_path(path)
    {
    }
    void execute() override { m_volume.purgeNow(m_path); }

private:
    // Held by reference, so the volume has to outlive every purge task still queued for it.
    OvLocalVolume& m_volume;
    OvDsId m_path;
};

// --- removal ------------------------------------------------------------------

OvVolumeStatus OvLocalVolume::removeRecord(const OvAuthToken& token, const OvDsId& path, uint32_t flags,
                                           uint32_t deletionFlags)
{
    // This overload returns only the status; the removed record that each attempt may produce is
    // dropped here.
    std::unique_ptr<OvRecord> out;
    return ovRepeatOnSystemError(
        L"removeRecord", kFinalSystemError,
        [&] { return removeRecordOnce(token, path, out, flags, deletionFlags); },
        [&] { OV_LOG(s_plog, 6, L"re-executing removeRecord at " << path << L" due to system error"); });
}

// Same removal as above, but the outcome goes to a listener. It is told once, after the repeats
// are over, not once per attempt. With a null listener the removal still takes place and its
// result is dropped.
void OvLocalVolume::removeRecord(const OvAuthToken& token, const OvDsId& path, OvDatastoreResponseListener* listener,
                                 uint32_t flags, uint32_t deletionFlags)
{
    std::unique_ptr<OvRecord> out;
    const OvVolumeStatus status = ovReportingExceptions(L"removeRecord", [&] {
        return ovRepeatOnSystemError(
            L"removeRecord", kFinalSystemError,
            [&] { return removeRecordOnce(token, path, out, flags, deletionFlags); },
            [&] { OV_LOG(s_plog, 6, L"re-executing removeRecord at " << path << L" due to system error"); });
    });
    // On failure the listener gets a null record together with the status.
    if (status != VOL_STATUS_OK)
        out.reset();
    if (listener)
        listener->postRemoveResponse(std::move(out), status);
}

// One attempt at a removal. It reads the stored record, puts the deleted mark on a copy, merges
// that copy into another copy of the stored record, and then writes the merged record or, for a
// purge on the server, removes the record outright. Upkeep of children, quota and the bucket's
// change id joins the same transaction, so an early return undoes all of it. Listeners, delayed
// purges and stored content are dealt with only after the commit.
OvVolumeStatus OvLocalVolume::removeRecordOnce(const OvAuthToken& token, const OvDsId& path,
                                               std::unique_ptr<OvRecord>& out, uint32_t flags,
                                               uint32_t deletionFlags)
{
    OvLocalVolumeOperation op(*this, bucketOfPath(path), token, flags, L"RemoveRecord");
    OV_LOG(s_pperf, 7, L"removeObject " << path);
    OV_LOG(s_plog, 7, L"removeRecord path=" << path << L" via auth token " << token.toString());
    const int32_t merge = mergeType(flags);
    checkPath(path);
    if (!isOpen() || !m_database)
        return notOpen(L"removeRecord");
    const int32_t bucket = op.getBucket();
    // Priming comes before the transaction because it reads outside of any. It must not be
    // skipped: writeBucketChid compares against the cached id, and with no cached entry it would
    // write without comparing, possibly replacing a higher stored id with a lower one.
    if (primeBucketChid(bucket) != VOL_STATUS_OK || !op.startTxn())
        return VOL_STATUS_SYSTEM_ERROR;

    std::unique_ptr<OvRecord> stored;
    OvVolumeStatus status = getFromDb(path, stored, op.getTxn());
    if (status != VOL_STATUS_OK)
        return status; // the operation ends the transaction
    // Both checks look at the record as stored, read in this transaction, and come before the
    // first write.
    if (!checkPermission(token, *stored, ACCESS_WRITE, op.getTxn()) ||
        !mayChangeAccess(token, stored.get(), *stored, op.getTxn()))
        return VOL_STATUS_PERMISSION_DENIED;

    bool purge = (flags & FLAG_PURGE) != 0;
    const bool alreadyDeleted = OvDatastoreObject::getRecordDeleted(*stored);
    // Without FLAG_PURGE, removing a record that is already marked deleted looks like removing one
    // that does not exist. With the flag the record can still be purged, but the marking, merging,
    // quota and dispatch steps below are skipped, since the first removal went through them.
    if (alreadyDeleted && !purge)
        return VOL_STATUS_NOT_FOUND;

    // The mark goes on a copy. The stored record has to stay as it was read, because the merge,
    // the quota release and the content plan below all work from its old state.
    OvRecord marked(*stored);
    if (!alreadyDeleted) {
        marked.setBoolField("d", true);
        marked.setUIntField("df", deletionFlags);
        // On the server a removal takes a new change id of its own, drawn in this transaction, so
        // download sync can see it as a change. A client leaves "ch" alone and numbers its change
        // further down, after the merge.
        if (m_server) {
            OvDatastoreObject::setRecordChid(marked, nextChangeId(op.getTxn()));
            status = serverMembershipUpkeep(op, marked, stored.get());
            if (status != VOL_STATUS_OK)
                return status;
        }
    }
    // The whole flags value is compared, not single bits: a record with 12 is purged even when the
    // caller did not ask for it, one with 13 is not.
    if (OvDatastoreObject::getRecordFlags(*stored) == kAlwaysPurgedFlags)
        purge = true;

    // Server and client purge differently. The server removes the record inside this transaction.
    // A client first stores it as deleted, so that queries can report the removal, and leaves the
    // real removal to a task queued after the commit.
    bool queuePurgeAfterCommit = false;
    if (purge) {
        if (m_server) {
            OvDatabaseStatus removed;
            try {
                // A thrown database error and a failing status end the same way, as a system
                // error, which lets the caller's repeat helper try the removal again.
                removed = m_database->remove(path, op.getTxn());
            } catch (const OvDatabaseException& e) {
                OV_LOG(s_plog, 5, L"UserId:" << token.getUserId() << L", Db Error removing record at " << path
                                             << L": " << e);
                return VOL_STATUS_SYSTEM_ERROR;
            }
            if (removed != OV_DB_SUCCESS) {
                OV_LOG(s_plog, 5, L"UserId:" << token.getUserId() << L", " << L"Db Error " << removed
                                             << L" removing record at " << path);
                return VOL_STATUS_SYSTEM_ERROR;
            }
        } else {
            queuePurgeAfterCommit = true;
        }
    }

    std::unique_ptr<OvRecord> merged;
    // The merge starts from the stored record and works the marked copy into it. For a record that
    // was already deleted, merged stays null, and the steps below that need it are under the same
    // condition.
    if (!alreadyDeleted) {
        merged = std::make_unique<OvRecord>(*stored);
        bool found = false;
        const int64_t storedChid = OvDatastoreObject::getRecordChid(*merged, found);
        resolveConflicts(OvMergeOrigin{merge, m_volumeId}, marked, *merged);
        const int64_t mergedChid = OvDatastoreObject::getRecordChid(*merged, found);
        // The merge must not take a record's change id backwards, except to 0. With a stored id of
        // 40, a merged id of 38 fails the removal, while 41 or 0 passes.
        if (mergedChid < storedChid && mergedChid != 0) {
            OV_LOG(s_plog, 5,
                   L"UserId:" << token.getUserId() << L", " << L"Chid decreased after conflict resolution: " << path);
            return kFinalSystemError;
        }
        if (!m_server)
            OvDatastoreObject::setRecordClch(*merged, nextChangeId(op.getTxn()));
        const bool fs = merge == OvMergeOrigin::SYNC_DOWNLOAD || merged->findField("d").isClean();
        OvDatastoreObject::setRecordFs(*merged, fs);
        OvDatastoreObject::setRecordFs(marked, fs);
        // A server purge has removed the record a few steps above, and writing the merged copy now
        // would bring it back. A client purge does write it, since its record goes only when the
        // delayed task runs.
        if (!(purge && m_server)) {
            status = writeToDb(path, *merged, op.getTxn(), stored.get());
            if (status != VOL_STATUS_OK)
                return status;
        }
        // Noted even when a server purge wrote no record, so that the bucket's highest id still
        // covers this removal.
        op.noteStoredChid(OvDatastoreObject::getRecordChid(*merged, found));
    }

    // Runs in the same operation as the removal: if the children cannot be updated, the collection
    // is not removed either.
    if (m_server && isCollection(*stored) && !alreadyDeleted) {
        status = updateOrphanChildren(op, path, false);
        if (status != VOL_STATUS_OK)
            return status;
    }
    // A removal that comes down from the service is in the service's quota
    // record already.
    if (!alreadyDeleted && (m_server || !(flags & FLAG_SYNC))) {
        int32_t type = 0;
        int64_t amount = 0;
        // A record whose usage is unknown or 0 leaves the quota alone. One that used 500 changes
        // it by -500.
        if (usageOf(stored.get(), type, amount) && amount > 0) {
            OV_LOG(s_plog, 8,
                   L"UserId:" << token.getUserId() << L", " << L"removeObject: decrementing quota usage by " << amount);
            status = adjustQuota(op, type, -amount, false);
            if (status != VOL_STATUS_OK)
                return status;
        }
    }
    // Has to follow noteStoredChid above, because it stores the highest id the operation has
    // noted. It also has to come before the commit, so that the record and the bucket's id reach
    // the store together.
    status = writeBucketChid(op);
    if (status != VOL_STATUS_OK)
        return status;
    // The content to drop is worked out before the commit, because the plan reads other file
    // groups through this transaction. It is only queued afterwards, so a removal that rolls back
    // loses no files.
    OvStoredContentRemoval removal(bucket);
    if (m_server && !alreadyDeleted)
        planRemovedContent(*stored, op.getTxn(), removal);
    if (!op.commitTxn())
        return VOL_STATUS_SYSTEM_ERROR;
    afterCommit(op);
    // Only a removal that has committed may lose its record later.
    if (queuePurgeAfterCommit)
        queuePurge(path);
    // And only then its stored content.
    removal.queue(m_serverTaskGroup.get(), path.getPath());

    if (!(flags & FLAG_NO_DISPATCH) && !alreadyDeleted) {
        OvPendingChange change;
        change.kind = OvPendingChange::KIND_REMOVE;
        // A copy, because merged itself is moved into the caller's result below.
        change.newRecord = std::make_unique<OvRecord>(*merged);
        op.getPendingChanges().push_back(std::move(change));
        dispatchChanges(op);
    }
    // A replica request gets back a record holding just the path. Other callers get the merged
    // record, or, when the record was already deleted and nothing was merged, the copy that still
    // equals the stored one.
    if (flags & FLAG_REPLICA) {
        out = std::make_unique<OvRecord>();
        out->setPathField("p", path);
    } else {
        out = merged ? std::move(merged) : std::make_unique<OvRecord>(marked);
    }
    return VOL_STATUS_OK;
}

// Without a client task group nothing is queued, and the record stays in the store with its
// deleted mark.
void OvLocalVolume::queuePurge(const OvDsId& path)
{
    if (!m_clientTaskGroup)
        return;
    m_clientTaskGroup->addTask(new OvAsyncLocalVolPurgeTask(*this, path, m_clientTaskGroup->getManager()));
}

// Counts whatever the client task group holds at the moment, and 0 when there is no such group.
size_t OvLocalVolume::pendingPurgeCount()
{
    return m_clientTaskGroup ? m_clientTaskGroup->getNumTasks() : 0;
}

// Runs from the purge task, in a transaction of its own, long after removeRecordOnce has returned.
// There is no caller to tell, so a failure is only logged; the record then stays behind, still
// marked deleted.
void OvLocalVolume::purgeNow(const OvDsId& path)
{
    OV_LOG(s_plog, 7, L"OvAsyncLocalVolPurgeTask: " << path);
    // The task has no user behind it, so the operation runs under a superuser token made here.
    OvAuthToken token;
    token.setRoles(OvAuthToken::ROLE_SUPERUSER);
    OvLocalVolumeOperation op(*this, bucketOfPath(path), token, 0, L"async_purge");
    // The volume may have been closed during the delay, in which case the purge is dropped
    // quietly.
    if (!isOpen() || !m_database)
        return;
    if (!op.startTxn()) {
        OV_LOG(s_plog, 5, L"OvAsyncLocalVolPurgeTask: startTxn failed");
        return;
    }
    OvDatabaseStatus status;
    try {
        status = m_database->remove(path, op.getTxn());
    } catch (const OvDatabaseException& e) {
        OV_LOG(s_plog, 5, L"OvAsyncLocalVolPurgeTask: remove failed: " << e);
        return;
    }
    if (status != OV_DB_SUCCESS) {
        OV_LOG(s_plog, 5, L"OvAsyncLocalVolPurgeTask: remove failed");
        return;
    }
    if (!op.commitTxn())
        OV_LOG(s_plog, 5, L"OvAsyncLocalVolPurgeTask: txn commit failed");
}

namespace {

// The version under key of a file group record.
bool versionOf(const OvRecord& group, const OvString& key, OvRecord& version)
{
    // Two lookups: the group's "global_map" holds one record per version, named by the version key
    // in UTF-8, hence the conversion from the wide string. A missing map and a missing key both
    // give false.
    OvRecord versions(nullptr);
    return group.getRecordField("global_map", versions) == OvRecord::kFieldRead &&
           versions.getRecordField(wideStringToUtf8(key).c_str(), version) == OvRecord::kFieldRead;
}

// Whether the version's content is still to be copied to the group at
// destination.
bool copyPendingFor(const OvRecord& version, const OvDsId& destination)
{
    // "copy_destinations" holds one flag per destination path, true once the copy is made. False
    // is therefore returned both for a destination that was never listed and for one already
    // served; only a listed path with a false flag is pending.
    OvRecord destinations(nullptr);
    if (version.getRecordField("copy_destinations", destinations) != OvRecord::kFieldRead)
        return false;
    bool copied = false;
    return destinations.getBoolField(wideStringToUtf8(destination.getPath()).c_str(), copied) ==
               OvRecord::kFieldRead &&
           !copied;
}

} // namespace

// A service's removed file group takes its stored content with it: each
// version's file that lies in the owner's own storage goes, on the server
// task group, once the removal has committed. A version whose content
// another group of the owner still waits to copy keeps it; a destination
// that is gone, removed or served no longer holds it. The group's own copies
// still waiting for a source removed before them release the content that
// source kept for them alone. Read in the removal's transaction, after its
// writes.
void OvLocalVolume::planRemovedContent(const OvRecord& group, OvTxn* txn, OvStoredContentRemoval& removal)
{
    const OvObjectType& type = group.getObjectType();
    // A differential sync request's bytes are another version's.
    if (!m_serverTaskGroup || !type.isA(OvString(L"OvFileGroup")) || type.isA(OvString(L"OvDiffSyncRequest")))
        return;
    // A group without a version map has no stored content to plan for.
    OvRecord versions(nullptr);
    if (group.getRecordField("global_map", versions) != OvRecord::kFieldRead)
        return;
    const OvDsId groupPath = OvDatastoreObject::getRecordPath(group);
    // Belonging to the same owner is judged by bucket: groups in other buckets are never read from
    // here.
    const int32_t bucket = groupPath.getBucket();
    // The group at path in the owner's bucket as this transaction sees it,
    // or null.
    auto readGroup = [&](const OvPath& path) {
        // A group marked deleted is returned like a live one, so callers check the mark
        // themselves. The pointer is reset on failure so that null means not readable, whatever
        // the read left in it.
        std::unique_ptr<OvRecord> found;
        if (OvDsId(path).getBucket() != bucket || getFromDb(path, found, txn) != VOL_STATUS_OK)
            found.reset();
        return found;
    };
    // Answers whether a destination still needs this group's content for the given version key. It
    // does when its own version is not yet on the server and names this group as the source.
    auto waits = [&](const OvString& destination, const OvString& key) {
        // Another owner's group is not read here: its claim stands.
        if (OvDsId(OvPath(destination)).getBucket() != bucket)
            return true;
        const std::unique_ptr<OvRecord> found = readGroup(OvPath(destination));
        OvRecord copy(nullptr);
        if (!found || OvDatastoreObject::getRecordDeleted(*found) || !versionOf(*found, key, copy))
            return false;
        // Starts false because the result of the read is not looked at.
        bool present = false;
        copy.getBoolField("present_on_server", present);
        return !present && OvDsId(OvFileInfo::getRecordSourceDsid(copy)) == groupPath;
    };
    for (uint32_t i = 0; i < versions.getUsedCount(); ++i) {
        const OvRecordField field = versions.getFieldAt(i);
        OvRecord version(nullptr);
        // Entries of the map that are not records are skipped rather than ending the plan for the
        // versions after them.
        if (field.getType() != OvValue::TYPE_RECORD || !field.getRecord(version))
            continue;
        const OvString key = utf8ToWide(field.getName());
        removal.addVersion(key, version, waits);
        // A copy still waiting: its source, when removed already, may have
        // kept the content for it alone.
        const OvPath source = OvFileInfo::getRecordSourceDsid(version);
        bool present = false;
        version.getBoolField("present_on_server", present);
        // A version that has no source, or whose content has already arrived, is not waiting on
        // another group.
        if (source.isEmpty() || present)
            continue;
        const std::unique_ptr<OvRecord> removedSource = readGroup(source);
        OvRecord sourceVersion(nullptr);
        if (removedSource && OvDatastoreObject::getRecordDeleted(*removedSource) &&
            versionOf(*removedSource, key, sourceVersion) && copyPendingFor(sourceVersion, groupPath))
            removal.addVersion(key, sourceVersion, waits);
    }
}

// --- counters and identifiers ----------------------------------------------------

OvVolumeStatus OvLocalVolume::incrCounter(const OvAuthToken& token, const OvDsId& path, int64_t initVal,
                                          int64_t incrAmnt, std::unique_ptr<OvRecord>& out)
{
    return ovRepeatOnSystemError(
        L"incrCounter", kFinalSystemError, [&] { return incrCounterOnce(token, path, initVal, incrAmnt, out); },
        [&] { OV_LOG(s_plog, 6, L"re-executing incrCounter at " << path << L" due to system error"); });
}

// Goes through the repeating overload above and then reports once. With a null listener the
// counter is still raised.
void OvLocalVolume::incrCounter(const OvAuthToken& token, const OvDsId& path, int64_t initVal, int64_t incrAmnt,
                                OvDatastoreResponseListener* listener)
{
    std::unique_ptr<OvRecord> out;
    const OvVolumeStatus status =
        ovReportingExceptions(L"incrCounter", [&] { return incrCounter(token, path, initVal, incrAmnt, out); });
    if (status != VOL_STATUS_OK)
        out.reset();
    if (listener)
        listener->postIncrResponse(std::move(out), status);
}

// Creates the counter or raises it. A new counter takes initVal as it is, without the increment:
// with initVal 100 and incrAmnt 5, the first call stores 100 and the second 105.
OvVolumeStatus OvLocalVolume::incrCounterOnce(const OvAuthToken& token, const OvDsId& path, int64_t initVal,
                                              int64_t incrAmnt, std::unique_ptr<OvRecord>& out)
{
    // The volume lock is taken before m_stateLock, here as in reserveDsId and getBucketChangeId.
    // Keep that order, since taking the two the other way round in another place could deadlock.
    OvLocalVolumeLock dbLock(*this, true);
    OV_LOG(s_plog, 7,
           L"incrCounter path=" << path << L" initVal=" << initVal << L" incrAmnt=" << incrAmnt << L" via auth token "
                                << token.toString());
    // Held until the return, so the volume's state cannot change under a writer between the open
    // check and the commit.
    ReadGuard state(m_stateLock);
    if (!isSuperuser(token)) {
        OV_LOG(s_plog, 5, L"Access to serial counter " << path << L" denied, requester=" << token.getUserId());
        return VOL_STATUS_PERMISSION_DENIED;
    }
    checkPath(path);
    if (!isOpen() || !m_database)
        return notOpen(L"incrCounter");
    std::unique_ptr<OvTxn> txn = m_database->createTxn();
    if (!txn || txn->start() != OV_DB_SUCCESS) {
        OV_LOG(s_plog, 5, L"start txn failed");
        return VOL_STATUS_SYSTEM_ERROR;
    }
    // Ends the transaction on every way out that did not commit.
    struct AbortUnlessCommitted {
        // Borrowed, not owned. The txn pointer is declared before the guard and so destroyed after
        // it, which keeps the transaction alive for abort().
        OvTxn* txn;
        bool done = false;
        ~AbortUnlessCommitted()
        {
            if (!done)
                txn->abort();
        }
    } guard{txn.get()};

    OvDatastoreCounter counter;
    std::unique_ptr<OvRecord> stored;
    const OvVolumeStatus status = getFromDb(path, stored, txn.get());
    if (status == VOL_STATUS_OK) {
        // A record that cannot be turned into an object leaves this null. The dynamic_cast of null
        // is null again, so an unreadable record and one of another type end in the same error
        // below.
        std::unique_ptr<OvDatastoreObject> object;
        try {
            object = OvDatastoreObject::createFromRecord(std::move(stored));
        } catch (const OvException&) {
        }
        auto* found = dynamic_cast<OvDatastoreCounter*>(object.get());
        if (!found) {
            OV_LOG(s_plog, 5, L"Error in dynamic cast of OvDatastoreCounter at " << path);
            return VOL_STATUS_SYSTEM_ERROR;
        }
        const uint64_t old = found->getValue();
        // Added as unsigned so that running past the top wraps in a defined way and can be
        // detected: 18446744073709551613 plus 5 gives 2, which is below the old value, and the
        // increment is refused with nothing written.
        const uint64_t sum = old + static_cast<uint64_t>(incrAmnt);
        // A negative increment is refused like a wrap: counters only grow.
        if (incrAmnt < 0 || sum < old) {
            OV_LOG(s_plog, 5,
                   L"incrCounter: overflow detected for counter at " << path << L"val=" << old << L" incrAmnt="
                                                                    << incrAmnt);
            return VOL_STATUS_SYSTEM_ERROR;
        }
        found->setValue(sum);
        // Both branches leave their result in counter, so one write below serves a new counter and
        // a raised one alike.
        counter.load(found->getRecord());
        counter.setValue(sum);
        OV_LOG(s_plog, 8, L"Serial counter " << path << L" incremented to " << sum);
    } else if (status == VOL_STATUS_NOT_FOUND) {
        // Reached only when nothing is stored under the path; any other read error returns below
        // without creating a counter.
        counter.setPath(path);
        counter.setValue(static_cast<uint64_t>(initVal));
        OV_LOG(s_plog, 6, L"Created new serial counter " << path);
    } else {
        OV_LOG(s_plog, 5, L"Could not retrieve counter at path " << path << L" - error " << status);
        return status;
    }
    OvRecord& record = counter.getRecord();
    const OvVolumeStatus written = writeToDb(path, record, txn.get());
    if (written != VOL_STATUS_OK)
        return written;
    // Set before the commit, so that the guard does not abort a transaction on which commit has
    // already been called, even if that commit fails.
    guard.done = true;
    if (txn->commit() != OV_DB_SUCCESS)
        return VOL_STATUS_SYSTEM_ERROR;
    // Filled only once the commit has succeeded, so the caller never sees a value that was rolled
    // back.
    out = std::make_unique<OvRecord>(record);
    return VOL_STATUS_OK;
}

// Builds a new identifier from a freshly drawn change id. Unlike its neighbours it reports
// failures by throwing; the only status it returns is VOL_STATUS_OK.
OvVolumeStatus OvLocalVolume::reserveDsId(const OvAuthToken& token, int32_t bucket, OvDsId& out)
{
    OvLocalVolumeLock dbLock(*this, true);
    OV_LOG(s_plog, 7, L"reserveDsId bucket=" << bucket << L" dsid=" << out << L" via auth token " << token.toString());
    ReadGuard state(m_stateLock);
    if (!isSuperuser(token))
        OV_THROW(OvVolumeException(L"reserveDsId: permission denied"));
    if (!isOpen() || !m_database)
        OV_THROW(OvVolumeException(L"volume is not open"));
    std::unique_ptr<OvTxn> txn = m_database->createTxn();
    if (!txn || txn->start() != OV_DB_SUCCESS)
        OV_THROW(OvVolumeException(L"start txn failed"));
    int64_t chid = 0;
    try {
        // The change id is drawn in a transaction that must commit before the identifier is built.
        // An identifier based on a number that was rolled back could be given out a second time.
        chid = nextChangeId(txn.get());
    } catch (...) {
        txn->abort();
        noteTxnEnded(txn.get(), false);
        throw;
    }
    const bool committed = txn->commit() == OV_DB_SUCCESS;
    // The volume is told how the transaction ended on both ways out, here and in the handler
    // above, where the exception then goes on to the caller.
    noteTxnEnded(txn.get(), committed);
    if (!committed)
        OV_THROW(OvVolumeException(L"commit txn failed"));
    OvDsIdManager::instance().getUniqueDsId(bucket, static_cast<int32_t>(m_volumeId), chid, out);
    return VOL_STATUS_OK;
}

// --- the highest change id stored per bucket --------------------------------------
//
// Download sync starts from this value, so every database kind keeps it: a
// change-id record per bucket in the root bucket, raised in the transaction
// of each save and removal that stores a higher "ch", and rebuilt from the
// bucket's records when it is missing (a store written before it was kept).

OvDsId OvLocalVolume::bucketChidPath(int32_t bucket)
{
    // Each bucket has its own record name: bucket 7 is kept under "bucket_7".
    OvDsId path;
    OvDsIdManager::instance().getChidRecordDsId(true, L"bucket_" + std::to_wstring(bucket), path);
    return path;
}

// Makes sure m_bucketChids has an entry for the bucket: from its change-id record when there is
// one, otherwise by scanning the bucket. Later calls find the entry and return at once. A rebuilt
// value is only cached here; it reaches the store when a later change with a higher id is written.
OvVolumeStatus OvLocalVolume::primeBucketChid(int32_t bucket)
{
    if (bucket == -1)
        return VOL_STATUS_OK; // a path without a bucket is refused later
    {
        // The lock covers just the lookup, not the database work below, so a long scan does not
        // hold up other buckets. Two threads may then prime the same bucket at once, which the
        // emplace at the end allows for.
        ACE_Guard<ACE_Thread_Mutex> guard(m_bucketChidLock);
        if (m_bucketChids.count(bucket))
            return VOL_STATUS_OK;
    }
    int64_t value = 0;
    std::unique_ptr<OvRecord> record;
    const OvVolumeStatus status = getFromDb(bucketChidPath(bucket), record, nullptr);
    if (status == VOL_STATUS_OK) {
        value = OvChidRecord::readChid(*record);
    } else if (status == VOL_STATUS_NOT_FOUND) {
        OvDsId bucketPath;
        OvDsIdManager::instance().getWorkingDsId(bucket, bucketPath);
        OvQuery query(nullptr, bucketPath, 0);
        // Live and deleted records alike.
        query.bindListener(nullptr, OvQuery::NOTIFY_LIVE | OvQuery::NOTIFY_DELETED_EXECUTE, false);
        // Deleted records matter to the maximum: a removal on the server takes a new change id, so
        // the highest one in the bucket may well sit on a deleted record.
        OvMaxChidListener listener;
        OvDatabaseStatus scanned;
        try {
            scanned = m_database->executeQuery(query, listener);
        } catch (const OvException& e) {
            OV_LOG(s_plog, 5, L"rebuilding the change id of bucket " << bucket << L" failed: " << e);
            return VOL_STATUS_SYSTEM_ERROR;
        }
        if (scanned != OV_DB_SUCCESS) {
            OV_LOG(s_plog, 5, L"rebuilding the change id of bucket " << bucket << L" failed with DB status "
                                                                      << scanned);
            return VOL_STATUS_SYSTEM_ERROR;
        }
        value = listener.max;
        OV_LOG(s_plog, 7, L"rebuilt the change id of bucket " << bucket << L": " << value);
    } else {
        return status;
    }
    ACE_Guard<ACE_Thread_Mutex> guard(m_bucketChidLock);
    // emplace leaves an existing entry alone. If another thread primed the bucket meanwhile, and a
    // commit has since raised its value, the older number read here does not overwrite it.
    m_bucketChids.emplace(bucket, value);
    return VOL_STATUS_OK;
}

// Notes in the operation which id was written, for noteBucketChidCommitted to use after the
// commit. A written value of 0 means the record was left as it was.
OvVolumeStatus OvLocalVolume::writeBucketChid(OvLocalVolumeOperation& op)
{
    int64_t written = 0;
    const OvVolumeStatus status = writeBucketChid(op.getBucket(), op.getMaxStoredChid(), op.getTxn(), written);
    if (written != 0)
        op.setWrittenBucketChid(written);
    return status;
}

// Raises the bucket's stored id and never lowers it below the cached one. With 50 cached, a change
// with id 48 or 50 writes nothing and still returns OK, while 53 is written. A bucket without a
// cached entry is written without comparison, so callers prime it first.
OvVolumeStatus OvLocalVolume::writeBucketChid(int32_t bucket, int64_t stored, OvTxn* txn, int64_t& written)
{
    written = 0;
    if (stored == 0 || bucket == -1)
        return VOL_STATUS_OK;
    {
        // The cache is only read here. Raising it now would leave it ahead of the store if the
        // transaction rolled back, and later ids in between would then not be written.
        ACE_Guard<ACE_Thread_Mutex> guard(m_bucketChidLock);
        auto it = m_bucketChids.find(bucket);
        if (it != m_bucketChids.end() && it->second >= stored)
            return VOL_STATUS_OK;
    }
    OvChidRecord record;
    const OvDsId path = bucketChidPath(bucket);
    record.setPath(path);
    record.setChid(stored);
    const OvVolumeStatus status = writeToDb(path, record.getRecord(), txn);
    if (status == VOL_STATUS_OK)
        written = stored;
    return status;
}

// Brings the cache up to what the store now holds. It is meant for the time after a successful
// commit; an operation that wrote no bucket id changes nothing.
void OvLocalVolume::noteBucketChidCommitted(OvLocalVolumeOperation& op)
{
    if (op.getWrittenBucketChid() == 0)
        return;
    ACE_Guard<ACE_Thread_Mutex> guard(m_bucketChidLock);
    int64_t& value = m_bucketChids[op.getBucket()];
    // Operations may get here in another order than they were numbered: once 55 has been noted, a
    // late 53 must not pull the value back.
    if (op.getWrittenBucketChid() > value)
        value = op.getWrittenBucketChid();
}

// Answers from the cache after priming it. A closed volume and repeated failure both give
// kUnknownChangeId, a refused reader gets kDeniedChangeId, and a bucket without records gives 0.
int64_t OvLocalVolume::getBucketChangeId(const OvAuthToken& token, int32_t bucket)
{
    OvLocalVolumeLock dbLock(*this, false);
    OV_LOG(s_plog, 7, L"getBucketChangeId bucket " << bucket << L" via auth token " << token.toString());
    ReadGuard state(m_stateLock);
    if (!isOpen() || !m_database) {
        notOpen(L"getBucketChangeId");
        return kUnknownChangeId;
    }
    // How far a bucket has changed tells of its owner's activity.
    if (!mayReadBucket(token, bucket)) {
        OV_LOG(s_plog, 8, L"getBucketChangeId: bucket " << bucket << L" is not readable by " << token.getUserId());
        return kDeniedChangeId;
    }
    // The repeat is written out here because the result is a change id, not a status. Any failure
    // to prime counts as a reason to try again, up to kMaxAttempts.
    for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
        if (attempt > 1)
            OV_LOG(s_plog, 6, L"re-executing getBucketChangeId due to system error");
        const OvVolumeStatus status = primeBucketChid(bucket);
        if (status == VOL_STATUS_OK) {
            int64_t value = 0;
            {
                ACE_Guard<ACE_Thread_Mutex> guard(m_bucketChidLock);
                value = m_bucketChids[bucket];
            }
            OV_LOG(s_plog, 8, L"getBucketChangeId bucket " << bucket << L" has chid " << value);
            return value;
        }
        OV_LOG(s_plog, 5, L"getBucketChangeId failed with status " << status);
    }
    OV_LOG(s_plog, 5, L"getBucketChangeId: aborting after " << kMaxAttempts << L" failed attempts");
    return kUnknownChangeId;
}

// --- a single object that passes a test -------------------------------------------

OvVolumeStatus OvLocalVolume::getObjectWithTest(const OvAuthToken& token, const OvObjectType& type,
                                                const OvTestOp& testOp, const OvDsId& path,
                                                std::unique_ptr<OvRecord>& out)
{
    return ovRepeatOnSystemError(
        L"getObjectWithTest", kFinalSystemError,
        [&] { return getObjectWithTestOnce(token, type, testOp, path, out); },
        [] { OV_LOG(s_plog, 6, L"re-executing getObjectWithTest due to system error"); });
}

// A plain read: it opens no transaction, and holds m_stateLock until it returns so that the volume
// stays open during the query.
OvVolumeStatus OvLocalVolume::getObjectWithTestOnce(const OvAuthToken& token, const OvObjectType& type,
                                                    const OvTestOp& testOp, const OvDsId& path,
                                                    std::unique_ptr<OvRecord>& out)
{
    ReadGuard state(m_stateLock);
    OV_LOG(s_plog, 7,
           L"getObjectWithTest path=" << path << L" otype=" << type << L" via auth token " << token.toString());
    checkPath(path);
    if (!isOpen() || !m_database)
        return notOpen(L"getObjectWithTest");
    OvQuery query(nullptr, path, 0);
    query.setName(L"getObjectWithTest");
    // The query gets its own clone of the test, so the caller's object is neither kept nor
    // changed.
    query.addTypeTestSpec(type, testOp.clone(), 1, 0);
    // A record marked deleted is returned like any other.
    query.bindListener(nullptr, OvQuery::NOTIFY_LIVE | OvQuery::NOTIFY_DELETED_EXECUTE, false);
    OvSingleResultDbListener listener;
    const OvDatabaseStatus status = m_database->executeQuery(query, listener);
    if (status != OV_DB_SUCCESS) {
        OV_LOG(s_plog, 5, L"getObjectWithTest failed with DB status " << status);
        return VOL_STATUS_SYSTEM_ERROR;
    }
    // The permission check needs the record's own contents, so it can only follow the query. A
    // caller without read access therefore learns that a match exists, but gets no record: out is
    // set only on success.
    if (!listener.m_result)
        return VOL_STATUS_NOT_FOUND;
    if (!checkPermission(token, *listener.m_result, ACCESS_READ))
        return VOL_STATUS_PERMISSION_DENIED;
    out = std::move(listener.m_result);
    return VOL_STATUS_OK;
}
