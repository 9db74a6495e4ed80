// Tells the rest of the engine when a folder of a monitored volume leaves or
// re-enters the synced area: an excluded folder's queued scans stop and its
// waiting events are dropped; a folder included again reaches the sync engine
// as an add, whose handling scans it. Owned by the volume's exclusion trie;
// takes relative paths and joins them to the volume key.
#pragma once

#include "OvString.h"

class OvFsEventConsolidator;
class OvFsEventDispatcher;
class OvFsScanCanceller;
class OvFsWatcherListener;
class OvLogger;

class OvFsExclusionNotifier {
public:
    // None of the pointers is owned; all must outlive the notifier. listener
    // is the sync engine as the dispatcher passes it on (may be null where
    // the dispatcher needs none).
    OvFsExclusionNotifier(const OvString& volumeKey, OvFsScanCanceller* scans, OvFsEventConsolidator* consolidator,
                          OvFsEventDispatcher* dispatcher, OvFsWatcherListener* listener);

    // path (relative to the volume key) is no longer synced.
    void excluded(const OvString& path);
    // folder (relative to root) below the sync root root is no longer synced.
    void excludedBelow(const OvString& root, const OvString& folder);
    // folder below root is synced again: dispatches an add of it at once,
    // past the filters and the consolidator, on the calling thread. Never
    // call with the trie's mutex held: the engine's handling runs inside.
    void unexcluded(const OvString& root, const OvString& folder);

    const OvString& volumeKey() const { return m_key; }

private:
    OvString fullPath(const OvString& root, const OvString& folder) const;
    void stopFolder(const OvString& full);

    static OvLogger* s_plog;

    const OvString m_key;
    OvFsScanCanceller* m_scans;
    OvFsEventConsolidator* m_consolidator;
    OvFsEventDispatcher* m_dispatcher;
    OvFsWatcherListener* m_listener;
};
