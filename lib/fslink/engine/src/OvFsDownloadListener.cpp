#include "OvFsDownloadListener.h"

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include <ace/Time_Value.h>

#include "OvAuditDump.h"
#include "OvDatabaseStatus.h"
#include "OvDatastoreObject.h"
#include "OvDatastoreSession.h"
#include "OvException.h"
#include "OvFsExpectedEvents.h"
#include "OvFileCacheManager.h"
#include "OvFileCacheName.h"
#include "OvFileGroup.h"
#include "OvFileInfo.h"
#include "OvFileKey.h"
#include "OvFileNameHandler.h"
#include "OvFileOp.h"
#include "OvFileReference.h"
#include "OvFsCommonFile.h"
#include "OvFsDb.h"
#include "OvFsFileStat.h"
#include "OvFsInfo.h"
#include "OvFsLocalTarget.h"
#include "OvFsRecycler.h"
#include "OvFsRootFolderMap.h"
#include "OvFsSyncDsUtil.h"
#include "OvFsSyncEngine.h"
#include "OvFsSyncRetryManager.h"
#include "OvFsSyncStorageProvider.h"
#include "OvFsUiMessager.h"
#include "OvFsUploadQueue.h"
#include "OvInvokeTask.h"
#include "OvLog.h"
#include "OvPath.h"
#include "OvPlatformError.h"
#include "OvPlatformFile.h"
#include "OvStorageManager.h"
#include "OvStorageProvider.h"
#include "OvTaskGroup.h"

OvLogger* OvFsDownloadListener::s_plog = ovGetLogger(L"fs.download");

namespace {

constexpr int32_t kListenerReleaseReferenced = 9;
constexpr int32_t kListenerReleaseMissing = 11;
// One failed swap in this many is logged as an error; the others at debug.
constexpr int32_t kListenerSwapErrorEvery = 100;

OvString listenerFold(const OvString& path)
{
    OvString folded = path;
    OvFileNameHandler::toUpperCase(folded);
    return folded;
}

bool listenerSplit(const OvString& path, OvString& directory, OvString& name)
{
    const size_t slash = path.find_last_of(L"/\\");
    if (slash == OvString::npos || slash == 0)
        return false;
    directory = path.substr(0, slash);
    name = path.substr(slash + 1);
    return true;
}

bool listenerIsTemporary(const OvString& path)
{
    const size_t slash = path.find_last_of(L"/\\");
    return ovplatform::isTemporaryName(ovToOsString(slash == OvString::npos ? path : path.substr(slash + 1)));
}

// A free engine temporary's name in directory: the watcher never reports
// such names, so content waiting there never syncs half-done.
OvString listenerTemporaryIn(const OvString& directory)
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, sizeof(kLetters) - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = ovplatform::kTemporaryNamePrefix;
        for (int i = 0; i < 6; ++i)
            name += kLetters[pick(generator)];
        name += ovplatform::kTemporaryNameSuffix;
        const OvString candidate = directory + L"/" + ovFromOsString(name);
        ovplatform::EntryStatus status;
        if (ovplatform::statNoFollow(ovToOsString(candidate), status) != 0)
            return candidate;
    }
    return OvString();
}

// Whether current (a key of the record or of a pending download) is at
// least as new as key: the same volume with a counter not lower. A key that
// cannot be read counts as current, so nothing is replaced on a guess.
bool listenerKeyCurrent(const OvString& current, const OvString& key)
{
    try {
        const OvParsedFileKey a = ovParseFileKey(current);
        const OvParsedFileKey b = ovParseFileKey(key);
        return a.volumeId == b.volumeId && a.counter >= b.counter;
    } catch (const OvFileKeyFormatException&) {
        return true;
    }
}

// The versions of key's line, key first, back to the file's first version;
// false when the line cannot be followed there (a version pruned, a line
// split off, damaged history).
bool listenerLineOf(OvFileGroup& group, const OvString& key, std::vector<OvString>& line)
{
    line.clear();
    OvString current = key;
    const size_t versions = group.getGlobalMap().size() + group.getLocalMap().size();
    while (line.size() <= versions) {
        const OvFileInfo* version = group.getFileInfo(current);
        if (!version)
            return false;
        line.push_back(current);
        const OvString previous = version->getEffectivePreviousKey();
        if (previous.empty())
            return true;
        if (previous == OvFileInfo::kBranchKey)
            return false;
        current = previous;
    }
    return false;
}

// Whether the local file's version (recorded, the key its record names) is
// one that key was made without: both were saved while neither computer saw
// the other's, and the account split the local one off the file (its
// previous key marks the branch), or both lines go back to the same first
// version and key's does not pass through it. Such a file holds an edit the
// new version lacks, however unchanged it is since the engine recorded it.
// Where a line cannot be followed (a version on it was pruned), the local
// version still holds such an edit when no version of the file names it as
// its previous one: pruning hands a version's previous key on to its
// successor, so a version that key descends from is always named by one. A
// local version pruned already claims nothing, so a plain remote edit is
// never taken for a clash.
bool listenerLocalVersionSplitOff(OvFileGroup& group, const OvString& recorded, const OvString& key)
{
    if (recorded.empty() || recorded == key)
        return false;
    const OvFileInfo* local = group.getFileInfo(recorded);
    if (!local)
        return false;
    if (local->getPreviousKey() == OvFileInfo::kBranchKey)
        return true;
    std::vector<OvString> theirs;
    std::vector<OvString> ours;
    if (listenerLineOf(group, key, theirs) && listenerLineOf(group, recorded, ours))
        return theirs.back() == ours.back() && std::find(theirs.begin(), theirs.end(), recorded) == theirs.end();
    for (const OvFileGroup::VersionMap* map : {&group.getGlobalMap(), &group.getLocalMap()}) {
        for (const auto& entry : *map) {
            if (entry.second.getPreviousKey() == recorded || entry.second.getEffectivePreviousKey() == recorded)
                return false;
        }
    }
    return group.getFileInfo(key) != nullptr;
}

} // namespace

// What one reference's placement carries from step to step. The reference
// owns its group and goes to the cache's release, so the group is copied
// first.
struct OvFsDownloadListener::Placement {
    std::unique_ptr<OvFileReference> reference;
    std::unique_ptr<OvFileGroup> group;
    OvDsId id;
    OvString key;
    OvFsInfo record;
    // The final local path.
    OvString placed;
};

OvFsDownloadListener::OvFsDownloadListener(const Context& context)
    : OvFileRefListener(context.session), m_context(context)
{
    m_work = std::make_unique<OvTaskGroup>(context.fsTasks, true, true);
    m_work->start();
}

OvFsDownloadListener::~OvFsDownloadListener()
{
    m_work->stop();
    m_work.reset();
    m_pending.clear();
}

// -- scheduling ----------------------------------------------------------------

int32_t OvFsDownloadListener::scheduleDownload(OvFileGroup& group, const OvString& key)
{
    const OvDsId& id = group.getPath();
    const auto pending = m_pending.find(id.getPath());
    if (pending != m_pending.end()) {
        if (listenerKeyCurrent(pending->second, key)) {
            OV_LOG(s_plog, 8, L"skip scheduling download of " << id << L":" << key << L" because "
                                                              << pending->second << L" is pending download");
            return kAlreadyPending;
        }
        const OvString obsolete = pending->second;
        if (!cancelDownload(id))
            OV_LOG(s_plog, 6, L"failed cancelling obsolete download of " << id << L":" << obsolete
                                                                         << L" when scheduling new version " << key);
    }
    OvFileInfo* version = group.getFileInfo(key);
    if (!version || !version->isPresentOnServer()) {
        OV_LOG(s_plog, 8, L"failed scheduling download of " << id << L":" << key << L" not on server yet");
        return kNotOnServer;
    }
    const bool mapped = !group.isTempMonitored();
    const int32_t priority = mapped ? version->getSizeClass() : 5;
    bool accepted = false;
    try {
        const OvString cacheName = OvFileCacheName::getCacheName(group, key, mapped);
        int32_t error = 0;
        accepted = OvFileCacheManager::instance().getFileReference(id, this, key, cacheName, priority, mapped, &error);
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"getFileReference of " << id << L":" << key << L" threw " << e);
        accepted = false;
    }
    if (!accepted) {
        OV_LOG(s_plog, 6, L"failed scheduling download of " << id << L":" << key << L" in getFileReference");
        return kRefused;
    }
    m_pending[id.getPath()] = key;
    OV_LOG(s_plog, 6, L"scheduled download of " << id << L":" << key);
    return kScheduled;
}

bool OvFsDownloadListener::cancelDownload(const OvDsId& id)
{
    const auto pending = m_pending.find(id.getPath());
    if (pending == m_pending.end())
        return false;
    const OvString key = pending->second;
    bool cancelled = false;
    try {
        cancelled = OvFileCacheManager::instance().cancelFileRefListener(id, key, this);
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"cancelFileRefListener of " << id << L":" << key << L" threw " << e);
    }
    OV_LOG(s_plog, 6, L"cancelling download of " << id << L":" << key << (cancelled ? L" succeeded" : L" failed"));
    m_pending.erase(pending);
    return cancelled;
}

bool OvFsDownloadListener::getPendingDownload(const OvDsId& id, OvString& key)
{
    const auto pending = m_pending.find(id.getPath());
    if (pending == m_pending.end())
        return false;
    key = pending->second;
    return true;
}

bool OvFsDownloadListener::isAvailableLocally(std::unique_ptr<OvFileReference>& reference, OvFileGroup& group,
                                              const OvString& key, bool& cached)
{
    cached = false;
    const OvFileInfo* version = group.getFileInfo(key);
    if (!version) {
        OV_LOG(s_plog, 5, group.getPath() << L":" << key << L" is not available locally because pruned");
        return false;
    }
    if (version->getCacheName() == OvFileInfo::kCacheNone && version->getSourceDsId().getPath().empty())
        return false;
    try {
        return OvFileCacheManager::instance().getCachedFileReference(group.getPath(), reference, key, cached);
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"getCachedFileReference of " << group.getPath() << L":" << key << L" threw " << e);
        return false;
    }
}

// -- completion ------------------------------------------------------------------

void OvFsDownloadListener::handleFileRef(std::unique_ptr<OvFileReference> reference)
{
    if (!reference)
        return;
    Placement placement;
    placement.id = reference->getGroup().getPath();
    placement.key = reference->getKey();
    const OvDsId& id = placement.id;
    const OvString& key = placement.key;

    const auto pending = m_pending.find(id.getPath());
    if (pending != m_pending.end() && pending->second != key) {
        // The entry belongs to another version's download, which still
        // arrives (or fails) on its own and clears it then.
        OV_LOG(s_plog, 6, L"[ds] ref " << id << L":" << key << L" did not match file key in pending downloads map "
                                       << pending->second);
        return;
    }

    std::unique_ptr<OvFsInfo> stored;
    if (m_context.db->getByDsId(id, stored) != OV_DB_SUCCESS || !stored) {
        OV_LOG(s_plog, 6, L"[ds] ref " << id << L":" << key << L" not in fsdb");
        m_pending.erase(id.getPath());
        return;
    }
    if (stored->getFileKey() != key && listenerKeyCurrent(stored->getFileKey(), key)) {
        OV_LOG(s_plog, 5, L"[ds] ref " << id << L":" << key << L" older than " << stored->getFileKey() << L" in fsdb");
        m_pending.erase(id.getPath());
        return;
    }
    if (hasPendingUpload(id)) {
        OV_LOG(s_plog, 6, L"[ds] ref " << id << L":" << key
                                       << L" scheduling retry to move downloaded data out of cache because an upload "
                                          L"is pending");
        if (m_retries) {
            m_retries->retrySwapLater(std::move(reference));
        } else {
            m_pending.erase(id.getPath());
        }
        return;
    }

    placement.group = reference->getGroup().cloneGroup();
    placement.reference = std::move(reference);
    placement.record = *stored;
    int64_t modified = 0;
    if (const OvFileInfo* version = placement.group->getFileInfo(key))
        modified = version->getLastModified();
    else
        OV_LOG(s_plog, 6, L"[ds] ref " << id << L":" << key << L" was pruned");
    const OvFsCommonFile common(*placement.group);

    if (!moveIntoPlace(placement)) {
        // A retry, when one was asked for, schedules the download again; an
        // entry left here would make it skip the key for ever.
        m_pending.erase(id.getPath());
        return;
    }
    const OvString& placed = placement.placed;

    OvFsInfo fresh;
    m_context.engine->applyDsAttributes(placed, common, fresh, false);

    if (modified < 1) {
        OV_LOG(s_plog, 5, L"[ds] ref " << id << L":" << key << L" has invalid last mod time " << modified);
    } else {
        expectEditEvent(*m_context.volumes, listenerFold(placed));
        // "last_modified" is stored in seconds since 1970, as linking a file
        // writes it, which is what the file's time takes.
        if (OvFsFileStat::setLastWriteTime(placed, modified) != 0) {
            OV_LOG(s_plog, 5, L"[ds] ref " << id << L":" << key << L" failed set last mod time at \"" << placed
                                           << L"\"");
            cancelExpectedEvent(*m_context.volumes, listenerFold(placed));
        }
    }

    OvString canonical;
    OvFsInfo now;
    const int status = OvFsFileStat::statEntry(placed, canonical, now);
    if (status != OvFsFileStat::kOk) {
        OV_LOG(s_plog, 5, L"failed xstat \"" << placed << L"\" with status " << OvFsFileStat::statusName(status));
    } else {
        now.setDsId(id);
        now.setFileKey(key);
        m_context.db->saveFileRecord(now);
    }
    m_pending.erase(id.getPath());
}

void OvFsDownloadListener::handleError(std::unique_ptr<OvFileGroup> group, const OvString& key)
{
    if (!group)
        return;
    const OvDsId id = group->getPath();
    if (m_pending.erase(id.getPath()) != 0)
        OV_LOG(s_plog, 6, L"[ds] handleError " << id << L":" << key << L" download failed, removed from map");
    else
        OV_LOG(s_plog, 5, L"[ds] handleError " << id << L":" << key
                                               << L" failed to remove failed download from map");
    // A download cut short (a lost connection) is asked for again later.
    std::unique_ptr<OvFsInfo> stored;
    if (m_context.db->getByDsId(id, stored) == OV_DB_SUCCESS && stored)
        askUpdateRetry(stored.get(), id);
    else
        askUpdateRetry(nullptr, id);
}

bool OvFsDownloadListener::hasPendingUpload(const OvDsId& id)
{
    std::unique_ptr<OvDatastoreObject> object;
    int32_t status = 0;
    try {
        status = m_context.session->getObject(object, id);
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"failed retrieving " << id << L" from session (" << e << L")");
        return true;
    }
    if (status == OV_DB_NOT_FOUND) {
        OV_LOG(s_plog, 7, L"failed retrieving " << id << L" from session (not found)");
        return true;
    }
    const OvFileGroup* group = status == 0 ? dynamic_cast<const OvFileGroup*>(object.get()) : nullptr;
    if (!group) {
        OV_LOG(s_plog, 5, L"failed retrieving " << id << L" from session (" << status << L")");
        return true;
    }
    for (const auto& entry : group->getGlobalMap()) {
        if (entry.second.needsUpload())
            return true;
    }
    return false;
}

std::unique_ptr<OvFileGroup> OvFsDownloadListener::currentGroup(const OvDsId& id)
{
    std::unique_ptr<OvDatastoreObject> object;
    try {
        if (m_context.session->getObject(object, id) != 0)
            return nullptr;
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"failed retrieving " << id << L" from session (" << e << L")");
        return nullptr;
    }
    if (!dynamic_cast<OvFileGroup*>(object.get()))
        return nullptr;
    return std::unique_ptr<OvFileGroup>(static_cast<OvFileGroup*>(object.release()));
}

// -- moving into place ---------------------------------------------------------

OvString OvFsDownloadListener::checkTarget(const OvString& target)
{
    // A file opened from the account without a local copy lands in the
    // temporary monitored area, which is no sync root but is checked alike.
    if (m_context.engine) {
        const OvString& area = m_context.engine->tempMonArea();
        const OvString folded = listenerFold(target);
        const OvString foldedArea = listenerFold(area) + L"/";
        if (!area.empty() && folded.compare(0, foldedArea.size(), foldedArea) == 0)
            return OvFsLocalTarget::check(target.substr(0, area.size()), target);
    }
    OvDsId root;
    OvString rootPath;
    if (!m_context.roots || !m_context.roots->findEnclosingRoot(listenerFold(target), root, rootPath))
        return L"\"" + target + L"\" lies in no sync root";
    return OvFsLocalTarget::check(target.substr(0, rootPath.size()), target);
}

bool OvFsDownloadListener::moveIntoPlace(Placement& placement)
{
    const OvDsId& id = placement.id;
    OvFsInfo& record = placement.record;
    OvString canonical;
    OvFsInfo now;
    const int status = OvFsFileStat::statEntry(record.getFsPath(), canonical, now, record.getFsId());
    if (status == OvFsFileStat::kOk) {
        placement.placed = canonical;
        if (holdsVersionAlready(placement, now))
            return true;
        const uint32_t changed = record.compare(now, OvFsInfo::kFsIdField | OvFsInfo::kLastWriteTimeField |
                                                         OvFsInfo::kFileSizeField);
        // The record follows this computer's own edits, so a file edited
        // here while the account was out of reach matches it: what tells
        // that edit from content the new version replaces is the history.
        // A reference that waited (for an upload, or for a release another
        // reference held up) carries the group as it was when the version
        // was asked for: an edit saved here since then, and the account's
        // split of it, are only in the group as it is now.
        const std::unique_ptr<OvFileGroup> current = currentGroup(id);
        const bool splitOff = listenerLocalVersionSplitOff(current ? *current : *placement.group,
                                                           record.getFileKey(), placement.key);
        if (changed == 0 && !splitOff)
            return replaceUnchanged(placement);
        if (changed != 0)
            OV_LOG(s_plog, 6, L"conflict on " << id << L" based off " << record.getFileKey() << L" on download of "
                                              << placement.key << L": " << OvFsInfo::fieldMaskToString(changed));
        else
            OV_LOG(s_plog, 6, L"conflict on " << id << L" based off " << record.getFileKey() << L" on download of "
                                              << placement.key << L": made without it");
        // The upload queued for the edit goes only once the new version
        // has its conflict name: should the release fail, the edit still
        // reaches the account, and the retry meets it again.
        if (!releaseAsConflict(placement))
            return false;
        if (m_context.uploads)
            m_context.uploads->remove(id);
        m_work->addTask(new OvInvoke3Task<void (*)(OvFsDownloadListener*, OvDsId, OvString), OvFsDownloadListener*,
                                          OvDsId, OvString>(
            m_work.get(), [](OvFsDownloadListener* self, OvDsId conflictId, OvString path) {
                self->followConflict(conflictId, path);
            },
            this, id, canonical));
        return true;
    }
    if (status == OvFsFileStat::kNotFound) {
        // The local file is gone: the content takes the object's name in
        // the folder the file was in (the folder as it is spelled on disk).
        OvString directory;
        OvString ignored;
        const OvString name = OvFsLocalTarget::localName(placement.group->getName());
        if (!listenerSplit(record.getFsPath(), directory, ignored)) {
            OV_LOG(s_plog, 5, L"can't release " << id << L":" << placement.key << L" from cache to invalid path \""
                                                << record.getFsPath() << L"\"");
            return false;
        }
        // The record keeps the folded path; in the temporary monitored area
        // the folder is made only now, so its spelling on disk comes from the
        // engine, never from the folded key.
        // A stub in a synced folder (a file restored there after an open)
        // lands in that folder, flag or not.
        const OvString area = m_context.engine && !m_context.engine->tempMonArea().empty()
                                  ? listenerFold(m_context.engine->tempMonArea()) + L"/"
                                  : OvString();
        const bool inArea = !area.empty() && listenerFold(record.getFsPath()).compare(0, area.size(), area) == 0;
        OvString tempPath;
        if (placement.group->isTempMonitored() && inArea && m_context.engine->getTempMonPath(id, tempPath)) {
            placement.placed = tempPath;
            return releaseFromCache(placement, placement.placed, &record);
        }
        OvString realDirectory;
        OvFsInfo folder;
        if (OvFsFileStat::statEntry(directory, realDirectory, folder) != OvFsFileStat::kOk)
            realDirectory = directory;
        placement.placed = realDirectory + L"/" + name;
        return releaseFromCache(placement, placement.placed, &record);
    }
    OvString longName;
    if (OvFsFileStat::getLongPathName(record.getFsPath(), longName) != 0)
        longName = record.getFsPath();
    placement.placed = longName;
    OV_LOG(s_plog, 5, L"failed stat " << id << L":" << record.getFileKey() << L" on download of " << placement.key
                                      << L" at \"" << longName << L"\": " << OvFsFileStat::statusName(status));
    return releaseAsConflict(placement);
}

bool OvFsDownloadListener::holdsVersionAlready(Placement& placement, const OvFsInfo& now)
{
    // A placement cut off after the release but before its record was saved
    // leaves this version's bytes under a stub record, and the next start
    // fetches the same version again. Those bytes are not the user's: a
    // conflict copy would rename the file on every computer, and a swap
    // would only put a duplicate in the Trash. Bytes that differ in any way
    // take the usual roads below.
    const OvFileInfo* version = placement.group->getFileInfo(placement.key);
    if (!now.isFile() || !version || !OvFsSyncEngine::holdsVersion(placement.placed, now.getFileSize(), *version))
        return false;
    OV_LOG(s_plog, 6, L"[ds] ref " << placement.id << L":" << placement.key << L" already at \"" << placement.placed
                                   << L"\" with size " << now.getFileSize() << L": nothing to move");
    // The cache keeps its copy, as it does for a version never released.
    placement.reference.reset();
    m_context.util->markFileObjectAsNotLocal(placement.id, placement.key);
    return true;
}

bool OvFsDownloadListener::releaseFromCache(Placement& placement, const OvString& target, OvFsInfo* record)
{
    const OvDsId& id = placement.id;
    const OvString& key = placement.key;
    // A refused target is the account's doing and would be refused again:
    // it waits for the record to change. Every failure of the release
    // itself asks for the update again, or the version would never land.
    const OvString refused = checkTarget(target);
    if (!refused.empty()) {
        OV_LOG(s_plog, 5, L"release " << id << L":" << key << L" refused: " << refused);
        placement.reference.reset();
        return false;
    }
    OvString directory;
    OvString name;
    if (placement.group->isTempMonitored() && listenerSplit(target, directory, name)) {
        expectAddEvent(*m_context.volumes, listenerFold(directory));
        const int error = OvFileOp::mkdir(directory, true);
        if (error != 0 && error != 17) {
            cancelExpectedEvent(*m_context.volumes, listenerFold(directory));
            OV_LOG(s_plog, 5, L"release " << id << L":" << key << L" failed creating temp mon dir \"" << directory
                                          << L"\" with error " << error << L": "
                                          << ovplatform::systemMessage(static_cast<uint32_t>(error)));
            placement.reference.reset();
            askUpdateRetry(record, id);
            return false;
        }
    }
    // A release under a temporary's name is never reported; one under a
    // synced name is a single add, whether the cache lies on the folder's
    // file system (a rename) or not (a copy landing through a temporary).
    const bool announced = !listenerIsTemporary(target);
    if (announced)
        expectAddEvent(*m_context.volumes, listenerFold(target));
    int status = -1;
    OvStorageProvider* provider = OvStorageManager::instance().getProvider(OvFsSyncStorageProvider::kName);
    if (!provider) {
        OV_LOG(s_plog, 5, L"release " << id << L":" << key << L": no \"FsSync\" storage provider");
        placement.reference.reset();
    } else {
        try {
            status = OvFileCacheManager::instance().releaseFile(std::move(placement.reference), OvPath(target, L'/'),
                                                                *provider);
        } catch (const OvException& e) {
            OV_LOG(s_plog, 5, L"release " << id << L":" << key << L" threw " << e);
            status = -1;
        }
    }
    if (status == 0) {
        OV_LOG(s_plog, 6, L"released " << id << L":" << key << L" from cache to \"" << target << L"\"");
        m_context.util->markFileObjectAsNotLocal(id, key);
        return true;
    }
    if (announced)
        cancelExpectedEvent(*m_context.volumes, listenerFold(target));
    if (status == kListenerReleaseReferenced || status == kListenerReleaseMissing) {
        if (status == kListenerReleaseReferenced)
            OV_LOG(s_plog, 6, L"can't release " << id << L":" << key << L" from cache to \"" << target
                                                << L"\" with status 9: another ref exists, schedule retry");
        else
            OV_LOG(s_plog, 8, L"release " << id << L":" << key << L" from cache to \"" << target
                                          << L"\" failed with status 11");
        askUpdateRetry(record, id);
    } else {
        OV_LOG(s_plog, 5, L"release " << id << L":" << key << L" from cache to \"" << target
                                      << L"\" failed with status " << status << L", retried later");
        askUpdateRetry(record, id);
    }
    return false;
}

bool OvFsDownloadListener::replaceUnchanged(Placement& placement)
{
    const OvDsId& id = placement.id;
    const OvString& key = placement.key;
    const OvString existing = placement.placed;
    OvString directory;
    OvString name;
    if (!listenerSplit(existing, directory, name)) {
        OV_LOG(s_plog, 5, L"can't replace " << id << L":" << key << L" from cache to invalid path \"" << existing
                                            << L"\"");
        return false;
    }
    const OvString refused = checkTarget(existing);
    if (!refused.empty()) {
        OV_LOG(s_plog, 5, L"can't replace " << id << L":" << key << L": " << refused);
        return false;
    }
    if (!placement.group->getFileInfo(key))
        return false;
    const OvString fresh = listenerTemporaryIn(directory);
    if (fresh.empty()) {
        OV_LOG(s_plog, 5, L"can't replace " << id << L":" << key << L": no free temporary in \"" << directory
                                            << L"\"");
        return false;
    }
    if (!releaseFromCache(placement, fresh, &placement.record))
        return false;
    uint32_t error = 0;
    if (swapFiles(existing, fresh, id, key, 0, error))
        return true;

    // The new version waits beside the file under a conflict name, and the
    // record names it, until a retry (a lock) or the user settles it.
    OvString waiting = fresh;
    const OvFileInfo* version = placement.group->getFileInfo(key);
    OvPath membership;
    OvFsSyncDsUtil::getFolderMembershipPath(*placement.group, membership);
    OvString conflictName;
    OvString named;
    if (m_context.util->makeConflictName(OvDsId(membership),
                                         version ? OvDsId(version->getOriginWorkspace()) : OvDsId(), directory,
                                         OvFsLocalTarget::localName(placement.group->getName()), conflictName,
                                         &named)) {
        if (checkTarget(named).empty()) {
            expectAddEvent(*m_context.volumes, listenerFold(named));
            if (ovplatform::moveFile(ovToOsString(fresh), ovToOsString(named), 0)) {
                waiting = named;
            } else {
                cancelExpectedEvent(*m_context.volumes, listenerFold(named));
                OV_LOG(s_plog, 5, L"failed naming new version of " << id << L":" << key << L" \"" << named
                                                                    << L"\"");
            }
        }
    }
    placement.record.setFsPath(listenerFold(waiting));
    placement.placed = waiting;
    if (error == ovplatform::kErrSharingViolation || error == ovplatform::kErrLockViolation)
        scheduleSwapRetry(placement.record, existing, waiting, 1);
    return true;
}

bool OvFsDownloadListener::releaseAsConflict(Placement& placement)
{
    const OvDsId& id = placement.id;
    const OvString& key = placement.key;
    OvString directory;
    OvString name;
    if (!listenerSplit(placement.placed, directory, name)) {
        OV_LOG(s_plog, 5, L"can't release " << id << L":" << key << L" from cache to invalid path \""
                                            << placement.placed << L"\"");
        return false;
    }
    OvPath membership;
    if (!OvFsSyncDsUtil::getFolderMembershipPath(*placement.group, membership)) {
        OV_LOG(s_plog, 5, L"can't release " << id << L":" << key << L" from cache to \"" << placement.placed
                                            << L"\" because it has no parent folder");
        return false;
    }
    const OvFileInfo* version = placement.group->getFileInfo(key);
    if (!version)
        return false;
    OvString conflictName;
    OvString target;
    if (!m_context.util->makeConflictName(OvDsId(membership), OvDsId(version->getOriginWorkspace()), directory,
                                          OvFsLocalTarget::localName(placement.group->getName()), conflictName,
                                          &target)) {
        OV_LOG(s_plog, 5, L"can't release " << id << L":" << key << L" beside \"" << placement.placed
                                            << L"\": no free conflict name, retried later");
        askUpdateRetry(&placement.record, id);
        return false;
    }
    if (!releaseFromCache(placement, target, &placement.record))
        return false;
    m_context.util->renameObject(id, conflictName);
    placement.record.setFsPath(listenerFold(target));
    placement.placed = target;
    return true;
}

// -- swaps ---------------------------------------------------------------------

bool OvFsDownloadListener::swapFiles(const OvString& existing, const OvString& fresh, const OvDsId& id,
                                     const OvString& key, int32_t attempt, uint32_t& error)
{
    error = 0;
    OvString directory;
    OvString name;
    if (!listenerSplit(existing, directory, name))
        return false;
    const OvString backup = listenerTemporaryIn(directory);
    if (backup.empty())
        return false;
    // What the swap makes the watcher see: the backup is a temporary and
    // never reported; the new content lands under the file's name, an add
    // (from a temporary) or a move (from a synced conflict name).
    const bool fromSynced = !listenerIsTemporary(fresh);
    if (fromSynced)
        expectMoveEvents(*m_context.volumes, listenerFold(fresh), listenerFold(existing));
    else
        expectAddEvent(*m_context.volumes, listenerFold(existing));
    ovplatform::DeclaredChanges declared;
    if (ovplatform::replaceFile(ovToOsString(existing), ovToOsString(fresh), ovToOsString(backup), declared)) {
        // The old content goes to the Trash as the file it was, not under
        // the temporary name it was set aside with.
        if (OvFsRecycler::moveToRecycleBinAs(backup, name))
            OV_LOG(s_plog, 6, L"released " << id << L":" << key << L" from cache to \"" << existing
                                           << L"\" and recycled original " << name << L" from \"" << backup << L"\"");
        else
            OV_LOG(s_plog, 5, L"after replacement with " << id << L":" << key << L" at \"" << existing
                                                         << L"\" failed recycling original " << name << L" from \""
                                                         << backup << L"\"");
        return true;
    }
    error = ovplatform::getLastError();
    if (fromSynced)
        cancelExpectedMove(*m_context.volumes, listenerFold(fresh), listenerFold(existing));
    else
        cancelExpectedEvent(*m_context.volumes, listenerFold(existing));
    OV_LOG(s_plog, attempt % kListenerSwapErrorEvery == 0 ? 5 : 8,
           L"failed replacing " << id << L":" << name << L" \"" << existing << L"\" with " << key << L" \"" << fresh
                                << L"\" released from cache, with backup at \"" << backup << L"\" with error "
                                << error << L": " << ovplatform::systemMessage(error) << L" at " << attempt
                                << L"th try");
    return false;
}

void OvFsDownloadListener::scheduleSwapRetry(const OvFsInfo& record, const OvString& existing,
                                             const OvString& fresh, int32_t attempt)
{
    if (m_context.messager)
        m_context.messager->showLockedFileMessage(existing);
    using Function = void (*)(OvFsDownloadListener*, OvFsInfo, OvString, OvString, int32_t);
    m_work->addTask(new OvInvoke5Task<Function, OvFsDownloadListener*, OvFsInfo, OvString, OvString, int32_t>(
        m_work.get(), ACE_Time_Value(kSwapRetrySeconds, 0), 0,
        [](OvFsDownloadListener* self, OvFsInfo copy, OvString p, OvString s, int32_t m) {
            self->retrySwap(copy, p, s, m);
        },
        this, record, existing, fresh, attempt));
}

void OvFsDownloadListener::retrySwap(const OvFsInfo& record, const OvString& existing, const OvString& fresh,
                                     int32_t attempt)
{
    const OvDsId& id = record.getDsId();
    std::unique_ptr<OvFsInfo> atExisting;
    if (m_context.db->get(listenerFold(existing), atExisting) == OV_DB_SUCCESS && atExisting) {
        OV_LOG(s_plog, 6, L"stop after " << attempt << L"th retry to swap " << id << L":" << record.getFileKey()
                                         << L" at \"" << existing << L"\" with new version at \"" << fresh
                                         << L"\" because the original became " << atExisting->getDsId());
        return;
    }
    std::unique_ptr<OvFsInfo> atFresh;
    if (m_context.db->get(listenerFold(fresh), atFresh) != OV_DB_SUCCESS || !atFresh) {
        OV_LOG(s_plog, 6, L"stop after " << attempt << L"th retry to swap " << id << L":" << record.getFileKey()
                                         << L" at \"" << existing << L"\" with new version at \"" << fresh
                                         << L"\" because it disappeared in fsdb");
        return;
    }
    if (atFresh->getDsId() != id) {
        OV_LOG(s_plog, 6, L"stop after " << attempt << L"th retry to swap " << id << L":" << record.getFileKey()
                                         << L" at \"" << existing << L"\" with new version at \"" << fresh
                                         << L"\" because the new file became " << atFresh->getDsId());
        return;
    }
    if (!checkTarget(existing).empty() || !checkTarget(fresh).empty()) {
        OV_LOG(s_plog, 5, L"stop retrying swap of " << id << L" at \"" << existing << L"\": "
                                                    << checkTarget(existing) << checkTarget(fresh));
        return;
    }
    uint32_t error = 0;
    if (swapFiles(existing, fresh, id, atFresh->getFileKey(), attempt, error)) {
        // The record follows the content to the file's name; a save keeps
        // one record per DsId, so the one at the conflict name goes.
        OvString canonical;
        OvFsInfo now;
        if (OvFsFileStat::statEntry(existing, canonical, now) == OvFsFileStat::kOk) {
            now.setDsId(id);
            now.setFileKey(atFresh->getFileKey());
            m_context.db->saveFileRecord(now);
        } else {
            atFresh->setFsPath(listenerFold(existing));
            m_context.db->saveFileRecord(*atFresh);
        }
        return;
    }
    if (error == ovplatform::kErrSharingViolation || error == ovplatform::kErrLockViolation)
        scheduleSwapRetry(*atFresh, existing, fresh, attempt + 1);
}

void OvFsDownloadListener::followConflict(const OvDsId& id, const OvString& path)
{
    OvString canonical;
    OvFsInfo fresh;
    const int status = OvFsFileStat::statEntry(path, canonical, fresh);
    if (status != OvFsFileStat::kOk) {
        OV_LOG(s_plog, 6, L"failed stat conflicting file which caused rename of " << id << L" at \"" << path
                                                                                   << L"\": "
                                                                                   << OvFsFileStat::statusName(status));
        return;
    }
    OV_LOG(s_plog, 6, L"adding conflicting file at \"" << canonical << L"\" which caused rename of " << id);
    std::unique_ptr<OvFsInfo> stored;
    if (m_context.db->get(listenerFold(canonical), stored) != OV_DB_SUCCESS)
        stored.reset();
    m_context.engine->handleAdd(canonical, fresh, stored.get());
}

void OvFsDownloadListener::askUpdateRetry(OvFsInfo* record, const OvDsId& id)
{
    if (!m_retries) {
        OV_LOG(s_plog, 6, L"no retry manager: update of " << id << L" not retried");
        return;
    }
    if (record)
        m_retries->retryUpdateLater(*record);
    else
        m_retries->retryUpdateLaterById(id);
}

void OvFsDownloadListener::auditDump(OvAuditDump& dump) const
{
    dump.beginElement(L"pendingdownloads");
    dump.addAttribute(L"size", static_cast<int>(m_pending.size()));
    for (const auto& entry : m_pending) {
        dump.beginElement(L"file");
        dump.addAttribute(L"dsid", entry.first);
        dump.addAttribute(L"key", entry.second);
        dump.endElement();
    }
    dump.endElement();
}
