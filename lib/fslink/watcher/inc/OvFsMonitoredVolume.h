// One mounted file system that holds sync roots (or the temporary monitored
// area), with its whole pipeline: its change monitor reports raw events here;
// events that concern excluded names, the application-data area, the
// trash folders, paths outside the roots or inside excluded folders are
// dropped, the rest become full (folded) paths, those the engine caused
// itself are dropped by the event filter, and what is left goes to the
// consolidator, whose dequeue calls the watcher's dispatch.
//
// Keys and event paths are folded (upper-cased, '/'); the monitor opens the
// mount point as it is spelt on disk. Created and deleted by the watcher;
// events arrive on the monitor's read lane.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "OvFsEventConsolidator.h"
#include "OvFsEventFilter.h"
#include "OvFsEventListener.h"
#include "OvFsExclusionTrie.h"
#include "OvFsMonitorThread.h"
#include "OvString.h"

class OvAuditDump;
class OvFsScanCanceller;
class OvFsWatcher;
class OvFsWatcherListener;
class OvLogger;
class OvTaskManager;

class OvFsMonitoredVolume : public OvFsEventListener {
public:
    // key: the folded mount point and '/'; realKey: the same as spelt on
    // disk. listener, fsManager and scans are the watcher's.
    OvFsMonitoredVolume(const OvString& key, const OvString& realKey, OvFsWatcher* watcher,
                        OvFsWatcherListener* listener, OvTaskManager* fsManager, OvFsScanCanceller* scans);
    // Stops the monitor (its thread, read lane and timer end) before anything
    // it calls into goes.
    ~OvFsMonitoredVolume() override;
    OvFsMonitoredVolume(const OvFsMonitoredVolume&) = delete;
    OvFsMonitoredVolume& operator=(const OvFsMonitoredVolume&) = delete;

    // Takes event (paths relative to the key).
    void handleFsEvent(OvFsEvent* event) override;
    // Passed on to the listener's rescan, with the folded key.
    void onOverflow(const OvString& volumeKey) override;
    // Whether anything of event (relative paths) is to reach the engine;
    // parts that are not are removed.
    bool acceptEvent(OvFsEvent& event);

    // The text of path after key; empty when path is not longer.
    static OvString relativePath(const OvString& key, const OvString& path);

    // The area the engine keeps its temporary files in (a folded full path):
    // the folder two levels above it holds the data directory, whose changes
    // are the application's own, except those inside the area itself.
    // Process-wide; empty: none.
    static void setAppDataArea(const OvString& area);
    // full: a folded full path.
    static bool isInAppDataArea(const OvString& full);
    // Set on the volume that holds the temporary monitored area.
    void setAppData(bool appData) { m_appData = appData; }
    bool isAppData() const { return m_appData; }

    const OvString& key() const { return m_key; }
    const OvString& realKey() const { return m_realKey; }
    OvFsEventFilter& eventFilter() { return *m_filter; }
    OvFsEventConsolidator& consolidator() { return m_consolidator; }
    OvFsExclusionTrie& trie() { return m_trie; }
    OvFsMonitorThread& monitor() { return *m_monitor; }

    // Element "volume": path, monitored, appdata, the mount's facts, then the
    // buffer, event filter, consolidator and trie.
    void dump(OvAuditDump& dump) const;

private:
    bool isPartExcluded(const OvString& relative) const;
    bool isInTrash(const OvString& relative) const;

    static OvLogger* s_plog;

    OvFsWatcherListener* m_listener;
    const OvString m_key;
    const OvString m_realKey;
    std::atomic<bool> m_appData{false};
    // The home trash when it lies on this volume (relative, folded): what
    // the recycler moves there is no change of a synced folder.
    OvString m_homeTrash;
    std::unique_ptr<OvFsEventFilter> m_filter;
    OvFsEventConsolidator m_consolidator;
    OvFsExclusionTrie m_trie;
    std::unique_ptr<OvFsMonitorThread> m_monitor;
};
