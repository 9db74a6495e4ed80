#include "OvFsReconciliator.h"

#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "OvDatabaseStatus.h"
#include "OvDsId.h"
#include "OvException.h"
#include "OvFsAttributes.h"
#include "OvFsDb.h"
#include "OvFsDbEnumListener.h"
#include "OvFsEngineHooks.h"
#include "OvFsFileStat.h"
#include "OvFsInfo.h"
#include "OvFsRootFolderMap.h"
#include "OvFsSyncEngine.h"
#include "OvFsWatcherListener.h"
#include "OvLog.h"
#include "OvPlatformChangeMonitor.h"
#include "OvPlatformFile.h"

OvLogger* OvFsReconciliator::s_plog = ovGetLogger(L"fs.reconcile");

namespace {

bool reconcileIsFolder(const OvFsInfo& info)
{
    return (info.getNativeAttributes() & OvFsAttributes::kDirectory) != 0;
}

const wchar_t* reconcileKind(const OvFsInfo& info)
{
    return reconcileIsFolder(info) ? L"folder" : L"file";
}

// A record's folded path with every trailing separator gone.
OvString reconcileTrimmed(const OvString& path)
{
    OvString out = path;
    while (out.size() > 1 && out.back() == L'/')
        out.pop_back();
    return out;
}

} // namespace

// Hands every unvisited record to the reconciliator, one at a time.
class OvFsReconcileListener : public OvFsDbEnumListener {
public:
    explicit OvFsReconcileListener(OvFsReconciliator& owner) : m_owner(owner) {}
    void handleFsInfo(std::unique_ptr<OvFsInfo> info) override { m_owner.reconcileUnvisited(std::move(info)); }

private:
    OvFsReconciliator& m_owner;
};

OvFsReconciliator::OvFsReconciliator(const Context& context, OvFsScanHook& scans) : m_context(context), m_scans(scans)
{
}

uint32_t OvFsReconciliator::diffStat(const OvFsInfo& fresh, const OvFsInfo& record)
{
    if (reconcileIsFolder(fresh) && reconcileIsFolder(record))
        return fresh.getNativeAttributes() != record.getNativeAttributes() ? 0x20u : 0u;
    uint32_t diff = 0;
    if (fresh.getFsId() != record.getFsId())
        diff |= 2;
    if (fresh.getLastWriteTime() != record.getLastWriteTime())
        diff |= 16;
    if (fresh.getNativeAttributes() != record.getNativeAttributes())
        diff |= 32;
    if (fresh.getFileSize() != record.getFileSize())
        diff |= 128;
    return diff;
}

void OvFsReconciliator::reconcileEntry(const OvFsInfo& stat, const OvString& path, const OvString& folded)
{
    std::unique_ptr<OvFsInfo> record;
    OvDatabaseStatus status = m_context.db->get(folded, record);
    if (status == OV_DB_SUCCESS && record) {
        reconcileExisting(stat, path, *record);
    } else if (status == OV_DB_NOT_FOUND) {
        if (stat.getFsId() == 0) {
            OV_LOG(s_plog, 5, L"found file at \"" << path
                                                    << L"\" with null fsid");
            reconcileNew(stat, path);
        } else {
            const OvString volume =
                ovFromOsString(ovplatform::ChangeMonitor::volumeKeyOf(ovToOsString(path)));
            std::unique_ptr<OvFsInfo> previous;
            status = m_context.db->getByFsId(volume, stat.getFsId(), previous);
            if (status == OV_DB_SUCCESS && previous)
                reconcileFoundById(stat, *previous, path);
            else if (status == OV_DB_NOT_FOUND)
                reconcileNew(stat, path);
            else
                OV_LOG(s_plog, 6, L"lookup by fsid " << stat.getFsId() << L" for \"" << path << L"\" failed with "
                                                     << status << L": entry left alone");
        }
    } else {
        OV_LOG(s_plog, 6, L"lookup of \"" << path << L"\" failed with " << status << L": entry left alone");
    }
    if (reconcileIsFolder(stat))
        m_scans.scanPath(folded);
}

void OvFsReconciliator::reconcileExisting(const OvFsInfo& stat, const OvString& path, OvFsInfo& record)
{
    OvFsInfo fresh = stat;
    if (reconcileIsFolder(fresh) != reconcileIsFolder(record)) {
        OV_LOG(s_plog, 6, reconcileKind(record) << L" previously at \"" << path << L"\" was replaced by a "
                                                << reconcileKind(fresh));
        const OvString previousPath = record.getFsPath();
        m_context.engine->handleDelete(previousPath, &record);
        m_context.engine->handleAdd(path, fresh, nullptr);
        return;
    }
    if (diffStat(fresh, record) != 0) {
        if (OvFsSyncEngine::isStub(record)) {
            OV_LOG(s_plog, 7, record.getDsId() << L" being downloaded to \"" << path << L"\" name conflicts with size "
                                               << fresh.getFileSize() << L" fsid " << fresh.getFsId());
            return;
        }
        OV_LOG(s_plog, 8, record.getDsId() << L" was edited at \"" << path << L"\"");
        m_context.engine->handleEdit(path, fresh, &record);
        return;
    }
    const uint32_t flags = record.getReconcileFlags();
    // A flagged record keeps its older change id: the pass over unvisited
    // records must not hand it on a second time in this run.
    if (flags & (OvFsInfo::kCloudMove | OvFsInfo::kRetryUpdate | OvFsInfo::kRetryRemove))
        m_handled.insert(record.getFsPath());
    if (flags & OvFsInfo::kFirstSave) {
        OV_LOG(s_plog, 6, record.getDsId() << L" was never saved at \"" << path << L"\"");
        m_context.engine->handleEdit(path, fresh, &record);
    } else if (flags & OvFsInfo::kCloudMove) {
        OV_LOG(s_plog, 6, record.getDsId() << L" at \"" << path << L"\" needs move to cache");
        if (m_context.resumeCloudMove)
            m_context.resumeCloudMove(record);
    } else if (flags & OvFsInfo::kRetryUpdate) {
        OV_LOG(s_plog, 6, record.getDsId() << L" needs retry update at \"" << path << L"\"");
        if (m_context.retryUpdate)
            m_context.retryUpdate(record);
    } else if (flags & OvFsInfo::kRetryRemove) {
        OV_LOG(s_plog, 6, record.getDsId() << L" needs retry remove at \"" << path << L"\"");
        if (m_context.retryRemove)
            m_context.retryRemove(record);
    } else {
        const uint64_t current = m_context.reconcileChid ? m_context.reconcileChid() : 0;
        if (record.getReconcileChid() != current && record.getFsId() == fresh.getFsId()) {
            // Seen is all the pass over unvisited records needs to know: kept
            // here for this run, the record itself is not written (a write per
            // unchanged file was nearly all of a start's time).
            OV_LOG(s_plog, 8, record.getDsId() << L" is unchanged at \"" << path << L"\"");
            m_visited.insert(record.getFsPath());
        } else if (record.getReconcileChid() != current) {
            // A folder keeps its record through a new file-system id (only
            // its attributes tell an edit): the record takes the new id.
            OV_LOG(s_plog, 8, L"updating recochid of " << record.getDsId() << L" at \"" << path << L"\" from "
                                                       << record.getReconcileChid() << L" to " << current);
            if (m_holdRestamps) {
                m_restamps.push_back(OvFsDb::Restamp{record.getFsPath(), record.getDsId(), fresh.getFsId()});
                if (m_restamps.size() >= kRestampBatch)
                    saveRestamps();
            } else {
                record.setFsId(fresh.getFsId());
                const OvDatabaseStatus status = m_context.db->saveFileRecord(record);
                if (status != OV_DB_SUCCESS)
                    OV_LOG(s_plog, 6, L"re-stamping \"" << path << L"\" failed with " << status);
            }
        } else {
            OV_LOG(s_plog, 8, record.getDsId() << L" is in sync at \"" << path << L"\" with recochid " << current);
        }
    }
}

void OvFsReconciliator::beginFolder()
{
    m_holdRestamps = true;
    // The folder's new files are one burst of adds for the engine.
    if (m_context.engine)
        m_context.engine->beginBurst();
}

void OvFsReconciliator::endFolder()
{
    saveRestamps();
    m_holdRestamps = false;
    if (m_context.engine)
        m_context.engine->endBurst();
}

void OvFsReconciliator::saveRestamps()
{
    if (m_restamps.empty())
        return;
    std::vector<OvFsDb::Restamp> held;
    held.swap(m_restamps);
    const OvDatabaseStatus status = m_context.db->restampFileRecords(held);
    if (status == OV_DB_SUCCESS)
        return;
    if (status == OV_DB_NOT_OPEN) {
        OV_LOG(s_plog, 6, L"re-stamping " << held.size() << L" entries: the database is closed");
        return;
    }
    // Nothing of the batch was kept: one entry's failure must not leave its
    // neighbours for the pass over unvisited records, so each is tried alone.
    OV_LOG(s_plog, 6, L"re-stamping " << held.size() << L" entries together failed with " << status
                                      << L": each alone");
    for (const OvFsDb::Restamp& entry : held) {
        const OvDatabaseStatus alone = m_context.db->restampFileRecords({entry});
        if (alone != OV_DB_SUCCESS)
            OV_LOG(s_plog, 6, L"re-stamping \"" << entry.fsPath << L"\" failed with " << alone);
    }
}

void OvFsReconciliator::reconcileFoundById(const OvFsInfo& stat, OvFsInfo& previous, const OvString& path)
{
    OvFsInfo fresh = stat;
    const OvString previousPath = previous.getFsPath();
    OvString canonical;
    OvFsInfo old;
    const int status = OvFsFileStat::statEntry(previousPath, canonical, old, previous.getFsId());
    if (status == OvFsFileStat::kOk && old.getFsId() == fresh.getFsId()) {
        OV_LOG(s_plog, 6, L"found hard link of \"" << previousPath << L"\" at \"" << path << L"\" with fsid "
                                                  << fresh.getFsId() << L": adding as new file");
        m_context.engine->handleAdd(path, fresh, nullptr);
        return;
    }
    if (status != OvFsFileStat::kOk && status != OvFsFileStat::kNotFound)
        OV_LOG(s_plog, 6, L"failed stat \"" << previousPath << L"\" with status " << status << L": "
                                           << OvFsFileStat::statusName(status));
    // File ids come back as soon as a file is deleted: another file under
    // the old id is no move. The same file keeps its creation time through
    // renames and edits; where the file system keeps none, only an
    // untouched file (same size and write time) counts as moved.
    const bool haveBirth = fresh.getCreationTime() != 0 && previous.getCreationTime() != 0;
    const bool sameFile = haveBirth ? fresh.getCreationTime() == previous.getCreationTime()
                                    : fresh.getFileSize() == previous.getFileSize() &&
                                          fresh.getLastWriteTime() == previous.getLastWriteTime();
    if (!sameFile || reconcileIsFolder(fresh) != reconcileIsFolder(previous)) {
        OV_LOG(s_plog, 6, L"fsid " << fresh.getFsId() << L" of \"" << previousPath << L"\" now names another entry at \""
                                   << path << L"\": adding as new");
        reconcileNew(stat, path);
        return;
    }
    OV_LOG(s_plog, 8, previous.getDsId() << L" previously at \"" << previousPath << L"\" was found at \"" << path
                                         << L"\" with fsid " << fresh.getFsId());
    const uint32_t diff = diffStat(fresh, previous);
    m_context.engine->handleMove(previousPath, path, fresh, &previous);
    if (diff == 0)
        return;
    std::unique_ptr<OvFsInfo> moved;
    const OvDatabaseStatus found = m_context.db->get(fresh.getFsPath(), moved);
    if (found == OV_DB_SUCCESS && moved) {
        OV_LOG(s_plog, 8, L"in addition to being moved, " << previous.getDsId() << L" was edited at \"" << path
                                                          << L"\"");
        m_context.engine->handleEdit(path, fresh, moved.get());
    } else {
        OV_LOG(s_plog, 5, L"after move, couldn't find " << previous.getDsId()
                                                << L" in fsdb at \"" << path << L"\": status " << found);
    }
}

void OvFsReconciliator::reconcileNew(const OvFsInfo& stat, const OvString& path)
{
    OvFsInfo fresh = stat;
    OV_LOG(s_plog, 8, L"new " << reconcileKind(fresh) << L" was found at \"" << path << L"\" (add)");
    m_context.engine->handleAdd(path, fresh, nullptr);
}

int64_t OvFsReconciliator::reconcileMissingFiles()
{
    OV_LOG(s_plog, 6, L"query for unreconciled files");
    OvFsReconcileListener listener(*this);
    const uint64_t current = m_context.reconcileChid ? m_context.reconcileChid() : 0;
    // The records the scans saw unchanged are passed over unread.
    const OvDatabaseStatus status = m_context.db->queryUnreconciledFiles(
        listener, current, [this](const OvString& path) { return m_visited.count(path) != 0; });
    if (status != OV_DB_SUCCESS)
        OV_LOG(s_plog, 6, L"query for unreconciled files failed with " << status);
    OV_LOG(s_plog, 6, L"done with " << listener.getCount() << L" unreconciled files ("
                                    << m_visited.size() << L" seen unchanged)");
    m_handled.clear();
    // Not kept past the pass: a later one in this run (lost watcher events)
    // examines each record again, as its entries may have changed since.
    std::unordered_set<OvString>().swap(m_visited);
    logUnexamined();
    return listener.getCount();
}

bool OvFsReconciliator::rootPresent(const OvString& folded)
{
    if (!m_context.roots)
        return false;
    const OvString path = reconcileTrimmed(folded);
    if (!m_context.roots->isInsideRoot(path))
        return false;
    OvDsId root;
    OvString rootPath;
    if (!m_context.roots->findEnclosingRoot(path, root, rootPath))
        rootPath = path;
    OvString canonical;
    OvFsInfo now;
    if (OvFsFileStat::statEntry(rootPath, canonical, now) != OvFsFileStat::kOk || !reconcileIsFolder(now))
        return false;
    // An unmounted drive leaves its empty mount point behind: the folder
    // there is another one than the root recorded.
    std::unique_ptr<OvFsInfo> recorded;
    if (m_context.db->get(reconcileTrimmed(rootPath), recorded) == OV_DB_SUCCESS && recorded &&
        recorded->getFsId() > 0 && recorded->getFsId() != now.getFsId()) {
        OV_LOG(s_plog, 6, L"root \"" << rootPath << L"\" is another folder than recorded (fsid " << now.getFsId()
                                     << L", was " << recorded->getFsId() << L")");
        return false;
    }
    return true;
}

void OvFsReconciliator::reconcileUnvisited(std::unique_ptr<OvFsInfo> record)
{
    const OvString path = record->getFsPath();
    if (m_handled.count(path) != 0 || m_visited.count(path) != 0)
        return;
    // A root whose drive is away, or that is not linked in this run, has
    // not been scanned: its records are neither gone nor to be re-stamped
    // (a mount point's own folder would pass for the root next time), and
    // deleting them would recycle the whole folder on every other computer.
    if (!rootPresent(path)) {
        OV_LOG(s_plog, 6, L"unreconciled " << reconcileKind(*record) << L" " << record->getDsId() << L" at \""
                                           << path << L"\" lies in no present root: left");
        return;
    }
    OvString canonical;
    OvFsInfo fresh;
    const int code = OvFsFileStat::statEntry(path, canonical, fresh, record->getFsId());
    if (code == OvFsFileStat::kNotFound) {
        reconcileMissing(*record);
    } else if (code == OvFsFileStat::kOk) {
        reconcileExisting(fresh, canonical, *record);
    } else {
        leaveUnexamined(path, code);
    }
}

void OvFsReconciliator::leaveUnexamined(const OvString& path, int code)
{
    // Only an entry that is not there is deleted: one that cannot be read
    // (a folder on the way lost its read permission) may be there still
    // with every file below it, and its record and theirs wait for a pass
    // that can read them. Told once per folder when the pass ends.
    const OvString folder = reconcileTrimmed(path.substr(0, path.find_last_of(L'/') + 1));
    Unexamined& seen = m_unexamined[folder];
    if (seen.count++ == 0)
        seen.status = code;
}

void OvFsReconciliator::logUnexamined()
{
    // Folders below another listed one are told with it.
    std::map<OvString, Unexamined> top;
    // A folder sorts before the folders below it: each meets the folders
    // above it already listed.
    for (const auto& entry : m_unexamined) {
        auto above = top.end();
        for (size_t slash = entry.first.find_last_of(L'/'); slash != OvString::npos && slash > 0 && above == top.end();
             slash = entry.first.find_last_of(L'/', slash - 1))
            above = top.find(entry.first.substr(0, slash));
        if (above != top.end())
            above->second.count += entry.second.count;
        else
            top.emplace(entry.first, entry.second);
    }
    m_leftUnexamined.clear();
    for (const auto& entry : top) {
        OV_LOG(s_plog, 6, entry.second.count << L" records in \"" << entry.first << L"\" could not be examined ("
                                             << OvFsFileStat::statusName(entry.second.status)
                                             << L"): left as they are");
        m_leftUnexamined.insert(entry.first);
    }
    m_unexamined.clear();
}

bool OvFsReconciliator::reachesUnexamined(const OvString& folded) const
{
    const OvString folder = reconcileTrimmed(folded);
    for (const OvString& left : m_leftUnexamined)
        if (left == folder || (left.size() > folder.size() && left.compare(0, folder.size(), folder) == 0 &&
                               left[folder.size()] == L'/'))
            return true;
    return false;
}

void OvFsReconciliator::reconcileMissing(OvFsInfo& record)
{
    const OvString path = record.getFsPath();
    if (record.getReconcileFlags() & OvFsInfo::kCloudMove) {
        OV_LOG(s_plog, 6, L"unreconciled folder " << record.getDsId() << L" missing at \"" << path
                                                  << L"\" was being moved to cache; resuming");
        if (m_context.resumeCloudMove)
            m_context.resumeCloudMove(record);
        return;
    }
    if (OvFsSyncEngine::isStub(record)) {
        OV_LOG(s_plog, 8, L"unreconciled file " << record.getDsId() << L" at \"" << path
                                                << L"\" hasn't finished downloading");
        return;
    }
    OV_LOG(s_plog, 6, reconcileKind(record) << L" " << record.getDsId() << L" previously at \"" << path
                                            << L"\" was not found on disk");
    m_context.engine->handleDelete(path, &record);
}
