// The engine's datastore side, the reverse of its local events: changed
// objects of the account become folders, moves, renames and downloads on
// disk, clashes of two objects over one name are settled by DsId, removed
// objects go to the Trash; and the key check the download side shares. Runs
// on the engine's "fs" thread like the local side, without a lock. Every
// name from the account is made a local name that stays in its folder, and
// every target is checked to lie inside its sync root before a disk call.
#include "OvFsSyncEngine.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <typeinfo>
#include <utility>

#include <sys/stat.h>

#include "OvChildSpec.h"
#include "OvCompOp.h"
#include "OvDatastoreObject.h"
#include "OvDatastoreSession.h"
#include "OvDsId.h"
#include "OvDsIdManager.h"
#include "OvFileGroup.h"
#include "OvFileInfo.h"
#include "OvFsDownloadListener.h"
#include "OvFileOp.h"
#include "OvFileReference.h"
#include "OvFolder.h"
#include "OvFsCloudMover.h"
#include "OvFsCommonFile.h"
#include "OvFsLocalTarget.h"
#include "OvFsPathResolver.h"
#include "OvFsQueryManager.h"
#include "OvFsRootFolderMap.h"
#include "OvFsSyncDsUtil.h"
#include "OvPath.h"
#include "OvPlatformError.h"
#include "OvFileKey.h"
#include "OvFileNameHandler.h"
#include "OvFsDb.h"
#include "OvFsExpectedEvents.h"
#include "OvFsFileStat.h"
#include "OvFsInfo.h"
#include "OvFsLocalExclusionSet.h"
#include "OvFsRecycler.h"
#include "OvFsRootsManager.h"
#include "OvFsSyncRetryManager.h"
#include "OvFsWatcher.h"
#include "OvLog.h"
#include "OvPlatformFile.h"
#include "OvQuery.h"
#include "OvQueryListener.h"
#include "OvQuerySession.h"
#include "OvRecordChanges.h"
#include "OvRootFolder.h"
#include "OvString.h"

namespace {

// OvFileOp::mkdir's answer for a directory that exists.
constexpr int kDsEventsAlreadyExists = 17;
// Bit 0x1 of "df": the removal concerns the datastore records only.
constexpr uint32_t kDsEventsRecordsOnly = 0x1;

OvString dsEventsFold(const OvString& path)
{
    OvString folded = path;
    OvFileNameHandler::toUpperCase(folded);
    return folded;
}

// The object's name as a local name that stays in its folder.
OvString dsEventsLocalName(const OvFsCommonFile& file)
{
    return OvFsLocalTarget::localName(file.getName());
}

OvString dsEventsName(const OvString& path)
{
    const size_t slash = path.rfind(L'/');
    return slash == OvString::npos ? path : path.substr(slash + 1);
}

// The tie-break between two objects that claim one local path: the lower
// DsId text keeps it.
bool dsEventsKeepsName(const OvDsId& a, const OvDsId& b)
{
    return a.getPath() < b.getPath();
}

// Moves every child the query hands it from one folder to another. Its
// callbacks run on the query session's threads while the engine's thread
// waits, so the end of the run is handed over under a lock.
class DsEventsReparentListener : public OvQueryListener {
public:
    DsEventsReparentListener(OvQuerySession* session, OvFsDsSaveHandler& saver, const OvDsId& from, const OvDsId& to)
        : OvQueryListener(session), m_saver(saver), m_from(from), m_to(to)
    {
    }

    void handleUpdate(std::unique_ptr<OvDatastoreObject> object, std::unique_ptr<OvRecordChanges>, bool) override
    {
        if (!object)
            return;
        OV_LOG(OvFsSyncEngine::s_plog, 7, L"reparenting " << object->getPath() << L" from " << m_from << L" to "
                                                          << m_to);
        OvFolder::moveToFolder(*object, m_to, m_from);
        if (!m_saver.saveObject(*object))
            finish(false);
    }
    void updatesComplete() override { finish(true); }
    void handleError() override { finish(false); }

    // True once every child moved; false on an error, a failed save or
    // when the run did not end in time.
    bool wait(int seconds)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_done.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_finished; });
        return m_finished && m_ok;
    }

private:
    void finish(bool ok)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ok = m_ok && ok;
        m_finished = true;
        m_done.notify_all();
    }

    OvFsDsSaveHandler& m_saver;
    const OvDsId m_from;
    const OvDsId m_to;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    bool m_ok = true;
};

} // namespace

void OvFsSyncEngine::handleDsUpdate(std::unique_ptr<OvDatastoreObject> object)
{
    // A root's update comes here only from the retry manager (a root folder
    // that could not be made or watched): the roots manager links roots,
    // and holds their updates back itself.
    if (dynamic_cast<OvRootFolder*>(object.get())) {
        m_context.roots.handleRootUpdate(std::unique_ptr<OvRootFolder>(static_cast<OvRootFolder*>(object.release())));
        return;
    }
    if (!object)
        return;
    if (m_context.roots.isDeferring()) {
        holdDsChange(std::move(object), false);
        return;
    }
    OvPath membership;
    if (!OvFsSyncDsUtil::getFolderMembershipPath(*object, membership)) {
        OV_LOG(s_plog, 5, L"[ds] update " << object->getPath() << L" has no parent folder");
        return;
    }
    const OvDsId parent(membership);
    if (auto* common = dynamic_cast<OvFsCommonFile*>(object.get())) {
        if (common->updateLocalName()) {
            OV_LOG(s_plog, 6, L"[ds] update " << object->getPath() << L" set local dn to \"" << common->getLfn()
                                              << L"\" instead of \"" << object->getDn() << L"\"");
            m_context.util.getSaver().saveObject(*object);
        }
    }
    if (auto* group = dynamic_cast<OvFileGroup*>(object.get())) {
        handleDsUpdateFile(*group, parent);
        return;
    }
    if (auto* folder = dynamic_cast<OvFolder*>(object.get())) {
        handleDsUpdateFolder(*folder, parent);
        return;
    }
    OV_LOG(s_plog, 5, L"[ds] update " << object->getPath() << L" of unexpected type "
                                      << ovFromOsString(typeid(*object).name()));
}

void OvFsSyncEngine::handleDsEcho(std::unique_ptr<OvDatastoreObject> object)
{
    struct EchoScope {
        explicit EchoScope(bool& flag) : m_flag(flag) { m_flag = true; }
        ~EchoScope() { m_flag = false; }
        bool& m_flag;
    } scope(m_handlingEcho);
    handleDsUpdate(std::move(object));
}

bool OvFsSyncEngine::longPathOf(const OvString& folded, OvString& out, int& status)
{
    status = OvFsFileStat::getLongPathName(folded, out);
    return status == 0;
}

bool OvFsSyncEngine::isInTempMonArea(const OvString& path) const
{
    const OvString& area = m_context.tempMonArea;
    const OvString prefix = dsEventsFold(area) + L"/";
    return !area.empty() && dsEventsFold(path).compare(0, prefix.size(), prefix) == 0 &&
           OvFsLocalTarget::check(path.substr(0, area.size()), path).empty();
}

bool OvFsSyncEngine::conflictTargetAllowed(const OvString& target)
{
    const OvString refused = checkInsideRoot(target);
    if (refused.empty())
        return true;
    OV_LOG(s_plog, 4, L"conflict copy not moved aside: " << refused);
    return false;
}

OvString OvFsSyncEngine::checkInsideRoot(const OvString& target)
{
    OvDsId rootId;
    OvString rootFolded;
    OvString rootPath;
    if (!m_context.roots.getRootFolderMap().findEnclosingRoot(dsEventsFold(target), rootId, rootFolded) ||
        OvFsFileStat::getLongPathName(rootFolded, rootPath) != 0)
        return L"\"" + target + L"\" lies in no sync root";
    return OvFsLocalTarget::check(rootPath, target);
}

void OvFsSyncEngine::handleDsUpdateFolder(OvFolder& folder, const OvDsId& parent)
{
    const OvDsId id(folder.getPath());
    std::unique_ptr<OvFsInfo> parentRecord;
    if (m_context.db.getByDsId(parent, parentRecord) != OV_DB_SUCCESS || !parentRecord) {
        // The parent is not synced on this computer.
        std::unique_ptr<OvFsInfo> own;
        if (m_context.db.getByDsId(id, own) != OV_DB_SUCCESS || !own) {
            OV_LOG(s_plog, 8, L"[ds] update folder " << id << L" named \"" << folder.getDn()
                                                     << L"\" not in fsdb, nor is its parent " << parent);
            return;
        }
        moveFolderToCache(*own, parent);
        return;
    }
    OvString parentPath;
    int status = 0;
    if (!longPathOf(parentRecord->getFsPath(), parentPath, status)) {
        OV_LOG(s_plog, 6, L"[ds] update folder " << id << L" named \"" << folder.getDn() << L"\" couldn't stat parent "
                                                 << parent << L" at \"" << parentRecord->getFsPath()
                                                 << L"\": " << OvFsFileStat::statusName(status));
        return;
    }
    const OvString name = dsEventsLocalName(folder);
    const OvString target = parentPath + L"/" + name;
    const OvString refused = checkInsideRoot(target);
    if (!refused.empty()) {
        OV_LOG(s_plog, 4, L"[ds] update folder " << id << L" not placed: " << refused);
        return;
    }
    const OvString folded = dsEventsFold(target);
    std::unique_ptr<OvFsInfo> here;
    m_context.db.get(folded, here);
    if (here && here->getDsId() == id) {
        if (m_handlingEcho) {
            OV_LOG(s_plog, 7, L"[ds] update folder " << id << L" at \"" << target
                                                     << L"\" is the echo of the engine's own save: left as on disk");
            return;
        }
        OvString current;
        if (!longPathOf(here->getFsPath(), current, status)) {
            OV_LOG(s_plog, 6, L"[ds] update folder " << id << L" at \"" << target
                                                     << L"\" in ds and fsdb, failed stat: "
                                                     << OvFsFileStat::statusName(status));
            return;
        }
        applyDsAttributes(current, folder, *here, true);
        const OvString onDisk = dsEventsName(current);
        if (onDisk == name) {
            OV_LOG(s_plog, 7, L"[ds] update folder " << id << L" in sync at \"" << current << L"\"");
            return;
        }
        OV_LOG(s_plog, 6, L"[ds] update folder " << id << L" at \"" << current
                                                 << L"\" in ds and fsdb was case-changed from \"" << onDisk
                                                 << L"\" to \"" << name << L"\"");
        ovplatform::DeclaredChanges declared;
        expectMoveEvents(m_context.watcher, dsEventsFold(current), folded);
        if (!ovplatform::moveFile(ovToOsString(current), ovToOsString(target), 0, declared))
            cancelExpectedMove(m_context.watcher, dsEventsFold(current), folded);
        return;
    }
    if (here) {
        const bool file = (here->getNativeAttributes() & OvFsInfo::kDirectoryAttribute) == 0;
        OV_LOG(s_plog, 6, L"[ds] update folder " << id << L" name conflicts with " << (file ? L"file " : L"folder ")
                                                 << here->getDsId() << L" at \"" << target << L"\"");
        if (!file || !(here->getReconcileFlags() & OvFsInfo::kFirstSave)) {
            handleUpdateConflictFolder(folder, *here);
            return;
        }
        if (!moveLocalFileAsideForFolder(id, parent, target, here.get()))
            return;
        here.reset();
    }
    std::unique_ptr<OvFsInfo> moved;
    if (m_context.db.getByDsId(id, moved) == OV_DB_SUCCESS && moved) {
        const OvString from = moved->getFsPath();
        OvString source;
        if (!longPathOf(from, source, status) || !checkInsideRoot(source).empty()) {
            OV_LOG(s_plog, 5, L"[ds] update folder " << id << L" failed finding \"" << from << L"\" to move");
            if (m_context.retries)
                m_context.retries->retryUpdateLater(*moved);
            return;
        }
        OV_LOG(s_plog, 6, L"[ds] update folder " << id << L" moved from \"" << source << L"\" to \"" << target
                                                 << L"\"");
        ovplatform::DeclaredChanges declared;
        expectMoveEvents(m_context.watcher, from, folded);
        if (!ovplatform::moveFile(ovToOsString(source), ovToOsString(target), 0, declared)) {
            const int error = errno;
            cancelExpectedMove(m_context.watcher, from, folded);
            OV_LOG(s_plog, 5, L"failed move from \"" << source << L"\" to \"" << target << L"\" with error "
                                                     << error << L": " << ovFromOsString(std::strerror(error)));
            if (m_context.retries)
                m_context.retries->retryUpdateLater(*moved);
            return;
        }
        OvString canonical;
        OvFsInfo fresh;
        if (OvFsFileStat::statEntry(target, canonical, fresh) == OvFsFileStat::kOk) {
            fresh.setDsId(id);
            fresh.setFileKey(moved->getFileKey());
            fresh.setReconcileFlags(moved->getReconcileFlags());
            fresh.setReconcileChid(moved->getReconcileChid());
            *moved = fresh;
        } else {
            OV_LOG(s_plog, 5, L"stat failed at \"" << target << L"\" for newly moved folder " << id);
            moved->setFsPath(folded);
        }
        m_context.db.removeFileRecord(from);
        m_context.db.saveFileRecord(*moved);
        m_context.db.renameDescendants(from, folded);
        if (m_context.queries)
            m_context.queries->queryChildren(nullptr, folder);
        return;
    }
    if (!moveLocalFileAsideForFolder(id, parent, target, nullptr))
        return;
    OV_LOG(s_plog, 6, L"[ds] update folder " << id << L" not in fsdb needs mkdir at \"" << target << L"\"");
    expectAddEvent(m_context.watcher, folded);
    const int error = OvFileOp::mkdir(target, false);
    if (error != 0) {
        cancelExpectedEvent(m_context.watcher, folded);
        if (error != kDsEventsAlreadyExists) {
            OV_LOG(s_plog, 5, L"failed mkdir at \"" << target << L"\" with error " << error);
            return;
        }
    }
    OvString canonical;
    OvFsInfo record;
    if (OvFsFileStat::statEntry(target, canonical, record) != OvFsFileStat::kOk) {
        OV_LOG(s_plog, 5, L"stat failed at \"" << target << L"\" for newly added folder " << id);
        record.setFsPath(folded);
        record.setNativeAttributes(OvFsInfo::kDirectoryAttribute);
        record.setFileSize(0);
    }
    record.setDsId(id);
    applyDsAttributes(target, folder, record, false);
    m_context.db.saveFileRecord(record);
    if (m_context.queries)
        m_context.queries->queryChildren(nullptr, folder);
}

bool OvFsSyncEngine::moveLocalFileAsideForFolder(const OvDsId& id, const OvDsId& parent, const OvString& target,
                                                 OvFsInfo* stored)
{
    OvString current = target;
    if (stored) {
        int status = 0;
        if (!longPathOf(stored->getFsPath(), current, status))
            current = target;
    }
    ovplatform::EntryStatus entry;
    if (ovplatform::statNoFollow(ovToOsString(current), entry) != 0)
        return true;
    const mode_t type = static_cast<mode_t>(entry.mode) & S_IFMT;
    if (type == S_IFDIR)
        return true;
    if (type != S_IFREG) {
        // Not a file the engine syncs: left as it is, and so is the folder.
        OV_LOG(s_plog, 5, L"[ds] update folder " << id << L" not placed: \"" << current
                                                 << L"\" is taken by an entry that is neither file nor folder");
        return false;
    }
    const size_t slash = current.rfind(L'/');
    const OvString directory = current.substr(0, slash);
    const OvString name = current.substr(slash + 1);
    OvString renamed;
    OvString aside;
    if (!m_context.util.makeConflictName(parent, m_context.workspace, directory, name, renamed, &aside)) {
        OV_LOG(s_plog, 5, L"[ds] update folder " << id << L" name conflicts with local file \"" << current
                                                 << L"\": failed generating a new name");
        return false;
    }
    // The file's own place and the name it moves to must both lie in the
    // root, whatever stands on the way now.
    if (!checkInsideRoot(current).empty() || !conflictTargetAllowed(aside))
        return false;
    OV_LOG(s_plog, 6, L"[ds] update folder " << id << L" name conflicts with local file \"" << current
                                             << L"\": moving the file to \"" << renamed << L"\"");
    if (!moveFileAside(current, aside))
        return false;
    OvString canonical;
    OvFsInfo fresh;
    const int status = OvFsFileStat::statEntry(aside, canonical, fresh);
    if (status != OvFsFileStat::kOk) {
        // The watcher's own look at the folder finds it later.
        OV_LOG(s_plog, 5, L"failed stating \"" << aside << L"\" with status " << OvFsFileStat::statusName(status));
        if (stored)
            m_context.db.removeFileRecord(stored->getFsPath());
        return true;
    }
    // Handled as if the user had renamed the file: a never-saved file's
    // record follows it and its upload is queued again; an unrecorded one
    // becomes a new file of the account.
    handleMove(current, aside, fresh, stored);
    return true;
}

OvFsCloudMover::Context OvFsSyncEngine::cloudContext()
{
    OvFsCloudMover::Context context;
    context.session = &m_context.util.getSession();
    context.db = &m_context.db;
    context.volumes = &m_context.watcher;
    context.roots = &m_context.roots.getRootFolderMap();
    context.util = &m_context.util;
    context.downloads = m_context.downloads;
    context.dispatcher = &m_context.watcher;
    context.engine = this;
    return context;
}

void OvFsSyncEngine::moveFileToCache(OvFileGroup& group, OvFsInfo& own)
{
    const OvDsId id(group.getPath());
    OvString path;
    int status = 0;
    if (!longPathOf(own.getFsPath(), path, status)) {
        // Nothing left on disk to keep: only the record goes.
        OV_LOG(s_plog, 6, L"[ds] update " << id << L" missing on disk at \"" << own.getFsPath() << L"\"");
        m_context.db.removeFileRecord(own.getFsPath());
        return;
    }
    const OvString refused = checkInsideRoot(path);
    if (!refused.empty()) {
        OV_LOG(s_plog, 4, L"[ds] update " << id << L" not moved to cache: " << refused);
        return;
    }
    // An edit made here meets the group's move elsewhere (a delete on
    // another computer): the file is not the version the move names, and
    // would go to the cache under that version's key, or to this computer's
    // Trash when the cache refuses it, the edit kept nowhere else. Once
    // linked, the edit is the group's latest version, which then moves.
    if (holdsUnlinkedEdit(own, path)) {
        OV_LOG(s_plog, 6, L"[ds] update " << id << L" at \"" << path
                                          << L"\" holds an edit not yet a version: its move to the cache waits");
        if (m_context.retries)
            m_context.retries->retryUpdateLater(own);
        return;
    }
    // The file holds this computer's edit that lost a conflict on the
    // account: a branch beside the group's latest version, its file to be
    // made when the other version came down. The group left instead (the
    // other computer deleted it), and its history keeps the edit only as
    // that dead branch: the file stays here, a conflict copy of its own.
    const OvFileInfo* held = group.getFileInfo(own.getFileKey());
    if (held && held->getPreviousKey() == OvFileInfo::kBranchKey && group.getLastKey() != own.getFileKey()) {
        // Never to the cache under the branch: a failed rename is tried again.
        if (!keepEditAsConflictCopy(id, own, path) && m_context.retries)
            m_context.retries->retryUpdateLater(own);
        return;
    }
    const int32_t result = OvFsCloudMover::moveVersionToCache(cloudContext(), group, own.getFileKey(), path, true);
    if (result == 0) {
        m_context.db.removeFileRecord(own.getFsPath());
        return;
    }
    if (result == 1 || result == 6) {
        if (m_context.retries)
            m_context.retries->retryUpdateLater(own);
        return;
    }
    expectDeleteEvent(m_context.watcher, dsEventsFold(path));
    ovplatform::DeclaredChanges declared;
    const bool recycled = OvFsRecycler::moveToRecycleBin(path, false, declared);
    if (!recycled)
        cancelExpectedEvent(m_context.watcher, dsEventsFold(path));
    m_context.util.markFileObjectAsNotLocal(id, OvString());
    const int removed = m_context.db.removeFileRecord(own.getFsPath());
    OV_LOG(s_plog, 6, L"recovered from moveFileToCache error for " << id << L" at \"" << own.getFsPath()
                                                                   << L"\": recycled: " << recycled
                                                                   << L"; set as not local; removed from db: "
                                                                   << removed);
}

bool OvFsSyncEngine::moveFileAside(const OvString& current, const OvString& aside)
{
    // The watcher is told first, so that the move's own events are not
    // taken for the user's.
    const OvString from = dsEventsFold(current);
    ovplatform::DeclaredChanges declared;
    expectMoveEvents(m_context.watcher, from, dsEventsFold(aside));
    if (ovplatform::moveFile(ovToOsString(current), ovToOsString(aside), 0, declared))
        return true;
    const int error = errno;
    cancelExpectedMove(m_context.watcher, from, dsEventsFold(aside));
    OV_LOG(s_plog, 5, L"failed move from \"" << current << L"\" to \"" << aside << L"\" with error " << error << L": "
                                             << ovFromOsString(std::strerror(error)));
    return false;
}

bool OvFsSyncEngine::keepEditAsConflictCopy(const OvDsId& id, const OvFsInfo& own, const OvString& path)
{
    const size_t slash = path.rfind(L'/');
    if (slash == OvString::npos || slash == 0)
        return false;
    const OvString directory = path.substr(0, slash);
    std::unique_ptr<OvFsInfo> folder;
    if (m_context.db.get(dsEventsFold(directory), folder) != OV_DB_SUCCESS || !folder)
        return false;
    OvString renamed;
    OvString aside;
    if (!m_context.util.makeConflictName(folder->getDsId(), m_context.workspace, directory, path.substr(slash + 1), renamed,
                                         &aside) ||
        !conflictTargetAllowed(aside)) {
        OV_LOG(s_plog, 5, L"[ds] update " << id << L" at \"" << path << L"\": no conflict name for the edit");
        return false;
    }
    OV_LOG(s_plog, 6, L"[ds] update " << id << L" left, and \"" << path << L"\" holds this computer's edit that lost "
                                      << L"a conflict (" << own.getFileKey() << L"): kept as \"" << renamed << L"\"");
    // The group goes on where the account moved it; the file is no longer
    // its file, and the rename below makes it a new one.
    m_context.db.removeFileRecord(own.getFsPath());
    if (!moveFileAside(path, aside)) {
        // Recorded again as it was, for the retry.
        OvFsInfo back = own;
        m_context.db.saveFileRecord(back);
        return false;
    }
    OvString canonical;
    OvFsInfo fresh;
    if (OvFsFileStat::statEntry(aside, canonical, fresh) == OvFsFileStat::kOk)
        handleMove(path, aside, fresh, nullptr);
    // Otherwise the watcher's own look at the folder finds it.
    return true;
}

void OvFsSyncEngine::moveFolderToCache(OvFsInfo& own, const OvDsId& parent)
{
    const OvDsId id = own.getDsId();
    if (own.getReconcileFlags() & OvFsCloudMover::kMovingToCacheFlag) {
        OV_LOG(s_plog, 6, L"[ds] update folder " << id << L" in fsdb at \"" << own.getFsPath() << L"\" parented to "
                                                 << parent << L" needs move to cache (reconciliation flag)");
        OvFsCloudMover(cloudContext(), own).moveToCache();
        return;
    }
    OvString path;
    OvFsInfo fresh;
    const int status = OvFsFileStat::statEntry(own.getFsPath(), path, fresh);
    if (status == OvFsFileStat::kNotFound) {
        OV_LOG(s_plog, 6, L"[ds] update folder " << id << L" parented to " << parent << L" missing on disk at \""
                                                 << own.getFsPath() << L"\"");
        return;
    }
    if (status != OvFsFileStat::kOk && status != OvFsFileStat::kExcluded) {
        OV_LOG(s_plog, 5, L"[ds] update folder " << id << L" parented to " << parent << L" failed stat at \""
                                                 << own.getFsPath() << L"\": " << OvFsFileStat::statusName(status));
        return;
    }
    OV_LOG(s_plog, 6, L"[ds] update folder " << id << L" parented to " << parent << L" needs move to cache from \""
                                             << path << L"\"");
    fresh.setDsId(id);
    fresh.setFileKey(own.getFileKey());
    fresh.setReconcileFlags(own.getReconcileFlags());
    fresh.setReconcileChid(own.getReconcileChid());
    OvFsCloudMover(cloudContext(), fresh).moveToCache();
}

bool OvFsSyncEngine::isKeyCurrent(const OvString& stored, const OvString& latest)
{
    try {
        const OvParsedFileKey have = ovParseFileKey(stored);
        const OvParsedFileKey want = ovParseFileKey(latest);
        return have.volumeId == want.volumeId && have.counter >= want.counter;
    } catch (const OvFileKeyFormatException&) {
        OV_LOG(s_plog, 5, L"exception constructing versions from " << stored << L" and " << latest);
        return true;
    }
}

void OvFsSyncEngine::holdDsChange(std::unique_ptr<OvDatastoreObject> object, bool removed)
{
    m_heldDsIds.insert(object->getPath().getPath());
    m_heldDsChanges.push_back(HeldDsChange{std::move(object), removed, m_handlingEcho});
}

void OvFsSyncEngine::handleHeldDsChanges()
{
    std::vector<HeldDsChange> held;
    held.swap(m_heldDsChanges);
    if (!held.empty())
        OV_LOG(s_plog, 6, L"[ds] handling " << held.size() << L" changes that came while root updates were held back");
    for (HeldDsChange& change : held) {
        const auto id = m_heldDsIds.find(change.object->getPath().getPath());
        if (id != m_heldDsIds.end())
            m_heldDsIds.erase(id);
        if (change.removed)
            handleDsRemove(std::move(change.object));
        else if (change.echo)
            handleDsEcho(std::move(change.object));
        else
            handleDsUpdate(std::move(change.object));
    }
}

void OvFsSyncEngine::handleDsRemove(std::unique_ptr<OvDatastoreObject> object)
{
    if (!object)
        return;
    if (m_context.roots.isDeferring()) {
        holdDsChange(std::move(object), true);
        return;
    }
    if (auto* root = dynamic_cast<OvRootFolder*>(object.get())) {
        OV_LOG(s_plog, 6, L"[ds] remove " << object->getPath() << L" named \"" << root->getDn()
                                          << L"\" root folder");
        object.release();
        m_context.roots.handleRootRemove(std::unique_ptr<OvRootFolder>(root));
        return;
    }
    std::unique_ptr<OvFsInfo> record;
    if (m_context.db.getByDsId(OvDsId(object->getPath()), record) != OV_DB_SUCCESS || !record)
        return;
    if (object->getDf() & kDsEventsRecordsOnly) {
        OV_LOG(s_plog, 6, L"[ds] remove " << object->getPath() << L" at \"" << record->getFsPath()
                                          << L"\" metadata only: " << object->getDf());
        m_context.db.removeFileRecord(record->getFsPath());
        if (record->getNativeAttributes() & OvFsInfo::kDirectoryAttribute) {
            // Roots nested below the folder keep their records: they are
            // synced in their own right.
            std::unique_ptr<OvFsLocalExclusionSet> nested =
                m_context.roots.getNestedRootExclusions(record->getFsPath());
            m_context.db.deleteDescendants(record->getFsPath(), nested.get());
        }
        return;
    }
    removeLocalEntry(*record);
}

void OvFsSyncEngine::removeLocalEntry(const OvFsInfo& record)
{
    const OvString& folded = record.getFsPath();
    const bool folder = (record.getNativeAttributes() & OvFsInfo::kDirectoryAttribute) != 0;
    const wchar_t* kind = folder ? L"folder" : L"file";
    OvString path;
    OvFsInfo fresh;
    const int status = OvFsFileStat::statEntry(folded, path, fresh);
    if (status == OvFsFileStat::kNotFound) {
        OV_LOG(s_plog, 6, L"[ds] remove " << record.getDsId() << L" at \"" << folded << L"\" missing from disk");
        m_context.db.removeFileRecord(folded);
        return;
    }
    if (status != OvFsFileStat::kOk) {
        OV_LOG(s_plog, 6, L"[ds] remove " << record.getDsId() << L" at \"" << folded << L"\" failed stat with status "
                                          << OvFsFileStat::statusName(status) << L": scheduling retry");
        if (m_context.retries) {
            OvFsInfo retry = record;
            m_context.retries->retryRemoveLater(retry);
        }
        return;
    }
    expectDeleteEvent(m_context.watcher, dsEventsFold(path));
    ovplatform::DeclaredChanges declared;
    if (OvFsRecycler::moveToRecycleBin(path, false, declared)) {
        OV_LOG(s_plog, 6, L"[ds] remove " << record.getDsId() << L" at \"" << path << L"\" moved " << kind
                                          << L" to recycle bin");
        m_context.db.removeFileRecord(folded);
        if (folder)
            m_context.db.deleteDescendants(folded, nullptr);
        return;
    }
    OV_LOG(s_plog, 6, L"[ds] remove " << record.getDsId() << L" at \"" << path << L"\" failed move " << kind
                                      << L" to recycle bin: scheduling retry");
    cancelExpectedEvent(m_context.watcher, dsEventsFold(path));
    if (m_context.retries) {
        OvFsInfo retry = record;
        m_context.retries->retryRemoveLater(retry);
    }
}

void OvFsSyncEngine::handleDsUpdateFile(OvFileGroup& group, const OvDsId& parent)
{
    const OvDsId id(group.getPath());
    const OvString& key = group.getLastKey();
    if (key.empty()) {
        OV_LOG(s_plog, 5, L"[ds] update " << id << L" empty filegroup named \"" << group.getDn()
                                          << L"\" parented to " << parent);
        return;
    }
    if (removeOwnSplitOffCopy(group))
        return;
    OvString target;
    // An opened copy lives in the temporary monitored area only while the
    // file's folder is not synced here: a file restored (or moved) into a
    // synced folder goes there, wherever an earlier open put a copy.
    std::unique_ptr<OvFsInfo> syncedParent;
    if (group.isTempMonitored() &&
        (m_context.db.getByDsId(parent, syncedParent) != OV_DB_SUCCESS || !syncedParent)) {
        if (!getTempMonPath(id, target))
            return;
    } else {
        std::unique_ptr<OvFsInfo> parentRecord;
        if (m_context.db.getByDsId(parent, parentRecord) != OV_DB_SUCCESS || !parentRecord) {
            std::unique_ptr<OvFsInfo> own;
            if (m_context.db.getByDsId(id, own) != OV_DB_SUCCESS || !own) {
                OV_LOG(s_plog, 8, L"[ds] update " << id << L":" << key << L" named \"" << group.getDn()
                                                  << L"\" is not in fsdb, nor is its parent " << parent);
                return;
            }
            OV_LOG(s_plog, 6, L"[ds] update " << id << L":" << key << L" parented to " << parent
                                              << L" in fsdb at \"" << own->getFsPath() << L"\" needs move to cache");
            moveFileToCache(group, *own);
            return;
        }
        OvString parentPath;
        int status = 0;
        if (!longPathOf(parentRecord->getFsPath(), parentPath, status)) {
            OV_LOG(s_plog, 6, L"[ds] update " << id << L":" << key << L" named \"" << group.getDn()
                                              << L"\" waiting for parent " << parent << L" at \""
                                              << parentRecord->getFsPath() << L"\"");
            // The folder's record is stale while a local rename or move of
            // it waits to be handled: the update looks again once it has
            // been, or the version would only land at the next start.
            if (status == OvFsPathResolver::kResolveFailed && m_context.retries)
                m_context.retries->retryUpdateLaterById(id);
            return;
        }
        target = parentPath + L"/" + dsEventsLocalName(group);
        const OvString refused = checkInsideRoot(target);
        if (!refused.empty()) {
            OV_LOG(s_plog, 4, L"[ds] update " << id << L":" << key << L" not placed: " << refused);
            return;
        }
    }
    std::unique_ptr<OvFsInfo> here;
    m_context.db.get(dsEventsFold(target), here);
    if (here && (here->getReconcileFlags() & OvFsInfo::kFirstSave)) {
        if (here->getDsId() == id) {
            OV_LOG(s_plog, 6, L"[ds] update " << id << L":" << key << L" at \"" << target
                                              << L"\" has first save reconcile flag " << here->getReconcileFlags()
                                              << L" in fsdb");
            here->setReconcileFlags(here->getReconcileFlags() & ~OvFsInfo::kFirstSave);
            m_context.db.saveFileRecord(*here);
        } else {
            // A local file never saved yet: the account's file has the
            // name, the local one is moved aside below like any other clash.
            OV_LOG(s_plog, 6, L"[ds] update " << id << L":" << key << L" name conflicts with " << here->getDsId()
                                              << L" never saved");
        }
    }
    if (here && here->getDsId() != id && applyOthersDeparture(*here, parent, target)) {
        const OvDsId departed = here->getDsId();
        here.reset();
        m_context.db.get(dsEventsFold(target), here);
        if (here && here->getDsId() == departed) {
            // The other's entry could not leave yet (its move waits for a
            // retry): this file waits for the name, it is no clash.
            OV_LOG(s_plog, 6, L"[ds] update " << id << L":" << key << L" waits for \"" << target << L"\" to be left by "
                                              << departed);
            if (m_context.retries)
                m_context.retries->retryUpdateLaterById(id);
            return;
        }
    }
    std::unique_ptr<OvFsInfo> own;
    if (!(here && here->getDsId() == id))
        m_context.db.getByDsId(id, own);
    if (here && here->getDsId() == id) {
        updateFileInPlace(group, *here, target);
        return;
    }
    if (here) {
        OvString path;
        int status = 0;
        // Identity by size and content hash, never by size alone.
        if (!own && longPathOf(here->getFsPath(), path, status) &&
            isIdenticalContent(path, here->getFileSize(), group)) {
            resolveIdenticalConflict(group, *here, target);
            return;
        }
        // A clash with the group's own file elsewhere is settled like any
        // other; when the group keeps the name its file then moves here.
        if (!resolveNameConflict(group, *here, parent, target))
            return;
    }
    if (own)
        moveLocalFile(group, *own, target);
    else
        bringFileToPath(group, parent, target);
}

bool OvFsSyncEngine::applyOthersDeparture(const OvFsInfo& here, const OvDsId& parent, const OvString& target)
{
    if (m_applyingDeparture)
        return false;
    const OvDsId otherId = here.getDsId();
    int32_t status = 0;
    std::unique_ptr<OvDatastoreObject> other = fetch(otherId, status);
    const auto* common = dynamic_cast<const OvFsCommonFile*>(other.get());
    OvPath membership;
    if (!common || !OvFsSyncDsUtil::getFolderMembershipPath(*other, membership))
        return false;
    if (OvDsId(membership) == parent &&
        dsEventsFold(dsEventsLocalName(*common)) == dsEventsFold(dsEventsName(target)))
        return false;
    OV_LOG(s_plog, 6, L"[ds] name \"" << target << L"\" is held here by " << otherId << L", which the account has "
                                     << L"moved to " << OvDsId(membership) << L" as \"" << common->getName()
                                     << L"\": applying that first");
    struct Scope {
        Scope(bool& applying, bool& echo) : m_applying(applying), m_echo(echo), m_wasEcho(echo)
        {
            m_applying = true;
            m_echo = false;
        }
        ~Scope()
        {
            m_applying = false;
            m_echo = m_wasEcho;
        }
        bool& m_applying;
        bool& m_echo;
        bool m_wasEcho;
    } scope(m_applyingDeparture, m_handlingEcho);
    handleDsUpdate(std::move(other));
    return true;
}

void OvFsSyncEngine::updateFileInPlace(OvFileGroup& group, OvFsInfo& here, const OvString& target)
{
    const OvDsId id(group.getPath());
    const OvString& key = group.getLastKey();
    if (isStub(here)) {
        OV_LOG(s_plog, 6, L"[ds] update " << id << L":" << key << L" not yet downloaded to \"" << target << L"\"");
        requestDownload(group);
        if (here.getFileKey() != key) {
            here.setFileKey(key);
            m_context.db.saveFileRecord(here);
        }
        return;
    }
    if (!isKeyCurrent(here.getFileKey(), key)) {
        OV_LOG(s_plog, 6, L"[ds] update " << id << L":" << key << L" was updated from version " << here.getFileKey()
                                          << L" and needs download to \"" << target << L"\"");
        requestDownload(group);
        return;
    }
    if (m_handlingEcho) {
        OV_LOG(s_plog, 7, L"[ds] update " << id << L":" << key << L" at \"" << target
                                          << L"\" is the echo of the engine's own save: left as on disk");
        return;
    }
    OvString current;
    int status = 0;
    if (!longPathOf(here.getFsPath(), current, status)) {
        OV_LOG(s_plog, 6, L"[ds] update " << id << L":" << key << L" at \"" << target
                                          << L"\" in ds and fsdb, failed stat: " << OvFsFileStat::statusName(status));
        return;
    }
    applyDsAttributes(current, group, here, true);
    if (dsEventsName(current) == dsEventsName(target)) {
        OV_LOG(s_plog, 7, L"[ds] update " << id << L":" << key << L" at \"" << current << L"\" has latest key "
                                          << here.getFileKey() << L" in fsdb");
        return;
    }
    OV_LOG(s_plog, 6, L"[ds] update " << id << L":" << key << L" at \"" << current
                                      << L"\" in ds and fsdb was case-changed to \"" << group.getDn() << L"\"");
    ovplatform::DeclaredChanges declared;
    expectMoveEvents(m_context.watcher, here.getFsPath(), dsEventsFold(target));
    if (!ovplatform::moveFile(ovToOsString(current), ovToOsString(target), 0, declared))
        cancelExpectedMove(m_context.watcher, here.getFsPath(), dsEventsFold(target));
}

void OvFsSyncEngine::resolveIdenticalConflict(OvFileGroup& group, OvFsInfo& here, const OvString& target)
{
    const OvDsId id(group.getPath());
    const OvDsId other = here.getDsId();
    const OvString& key = group.getLastKey();
    // The loser is not removed: it goes to the account's recycle-bin folder,
    // where it can still be restored.
    if (dsEventsKeepsName(other, id)) {
        OV_LOG(s_plog, 6, L"[ds] update " << id << L":" << key << L" name conflict with " << other << L" at \""
                                          << target << L"\": recycling " << id);
        if (m_context.util.reparentToRecycleBin(group))
            m_context.util.getSaver().recordSave(id, group.getClch());
        else
            OV_LOG(s_plog, 5, L"failed moving " << id << L" to the recycle bin folder");
        return;
    }
    OV_LOG(s_plog, 6, L"[ds] update " << id << L":" << key << L" name conflict with " << other << L" at \"" << target
                                      << L"\": recycling " << other);
    int32_t status = 0;
    std::unique_ptr<OvDatastoreObject> loser = fetch(other, status);
    if (!loser || !m_context.util.reparentToRecycleBin(*loser))
        OV_LOG(s_plog, 5, L"failed moving " << other << L" to the recycle bin folder");
    here.setDsId(id);
    here.setFileKey(key);
    if (m_context.db.saveFileRecord(here) == OV_DB_SUCCESS)
        simulateDownload(group, key, target);
}

bool OvFsSyncEngine::resolveNameConflict(OvFileGroup& group, OvFsInfo& here, const OvDsId& parent,
                                         const OvString& target)
{
    const OvDsId id(group.getPath());
    const OvDsId other = here.getDsId();
    const OvString& key = group.getLastKey();
    const size_t slash = target.rfind(L'/');
    const OvString directory = target.substr(0, slash);
    const OvString name = target.substr(slash + 1);
    OvString renamed;
    if (dsEventsKeepsName(other, id)) {
        const OvFileInfo* latest = group.getLatestFileInfo();
        const OvDsId origin = latest ? OvDsId(latest->getOriginWorkspace()) : OvDsId();
        if (!m_context.util.makeConflictName(parent, origin, directory, name, renamed)) {
            OV_LOG(s_plog, 6, L"[ds] update " << id << L":" << key << L" name conflict with " << other << L" at \""
                                              << target << L"\": failed generating a new name");
            return false;
        }
        OV_LOG(s_plog, 6, L"[ds] update " << id << L":" << key << L" name conflict with " << other << L" at \""
                                          << target << L"\": renaming " << id << L" to \"" << renamed << L"\"");
        m_context.util.renameDsObject(group, renamed);
        return false;
    }
    OvString aside;
    if (!m_context.util.makeConflictName(parent, m_context.workspace, directory, name, renamed, &aside)) {
        OV_LOG(s_plog, 5, L"[ds] update " << id << L":" << key << L" name conflict with " << other << L" at \""
                                          << target << L"\": failed generating a new name");
        return false;
    }
    if (!conflictTargetAllowed(aside))
        return false;
    OV_LOG(s_plog, 6, L"[ds] update " << id << L":" << key << L" name conflict with " << other << L" at \"" << target
                                      << L"\": renaming " << other << L" to \"" << renamed << L"\"");
    OvString current;
    int status = 0;
    if (!longPathOf(here.getFsPath(), current, status))
        current = target;
    ovplatform::DeclaredChanges declared;
    expectMoveEvents(m_context.watcher, here.getFsPath(), dsEventsFold(aside));
    if (!ovplatform::moveFile(ovToOsString(current), ovToOsString(aside), 0, declared)) {
        const int error = errno;
        cancelExpectedMove(m_context.watcher, here.getFsPath(), dsEventsFold(aside));
        OV_LOG(s_plog, 5, L"failed move from \"" << current << L"\" to \"" << aside << L"\" with error " << error
                                                 << L": " << ovFromOsString(std::strerror(error)));
        // The account's version waits for the name: asked for again, it
        // lands once the move succeeds.
        if (m_context.retries)
            m_context.retries->retryUpdateLaterById(id);
        return false;
    }
    OvString canonical;
    OvFsInfo fresh;
    const int stat = OvFsFileStat::statEntry(aside, canonical, fresh);
    if (stat != OvFsFileStat::kOk) {
        OV_LOG(s_plog, 5, L"failed stating \"" << aside << L"\" with status " << OvFsFileStat::statusName(stat));
        return false;
    }
    // What is moved may be a file written at the name since its record was
    // saved (deleted and made again just before): the move being the
    // engine's own, no event of that file comes to make its version, and the
    // record takes the file's id, so that the version linked before would
    // be read from the new bytes.
    const bool edited = isUnrecordedEdit(here, fresh);
    // The other object follows its file as if the user had renamed it.
    handleMove(current, aside, fresh, &here);
    if (edited) {
        OV_LOG(s_plog, 6, L"[ds] update " << id << L":" << key << L" moved aside an edit of " << other << L" to \""
                                          << aside << L"\": its version is queued");
        queueEdit(here, fresh, aside);
    }
    return true;
}

void OvFsSyncEngine::moveLocalFile(OvFileGroup& group, OvFsInfo& moved, const OvString& target)
{
    const OvDsId id(group.getPath());
    const OvString& key = group.getLastKey();
    const OvString from = moved.getFsPath();
    OvString source;
    int status = 0;
    if (!longPathOf(from, source, status) || (!checkInsideRoot(source).empty() && !isInTempMonArea(source))) {
        OV_LOG(s_plog, 5, L"failed to move " << id << L":" << key << L" from \"" << from << L"\" to \"" << target
                                            << L"\": not found in a sync root");
        if (m_context.retries)
            m_context.retries->retryUpdateLater(moved);
        return;
    }
    OV_LOG(s_plog, 6, L"[ds] update " << id << L":" << key << L" was moved from \"" << source << L"\" to \""
                                      << target << L"\"");
    const OvString folded = dsEventsFold(target);
    ovplatform::DeclaredChanges declared;
    expectMoveEvents(m_context.watcher, from, folded);
    // The temporary area lies in the data directory, which may be on
    // another file system than the sync folder.
    const uint32_t flags = isInTempMonArea(source) ? ovplatform::kMoveCopyAllowed : 0;
    if (!ovplatform::moveFile(ovToOsString(source), ovToOsString(target), flags, declared)) {
        const int error = errno;
        cancelExpectedMove(m_context.watcher, from, folded);
        OV_LOG(s_plog, 5, L"failed to move " << id << L":" << key << L" from \"" << source << L"\" to \"" << target
                                            << L"\" with error " << error << L": "
                                            << ovFromOsString(std::strerror(error)));
        if (m_context.retries)
            m_context.retries->retryUpdateLater(moved);
        return;
    }
    if (group.isTempMonitored()) {
        group.setTempMonitored(false);
        m_context.util.getSaver().saveObject(group);
    }
    m_context.db.removeFileRecord(from);
    moved.setFsPath(folded);
    m_context.db.saveFileRecord(moved);
    // What was moved may be a file written at the old name since the record
    // was saved (deleted and made again just before): the move being the
    // engine's own, no event of that file comes to make its version.
    if (queueIfEdited(moved, target))
        OV_LOG(s_plog, 6, L"[ds] update " << id << L":" << key << L" moved an edit made at \"" << source
                                          << L"\": its version is queued");
}

void OvFsSyncEngine::bringFileToPath(OvFileGroup& stale, const OvDsId& parent, const OvString& target)
{
    const OvDsId id(stale.getPath());
    const OvString& key = stale.getLastKey();
    int32_t status = 0;
    std::unique_ptr<OvDatastoreObject> object = fetch(id, status);
    auto* group = dynamic_cast<OvFileGroup*>(object.get());
    if (!group) {
        OV_LOG(s_plog, 6, L"[ds] update " << id << L":" << key << L" named \"" << stale.getDn()
                                          << L"\" no longer exists in volume or fsdb");
        return;
    }
    if (m_context.listener) {
        std::unique_ptr<OvFileReference> reference;
        bool cached = false;
        if (m_context.listener->isAvailableLocally(reference, *group, key, cached)) {
            if (cached) {
                OV_LOG(s_plog, 6, L"[ds] update " << id << L":" << key << L" named \"" << group->getDn()
                                                  << L"\" needs release from cache");
                saveStubRecord(id, target, key);
                m_context.listener->handleFileRef(std::move(reference));
            } else {
                OV_LOG(s_plog, 6, L"[ds] update " << id << L":" << key << L" named \"" << group->getDn()
                                                  << L"\" available locally needs copy");
                copyFromImportPath(*group, key, target);
            }
            return;
        }
    }
    OvString canonical;
    OvFsInfo fresh;
    if (OvFsFileStat::statEntry(target, canonical, fresh) == OvFsFileStat::kOk &&
        isIdenticalContent(target, fresh.getFileSize(), *group)) {
        OV_LOG(s_plog, 6, L"[ds] update " << id << L":" << key << L" parented to " << parent
                                          << L" doesn't need download to \"" << target
                                          << L"\" because of identical file of size " << fresh.getFileSize());
        fresh.setDsId(id);
        fresh.setFileKey(key);
        if (m_context.db.saveFileRecord(fresh) == OV_DB_SUCCESS)
            simulateDownload(*group, key, target);
        return;
    }
    OV_LOG(s_plog, 6, L"[ds] update " << id << L":" << key << L" parented to " << parent << L" needs download to \""
                                      << target << L"\"");
    if (m_context.listener && m_context.listener->scheduleDownload(*group, key) == OvFsDownloadListener::kScheduled)
        saveStubRecord(id, target, key);
}

void OvFsSyncEngine::requestDownload(OvFileGroup& group)
{
    if (m_context.listener)
        m_context.listener->scheduleDownload(group, group.getLastKey());
}

void OvFsSyncEngine::handleUpdateConflictFolder(OvFolder& folder, OvFsInfo& here)
{
    const OvDsId id(folder.getPath());
    if ((here.getNativeAttributes() & OvFsInfo::kDirectoryAttribute) == 0) {
        // The file is the account's too: it keeps its place, and the folder
        // is asked for again, so that it lands once the file's own rename
        // (made by the computer that meets the clash from the other side)
        // has freed the name.
        OV_LOG(s_plog, 5, L"name conflict between file " << here.getDsId() << L" and folder " << id);
        if (m_context.retries)
            m_context.retries->retryUpdateLaterById(id);
        return;
    }
    const bool folderKeeps = dsEventsKeepsName(id, here.getDsId());
    const OvDsId kept = folderKeeps ? id : here.getDsId();
    const OvDsId dropped = folderKeeps ? here.getDsId() : id;
    OV_LOG(s_plog, 6, L"moving all children of " << dropped << L" to " << kept);
    OvFsDsSaveHandler& saver = m_context.util.getSaver();
    bool moved = false;
    {
        DsEventsReparentListener listener(saver.getSecondarySession(), saver, dropped, kept);
        OvQuery query(saver.getSecondarySession());
        query.setName(L"fs-children");
        for (const OvObjectType& type :
             {OvFolder().OvObject::getObjectType(), OvFileGroup().OvObject::getObjectType()})
            query.addTestSpec(type, nullptr, OvFolder::createChildSpec(dropped), "", true, -1, 0);
        OvDsId bucketRoot;
        OvDsIdManager::instance().getWorkingDsId(dropped.getBucket(), bucketRoot);
        query.setPath(bucketRoot);
        query.execute(&listener, OvQuery::NOTIFY_LIVE | OvQuery::NOTIFY_DELETED_CHANGES);
        moved = listener.wait(kFolderClashWaitSeconds);
        listener.cancel();
    }
    if (!moved) {
        // Some children may still sit in the dropped folder: removing it
        // now would take them with it.
        OV_LOG(s_plog, 5, L"moving children of " << dropped << L" to " << kept << L" failed: nothing deleted");
        if (m_context.retries)
            m_context.retries->retryUpdateLaterById(id);
        return;
    }
    OV_LOG(s_plog, 6, L"deleting folder " << dropped);
    m_context.util.getSession().removeRecord(dropped, 0, 0);
    if (folderKeeps) {
        OV_LOG(s_plog, 6, L"replacing fsdb entry for " << dropped << L" with " << kept);
        here.setDsId(kept);
        m_context.db.saveFileRecord(here);
    }
}

bool OvFsSyncEngine::removeOwnSplitOffCopy(OvFileGroup& group)
{
    // The copy holds exactly the split-off version, still without bytes:
    // a copy that has gained versions or content of its own is a file
    // like any other.
    const OvString& key = group.getLastKey();
    const OvFileInfo* copied = group.getFileInfo(key);
    if (!copied || group.getGlobalMap().size() != 1 || copied->getSourceDsId().isEmpty() ||
        copied->isPresentOnServer() || m_context.workspace.isEmpty() ||
        OvDsId(copied->getOriginWorkspace()) != m_context.workspace)
        return false;
    // Only a split from a file this engine syncs: the download of the
    // other computer's version meets the edit here and uploads it under a
    // group of its own. The source must hold the version as a branch, so
    // that no other kind of copy is ever taken for one.
    const OvDsId source(copied->getSourceDsId());
    std::unique_ptr<OvFsInfo> synced;
    if (m_context.db.getByDsId(source, synced) != OV_DB_SUCCESS || !synced)
        return false;
    // A dead branch is pruned as soon as the split reaches this computer,
    // often before the copy does: a source that no longer holds the version
    // at all had it as a branch too (a version still live there is another
    // kind of copy), and with it pruned no upload will ever fill the copy.
    std::unique_ptr<OvDatastoreObject> object;
    if (m_context.util.getSession().getObject(object, source) != 0 || !object)
        return false;
    auto* origin = dynamic_cast<OvFileGroup*>(object.get());
    if (!origin)
        return false;
    const OvFileInfo* branched = origin->getFileInfo(key);
    if (branched && branched->getPreviousKey() != OvFileInfo::kBranchKey)
        return false;
    const OvDsId id(group.getPath());
    OV_LOG(s_plog, 6, L"[ds] update " << id << L":" << key << L" named \"" << group.getDn()
                                      << L"\" is the empty copy of this computer's edit split off from " << source
                                      << L": removed, the edit is uploaded as a file of its own");
    const int32_t status = m_context.util.getSession().removeRecord(id, 0, 0);
    if (status != 0)
        OV_LOG(s_plog, 5, L"[ds] update " << id << L": removing the empty split-off copy failed with status "
                                          << status);
    return true;
}
