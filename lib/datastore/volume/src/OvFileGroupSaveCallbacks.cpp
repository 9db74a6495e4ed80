/*
 * Prunes obsolete versions from file group records as a volume saves them, and registers the
 * callbacks that do so under the file group's object type. The save and filter sides meet in a
 * marks sub-record: pruning loads it from the record, updates it and stores it back, and the
 * filter later reads it from the stored record to treat an incoming one. Where deletions are
 * scheduled, pruning also queues tasks that save file removal requests on the same volume.
 */
#include "OvFileGroupSaveCallbacks.h"

#include "OvAuthToken.h"
#include "OvDsId.h"
#include "OvDsIdManager.h"
#include "OvException.h"
#include "OvFileRemovalRequest.h"
#include "OvInvokeTask.h"
#include "OvLocalVolume.h"
#include "OvLog.h"
#include "OvRecord.h"
#include "OvTaskGroup.h"
#include "OvVolume.h"

namespace {

OvLogger* s_plog = ovGetLogger(L"datastore.file.group");

// Pruned removal requests stay on the volume that pruned: read and write
// for their owner only.
constexpr uint32_t kRemovalRequestFlags = 12;

// Takes the volume as a pointer and the rest by value, matching the argument types the invoke task
// is instantiated with.
void runFileDeletionRequest(OvVolume* volume, OvAuthToken token, OvDsId group, OvString key, OvString storageKey)
{
    ovSaveFileDeletionRequest(*volume, token, group, key, storageKey);
}

OvString fileGroupPath(const OvRecord& record)
{
    bool found = false;
    return OvDatastoreObject::getRecordPathIfAny(record, found).getPath();
}

} // namespace

// Returns nothing: a failed save is only logged, so a caller cannot tell that the request was
// lost.
void ovSaveFileDeletionRequest(OvVolume& volume, const OvAuthToken& token, const OvDsId& group, const OvString& key,
                               const OvString& storageKey)
{
    OvDsId working;
    // The request gets an id of its own, drawn from the group's bucket.
    OvDsIdManager::instance().getWorkingDsId(group.getBucket(), working);
    OV_LOG(s_plog, 7, L"Saving file removal request with dsid " << working);
    OvFileRemovalRequest request;
    request.setPath(working);
    request.setStorageKey(storageKey);
    request.setGroupDsId(group);
    request.setFileInfoKey(key);
    request.setFlags(kRemovalRequestFlags);
    OvRecord record = request.getRecord();
    const OvVolumeStatus status = volume.saveRecord(token, record, 0);
    if (status != OvVolume::VOL_STATUS_OK)
        OV_LOG(s_plog, 5,
               L"saveFileDeletionRequest: saveRecord " << group << L":" << key << L" failed; status=" << status);
}

bool OvPruningCallback::run(OvRecord& record, OvVolume& volume, const OvAuthToken& token, OvTaskGroup* serverTasks)
{
    OvRecord marks;
    // Starts from the marks of earlier prunings, so that writing them back below does not lose
    // those.
    OvFileGroup::getSubRecordOrEmpty(record, m_spec.name, marks);
    std::unique_ptr<OvPruneCheck> check = m_factory->createPruneCheck();
    OvFileGroup::DeletionScheduler schedule;
    // Without scheduling or a task group the scheduler stays empty, and pruning queues no removal
    // requests.
    if (m_scheduleDeletions && serverTasks) {
        OvVolume* target = &volume;
        // Token and pointers are captured by value because the task may run after this call has
        // returned; the volume must outlive it.
        schedule = [serverTasks, target, token](const OvDsId& group, const OvString& key, const OvString& storageKey) {
            serverTasks->invoke(new OvInvokeTaskT<decltype(&runFileDeletionRequest), OvVolume*, OvAuthToken, OvDsId,
                                                  OvString, OvString>(serverTasks, &runFileDeletionRequest, target,
                                                                      token, group, key, storageKey),
                                0);
        };
    }
    bool changed = false;
    try {
        changed = OvFileGroup::pruneObsoleteVersions(record, *check, schedule, marks, m_keepHistory);
    } catch (const OvException& e) {
        // Logged here for the path, then rethrown: the marks are not stored and the caller sees
        // the failure.
        OV_LOG(s_plog, 5, L"Pruning " << fileGroupPath(record) << L" failed: " << e.getMessage());
        throw;
    }
    // An unpruned record is left without a new marks field.
    if (changed)
        record.getOrAddField(m_spec.name)
            .setRecord(marks, m_spec.local ? OvRecordField::FLAG_LOCAL : OvRecordField::FLAG_KEEP);
    return changed;
}

// The marks come from the stored record, since the incoming one may lack prunings made here.
void OvFileFilterCallback::run(OvRecord& incoming, const OvRecord& stored)
{
    OvRecord marks;
    OvFileGroup::getSubRecordOrEmpty(stored, m_spec.name, marks);
    OvFileGroup::filterPrunedVersions(incoming, stored, marks);
}

bool OvLocalizeFilesCallback::run(OvRecord& record, OvVolume&, const OvAuthToken&, OvTaskGroup*)
{
    return OvFileGroup::localizeObsoleteVersions(record);
}

// A valid group is reported as unchanged; an invalid one throws instead of returning a status.
bool OvClientFileGroupVerificationCallback::run(OvRecord& record, OvVolume&, const OvAuthToken&, OvTaskGroup*)
{
    if (OvFileGroup::validateClientFileGroup(record))
        return false;
    OV_THROW(OvDatastoreException(L"Validation failed for file group @ " + fileGroupPath(record)));
}

OvStandardFileGroupCallbacks& OvStandardFileGroupCallbacks::instance()
{
    // Built on the first call, which the language makes safe between threads.
    static OvStandardFileGroupCallbacks callbacks;
    return callbacks;
}

void OvStandardFileGroupCallbacks::addCallbacks(OvLocalVolume& volume, bool server)
{
    const OvObjectType type = OvFileGroup().getRecord().getObjectType();
    if (server) {
        volume.addSaveCallback(type, std::make_unique<OvPruningCallback>(
                                         std::make_unique<OvBasicPruneCheckFactory<OvServerPruneCheck>>(),
                                         OvFileGroup::makePrunedVersionsSpec(), true, true));
        // Must use the same spec as the pruning callback, whose marks it looks up by name.
        volume.addFilterCallback(type, std::make_unique<OvFileFilterCallback>(OvFileGroup::makePrunedVersionsSpec()));
        return;
    }
    // With both flags false, a client prunes without queueing removal requests, even when given a
    // task group.
    volume.addSaveCallback(type, std::make_unique<OvPruningCallback>(
                                     std::make_unique<OvBasicPruneCheckFactory<OvClientPruneCheck>>(),
                                     OvFileGroup::makeClientPrunedVersionsSpec(), false, false));
    volume.addFilterCallback(type,
                             std::make_unique<OvFileFilterCallback>(OvFileGroup::makeClientPrunedVersionsSpec()));
}

// Not to be combined with addCallbacks on one volume: registration appends without checking for
// duplicates, so pruning would be listed twice.
void OvStandardFileGroupCallbacks::addClientCallbacks(OvLocalVolume& volume)
{
    const OvObjectType type = OvFileGroup().getRecord().getObjectType();
    volume.addSaveCallback(type, std::make_unique<OvPruningCallback>(
                                     std::make_unique<OvBasicPruneCheckFactory<OvClientPruneCheck>>(),
                                     OvFileGroup::makeClientPrunedVersionsSpec(), false, false));
    volume.addSaveCallback(type, std::make_unique<OvLocalizeFilesCallback>());
    // Added last: the volume lists save callbacks in the order added, which puts validation after
    // pruning and localizing.
    volume.addSaveCallback(type, std::make_unique<OvClientFileGroupVerificationCallback>());
    volume.addFilterCallback(type,
                             std::make_unique<OvFileFilterCallback>(OvFileGroup::makeClientPrunedVersionsSpec()));
}
