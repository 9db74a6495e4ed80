// The top object of the local folder sync engine: it builds and wires the
// engine's parts on the data directory, and once this computer's workspace
// is known runs the start chain that brings them up in a fixed order:
//
//   step 1 "startMonitoring" (shared thread pool): the sessions, the roots
//          manager's group, the watcher's monitors, the roots and the
//          temporary monitored area queries;
//   step 2 "startScanning" (the fs thread): the sync manager's manual start;
//   step 3 "startUpdates" (shared thread pool): the change-id record, the
//          initial query, then the standing update queries.
//
// Each step queues the next as its last action. A step that throws ends the
// chain: the manager logs it and keeps the failed step's name, so that a
// caller can tell an engine that never came up from one that is still
// starting. One manager serves the process (instance()). The client stops
// it (stop()) before the datastore and the sessions its steps use close,
// and its destructor does the same, so that a test may build and drop one.
//
// The sync engine takes the watcher's local events and hands new and edited
// files to the upload queue; the account's changes reach the engine's
// datastore side (the echoes of its own saves marked as such), whose
// downloads the download listener places. The scanner walks the roots the
// roots manager links and the folders the engine adds; the start step asks
// it for the pass over the records no scan visited. The third step starts
// the auto-linker, which links the account's web folders under the user's
// standard folders and closes its queries once both are linked.
// Logs on "fs.manager".
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "OvDsId.h"
#include "OvString.h"

class OvAuditDump;
class OvAutoLinker;
class OvClientChidManager;
class OvFsDb;
class OvFsDownloadListener;
class OvFsQueryManager;
class OvFsReconcileChid;
class OvFsRootFolderMap;
class OvFsRootPathCheck;
class OvFsRootsManager;
class OvFsScanner;
class OvFsSyncDsUtil;
class OvFsSyncEngine;
class OvFsSyncRetryManager;
class OvFsUiMessager;
class OvFsUploadQueue;
class OvFsWatcher;
class OvLogger;
class OvTaskGroup;
class OvThreadTaskManager;
class OvUiMessagePublisher;

class OvFsManager {
public:
    enum class State { NotStarted, Starting, Running, Failed, Stopped };

    // Builds the engine on the data directory; opens nothing, starts nothing.
    explicit OvFsManager(const OvString& dataDirectory);
    // Stops the fs thread, then drops the parts in reverse order.
    ~OvFsManager();
    OvFsManager(const OvFsManager&) = delete;
    OvFsManager& operator=(const OvFsManager&) = delete;

    // The process's manager (null before one is installed). Installed by
    // the engine's client start; never freed, as the engine is never
    // stopped.
    static OvFsManager* instance();
    static void setInstance(OvFsManager* manager);

    // This computer's workspace. Taken only before start: the start steps
    // and the parts they bring up read it on their own threads without a
    // lock. Once started a different id is refused (logged) and false
    // returned; the same id again is true and changes nothing.
    bool setWorkspace(const OvDsId& workspace);
    // A copy: the program's threads ask while another may still be setting it.
    OvDsId getWorkspace() const;
    // The user messager, built on the manager's group; set before start.
    // Null: no messages are shown.
    void setUiMessager(std::unique_ptr<OvFsUiMessager> messager);
    OvFsUiMessager* getUiMessager() const { return m_uiMessager.get(); }
    // The engine shows nothing more through the publisher, which its owner
    // is about to free. On the fs thread while the caller waits, so that no
    // message is being shown through it once this returns.
    void releaseUiPublisher(OvUiMessagePublisher* publisher);

    // Advances the stored reconcile change id, starts the fs thread and the
    // manager's group, and queues step 1. Returns at once; a second call
    // does nothing. Throws when the reconcile change id cannot be stored
    // (nothing is started then; the state says so).
    void start();

    // Ends the engine's own work before the services it reads go: a step of
    // the start chain not yet begun never runs, one under way is waited for
    // (its remaining work skipped), then the fs thread stops. Any thread but
    // the chain's and the fs thread; a second call does nothing, and a start
    // after it neither. The state is Stopped then (a start that failed stays
    // Failed).
    void stop();
    // For tests that stop the engine at a given point of its start: in every
    // manager of the process, the step (1 to 3; 0: none) waits at its
    // beginning until stop is asked for.
    static void holdStepUntilStop(int step);
    // True once the held step has reached its hold, within the time.
    bool waitForHeldStep(int milliseconds);

    // The engine's part of the main dump; dirs gets the roots' directory
    // listings. Written on the fs thread while the caller waits; before
    // start or after a stop, "fsmanager" with its "state" at once.
    void auditDump(OvAuditDump& dump, OvAuditDump& dirs);

    // The local path of the object's record, spelt as on disk when the
    // entry is there; false when there is none, or when it lies in the
    // temporary monitored area and allowTemp is false.
    bool getLocalPath(const OvDsId& id, bool allowTemp, OvString& path);
    // A new listener for the user's bucket's first sync.
    void resetInitialSyncListener();

    State getState() const { return m_state.load(); }
    // Waits up to the time for the chain to run or end; the state then.
    State waitForStart(int milliseconds);
    // The step that failed ("startUpdates"...) and its number (1 to 3); 0
    // and empty unless the state is Failed.
    int getFailedStep() const;
    OvString getFailedStepName() const;
    // "not started", "starting", "running", "stopped" or "failed at step N
    // NAME".
    OvString describeState() const;

    // True when nothing the engine holds waits: no consolidated event, no
    // retry, no file in the upload queue, no scan, no task of the fs thread.
    bool isIdle();

    const OvString& getTempMonPath() const { return m_tempMonArea; }
    // The path the file group takes inside the temporary monitored area;
    // false when the object is not a file group. On the fs thread.
    bool getTempMonPath(const OvDsId& id, OvString& path);
    OvFsSyncEngine& getSyncEngine() const { return *m_syncEngine; }
    OvThreadTaskManager* getFsTaskManager() const { return m_fsTasks.get(); }
    OvTaskGroup* getTaskGroup() const { return m_group.get(); }
    OvFsWatcher& getWatcher() const { return *m_watcher; }
    OvFsDb& getFsDb() const { return *m_fsDb; }
    OvFsSyncRetryManager& getRetryManager() const { return *m_retryManager; }
    OvClientChidManager& getChidManager() const { return *m_chidManager; }
    OvFsQueryManager& getQueryManager() const { return *m_queryManager; }
    OvFsRootsManager& getRootsManager() const { return *m_rootsManager; }
    // Used on the fs thread only.
    OvFsUploadQueue& getUploadQueue() const { return *m_uploadQueue; }
    OvFsRootFolderMap& getRootFolderMap() const;
    OvFsScanner& getScanner() const { return *m_scanner; }
    // Null before the third start step.
    OvAutoLinker* getAutoLinker() const { return m_autoLinker.get(); }
    uint64_t getReconcileChid() const;

    static OvLogger* s_plog;

private:
    struct StartContext;
    class DsRelay;
    class EngineRelay;
    class RootsRelay;
    class DsSaver;
    class ChildrenRelay;
    class RootScanRelay;

    static void startMonitoring(StartContext* context);
    static void startScanning(StartContext* context);
    static void startUpdates(StartContext* context);
    // Runs one step; a throw ends the chain and frees the context. A step
    // that begins after a stop was asked for does nothing.
    static void runStep(StartContext* context, int step, void (OvFsManager::*work)(StartContext&));
    void doStartMonitoring(StartContext& context);
    void doStartScanning(StartContext& context);
    void doStartUpdates(StartContext& context);
    void fail(int step, const OvString& why);
    // False when a stop was asked for: the step ends there (the stop owns
    // the context then). Holds the step a test asked to hold.
    bool enterStep(int step);
    bool stopRequested();
    // The last step or a failed one frees the context, unless a stop has
    // taken it.
    void endChain(StartContext* context);
    // On the fs thread, after a change monitor lost changes: a fresh
    // reconcile change id, every root scanned, then the unvisited records.
    void reconcileAgain();
    // The user's bucket's first download pass has ended already.
    static bool userBucketDownloaded();
    void setState(State state);
    static void writeAudit(OvFsManager* manager, OvAuditDump* dump, OvAuditDump* dirs);
    static void dropUiPublisher(OvFsManager* manager, OvUiMessagePublisher* publisher);

    // In the order they are built.
    OvDsId m_workspace;
    std::unique_ptr<OvThreadTaskManager> m_fsTasks;
    std::unique_ptr<OvTaskGroup> m_group;
    // Hands the engine's datastore side and the download listener what the
    // queries and the retries hand them.
    std::unique_ptr<DsRelay> m_engine;
    // The watcher reaches the sync engine through it.
    std::unique_ptr<EngineRelay> m_engineRelay;
    std::unique_ptr<OvFsWatcher> m_watcher;
    // Right after the watcher, its mask: the retry manager needs it.
    std::unique_ptr<OvFsDb> m_fsDb;
    // The query manager reaches the roots manager through it: the roots
    // manager is built later, on the query manager's session.
    std::unique_ptr<RootsRelay> m_rootsRelay;
    // Built before the parts that queue scans; reaches the engine through
    // the engine relay.
    std::unique_ptr<OvFsScanner> m_scanner;
    std::unique_ptr<RootScanRelay> m_rootScans;
    std::unique_ptr<ChildrenRelay> m_children;
    std::unique_ptr<OvClientChidManager> m_chidManager;
    std::unique_ptr<OvFsQueryManager> m_queryManager;
    // After the query manager: it works on the query manager's engine
    // session.
    std::unique_ptr<DsSaver> m_saver;
    std::unique_ptr<OvFsSyncDsUtil> m_dsUtil;
    std::unique_ptr<OvFsSyncRetryManager> m_retryManager;
    // Its passes start with the first start step.
    std::unique_ptr<OvFsUploadQueue> m_uploadQueue;
    std::unique_ptr<OvFsRootPathCheck> m_pathCheck;
    // Read by the roots manager at each use; set with the messager.
    OvUiMessagePublisher* m_publisher = nullptr;
    std::unique_ptr<OvFsRootsManager> m_rootsManager;
    std::unique_ptr<OvFsReconcileChid> m_reconcileChid;
    std::unique_ptr<OvFsUiMessager> m_uiMessager;
    OvString m_tempMonArea;
    std::unique_ptr<OvFsDownloadListener> m_downloads;
    std::unique_ptr<OvFsSyncEngine> m_syncEngine;
    // Set by the third start step, which runs once.
    std::unique_ptr<OvAutoLinker> m_autoLinker;

    // The running chain's context (null when none) and the stop request,
    // under one lock: whoever takes the context frees it. The workspace is
    // set under it too, so that its writing ends before start queues the
    // first step.
    mutable std::mutex m_chainLock;
    std::condition_variable m_chainChanged;
    StartContext* m_chain = nullptr;
    bool m_stopRequested = false;
    bool m_held = false;

    std::atomic<State> m_state{State::NotStarted};
    // Guards the failed step; the state changes under it too, for waiters.
    mutable std::mutex m_failLock;
    std::condition_variable m_stateChanged;
    int m_failedStep = 0;
    OvString m_failedStepName;
};
