// The local volume's saves: one record or a batch, new records and updates
// with their merge rules, the conflict callbacks, the upkeep of the stored
// bookkeeping fields and the quota record of the bucket.
#include "OvLocalVolume.h"

#include <ctime>
#include <string>

#include "OvAuthToken.h"
#include "OvBdbDatabase.h"
#include "OvDatabase.h"
#include "OvDatastoreObject.h"
#include "OvDatastoreResponseListener.h"
#include "OvDsId.h"
#include "OvDsIdManager.h"
#include "OvException.h"
#include "OvFileInfo.h"
#include "OvLocalVolumeGroupSave.h"
#include "OvLocalVolumeOperation.h"
#include "OvLocalVolumeRepeat.h"
#include "OvLog.h"
#include "OvLoginManager.h"
#include "OvPostConflictResolutionCallback.h"
#include "OvPreConflictResolutionCallback.h"
#include "OvRecord.h"
#include "OvRecordConflicts.h"
#include "OvRecordDump.h"
#include "OvResourceUsageAccounting.h"
#include "OvStoredContentRemoval.h"
#include "OvStoredRecordSize.h"
#include "OvUtf8.h"

namespace {

// Dirty flags: a field with one of them set counts as clean.
constexpr uint8_t kDirtyFlagsMask = OvRecordField::FLAG_LOCAL | OvRecordField::FLAG_RESOLVED;
// Berkeley DB's lock table size when the options name none.
constexpr int32_t kDefaultBdbLocks = 1000;

bool deletedMark(const OvRecord& record)
{
    bool deleted = false;
    record.getBoolField("d", deleted);
    return deleted;
}

int32_t bucketOf(const OvDsId& dsId)
{
    return dsId.isEmpty() ? -1 : dsId.getBucket();
}

// Whether a server volume may store the record as it is about to be written
// (with the change id, creator, stamps and flags the volume added): what a
// save acknowledges must be readable afterwards. It must hold the fields
// every stored object requires (without its deleted mark, say, every later
// read and removal of it and every query over its bucket would fail) and
// stay within the stored size that reads enforce.
bool storable(const OvDsId& path, const OvRecord& record)
{
    try {
        OvDatastoreObject object;
        object.load(record);
    } catch (const OvException& e) {
        OV_LOG(OvLocalVolume::s_plog, 5,
               L"saveRecord: refusing record at " << path << L" that could not be read back: " << e.getMessage());
        return false;
    }
    OvRecord packed(record);
    packed.pack();
    const uint32_t size = packed.getBuffer()->getSize();
    const uint64_t maximum = ovMaxStoredRecordSize();
    if (size > maximum) {
        OV_LOG(OvLocalVolume::s_plog, 5,
               L"saveRecord: maximum record size exceeded for " << path << L" - record size as stored " << size
                                                                << L" exceeds max allowed size " << maximum
                                                                << L" bytes");
        return false;
    }
    return true;
}

} // namespace

OvLocalVolume::SaveTarget OvLocalVolume::targetOf(const OvRecord& record)
{
    OvString unique;
    return targetOf(record, unique);
}

OvLocalVolume::SaveTarget OvLocalVolume::targetOf(const OvRecord& record, OvString& unique)
{
    SaveTarget target;
    // One look-up for the path and its stamp. A path field decodes with '/'
    // in normal form, which is the identifier that would be built from it,
    // so it is read straight into the identifier.
    const OvRecordField field = record.findField("p");
    if (!field.isValid() || !field.getPath(target.path))
        target.path.clear();
    if (!target.path.isEmpty()) {
        // The path carries a revision: the record was stored before.
        target.stamped = !field.getRevision().isZero();
        target.valid = target.path.parse(target.bucket, unique, false);
        target.bucketRoot = !target.valid || unique.empty();
    }
    return target;
}

int32_t OvLocalVolume::mergeType(uint32_t flags) const
{
    if (flags & FLAG_SYNC)
        return OvMergeOrigin::SYNC_DOWNLOAD;
    if (flags & FLAG_REPLICA)
        return OvMergeOrigin::SYNC_UPLOAD;
    return m_server ? OvMergeOrigin::LOCAL_SAVE_SERVER : OvMergeOrigin::LOCAL_SAVE;
}

// --- one record ------------------------------------------------------------

OvVolumeStatus OvLocalVolume::saveRecord(const OvAuthToken& token, OvRecord& record, uint32_t flags)
{
    if (groupsSaves())
        return saveRecordInGroup(token, record, flags);
    // Null: every outcome either replaces it or leaves it unused, so an
    // empty record's buffer would be built only to be dropped.
    OvRecord result(nullptr);
    const OvVolumeStatus status = ovRepeatOnSystemError(
        L"saveRecord", kFinalSystemError, [&] { return saveRecordOnce(token, record, result, flags); },
        [] { OV_LOG(s_plog, 6, L"re-executing saveRecord due to system error"); });
    if (status == VOL_STATUS_OK)
        record = std::move(result);
    return status;
}

void OvLocalVolume::saveRecord(const OvAuthToken& token, const OvRecord& record,
                               OvDatastoreResponseListener* listener, uint32_t flags)
{
    if (groupsSaves()) {
        // Answered once its group has committed, by whichever caller runs
        // that group; nothing here waits for the flush.
        // The group commits after this call has returned, and the listener's
        // owner may delete it meanwhile (a relay channel whose peer has
        // gone): the answer goes through a handle, which drops it then.
        auto save = std::make_unique<GroupSave>(token, record, flags);
        OvDatastoreResponseListener::Handle answer = listener ? listener->handle() : OvDatastoreResponseListener::Handle();
        save->done = [answer](std::unique_ptr<OvRecord> result, OvVolumeStatus status) mutable {
            answer.postSaveResponse(std::move(result), status);
        };
        submitGroupSave(std::move(save));
        return;
    }
    auto result = std::make_unique<OvRecord>(record);
    const OvVolumeStatus status =
        ovReportingExceptions(L"saveRecord", [&] { return saveRecord(token, *result, flags); });
    if (status != VOL_STATUS_OK)
        result.reset();
    if (listener)
        listener->postSaveResponse(std::move(result), status);
}

OvVolumeStatus OvLocalVolume::saveRecordOnce(const OvAuthToken& token, const OvRecord& record, OvRecord& result,
                                             uint32_t flags)
{
    const SaveTarget target = targetOf(record);
    const OvDsId& dsId = target.path;
    OV_LOG(s_plog, 7,
           L"saveRecord dsId=" << dsId << L" type=" << record.getObjectType() << L" via auth token "
                               << token.toString());
    OV_LOG(s_plog, 9, L"UserId:" << token.getUserId() << L", saveRecord " << record);

    OvLocalVolumeOperation op(*this, target.bucket, token, flags, L"SaveRecord");
    if (!isOpen() || !m_database)
        return notOpen(L"saveRecord");
    if (primeBucketChid(target.bucket) != VOL_STATUS_OK || !op.startTxn())
        return VOL_STATUS_SYSTEM_ERROR;

    const OvVolumeStatus status = saveAndCommit(op, target, record, result);
    if (status != VOL_STATUS_OK)
        return status;
    afterCommit(op);
    if (!(flags & FLAG_NO_DISPATCH))
        dispatchChanges(op);
    OV_LOG(s_plog, 9, L"UserId:" << token.getUserId() << L", saveRecord - post " << result);
    return VOL_STATUS_OK;
}

OvVolumeStatus OvLocalVolume::saveAndCommit(OvLocalVolumeOperation& op, const SaveTarget& target,
                                            const OvRecord& record, OvRecord& result)
{
    std::unique_ptr<OvRecord> oldRecord;
    std::unique_ptr<OvRecord> newRecord;
    OvVolumeStatus status = saveInTxn(op, target, record, oldRecord, newRecord);
    if (status == VOL_STATUS_OK)
        status = accountQuota(op, target.bucket, oldRecord.get(), newRecord.get(), false);
    if (status == VOL_STATUS_OK && !op.inGroup())
        status = writeBucketChid(op);
    if (status != VOL_STATUS_OK) {
        op.abortTxn();
        return status;
    }
    if (!op.commitTxn())
        return VOL_STATUS_SYSTEM_ERROR;
    if (op.getFlags() & FLAG_REPLICA) {
        result = OvRecord();
        result.setPathField("p", target.path);
    } else {
        result = std::move(*newRecord);
    }
    return VOL_STATUS_OK;
}

OvVolumeStatus OvLocalVolume::saveInTxn(OvLocalVolumeOperation& op, const SaveTarget& target, const OvRecord& record,
                                        std::unique_ptr<OvRecord>& oldOut, std::unique_ptr<OvRecord>& newOut)
{
    const OvDsId& dsId = target.path;
    const int32_t merge = mergeType(op.getFlags());
    if (deletedMark(record)) {
        if (merge == OvMergeOrigin::SYNC_DOWNLOAD)
            OV_LOG(s_plog, 8, L"sync save for already deleted object");
        else
            OV_LOG(s_plog, 5, L"Attempt to save an object marked as deleted: " << record);
        return VOL_STATUS_NOT_FOUND;
    }

    std::unique_ptr<OvRecord> stored;
    if (!target.bucketRoot) {
        checkPath(dsId);
        const OvVolumeStatus status = getFromDb(dsId, stored, op.getTxn());
        if (status == VOL_STATUS_NOT_FOUND) {
            // A record stored before and gone since is not brought back by an
            // ordinary save. Nothing has been written for it, so the
            // transaction (in a batch, with the other records) goes on.
            if (merge <= OvMergeOrigin::LOCAL_SAVE_SERVER && target.stamped) {
                if (m_server) {
                    OV_LOG(s_plog, 5, L"attempt to save record not already in database without dirty path");
                    return kFinalSystemError;
                }
                OV_LOG(s_plog, 8, L"attempt to save record not already in database without dirty path");
                return VOL_STATUS_NOT_FOUND;
            }
        } else if (status != VOL_STATUS_OK) {
            OV_LOG(s_plog, 5, L"retrieveRecordForUpdage: getFromDb failed with status " << status);
            return VOL_STATUS_SYSTEM_ERROR;
        }
    }

    OvRecord incoming(record);
    if (m_server)
        OvDatastoreObject::setRecordChid(incoming, nextChangeId(op.getTxn()));

    OvVolumeStatus status;
    if (!stored)
        status = saveNewRecord(op, target, incoming, newOut, merge);
    else
        status = updateRecord(op, *stored, incoming, dsId, merge, newOut);
    bool hasChid = false;
    int64_t chid = 0;
    if (status == VOL_STATUS_OK) {
        chid = OvDatastoreObject::getRecordChid(*newOut, hasChid);
        op.noteStoredChid(chid);
    }
    if (status != VOL_STATUS_OK || (op.getFlags() & FLAG_NO_DISPATCH)) {
        oldOut = std::move(stored);
        return status;
    }

    OV_LOG(s_plog, 9, L"NOTIFY_UPDATE ");
    OvPendingChange change;
    if (stored)
        change.oldRecord = std::make_unique<OvRecord>(*stored);
    change.newRecord = std::make_unique<OvRecord>(*newOut);
    change.notify = merge <= OvMergeOrigin::LOCAL_SAVE_SERVER && !incoming.hasUnrevisedField(kDirtyFlagsMask);
    // The saved record's path is the target's (an update was read at it, a
    // new record keeps it), except a bucket root's, which was replaced by a
    // new identifier: that one is read again when the change is handed on.
    if (!target.bucketRoot) {
        change.known = true;
        change.path = dsId;
        change.bucket = target.bucket;
        change.hasChid = hasChid;
        change.chid = chid;
    }
    op.getPendingChanges().push_back(std::move(change));
    oldOut = std::move(stored);
    return VOL_STATUS_OK;
}

OvVolumeStatus OvLocalVolume::saveNewRecord(OvLocalVolumeOperation& op, const SaveTarget& target, OvRecord& record,
                                            std::unique_ptr<OvRecord>& out, int32_t merge)
{
    const OvAuthToken& token = op.getToken();
    OV_LOG(s_plog, 9, L"UserId:" << token.getUserId() << L", saveNewRecord ");

    uint32_t creator = OvDatastoreObject::kNoCreator;
    if (record.getUIntField("cr", creator) != OvRecord::kFieldRead || creator == OvDatastoreObject::kNoCreator) {
        creator = m_server ? token.getUserId() : static_cast<uint32_t>(OvLoginManager::instance().getUserId());
        OvDatastoreObject::setRecordCr(record, creator);
    }
    if (m_server)
        OvDatastoreObject::setRecordCa(record, token.getAgentName());

    OvDsId dsId = target.path;
    if (merge == OvMergeOrigin::SYNC_DOWNLOAD) {
        bool hasChid = false;
        if (dsId.isEmpty() || OvDatastoreObject::getRecordChid(record, hasChid) == 0) {
            OV_LOG(s_plog, 5,
                   L"UserId:" << token.getUserId() << L", "
                              << L"Attempted to sync object with uninitialized dsid or chid: " << dsId);
            return kFinalSystemError;
        }
    } else {
        if (merge == OvMergeOrigin::SYNC_UPLOAD)
            OvDatastoreObject::setRecordRsch(record, OvDatastoreObject::getRecordRsch(record) + 1);
        if (!target.valid) {
            OV_LOG(s_plog, 5,
                   L"UserId:" << token.getUserId() << L", " << L"Attempted to save object with invalid dsid: " << dsId);
            return kFinalSystemError;
        }
        if (target.bucketRoot) {
            OvDsId unique;
            OvDsIdManager::instance().getUniqueDsId(target.bucket, static_cast<int32_t>(m_volumeId),
                                                    nextChangeId(op.getTxn()), unique);
            if (!unique.isValid()) {
                OV_LOG(s_plog, 5, L"UserId:" << token.getUserId() << L", " << L"Internal error: invalid dsid " << unique);
                return kFinalSystemError;
            }
            dsId = unique;
            OvDatastoreObject::setRecordPath(record, dsId);
        }
    }

    // The record's "p" is dsId (a bucket root's was just replaced by an
    // identifier in the same bucket): the checks take the parse already made.
    const int32_t accessBucket = accessBucketOf(target);
    if (!checkPermissionAt(token, record, dsId, accessBucket, ACCESS_WRITE, op.getTxn()) ||
        !mayChangeAccessAt(token, nullptr, record, dsId, accessBucket, op.getTxn()))
        return VOL_STATUS_PERMISSION_DENIED;
    if (isAclRecord(record))
        updateAclChangeIds(record, nullptr);

    // Null: the merge into nothing makes the result a copy of the incoming
    // tree, so an empty record would be built only to be dropped.
    auto result = std::make_unique<OvRecord>(nullptr);
    resolveConflicts(OvMergeOrigin{merge, m_volumeId}, record, *result);
    // Local, as the object itself writes it: a creation time is this store's
    // own, and a synchronised one would arrive unrevised on the other side
    // and leave every newly downloaded record unclean (uploaded back). A
    // client writes it with its change id, one insertion for both: nothing
    // before the write reads it, and the clean test ignores local fields.
    const int64_t created = static_cast<int64_t>(std::time(nullptr));
    if (!m_server)
        OvDatastoreObject::setRecordClchAndTc(*result, nextChangeId(op.getTxn()), created);
    const OvVolumeStatus fileGroupStatus = resolveFileGroup(op, nullptr, *result, dsId);
    if (fileGroupStatus != VOL_STATUS_OK)
        return fileGroupStatus;
    const OvVolumeStatus callbackStatus = runSaveCallbacks(op, *result);
    if (callbackStatus != VOL_STATUS_OK)
        return callbackStatus;
    if (m_server) {
        OvVolumeStatus upkeep = serverMembershipUpkeep(op, *result, nullptr);
        if (upkeep == VOL_STATUS_OK)
            upkeep = applyTags(*result);
        if (upkeep != VOL_STATUS_OK)
            return upkeep;
    }
    OvDatastoreObject::setRecordFs(*result, result->isClean());
    if (m_server)
        result->setInt64FieldDefault("tc", created, 0, OvRecordField::FLAG_LOCAL);
    if (m_server && !storable(dsId, *result))
        return kFinalSystemError;

    OvVolumeStatus status = writeToDb(dsId, *result, op.getTxn());
    if (status != VOL_STATUS_OK)
        return status;
    if (m_server && isCollection(*result)) {
        status = updateOrphanChildren(op, dsId, true);
        if (status != VOL_STATUS_OK)
            return status;
    }
    out = std::move(result);
    return VOL_STATUS_OK;
}

OvVolumeStatus OvLocalVolume::updateRecord(OvLocalVolumeOperation& op, OvRecord& stored, OvRecord& incoming,
                                           const OvDsId& dsId, int32_t merge, std::unique_ptr<OvRecord>& out)
{
    const OvAuthToken& token = op.getToken();
    const uint32_t flags = op.getFlags();
    const OvRecord previous(stored);
    auto merged = std::make_unique<OvRecord>(stored);

    if (!checkPermission(token, stored, ACCESS_WRITE, op.getTxn()))
        return VOL_STATUS_PERMISSION_DENIED;
    if (deletedMark(*merged)) {
        if (flags & FLAG_SYNC)
            OV_LOG(s_plog, 8, L"UserId:" << token.getUserId() << L", " << L"sync save for already deleted object");
        else
            OV_LOG(s_plog, 5, L"UserId:" << token.getUserId() << L", " << L"Attempt to modify deleted object: " << dsId);
        return VOL_STATUS_NOT_FOUND;
    }
    if (incoming.getObjectType() != merged->getObjectType()) {
        OV_LOG(s_plog, 5,
               L"Attempt to change type of object " << dsId << L" from " << merged->getObjectType() << L" to "
                                                    << incoming.getObjectType());
        return kFinalSystemError;
    }
    if (isAclRecord(incoming))
        updateAclChangeIds(incoming, &stored);
    if (!(flags & (FLAG_REPLICA | FLAG_SYNC))) {
        const int64_t rsch = OvDatastoreObject::getRecordRsch(*merged) + 1;
        OvDatastoreObject::setRecordRsch(*merged, rsch);
        OvDatastoreObject::setRecordRsch(incoming, rsch);
    }

    bool found = false;
    const int64_t storedChid = OvDatastoreObject::getRecordChid(*merged, found);
    runFilterCallbacks(incoming, *merged);
    resolveConflicts(OvMergeOrigin{merge, m_volumeId}, incoming, *merged);
    const int64_t mergedChid = OvDatastoreObject::getRecordChid(*merged, found);
    if (mergedChid < storedChid && mergedChid != 0) {
        OV_LOG(s_plog, 5,
               L"UserId:" << token.getUserId() << L", " << L"Chid decreased after conflict resolution: " << dsId);
        return kFinalSystemError;
    }
    // The write check above is on the stored record; what the merge changes
    // about who may read or write it is checked here.
    if (!mayChangeAccess(token, &previous, *merged, op.getTxn()))
        return VOL_STATUS_PERMISSION_DENIED;

    if (m_server) {
        OvVolumeStatus upkeep = serverMembershipUpkeep(op, *merged, &previous);
        if (upkeep == VOL_STATUS_OK)
            upkeep = applyTags(*merged);
        if (upkeep != VOL_STATUS_OK)
            return upkeep;
    }
    if (!m_server)
        OvDatastoreObject::setRecordClch(*merged, nextChangeId(op.getTxn()));
    const OvVolumeStatus fileGroupStatus = resolveFileGroup(op, &previous, *merged, dsId);
    if (fileGroupStatus != VOL_STATUS_OK)
        return fileGroupStatus;
    const OvVolumeStatus callbackStatus = runSaveCallbacks(op, *merged);
    if (callbackStatus != VOL_STATUS_OK)
        return callbackStatus;
    OvDatastoreObject::setRecordFs(*merged, merged->isClean());
    OvDatastoreObject::setRecordFs(incoming, incoming.isClean());
    if (m_server && !storable(dsId, *merged))
        return kFinalSystemError;

    const OvVolumeStatus status = writeToDb(dsId, *merged, op.getTxn(), &previous);
    if (status != VOL_STATUS_OK)
        return status;
    out = std::move(merged);
    return VOL_STATUS_OK;
}

OvVolumeStatus OvLocalVolume::runSaveCallbacks(OvLocalVolumeOperation& op, OvRecord& merged)
{
    if (m_saveCallbacks.empty())
        return VOL_STATUS_OK;
    OvRecord copy(merged);
    bool changed = false;
    try {
        for (auto& entry : m_saveCallbacks) {
            if (merged.getObjectType().isA(entry.first))
                changed = entry.second->run(copy, *this, op.getToken(), m_serverTaskGroup.get()) || changed;
        }
    } catch (const OvException& e) {
        // A record the callbacks refuse (a peer's malformed file key, a
        // group that fails its checks) fails its save, not the caller.
        bool found = false;
        OV_LOG(s_plog, 5,
               L"saveRecord: " << OvDatastoreObject::getRecordPathIfAny(merged, found) << L" refused: " << e);
        return kFinalSystemError;
    }
    if (changed) {
        if (m_server)
            removePrunedContent(op, merged, copy);
        const int32_t merge = m_server ? OvMergeOrigin::LOCAL_SAVE_SERVER : OvMergeOrigin::LOCAL_SAVE;
        resolveConflicts(OvMergeOrigin{merge, m_volumeId}, copy, merged);
    }
    return VOL_STATUS_OK;
}

namespace {

// A version still in the group: pruning leaves a removed one in the map,
// marked to be left out when the group is written.
bool liveVersion(const OvRecordField& field)
{
    return field.isValid() && field.getType() == OvValue::TYPE_RECORD &&
           !(field.getFlags() & OvRecordField::FLAG_TRANSIENT);
}

} // namespace

void OvLocalVolume::removePrunedContent(OvLocalVolumeOperation& op, const OvRecord& before, const OvRecord& after)
{
    const OvObjectType& type = before.getObjectType();
    // A differential sync request's bytes are another version's.
    if (!m_serverTaskGroup || !type.isA(OvString(L"OvFileGroup")) || type.isA(OvString(L"OvDiffSyncRequest")))
        return;
    OvRecord was(nullptr);
    OvRecord is(nullptr);
    if (before.getRecordField("global_map", was) != OvRecord::kFieldRead ||
        after.getRecordField("global_map", is) != OvRecord::kFieldRead)
        return;
    OvStoredContentRemoval removal(op.getBucket());
    for (uint32_t i = 0; i < was.getUsedCount(); ++i) {
        const OvRecordField field = was.getFieldAt(i);
        OvRecord version(nullptr);
        if (liveVersion(field) && !liveVersion(is.findField(field.getName())) && field.getSubRecord(version))
            removal.addVersion(utf8ToWide(field.getName()), version);
    }
    if (removal.empty())
        return;
    // A kept version that shares the content keeps it.
    for (uint32_t i = 0; i < is.getUsedCount(); ++i) {
        const OvRecordField field = is.getFieldAt(i);
        OvRecord version(nullptr);
        if (liveVersion(field) && field.getSubRecord(version))
            removal.keep(OvFileInfo::getRecordStorageKey(version));
    }
    bool found = false;
    const OvString group = OvDatastoreObject::getRecordPathIfAny(before, found).getPath();
    OvTaskGroup* tasks = m_serverTaskGroup.get();
    // Only a save that has committed drops the versions for good.
    op.getFollowUps().push_back([tasks, group, removal] { removal.queue(tasks, group); });
}

void OvLocalVolume::runFilterCallbacks(OvRecord& incoming, const OvRecord& stored)
{
    for (auto& entry : m_filterCallbacks) {
        if (incoming.getObjectType().isA(entry.first))
            entry.second->run(incoming, stored);
    }
}

// --- a batch -----------------------------------------------------------------

OvVolumeStatus OvLocalVolume::saveRecords(const OvAuthToken& token, std::vector<OvRecord*> records, uint32_t flags)
{
    return ovRepeatOnSystemError(
        L"saveRecords", kFinalSystemError, [&] { return saveRecordsOnce(token, records, flags); },
        [] { OV_LOG(s_plog, 6, L"re-executing saveRecords due to system error"); });
}

// The follower and its outcome; result is its stored form once the batch
// committed.
struct OvLocalVolume::BatchFollower {
    const OvRecord* record = nullptr;
    uint32_t flags = 0;
    OvVolumeStatus status = VOL_STATUS_SYSTEM_ERROR;
    OvRecord result{nullptr};
};

OvVolumeStatus OvLocalVolume::saveRecordsThen(const OvAuthToken& token, std::vector<OvRecord*> records, uint32_t flags,
                                              OvRecord& follower, uint32_t followerFlags,
                                              OvVolumeStatus& followerStatus)
{
    followerStatus = VOL_STATUS_SYSTEM_ERROR;
    // Without savepoints a refused follower could not be undone alone: it
    // is saved after this volume's batch.
    if (records.empty() || !m_database || !m_database->supportsSavepoints()) {
        const OvVolumeStatus status = OvLocalVolume::saveRecords(token, std::move(records), flags);
        if (status == VOL_STATUS_OK)
            followerStatus = saveRecord(token, follower, followerFlags);
        return status;
    }
    BatchFollower saved;
    saved.record = &follower;
    saved.flags = followerFlags;
    const OvVolumeStatus status = ovRepeatOnSystemError(
        L"saveRecords", kFinalSystemError, [&] { return saveRecordsOnce(token, records, flags, &saved); },
        [] { OV_LOG(s_plog, 6, L"re-executing saveRecords due to system error"); });
    followerStatus = status == VOL_STATUS_OK && saved.status != kFinalSystemError ? saved.status : VOL_STATUS_SYSTEM_ERROR;
    if (followerStatus == VOL_STATUS_OK)
        follower = std::move(saved.result);
    return status;
}

OvVolumeStatus OvLocalVolume::saveBatchFollower(OvLocalVolumeOperation& op, const SaveTarget& target,
                                                BatchFollower& follower,
                                                std::unique_ptr<OvLocalVolumeOperation>& member)
{
    member = std::make_unique<OvLocalVolumeOperation>(*this, target.bucket, op.getToken(), follower.flags,
                                                      L"SaveRecord", *op.getTxn());
    follower.status = member->startTxn() ? saveAndCommit(*member, target, *follower.record, follower.result)
                                         : VOL_STATUS_SYSTEM_ERROR;
    if (follower.status != VOL_STATUS_OK) {
        OV_LOG(s_plog, 6, L"saveRecords: the record after the batch at " << target.path << L" was refused with status "
                                                                          << follower.status);
        member.reset();
        return VOL_STATUS_OK;
    }
    // A member leaves its bucket's change id to whoever ends the
    // transaction, as in a group commit.
    return writeBucketChid(*member);
}

OvVolumeStatus OvLocalVolume::saveRecordsOnce(const OvAuthToken& token, const std::vector<OvRecord*>& records,
                                              uint32_t flags, BatchFollower* follower)
{
    if (m_server) {
        OV_LOG(s_plog, 5, L"batch save operations not supported on server");
        return kFinalSystemError;
    }
    if (records.empty())
        return VOL_STATUS_OK;
    const size_t count = records.size();
    if (auto* bdb = dynamic_cast<OvBdbDatabase*>(m_database.get())) {
        const int32_t locks = bdb->getOptions().locks > 0 ? bdb->getOptions().locks : kDefaultBdbLocks;
        if (static_cast<size_t>(locks) < count) {
            OV_LOG(s_plog, 5, L"insufficient locks");
            return kFinalSystemError;
        }
    }
    // Every record must lie in the first one's bucket; checked before any is
    // saved, so that a store whose transactions cannot roll back keeps
    // nothing either.
    std::vector<SaveTarget> targets;
    targets.reserve(count);
    // The parse's unique part is only tested for emptiness: one text for
    // the whole batch keeps its room instead of a new one per record.
    OvString unique;
    for (OvRecord* record : records)
        targets.push_back(record ? targetOf(*record, unique) : SaveTarget());
    const int32_t bucket = targets[0].bucket;
    for (size_t i = 0; i < count; ++i) {
        if (!records[i] || targets[i].bucket != bucket) {
            OV_LOG(s_plog, 5, L"saveRecords - multiple bucket IDs found in batch");
            return kFinalSystemError;
        }
    }

    SaveTarget followerTarget;
    if (follower) {
        follower->status = VOL_STATUS_SYSTEM_ERROR;
        follower->result = OvRecord(nullptr);
        followerTarget = targetOf(*follower->record);
    }

    OvLocalVolumeOperation op(*this, bucket, token, flags, L"SaveRecord");
    if (!isOpen() || !m_database)
        return notOpen(L"saveRecords");
    if (primeBucketChid(bucket) != VOL_STATUS_OK ||
        (follower && primeBucketChid(followerTarget.bucket) != VOL_STATUS_OK) || !op.startTxn())
        return VOL_STATUS_SYSTEM_ERROR;

    OvDsId quotaId;
    OvDsIdManager::instance().getQuotaDsId(bucket, quotaId);
    std::vector<std::unique_ptr<OvRecord>> results(count);
    // One change a record and at most two for the quota record: room made
    // once, not regrown (and moved) in steps while the batch runs.
    op.getPendingChanges().reserve(count + 2);
    for (size_t i = 0; i < count; ++i) {
        const OvRecord& record = *records[i];
        OV_LOG(s_plog, 7,
               L"saveRecords " << i << L" out of " << count << L" dsId=" << targets[i].path << L" type="
                               << record.getObjectType() << L" via auth token " << token.toString());
        OV_LOG(s_plog, 9, L"UserId:" << token.getUserId() << L", saveRecords " << record);
        const bool isQuotaRecord = targets[i].path == quotaId;
        if (isQuotaRecord && op.hasBufferedQuota()) {
            OV_LOG(s_plog, 7, L"saveRecords: flushing buffered quota changes prior to quota update");
            const OvVolumeStatus status = flushQuota(op);
            if (status != VOL_STATUS_OK)
                return status;
        }
        std::unique_ptr<OvRecord> oldRecord;
        std::unique_ptr<OvRecord> newRecord;
        OvVolumeStatus status = saveInTxn(op, targets[i], record, oldRecord, newRecord);
        if (status == VOL_STATUS_NOT_FOUND) {
            OV_LOG(s_plog, 7, L"saveRecords: continuing batch after VOL_STATUS_NOT_FOUND failure");
            results[i] = std::make_unique<OvRecord>();
            continue;
        }
        if (status == VOL_STATUS_OK)
            status = accountQuota(op, targets[i].bucket, oldRecord.get(), newRecord.get(), true);
        if (status != VOL_STATUS_OK)
            return status;
        // The quota record itself was just rewritten: later adjustments start
        // from what is stored now, not from the copy read before.
        if (isQuotaRecord)
            op.getQuotaRecord().reset();
        results[i] = std::move(newRecord);
    }
    if (op.hasBufferedQuota()) {
        OV_LOG(s_plog, 7, L"saveRecords: flushing buffered quota changes after completing batch");
        const OvVolumeStatus status = flushQuota(op);
        if (status != VOL_STATUS_OK)
            return status;
    }
    std::unique_ptr<OvLocalVolumeOperation> member;
    if (follower) {
        const OvVolumeStatus status = saveBatchFollower(op, followerTarget, *follower, member);
        if (status != VOL_STATUS_OK)
            return status;
    }
    const OvVolumeStatus chidStatus = writeBucketChid(op);
    if (chidStatus != VOL_STATUS_OK)
        return chidStatus;
    if (!op.commitTxn())
        return VOL_STATUS_SYSTEM_ERROR;
    afterCommit(op);
    dispatchChanges(op);
    if (member) {
        afterCommit(*member);
        if (!(follower->flags & FLAG_NO_DISPATCH))
            dispatchChanges(*member);
    }
    for (size_t i = 0; i < count; ++i)
        *records[i] = std::move(*results[i]);
    return VOL_STATUS_OK;
}

// --- quota ---------------------------------------------------------------------

bool OvLocalVolume::usageOf(const OvRecord* record, int32_t& type, int64_t& amount)
{
    int32_t bucket = -1;
    if (record && m_accounting && !m_server) {
        bool found = false;
        const OvDsId path = OvDatastoreObject::getRecordPathIfAny(*record, found);
        if (!found)
            return false;
        bucket = bucketOf(path);
    }
    return usageIn(record, bucket, type, amount);
}

bool OvLocalVolume::usageIn(const OvRecord* record, int32_t bucket, int32_t& type, int64_t& amount)
{
    if (!record || !m_accounting)
        return false;
    // A client counts only what the logged-in user stores in their own
    // bucket.
    if (!m_server && bucket != OvLoginManager::instance().getUserId())
        return false;
    return m_accounting->getResourceUsage(*record, type, amount);
}

OvVolumeStatus OvLocalVolume::accountQuota(OvLocalVolumeOperation& op, int32_t bucket, const OvRecord* oldRecord,
                                           const OvRecord* newRecord, bool buffered)
{
    // What comes down from the service is in the service's own quota
    // record, which comes down too: counted here as well, it would be
    // counted twice.
    if (!m_server && (op.getFlags() & FLAG_SYNC))
        return VOL_STATUS_OK;
    int32_t oldType = 0;
    int32_t newType = 0;
    int64_t oldAmount = 0;
    int64_t newAmount = 0;
    const bool hadUsage = usageIn(oldRecord, bucket, oldType, oldAmount);
    const bool hasUsage = usageIn(newRecord, bucket, newType, newAmount);
    if (hadUsage == hasUsage && (!hasUsage || oldType == newType)) {
        if (!hasUsage || oldAmount == newAmount)
            return VOL_STATUS_OK;
        return adjustQuota(op, newType, newAmount - oldAmount, buffered);
    }
    if (hadUsage && oldAmount != 0) {
        const OvVolumeStatus status = adjustQuota(op, oldType, -oldAmount, true);
        if (status != VOL_STATUS_OK)
            return status;
    }
    if (hasUsage)
        return adjustQuota(op, newType, newAmount, buffered);
    // The usage only went away: an unbuffered save still writes it.
    return buffered || !op.hasBufferedQuota() ? VOL_STATUS_OK : flushQuota(op);
}

OvVolumeStatus OvLocalVolume::adjustQuota(OvLocalVolumeOperation& op, int32_t type, int64_t delta, bool buffered)
{
    std::unique_ptr<OvRecord>& quota = op.getQuotaRecord();
    if (!quota) {
        OvDsId quotaId;
        OvDsIdManager::instance().getQuotaDsId(op.getBucket(), quotaId);
        const OvVolumeStatus status = getFromDb(quotaId, quota, op.getTxn());
        if (status != VOL_STATUS_OK) {
            OV_LOG(s_plog, 5, L"resource metric lookup failed at " << quotaId);
            // A bucket without its quota record does not get one by repeating.
            return status == VOL_STATUS_NOT_FOUND ? kFinalSystemError : VOL_STATUS_SYSTEM_ERROR;
        }
    }
    m_accounting->impactUsage(type, *quota, delta);
    op.setBufferedQuota(true);
    return buffered ? VOL_STATUS_OK : flushQuota(op);
}

OvVolumeStatus OvLocalVolume::flushQuota(OvLocalVolumeOperation& op)
{
    std::unique_ptr<OvRecord>& quota = op.getQuotaRecord();
    if (!quota)
        return VOL_STATUS_OK;
    OvDsId quotaId;
    OvDsIdManager::instance().getQuotaDsId(op.getBucket(), quotaId);
    // The service's record takes a new change id with each change, so that
    // every computer's sync brings the figure down, also after a restart.
    if (m_server) {
        const int64_t chid = nextChangeId(op.getTxn());
        OvDatastoreObject::setRecordChid(*quota, chid);
        op.noteStoredChid(chid);
    }
    const OvVolumeStatus status = writeToDb(quotaId, *quota, op.getTxn());
    if (status != VOL_STATUS_OK) {
        OV_LOG(s_plog, 5, L"flushQuota: resource metric save failed");
        return status;
    }
    op.setBufferedQuota(false);
    OvPendingChange change;
    change.newRecord = std::make_unique<OvRecord>(*quota);
    op.getPendingChanges().push_back(std::move(change));
    return VOL_STATUS_OK;
}

