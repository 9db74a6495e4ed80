/*
 * Carries local file system events over to the datastore, and datastore attributes and versions
 * back to local files. Each handler weighs a fresh stat (info) against the record kept in the fsdb
 * (stored, null when there is none) and ends by changing an object, queueing an upload, saving a
 * record or dropping the event. Handlers turn into one another: an edit without a record becomes
 * an add, an add with a record an edit, a move from an unknown source an add. Records are kept
 * under folded paths. Before the engine moves, copies or touches a watched file it tells the
 * watcher which event to expect, and withdraws that if the step fails.
 */
#include "OvFsSyncEngine.h"

#include <cstring>
#include <fstream>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "OvDatastoreObject.h"
#include "OvDatastoreSession.h"
#include "OvException.h"
#include "OvFileGroup.h"
#include "OvFileHash.h"
#include "OvFileInfo.h"
#include "OvFileNameHandler.h"
#include "OvFileOp.h"
#include "OvFileStat.h"
#include "OvFolder.h"
#include "OvFsCommonFile.h"
#include "OvFsDb.h"
#include "OvFsEngineHooks.h"
#include "OvFsExpectedEvents.h"
#include "OvFsFileStat.h"
#include "OvFsInfo.h"
#include "OvFsLocalTarget.h"
#include "OvFsMonitoredVolume.h"
#include "OvFsPathResolver.h"
#include "OvFsQueryManager.h"
#include "OvFsRootFolderMap.h"
#include "OvFsRootsManager.h"
#include "OvFsSyncDsUtil.h"
#include "OvFsSyncEngineHelper.h"
#include "OvFsWatcher.h"
#include "OvLog.h"
#include "OvLoginManager.h"
#include "OvMerkleTreeFileHasher.h"
#include "OvMerkleTreeSHA1HashStrategy.h"
#include "OvPath.h"
#include "OvPlatformError.h"
#include "OvPlatformFile.h"
#include "OvResultAggregator.h"
#include "OvStorageException.h"
#include "OvStorageManager.h"
#include "OvStorageProvider.h"
#include "OvXattrSet.h"

OvLogger* OvFsSyncEngine::s_plog = ovGetLogger(L"fs.sync");

namespace {

// The stat fields copied from a fresh stat into a stored record.
constexpr uint32_t kEngineStatFields = 187;
// What a folder's record keeps of its stored self when its stat is saved.
constexpr uint32_t kEngineKeptFields = 836;
// The fields whose change makes a file's edit.
constexpr uint32_t kEngineChangeFields = 178;
constexpr uint32_t kEngineHiddenAttribute = 0x2;
constexpr uint32_t kEngineNormalAttribute = 0x80;

// The form used for record paths, for events announced to the watcher and for scans. Calls that
// move, copy or hash a file take the path in its real spelling, since a folded one may name
// nothing on a case-sensitive disk.
OvString engineFold(const OvString& path)
{
    OvString folded = path;
    OvFileNameHandler::toUpperCase(folded);
    return folded;
}

// "/r/a.txt" gives "a.txt". A path without a slash comes back whole, and one that ends in a slash
// gives an empty name.
OvString engineFileName(const OvString& path)
{
    const size_t slash = path.rfind(L'/');
    return slash == OvString::npos ? path : path.substr(slash + 1);
}

// False when path has no parent directory.
bool engineSplit(const OvString& path, OvString& directory, OvString& name)
{
    const size_t slash = path.rfind(L'/');
    // "/r/a.txt" splits into "/r" and "a.txt". "/a.txt" has its slash at 0 and counts as having no
    // parent; directory and name are then left as they were.
    if (slash == OvString::npos || slash == 0)
        return false;
    directory = path.substr(0, slash);
    name = path.substr(slash + 1);
    return true;
}

OvString engineErrorText(uint32_t code)
{
    return ovplatform::systemMessage(code);
}

// The Merkle root of the file's bytes; empty when it cannot be read whole.
std::vector<uint8_t> engineHashFile(const OvString& path)
{
    std::ifstream in(ovToOsString(path), std::ios::binary);
    if (!in)
        return {};
    OvMerkleTreeFileHasher hasher(std::make_unique<OvMerkleTreeSHA1HashStrategy>());
    std::vector<char> buffer(OvMerkleTreeFileHasher::kReadChunk);
    // The last read normally comes up short and sets the stream's fail state, which ends the loop,
    // but gcount still reports its bytes. With a file ten bytes longer than the chunk, the second
    // pass adds those ten and is the last.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::streamsize got = in.gcount();
        if (got > 0)
            hasher.add(reinterpret_cast<const uint8_t*>(buffer.data()), static_cast<size_t>(got));
    }
    // Tells a read error from the plain end of the file, so that the hash of a part is never
    // returned as that of the whole.
    if (in.bad())
        return {};
    return hasher.finish();
}

// The key of the group's latest version: its "last_key" while that names a
// version, else the key the latest version is stored under.
OvString latestKey(OvFileGroup& group)
{
    if (!group.getLastKey().empty() && group.getFileInfo(group.getLastKey()))
        return group.getLastKey();
    const OvFileInfo* latest = group.getLatestFileInfo();
    // Matched by address and not by content, so two versions with equal fields cannot be mixed up.
    // Without a latest version nothing matches and the last key is returned, though it may be
    // empty.
    for (const auto& entry : group.getGlobalMap())
        if (&entry.second == latest)
            return entry.first;
    return group.getLastKey();
}

} // namespace

OvFsSyncEngine::OvFsSyncEngine(const Context& context) : m_context(context) {}

// saveStubRecord writes this id for a version that has a record but no stat of a file behind it.
bool OvFsSyncEngine::isStub(const OvFsInfo& record)
{
    return record.getFsId() == -1;
}

// Drops the object on a bad status, so callers can test the pointer alone; status is kept for
// their log lines.
std::unique_ptr<OvDatastoreObject> OvFsSyncEngine::fetch(const OvDsId& id, int32_t& status)
{
    std::unique_ptr<OvDatastoreObject> object;
    status = m_context.util.getSession().getObject(object, id);
    if (status != 0)
        object.reset();
    return object;
}

void OvFsSyncEngine::cancelPendingDownload(const OvDsId& id)
{
    // The download hook is optional and may be null.
    if (m_context.downloads)
        m_context.downloads->cancelDownload(id);
}

// -- local events --------------------------------------------------------

void OvFsSyncEngine::handleAdd(const OvString& path, OvFsInfo& info, OvFsInfo* stored)
{
    // Takes in a new entry at path. With a record already at that path it is a conflict with a
    // pending download or else an edit; without one it becomes a new object, unless the parent
    // folder already has a child of that name. Zero attributes mean that the stat found nothing.
    if (info.getNativeAttributes() == 0) {
        OV_LOG(s_plog, 6, L"[fs] add at \"" << path << L"\" dropped: file disappeared");
        return;
    }
    if (stored) {
        OvString key;
        // The record stands for a file still being fetched, so the entry now at its path is a
        // different one that took the name first.
        if (stored->isFile() && m_context.downloads &&
            m_context.downloads->getPendingDownload(stored->getDsId(), key)) {
            int32_t status = 0;
            std::unique_ptr<OvDatastoreObject> object = fetch(stored->getDsId(), status);
            if (!object) {
                OV_LOG(s_plog, 6, L"[fs] add \"" << path << L"\" name conflict with " << stored->getDsId() << L":"
                                                 << key << L" pending download but not found in volume with status "
                                                 << status);
                // The record points to an object that cannot be loaded. It is removed and the add
                // runs once more with no record; the null keeps that second pass out of this
                // branch.
                m_context.db.removeFileRecord(stored->getFsPath());
                handleAdd(path, info, nullptr);
                return;
            }
            OV_LOG(s_plog, 6, L"[fs] add \"" << path << L"\" name conflict with " << stored->getDsId() << L":" << key
                                             << L" pending download");
            handleAddNameConflict(info, path, *object);
            return;
        }
        OV_LOG(s_plog, 6, L"[fs] add \"" << path << L"\" transformed to edit of " << stored->getDsId());
        handleEdit(path, info, stored);
        // A folder can arrive with entries already in it, so its contents are looked through as
        // well.
        if (!info.isFile())
            m_context.scans.scanPath(info.getFsPath());
        return;
    }
    // The parent's record supplies the id of the folder to create the object in. Without it there
    // is nowhere to put the entry.
    std::unique_ptr<OvFsInfo> parent = m_context.db.getParentInfo(info.getFsPath());
    if (!parent) {
        OV_LOG(s_plog, 6, L"[fs] add \"" << path << L"\" dropped: parent unknown");
        return;
    }
    const OvString name = engineFileName(path);
    std::unique_ptr<OvDatastoreObject> same;
    if (!m_context.util.findChildByName(parent->getDsId(), name, same) || !same) {
        createObjectForNewEntry(path, info, parent->getDsId());
        return;
    }
    // The object of the same name may already have a file here under another name. If object
    // "a.txt" is recorded locally as "a 2.txt", the object is renamed to "a 2.txt" to match its
    // file, and the new entry gets "a.txt" for its own object.
    std::unique_ptr<OvFsInfo> record;
    if (m_context.db.getByDsId(same->getPath(), record) == OV_DB_SUCCESS && record) {
        OvString longPath;
        // The resolver gives the real spelling of the recorded path. If it fails, the recorded
        // path itself has to do.
        if (OvFsPathResolver::instance().resolve(record->getFsPath(), longPath, record->getFsId()) != 0)
            longPath = record->getFsPath();
        const OvString localName = engineFileName(longPath);
        if (same->getDn() != localName) {
            OV_LOG(s_plog, 6, L"[fs] add \"" << path << L"\" name conflicts with ds object " << same->getPath()
                                             << L" at \"" << record->getFsPath() << L"\" in fsdb; renaming "
                                             << same->getPath() << L" to \"" << localName << L"\"");
            m_context.util.renameDsObject(*same, localName);
            createObjectForNewEntry(path, info, parent->getDsId());
            return;
        }
    }
    handleAddNameConflict(info, path, *same);
}

// A file gets a reserved id, a record and a place in the upload queue, but no object is saved
// here. A folder has no content to upload, so its object is saved at once.
void OvFsSyncEngine::createObjectForNewEntry(const OvString& path, OvFsInfo& info, const OvDsId& parent)
{
    if (info.isFile()) {
        OvDsId id;
        const int32_t status =
            m_context.util.getSession().reserveDsId(OvLoginManager::instance().getBucketId(), id);
        if (status != 0) {
            OV_LOG(s_plog, 5, L"[fs] add \"" << path << L"\" failed reserving dsid with status " << status);
            return;
        }
        info.setDsId(id);
        OV_LOG(s_plog, 6, L"[fs] add \"" << path << L"\" reserved dsid " << id);
        // Marks a file whose object has not been saved yet. handleMove and handleEdit test the
        // flag: for such a file they refresh the record and queue it again, as there is no object
        // to rename or compare with.
        info.setReconcileFlags(info.getReconcileFlags() | OvFsInfo::kFirstSave);
        // When holdNewFile returns true, the file is neither recorded nor queued by this call.
        if (holdNewFile(info, path))
            return;
        if (m_context.db.saveFileRecord(info) != OV_DB_SUCCESS) {
            // Without its record the queue could not find the file again.
            OV_LOG(s_plog, 5, L"[fs] add \"" << path << L"\" failed saving its record");
            return;
        }
        m_context.uploads.queueUpload(info, path);
        return;
    }
    OvFolder folder;
    OvDsId id;
    const int32_t status = m_context.util.getSession().reserveDsId(OvLoginManager::instance().getBucketId(), id);
    if (status == 0) {
        folder.setPath(id);
        folder.setDn(engineFileName(path));
        OvFolder::setParentFolder(folder, parent);
        folder.setHidden((info.getNativeAttributes() & kEngineHiddenAttribute) != 0);
        folder.setAttributes(info.getNativeAttributes());
    }
    // One exit for both failures. If no id was reserved the first test already decides, and the
    // unfilled folder is not saved.
    if (status != 0 || !m_context.util.getSaver().saveObject(folder)) {
        OV_LOG(s_plog, 5, L"failed creating folder \"" << path << L"\" parented to " << parent);
        return;
    }
    info.setDsId(folder.getPath());
    OV_LOG(s_plog, 6, L"[fs] add \"" << path << L"\" created folder " << folder.getPath() << L" parented to "
                                     << parent);
    // Recorded before the scan: handleAdd looks up the parent's record for each entry and drops
    // those whose parent is unknown.
    m_context.db.saveFileRecord(info);
    m_context.scans.scanPath(info.getFsPath());
}

bool OvFsSyncEngine::isIdenticalContent(const OvString& path, int64_t size, OvFileGroup& group)
{
    const OvFileInfo* version = group.getLatestFileInfo();
    return version && holdsVersion(path, size, *version);
}

// Tests go from cheap to costly: the size, then whether the version has a hash, and last a read of
// the whole file. A version without a hash counts as different, since equality cannot be shown.
bool OvFsSyncEngine::holdsVersion(const OvString& path, int64_t size, const OvFileInfo& version)
{
    if (version.getTotalSize() != size)
        return false;
    // The extended hash is preferred; the plain one is used when that is missing or empty.
    const OvFileHash* hash = version.getFileHashEx();
    if (!hash || hash->getData().empty())
        hash = version.getFileHash();
    if (!hash || hash->getData().empty())
        return false;
    const std::vector<uint8_t> local = engineHashFile(path);
    // An empty local hash means that the file could not be read, which must not pass for a match.
    return !local.empty() && local == hash->getData();
}

// Settles a new entry against an object with the same name. A folder meeting a folder joins it,
// and a file with the bytes of the latest version is taken as its download. Otherwise the new
// entry moves to a conflict name on disk, or, if that fails, the object is renamed in the
// datastore.
void OvFsSyncEngine::handleAddNameConflict(OvFsInfo& info, const OvString& path, OvDatastoreObject& object)
{
    auto* group = dynamic_cast<OvFileGroup*>(&object);
    // Both are folders, so the local one is recorded under the existing object's id and no second
    // folder is made.
    if (!info.isFile() && dynamic_cast<OvFolder*>(&object)) {
        OV_LOG(s_plog, 6, L"[fs] add folder \"" << path << L"\" name conflict with folder " << object.getPath());
        info.setDsId(object.getPath());
        m_context.db.saveFileRecord(info);
        return;
    }
    OvFileInfo* latest = group ? group->getLatestFileInfo() : nullptr;
    if (info.isFile() && group) {
        if (!latest) {
            OV_LOG(s_plog, 5, L"[fs] add \"" << path << L"\" name conflict with empty filegroup " << object.getPath());
            return;
        }
        // Equal size alone says nothing about the bytes: taking another file
        // for the version would lose this one and never fetch the other.
        if (isIdenticalContent(path, info.getFileSize(), *group)) {
            // The key must name a version the group really has, as simulateDownload looks it up
            // again; the group's last key alone does not ensure that.
            const OvString key = latestKey(*group);
            info.setDsId(object.getPath());
            info.setFileKey(key);
            OV_LOG(s_plog, 6, L"[fs] add \"" << path << L"\" simulates download of identical file "
                                             << object.getPath() << L":" << key << L" with size "
                                             << info.getFileSize());
            m_context.db.saveFileRecord(info);
            simulateDownload(*group, key, path);
            return;
        }
    }
    OvString directory;
    OvString name;
    if (!engineSplit(path, directory, name))
        return;
    OvPath membership;
    OvFsSyncDsUtil::getFolderMembershipPath(object, membership);
    const OvDsId folder(membership);
    OvString localName;
    OvString target;
    // The new entry gives way first, under a name built with this workspace as origin. The move is
    // not tried if no free name is found or the target is not allowed.
    if (m_context.util.makeConflictName(folder, m_context.workspace, directory, name, localName, &target) &&
        conflictTargetAllowed(target)) {
        ovplatform::DeclaredChanges declared;
        // Just the delete at the old path is announced. The entry's arrival at the target is not,
        // so it can come in as an ordinary add and get an object of its own.
        expectDeleteEvent(m_context.watcher, engineFold(path));
        if (ovplatform::moveFile(ovToOsString(path), ovToOsString(target), 0, declared)) {
            OV_LOG(s_plog, 6, L"moved new file from \"" << path << L"\" to \"" << target << L"\"");
            return;
        }
        OV_LOG(s_plog, 5, L"failed to move new file from \"" << path << L"\" to \"" << target << L"\"");
        // Nothing left the path, so the expectation is withdrawn; otherwise a later real delete
        // there could be taken for the engine's own.
        cancelExpectedEvent(m_context.watcher, engineFold(path));
    }
    // The new entry stays where it is and the object gives up the name. Its new name is built from
    // the workspace its latest version came from, or from no origin when there is no version.
    const OvDsId origin = latest ? OvDsId(latest->getOriginWorkspace()) : OvDsId();
    OvString objectName;
    if (m_context.util.makeConflictName(folder, origin, directory, name, objectName)) {
        OV_LOG(s_plog, 6, L"renamed " << object.getPath() << L" from \"" << name << L"\" to \"" << objectName
                                      << L"\"");
        if (OvFsSyncDsUtil::setDisplayNameIfChanged(objectName, object))
            m_context.util.getSaver().saveObject(object);
    }
}

// Moves the object of a vanished entry to the recycle bin, then removes its local records and any
// queued upload.
void OvFsSyncEngine::handleDelete(const OvString& path, OvFsInfo* stored)
{
    // The root manager sees each delete first. The event ends here when it handled the path and
    // the path lies inside no root; an entry within a root goes on to the steps below.
    if (m_context.roots.handleDelete(path) && !m_context.roots.getRootFolderMap().isInsideRoot(path)) {
        OV_LOG(s_plog, 8, L"[fs] delete \"" << path << L"\" handled by root manager");
        return;
    }
    if (!stored) {
        OV_LOG(s_plog, 8, L"[fs] delete \"" << path << L"\" unknown in fsdb");
        return;
    }
    // A stub has no local file, so a missing file says nothing about what the user did. Going on
    // would recycle an object that was merely not fetched.
    if (isStub(*stored)) {
        OV_LOG(s_plog, 6, L"[fs] delete " << stored->getDsId() << L" at \"" << stored->getFsPath()
                                          << L"\" dropped: file stub");
        return;
    }
    int32_t status = 0;
    std::unique_ptr<OvDatastoreObject> object = fetch(stored->getDsId(), status);
    // The object cannot be loaded, so there is nothing to recycle. The record and the queued
    // upload are still dropped, or they would refer to an id without an object.
    if (!object) {
        OV_LOG(s_plog, 6, L"[fs] delete " << stored->getDsId() << L" at \"" << stored->getFsPath()
                                          << L"\" missing in volume: " << status);
        m_context.db.removeFileRecord(stored->getFsPath());
        m_context.uploads.dropUpload(stored->getDsId());
        return;
    }
    OV_LOG(s_plog, 6, L"[fs] delete " << stored->getDsId() << L" at \"" << stored->getFsPath()
                                      << L"\": reparenting to deleted items");
    m_context.util.reparentToRecycleBin(*object);
    const OvDsId id = stored->getDsId();
    m_context.roots.getRemovalHelper().removeFiles(stored->getFsPath(), OvDsId(),
                                                   OvFsSyncEngineHelper::kLocalDelete);
    m_context.uploads.dropUpload(id);
}

// Here info is the stat at the destination and stored the record of the source. The object is
// renamed or reparented first, then the record is saved under its new path, and for a folder the
// records below it follow.
void OvFsSyncEngine::handleMove(const OvString& source, const OvString& destination, OvFsInfo& info,
                                OvFsInfo* stored)
{
    OvFsRootFolderMap& map = m_context.roots.getRootFolderMap();
    if (stored && m_context.roots.handleMove(*stored, info.getFsPath()) && !map.isInsideRoot(source) &&
        !map.isInsideRoot(destination)) {
        OV_LOG(s_plog, 8, L"[fs] move from \"" << source << L"\" to \"" << destination
                                               << L"\" dropped: handled by root manager");
        return;
    }
    if (!stored) {
        std::unique_ptr<OvFsInfo> found;
        const OvDatabaseStatus got = m_context.db.get(info.getFsPath(), found);
        // Not found is a normal answer and leads to an add. After any other status it is unknown
        // whether a record exists, and adding could give an already recorded file a second object.
        if (got != OV_DB_SUCCESS && got != OV_DB_NOT_FOUND) {
            OV_LOG(s_plog, 5, L"fsdb get at \"" << destination << L"\" failed with " << got);
            return;
        }
        OV_LOG(s_plog, 6, L"[fs] move from \"" << source << L"\" to \"" << destination
                                               << L"\" transformed to add: unknown src");
        handleAdd(destination, info, got == OV_DB_SUCCESS ? found.get() : nullptr);
        return;
    }
    std::unique_ptr<OvFsInfo> parent = m_context.db.getParentInfo(info.getFsPath());
    if (!parent) {
        OV_LOG(s_plog, 6, L"[fs] move " << stored->getDsId() << L" from \"" << source << L"\" to \"" << destination
                                        << L"\" dropped: unknown dst parent");
        return;
    }
    // Copied, because setFsPath below replaces the path in stored while the old one is still
    // needed to find the records to remove or rename.
    const OvString oldPath = stored->getFsPath();
    // No object exists for this file yet, so there is nothing to rename in the datastore: the
    // record changes its path and the upload is queued for the destination.
    if (stored->getReconcileFlags() & OvFsInfo::kFirstSave) {
        OV_LOG(s_plog, 6, L"[fs] move " << stored->getDsId() << L" (never saved) from \"" << source << L"\" to \""
                                        << destination << L"\"");
        // The old key goes: the record lives under its path.
        m_context.db.removeFileRecord(oldPath);
        stored->setFsPath(engineFold(info.getFsPath()));
        // Zero means that the stat brought no id; the recorded one is then kept.
        if (info.getFsId() != 0)
            stored->setFsId(info.getFsId());
        // Saved before the fresh stat fields are copied in. The fsdb keeps the old stat, and the
        // new one goes with the queued upload.
        m_context.db.saveFileRecord(*stored);
        stored->copyFields(info, kEngineStatFields);
        m_context.uploads.queueUpload(*stored, destination);
        return;
    }
    OvString sourceDir;
    OvString sourceName;
    OvString destinationDir;
    OvString destinationName;
    engineSplit(source, sourceDir, sourceName);
    engineSplit(destination, destinationDir, destinationName);
    // Compared folded: "/r/Docs/a.txt" to "/r/DOCS/b.txt" stays in one folder and is a rename.
    // With different folders the object is reparented, and the name goes along in the same save.
    if (engineFold(sourceDir) == engineFold(destinationDir)) {
        OV_LOG(s_plog, 6, L"[fs] rename " << stored->getDsId() << L" from \"" << source << L"\" to \""
                                          << destination << L"\"");
        m_context.util.renameObject(stored->getDsId(), engineFileName(destination));
    } else {
        OV_LOG(s_plog, 6, L"[fs] move " << stored->getDsId() << L" from \"" << source << L"\" to \"" << destination
                                        << L"\", reparenting to folder " << parent->getDsId());
        m_context.util.reparentObject(stored->getDsId(), parent->getDsId(), engineFileName(destination));
    }
    // Changing just the case, as in "a.txt" to "A.txt", renames the object but leaves the folded
    // path alone. The record then keeps its place, and a folder's descendants need no new paths.
    const bool renamed = engineFold(oldPath) != engineFold(info.getFsPath());
    if (renamed)
        m_context.db.removeFileRecord(oldPath);
    stored->setFsPath(engineFold(info.getFsPath()));
    if (info.getFsId() != 0)
        stored->setFsId(info.getFsId());
    m_context.db.saveFileRecord(*stored);
    if (!stored->isFile() && renamed) {
        // The records below the folder move first, so that the scan finds them under the new path
        // and does not take known entries for new ones.
        m_context.db.renameDescendants(oldPath, stored->getFsPath());
        m_context.scans.scanPath(stored->getFsPath());
    }
}

// Sorts out edits that need no upload, in this order: folders, vanished files, case twins, files
// never saved, unchanged stats, pure attribute changes, and files that already hold the latest
// version. What is left is queued as a new version.
void OvFsSyncEngine::handleEdit(const OvString& path, OvFsInfo& info, OvFsInfo* stored)
{
    if (!stored) {
        OV_LOG(s_plog, 6, L"[fs] edit \"" << path << L"\" transformed to add");
        handleAdd(path, info, nullptr);
        return;
    }
    if (info.getNativeAttributes() != 0 && !info.isFile()) {
        const uint32_t changed = info.compare(*stored, kEngineStatFields);
        OV_LOG(s_plog, 8, L"[fs] edit " << OvFsInfo::fieldMaskToString(changed) << L" at \"" << path
                                        << L"\" on directory");
        if (changed == 0)
            return;
        // A folder has no content of its own to upload, so its attributes are the one thing passed
        // on to the object. Other changes end in the record.
        if (changed & OvFsInfo::kFileAttrField)
            applyLocalAttributes(info, *stored);
        OvFsInfo record(info, 0);
        record.copyFields(*stored, kEngineKeptFields);
        m_context.db.saveFileRecord(record);
        return;
    }
    if (info.getNativeAttributes() == 0) {
        OV_LOG(s_plog, 6, L"[fs] edit " << stored->getDsId() << L" at \"" << path << L"\" dropped: unknown attr");
        return;
    }
    if (isLeftOutCaseTwin(path, info, *stored)) {
        OV_LOG(s_plog, 6, L"[fs] edit " << stored->getDsId() << L" at \"" << path
                                        << L"\" dropped: a case twin of the recorded file, left out");
        return;
    }
    // There is no saved version to compare with, so the queued upload is just brought up to date
    // with the new stat.
    if (stored->getReconcileFlags() & OvFsInfo::kFirstSave) {
        OV_LOG(s_plog, 6, L"[fs] edit " << stored->getDsId() << L" (never saved) at \"" << path << L"\"");
        stored->copyFields(info, kEngineStatFields);
        m_context.uploads.queueUpload(*stored, path);
        return;
    }
    // Asks the disk again, because the file may have gone since info was taken. The error alone
    // matters here; the values in status are not used.
    ovplatform::EntryStatus status;
    const uint32_t error = ovplatform::statNoFollow(ovToOsString(path), status);
    if (error == ovplatform::kErrFileNotFound || error == ovplatform::kErrPathNotFound) {
        OV_LOG(s_plog, 6, L"[fs] edit " << stored->getDsId() << L" at \"" << path
                                        << L"\" dropped: file has disappeared");
        return;
    }
    if (error != 0) {
        OV_LOG(s_plog, 5, L"[fs] edit " << stored->getDsId() << L" at \"" << path
                                        << L"\" dropped because stat failed with error " << error << L": "
                                        << engineErrorText(error));
        return;
    }
    uint32_t changed = 0;
    if (!info.isFile() && !stored->isFile())
        changed = info.getNativeAttributes() != stored->getNativeAttributes() ? OvFsInfo::kFileAttrField : 0;
    else
        changed = info.compare(*stored, kEngineChangeFields);
    if (changed == 0) {
        OV_LOG(s_plog, 6, L"[fs] edit " << stored->getDsId() << L" at \"" << path
                                        << L"\" dropped: latest metadata already synced");
        return;
    }
    OvString key;
    // The local edit wins over the version still on its way. Cancelling that download first keeps
    // it from landing on top of the edited file, which is then queued.
    if (m_context.downloads && m_context.downloads->getPendingDownload(stored->getDsId(), key)) {
        OV_LOG(s_plog, 6, L"[fs] edit " << OvFsInfo::fieldMaskToString(changed) << L" " << stored->getDsId()
                                        << L" at \"" << path << L"\" pending download " << key
                                        << L": cancelling download, queuing update");
        m_context.downloads->cancelDownload(stored->getDsId());
    } else {
        if (changed & OvFsInfo::kFileAttrField)
            applyLocalAttributes(info, *stored);
        // An exact match, not a bit test: attributes alone make no new version, while attributes
        // together with another changed field go on to the content check.
        if (changed == OvFsInfo::kFileAttrField)
            return;
        // Comes last because it may hash the whole file. It catches a new time or file id on
        // unchanged bytes.
        if (info.isFile() && recordsLatestVersion(path, info, *stored))
            return;
        OV_LOG(s_plog, 6, L"[fs] edit " << OvFsInfo::fieldMaskToString(changed) << L" " << stored->getDsId()
                                        << L" at \"" << path << L"\" with new size " << info.getFileSize());
    }
    stored->copyFields(info, kEngineStatFields);
    m_context.uploads.queueUpload(*stored, path);
}

// Tells a second file whose name differs in case alone from a save over the recorded file. Say the
// record has id 7 and its file lies at "/r/a.txt". An edit at "/r/A.txt" with id 9 is a twin, as
// id 7 is still found under the other spelling. If a save replaced the file at "/r/a.txt", id 7 no
// longer lies there and the event is an edit.
bool OvFsSyncEngine::isLeftOutCaseTwin(const OvString& path, const OvFsInfo& info, const OvFsInfo& stored)
{
    // Another file id is an edit too (a save that renames a new file over
    // the old); only where the record's file itself still lies under the
    // record's path, spelled otherwise, is the entry at path a twin.
    if (!info.isFile() || !stored.isFile() || isStub(stored) || stored.getFsId() == 0 ||
        info.getFsId() == stored.getFsId())
        return false;
    OvString recorded;
    OvFsInfo now;
    if (OvFsFileStat::statEntry(stored.getFsPath(), recorded, now, stored.getFsId(), stored.getCreationTime()) !=
        OvFsFileStat::kOk)
        return false;
    // A number handed out again to a new file (born at another time) is not
    // the record's file.
    const bool sameBirth = stored.getCreationTime() == 0 || now.getCreationTime() == 0 ||
                           now.getCreationTime() == stored.getCreationTime();
    // A birth time of zero, in the record or in the stat, is unknown and does not speak against a
    // match. The paths are compared exactly, since the spelling is all that separates twins.
    return now.getFsId() == stored.getFsId() && sameBirth && recorded != path;
}

// A stub's fields were never taken from a file, so a comparison with them would report an edit
// that nobody made.
bool OvFsSyncEngine::isUnrecordedEdit(const OvFsInfo& record, const OvFsInfo& fresh)
{
    return !isStub(record) && fresh.isFile() && fresh.compare(record, kEngineChangeFields) != 0;
}

// Works on a copy, so the caller's record and the fsdb keep the old stat.
void OvFsSyncEngine::queueEdit(const OvFsInfo& record, const OvFsInfo& fresh, const OvString& path)
{
    OvFsInfo edited(record);
    edited.copyFields(fresh, kEngineStatFields);
    m_context.uploads.queueUpload(edited, path);
}

// True when an upload was queued. False means no edit was found, or that the file could not be
// read by stat.
bool OvFsSyncEngine::queueIfEdited(const OvFsInfo& record, const OvString& path)
{
    OvString canonical;
    OvFsInfo fresh;
    if (OvFsFileStat::statEntry(path, canonical, fresh) != OvFsFileStat::kOk || !isUnrecordedEdit(record, fresh))
        return false;
    queueEdit(record, fresh, path);
    return true;
}

// True while the file has an edit that is waiting for upload. The order of the two tests matters:
// a file already in the queue is not looked at again or queued twice.
bool OvFsSyncEngine::holdsUnlinkedEdit(const OvFsInfo& own, const OvString& path)
{
    // Not queued yet, the watcher's event is still on its way: the edit is
    // queued here, as its event would have it.
    return m_context.uploads.isUploadQueued(own.getDsId()) || queueIfEdited(own, path);
}

// True when the file's bytes are those of the latest version; the fresh stat is then recorded and
// the caller has nothing to upload. The group must have a last key, because that key is written
// into the record.
bool OvFsSyncEngine::recordsLatestVersion(const OvString& path, const OvFsInfo& info, const OvFsInfo& stored)
{
    int32_t status = 0;
    std::unique_ptr<OvDatastoreObject> object = fetch(stored.getDsId(), status);
    // The cast of a null pointer is null again, so a failed fetch and an object that is no file
    // group meet in the same test.
    auto* group = dynamic_cast<OvFileGroup*>(object.get());
    if (!group || group->getLastKey().empty() || !isIdenticalContent(path, info.getFileSize(), *group))
        return false;
    OV_LOG(s_plog, 6, L"[fs] edit " << stored.getDsId() << L" at \"" << path << L"\" holds its latest version "
                                    << group->getLastKey() << L" already: recorded, no new version");
    OvFsInfo record(info, 0);
    record.copyFields(stored, kEngineKeptFields);
    // Path and key are set after the copy, so these values stand: the record keeps its folded path
    // and takes the group's last key in place of the key it had.
    record.setFsPath(stored.getFsPath());
    record.setFileKey(group->getLastKey());
    m_context.db.saveFileRecord(record);
    return true;
}

void OvFsSyncEngine::freeXattrs(const OvString&, OvFsInfo&, std::unique_ptr<OvXattrSet> xattrs, OvFsInfo*)
{
    // Extended attributes are not synced: the set is only released.
    xattrs.reset();
}

void OvFsSyncEngine::rescanVolume(const OvString& volumeKey)
{
    OV_LOG(s_plog, 6, L"[fs] changes lost on volume \"" << volumeKey << L"\": its roots are scanned again");
    // With events lost it is not known which paths changed, so the roots under the volume are
    // scanned whole.
    std::list<OvString> roots;
    m_context.roots.getRootFolderMap().getRootPathsUnder(engineFold(volumeKey), roots);
    for (const OvString& root : roots)
        m_context.scans.scanPath(engineFold(root));
}

// -- attributes ---------------------------------------------------------------

void OvFsSyncEngine::applyLocalAttributes(const OvFsInfo& info, const OvFsInfo& stored)
{
    const uint32_t before = stored.getNativeAttributes();
    const uint32_t after = info.getNativeAttributes();
    // The XOR leaves just the bits that differ: 0x20 against 0x22 gives 0x02. Differences outside
    // the applied mask are not passed on to the object.
    if (((before ^ after) & OvFsFileStat::kAppliedMask) == 0) {
        OV_LOG(s_plog, 8, L"[fs] edit " << stored.getDsId() << L" at \"" << info.getFsPath()
                                        << L"\" ignoring attrs change from " << getFileAttributesText(before)
                                        << L" to " << getFileAttributesText(after));
        return;
    }
    OV_LOG(s_plog, 6, L"[fs] edit " << stored.getDsId() << L" at \"" << info.getFsPath() << L"\" changed attrs from "
                                    << getFileAttributesText(before) << L" to " << getFileAttributesText(after));
    int32_t status = 0;
    std::unique_ptr<OvDatastoreObject> object = fetch(stored.getDsId(), status);
    auto* common = dynamic_cast<OvFsCommonFile*>(object.get());
    if (!common)
        return;
    const bool hidden = (after & kEngineHiddenAttribute) != 0;
    // Avoids a save, and the change event it would bring, when the object already has these
    // values. The hidden flag is tested as well because it is stored apart from the attribute
    // bits.
    if (common->isHidden() == hidden && common->getAttributes() == after)
        return;
    common->setHidden(hidden);
    common->setAttributes(after);
    m_context.util.getSaver().saveObject(*object);
}

// The other direction from applyLocalAttributes: puts the object's attributes on the local file.
// Zero means the object states none, and the file is left alone. With save false, record is
// updated in memory and the caller has to store it.
void OvFsSyncEngine::applyDsAttributes(const OvString& path, const OvFsCommonFile& file, OvFsInfo& record, bool save)
{
    const uint32_t wanted = file.getAttributes();
    if (wanted == 0 || wanted == record.getNativeAttributes())
        return;
    OV_LOG(s_plog, 6, L"[ds] update " << record.getDsId() << L" at \"" << path << L"\" attrs changed from "
                                      << getFileAttributesText(record.getNativeAttributes()) << L" to "
                                      << getFileAttributesText(wanted));
    // Each change the call declares is expected before it happens; when
    // nothing changed (or it failed) they are withdrawn again, newest first.
    ovplatform::DeclaredChanges declared;
    bool changed = false;
    expectEditEvent(m_context.watcher, engineFold(path));
    const int result = OvFsFileStat::applyAttributes(path, wanted, changed, declared);
    if (result != 0 || !changed) {
        cancelExpectedEvent(m_context.watcher, engineFold(path));
        // Success without a change goes on: the file already has the attributes and it is the
        // record that is behind, so it is refreshed below.
        if (result != 0)
            return;
    }
    OvString canonical;
    OvFsInfo fresh;
    if (OvFsFileStat::statEntry(path, canonical, fresh) != OvFsFileStat::kOk)
        return;
    // Takes what the disk reports and not what was wanted, because a file system may not keep each
    // bit. The record then agrees with the next stat.
    record.setNativeAttributes(fresh.getNativeAttributes());
    if (save)
        m_context.db.saveFileRecord(record);
}

// -- versions -------------------------------------------------------------

void OvFsSyncEngine::saveStubRecord(const OvDsId& id, const OvString& path, const OvString& key)
{
    // Records a version that has no file here yet. The id of -1 is what isStub tests for, and the
    // normal attribute keeps the attributes from being zero, the value that stands for a missing
    // entry in a stat.
    OvFsInfo record;
    record.setFsPath(engineFold(path));
    record.setDsId(id);
    record.setFileKey(key);
    record.setFsId(-1);
    record.setNativeAttributes(record.getNativeAttributes() | kEngineNormalAttribute);
    m_context.db.saveFileRecord(record);
}

// Ties the version to its local file by a storage key from the "FsSync" provider, then saves the
// group. That save also carries changes the caller made to the group before. On failure nothing is
// saved.
bool OvFsSyncEngine::linkVersionHere(OvFileGroup& group, const OvString& key)
{
    OvFileInfo* version = group.getFileInfo(key);
    OvStorageProvider* provider = OvStorageManager::instance().getProvider(L"FsSync");
    if (!version || !provider)
        return false;
    try {
        OvString storageKey;
        OvString storageClass;
        if (provider->createStorageKey(group, key, &m_context.util.getSession(), storageKey, storageClass,
                                       nullptr) != 0)
            return false;
        // Key and class are set together once the provider has succeeded, so the version never has
        // a new key beside an old class.
        version->setStorageKey(storageKey);
        version->setStorageClass(storageClass);
    } catch (const OvStorageException& e) {
        OV_LOG(s_plog, 5, L"exception creating storage key for " << group.getPath() << L":" << key << L" "
                                                                 << e.getMessage());
        return false;
    }
    return m_context.util.getSaver().saveObject(group);
}

// Makes a file that already has the right bytes count as downloaded: the version is marked local,
// the file gets the version's modified time, and the link is saved. False if the version is gone
// or the link fails.
bool OvFsSyncEngine::simulateDownload(OvFileGroup& group, const OvString& key, const OvString& path)
{
    // Done first, so that a running download does not write to a file which is already complete.
    cancelPendingDownload(group.getPath());
    OvFileInfo* version = group.getFileInfo(key);
    if (!version) {
        OV_LOG(s_plog, 6, L"can't simulate download of " << group.getPath() << L":" << key << L" file was pruned");
        return false;
    }
    // Set in memory; linkVersionHere at the end saves these along with the storage key.
    version->setLocalSize(version->getTotalSize());
    version->setHaveLocalCopy(true);
    const int64_t modified = version->getLastModified();
    // Without a usable time the file keeps its own. Neither this nor a failure to set the time
    // stops the link, since the bytes are right either way.
    if (modified <= 0) {
        OV_LOG(s_plog, 5, group.getPath() << L":" << key << L" has invalid last mod time " << modified);
    } else {
        ovplatform::DeclaredChanges declared;
        expectEditEvent(m_context.watcher, engineFold(path));
        const int status = OvFsFileStat::setLastWriteTime(path, modified, declared);
        if (status != 0) {
            OV_LOG(s_plog, 5, L"failed setting last modified time of \"" << path << L"\" to " << modified
                                                                        << L" with status "
                                                                        << OvFsFileStat::statusName(status));
            cancelExpectedEvent(m_context.watcher, engineFold(path));
        }
    }
    return linkVersionHere(group, key);
}

// Brings a version from the place its storage key names to target, records it and links it there.
// The old key must be read first, because linkVersionHere replaces it with the new one.
void OvFsSyncEngine::copyFromImportPath(OvFileGroup& group, const OvString& key, const OvString& target)
{
    cancelPendingDownload(group.getPath());
    OvFileInfo* version = group.getFileInfo(key);
    if (!version) {
        OV_LOG(s_plog, 6, L"can't copy " << group.getPath() << L":" << key << L" from import path: file was pruned");
        return;
    }
    OvPath sourcePath;
    int status = 0;
    try {
        status = OvStorageManager::storageKeyToPath(version->getStorageKey(), sourcePath);
    } catch (const OvStorageException& e) {
        // Brings an exception and a returned error to one status, so a single test handles both.
        status = e.getCode();
    }
    if (status != 0) {
        OV_LOG(s_plog, 5, L"failed migrating key for " << group.getPath() << L":" << key << L" with status "
                                                       << status);
        return;
    }
    const OvString source = sourcePath.getPath();
    // When source and target are the same path the file is already in place, and it is recorded
    // and linked without a copy.
    if (engineFold(source) != engineFold(target)) {
        ovplatform::DeclaredChanges declared;
        expectAddEvent(m_context.watcher, engineFold(target));
        if (!ovplatform::copyFile(ovToOsString(source), ovToOsString(target), declared)) {
            // Read before anything else is called, because a later call could replace the last
            // error.
            const uint32_t error = ovplatform::getLastError();
            cancelExpectedEvent(m_context.watcher, engineFold(target));
            OV_LOG(s_plog, 5, L"failed copy " << group.getPath() << L":" << key << L" from \"" << source << L"\" to \""
                                              << target << L"\" with error " << error << L": "
                                              << engineErrorText(error));
            return;
        }
    }
    OvString canonical;
    OvFsInfo record;
    // The stat is taken after the copy, so the record describes the target and not the source,
    // whose file id would differ.
    if (OvFsFileStat::statEntry(target, canonical, record) == OvFsFileStat::kOk) {
        record.setDsId(group.getPath());
        record.setFileKey(key);
        m_context.db.saveFileRecord(record);
    }
    linkVersionHere(group, key);
}

// -- temporary monitored area -------------------------------------------------

void OvFsSyncEngine::startTempMonArea()
{
    // The steps depend on each other: the directory must exist to be watched, and its volume is
    // looked up after the watch was added. Any failure ends the setup early.
    const OvString& area = m_context.tempMonArea;
    const std::string native = ovToOsString(area);
    ovplatform::EntryStatus status;
    if (ovplatform::statNoFollow(native, status) != 0) {
        const int error = OvFileOp::mkdir(area, true);
        // 17 is EEXIST on Linux: the directory appeared between the stat and the mkdir, which
        // serves just as well.
        if (error != 0 && error != 17) {
            OV_LOG(s_plog, 5, L"failed mkdir temp mon area at \"" << area << L"\" with err " << error << L": "
                                                                   << ovFromOsString(std::strerror(error)));
            return;
        }
    }
    if (m_context.watcher.addSyncedFolder(area, {}) != 0)
        return;
    std::shared_ptr<OvFsMonitoredVolume> volume = m_context.watcher.findVolume(engineFold(area));
    if (!volume)
        return;
    OvFsMonitoredVolume::setAppDataArea(engineFold(area));
    volume->setAppData(true);
}

// Clears the temporary mark on the file groups the query returns and saves each. It does not
// delete files from the area.
void OvFsSyncEngine::cleanTempMonArea()
{
    if (!m_context.queries)
        return;
    OvResultAggregator<OvDatastoreObject> results(&m_context.queries->getSecondarySession());
    m_context.queries->queryTempMonitoredFiles(&results);
    std::vector<std::unique_ptr<OvDatastoreObject>>* found = nullptr;
    // As with other aggregated queries, a failure is thrown by getResults; the marks then stay as
    // they are.
    try {
        found = &results.getResults();
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"the temp mon area query failed: " << e.getMessage());
        return;
    }
    for (std::unique_ptr<OvDatastoreObject>& object : *found) {
        auto* group = dynamic_cast<OvFileGroup*>(object.get());
        if (!group)
            continue;
        OV_LOG(s_plog, 7, L"cleaning " << group->getPath() << L" from temp mon area");
        group->setTempMonitored(false);
        m_context.util.getSaver().saveObject(*group);
    }
}

// Builds area, unique part of the id, and local name into one path. The middle folder keeps equal
// names apart: ids with unique parts 12 and 13, both named "a.txt", get "12/a.txt" and "13/a.txt".
// Nothing is created on disk here.
bool OvFsSyncEngine::getTempMonPath(const OvDsId& id, OvString& out)
{
    int32_t status = 0;
    std::unique_ptr<OvDatastoreObject> object = fetch(id, status);
    auto* group = dynamic_cast<OvFileGroup*>(object.get());
    if (!group)
        return false;
    // The group's name is the account's: made a local name and checked
    // inside the area like any target, so the path handed out is the one
    // the download lands at and never one outside the area.
    const OvString target =
        m_context.tempMonArea + L"/" + id.getUniquePart() + L"/" + OvFsLocalTarget::localName(group->getName());
    // check returns the reason for a refusal, and an empty text when the target is accepted. out
    // is written in the second case alone.
    const OvString refused = OvFsLocalTarget::check(m_context.tempMonArea, target);
    if (!refused.empty()) {
        OV_LOG(s_plog, 4, L"no temporary path for " << id << L": " << refused);
        return false;
    }
    out = target;
    return true;
}
