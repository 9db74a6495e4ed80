/*
 * Takes a synced folder off the local disk and turns its files into cached versions. moveToCache
 * flags the folder's record, renames the folder into a work area, passes each descendant file to
 * the cache, cleans the area and removes the folder's record, going on only while the steps return
 * kOk. That record goes last, so an interrupted move can be run again: resume then finds the
 * folder in the work area. Every step after the rename relies on m_workPath, set by the rename or
 * by resume. moveVersionToCache is static and also serves a single file outside such a move.
 */
#include "OvFsCloudMover.h"

#include <sys/stat.h>

#include <memory>
#include <vector>

#include "OvDatabaseStatus.h"
#include "OvDatastoreObject.h"
#include "OvDatastoreSession.h"
#include "OvDsId.h"
#include "OvException.h"
#include "OvFileCacheManager.h"
#include "OvFileCacheName.h"
#include "OvFileGroup.h"
#include "OvFileInfo.h"
#include "OvFileNameHandler.h"
#include "OvFileOp.h"
#include "OvFileStat.h"
#include "OvFsDb.h"
#include "OvFsDbAggregator.h"
#include "OvFsEngineHooks.h"
#include "OvFsEvent.h"
#include "OvFsEventDispatcher.h"
#include "OvFsExpectedEvents.h"
#include "OvFsFileStat.h"
#include "OvFsInfo.h"
#include "OvFsLocalTarget.h"
#include "OvFsRecycler.h"
#include "OvFsRootFolderMap.h"
#include "OvFsSyncDsUtil.h"
#include "OvFsSyncEngine.h"
#include "OvFsSyncStorageProvider.h"
#include "OvLog.h"
#include "OvPath.h"
#include "OvPlatformError.h"
#include "OvPlatformFile.h"
#include "OvRecursiveDirectoryScanner.h"
#include "OvStorageManager.h"
#include "OvTimeUtil.h"

OvLogger* OvFsCloudMover::s_plog = ovGetLogger(L"fs.sync.cloud");
const wchar_t* const OvFsCloudMover::kWorkAreaName = L"tmp_cloud_area";
// A temporary's name: the watcher never reports what lies below it.
const wchar_t* const OvFsCloudMover::kRootWorkAreaName = L".~ovcloud.part";

namespace {

// Shared by all movers in the process. While it is empty, folderWorkArea falls back to an area
// inside the folder's root.
OvString g_cloudDataDirectory;

// The upper-case form, used to look up enclosing roots and to name expected events.
OvString cloudFold(const OvString& path)
{
    OvString folded = path;
    OvFileNameHandler::toUpperCase(folded);
    return folded;
}

// Empty when there is no parent to name: "/a/b" gives "/a", but "/a" gives an empty string, which
// cleanUp relies on to refuse a path that is too short.
OvString cloudParent(const OvString& path)
{
    const size_t slash = path.find_last_of(L"/\\");
    return slash == OvString::npos || slash == 0 ? OvString() : path.substr(0, slash);
}

OvString cloudLastComponent(const OvString& path)
{
    const size_t slash = path.find_last_of(L"/\\");
    return slash == OvString::npos ? path : path.substr(slash + 1);
}

// The spelling on disk of a path the database keeps folded.
OvString cloudOnDisk(const OvString& path)
{
    // A path that cannot be looked up, for instance because nothing is there any more, comes back
    // as it was given.
    OvString spelled;
    return OvFsFileStat::getLongPathName(path, spelled) == 0 ? spelled : path;
}

bool cloudDevice(const OvString& path, uint64_t& device)
{
    ovplatform::EntryStatus status;
    if (ovplatform::statNoFollow(ovToOsString(path), status) != 0)
        return false;
    device = status.device;
    return true;
}

// Links are not followed: a link to a folder counts as no directory, so the cleanup recycles the
// link itself instead of trying rmdir on it.
bool cloudIsDirectory(const OvString& path)
{
    ovplatform::EntryStatus status;
    return ovplatform::statNoFollow(ovToOsString(path), status) == 0 && S_ISDIR(status.mode);
}

} // namespace

// Removes what a move left in the work area: files to the Trash, folders
// once empty; the walked folder itself stays.
class OvFsCloudMover::CleanupScanner : public OvRecursiveDirectoryScanner {
public:
    // Contents come before their directory, so that a directory is empty by the time rmdir reaches
    // it.
    CleanupScanner() : OvRecursiveDirectoryScanner(ReportDirectoryAfterContents) {}
    void onEntry(const OvString& path, const OvFileStat&) override
    {
        OV_LOG(s_plog, 6, L"cleaning up at \"" << path << L"\"");
        if (cloudIsDirectory(path)) {
            const int error = OvFileOp::rmdir(path, false);
            if (error != 0) {
                OV_LOG(s_plog, 5, L"failed rmdir \"" << path << L"\": " << error);
                failed = true;
            }
        } else if (!OvFsRecycler::moveToRecycleBin(path, false)) {
            OV_LOG(s_plog, 5, L"failed to recycle \"" << path << L"\" during cleanup");
            failed = true;
        }
    }
    void onError(const OvString& path, int error) override
    {
        OV_LOG(s_plog, 5, L"cleanup error at \"" << path << L"\": " << error);
        failed = true;
    }
    void onMaxDepth(const OvString& path) override
    {
        // The walk goes no deeper here, so what lies at this path is recycled whole instead of
        // entry by entry.
        if (!OvFsRecycler::moveToRecycleBin(path, false)) {
            OV_LOG(s_plog, 5, L"failed to recycle \"" << path << L"\" during cleanup (max depth)");
            failed = true;
        }
    }
    // Set by any failure and never reset; cleanUp reads it after the scan.
    bool failed = false;
};

void OvFsCloudMover::setWorkArea(const OvString& dataDirectory)
{
    g_cloudDataDirectory = dataDirectory;
}

const OvString& OvFsCloudMover::getWorkArea()
{
    return g_cloudDataDirectory;
}

const wchar_t* OvFsCloudMover::statusName(int32_t status)
{
    // Indexed by the status value, so the names must keep the order of the status constants. The
    // last index is 17, which kCacheUnexpected must not exceed; a new status needs its name at the
    // same position.
    static const wchar_t* const kNames[] = {
        L"OK",           L"ERROR_RECOFLAG",  L"ERROR_MKDIR_ERR",  L"ERROR_MKDIR_MAX",   L"SRC_MISSING",
        L"SRC_LOCKED",   L"STAT_FAILED",     L"STAT_UNEXPECTED",  L"TMPCLOUD_MISSING",  L"TMPCLOUD_EMPTY",
        L"TMPCLOUD_LOCKED", L"FSDB_ENUM_ERROR", L"FSDB_REMOVE_ERROR", L"CLEANUP_ERROR", L"GETOBJECT_ERROR",
        L"SCHEDULED_RETRY", L"CACHE_ERROR",   L"CACHE_UNEXPECTED",
    };
    return status >= 0 && status <= kCacheUnexpected ? kNames[status] : L"UNEXPECTED";
}

OvFsCloudMover::OvFsCloudMover(const Context& context, OvFsInfo& folder) : m_context(context), m_folder(folder) {}

OvFsCloudMover::~OvFsCloudMover()
{
    // m_newFolder is set when another folder was found at the old path. Its scan is asked for only
    // now, when a successful moveToCache has already removed the old record for that path.
    if (!m_newFolder || !m_context.dispatcher || !m_context.engine)
        return;
    // An exception leaving a destructor would end the process, so a failed dispatch is only
    // logged.
    try {
        OV_LOG(s_plog, 6, L"A new folder was added at \"" << m_folder.getFsPath()
                                                          << L"\" after app quitted during moveToCache; scheduling scan");
        OvFsEvent event;
        event.flags = OvFsEvent::kAdd;
        event.dst = m_folder.getFsPath();
        m_context.dispatcher->dispatchEvent(m_context.engine, event);
    } catch (...) {
        OV_LOG(s_plog, 5, L"unhandled exception");
    }
}

OvString OvFsCloudMover::folderWorkArea() const
{
    // The data directory's area when it shares the folder's file system, so
    // the folder moves by a rename; else a temporary at the top of its root.
    const OvString& path = m_folder.getFsPath();
    uint64_t folderDevice = 0;
    uint64_t dataDevice = 0;
    // The parent is examined rather than the folder, which is already gone from its place when
    // resume asks for the area. Both callers must arrive at the same area, or a started move would
    // not be found again.
    const OvString parent = cloudOnDisk(cloudParent(path));
    OvString base;
    if (!g_cloudDataDirectory.empty() && cloudDevice(parent, folderDevice)
        && cloudDevice(g_cloudDataDirectory, dataDevice) && folderDevice == dataDevice) {
        base = g_cloudDataDirectory + L"/" + kWorkAreaName;
    } else {
        OvDsId root;
        OvString rootPath;
        // The root is looked up by the folded path, but its spelling is cut from the folder's own
        // path by length, which works because the two prefixes are equally long.
        if (m_context.roots && m_context.roots->findEnclosingRoot(cloudFold(path), root, rootPath))
            base = cloudOnDisk(path.substr(0, rootPath.size())) + L"/" + kRootWorkAreaName;
        else
            base = parent + L"/" + kRootWorkAreaName;
    }
    // One area per folder, so resume meets only this folder's earlier moves. Below it come a time
    // stamp directory and then the moved folder: area/stamp/name.
    return base + L"/" + m_folder.getDsId().getUniquePart();
}

int32_t OvFsCloudMover::moveToCache()
{
    // The flag is stored before anything moves on disk, so an interrupted move can be told from a
    // folder that simply disappeared.
    int32_t status = markMoving();
    if (status == kOk)
        status = moveFolderToWorkArea();
    if (status == kOk)
        status = moveDescendants();
    if (status == kOk)
        status = cleanUp();
    // Reached only when all steps succeeded. After a failure the record stays, flag included, for
    // another call to continue from.
    if (status == kOk && m_context.db->removeFileRecord(m_folder.getFsPath()) != OV_DB_SUCCESS)
        status = kFsdbRemoveError;
    if (status != kOk)
        OV_LOG(s_plog, 5, L"failed moving " << m_folder.getDsId() << L" from \"" << m_folder.getFsPath()
                                            << L"\" to cache with status " << statusName(status));
    return status;
}

int32_t OvFsCloudMover::markMoving()
{
    // Already flagged by an earlier run, so there is nothing to save.
    if ((m_folder.getReconcileFlags() & kMovingToCacheFlag) != 0)
        return kOk;
    m_folder.setReconcileFlags(m_folder.getReconcileFlags() | kMovingToCacheFlag);
    const OvDatabaseStatus saved = m_context.db->saveFileRecord(m_folder);
    if (saved != OV_DB_SUCCESS) {
        OV_LOG(s_plog, 5, L"Failed saving to db with status " << saved << L" " << m_folder.getFsPath());
        return kErrorRecoFlag;
    }
    return kOk;
}

int32_t OvFsCloudMover::moveFolderToWorkArea()
{
    OvString canonical;
    OvFsInfo now;
    const int status = OvFsFileStat::statEntry(m_folder.getFsPath(), canonical, now, m_folder.getFsId());
    // An excluded entry is accepted as well: the folder still has to move even if its name would
    // now be left out of syncing.
    if (status == OvFsFileStat::kOk || status == OvFsFileStat::kExcluded) {
        // The id tells the recorded folder from another one that now has the same name; only the
        // recorded one may be moved.
        if (now.getFsId() == m_folder.getFsId()) {
            const int32_t made = makeWorkDirectory();
            if (made != kOk)
                return made;
            // makeWorkDirectory took the name from the record, whose path is folded. The spelling
            // on disk replaces it, so ".../PHOTOS" becomes ".../Photos" and the folder keeps its
            // name in the work area.
            m_workPath = cloudParent(m_workPath) + L"/" + cloudLastComponent(canonical);
            // Announced before the move, because the watcher may report the removal as soon as the
            // rename is done. A failed move withdraws it, or a later real deletion could be taken
            // for this one.
            expectDeleteEvent(*m_context.volumes, m_folder.getFsPath());
            if (OvFileOp::move(canonical, m_workPath, false, false) != 0) {
                cancelExpectedEvent(*m_context.volumes, m_folder.getFsPath());
                return kSrcLocked;
            }
            OV_LOG(s_plog, 8, L"moved folder from \"" << canonical << L"\" to \"" << m_workPath << L"\"");
            return kOk;
        }
        // Something else stands at the path, so the recorded folder is looked for in the work
        // area. The newcomer is noted for the destructor's scan unless it is excluded.
        if (status == OvFsFileStat::kOk)
            m_newFolder = true;
        return resume();
    }
    // Nothing at the path is the usual trace of a run that ended after the rename.
    if (status == OvFsFileStat::kNotFound)
        return resume();
    if (status == OvFsFileStat::kAccessDenied || status == OvFsFileStat::kError)
        return kStatFailed;
    return kStatUnexpected;
}

int32_t OvFsCloudMover::makeWorkDirectory()
{
    const OvString area = folderWorkArea();
    OvString candidate = area + L"/" + std::to_wstring(currentTimeMillis());
    for (int32_t attempt = 0; attempt < kMaxWorkDirTries; ++attempt) {
        // The suffixes add up: for a stamp T the names tried are T, T.0, T.0.1, T.0.1.2, until one
        // is new or kMaxWorkDirTries is used up.
        if (attempt > 0)
            candidate += L"." + std::to_wstring(attempt - 1);
        // The parents first, then the time stamp itself, which must be new.
        const int parents = OvFileOp::mkdir(area, true);
        if (parents != 0 && parents != 17)
            return kErrorMkdirErr;
        const int error = OvFileOp::mkdir(candidate, false);
        if (error == 0) {
            // Set only once the directory exists, so a failed attempt never leaves m_workPath
            // pointing into a directory that was not made.
            m_workPath = candidate + L"/" + cloudLastComponent(m_folder.getFsPath());
            return kOk;
        }
        // For the parents 17 is accepted and the work goes on; for the stamp itself it means
        // trying the next name. Any other error ends the attempts.
        if (error != 17)
            return kErrorMkdirErr;
    }
    return kErrorMkdirMax;
}

int32_t OvFsCloudMover::resume()
{
    const OvString area = folderWorkArea();
    std::vector<ovplatform::DirName> stamps;
    // An area that is not there means no earlier move got this far; any other failure to list it
    // is reported as locked. The error is read before another system call can replace it.
    if (!ovplatform::listNames(ovToOsString(area), stamps))
        return ovplatform::getLastError() == ovplatform::kErrFileNotFound ||
                       ovplatform::getLastError() == ovplatform::kErrPathNotFound
                   ? kTmpCloudMissing
                   : kTmpCloudLocked;
    OvString latest;
    int64_t latestTime = 0;
    for (const ovplatform::DirName& entry : stamps) {
        const OvString path = area + L"/" + ovFromOsString(entry.name);
        ovplatform::EntryStatus status;
        if (ovplatform::statNoFollow(ovToOsString(path), status) != 0)
            continue;
        // Seconds and nanoseconds in one number, so stamps of the same second still compare: 5 s
        // and 20 ns give 5000000020.
        const int64_t time = status.mtimeSeconds * 1000000000LL + status.mtimeNanoseconds;
        // The first readable entry is taken whatever its time; after that only a strictly newer
        // one replaces it, so equal times keep the earlier find.
        if (latest.empty() || time > latestTime) {
            latest = path;
            latestTime = time;
        }
    }
    if (latest.empty())
        return kTmpCloudEmpty;
    std::vector<ovplatform::DirName> inside;
    // Only the newest stamp is looked into. If it is empty, older ones are not tried.
    if (!ovplatform::listNames(ovToOsString(latest), inside) || inside.empty())
        return kTmpCloudEmpty;
    // A stamp directory receives a single folder from moveFolderToWorkArea, so the first name is
    // that folder, spelled as it was on disk.
    m_workPath = latest + L"/" + ovFromOsString(inside.front().name);
    OV_LOG(s_plog, 6, L"Resuming moveToCache " << m_folder.getDsId() << L" through \"" << m_workPath << L"\"");
    return kOk;
}

int32_t OvFsCloudMover::moveDescendants()
{
    OvFsDbAggregator descendants;
    const OvDatabaseStatus status =
        m_context.db->queryDescendants(m_folder.getFsPath(), nullptr, OvString(), -1, descendants);
    // Not found is fine: a folder without descendants skips the loop and succeeds.
    if (status != OV_DB_SUCCESS && status != OV_DB_NOT_FOUND)
        return kFsdbEnumError;
    // The loop ends only if takeFirst takes a record out even when it throws, since the handler
    // goes straight on to the next one.
    while (descendants.count() > 0) {
        std::unique_ptr<OvFsInfo> record;
        try {
            record = descendants.takeFirst();
        } catch (const OvException& e) {
            OV_LOG(s_plog, 5, L"skipping a descendant that does not load: " << e.getMessage());
            continue;
        }
        if (record)
            moveDescendant(*record);
    }
    return kOk;
}

// The record goes whatever became of the file, because nothing lies at its former path any more.
// One file's failure therefore never stops the rest of the folder.
void OvFsCloudMover::moveDescendant(const OvFsInfo& record)
{
    if (record.isFile())
        moveFileToCache(record);
    if (m_context.db->removeFileRecord(record.getFsPath()) != OV_DB_SUCCESS)
        OV_LOG(s_plog, 5, L"failed moving " << record.getDsId() << L" \"" << record.getFsPath() << L"\" from fsdb");
}

int32_t OvFsCloudMover::moveFileToCache(const OvFsInfo& record)
{
    // A stub is not passed to the cache; it stays in the work area, where cleanUp recycles it.
    if (OvFsSyncEngine::isStub(record)) {
        OV_LOG(s_plog, 7, L"can't move " << record.getDsId() << L":" << record.getFileKey() << L"to cache: stub");
        return kOk;
    }
    if (record.getFileKey().empty())
        return kGetObjectError;
    std::unique_ptr<OvDatastoreObject> object;
    int32_t status = 0;
    try {
        status = m_context.session->getObject(object, record.getDsId());
    } catch (const OvException&) {
        // A throw becomes a failed status, so one branch below covers an exception, a failed load
        // and an object that is no file group.
        status = -1;
    }
    auto* group = status == 0 ? dynamic_cast<OvFileGroup*>(object.get()) : nullptr;
    if (!group) {
        OV_LOG(s_plog, 5, L"failed moving " << record.getDsId() << L" from \"" << record.getFsPath()
                                            << L"\" to cache because failed get from local volume with status "
                                            << status << L" reco flags: " << record.getReconcileFlags());
        return kGetObjectError;
    }
    // The file as it lies in the work area now (the record keeps the
    // folded path; the work path is spelled as on disk).
    const OvString relative = record.getFsPath().substr(m_folder.getFsPath().size());
    // The record's path below the folder is put onto the work path: with folder "/D/PHOTOS" and
    // record "/D/PHOTOS/A.JPG", "/A.JPG" is appended to m_workPath and then spelled as on disk.
    const OvString current = cloudOnDisk(m_workPath + relative);
    // No delete event is expected per file: the folder's removal was announced as a whole before
    // the rename.
    const int32_t result = moveVersionToCache(m_context, *group, record.getFileKey(), current, false);
    if (result == 0)
        return kOk;
    // For these results, among them the 2 for a version the group does not have, the file is given
    // up locally and the group saved without local copies, so it no longer names a file that has
    // left its place. Other results, such as -1 after a throw, do not come this way.
    if (result == 1 || result == 2 || result == 4 || result == 5 || result == 6) {
        // The copy in the work area goes to the Trash, never whatever now
        // stands at the former path.
        const bool recycled = OvFsRecycler::moveToRecycleBin(current, false);
        OvFsSyncDsUtil::clearLocalCopies(OvString(), *group);
        m_context.util->getSaver().saveObject(*group);
        OV_LOG(s_plog, 6, L"Recovered from moveFileToCache error for " << record.getDsId() << L" at \"" << current
                                                                       << L"\": recycled: " << recycled
                                                                       << L"; set as not local");
        return kCacheError;
    }
    return kCacheUnexpected;
}

// Returns 0 when the version was moved or nothing needed moving, 2 when the group has no such
// version, -1 when the cache manager threw, and otherwise the cache manager's own result.
int32_t OvFsCloudMover::moveVersionToCache(const Context& context, OvFileGroup& group, const OvString& key,
                                           const OvString& path, bool expectDelete)
{
    const OvDsId& id = group.getPath();
    OvFileInfo* version = group.getFileInfo(key);
    if (!version)
        return 2;
    ovplatform::EntryStatus exists;
    // With no file at the path there is nothing to move, and the version's own state decides what
    // remains to be done; all three cases count as success.
    if (ovplatform::statNoFollow(ovToOsString(path), exists) != 0) {
        if (!version->haveLocalCopy()) {
            OV_LOG(s_plog, 6, id << L":" << key << L" has no local copy: can't move from \"" << path << L"\" to cache");
            // Without a local copy a download for this group may still be under way, and it is
            // called off so that it does not bring the file back.
            if (context.downloads)
                context.downloads->cancelDownload(id);
            return 0;
        }
        // A storage key that begins with this scheme names the file where it lay, which is gone,
        // so the group must stop claiming a local copy. Any other key points elsewhere and is
        // kept.
        if (version->getStorageKey().find(OvFsSyncStorageProvider::kScheme) == 0) {
            OvFsSyncDsUtil::clearLocalCopies(OvString(), group);
            if (context.util && context.util->getSaver().saveObject(group))
                OV_LOG(s_plog, 6, L"marked " << id << L" as non local");
            return 0;
        }
        OV_LOG(s_plog, 6, id << L":" << key << L" is already in cache at \"" << version->getStorageKey()
                             << L"\": nothing to move from \"" << path << L"\"");
        return 0;
    }
    const OvString cacheName = OvFileCacheName::getCacheName(group, key, true);
    // Expected before the move for the same reason as with a whole folder, and under the folded
    // path; the failure branch below must cancel exactly the same spelling.
    if (expectDelete && context.volumes)
        expectDeleteEvent(*context.volumes, cloudFold(path));
    int result = -1;
    try {
        result = OvFileCacheManager::instance().moveToCache(cacheName, group, key, OvPath(path, L'/'));
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"moveToCache of " << id << L":" << key << L" threw " << e);
        result = -1;
    }
    if (result == 0) {
        OV_LOG(s_plog, 6, L"moved " << id << L":" << key << L" from \"" << path << L"\" to cache \"" << cacheName
                                    << L"\"");
    } else {
        if (expectDelete && context.volumes)
            cancelExpectedEvent(*context.volumes, cloudFold(path));
        OV_LOG(s_plog, 5, L"failed moving " << id << L":" << key << L" from \"" << path << L"\" to cache \""
                                            << cacheName << L"\" with cache error " << result);
    }
    return result;
}

int32_t OvFsCloudMover::cleanUp()
{
    // The work path is area/stamp/name, so two steps up lead to the folder's area. Scanning from
    // there also removes stamps left by earlier runs. A path too short for two steps is refused
    // before the scan can start at a wrong place.
    const OvString stamp = cloudParent(m_workPath);
    const OvString area = cloudParent(stamp);
    if (stamp.empty() || area.empty())
        return kCleanupError;
    CleanupScanner scanner;
    scanner.scan(area);
    return scanner.failed ? kCleanupError : kOk;
}
