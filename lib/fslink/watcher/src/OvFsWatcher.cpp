/*
 * Groups synced folders by the mount that holds them, runs one change monitor per mount and turns
 * file events into listener calls. Folders added before start are only recorded, and start then
 * watches them; later ones are watched as they are added. Questions about a path go to the volume
 * with the deepest matching key, and dispatchEvent checks each event against the database record
 * and the disk before it tells the listener. m_lock guards the volume map, the started flag and
 * the retired list. Monitors are stopped with that lock released, because their threads may call
 * back into the watcher.
 */
#include "OvFsWatcher.h"

#include <utility>

#include "OvAuditDump.h"
#include "OvDatabaseStatus.h"
#include "OvFileNameHandler.h"
#include "OvException.h"
#include "OvFsAttributes.h"
#include "OvFsDb.h"
#include "OvFsEvent.h"
#include "OvFsFileStat.h"
#include "OvFsInfo.h"
#include "OvFsLocalExclusionSet.h"
#include "OvFsMonitoredVolume.h"
#include "OvFsPathResolver.h"
#include "OvFsScanCanceller.h"
#include "OvFsWatcherListener.h"
#include "OvInvokeTask.h"
#include "OvLog.h"
#include "OvPathUtil.h"
#include "OvPlatformChangeMonitor.h"
#include "OvPlatformFile.h"
#include "OvTaskGroup.h"
#include "OvXattrSet.h"

OvLogger* OvFsWatcher::s_plog = ovGetLogger(L"fs.watcher");

namespace {

// Stands in for the scanner until there is one: nothing is queued to cancel.
class WatcherNoScans : public OvFsScanCanceller {
public:
    void cancelScans(const OvString&) override {}
};

// An absolute path of names: no empty text, no relative start, no "." or
// ".." component (a root must name one folder, whatever the links on the
// way).
bool watcherIsPlainAbsolute(const OvString& path)
{
    // Whole components are compared, so "/a/../b" is refused while "/a/..b" passes. Empty
    // components are let through: "/", "/a/" and "/a//b" are all accepted.
    if (path.empty() || path[0] != L'/')
        return false;
    size_t start = 1;
    while (start <= path.size()) {
        size_t end = path.find(L'/', start);
        if (end == OvString::npos)
            end = path.size();
        const OvString name = path.substr(start, end - start);
        if (name == L"." || name == L"..")
            return false;
        start = end + 1;
    }
    return true;
}

// Gives the upper-case form used for map keys and comparisons. It works on a copy, so the caller
// keeps the real spelling for calls that reach the disk.
OvString watcherFolded(const OvString& path)
{
    OvString folded = path;
    OvFileNameHandler::toUpperCase(folded);
    return folded;
}

// Stops at one character, so "/" stays "/" and does not become an empty path.
OvString watcherTrimmed(const OvString& path)
{
    OvString trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == L'/')
        trimmed.pop_back();
    return trimmed;
}

} // namespace

OvFsWatcher::OvFsWatcher(OvFsWatcherListener* listener, OvTaskManager* fsManager, OvFsScanCanceller* scans)
    : m_listener(listener), m_fsManager(fsManager), m_scans(scans)
{
    if (!m_scans) {
        m_noScans = std::make_unique<WatcherNoScans>();
        m_scans = m_noScans.get();
    }
    // Without a task manager there is no reaper, and retire then drops volumes on the calling
    // thread.
    if (m_fsManager) {
        m_reaper = std::make_unique<OvTaskGroup>(m_fsManager, true, true);
        m_reaper->start();
    }
}

// The order matters: the map is emptied under the lock so that no lookup finds a volume any more,
// the monitors stop with the lock free, and the reaper stops before the retired list is cleared,
// since its task holds a raw pointer to this watcher.
OvFsWatcher::~OvFsWatcher()
{
    std::map<OvString, Volume> volumes;
    {
        Guard guard(m_lock);
        m_started = false;
        volumes.swap(m_volumes);
    }
    for (auto& entry : volumes)
        entry.second.volume->monitor().stop();
    // A queued deletion is cancelled (one that runs is waited for); what it
    // left goes here. Each volume's destructor waits for its monitor's lane
    // and timer and for its consolidator's running dispatch.
    if (m_reaper)
        m_reaper->stop();
    volumes.clear();
    Guard guard(m_lock);
    m_retired.clear();
}

// Call without m_lock: stopping the monitor waits for threads that may need it. With a reaper, the
// last reference is normally dropped on its thread, so the caller does not wait for the volume's
// destructor. A reference obtained through findVolume still keeps the volume alive.
void OvFsWatcher::retire(std::shared_ptr<OvFsMonitoredVolume> volume)
{
    volume->monitor().stop();
    if (!m_reaper) {
        volume.reset();
        return;
    }
    {
        Guard guard(m_lock);
        m_retired.push_back(std::move(volume));
    }
    m_reaper->invoke(new OvInvoke1Task<void (*)(OvFsWatcher*), OvFsWatcher*>(m_reaper.get(), &OvFsWatcher::reapRetired,
                                                                            this),
                     0);
}

void OvFsWatcher::reapRetired(OvFsWatcher* self)
{
    // One run takes the whole list. If two volumes retire before the first task runs, that task
    // deletes both and the second finds an empty list.
    std::vector<std::shared_ptr<OvFsMonitoredVolume>> retired;
    {
        Guard guard(self->m_lock);
        retired.swap(self->m_retired);
    }
    // Deleted outside the lock, on the fs task manager's thread: no dispatch
    // of theirs runs now.
    retired.clear();
}

// A null database is allowed; storedRecord then reports no record for any path.
void OvFsWatcher::setDatabase(OvFsDb* db)
{
    m_db = db;
}

bool OvFsWatcher::isStarted() const
{
    Guard guard(m_lock);
    return m_started;
}

// The caller holds m_lock. The volume's monitor is started by its first root and later roots are
// only added to it. startFailed records a failed monitor start, not a failed addFolder; once it is
// set, further calls return kStatusOk without touching the monitor.
int OvFsWatcher::watchRootLocked(Volume& entry, const OvString& realRoot, const OvString& path)
{
    OvFsMonitoredVolume& volume = *entry.volume;
    if (entry.startFailed)
        return kStatusOk;
    int status = kStatusOk;
    if (!volume.monitor().isRunning()) {
        status = volume.monitor().start(volume.realKey());
        entry.startFailed = status != kStatusOk;
    }
    if (status == kStatusOk)
        status = volume.monitor().addFolder(realRoot);
    if (status != kStatusOk) {
        OV_LOG(s_plog, 5, L"addSyncedFolder: failed starting volume \"" << volume.key() << L"\" with status "
                                                                         << status << L" to monitor \"" << path
                                                                         << L"\"");
        return kStatusFailed;
    }
    return kStatusOk;
}

int OvFsWatcher::start()
{
    Guard guard(m_lock);
    // Set under the same lock that addSyncedFolder takes, so a root is either in the map for the
    // loop below or sees m_started and is watched by its own call.
    m_started = true;
    int result = kStatusOk;
    for (auto& entry : m_volumes) {
        for (const OvString& realRoot : entry.second.realRoots) {
            // One failing root does not end the loop: the others are still tried, and the result
            // keeps the failure.
            if (watchRootLocked(entry.second, realRoot, realRoot) != kStatusOk)
                result = kStatusFailed;
        }
    }
    return result;
}

// The path is resolved to its real spelling, then to its mount, and only then entered under that
// mount's volume. realRoots keeps the real spelling for the monitor, while the trie gets the
// folded path relative to the volume key.
int OvFsWatcher::addSyncedFolder(const OvString& path, const std::vector<OvString>& excluded)
{
    if (!watcherIsPlainAbsolute(path)) {
        OV_LOG(s_plog, 5, L"addSyncedFolder: refusing \"" << path
                                                          << L"\": not an absolute path of names (no \".\" or \"..\")");
        return kStatusFailed;
    }
    OvString realRoot;
    if (OvFsFileStat::getLongPathName(path, realRoot) != 0) {
        OV_LOG(s_plog, 5, L"addSyncedFolder: cannot find \"" << path << L"\" on disk; it is not monitored");
        return kStatusFailed;
    }
    realRoot = watcherTrimmed(realRoot);
    const std::string realKey = ovplatform::ChangeMonitor::volumeKeyOf(ovToOsString(realRoot));
    if (realKey.empty()) {
        OV_LOG(s_plog, 5, L"addSyncedFolder: no mount found for \"" << realRoot << L"\"; it is not monitored");
        return kStatusFailed;
    }
    // Two forms of the key are kept. For a mount at "/mnt/Data" the map key is "/MNT/DATA/", while
    // the monitor is started with "/mnt/Data/", the name the disk knows.
    const OvString key = watcherFolded(ovFromOsString(realKey));
    const OvString relative = watcherTrimmed(OvFsMonitoredVolume::relativePath(key, watcherFolded(realRoot)));

    // The disk lookups above come before the lock, so a slow mount does not hold up other callers.
    Guard guard(m_lock);
    auto found = m_volumes.find(key);
    if (found == m_volumes.end()) {
        Volume entry;
        entry.volume = std::make_shared<OvFsMonitoredVolume>(key, ovFromOsString(realKey), this, m_listener,
                                                             m_fsManager, m_scans);
        found = m_volumes.emplace(key, std::move(entry)).first;
        OV_LOG(s_plog, 6, L"monitoring volume \"" << key << L"\"");
    }
    Volume& entry = found->second;
    // Registered before the watch starts and taken back if it fails. realRoots and the trie change
    // only after that point, so a refused root appears in neither.
    OvFsFileStat::registerRoot(realRoot);
    if (m_started && watchRootLocked(entry, realRoot, path) != kStatusOk) {
        OvFsFileStat::unregisterRoot(realRoot);
        return kStatusFailed;
    }
    entry.realRoots.push_back(realRoot);
    entry.volume->trie().addRoot(relative, excluded);
    OV_LOG(s_plog, 6, L"synced folder \"" << realRoot << L"\" added on volume \"" << key << L"\"");
    return kStatusOk;
}

// The caller holds m_lock, and the pointer is good only while it does, since removeSyncedFolder
// may erase the entry.
OvFsWatcher::Volume* OvFsWatcher::volumeOfLocked(const OvString& path)
{
    // Mounts nest: the deepest key that holds the path is its volume.
    Volume* best = nullptr;
    size_t bestLength = 0;
    for (auto& entry : m_volumes) {
        const OvString& key = entry.first;
        // With keys "/" and "/MNT/DATA/", the path "/MNT/DATA/WORK" matches both and the longer
        // key wins. The comparison with the trimmed key lets the mount point itself, "/MNT/DATA",
        // match although it lacks the final slash.
        if ((best == nullptr || key.size() > bestLength)
            && (isPathPrefix(path, key, L'/', true) || path == watcherTrimmed(key))) {
            best = &entry.second;
            bestLength = key.size();
        }
    }
    return best;
}

// Replaces nothing on disk and does not restart the monitor; only the trie of the volume holding
// path is told. A path on no volume gives kStatusFailed, where removeSyncedFolder gives
// kStatusNoVolume.
int OvFsWatcher::updateExclusions(const OvString& path, const std::vector<OvString>& excluded)
{
    Guard guard(m_lock);
    Volume* entry = volumeOfLocked(path);
    if (!entry)
        return kStatusFailed;
    entry->volume->trie().updateExclusions(
        watcherTrimmed(OvFsMonitoredVolume::relativePath(entry->volume->key(), path)), excluded);
    return kStatusOk;
}

int OvFsWatcher::removeSyncedFolder(const OvString& path)
{
    std::shared_ptr<OvFsMonitoredVolume> gone;
    {
        Guard guard(m_lock);
        Volume* entry = volumeOfLocked(path);
        if (!entry)
            return kStatusNoVolume;
        OvFsMonitoredVolume& volume = *entry->volume;
        // Only trailing slashes are removed here, yet the result is compared with folded roots
        // below, so path must arrive already folded.
        const OvString folded = watcherTrimmed(path);
        volume.trie().removeRoot(watcherTrimmed(OvFsMonitoredVolume::relativePath(volume.key(), folded)));
        // The root's tree leaves the monitor, unless another root holds it;
        // roots nested in it are watched again.
        std::vector<OvString> remaining;
        OvString removedReal;
        for (const OvString& real : entry->realRoots) {
            // Only the first match is taken out; a folder that was added twice keeps its second
            // entry.
            if (removedReal.empty() && watcherFolded(real) == folded)
                removedReal = real;
            else
                remaining.push_back(real);
        }
        entry->realRoots = remaining;
        if (!removedReal.empty()) {
            OvFsFileStat::unregisterRoot(removedReal);
            bool heldByAnother = false;
            for (const OvString& real : remaining)
                heldByAnother = heldByAnother || isPathPrefix(removedReal, real, L'/', true);
            // With roots "/a" and "/a/b", removing "/a/b" leaves the monitor alone because "/a"
            // still covers it. Removing "/a" drops the watches of the whole tree, including those
            // "/a/b" needs, so "/a/b" is added again.
            if (!heldByAnother && volume.monitor().isRunning()) {
                volume.monitor().removeFolder(removedReal);
                for (const OvString& real : remaining) {
                    if (isPathPrefix(real, removedReal, L'/', true))
                        volume.monitor().addFolder(real);
                }
            }
        }
        if (volume.trie().empty()) {
            OV_LOG(s_plog, 6, L"volume \"" << volume.key() << L"\" holds no synced folder any more");
            // This reference keeps the volume alive past the erase, which destroys the map entry,
            // and carries it out of the locked block to retire.
            gone = entry->volume;
            m_volumes.erase(volume.key());
        }
    }
    // Outside the lock: stopping waits for the monitor's thread and lane,
    // which may ask the watcher.
    if (gone)
        retire(std::move(gone));
    return kStatusOk;
}

std::unique_ptr<OvFsLocalExclusionSet> OvFsWatcher::getExclusionSet(const OvString& path)
{
    // findVolume returns a shared reference, so the trie can be used after the lock is released
    // even if another thread removes the volume meanwhile.
    std::shared_ptr<OvFsMonitoredVolume> volume = findVolume(path);
    if (!volume)
        return nullptr;
    return volume->trie().buildExclusionSet(watcherTrimmed(OvFsMonitoredVolume::relativePath(volume->key(), path)),
                                            volume->key());
}

// False means that no volume holds the path and nothing was excluded.
bool OvFsWatcher::excludePath(const OvString& path)
{
    std::shared_ptr<OvFsMonitoredVolume> volume = findVolume(path);
    if (!volume)
        return false;
    volume->trie().excludePath(watcherTrimmed(OvFsMonitoredVolume::relativePath(volume->key(), path)));
    return true;
}

void OvFsWatcher::addTempFilter(const OvString& path)
{
    if (std::shared_ptr<OvFsMonitoredVolume> volume = findVolume(path))
        volume->consolidator().addTempFilter(path);
}

// Returns a plain pointer that, unlike the result of findVolume, does not keep the volume alive.
// Null when no volume holds the path.
OvFsEventFilter* OvFsWatcher::getEventFilter(const OvString& path)
{
    Guard guard(m_lock);
    Volume* entry = volumeOfLocked(path);
    return entry ? &entry->volume->eventFilter() : nullptr;
}

bool OvFsWatcher::isExcludedPath(const OvString& path)
{
    std::shared_ptr<OvFsMonitoredVolume> volume = findVolume(path);
    // A path outside the monitored volumes counts as excluded, which also holds for a volume just
    // removed from the map.
    if (!volume)
        return true;
    return volume->trie().isExcluded(watcherTrimmed(OvFsMonitoredVolume::relativePath(volume->key(), path)));
}

std::shared_ptr<OvFsMonitoredVolume> OvFsWatcher::findVolume(const OvString& path)
{
    Guard guard(m_lock);
    Volume* entry = volumeOfLocked(path);
    return entry ? entry->volume : nullptr;
}

// Needs the exact folded key, final slash included; unlike findVolume it does not search for the
// mount holding a path.
std::shared_ptr<OvFsMonitoredVolume> OvFsWatcher::findVolumeByKey(const OvString& key)
{
    Guard guard(m_lock);
    auto found = m_volumes.find(key);
    return found == m_volumes.end() ? nullptr : found->second.volume;
}

// Sums the consolidators' queues under the lock. Volumes already retired are not counted.
size_t OvFsWatcher::pendingEvents() const
{
    Guard guard(m_lock);
    size_t pending = 0;
    for (const auto& entry : m_volumes)
        pending += entry.second.volume->consolidator().queueSize();
    return pending;
}

size_t OvFsWatcher::volumeCount() const
{
    Guard guard(m_lock);
    return m_volumes.size();
}

std::unique_ptr<OvFsInfo> OvFsWatcher::storedRecord(const OvString& path)
{
    // Read once, so the null test and the call below use the same pointer.
    OvFsDb* const db = m_db;
    std::unique_ptr<OvFsInfo> stored;
    if (!db)
        return stored;
    try {
        // Any result but success gives null, so callers see a single "no record" case whether the
        // database is absent, has no entry or throws.
        if (db->get(path, stored) != OV_DB_SUCCESS)
            stored.reset();
    } catch (const OvException& e) {
        // The event still reaches the engine, as one of an entry it has no
        // record of.
        OV_LOG(s_plog, 5, L"no record of \"" << path << L"\": " << e.getMessage());
        stored.reset();
    }
    return stored;
}

void OvFsWatcher::dispatchDelete(OvFsWatcherListener* listener, const OvFsEvent& event,
                                 std::unique_ptr<OvFsInfo>& stored)
{
    // The system reports one name's delete; the folded key may still name
    // an entry. The same file (the name it had differed only in case, or
    // another spelling of it was deleted): nothing went. Another file, a
    // case twin: the stored one went, the twin now holds the key.
    const int64_t storedId = stored ? stored->getFsId() : 0;
    OvString canonical;
    OvFsInfo now;
    const int status = OvFsFileStat::statEntry(event.src, canonical, now, storedId);
    // If the record has id 7 and the disk still shows 7, the event is dropped. If the disk shows
    // 9, a twin is there: the delete is reported and then the twin is added. With no stored id the
    // two cannot be told apart, so any entry found counts as still present.
    if (status == OvFsFileStat::kOk && (storedId == 0 || now.getFsId() == storedId)) {
        OV_LOG(s_plog, 6, L"dropping " << event.describe() << L": still present");
        return;
    }
    // Comes before the add because both names share one key; the other way round, the delete would
    // hit the twin's new entry. The add passes no stored record, since the one at hand belongs to
    // the deleted file.
    listener->handleDelete(event.src, stored.get());
    if (status == OvFsFileStat::kOk) {
        OV_LOG(s_plog, 6, L"\"" << canonical << L"\" takes the place of its deleted case twin");
        listener->handleAdd(canonical, now, nullptr);
    }
}

void OvFsWatcher::dispatchEvent(OvFsWatcherListener* listener, const OvFsEvent& event)
{
    if (!listener)
        return;
    // A move is looked up under its old name, where the database still has it; an event without a
    // source uses its destination. The record stays owned here, and the listener gets a plain
    // pointer for the length of the call.
    std::unique_ptr<OvFsInfo> stored = storedRecord(event.hasSrc() ? event.src : event.dst);
    const uint8_t operation = event.operation();
    if (operation == OvFsEvent::kDelete) {
        dispatchDelete(listener, event, stored);
        return;
    }
    OvString canonical;
    OvFsInfo info;
    // Reads the entry as it is now, not as it was when the event was queued. One that has gone or
    // cannot be examined in the meantime is dropped with its status logged.
    const int status = OvFsFileStat::statEntry(event.dst, canonical, info, stored ? stored->getFsId() : 0,
                                               stored ? stored->getCreationTime() : 0);
    if (status != OvFsFileStat::kOk) {
        OV_LOG(s_plog, 6, L"dropping " << event.describe() << L": " << OvFsFileStat::statusName(status));
        return;
    }
    if (operation == OvFsEvent::kAdd) {
        listener->handleAdd(canonical, info, stored.get());
        const uint32_t attributes = info.getNativeAttributes();
        // An added file is done after handleAdd and its other flags are not looked at. A folder,
        // or an entry whose attributes read 0, goes on to the flag tests below.
        if (attributes != 0 && (attributes & OvFsAttributes::kDirectory) == 0)
            return;
    } else if (operation == OvFsEvent::kMove) {
        listener->handleMove(event.src, canonical, info, stored.get());
    }
    // The flags are tested apart from the operation, so a move with kData set gives handleMove and
    // then handleEdit, both with the new name and the same stored record.
    if (event.flags & OvFsEvent::kData)
        listener->handleEdit(canonical, info, stored.get());
    // kXattr and kFinder share one call, so an event with both set reports once.
    if (event.flags & (OvFsEvent::kXattr | OvFsEvent::kFinder))
        listener->freeXattrs(canonical, info, std::make_unique<OvXattrSet>(), stored.get());
    if (event.flags & OvFsEvent::kRsrc)
        OV_LOG(s_plog, 6, L"dropping " << event.describe() << L" not yet implemented");
}

void OvFsWatcher::dump(OvAuditDump& dump) const
{
    // Held for the whole dump, so no volume is added or removed while the map is walked.
    Guard guard(m_lock);
    for (const auto& entry : m_volumes)
        entry.second.volume->dump(dump);
}
