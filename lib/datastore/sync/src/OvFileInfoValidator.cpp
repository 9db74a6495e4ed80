/*
 * Checks that a version recorded as having a local copy still has its file in storage, and
 * corrects the record if not. validate() loads the group, asks the storage manager about the key,
 * and reads the group again before judging the file missing. It then saves an invalid upload
 * record and clears the local copy fields. The loaded group, its info and the storage key are kept
 * as members between these steps.
 */
#include "OvFileInfoValidator.h"

#include "OvDatastoreSession.h"
#include "OvDsId.h"
#include "OvDsIdManager.h"
#include "OvException.h"
#include "OvFileGroup.h"
#include "OvInvalidUploadRecord.h"
#include "OvLog.h"
#include "OvStorageManager.h"

OvLogger* OvFileInfoValidator::s_plog = ovGetLogger(L"datastore.file_validator");

OvFileInfoValidator::OvFileInfoValidator(const OvPath& groupPath, const wchar_t* fileKey, OvDatastoreSession* session)
    : m_groupPath(groupPath), m_fileKey(fileKey ? fileKey : L""), m_session(session)
{
}

OvFileInfoValidator::~OvFileInfoValidator() = default;

// False means the record was found stale and a correction was attempted. True also covers cases
// with nothing to check: no session, group or info, or no local copy.
bool OvFileInfoValidator::validate()
{
    OV_LOG(s_plog, 6, L"validating storage key for " << m_groupPath.getPath() << L":" << m_fileKey);
    if (!loadGroupInfo()) {
        OV_LOG(s_plog, 6, L"could not load group info");
        return true;
    }
    if (fileIsThere())
        return true;
    writeInvalidUploadRecord();
    clearLocalCopy();
    return false;
}

bool OvFileInfoValidator::loadGroup(std::unique_ptr<OvFileGroup>& group, OvFileInfo*& info)
{
    std::unique_ptr<OvDatastoreObject> object;
    // A missing session gets a nonzero status, so it takes the same exit as a failed load. Later
    // steps can therefore use m_session unchecked.
    const int32_t status = m_session ? m_session->getObject(object, m_groupPath) : 3;
    auto* typed = dynamic_cast<OvFileGroup*>(object.get());
    if (status != 0 || !typed) {
        OV_LOG(s_plog, 6, L"file group not found in volume");
        return false;
    }
    // Ownership moves from the base pointer to the typed one; without the release both would
    // delete the object.
    object.release();
    group.reset(typed);
    info = group->getFileInfo(m_fileKey);
    if (!info) {
        OV_LOG(s_plog, 6, L"file info not found in group");
        return false;
    }
    return true;
}

bool OvFileInfoValidator::loadGroupInfo()
{
    // Reset first, so a failed load leaves no pointer from an earlier run.
    m_info = nullptr;
    if (!loadGroup(m_group, m_info))
        return false;
    if (!m_info->haveLocalCopy()) {
        OV_LOG(s_plog, 6, L"no local copy");
        return false;
    }
    m_storageKey = m_info->getStorageKey();
    return true;
}

bool OvFileInfoValidator::fileIsThere()
{
    bool exists = false;
    try {
        exists = OvStorageManager::instance().exists(m_storageKey);
    } catch (const OvException& e) {
        OV_LOG(s_plog, 3, L"caught exception " << e.getMessage());
    }
    if (exists) {
        OV_LOG(s_plog, 6, L"file exists");
        return true;
    }
    // Only a record that still points at the vanished file is marked: a new
    // storage key means the version was written again meanwhile.
    std::unique_ptr<OvFileGroup> group;
    // Loaded into locals, so m_group and m_info stay as they were for clearLocalCopy. If the group
    // or info is gone by now, the record counts as changed and nothing is written.
    OvFileInfo* info = nullptr;
    if (loadGroup(group, info) && info->getStorageKey() == m_storageKey) {
        OV_LOG(s_plog, 6, L"file does not exist");
        return false;
    }
    OV_LOG(s_plog, 6, L"record changed in datastore");
    return true;
}

void OvFileInfoValidator::writeInvalidUploadRecord()
{
    OvInvalidUploadRecord record(m_groupPath, m_fileKey, m_storageKey);
    // One record per version below the user's bucket: at the bucket's own
    // path every record would replace the one before it.
    OvDsId path;
    OvDsIdManager::instance().getUserWorkingDsId(path);
    // For a group named "abc" and file key "v1" the last part is "invalid_upload_abc_v1".
    // Validating the same version again reuses that path.
    path.append(OvPath(L"invalid_upload_" + m_groupPath.getName() + L"_" + m_fileKey));
    record.setPath(path);
    const int32_t status = m_session->saveObject(record, 0);
    if (status != 0)
        OV_LOG(s_plog, 3, L"save of OvInvalidUploadRecord failed with status " << status);
}

void OvFileInfoValidator::clearLocalCopy()
{
    OV_LOG(s_plog, 6, L"clearing haveLocalCopy flag");
    // Changed through m_info but saved through m_group, the object it was obtained from. Once
    // saved, a later validate() stops at the missing local copy and returns true.
    m_info->setHaveLocalCopy(false);
    m_info->setStorageKey(OvString());
    const int32_t status = m_session->saveObject(*m_group, 0);
    if (status != 0)
        OV_LOG(s_plog, 3, L"save failed with status " << status);
}
