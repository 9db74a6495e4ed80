/*
 * Gives the program a file group: its versions by key, its parent folder, its dates and flags, and
 * the adding of a version from a local file. A new version is either linked to the file where it
 * lies, or the file's bytes are copied into storage and the version is then swapped for one linked
 * to that copy. Lookups of the latest and the original version go through the same keyed lookup.
 * Exceptions raised while adding are logged and stop at the public method.
 */
#include "OvFileGroupImpl.h"

#include <memory>
#include <utility>

#include "OvApiText.h"
#include "OvException.h"
#include "OvFileGroup.h"
#include "OvFileInfo.h"
#include "OvFileInfoImpl.h"
#include "OvFileInspector.h"
#include "OvFolder.h"
#include "OvFsManager.h"
#include "OvLocalFileLink.h"
#include "OvLog.h"
#include "OvPath.h"
#include "OvStorageManager.h"
#include "OvStorageTxn.h"
#include "OvURLHandle.h"

namespace OVIMPL {

OvFileGroupImpl::OvFileGroupImpl(::OvFileGroup* group) : OvRecordForwarder(group), m_group(group) {}

// The raw pointer has to be read before owned is moved from. Members are initialised in their
// order of declaration, so m_group must be declared ahead of m_owned.
OvFileGroupImpl::OvFileGroupImpl(std::unique_ptr<::OvFileGroup> owned)
    : OvRecordForwarder(owned.get()), m_group(owned.get()), m_owned(std::move(owned))
{
}

OvFileGroupImpl::~OvFileGroupImpl() = default;

OV::OvFileInfo* OvFileGroupImpl::getFileInfo(const wchar_t* key)
{
    // An empty key would make the group pick a version of its own.
    if (!key || !*key)
        return nullptr;
    const OvString fileKey(key);
    ::OvFileInfo* info = m_group->getFileInfo(fileKey);
    // The wrapper is given the key along with the version it was found under.
    return info ? new OvFileInfoImpl(info, fileKey) : nullptr;
}

// A group with an empty last key yields null through the key check in getFileInfo().
OV::OvFileInfo* OvFileGroupImpl::getLatestFileInfo() { return getFileInfo(m_group->getLastKey().c_str()); }

OV::OvFileInfo* OvFileGroupImpl::getOriginalFileInfo() { return getFileInfo(L"orig"); }

void OvFileGroupImpl::addVersionFromFile(const wchar_t* path, bool copy)
{
    if (!path || !*path)
        return;
    try {
        addVersion(path, copy);
    } catch (const OvException& e) {
        OV_LOG(OvRecordImpl::s_plog, 5, L"addVersionFromFile " << path << L" failed: " << e);
    } catch (...) {
        OV_LOG(OvRecordImpl::s_plog, 5, L"addVersionFromFile " << path << L" failed");
    }
}

void OvFileGroupImpl::addVersion(const OvString& path, bool copy)
{
    const OvPath localPath(path);
    ::OvFileInfo version;
    if (OvFsManager* manager = OvFsManager::instance())
        version.setOriginWorkspace(manager->getWorkspace());
    version.setHaveLocalCopy(true);
    OvString key;
    // Without a copy the link must be set before the group takes the version. With a copy the
    // order is reversed, because the storage key is made from the version key that
    // updateFileFromLatest() fills in.
    if (!copy) {
        ovLinkToLocalFile(version, localPath);
        m_group->updateFileFromLatest(version, key);
        return;
    }
    if (!m_group->updateFileFromLatest(version, key))
        return;
    OvStorageManager& storage = OvStorageManager::instance();
    OvString sourceKey;
    // These storage calls return 0 for success; other values end the copy.
    if (OvStorageManager::pathToStorageKey(localPath, sourceKey) != 0)
        return;
    OvString targetKey;
    OvString storageClass;
    if (storage.createStorageKeyForFile(key, *m_group, targetKey, storageClass) != 0)
        return;
    {
        // The size is needed up front to open the write transaction, and a negative one means
        // there is nothing to copy from. The enclosing block ends both transactions before the
        // group's entry is replaced.
        const int64_t size = storage.getFileSize(sourceKey);
        std::unique_ptr<OvStorageTxn> reader;
        std::unique_ptr<OvStorageTxn> writer;
        if (size < 0 || storage.createReadTxn(sourceKey, 0, reader) != 0 || !reader ||
            storage.createWriteTxn(targetKey, storageClass, 0, size, writer) != 0 || !writer)
            return;
        // Returning here skips commit(), which is reached only after a complete copy.
        if (!OvURLHandle::copy(reader->getHandle(), writer->getHandle(), nullptr))
            return;
        writer->commit();
    }
    // The version is replaced by one linked to the copy, under the same key.
    ::OvFileInfo* stored = m_group->getFileInfo(key);
    if (!stored)
        return;
    ::OvFileInfo linked(*stored);
    // From here on only linked is used: it was copied from the stored version beforehand, so it
    // does not depend on the entry being removed.
    m_group->removeFile(key);
    linked.setHaveLocalCopy(true);
    linked.linkToFile(targetKey, storageClass, OvExtensionFileInspector().inspect(localPath));
    m_group->addGlobalFile(key, linked);
}

wchar_t* OvFileGroupImpl::getParentFolderPath()
{
    // Takes the first live membership in a folder's child vector; removed memberships and those in
    // other vectors are passed over. Null means the group lies in no folder.
    for (const auto& entry : m_group->getMemberships()) {
        const OvRefVectorMembership& membership = entry.second;
        if (!membership.isRemoved() && membership.getVectorName() == OvFolder::kChildVector)
            return newApiText(membership.getVectorPath().getPath());
    }
    return nullptr;
}

int64_t OvFileGroupImpl::getLastModified() { return m_group->getLastModified(); }

int64_t OvFileGroupImpl::getDateDeleted() { return m_group->getDateDeleted(); }

void OvFileGroupImpl::setDateDeleted(int64_t time) { m_group->setDateDeleted(time); }

void OvFileGroupImpl::setMonitoredTemp(bool monitored) { m_group->setTempMonitored(monitored); }

bool OvFileGroupImpl::isHidden() { return m_group->isHidden(); }

bool OvFileGroupImpl::isLocalReplica() { return m_group->isLocalReplica(); }

bool OvFileGroupImpl::isOverQuota() { return m_group->isOverQuota(); }

} // namespace OVIMPL
