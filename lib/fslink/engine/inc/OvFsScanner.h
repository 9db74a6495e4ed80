// Walks the sync roots on disk, one folder per task: it lists a queued
// folder, hands every entry that may be synced to the reconciliator (which
// compares it with its record and tells the engine what changed, and queues
// the subfolders it meets), and once the queue runs dry starts the pass over
// the records no scan visited, when one was asked for. While busy it
// publishes the folder being scanned as "fs_scan", at most every 256 ms.
//
// The queue is a list in push order plus a path trie of what is queued now:
// a folder below a queued one is not queued again, a folder above absorbs
// the queued ones below it, and a cancel drops a folder and all below it
// from the trie; list entries whose key left the trie are skipped when met.
//
// Built by the manager; scans may be queued before start (they wait). Its
// tasks run on a serial group of the engine's single "fs" thread; queueing
// and cancelling may come from any thread. Lock order: the watcher's
// exclusion trie before the scanner's lock (cancels arrive with it held), so
// the scanner never calls into the watcher while holding its own lock.
// Logs on "fs.scanner" and "fs.scanner.queue".
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include <ace/Recursive_Thread_Mutex.h>

#include "OvFsEngineHooks.h"
#include "OvFsReconciliator.h"
#include "OvPathTrie.h"
#include "OvPlatformFile.h"
#include "OvString.h"

class OvAuditDump;
class OvFsMask;
class OvLogger;
class OvTaskGroup;
class OvTaskManager;

class OvFsScanner : public OvFsScanHook {
public:
    // mask: the watcher (exclusion sets below a folder); may be null.
    // Neither it nor the context's parts are owned.
    OvFsScanner(OvTaskManager* fsTasks, OvFsMask* mask, const OvFsReconciliator::Context& reconcile);
    ~OvFsScanner() override;
    OvFsScanner(const OvFsScanner&) = delete;
    OvFsScanner& operator=(const OvFsScanner&) = delete;

    // The sync roots (nested roots under an excluded folder are still
    // scanned); set before start.
    void setRootFolderMap(OvFsRootFolderMap* roots);
    // The watcher, built after the scanner (it cancels the scanner's scans);
    // set before start.
    void setMask(OvFsMask* mask);
    OvFsReconciliator& getReconciliator() { return *m_reconciliator; }

    // Queues a scan of a folder (a full folded path) and, through the
    // reconciliator, of everything below it.
    void scheduleScan(const OvString& path);
    // Queues a scan of the folder that holds the entry (a full folded
    // path) on the running engine's scanner, if there is one: for parts
    // that meet an entry which no longer is what its record says, on any
    // thread.
    static void rescanFolderOf(const OvString& entry);
    // Drops every queued scan at or below path.
    void cancelScans(const OvString& path) override;
    // OvFsScanHook.
    void scanPath(const OvString& path) override { scheduleScan(path); }

    // Asks for the pass over unvisited records once the queue is empty next.
    void requestReconciliation();
    // Changes were lost (a change monitor overflowed): every root is
    // scanned again and the pass over unvisited records follows. The
    // caller has taken a fresh reconcile change id first, so that what the
    // scans do not meet is settled.
    void rescanRoots();
    // The manager's start step: asks for that pass, starts the task group
    // and the first scan (or the pass at once, with an empty queue).
    void start();
    // Waits for the queued tasks (tests; never on the fs thread).
    void waitForTasks();

    // Element "scanner" of the audit dump.
    void dump(OvAuditDump& dump);

    // What is queued now, in trie order (tests and the dump).
    std::list<OvString> queuedPaths();
    uint16_t getSequence();
    // Sets the sequence counter (tests: the wrap after 65535).
    void setSequence(uint16_t value);
    // When this run began (seconds), as start sets it (tests).
    void setRunStart(int64_t seconds);
    // True while a scan or the pass is queued or running.
    bool isBusy();

    static OvLogger* s_plog;
    static OvLogger* s_pqueueLog;

private:
    using Guard = ACE_Guard<ACE_Recursive_Thread_Mutex>;

    bool push(const OvString& path);
    bool pop(OvString& path);
    void pump();
    void publishStatus(bool idle);
    static void scanNextTask(OvFsScanner* scanner);
    static void reconcileTask(OvFsScanner* scanner);
    void scanNext();
    // Lists one folder and hands its entries on; runs without the lock.
    // False when the folder could not be listed.
    bool scanFolder(const OvString& folded, const OvString& onDisk);
    // An engine temporary left by an earlier run (a cut swap or release).
    void recycleStaleTemporary(const OvString& path);
    // Among names that fold equal (the listing's entries of one folded
    // name), the file id and birth time that pick the record's file: the
    // record's own, while an entry still holds that file; else the id of
    // the entry under the name the account gives the record's object (the
    // file at the kept twin's name was replaced, by a rename most likely,
    // while nobody watched). Zeros without a record; a record without a
    // file id (a download not placed yet) gives its own.
    std::pair<int64_t, int64_t> keptTwin(const OvString& folded, const OvString& base,
                                         const std::vector<const ovplatform::DirName*>& twins);
    void logTrie();

    std::list<OvString> m_queue;
    OvPathTrie<uint16_t> m_trie;
    uint16_t m_sequence = 1;
    std::unique_ptr<OvTaskGroup> m_group;
    std::unique_ptr<OvFsReconciliator> m_reconciliator;
    OvFsMask* m_mask;
    OvFsRootFolderMap* m_roots = nullptr;
    bool m_started = false;
    bool m_scanScheduled = false;
    bool m_reconcileQueued = false;
    OvString m_currentDir;
    int64_t m_lastStatusTime = 0;
    bool m_reconcileRequested = false;
    // When start ran (seconds): engine temporaries older than this are left
    // from an earlier run.
    int64_t m_startSeconds = 0;
    // Folders whose undecodable names were warned about already.
    std::set<OvString> m_warned;
    ACE_Recursive_Thread_Mutex m_lock;
};
