// The local volume's file-group step of a save: the current version of a new
// group, the resolution of versions merged from several computers, and the
// conflict copy a server splits off and saves afterwards.
#include "OvLocalVolume.h"

#include <string>

#include "OvAuthToken.h"
#include "OvDatastoreObject.h"
#include "OvDsId.h"
#include "OvException.h"
#include "OvFileGroup.h"
#include "OvFileInfo.h"
#include "OvFileKey.h"
#include "OvInvokeTask.h"
#include "OvLocalVolumeOperation.h"
#include "OvLog.h"
#include "OvRecord.h"
#include "OvRecordConflicts.h"
#include "OvShareRecipientLookup.h"
#include "OvTaskGroup.h"

namespace {

OvLogger* s_fileGroupLog = ovGetLogger(L"datastore.file.group");

constexpr uint8_t kFileGroupCleanFlags = OvRecordField::FLAG_LOCAL | OvRecordField::FLAG_RESOLVED;

bool isFileGroupRecord(const OvRecord& record)
{
    return record.getObjectType().isA(OvString(L"OvFileGroup"));
}

void runReplicatedGroupSave(OvAuthToken token, OvLocalVolume* volume, OvRecord branch, OvString key)
{
    OvLocalVolume::saveReplicatedGroup(token, volume, branch, key);
}

// "from <display name of the workspace>", or the unknown form when the
// workspace record cannot be read.
OvString workspaceSuffix(OvLocalVolume& volume, const OvAuthToken& token, const OvDsId& workspace)
{
    std::unique_ptr<OvRecord> record;
    OvString name;
    if (volume.getRecord(token, workspace, record) != OvVolume::VOL_STATUS_OK || !record ||
        record->getStringField("dn", name) != OvRecord::kFieldRead)
        return L"from unknown workspace";
    return L"from " + name;
}

// "by <e-mail>" of the user of otherBucket as a recipient of ownBucket's
// shares, or the unknown form when nothing can tell.
OvString userSuffix(OvLocalVolume& volume, const OvAuthToken& token, int32_t ownBucket, int32_t otherBucket)
{
    OvShareRecipientLookup* lookup = OvShareRecipientLookup::installed();
    OvString email;
    if (!lookup || !lookup->findRecipientEmail(volume, token, ownBucket, otherBucket, email))
        return L"by unknown user";
    return L"by " + email;
}

} // namespace

OvVolumeStatus OvLocalVolume::resolveFileGroup(OvLocalVolumeOperation& op, const OvRecord* stored, OvRecord& merged,
                                               const OvDsId& path)
{
    if (!isFileGroupRecord(merged))
        return VOL_STATUS_OK;
    try {
        // A peer's version under a key that looks like a file key but does
        // not parse would break every later comparison of the group's keys.
        // A new record's save compares against the null record rather
        // than building an empty one.
        for (const OvString& key : OvFileGroup::getNewVersions(merged, stored ? *stored : OvRecord(nullptr)))
            if (ovIsFileKey(key))
                ovParseFileKey(key);
        if (!stored) {
            const OvString key = OvFileGroup::getFirstHeadKey(merged);
            if (!key.empty()) {
                OV_LOG(s_plog, 8, L"Setting last key for " << path << L" to " << key);
                OvFileGroup::setLastKeyField(merged, key);
            }
            return VOL_STATUS_OK;
        }
        if (!m_server) {
            OvFileGroup::resolveClientConflicts(merged);
            return VOL_STATUS_OK;
        }
        OvRecord resolved(merged);
        OvRecord branch;
        OvString branchKey;
        if (OvFileGroup::resolveConflicts(resolved, OvRecord(*stored), branch, branchKey)) {
            // Saved as a new record once this save has committed, so that a
            // save that fails leaves no copy behind.
            OvTaskGroup* tasks = m_serverTaskGroup.get();
            const OvAuthToken token = op.getToken();
            op.getFollowUps().push_back([tasks, token, this, branch, branchKey] {
                if (tasks)
                    tasks->invoke(new OvInvokeTaskT<decltype(&runReplicatedGroupSave), OvAuthToken, OvLocalVolume*,
                                                    OvRecord, OvString>(tasks, &runReplicatedGroupSave, token,
                                                                        this, branch, branchKey),
                                  0);
            });
        }
        if (resolved.hasUnrevisedField(kFileGroupCleanFlags))
            ::resolveConflicts(OvMergeOrigin{OvMergeOrigin::LOCAL_SAVE_SERVER, m_volumeId}, resolved, merged);
        bool found = false;
        const OvString key = OvFileGroup::getLastKeyField(resolved, found);
        if (found) {
            OV_LOG(s_plog, 8, L"Setting last key for " << path << L" to " << key);
            OvFileGroup::setLastKeyField(merged, key);
        }
        return VOL_STATUS_OK;
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"saveRecord: file group " << path << L" not saved: " << e.getMessage());
        return kFinalSystemError;
    }
}

void OvLocalVolume::saveReplicatedGroup(const OvAuthToken& token, OvLocalVolume* volume, const OvRecord& branch,
                                        const OvString& key)
{
    bool found = false;
    const OvDsId path = OvDatastoreObject::getRecordPathIfAny(branch, found);
    if (!found) {
        OV_LOG(s_fileGroupLog, 5, L"saveReplicatedGroup: Can't get dsid for file with conflicting versions");
        return;
    }
    const OvRecord version = OvFileGroup::getVersionRecord(key, found, branch);
    if (!found) {
        OV_LOG(s_fileGroupLog, 5, L"saveReplicatedGroup: Can't find branch version " << path << L":" << key);
        return;
    }
    const OvDsId origin(OvFileInfo::getRecordOriginWorkspace(version));
    OvString name;
    if (branch.getStringField("dn", name) != OvRecord::kFieldRead) {
        OV_LOG(s_fileGroupLog, 5, L"saveReplicatedGroup: Can't get display name " << path << L":" << key);
        return;
    }
    OvString suffix;
    if (origin.isEmpty() || !origin.isValid())
        suffix = L"from unknown workspace";
    else if (origin.getBucket() == path.getBucket())
        suffix = workspaceSuffix(*volume, token, origin);
    else
        suffix = userSuffix(*volume, token, path.getBucket(), origin.getBucket());
    OvRecord copy(branch);
    copy.setStringField("dn", OvFileGroup::makeConflictName(name, suffix));
    const OvVolumeStatus status = volume->saveRecord(token, copy, 0);
    if (status != VOL_STATUS_OK)
        OV_LOG(s_fileGroupLog, 5, L"saveReplicatedGroup: saveRecord " << path << L" failed; status=" << status);
}
