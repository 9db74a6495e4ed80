/*
 * Links the account's sync roots to folders on this computer and takes those links down again. An
 * update passes from handleRootUpdate through linkRoot, which either creates the folder or picks
 * up a recorded one, and ends in watching and then scanning it. A stop passes from stopSyncRoot
 * through finishStopSync to unsyncRoot, at once or as a task of m_group. The map, the database
 * records and the watcher are all given the folded path, while the datastore object keeps the
 * spelling. m_pendingLock guards the refused, unwatched and pending-stop collections, and is not
 * held while the watcher, the scans or the database are called.
 */
#include "OvFsRootsManager.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <ace/Guard_T.h>

#include "OvAuditDump.h"
#include "OvDatastoreObject.h"
#include "OvDatastoreSession.h"
#include "OvFileNameHandler.h"
#include "OvFsDb.h"
#include "OvFsExpectedEvents.h"
#include "OvFsFileStat.h"
#include "OvFsInfo.h"
#include "OvFsLocalExclusionSet.h"
#include "OvFsRootPathCheck.h"
#include "OvFsSyncDsUtil.h"
#include "OvFsSyncRetryManager.h"
#include "OvFsUiMessager.h"
#include "OvFsWatcher.h"
#include "OvInvokeTask.h"
#include "OvLog.h"
#include "OvPathUtil.h"
#include "OvPlatformError.h"
#include "OvPlatformFile.h"
#include "OvRootFolder.h"
#include "OvTaskGroup.h"

OvLogger* OvFsRootsManager::s_plog = ovGetLogger(L"fs.sync.root");

namespace {

using PendingGuard = ACE_Guard<ACE_Recursive_Thread_Mutex>;

// Works on a copy because toUpperCase changes its argument in place. Two spellings of one folder,
// "/home/u/Docs" and "/home/u/docs", give the same key.
OvString foldedPath(const OvString& path)
{
    OvString folded = path;
    OvFileNameHandler::toUpperCase(folded);
    return folded;
}

// The last '/'-separated component.
OvString lastPathComponent(const OvString& path)
{
    // "/a/b/" is trimmed to "/a/b" and gives "b". A path without any '/' is returned whole, and
    // "/" gives an empty name, since nothing follows its only slash.
    OvString trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == L'/')
        trimmed.pop_back();
    const size_t slash = trimmed.rfind(L'/');
    return slash == OvString::npos ? trimmed : trimmed.substr(slash + 1);
}

// path without trailing '/' (but "/" itself).
OvString trimmedPath(const OvString& path)
{
    OvString trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == L'/')
        trimmed.pop_back();
    return trimmed;
}

// Creates path and its missing parents, each announced to the filter of the
// volume that will report it. 0, or the errno of the first failure (EEXIST
// when something that is no directory stands in the way is left to the
// caller's stat).
int makeDirectories(OvFsWatcher& watcher, const OvString& path)
{
    const std::string native = ovToOsString(path);
    size_t position = 0;
    while (position != std::string::npos) {
        // Searching from position + 1 skips the leading '/', so "/" itself is never tried. For
        // "/a/b" the prefixes are "/a" (position 2) and then, with position npos, the whole
        // "/a/b", after which the loop ends. An empty path gives one empty prefix, which is
        // skipped.
        position = native.find('/', position + 1);
        const std::string prefix = native.substr(0, position);
        if (prefix.empty())
            continue;
        ovplatform::EntryStatus status;
        // Whatever already stands here is passed over, a plain file too. If it is the last
        // component, createRoot notices the missing directory attribute.
        if (ovplatform::statNoFollow(prefix, status) == 0)
            continue;
        const OvString folded = foldedPath(ovFromOsString(prefix));
        // The event is announced before the directory is made, because the watcher may report it
        // before createDirectory returns. An announcement whose creation failed is withdrawn, or
        // it would stay waiting for an event that does not come.
        expectAddEvent(watcher, folded);
        ovplatform::DeclaredChanges declared;
        if (!ovplatform::createDirectory(prefix, declared)) {
            // errno is copied at once, since cancelExpectedEvent may overwrite it. EEXIST means
            // someone else made the entry after the stat above, so the loop goes on to the next
            // component.
            const int error = errno;
            cancelExpectedEvent(watcher, folded);
            if (error != EEXIST)
                return error;
        }
    }
    return 0;
}

} // namespace

// Handed by handleDelete to the map, which calls it for the roots it removes. It holds the deleted
// path by reference, so it must not outlive that call.
class OvFsRootsManager::DeleteFunctor : public OvFsRootFolderMap::RemoveFunctor {
public:
    DeleteFunctor(OvFsRootsManager& roots, const OvString& deleted) : m_roots(roots), m_deleted(deleted) {}
    void operator()(const OvDsId& root, const OvString& rootPath) override
    {
        OV_LOG(s_plog, 6, L"[fs] delete \"" << m_deleted << L"\" unsyncs root " << root.getPath() << L" at \""
                                            << rootPath << L"\"");
        // No root object is at hand, so unsyncRoot reads it itself. The stop is synchronous and
        // asks to keep: unless the root is deleted in the datastore, it ends as kRootStopped and
        // not as one of the removals.
        m_roots.stopSyncRoot(root, rootPath, nullptr, true, true);
    }

private:
    OvFsRootsManager& m_roots;
    const OvString& m_deleted;
};

// The counterpart for moves: handleMove hands it to the map, and moveRoot gets the old and new
// path of a root that moved along. The path the move started from is held by reference and serves
// the log.
class OvFsRootsManager::MoveFunctor : public OvFsRootFolderMap::MoveFunctor {
public:
    MoveFunctor(OvFsRootsManager& roots, const OvString& movedFrom) : m_roots(roots), m_movedFrom(movedFrom) {}
    void operator()(const OvDsId& root, const OvString& oldPath, const OvString& newPath) override
    {
        m_roots.moveRoot(m_movedFrom, root, oldPath, newPath);
    }

private:
    OvFsRootsManager& m_roots;
    const OvString& m_movedFrom;
};

OvFsRootsManager::OvFsRootsManager(const Context& context)
    : m_context(context), m_group(std::make_unique<OvTaskGroup>(context.fsTasks, true, true)),
      m_helper(context.util, context.db, m_map, context.downloads)
{
}

OvFsRootsManager::~OvFsRootsManager()
{
    // Queued tasks carry a bare pointer to this object, so the group is stopped before the members
    // they work on are destroyed.
    m_group->stop();
}

void OvFsRootsManager::start()
{
    m_group->start();
}

OvUiMessagePublisher* OvFsRootsManager::publisher() const
{
    // The context holds a pointer to the publisher's own pointer, read afresh on each call, so a
    // publisher set or replaced after construction is picked up. The result may be null.
    return m_context.publisher ? *m_context.publisher : nullptr;
}

// Reads the current state of a root from the datastore. Null covers both a failed read and an
// object of another type; status tells them apart, being 0 in the second case.
std::unique_ptr<OvRootFolder> OvFsRootsManager::readRoot(const OvDsId& rootId, int32_t* status)
{
    std::unique_ptr<OvDatastoreObject> object;
    const int32_t got = m_context.util.getSession().getObject(object, rootId);
    if (status)
        *status = got;
    if (got != 0 || !dynamic_cast<OvRootFolder*>(object.get()))
        return nullptr;
    // Ownership changes hands only after the dynamic_cast above has proved the type, so the
    // static_cast cannot go wrong and nothing leaks on the early return.
    return std::unique_ptr<OvRootFolder>(static_cast<OvRootFolder*>(object.release()));
}

// Asks the path check and, on a refusal, reports it as well, so a caller that gets true has only
// to return.
bool OvFsRootsManager::pathRefused(const OvDsId& rootId, const OvString& path)
{
    const OvString why = m_context.pathCheck.check(path);
    if (why.empty())
        return false;
    reportRefusal(rootId, path, why);
    return true;
}

void OvFsRootsManager::reportRefusal(const OvDsId& rootId, const OvString& path, const OvString& why)
{
    // Every update of the root brings the same mapping again: the user hears
    // of it once a run.
    bool first = false;
    {
        PendingGuard guard(m_pendingLock);
        // The key joins root and path, so the same root mapped to a different folder later is
        // reported again. The lock ends with this block, before the log and the message to the
        // user.
        first = m_refused.insert(rootId.getPath() + L"\n" + path).second;
    }
    if (!first)
        return;
    OV_LOG(s_plog, 5, L"root " << rootId.getPath() << L" left alone: " << why);
    OvFsUiMessager::showUnlinkedFolderMessage(path, why, publisher());
}

// The root's own exclusions plus the engine's data directory when it lies below path. The path
// check lets a root chosen here hold that directory, so this entry is what keeps it out of the
// sync. It is relative and folded: a root "/a" with the data in "/a/b/db" adds "B/DB".
std::vector<OvString> OvFsRootsManager::exclusionsAt(const OvString& path, const OvRootFolder& root) const
{
    std::vector<OvString> excluded = root.getExclusions(true);
    const OvString data = m_context.pathCheck.dataDirectoryWithin(path);
    if (!data.empty())
        excluded.push_back(data);
    return excluded;
}

bool OvFsRootsManager::linkedPath(const OvDsId& rootId, OvString& path)
{
    if (m_map.findPath(rootId, path))
        return true;
    // A stop inside the map's removal finds the entry gone already; the
    // root's own record still names its folder.
    std::unique_ptr<OvFsInfo> record;
    if (m_context.db.getByDsId(rootId, record) == OV_DB_SUCCESS && record && !record->getFsPath().empty()) {
        path = record->getFsPath();
        return true;
    }
    return false;
}

// From here on handleRootUpdate only queues what it is given, until restoreDeferredRoots plays the
// queue back.
void OvFsRootsManager::deferRootUpdates()
{
    m_defer = true;
}

// Brings one root in line with its current mapping. A root already in the map only has its
// watching or its exclusions renewed; any other must pass the path check before linkRoot sees it.
void OvFsRootsManager::handleRootUpdate(std::unique_ptr<OvRootFolder> root)
{
    if (!root)
        return;
    if (m_defer) {
        m_deferred.push_back(std::move(root));
        return;
    }
    // Kept apart because root is replaced by a fresh read further down.
    const OvDsId rootId(root->getPath());
    if (root->updateLocalName()) {
        OV_LOG(s_plog, 6, L"[ds] update root " << rootId.getPath() << L" set local dn to \"" << root->getName()
                                               << L"\" instead of \"" << root->getDn() << L"\"");
        // Saved before the read below, so that the fresh object carries the new local name.
        m_context.util.getSaver().saveObject(*root);
    }
    // The object handed in may be out of date, above all one that waited in m_deferred, so the
    // decisions below rest on what the datastore holds now.
    root = readRoot(rootId);
    if (!root)
        return;
    OvString path;
    // An empty mapping is no mapping: nothing could be linked there.
    if (!root->getMappedPath(m_context.workspace.getPath(), path) || path.empty()) {
        OV_LOG(s_plog, 6, L"[ds] update root " << rootId.getPath() << L" is not linked out on workspace "
                                               << m_context.workspace.getPath());
        return;
    }
    OV_LOG(s_plog, 8, L"[ds] update root " << rootId.getPath() << L" at \"" << path << L"\"");
    // A root linked here stays at the folder it was linked at, whatever
    // another computer maps it to now: the folder there may be another
    // root's, whose exclusions are not this root's.
    OvString linkedAt;
    if (m_map.findPath(rootId, linkedAt)) {
        // True means the root was still waiting to be watched and has been dealt with, exclusions
        // included, even if it failed again. Only a root the watcher already has needs its
        // exclusions refreshed.
        if (!watchAgain(rootId, linkedAt, *root))
            refreshExclusions(linkedAt, *root);
        return;
    }
    if (pathRefused(rootId, path))
        return;
    linkRoot(path, std::move(root));
}

void OvFsRootsManager::refreshExclusions(const OvString& path, const OvRootFolder& root)
{
    m_context.watcher.updateExclusions(foldedPath(path), exclusionsAt(path, root));
}

// Starts watching a root's folder; the caller may scan only when this returns true. On failure
// merge is remembered, so that watchAgain later knows whether the datastore's children must be
// enumerated too or a scan of the folder is enough.
bool OvFsRootsManager::watchRoot(const OvDsId& rootId, const OvString& folded, const std::vector<OvString>& excluded,
                                 bool merge)
{
    const int watched = m_context.watcher.addSyncedFolder(folded, excluded);
    if (watched == OvFsWatcher::kStatusOk)
        return true;
    // Its own folder cannot be read (or watched) now: the root stays linked,
    // and the root's update is tried again, backed off, until it can be
    // watched; its first scan waits for that.
    bool first = false;
    {
        PendingGuard guard(m_pendingLock);
        // emplace leaves an existing entry alone, so the merge of the first failure stands. It
        // also tells a first failure, logged at 5, from a repeated one, logged at 8.
        first = m_unwatched.emplace(rootId, merge).second;
    }
    OV_LOG(s_plog, first ? 5 : 8, L"failed start monitoring " << rootId.getPath() << L" at \"" << folded
                                                              << L"\" with status " << watched
                                                              << L"; trying again later");
    m_context.retries.retryUpdateLaterById(rootId);
    return false;
}

// Tries again for a root that watchRoot had to put off. False means the root was not waiting and
// nothing was done; true means it was, whether or not it can be watched now.
bool OvFsRootsManager::watchAgain(const OvDsId& rootId, const OvString& folded, const OvRootFolder& root)
{
    bool merge = false;
    {
        PendingGuard guard(m_pendingLock);
        const auto waiting = m_unwatched.find(rootId);
        if (waiting == m_unwatched.end())
            return false;
        // Copied out because the iterator may not be used once the lock is released, and the
        // watcher is called without the lock.
        merge = waiting->second;
    }
    // On another failure the entry stays in m_unwatched and watchRoot has already asked for the
    // next retry.
    if (!watchRoot(rootId, folded, exclusionsAt(folded, root), merge))
        return true;
    {
        PendingGuard guard(m_pendingLock);
        m_unwatched.erase(rootId);
    }
    OV_LOG(s_plog, 6, L"[ds] update root " << rootId.getPath() << L" at \"" << folded
                                           << L"\" can be watched now: scanning it");
    // What changed in it while it could not be read was heard by no one:
    // the scan (and the pass over the records it does not meet) finds it.
    if (merge)
        startRootEnumeration(rootId, folded);
    else
        m_context.scans.scanPath(folded);
    return true;
}

// Decides by the database record at path. Without one the folder is created as a new root. With
// this root's own record the link of an earlier run is taken up again. With another root's record
// the folder changes hands, but only if it was chosen on this computer.
void OvFsRootsManager::linkRoot(const OvString& path, std::unique_ptr<OvRootFolder> root)
{
    const OvDsId rootId(root->getPath());
    // Any computer of the account can map this workspace: a folder this
    // computer did not choose itself for this very root is linked only where
    // its user could have chosen it, and never over another root's folder.
    const bool chosenHere = root->wasMappedHere(m_context.workspace.getPath(), path);
    std::unique_ptr<OvFsInfo> record;
    // Any status but success counts as no record, and so leads to createRoot.
    const bool recorded = m_context.db.get(path, record) == OV_DB_SUCCESS && record;
    // A root linked here before is not this run's newcomer: it keeps its
    // folder as it did then.
    if (!chosenHere && !(recorded && record->getDsId().getPath() == rootId.getPath()) &&
        overlapsLinkedRoot(rootId, path))
        return;
    if (!recorded) {
        if (!chosenHere) {
            const OvString why = m_context.pathCheck.checkChosenElsewhere(path);
            if (!why.empty()) {
                reportRefusal(rootId, path, why);
                return;
            }
        }
        createRoot(path, std::move(root));
        return;
    }
    if (record->getDsId().getPath() == rootId.getPath()) {
        OvString canonical;
        OvFsInfo now;
        const int status = OvFsFileStat::statEntry(record->getFsPath(), canonical, now, record->getFsId());
        if (status == OvFsFileStat::kNotFound) {
            OV_LOG(s_plog, 5, L"[ds] update root " << rootId.getPath() << L" is missing at \"" << path
                                                   << L"\": unsyncing");
            OvFsUiMessager::showMissingFolderMessage(path, publisher());
            // The root is not in the map yet in this run, so unsyncRoot finds its folder through
            // the record instead. Keeping is asked for: a folder missing here is a reason to
            // unlink the root, not to remove its contents from the account.
            stopSyncRoot(record->getDsId(), record->getFsPath(), std::move(root), true, true);
            return;
        }
        // A stat that failed for another reason says nothing about the folder, so the record is
        // used with the fields it had. Only a definite "not found" unsyncs.
        if (status != OvFsFileStat::kOk) {
            OV_LOG(s_plog, 5, L"[ds] update root " << rootId.getPath() << L" failed stat at \"" << path
                                                   << L"\" with status " << status
                                                   << L"; processing as if root exists");
        } else if (now.getFsId() != record->getFsId()) {
            // Another directory stands where the root was: a drive that is
            // not mounted leaves its empty mount point, a folder recreated
            // while the engine was off is a new one. Syncing it would take
            // its emptiness for the deletion of everything the root held.
            OV_LOG(s_plog, 5, L"[ds] update root " << rootId.getPath() << L" at \"" << path
                                                   << L"\" is not the folder recorded (file id " << now.getFsId()
                                                   << L", recorded " << record->getFsId()
                                                   << L"): not linked this run, nothing removed");
            return;
        } else {
            // Only the times and the attributes are refreshed; path and datastore id stay those of
            // the record, and the file ids have just been found equal.
            record->copyFields(now, OvFsInfo::kCreationTimeField | OvFsInfo::kLastWriteTimeField |
                                        OvFsInfo::kFileAttrField);
        }
        m_map.insert(record->getFsPath(), rootId);
        m_context.db.saveFileRecord(*record);
        OV_LOG(s_plog, 6, L"[ds] update root " << rootId.getPath() << L" start monitoring and scanning \""
                                               << record->getFsPath() << L"\"");
        // Watching starts before the scan, so a change made while the scan runs is still heard;
        // the other way round it could fall between the two. merge is false because this root was
        // linked before, and a scan of the folder is enough.
        if (watchRoot(rootId, record->getFsPath(), exclusionsAt(path, *root), false))
            m_context.scans.scanPath(record->getFsPath());
        return;
    }
    const OvDsId other = record->getDsId();
    if (!chosenHere) {
        // Taking the folder over would send the other root to the recycle
        // bin and drop its records on another computer's word.
        reportRefusal(rootId, path,
                      L"\"" + path + L"\" is the folder of the sync root " + other.getPath() +
                          L"; it was chosen on another computer");
        return;
    }
    OV_LOG(s_plog, 5, L"[ds] update root " << rootId.getPath() << L" name conflict with " << other.getPath()
                                           << L" at \"" << path << L"\"");
    std::unique_ptr<OvDatastoreObject> otherRoot;
    // If the other root cannot be read, the takeover goes on all the same; only the move to the
    // recycle bin is left out.
    if (m_context.util.getSession().getObject(otherRoot, other) == 0 && otherRoot)
        m_context.util.reparentToRecycleBin(*otherRoot);
    const OvString folded = foldedPath(path);
    // Roots linked below this folder keep their records: the map's exclusion set shields them from
    // deleteDescendants. The folder's own record is removed separately, so that createRoot writes
    // a new one in its place.
    std::unique_ptr<OvFsLocalExclusionSet> nested = m_map.getExclusionSet(folded);
    m_context.db.deleteDescendants(folded, nested.get());
    m_context.db.removeFileRecord(folded);
    createRoot(path, std::move(root));
}

// True when path is, holds or lies inside the folder of another linked root once links are
// followed. The refusal is then already reported.
bool OvFsRootsManager::overlapsLinkedRoot(const OvDsId& rootId, const OvString& path)
{
    // Only gathers the folders while the map is walked; the check, which resolves links on disk,
    // runs afterwards on the finished list.
    class Linked : public OvFsRootFolderMap::DescendantsFunctor {
    public:
        explicit Linked(const OvDsId& self) : m_self(self) {}
        void operator()(const OvDsId& root, const OvString& rootPath) override
        {
            // Without this a root would be found to clash with its own folder.
            if (root.getPath() == m_self.getPath())
                return;
            // The map keeps folded paths; links are followed on the names
            // as spelt on disk.
            OvString spelt;
            folders.push_back(OvFsFileStat::getLongPathName(rootPath, spelt) == 0 ? spelt : rootPath);
        }
        std::vector<OvString> folders;

    private:
        const OvDsId& m_self;
    };
    Linked linked(rootId);
    m_map.enumerateRoots(OvString(), linked);
    const OvString why = m_context.pathCheck.checkApartFrom(path, linked.folders);
    if (why.empty())
        return false;
    reportRefusal(rootId, path, why);
    return true;
}

// Makes the folder, enters the root in the map and the database, and starts watching it. The
// datastore and the folder are then merged by a task.
void OvFsRootsManager::createRoot(const OvString& path, std::unique_ptr<OvRootFolder> root)
{
    const OvDsId rootId(root->getPath());
    const int error = makeDirectories(m_context.watcher, path);
    if (error != 0) {
        OV_LOG(s_plog, 5, L"[ds] update root " << rootId.getPath() << L" failed mkdir \"" << path
                                               << L"\" with error " << error << L": "
                                               << ovFromOsString(std::strerror(error)));
        // The map has no entry yet at this point. That matters for the retry: handleRootUpdate
        // would take a root found in the map for a linked one and not come back here.
        m_context.retries.retryUpdateLaterById(rootId);
        return;
    }
    const OvString folded = foldedPath(path);
    m_map.insert(folded, rootId);
    OvFsInfo record;
    OvString canonical;
    const int status = OvFsFileStat::statEntry(folded, canonical, record);
    // kExcluded is accepted like kOk. After any other status the attributes are not known, so the
    // root is recorded as a directory, which makeDirectories has just reported to be in place.
    if (status != OvFsFileStat::kOk && status != OvFsFileStat::kExcluded) {
        OV_LOG(s_plog, 5, L"failed stat new root " << rootId.getPath() << L" at \"" << path << L"\" with status "
                                                   << OvFsFileStat::statusName(status));
        record.setNativeAttributes(OvFsInfo::kDirectoryAttribute);
    } else if (!(record.getNativeAttributes() & OvFsInfo::kDirectoryAttribute)) {
        OV_LOG(s_plog, 5, L"root folder \"" << path << L"\" became a file " << record.getNativeAttributes());
        return;
    }
    // Set after the stat, which fills the same record, so that the key is the folded path and the
    // entry belongs to this root.
    record.setFsPath(folded);
    record.setDsId(rootId);
    const OvDatabaseStatus saved = m_context.db.saveFileRecord(record);
    if (saved != OV_DB_SUCCESS) {
        OV_LOG(s_plog, 5, L"db error " << saved << L" when saving root folder \"" << path << L"\"");
        return;
    }
    // merge is true because a new root may have contents on both sides. If watching fails,
    // watchAgain does the enumeration later and no task is queued now.
    if (!watchRoot(rootId, folded, exclusionsAt(path, *root), true))
        return;
    // Enumerating can take long, so it is left to the group. Id and path travel by value, since
    // the task outlives this call.
    m_group->addTask(new OvInvokeTaskT<decltype(&startRootEnumerationTask), OvFsRootsManager*, OvDsId, OvString>(
        m_group.get(), ACE_Time_Value::zero, 0, &startRootEnumerationTask, this, rootId, folded));
}

void OvFsRootsManager::startRootEnumerationTask(OvFsRootsManager* self, OvDsId rootId, OvString path)
{
    self->startRootEnumeration(rootId, path);
}

// Goes through the root's children in the datastore first and scans the folder second. If the root
// cannot be read, the scan still runs.
void OvFsRootsManager::startRootEnumeration(const OvDsId& rootId, const OvString& path)
{
    OV_LOG(s_plog, 6, L"starting ds enumeration of root " << rootId.getPath() << L" at \"" << path
                                                          << L"\" to merge contents");
    if (std::unique_ptr<OvRootFolder> root = readRoot(rootId))
        m_context.children.enumerateChildren(*root);
    OV_LOG(s_plog, 6, L"starting fs enumeration of root " << rootId.getPath() << L" at \"" << path
                                                          << L"\" to merge contents");
    m_context.scans.scanPath(path);
}

// Stops a root by the folder in its database record, not by its mapping. Without a record nothing
// is linked here and nothing happens. Keeping is not asked for, so unsyncRoot chooses how much is
// removed.
void OvFsRootsManager::handleRootRemove(std::unique_ptr<OvRootFolder> root)
{
    if (!root)
        return;
    const OvDsId rootId(root->getPath());
    std::unique_ptr<OvFsInfo> record;
    const OvDatabaseStatus status = m_context.db.getByDsId(rootId, record);
    if (status != OV_DB_SUCCESS || !record) {
        OV_LOG(s_plog, 6, L"[ds] remove root " << rootId.getPath() << L" missing in fsdb with status " << status);
        return;
    }
    stopSyncRoot(rootId, record->getFsPath(), std::move(root), false, true);
}

bool OvFsRootsManager::handleDelete(const OvString& path)
{
    DeleteFunctor functor(*this, path);
    return m_map.removeRoots(path, functor);
}

bool OvFsRootsManager::handleMove(const OvFsInfo& moved, const OvString& newPath)
{
    // A copy that lives for the whole call, since MoveFunctor keeps a reference to it.
    const OvString from = moved.getFsPath();
    MoveFunctor functor(*this, from);
    return m_map.moveRoots(from, newPath, functor);
}

// Carries a move on disk over to the root: name and mapping in the datastore first, then the
// database records. If the object cannot be read or saved, the records keep the old path.
void OvFsRootsManager::moveRoot(const OvString& movedFrom, const OvDsId& rootId, const OvString& oldPath,
                                const OvString& newPath)
{
    OV_LOG(s_plog, 6, L"[fs] move from \"" << movedFrom << L"\" moves root " << rootId.getPath() << L" from \""
                                           << oldPath << L"\" to \"" << newPath << L"\"");
    OvString longPath;
    // newPath may be folded, but the name and mapping others see should have the spelling on disk.
    // When that cannot be had, newPath serves as it is.
    if (OvFsFileStat::getLongPathName(newPath, longPath) != 0)
        longPath = newPath;
    std::unique_ptr<OvDatastoreObject> object;
    if (m_context.util.getSession().getObject(object, rootId) != 0 || !object) {
        OV_LOG(s_plog, 5, L"failed renaming root " << rootId.getPath() << L" to \"" << longPath
                                                   << L"\": root was deleted");
        return;
    }
    auto* root = dynamic_cast<OvRootFolder*>(object.get());
    if (!root) {
        OV_LOG(s_plog, 5, L"root " << rootId.getPath() << L" of unexpected type "
                                   << object->getObjectType().getName());
        return;
    }
    OvFsSyncDsUtil::setDisplayNameIfChanged(lastPathComponent(longPath), *root);
    root->updateMappedPath(longPath, m_context.workspace);
    if (!m_context.util.getSaver().saveObject(*root))
        return;
    // Records below the root change their prefix: with "/A/OLD" moved to "/A/NEW", "/A/OLD/X"
    // becomes "/A/NEW/X". A failure here is logged and does not stop the rest.
    if (m_context.db.renameDescendants(oldPath, newPath) == OV_DB_UNSUPPORTED)
        OV_LOG(s_plog, 5, L"failed renaming descendants of \"" << oldPath << L"\" to \"" << newPath << L"\"");
    std::unique_ptr<OvFsInfo> record;
    if (m_context.db.get(oldPath, record) == OV_DB_SUCCESS && record) {
        // The path is the record's key, so saving under the new path would leave the old entry
        // behind; it is removed first.
        m_context.db.removeFileRecord(oldPath);
        record->setFsPath(foldedPath(newPath));
        m_context.db.saveFileRecord(*record);
    }
}

// Ends the syncing of a root in two parts. Scans, watching and the enclosing root's exclusion are
// dealt with at once; the removal follows in finishStopSync, before returning if synchronous,
// otherwise as a task. keep asks that the stop never turn into a full removal.
void OvFsRootsManager::stopSyncRoot(const OvDsId& rootId, const OvString& path, std::unique_ptr<OvRootFolder> root,
                                    bool keep, bool synchronous)
{
    {
        PendingGuard guard(m_pendingLock);
        // Entered before anything else, so that getPendingStop and the dump show the stop until
        // finishStopSync takes it out.
        m_pendingStops[rootId] = path;
    }
    // Scans and watching are ended before unsyncRoot removes files, so that the removal is not met
    // by them as changes in a live root.
    m_context.scans.cancelScans(path);
    const int removed = m_context.watcher.removeSyncedFolder(path);
    if (removed != OvFsWatcher::kStatusOk)
        OV_LOG(s_plog, 5, L"failed removing root \"" << path << L"\" from watcher with status " << removed);

    OvDsId enclosingId;
    OvString enclosingPath;
    // Once this root is gone, its folder would count as ordinary contents of a root around it. It
    // is therefore excluded there.
    if (m_map.findEnclosingRoot(path, enclosingId, enclosingPath)) {
        if (std::unique_ptr<OvRootFolder> enclosing = readRoot(enclosingId)) {
            // Only borrowed: root itself must stay whole, because it is handed on to
            // finishStopSync below.
            const OvRootFolder* known = root.get();
            std::unique_ptr<OvRootFolder> read;
            if (!known) {
                int32_t status = 0;
                read = readRoot(rootId, &status);
                if (!read)
                    OV_LOG(s_plog, 5, L"failed get root " << rootId.getPath() << L" from volume with status "
                                                          << status);
                known = read.get();
            }
            // The mapping gives the folder's spelling, unless another
            // computer has pointed it elsewhere since it was linked.
            OvString mapped;
            if (!known || !known->getMappedPath(m_context.workspace.getPath(), mapped) || mapped.empty() ||
                foldedPath(trimmedPath(mapped)) != trimmedPath(path))
                mapped = path;
            // The enclosing root's path is folded; the part below it keeps
            // the spelling of the stopped root's mapping.
            const OvString foldedMapped = foldedPath(mapped);
            if (foldedMapped.size() > enclosingPath.size() + 1 &&
                isPathPrefix(foldedMapped, enclosingPath, L'/', true)) {
                // With "/HOME/U/DOCS" (12 characters) around "/home/u/Docs/Work/Q1", substr(13)
                // gives "Work/Q1". The lengths of folded and spelt paths are taken to be equal.
                // The test above leaves at least one character below the enclosing root, so the
                // exclusion is never empty.
                enclosing->setExcluded(mapped.substr(enclosingPath.size() + 1), true);
                m_context.util.getSaver().saveObject(*enclosing);
            }
        }
    }

    if (synchronous) {
        finishStopSync(rootId, std::move(root), keep);
        return;
    }
    // The task keeps its arguments as copyable values, which a unique_ptr is not, so it travels
    // inside a shared one. finishStopSyncTask moves it out, so the task can use it only once.
    auto held = std::make_shared<std::unique_ptr<OvRootFolder>>(std::move(root));
    m_group->addTask(new OvInvokeTaskT<decltype(&finishStopSyncTask), OvFsRootsManager*, OvDsId, HeldRoot, bool>(
        m_group.get(), ACE_Time_Value::zero, 2, &finishStopSyncTask, this, rootId, held, keep));
}

void OvFsRootsManager::finishStopSyncTask(OvFsRootsManager* self, OvDsId rootId, HeldRoot root, bool keep)
{
    self->finishStopSync(rootId, std::move(*root), keep);
}

// The pending entry is erased whether or not unsyncRoot succeeded; otherwise a failed stop would
// be reported as pending for good. The lock is taken only afterwards, as the removal may take
// long.
void OvFsRootsManager::finishStopSync(const OvDsId& rootId, std::unique_ptr<OvRootFolder> root, bool keep)
{
    unsyncRoot(rootId, std::move(root), keep);
    PendingGuard guard(m_pendingLock);
    if (m_pendingStops.erase(rootId) == 0)
        OV_LOG(s_plog, 5, L"failed removing root " << rootId.getPath() << L" from pending map");
}

// Takes this computer out of the root's mapping and clears what was linked for it. A null root is
// read first. False means it stopped early, before any file, record or map entry was touched.
bool OvFsRootsManager::unsyncRoot(const OvDsId& rootId, std::unique_ptr<OvRootFolder> root, bool keep)
{
    if (!root) {
        int32_t status = 0;
        root = readRoot(rootId, &status);
        if (!root) {
            OV_LOG(s_plog, 5, L"failed get root " << rootId.getPath() << L" from volume with status " << status);
            return false;
        }
    }
    OvString mapped;
    if (!root->getMappedPath(m_context.workspace.getPath(), mapped) || mapped.empty()) {
        OV_LOG(s_plog, 5, L"root " << rootId.getPath() << L"isn't linked out to workspace "
                                   << m_context.workspace.getPath());
        return false;
    }
    // What goes is what this computer linked for the root, never what lies
    // under the mapping as the account states it now: another computer may
    // have pointed it at another root's folder since.
    OvString path;
    if (!linkedPath(rootId, path)) {
        OV_LOG(s_plog, 6, L"[ds] stop sync root " << rootId.getPath() << L" mapped at \"" << mapped
                                                  << L"\" but linked nowhere here: only its mapping goes");
        if (!root->removeFromWorkspace(m_context.workspace))
            return false;
        // A deleted root is not saved, here or at the end, since there is no live object left to
        // update.
        if (!root->isDeleted())
            m_context.util.getSaver().saveObject(*root);
        return true;
    }
    OV_LOG(s_plog, 6, L"[ds] stop sync root " << rootId.getPath() << L" at \"" << path << L"\"");
    const OvString folded = foldedPath(path);
    if (!root->removeFromWorkspace(m_context.workspace)) {
        OV_LOG(s_plog, 5, L"failed removing " << rootId.getPath() << L" from workspace at \"" << path << L"\"");
        return false;
    }
    // This workspace has already been taken out of the mapping, so a map that is not empty means
    // other computers still use the root. With two computers linked, the first to leave gets
    // kRootStopped; the second finds the map empty and gets kRemoveAll, or kRemoveBelowPath for a
    // special folder. Deletion is tested first and outweighs keep.
    int32_t type = OvFsSyncEngineHelper::kRemoveAll;
    if (root->isDeleted())
        type = OvFsSyncEngineHelper::kRemoveAllQuietly;
    else if (keep || !root->getWorkspaceMap().empty())
        type = OvFsSyncEngineHelper::kRootStopped;
    else if (root->verifySpecialFolder())
        type = OvFsSyncEngineHelper::kRemoveBelowPath;

    // stopSyncRoot has already asked this for the path it was given; here it is the folder
    // linkedPath found. A failure is logged and the cleaning goes on.
    const int removed = m_context.watcher.removeSyncedFolder(folded);
    if (removed != OvFsWatcher::kStatusOk)
        OV_LOG(s_plog, 6, L"failed removing " << rootId.getPath() << L" from watcher at \"" << path
                                              << L"\" with status " << removed);
    if (!m_helper.removeFiles(folded, rootId, type))
        OV_LOG(s_plog, 8, L"failed removing files under root " << rootId.getPath() << L" at \"" << path << L"\"");
    // After a full removal the object is let go, so that the save below does not write it back.
    if (type == OvFsSyncEngineHelper::kRemoveAll)
        root.reset();
    if (!m_map.remove(rootId))
        OV_LOG(s_plog, 8, L"failed removing root " << rootId.getPath() << L" at \"" << path << L"\" in trie");
    {
        PendingGuard guard(m_pendingLock);
        // A leftover entry would make watchAgain watch and scan the folder once more at the first
        // update after the root is linked again.
        m_unwatched.erase(rootId);
    }
    if (root && !root->isDeleted())
        m_context.util.getSaver().saveObject(*root);
    return true;
}

// Excludes a folder inside a root. A temporary filter and the end of its scans take effect at
// once, while the lasting exclusion and the removal of files follow as a task.
void OvFsRootsManager::excludeFolder(const OvString& path)
{
    // The map ignores one trailing separator; so must the comparison with
    // its roots, or a root's own path written "/a/root/" is excluded.
    OvString folded = foldedPath(path);
    while (folded.size() > 1 && folded.back() == L'/')
        folded.pop_back();
    // A root is never excluded from itself.
    class AtPath : public OvFsRootFolderMap::DescendantsFunctor {
    public:
        explicit AtPath(const OvString& path) : m_path(path) {}
        // Only an exact match counts; roots linked further below do not prevent the exclusion.
        void operator()(const OvDsId&, const OvString& rootPath) override { found = found || rootPath == m_path; }
        bool found = false;

    private:
        const OvString& m_path;
    } atPath(folded);
    m_map.enumerateRoots(folded, atPath);
    if (atPath.found)
        return;
    m_context.watcher.addTempFilter(folded);
    m_context.scans.cancelScans(folded);
    m_group->addTask(new OvInvokeTaskT<decltype(&excludeFolderTaskRun), OvFsRootsManager*, OvString>(
        m_group.get(), ACE_Time_Value::zero, 2, &excludeFolderTaskRun, this, folded));
}

void OvFsRootsManager::excludeFolderTaskRun(OvFsRootsManager* self, OvString path)
{
    self->excludeFolderTask(path);
}

void OvFsRootsManager::excludeFolderTask(const OvString& path)
{
    // Excluding comes before removing, so that the removals fall in a folder that is no longer
    // synced. The files are removed even when the exclusion failed.
    if (m_context.watcher.excludePath(path))
        OV_LOG(s_plog, 6, L"excluded \"" << path << L"\"");
    else
        OV_LOG(s_plog, 5, L"failed excluding subfolder \"" << path << L"\"");
    if (!m_helper.removeFiles(path, OvDsId(), OvFsSyncEngineHelper::kRemoveAll))
        OV_LOG(s_plog, 6, L"no file to remove under excluded subfolder \"" << path << L"\"");
}

// Gives the path of one stop still under way, the first in the container's order and not
// necessarily the oldest. When there is none, path is left untouched.
bool OvFsRootsManager::getPendingStop(OvString& path)
{
    PendingGuard guard(m_pendingLock);
    if (m_pendingStops.empty())
        return false;
    path = m_pendingStops.begin()->second;
    return true;
}

std::unique_ptr<OvFsLocalExclusionSet> OvFsRootsManager::getNestedRootExclusions(const OvString& path)
{
    return m_map.getExclusionSet(path);
}

void OvFsRootsManager::restoreDeferredRoots()
{
    if (!m_defer)
        return;
    // Cleared before the replay, or handleRootUpdate would only queue the same roots again. A
    // second call finds it false and does nothing.
    m_defer = false;
    OV_LOG(s_plog, 6, L"initial sync is complete, start restore " << m_deferred.size() << L" roots.");
    // The queue is moved to a local list, so the loop below does not depend on m_deferred, which
    // handleRootUpdate may add to.
    std::vector<std::unique_ptr<OvRootFolder>> deferred;
    for (std::unique_ptr<OvRootFolder>& root : m_deferred)
        deferred.push_back(std::move(root));
    m_deferred.clear();
    // Roots chosen on this computer are linked first and so stand in the map when
    // overlapsLinkedRoot judges the others. In the opposite order, a folder picked elsewhere could
    // get in ahead of the user's own choice.
    orderChosenHereFirst(deferred, m_context.workspace.getPath());
    for (std::unique_ptr<OvRootFolder>& root : deferred)
        handleRootUpdate(std::move(root));
}

void OvFsRootsManager::orderChosenHereFirst(std::vector<std::unique_ptr<OvRootFolder>>& roots,
                                            const OvString& workspace)
{
    // Stable, so both groups keep their order of arrival: with B and D chosen here, A, B, C, D
    // becomes B, D, A, C. Null and unmapped roots count as not chosen here and go to the back.
    std::stable_partition(roots.begin(), roots.end(), [&](const std::unique_ptr<OvRootFolder>& root) {
        OvString path;
        return root && root->getMappedPath(workspace, path) && root->wasMappedHere(workspace, path);
    });
}

void OvFsRootsManager::dumpPendingStops(OvAuditDump& dump)
{
    // Held for the whole dump, so the entries written are one consistent state. With no stop
    // pending, not even the outer element appears.
    PendingGuard guard(m_pendingLock);
    if (m_pendingStops.empty())
        return;
    dump.beginElement(L"pending_stops");
    for (const auto& entry : m_pendingStops) {
        dump.beginElement(L"root");
        dump.addAttribute(L"dsid", entry.first.getPath());
        dump.addAttribute(L"path", entry.second);
        dump.endElement();
    }
    dump.endElement();
}
