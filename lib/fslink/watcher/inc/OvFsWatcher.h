// The engine's one entry to change monitoring: one monitored volume per
// mounted file system that holds a sync root (or the temporary monitored
// area), the registration of roots and their excluded sub-folders, the
// exclusion questions of the scanner and the local file database (it is the
// engine's mask), the event filters the engine's expectations go to, and the
// dispatch of every consolidated event to the sync engine.
//
// Paths handed in are full local paths as the engine keeps them, folded
// (upper-cased, '/'); what touches the disk resolves them to their spelling
// there. A volume's key is the folded mount point of the real root, with '/'.
//
// The volume map has a lock of its own: roots are added and removed on the
// fs task manager, but stops also come from application threads. A volume
// leaves the map under the lock; after it its monitor is stopped (its thread,
// read lane and timer end), and the volume is deleted by a task on the fs
// task manager, after any dispatch of its consolidator that runs there: the
// engine may remove a root from inside one. Logs on "fs.watcher".
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <ace/Guard_T.h>
#include <ace/Recursive_Thread_Mutex.h>

#include "OvFsEventDispatcher.h"
#include "OvFsEventFilterLocator.h"
#include "OvFsMask.h"
#include "OvString.h"

class OvAuditDump;
class OvFsDb;
class OvFsEventFilter;
class OvFsInfo;
class OvFsLocalExclusionSet;
class OvFsMonitoredVolume;
class OvFsScanCanceller;
class OvFsWatcherListener;
class OvLogger;
class OvTaskGroup;
class OvTaskManager;
struct OvFsEvent;

class OvFsWatcher : public OvFsMask, public OvFsEventFilterLocator, public OvFsEventDispatcher {
public:
    static constexpr int kStatusOk = 0;
    static constexpr int kStatusNoVolume = 1;
    static constexpr int kStatusFailed = 5;

    // listener: the sync engine, where consolidated events and rescans go;
    // fsManager: where consolidators dequeue; scans: the scanner's queue
    // (null: none yet). None is owned.
    OvFsWatcher(OvFsWatcherListener* listener, OvTaskManager* fsManager, OvFsScanCanceller* scans = nullptr);
    // Stops every monitor, then deletes every volume.
    ~OvFsWatcher() override;
    OvFsWatcher(const OvFsWatcher&) = delete;
    OvFsWatcher& operator=(const OvFsWatcher&) = delete;

    // The local file database whose records dispatch looks up (not owned;
    // null: none). It holds the watcher as its mask, so it comes later.
    void setDatabase(OvFsDb* db);

    // Starts the monitor of every volume and watches its roots; from then on
    // a new volume starts at once. 5 when any volume or root failed (logged).
    int start();
    bool isStarted() const;

    // Registers a sync root with its excluded sub-folders (relative to it).
    // 5, with a line, for a path that is not absolute, holds "." or "..", or
    // cannot be found; nothing is watched then. 5 also when the volume's
    // monitor cannot start or the root cannot be watched.
    int addSyncedFolder(const OvString& path, const std::vector<OvString>& excluded);
    // 0, or 5 when no volume holds path.
    int updateExclusions(const OvString& path, const std::vector<OvString>& excluded);
    // 0, or 1 when no volume holds path. The volume goes with its last root.
    int removeSyncedFolder(const OvString& path);

    std::unique_ptr<OvFsLocalExclusionSet> getExclusionSet(const OvString& path) override;
    bool excludePath(const OvString& path) override;
    // Events inside folder that happened before now are dropped when they
    // leave its volume's consolidator.
    void addTempFilter(const OvString& path);
    // The event filter of path's volume, or null. Valid while a root on
    // that volume stays registered.
    OvFsEventFilter* getEventFilter(const OvString& path) override;
    // True when no volume holds path or its volume's trie leaves it unsynced.
    bool isExcludedPath(const OvString& path) override;
    // The volume holding path (the deepest mount among the keys), or null.
    std::shared_ptr<OvFsMonitoredVolume> findVolume(const OvString& path);
    // The volume whose key is key, or null.
    std::shared_ptr<OvFsMonitoredVolume> findVolumeByKey(const OvString& key);
    size_t volumeCount() const;
    // Events waiting in the volumes' consolidators.
    size_t pendingEvents() const;

    // Turns one consolidated event (full folded paths) into the listener's
    // calls, with the stored record and a status of the entry now.
    void dispatchEvent(OvFsWatcherListener* listener, const OvFsEvent& event) override;

    // One "volume" element per volume, in key order.
    void dump(OvAuditDump& dump) const;

private:
    struct Volume {
        std::shared_ptr<OvFsMonitoredVolume> volume;
        std::vector<OvString> realRoots;  // the roots' trees as spelt on disk
        bool startFailed = false;
    };
    using Guard = ACE_Guard<ACE_Recursive_Thread_Mutex>;

    Volume* volumeOfLocked(const OvString& path);
    int watchRootLocked(Volume& entry, const OvString& realRoot, const OvString& path);
    void dispatchDelete(OvFsWatcherListener* listener, const OvFsEvent& event, std::unique_ptr<OvFsInfo>& stored);
    std::unique_ptr<OvFsInfo> storedRecord(const OvString& path);
    void retire(std::shared_ptr<OvFsMonitoredVolume> volume);
    static void reapRetired(OvFsWatcher* self);

    static OvLogger* s_plog;

    OvFsWatcherListener* m_listener;
    OvTaskManager* m_fsManager;
    OvFsScanCanceller* m_scans;
    std::unique_ptr<OvFsScanCanceller> m_noScans;  // stands in while there is no scanner
    std::atomic<OvFsDb*> m_db{nullptr};
    // Guards m_volumes and m_started. Recursive: an engine handler reached
    // from a root operation (a folder synced again) may ask for a filter.
    // Taken before a trie's mutex; never held while a volume is deleted.
    mutable ACE_Recursive_Thread_Mutex m_lock;
    std::map<OvString, Volume> m_volumes;  // by folded key
    bool m_started = false;
    // Volumes out of the map, their monitors stopped, waiting to be deleted
    // on the fs task manager (m_reaper); guarded by m_lock.
    std::vector<std::shared_ptr<OvFsMonitoredVolume>> m_retired;
    std::unique_ptr<OvTaskGroup> m_reaper;  // null without a task manager
};
