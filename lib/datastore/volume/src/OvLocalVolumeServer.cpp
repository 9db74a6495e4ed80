// The membership bookkeeping of a server volume: a membership that leaves a
// collection is stamped with the change id of its removal, a record whose
// collection is deleted or missing is marked orphaned (and un-marked when the
// collection returns), in batches of kOrphanBatch children per transaction;
// the orphan manager continues larger collections. Client volumes do none of
// this. Over Berkeley DB the children cannot be found by membership, so
// collection saves and removals of a server volume there report the upkeep
// as unsupported.
#include "OvLocalVolume.h"

#include <ace/Guard_T.h>

#include "OvAuthToken.h"
#include "OvBdbDatabase.h"
#include "OvDatabase.h"
#include "OvDatabaseListener.h"
#include "OvDatastoreObject.h"
#include "OvDsIdManager.h"
#include "OvException.h"
#include "OvLocalVolumeOperation.h"
#include "OvLog.h"
#include "OvOrphanManager.h"
#include "OvOrphanUpdateRecord.h"
#include "OvPendingChange.h"
#include "OvQuery.h"
#include "OvRecord.h"
#include "OvRecordConflicts.h"
#include "OvTagManager.h"
#include "OvTestOp.h"

namespace {

// Passes records with a membership in the collection that is not removed
// and whose orphan flag equals the collection's existence (an absent flag
// counts as not orphaned). Used in this process only, never serialised.
class OvOrphanChildTest : public OvTestOp {
public:
    OvOrphanChildTest(const OvPath& collection, bool exists) : m_collection(collection), m_exists(exists) {}

    // A record passes when one live membership in the collection carries the flag value that needs
    // changing. With m_exists false, that is a membership not yet marked; with m_exists true, one
    // still marked. Once markOrphanChild has flipped the flag, the record stops matching, so a
    // later batch finds the children that are left.
    bool test(const OvRecord& record) const override
    {
        OvMembershipMap map;
        // A record whose memberships cannot be loaded is treated as no match.
        if (!OvDatastoreObject::loadMembershipsOrClear(record, map))
            return false;
        for (const auto& entry : map) {
            const OvRefVectorMembership& membership = entry.second;
            if (membership.getVectorPath() == OvDsId(m_collection) && !membership.isRemoved() &&
                membership.isOrphan() == m_exists)
                return true;
        }
        return false;
    }
    std::unique_ptr<OvTestOp> clone() const override
    {
        return std::make_unique<OvOrphanChildTest>(m_collection, m_exists);
    }

private:
    OvPath m_collection;
    // Doubles as the flag value to look for, because a child of an existing collection needs work
    // only if it is still marked as an orphan.
    bool m_exists;
};

// Keeps the first kOrphanBatch records that pass the test. The test runs
// here rather than as the query's test operator: this keeps the deep frames
// of the query's own matching off the worker threads' small stacks.
class OvCollectRecords : public OvDatabaseListener {
public:
    explicit OvCollectRecords(const OvOrphanChildTest& test) : m_test(test) {}
    void handleRecord(OvQuery&, std::unique_ptr<OvRecord> record) override
    {
        // The size is checked first, so once the batch is full, further records are dropped
        // without loading their memberships. The walk itself is not stopped here.
        if (records.size() < static_cast<size_t>(OvLocalVolume::kOrphanBatch) && m_test.test(*record))
            records.push_back(std::move(record));
    }
    std::vector<std::unique_ptr<OvRecord>> records;

private:
    // Held by reference, so the test must outlive this listener; findOrphanChildren declares the
    // test first for that reason.
    const OvOrphanChildTest& m_test;
};

} // namespace

// Adjusts the memberships of merged in place before it is stored. The record must already carry
// its new change id, since removals are stamped with it. previous is null when there is no earlier
// version, and then each live membership counts as new. On an error the changed map is not saved
// back into merged.
OvVolumeStatus OvLocalVolume::serverMembershipUpkeep(OvLocalVolumeOperation& op, OvRecord& merged,
                                                     const OvRecord* previous)
{
    OvMembershipMap now;
    OvDatastoreObject::loadMembershipsOrClear(merged, now);
    if (now.empty())
        return VOL_STATUS_OK;
    OvMembershipMap before;
    if (previous)
        OvDatastoreObject::loadMembershipsOrClear(*previous, before);
    // True only for the save that turns a live record into a deleted one; saving an already
    // deleted record again does not count.
    const bool removal = previous && OvDatastoreObject::getRecordDeleted(merged) &&
                         !OvDatastoreObject::getRecordDeleted(*previous);
    bool found = false;
    const int64_t chid = OvDatastoreObject::getRecordChid(merged, found);
    const OvDsId path = OvDatastoreObject::getRecordPath(merged);
    // Lives for one call, so several memberships in the same collection cost a single parent
    // lookup.
    std::map<OvString, bool> cache;
    bool changed = false;
    try {
        for (auto& entry : now) {
            OvRefVectorMembership& membership = entry.second;
            // Deleting the record also takes it out of its collections. The membership then falls
            // into the next branch, which stamps it in the same pass.
            if (removal && !membership.isRemoved()) {
                membership.setRemoved(true);
                changed = true;
            }
            if (membership.isRemoved()) {
                // A removal change id of 0 means not yet stamped. The first stamp stays: a
                // membership removed at change 40 keeps 40 when the record is saved again at
                // change 55.
                if (membership.getRemovalChid() == 0) {
                    OV_LOG(s_plog, 8, L"Marking removed membership " << entry.first << L" with changeId " << chid);
                    membership.setRemovalChid(chid);
                    // Orphan state applies to live memberships only, and the batch update skips
                    // removed ones, so the flag has to be cleared here.
                    membership.setOrphan(false);
                    changed = true;
                }
                continue;
            }
            // Only memberships whose key is new to the record need a parent lookup. For those
            // already there, updateOrphanChildren changes the flag when the collection goes or
            // returns.
            if (previous && before.count(entry.first))
                continue;
            // This step can set the flag but does not clear it; a parent that exists leaves the
            // membership as it came.
            if (checkForOrphanMemberships(op.getTxn(), cache, path, membership) && !membership.isOrphan()) {
                membership.setOrphan(true);
                changed = true;
            }
        }
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"membership upkeep of " << path << L" failed: " << e);
        return VOL_STATUS_SYSTEM_ERROR;
    }
    if (changed)
        OvDatastoreObject::saveMemberships(merged, now);
    return VOL_STATUS_OK;
}

// Tags are generated into a separate record and then merged through conflict resolution as a local
// server save, rather than written straight into merged. When generateTags returns false, merged
// stays as it was and the result is still OK.
OvVolumeStatus OvLocalVolume::applyTags(OvRecord& merged)
{
    const OvDsId path = OvDatastoreObject::getRecordPath(merged);
    try {
        OvRecord tagged;
        if (!OvTagManager::instance().generateTags(merged, tagged))
            return VOL_STATUS_OK;
        OV_LOG(s_plog, 8, L"applied tags to " << path);
        resolveConflicts(OvMergeOrigin{OvMergeOrigin::LOCAL_SAVE_SERVER, m_volumeId}, tagged, merged);
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"exception caught generating tags for " << path);
        return VOL_STATUS_SYSTEM_ERROR;
    } catch (const std::exception& e) {
        OV_LOG(s_plog, 5, L"exception caught generating tags for " << path);
        return VOL_STATUS_SYSTEM_ERROR;
    }
    return VOL_STATUS_OK;
}

// Returns true when the parent collection is deleted or not found. The answer is cached by parent
// path for the caller's pass, and the lookup uses the caller's transaction.
bool OvLocalVolume::checkForOrphanMemberships(OvTxn* txn, std::map<OvString, bool>& cache, const OvPath& child,
                                              const OvRefVectorMembership& membership)
{
    const OvDsId& parent = membership.getVectorPath();
    auto it = cache.find(parent.getPath());
    if (it != cache.end())
        return it->second;
    std::unique_ptr<OvRecord> record;
    const OvVolumeStatus status = getFromDb(parent, record, txn);
    bool orphaned = false;
    if (status == VOL_STATUS_OK) {
        orphaned = OvDatastoreObject::getRecordDeleted(*record);
        if (orphaned)
            OV_LOG(s_plog, 7, child << L" is orphaned: parent at " << parent << L" is deleted");
    } else if (status == VOL_STATUS_NOT_FOUND) {
        orphaned = true;
        OV_LOG(s_plog, 7, child << L" is orphaned: parent at " << parent << L" not found");
    } else {
        OV_LOG(s_plog, 5, L"checkForOrphanMemberships: lookup for parent of " << child << L" at " << parent
                                                                             << L" failed.");
        // A failed lookup says nothing about the parent, so it is thrown instead of being cached
        // or reported as either answer. serverMembershipUpkeep turns it into a system error.
        OV_THROW(OvVolumeException(L"orphan-check parent lookup failed"));
    }
    cache.emplace(parent.getPath(), orphaned);
    return orphaned;
}

// The orphan update is split into small steps: the walk runs inside the
// database's query execution, where a large frame of this caller would cost
// the stack of the worker thread that runs it.
OvVolumeStatus OvLocalVolume::updateOrphanChildren(OvLocalVolumeOperation& op, const OvDsId& collection, bool exists)
{
    if (dynamic_cast<OvBdbDatabase*>(m_database.get())) {
        OV_LOG(s_plog, 5, L"unable to update orphan children - this functionality not supported on berkeley db");
        notSupported(L"updateOrphanChildren");
        return kFinalSystemError;
    }
    std::vector<std::unique_ptr<OvRecord>> children;
    findOrphanChildren(collection, exists, children);
    for (auto& child : children)
        markOrphanChild(op, collection, *child, !exists);
    const int32_t updated = static_cast<int32_t>(children.size());
    OV_LOG(s_plog, 6, L"updateOrphanChildren for collection at " << collection << L" updated " << updated
                                                                 << L" children");
    // A full batch means there may be more children. With two and a half batches of children, the
    // first two runs each store a request and the third, half full, ends the chain. If the
    // children fill the last batch exactly, one more run finds none and stops.
    if (updated == kOrphanBatch)
        storeOrphanRequest(op, collection);
    return VOL_STATUS_OK;
}

void OvLocalVolume::findOrphanChildren(const OvDsId& collection, bool exists,
                                       std::vector<std::unique_ptr<OvRecord>>& out)
{
    OvDsId bucketPath;
    // The walk covers the bucket of the collection, because children cannot be looked up by
    // collection path; the listener picks them out.
    OvDsIdManager::instance().getWorkingDsId(bucketOfPath(collection), bucketPath);
    auto query = std::make_unique<OvQuery>(nullptr, bucketPath, 0);
    query->setName(L"OvLocalVolume::updateOrphanChildren");
    query->bindListener(nullptr, OvQuery::NOTIFY_LIVE, false);
    OV_LOG(s_plog, 7, L"executing updateOrphanChildren query for collection at " << collection);
    // The children are collected first and written after the walk, so the
    // walk never meets its own writes.
    const OvOrphanChildTest test(collection, exists);
    OvCollectRecords children(test);
    OvDatabaseStatus status;
    try {
        status = m_database->executeQuery(*query, children);
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"execute updateOrphanChildren query failed for collection at " << collection
                                                                                          << L" with exception " << e);
        // Rethrown so that updateOrphanMemberships aborts the transaction instead of taking the
        // empty result for a collection without children.
        throw;
    }
    if (status != OV_DB_SUCCESS) {
        OV_LOG(s_plog, 5, L"execute updateOrphanChildren query for collection at " << collection
                                                                                   << L" failed with db error "
                                                                                   << status);
        OV_THROW(OvVolumeException(L"execute updateOrphanChildren query failed"));
    }
    out = std::move(children.records);
}

// Writes one child with its new orphan flag. The flag and a fresh change id go onto a copy, which
// is then resolved against the stored version, so the change takes the same merge path as a local
// server save.
void OvLocalVolume::markOrphanChild(OvLocalVolumeOperation& op, const OvDsId& collection, const OvRecord& child,
                                    bool orphan)
{
    const OvDsId childPath = OvDatastoreObject::getRecordPath(child);
    OvRecord copy(child);
    OvMembershipMap map;
    OvDatastoreObject::loadMembershipsOrClear(copy, map);
    for (auto& entry : map) {
        // A record can belong to several collections; memberships in others, and removed ones,
        // keep their flag.
        if (entry.second.getVectorPath() == collection && !entry.second.isRemoved())
            entry.second.setOrphan(orphan);
    }
    OvDatastoreObject::saveMemberships(copy, map);
    // Each child takes its own change id from the transaction, so a batch of ten children uses ten
    // ids.
    OvDatastoreObject::setRecordChid(copy, nextChangeId(op.getTxn()));
    auto merged = std::make_unique<OvRecord>(child);
    resolveConflicts(OvMergeOrigin{OvMergeOrigin::LOCAL_SAVE_SERVER, m_volumeId}, copy, *merged);
    OV_LOG(s_plog, 7, L"updating orphan status for child of " << collection << L" at " << childPath << L" to " << orphan);
    if (writeToDb(childPath, *merged, op.getTxn(), &child) != VOL_STATUS_OK) {
        OV_LOG(s_plog, 5, L"save to DB failed updating orphan status for child of " << collection << L" at "
                                                                                    << childPath);
        OV_THROW(OvVolumeException(L"save to DB failed updating orphan status"));
    }
    bool found = false;
    // Read from the merged record, since that is what was stored after conflict resolution.
    op.noteStoredChid(OvDatastoreObject::getRecordChid(*merged, found));
    OvPendingChange change;
    // Ownership passes to the pending change here, so merged must not be used afterwards.
    change.newRecord = std::move(merged);
    op.getPendingChanges().push_back(std::move(change));
}

// Saves the request in the same transaction as the batch. Either both are committed or neither is,
// so a committed full batch has a stored record of the work still to do.
void OvLocalVolume::storeOrphanRequest(OvLocalVolumeOperation& op, const OvDsId& collection)
{
    OV_LOG(s_plog, 6, L"updateOrphanChildren: batch size reached.  scheduling next batch");
    OvOrphanUpdateRecord request;
    OvDsId requestPath;
    OvDsIdManager::instance().getUniqueDsId(bucketOfPath(collection), static_cast<int32_t>(m_volumeId),
                                            nextChangeId(op.getTxn()), requestPath);
    request.setPath(requestPath);
    request.setCollectionPath(collection);
    if (writeToDb(requestPath, request.getRecord(), op.getTxn()) != VOL_STATUS_OK) {
        OV_LOG(s_plog, 5, L"updateOrphanChildren: save of update request failed when scheduling next batch");
        OV_THROW(OvVolumeException(L"update request save failed"));
    }
    // Kept on the operation until afterCommit hands it to the orphan manager; scheduling it now
    // could start the next batch before this one is committed.
    op.getOrphanRequests().push_back(request.getRecord());
}

// Runs one batch in a transaction of its own. The collection's state is read afresh here instead
// of being passed in, so if a deleted collection has returned by the time a request runs, the
// batch clears flags instead of setting them.
OvVolumeStatus OvLocalVolume::updateOrphanMemberships(const OvDsId& collection)
{
    OvAuthToken token;
    token.setRoles(OvAuthToken::ROLE_SUPERUSER);
    token.setAgentName(L"local_volume");
    OvLocalVolumeOperation op(*this, bucketOfPath(collection), token, 0, L"UpdateOrphanMemberships");
    if (!isOpen() || !m_database)
    {
        notOpen(L"updateOrphanMemberships");
        return VOL_STATUS_SYSTEM_ERROR;
    }
    // The bucket's change id is primed before the transaction starts, and a failure there means no
    // transaction is opened.
    if (primeBucketChid(op.getBucket()) != VOL_STATUS_OK || !op.startTxn())
        return VOL_STATUS_SYSTEM_ERROR;
    try {
        std::unique_ptr<OvRecord> record;
        const OvVolumeStatus found = getFromDb(collection, record, op.getTxn());
        if (found == VOL_STATUS_SYSTEM_ERROR)
            return VOL_STATUS_SYSTEM_ERROR;
        // The not-found test must come first: it keeps the record from being dereferenced when
        // there is none.
        const bool deleted = found == VOL_STATUS_NOT_FOUND || OvDatastoreObject::getRecordDeleted(*record);
        OV_LOG(s_plog, 6, L"updateOrphanMemberships: dsid=" << collection << L" deleted=" << deleted);
        OvVolumeStatus status = updateOrphanChildren(op, collection, !deleted);
        // kFinalSystemError is translated so that callers of this method see the plain system
        // error.
        if (status == kFinalSystemError)
            status = VOL_STATUS_SYSTEM_ERROR;
        if (status == VOL_STATUS_OK)
            status = writeBucketChid(op);
        if (status != VOL_STATUS_OK) {
            op.abortTxn();
            return status;
        }
        if (!op.commitTxn())
            return VOL_STATUS_SYSTEM_ERROR;
        afterCommit(op);
        // Changes are sent out only after the commit, so listeners do not hear of a batch that was
        // rolled back.
        dispatchChanges(op);
        return VOL_STATUS_OK;
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"updateOrphanMemberships for dsid " << collection << L" failed with exception " << e);
        op.abortTxn();
        return VOL_STATUS_SYSTEM_ERROR;
    }
}

// Must be called only after a successful commit. It notes the committed change id first, then
// schedules stored requests, then runs the follow-ups.
void OvLocalVolume::afterCommit(OvLocalVolumeOperation& op)
{
    noteBucketChidCommitted(op);
    // Each request runs once its batch has committed.
    if (m_orphanManager) {
        for (OvRecord& record : op.getOrphanRequests()) {
            auto request = std::make_unique<OvOrphanUpdateRecord>();
            request->load(record);
            m_orphanManager->schedule(std::move(request));
        }
    }
    // Cleared even when there is no orphan manager; the request records written by
    // storeOrphanRequest remain in the database.
    op.getOrphanRequests().clear();
    for (auto& followUp : op.getFollowUps())
        followUp();
    // Emptied so that a second call on the same operation does not run them again.
    op.getFollowUps().clear();
}
