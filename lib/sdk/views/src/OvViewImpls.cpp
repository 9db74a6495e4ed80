/*
 * Turns calls on the program-facing views into work on the view data and its result set, and hands
 * back wrappers around the core's records. A path goes through OvViewLookup, which fetches the
 * record from the set, checks its type and wraps it, or answers null. The set owns the records it
 * returns, so a wrapper depends on the set staying alive. Creating a file takes the longest route:
 * the module makes a group, the group gets a version, the content is stored or cached, and only
 * then does the set take the group over. The views keep plain pointers to their data, which must
 * outlive them.
 */
#include "OvViewImpls.h"

#include <memory>
#include <utility>

#include "OvDatastoreObject.h"
#include "OvDatastoreSession.h"
#include "OvDsIdManager.h"
#include "OvException.h"
#include "OvFileCacheManager.h"
#include "OvFileCacheName.h"
#include "OvFileGroup.h"
#include "OvFileGroupImpl.h"
#include "OvFileInfo.h"
#include "OvFolder.h"
#include "OvFolderImpl.h"
#include "OvFolderModuleImpl.h"
#include "OvFsManager.h"
#include "OvImg.h"
#include "OvLocalFileLink.h"
#include "OvLog.h"
#include "OvLoginManager.h"
#include "OvPath.h"
#include "OvPhotoImpl.h"
#include "OvResultSet.h"
#include "OvRootFolder.h"
#include "OvStorageManager.h"
#include "OvViewKinds.h"
#include "OvWorkspace.h"
#include "OvWorkspaceImpl.h"

namespace OVIMPL {

namespace {

OvLogger* filesViewLog()
{
    // Set up once, on the first call, even when two threads log for the first time together.
    static OvLogger* const log = ovGetLogger(L"sdk.OvFilesViewImpl");
    return log;
}

OvPath thisComputersWorkspace()
{
    OvFsManager* manager = OvFsManager::instance();
    // Without a file system manager the origin is an empty path rather than an error, so both ways
    // of creating a file carry on with no origin workspace.
    return manager ? OvPath(manager->getWorkspace()) : OvPath();
}

} // namespace

// --- lookups

OvDatastoreObject* OvViewLookup::find(const wchar_t* path) const
{
    if (!path || !*path)
        return nullptr;
    // OvViewData makes the set on first use and gives null when the view has no datastore session,
    // which ends here as "not found". The object returned still belongs to the set: callers may
    // wrap it but must not free it.
    OvResultSet* set = m_data->getResultSet();
    return set ? set->getObject(OvPath(path)) : nullptr;
}

OV::OvWorkspace* OvViewLookup::workspace(const wchar_t* path) const
{
    // dynamic_cast passes null through, so an unknown path and a record of another type both end
    // as null. Each successful call makes a new wrapper, even for a path asked for before.
    auto* object = dynamic_cast<::OvWorkspace*>(find(path));
    return object ? new OvWorkspaceImpl(object) : nullptr;
}

OV::OvFolder* OvViewLookup::folder(const wchar_t* path) const
{
    auto* object = dynamic_cast<::OvFolder*>(find(path));
    return object ? new OvFolderImpl(object) : nullptr;
}

OV::OvFolder* OvViewLookup::rootFolder(const wchar_t* path) const
{
    // Narrower than folder(): the path of an ordinary folder gives null here, while folder() would
    // wrap it.
    auto* object = dynamic_cast<OvRootFolder*>(find(path));
    return object ? new OvFolderImpl(object) : nullptr;
}

OV::OvFileGroup* OvViewLookup::fileGroup(const wchar_t* path) const
{
    auto* object = dynamic_cast<OvFileGroup*>(find(path));
    if (!object)
        return nullptr;
    // An OvImg is also an OvFileGroup, so this test has to come before the general wrapper;
    // otherwise a picture would never reach the program as a photo.
    if (auto* image = dynamic_cast<OvImg*>(object))
        return new OvPhotoImpl(image, false);
    return new OvFileGroupImpl(object);
}

OV::OvPhoto* OvViewLookup::photo(const wchar_t* path) const
{
    auto* object = dynamic_cast<OvImg*>(find(path));
    return object ? new OvPhotoImpl(object, false) : nullptr;
}

OV::OvFolder* OvViewLookup::newRootFolder(const wchar_t* workspacePath) const
{
    OvResultSet* set = m_data->getResultSet();
    if (!set || !workspacePath || !*workspacePath)
        return nullptr;
    // Owned by the program through the wrapper's save: until then it lives in
    // memory only, linked to the set so that saving goes through it.
    auto* root = new OvRootFolder();
    // The link to the workspace is in place before the program gets the folder, so its first save
    // already carries it.
    root->addMembership(OvPath(workspacePath), ::OvWorkspace::kRootFolderVector, 0, false);
    root->setResultSet(set);
    return new OvNewRecordFolder(root);
}

// --- workspaces

OV::OvWorkspace* OvWorkspacesViewImpl::getLocalWorkspace()
{
    ::OvWorkspace* local = m_data->getLocalWorkspace();
    return local ? new OvWorkspaceImpl(local) : nullptr;
}

OV::OvWorkspace* OvWorkspacesViewImpl::getWorkspace(const wchar_t* path)
{
    // The lookup is a temporary, but the wrapper refers to the workspace record and not to the
    // lookup, so it remains usable after this line.
    return OvViewLookup(m_data).workspace(path);
}

void OvWorkspacesViewImpl::createLocalWorkspace(int icon, const wchar_t* displayName)
{
    m_data->createLocalWorkspace(icon, displayName ? OvString(displayName) : OvString());
}

void OvWorkspacesViewImpl::startFsSync()
{
    m_data->startFsSync();
}

// --- folders

OvFoldersViewImpl::OvFoldersViewImpl(OvFoldersViewData* data) : m_data(data), m_lookup(data) {}

OV::OvFolder* OvFoldersViewImpl::newRootFolder(const wchar_t* workspacePath)
{
    return m_lookup.newRootFolder(workspacePath);
}

OV::OvFolder* OvFoldersViewImpl::getFolder(const wchar_t* path)
{
    return m_lookup.folder(path);
}

// --- files

OvFilesViewImpl::OvFilesViewImpl(OvFilesViewData* data) : m_data(data), m_lookup(data) {}

OvResultSet* OvFilesViewImpl::getSourceResultSet() { return m_data->getResultSet(); }

void OvFilesViewImpl::openFolder(const wchar_t* folderPath, int mode)
{
    if (!folderPath || !*folderPath)
        return;
    m_data->openFolder(OvPath(folderPath), mode);
}

bool OvFilesViewImpl::addObject(const wchar_t* path)
{
    return path && *path && m_data->addObject(OvPath(path));
}

void OvFilesViewImpl::refresh()
{
    // OvViewData::openQueries passes over queries already marked as opened: with three queries,
    // two of them open, one call opens just the third, and a second call opens none.
    m_data->openQueries();
}

OV::OvFolder* OvFilesViewImpl::newFolder()
{
    OvResultSet* set = m_data->getResultSet();
    if (!set)
        return nullptr;
    // No parent is recorded here, unlike in newRootFolder(), which adds the workspace membership
    // itself.
    auto* folder = new ::OvFolder();
    folder->setResultSet(set);
    return new OvNewRecordFolder(folder);
}

OV::OvFolder* OvFilesViewImpl::getFolder(const wchar_t* path)
{
    return m_lookup.folder(path);
}

OV::OvFileGroup* OvFilesViewImpl::getFileGroup(const wchar_t* path)
{
    return m_lookup.fileGroup(path);
}

bool OvFilesViewImpl::lookupRecord(const wchar_t* path, OV::OvFileGroup*& file, OV::OvFolder*& folder)
{
    // The record's kind decides which output is written; the other one keeps its value, and a miss
    // writes neither, so the caller has to set both beforehand.
    OvDatastoreObject* object = m_lookup.find(path);
    if (dynamic_cast<OvFileGroup*>(object)) {
        // Goes through the lookup again because fileGroup() chooses between the photo wrapper and
        // the plain one.
        file = m_lookup.fileGroup(path);
        return true;
    }
    if (auto* found = dynamic_cast<::OvFolder*>(object)) {
        folder = new OvFolderImpl(found);
        return true;
    }
    return false;
}

int OvFilesViewImpl::createFile(const wchar_t* localPath, const wchar_t*, OV::OvFileGroup*& file, bool inPlace)
{
    // Cleared first, so that a failing return leaves no stale pointer with the caller. The result
    // is 0 on success, 2 when copying failed and was cleaned up, and 4 for bad arguments or other
    // failures.
    file = nullptr;
    if (!localPath || !*localPath || !m_data->getResultSet())
        return 4;
    const OvPath path(localPath);
    return inPlace ? fileInPlace(path, file) : copyFile(path, file);
}

int OvFilesViewImpl::copyFile(const OvPath& localPath, OV::OvFileGroup*& file)
{
    // Two descriptions are used: local stands for the source file on disk, version for what is
    // recorded in the group. The group stays owned by this method until the set takes it, so the
    // failing returns free it.
    OvDatastoreSession* session = m_data->getDatastoreSession();
    OvResultSet* set = m_data->getResultSet();
    std::unique_ptr<OvFileGroup> group = m_data->getModule()->createFileGroup(localPath.getPath(), session);
    if (!group)
        return 4;
    group->setResultSet(set);
    bool copied = false;
    try {
        const OvPath origin = thisComputersWorkspace();
        ::OvFileInfo local;
        local.setOriginWorkspace(origin);
        ovLinkToLocalFile(local, localPath);
        ::OvFileInfo version;
        version.setOriginWorkspace(origin);
        // Depends on the size held by local, so the source file has to be linked to it first.
        version.setCacheName(OvFileCacheName::cacheNameForSize(local.getTotalSize(), false));
        OvString key;
        // Fills in key, which the storage and cache calls below use to name this version.
        if (group->updateFileFromLatest(version, key)) {
            OvString storageKey;
            OvString storageClass;
            // The order matters: the file goes to storage first, and caching is tried only if that
            // worked. cacheLocalFile reports success as 0, hence the comparison.
            copied = OvStorageManager::instance().copyFileAndLink(*group, local, key, session, storageKey,
                                                                  storageClass) &&
                     OvFileCacheManager::instance().cacheLocalFile(
                         *group, key, OvFileCacheName::getCacheName(*group, key, false)) == 0;
        }
    } catch (const OvException& e) {
        OV_LOG(filesViewLog(), 5, L"createFile: caught exception " << e);
        copied = false;
    }
    if (copied) {
        // The set keeps the new group for as long as the view lives, so the
        // wrapper handed out stays valid like every other of this view.
        auto* held = dynamic_cast<OvFileGroup*>(set->waitForObject(std::move(group)));
        if (!held)
            return 4;
        file = new OvFileGroupImpl(held);
        return 0;
    }
    OV_LOG(filesViewLog(), 5, L"createFile failed, removing copied file and filegroup");
    try {
        // Each version's stored file goes first, while the group that holds the storage keys still
        // exists. The clean-up has its own try block, so an exception here is logged and the
        // caller still gets 2.
        for (const auto& version : group->getGlobalMap())
            OvStorageManager::instance().removeFile(version.second.getStorageKey());
        set->removeObject(group->getPath());
    } catch (const OvException& e) {
        OV_LOG(filesViewLog(), 5, L"createFile: cleanup failure - caught exception " << e);
    }
    return 2;
}

int OvFilesViewImpl::fileInPlace(const OvPath& localPath, OV::OvFileGroup*& file)
{
    OvDatastoreSession* session = m_data->getDatastoreSession();
    OvResultSet* set = m_data->getResultSet();
    // Names the stage under way and becomes null only after the save succeeds. For instance, if
    // moveToCache returns 1, step still reads "moveToCache failed"; that text is logged and the
    // result is 4. An exception leaves it at the stage that threw.
    const wchar_t* step = L"createFileGroup failed";
    std::unique_ptr<OvFileGroup> group;
    try {
        group = m_data->getModule()->createFileGroup(localPath.getPath(), session);
        if (group) {
            step = L"initFileInfo failed";
            ::OvFileInfo version;
            // The version is filled in completely before updateFileFromLatest receives it.
            version.setOriginWorkspace(thisComputersWorkspace());
            version.setHaveLocalCopy(true);
            ovLinkToLocalFile(version, localPath);
            step = L"updateFile failed";
            OvString key;
            if (group->updateFileFromLatest(version, key)) {
                step = L"moveToCache failed";
                if (OvFileCacheManager::instance().moveToCache(OvFileCacheName::getCacheName(*group, key, false),
                                                               *group, key, localPath) == 0) {
                    step = L"saveObject failed";
                    group->setDn(localPath.getName());
                    group->setResultSet(set);
                    // Saved straight through the session, since the set does not take the group
                    // until below; a failed save therefore never puts it there.
                    if (session->saveObject(*group, 0) == 0)
                        step = nullptr;
                }
            }
        }
    } catch (const OvException& e) {
        OV_LOG(filesViewLog(), 6, L"createFile: " << e);
    }
    if (step) {
        OV_LOG(filesViewLog(), 5, L"constructFile error at \"" << localPath << L"\": " << step);
        return 4;
    }
    // The group cannot be null here, because step is cleared only inside the branch that tested
    // it. After the move the set owns it, so the wrapper is built on the returned pointer.
    auto* held = dynamic_cast<OvFileGroup*>(set->waitForObject(std::move(group)));
    if (!held)
        return 4;
    file = new OvFileGroupImpl(held);
    return 0;
}

// --- image files

OvImageFilesViewImpl::OvImageFilesViewImpl(OvImageFilesViewData* data) : m_data(data), m_lookup(data) {}

OV::OvPhoto* OvImageFilesViewImpl::getPhoto(const wchar_t* path)
{
    return m_lookup.photo(path);
}

// --- deleted files

OvDeletedFilesViewImpl::OvDeletedFilesViewImpl(OvDeletedFilesViewData* data) : m_data(data), m_lookup(data) {}

void OvDeletedFilesViewImpl::refresh()
{
    m_data->openQueries();
}

OV::OvFolder* OvDeletedFilesViewImpl::getFolder(const wchar_t* path)
{
    return m_lookup.folder(path);
}

OV::OvFileGroup* OvDeletedFilesViewImpl::getFileGroup(const wchar_t* path)
{
    // Pictures come back as photo wrappers here too, since fileGroup() makes that choice for all
    // its callers.
    return m_lookup.fileGroup(path);
}

// --- root folders

OvRootFoldersViewImpl::OvRootFoldersViewImpl(OvRootFoldersViewData* data) : m_data(data), m_lookup(data) {}

OV::OvFolder* OvRootFoldersViewImpl::newRootFolder(const wchar_t* workspacePath)
{
    return m_lookup.newRootFolder(workspacePath);
}

OV::OvFolder* OvRootFoldersViewImpl::getRootFolder(const wchar_t* path)
{
    return m_lookup.rootFolder(path);
}

OV::OvWorkspace* OvRootFoldersViewImpl::getWorkspace(const wchar_t* path)
{
    return m_lookup.workspace(path);
}

// --- orphanage

OvOrphanageViewImpl::OvOrphanageViewImpl(OvOrphanageViewData* data) : m_data(data), m_lookup(data) {}

bool OvOrphanageViewImpl::moveTo(const wchar_t* path, const OvPath& folder)
{
    OvDatastoreObject* object = m_lookup.find(path);
    // Both checks come before the record is touched, so a refused move leaves its parent as it
    // was.
    if (!object || folder.isEmpty())
        return false;
    ::OvFolder::setParentFolder(*object, folder);
    if (OvResultSet* set = object->getResultSet())
        set->saveObject(*object);
    return true;
}

bool OvOrphanageViewImpl::moveToDeepstore(const wchar_t* path)
{
    OvDsId web;
    // The target folder depends on the user id at the time of the call, so it is worked out anew
    // for each move.
    OvDsIdManager::instance().getWebRootFolderDsId(OvLoginManager::instance().getUserId(), web);
    return moveTo(path, web);
}

bool OvOrphanageViewImpl::moveToRecycleBin(const wchar_t* path)
{
    OvDsId bin;
    OvDsIdManager::instance().getRecycleBinFolderDsId(OvLoginManager::instance().getUserId(), bin);
    // Nothing is deleted: the record only gets the bin as its parent, by the same steps as
    // moveToDeepstore().
    return moveTo(path, bin);
}

// --- pending file sync

OvPendingFileSyncViewImpl::OvPendingFileSyncViewImpl(OvPendingFileSyncViewData* data) : m_data(data), m_lookup(data)
{
}

OV::OvFileGroup* OvPendingFileSyncViewImpl::getFileGroup(const wchar_t* path)
{
    return m_lookup.fileGroup(path);
}

} // namespace OVIMPL
