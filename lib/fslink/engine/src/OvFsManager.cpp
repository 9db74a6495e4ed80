#include "OvFsManager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "OvAuditDump.h"
#include "OvAutoLinker.h"
#include "OvClientChidManager.h"
#include "OvDatabase.h"
#include "OvDatastoreObject.h"
#include "OvFsCloudMover.h"
#include "OvFsCommonFile.h"
#include "OvException.h"
#include "OvFileNameHandler.h"
#include "OvFileReference.h"
#include "OvFsDb.h"
#include "OvFsEngineHooks.h"
#include "OvFsInfo.h"
#include "OvFsLocalTarget.h"
#include "OvFsPathResolver.h"
#include "OvFsQueryManager.h"
#include "OvFsReconcileChid.h"
#include "OvFolder.h"
#include "OvFsDownloadListener.h"
#include "OvFsRootFolderMap.h"
#include "OvFsRootPathCheck.h"
#include "OvFsRootsManager.h"
#include "OvFsScanner.h"
#include "OvFsSyncDsUtil.h"
#include "OvFsSyncEngine.h"
#include "OvFsSyncRetryManager.h"
#include "OvFsUiMessager.h"
#include "OvFsUploadQueue.h"
#include "OvFsWatcher.h"
#include "OvFsWatcherListener.h"
#include "OvInvokeTask.h"
#include "OvLog.h"
#include "OvPath.h"
#include "OvRootFolder.h"
#include "OvLoginManager.h"
#include "OvSyncManager.h"
#include "OvTaskGroup.h"
#include "OvThreadTaskManager.h"

OvLogger* OvFsManager::s_plog = ovGetLogger(L"fs.manager");

namespace {

std::atomic<OvFsManager*> g_fsManager{nullptr};
// The start step tests hold until a stop; 0: none.
std::atomic<int> g_fsHeldStep{0};

const wchar_t* const kFsStepNames[] = {L"", L"startMonitoring", L"startScanning", L"startUpdates"};

} // namespace

// The query and retry managers' window on the engine's datastore side and
// the download listener, which are built after them. Cleared before those go:
// what still arrives then is dropped.
class OvFsManager::DsRelay : public OvFsDsChangeHandler, public OvFsDownloadHandler {
public:
    void handleDsUpdate(std::unique_ptr<OvDatastoreObject> object) override
    {
        if (OvFsSyncEngine* engine = target.load())
            engine->handleDsUpdate(std::move(object));
    }
    void handleDsEcho(std::unique_ptr<OvDatastoreObject> object) override
    {
        if (OvFsSyncEngine* engine = target.load())
            engine->handleDsEcho(std::move(object));
    }
    void handleDsRemove(std::unique_ptr<OvDatastoreObject> object) override
    {
        if (OvFsSyncEngine* engine = target.load())
            engine->handleDsRemove(std::move(object));
    }
    void removeLocalEntry(const OvFsInfo& record) override
    {
        if (OvFsSyncEngine* engine = target.load())
            engine->removeLocalEntry(record);
    }
    void handleFileRef(std::unique_ptr<OvFileReference> reference) override
    {
        if (OvFsDownloadListener* listener = downloads.load())
            listener->handleFileRef(std::move(reference));
    }
    bool cancelDownload(const OvDsId& id) override
    {
        OvFsDownloadListener* listener = downloads.load();
        return listener && listener->cancelDownload(id);
    }
    bool getPendingDownload(const OvDsId& id, OvString& key) override
    {
        OvFsDownloadListener* listener = downloads.load();
        return listener && listener->getPendingDownload(id, key);
    }

    std::atomic<OvFsSyncEngine*> target{nullptr};
    std::atomic<OvFsDownloadListener*> downloads{nullptr};
};

// The watcher's window on the sync engine, which is built after it (the
// engine works through the roots manager).
class OvFsManager::EngineRelay : public OvFsWatcherListener, public OvFsUploadHandler {
public:
    void handleAdd(const OvString& path, OvFsInfo& info, OvFsInfo* stored) override
    {
        if (OvFsSyncEngine* engine = target.load())
            engine->handleBurstAdd(path, info, stored);
    }
    // Every other change finds the records of the new files before it.
    void handleDelete(const OvString& path, OvFsInfo* stored) override
    {
        if (OvFsSyncEngine* engine = target.load()) {
            engine->flushNewFiles();
            engine->handleDelete(path, stored);
        }
    }
    void handleMove(const OvString& source, const OvString& destination, OvFsInfo& info, OvFsInfo* stored) override
    {
        if (OvFsSyncEngine* engine = target.load()) {
            engine->flushNewFiles();
            engine->handleMove(source, destination, info, stored);
        }
    }
    void handleEdit(const OvString& path, OvFsInfo& info, OvFsInfo* stored) override
    {
        if (OvFsSyncEngine* engine = target.load()) {
            engine->flushNewFiles();
            engine->handleEdit(path, info, stored);
        }
    }
    void freeXattrs(const OvString& path, OvFsInfo& info, std::unique_ptr<OvXattrSet> xattrs,
                    OvFsInfo* stored) override
    {
        if (OvFsSyncEngine* engine = target.load()) {
            engine->flushNewFiles();
            engine->freeXattrs(path, info, std::move(xattrs), stored);
        }
    }
    void beginBurst() override
    {
        if (OvFsSyncEngine* engine = target.load())
            engine->beginBurst();
    }
    void endBurst() override
    {
        if (OvFsSyncEngine* engine = target.load())
            engine->endBurst();
    }
    void rescanVolume(const OvString& volumeKey) override
    {
        if (changesLost)
            changesLost(volumeKey);
        else if (OvFsSyncEngine* engine = target.load())
            engine->rescanVolume(volumeKey);
    }

    void queueUpload(OvFsInfo& info, const OvString& path) override { uploads->add(info, path); }
    void queueNewUploads(const std::vector<std::pair<OvFsInfo*, OvString>>& files) override
    {
        uploads->addNewFiles(files);
    }
    void dropUpload(const OvDsId& id) override { uploads->remove(id); }
    bool isUploadQueued(const OvDsId& id) override
    {
        OvFsUploadData entry;
        return uploads->getEntry(id, entry);
    }

    // Cleared before the parts the engine works through go: an event the
    // watcher still delivers then is dropped.
    std::atomic<OvFsSyncEngine*> target{nullptr};
    OvFsUploadQueue* uploads = nullptr;
    // Where lost changes go instead of the engine's own rescan; set once,
    // before the watcher starts.
    std::function<void(const OvString&)> changesLost;
};

// The query manager's window on the roots manager, which is built after it.
class OvFsManager::RootsRelay : public OvFsRootUpdateHandler {
public:
    void handleRootUpdate(std::unique_ptr<OvRootFolder> root) override { target->handleRootUpdate(std::move(root)); }
    void handleRootRemove(std::unique_ptr<OvRootFolder> root) override { target->handleRootRemove(std::move(root)); }
    // The roots first: the engine's held changes are placed in them.
    void restoreDeferredRoots() override
    {
        target->restoreDeferredRoots();
        if (engine)
            engine->handleHeldDsChanges();
    }

    OvFsRootsManager* target = nullptr;
    OvFsSyncEngine* engine = nullptr;
};

// The engine's saves, as its datastore helpers make them: through the query
// manager, so that their echoes are known.
class OvFsManager::DsSaver : public OvFsDsSaveHandler {
public:
    DsSaver(OvFsQueryManager& queries, OvClientChidManager& chids) : m_queries(queries), m_chids(chids) {}
    bool saveObject(OvDatastoreObject& object) override { return m_queries.saveObject(object); }
    bool saveObjects(const std::vector<OvDatastoreObject*>& objects, std::vector<bool>& saved) override
    {
        return m_queries.saveObjects(objects, saved);
    }
    void recordSave(const OvDsId& id, int64_t clch) override { m_chids.recordSave(id, clch); }
    OvQuerySession* getSecondarySession() override { return &m_queries.getSecondarySession(); }
    void queryByName(const OvDsId& parent, const OvString& name, OvQueryListener& listener) override
    {
        OvFolder folder;
        folder.setPath(OvPath(parent.getPath()));
        m_queries.queryByName(folder, name, listener);
    }

private:
    OvFsQueryManager& m_queries;
    OvClientChidManager& m_chids;
};

// Enumerates a new root's children through the query manager.
class OvFsManager::ChildrenRelay : public OvFsChildrenEnumerator {
public:
    void enumerateChildren(const OvFolder& folder) override { queries->queryChildren(nullptr, folder); }

    OvFsQueryManager* queries = nullptr;
};

// The roots manager's scans: a root linked after the start's pass over the
// unvisited records was left out of it (its records were not settled while
// it was not linked), so each root scan asks for that pass again.
class OvFsManager::RootScanRelay : public OvFsScanHook {
public:
    explicit RootScanRelay(OvFsScanner& scanner) : m_scanner(scanner) {}
    void scanPath(const OvString& path) override
    {
        m_scanner.scheduleScan(path);
        m_scanner.requestReconciliation();
    }
    void cancelScans(const OvString& path) override { m_scanner.cancelScans(path); }

private:
    OvFsScanner& m_scanner;
};

// Carries the chain from step to step: the groups the steps run on. Its two
// groups free themselves once their last step has run.
struct OvFsManager::StartContext {
    explicit StartContext(OvFsManager* owner)
        : manager(owner), pool(new OvTaskGroup(nullptr, true, false)),
          fs(new OvTaskGroup(owner->m_fsTasks.get(), true, false))
    {
        pool->start();
        fs->start();
    }
    // From the chain's last step: the groups go once that step has run.
    ~StartContext()
    {
        if (pool)
            pool->deleteWhenDone();
        if (fs)
            fs->deleteWhenDone();
    }
    // From a stop, on no thread of the chain: a step under way is waited
    // for, the ones queued are dropped (also one that the step under way
    // queued while the other group stopped).
    void cancel()
    {
        pool->stop();
        fs->stop();
        delete pool;
        delete fs;
        pool = nullptr;
        fs = nullptr;
    }
    StartContext(const StartContext&) = delete;
    StartContext& operator=(const StartContext&) = delete;

    void queue(OvTaskGroup* group, void (*step)(StartContext*))
    {
        group->addTask(new OvInvoke1Task<void (*)(StartContext*), StartContext*>(group, ACE_Time_Value::zero, 0,
                                                                                 step, this));
    }

    OvFsManager* manager;
    OvTaskGroup* pool;
    OvTaskGroup* fs;
};

OvFsManager::OvFsManager(const OvString& dataDirectory)
    : m_workspace(), m_fsTasks(std::make_unique<OvThreadTaskManager>(L"fs", nullptr)),
      m_group(std::make_unique<OvTaskGroup>(m_fsTasks.get(), true, true)), m_engine(std::make_unique<DsRelay>())
{
    m_rootsRelay = std::make_unique<RootsRelay>();
    m_engineRelay = std::make_unique<EngineRelay>();
    m_children = std::make_unique<ChildrenRelay>();
    OvFsReconciliator::Context reconcile;
    reconcile.engine = m_engineRelay.get();
    reconcile.reconcileChid = [this] { return m_reconcileChid ? m_reconcileChid->getChid() : 0; };
    m_scanner = std::make_unique<OvFsScanner>(m_fsTasks.get(), nullptr, reconcile);
    m_rootScans = std::make_unique<RootScanRelay>(*m_scanner);
    m_watcher = std::make_unique<OvFsWatcher>(m_engineRelay.get(), m_fsTasks.get(), m_scanner.get());
    m_fsDb = std::make_unique<OvFsDb>(OvPath(dataDirectory + L"/fslink.db", L'/'), m_watcher.get());
    m_watcher->setDatabase(m_fsDb.get());
    m_scanner->setMask(m_watcher.get());
    m_scanner->getReconciliator().context().db = m_fsDb.get();
    m_chidManager = std::make_unique<OvClientChidManager>(m_fsTasks.get());
    m_chidManager->setPendingCheck([this](const OvDsId& id) {
        OvString key;
        OvFsSyncEngine* engine = m_engine->target.load();
        return m_engine->getPendingDownload(id, key) || (engine && engine->holdsDsChange(id));
    });
    m_queryManager =
        std::make_unique<OvFsQueryManager>(m_fsTasks.get(), m_workspace, *m_chidManager, *m_engine, *m_rootsRelay);
    m_children->queries = m_queryManager.get();
    m_saver = std::make_unique<DsSaver>(*m_queryManager, *m_chidManager);
    m_dsUtil = std::make_unique<OvFsSyncDsUtil>(m_queryManager->getEngineSession(), *m_saver);
    m_retryManager = std::make_unique<OvFsSyncRetryManager>(m_fsTasks.get(), m_queryManager->getEngineSession(),
                                                            *m_fsDb, *m_engine, *m_engine);
    m_uploadQueue = std::make_unique<OvFsUploadQueue>(*m_dsUtil, *m_fsDb);
    m_engineRelay->uploads = m_uploadQueue.get();
    m_pathCheck = std::make_unique<OvFsRootPathCheck>(dataDirectory);
    OvFsRootsManager::Context roots{m_workspace, m_fsTasks.get(), *m_fsDb,     *m_watcher,   *m_dsUtil,
                                    *m_retryManager, *m_rootScans, *m_children, *m_pathCheck, m_engine.get(),
                                    &m_publisher};
    m_rootsManager = std::make_unique<OvFsRootsManager>(roots);
    m_rootsRelay->target = m_rootsManager.get();
    m_reconcileChid = std::make_unique<OvFsReconcileChid>();
    m_fsDb->setReconcileChidSource([this] { return m_reconcileChid->getChid(); });
    m_scanner->setRootFolderMap(&m_rootsManager->getRootFolderMap());
    OvFsReconciliator::Context& reconcileParts = m_scanner->getReconciliator().context();
    reconcileParts.retryUpdate = [this](OvFsInfo& record) { m_retryManager->retryUpdateLater(record); };
    reconcileParts.retryRemove = [this](OvFsInfo& record) { m_retryManager->retryRemoveLater(record); };
    // The name a file was last synced under, for telling case twins apart
    // after what happened while the engine was off.
    reconcileParts.accountName = [this](const OvDsId& id) {
        std::unique_ptr<OvDatastoreObject> object;
        if (m_queryManager->getEngineSession().getObject(object, id) != 0 || !object)
            return OvString();
        const auto* common = dynamic_cast<const OvFsCommonFile*>(object.get());
        return common ? OvFsLocalTarget::localName(common->getName()) : OvString();
    };
    // A move to the file cache cut short by the end of the program goes on
    // from its work area.
    reconcileParts.resumeCloudMove = [this](OvFsInfo& record) {
        OvFsCloudMover::Context mover;
        mover.session = &m_queryManager->getEngineSession();
        mover.db = m_fsDb.get();
        mover.volumes = m_watcher.get();
        mover.roots = &m_rootsManager->getRootFolderMap();
        mover.util = m_dsUtil.get();
        mover.downloads = m_engine.get();
        mover.dispatcher = m_watcher.get();
        mover.engine = m_engineRelay.get();
        OvFsCloudMover(mover, record).moveToCache();
    };
    const OvString tempMonDir = dataDirectory + L"/temp_mon_area";
    m_tempMonArea = tempMonDir;
    OvFileNameHandler::toUpperCase(m_tempMonArea);
    OvFsCloudMover::setWorkArea(dataDirectory);
    OvFsDownloadListener::Context downloads;
    downloads.fsTasks = m_fsTasks.get();
    downloads.session = &m_queryManager->getEngineSession();
    downloads.db = m_fsDb.get();
    downloads.volumes = m_watcher.get();
    downloads.roots = &m_rootsManager->getRootFolderMap();
    downloads.util = m_dsUtil.get();
    downloads.uploads = m_uploadQueue.get();
    m_downloads = std::make_unique<OvFsDownloadListener>(downloads);
    m_downloads->setRetryManager(m_retryManager.get());
    OvFsSyncEngine::Context engine{m_workspace, *m_fsDb,          *m_watcher,           *m_dsUtil,
                                   *m_rootsManager, *m_scanner,     *m_engineRelay,       m_queryManager.get(),
                                   m_engine.get(),  tempMonDir,   m_retryManager.get(), m_downloads.get()};
    m_syncEngine = std::make_unique<OvFsSyncEngine>(engine);
    m_downloads->setEngine(m_syncEngine.get());
    m_engineRelay->target.store(m_syncEngine.get());
    m_engine->target.store(m_syncEngine.get());
    m_engine->downloads.store(m_downloads.get());
    m_rootsRelay->engine = m_syncEngine.get();
    // A change monitor that lost changes: scanning its roots again would
    // find the new and changed entries, but the records of entries deleted
    // meanwhile carry this run's change id and would never look missing.
    // So the run takes a fresh one and every root is scanned, then the
    // pass over unvisited records settles what the scans did not meet.
    m_engineRelay->changesLost = [this](const OvString& volumeKey) {
        OV_LOG(s_plog, 6, L"changes lost on \"" << volumeKey << L"\": every root is reconciled again");
        m_group->addTask(new OvInvoke1Task<void (*)(OvFsManager*), OvFsManager*>(
            m_group.get(), ACE_Time_Value::zero, 0, [](OvFsManager* self) { self->reconcileAgain(); }, this));
    };
    m_fsTasks->setNumThreads(1);
}

OvFsManager::~OvFsManager()
{
    if (g_fsManager.load() == this)
        g_fsManager.store(nullptr);
    // A start step still under way on the shared pool reads the members
    // below: it ends first. Tasks still queued on the fs thread stay with
    // their groups, which the members below cancel; none runs once the
    // thread is gone.
    stop();
    m_uiMessager.reset();
    m_engineRelay->target.store(nullptr);
    m_engine->target.store(nullptr);
    m_engine->downloads.store(nullptr);
    m_rootsRelay->engine = nullptr;
    // Its queries live on the query manager's session.
    m_autoLinker.reset();
    // The scanner goes with the members, after the watcher that cancels its
    // scans; its tasks never run again once the thread is gone.
    m_syncEngine.reset();
    m_downloads.reset();
    m_rootsManager.reset();
    m_retryManager.reset();
    m_uploadQueue.reset();
    m_dsUtil.reset();
    m_saver.reset();
    m_queryManager.reset();
    m_chidManager.reset();
    m_watcher->setDatabase(nullptr);
    m_fsDb.reset();
    m_watcher.reset();
    m_group.reset();
}

OvFsManager* OvFsManager::instance()
{
    return g_fsManager.load();
}

void OvFsManager::setInstance(OvFsManager* manager)
{
    g_fsManager.store(manager);
}

bool OvFsManager::setWorkspace(const OvDsId& workspace)
{
    OvDsId held;
    {
        std::lock_guard<std::mutex> guard(m_chainLock);
        if (workspace == m_workspace)
            return true;
        // start moves the state on before it takes this lock to queue the
        // first step: seen here as NotStarted, no step has begun, and the
        // write below is done before one can.
        if (m_state.load() == State::NotStarted) {
            m_workspace = workspace;
            m_queryManager->setWorkspace(workspace);
            return true;
        }
        held = m_workspace;
    }
    OV_LOG(s_plog, 5, L"this computer's workspace stays " << static_cast<const OvPath&>(held) << L" while the engine is "
                                                          << describeState() << L": "
                                                          << static_cast<const OvPath&>(workspace) << L" refused");
    return false;
}

OvDsId OvFsManager::getWorkspace() const
{
    std::lock_guard<std::mutex> guard(m_chainLock);
    return m_workspace;
}

void OvFsManager::setUiMessager(std::unique_ptr<OvFsUiMessager> messager)
{
    m_uiMessager = std::move(messager);
    m_publisher = m_uiMessager ? m_uiMessager->getPublisher() : nullptr;
    m_downloads->setUiMessager(m_uiMessager.get());
}

void OvFsManager::releaseUiPublisher(OvUiMessagePublisher* publisher)
{
    if (!publisher)
        return;
    // Before the start (or after a start that never reached the fs thread)
    // nothing runs there that could be showing a message.
    if (!m_fsTasks->isRunning()) {
        dropUiPublisher(this, publisher);
        return;
    }
    auto* group = new OvTaskGroup(m_fsTasks.get(), true, true);
    group->start();
    group->invoke(new OvInvoke2Task<void (*)(OvFsManager*, OvUiMessagePublisher*), OvFsManager*,
                                    OvUiMessagePublisher*>(group, ACE_Time_Value::zero, 0,
                                                           &OvFsManager::dropUiPublisher, this, publisher),
                  OvTaskGroup::INVOKE_INLINE | OvTaskGroup::INVOKE_BLOCK);
    group->deleteWhenDone();
}

void OvFsManager::dropUiPublisher(OvFsManager* manager, OvUiMessagePublisher* publisher)
{
    if (manager->m_publisher == publisher)
        manager->m_publisher = nullptr;
    if (manager->m_uiMessager && manager->m_uiMessager->getPublisher() == publisher)
        manager->m_uiMessager->setPublisher(nullptr);
}

OvFsRootFolderMap& OvFsManager::getRootFolderMap() const
{
    return m_rootsManager->getRootFolderMap();
}

uint64_t OvFsManager::getReconcileChid() const
{
    return m_reconcileChid->getChid();
}

void OvFsManager::reconcileAgain()
{
    OvDatabase* db = m_fsDb->getDatabase();
    m_reconcileChid->setChid(m_reconcileChid->getChid() + 1);
    if (!db || m_reconcileChid->saveToDb(*db) != OV_DB_SUCCESS) {
        // Records stamped with an id the next start reuses are still
        // checked by that start's scan; only this pass would miss them.
        OV_LOG(s_plog, 5, L"the reconcile change id " << m_reconcileChid->getChid() << L" was not saved");
    }
    m_scanner->rescanRoots();
}

void OvFsManager::start()
{
    State expected = State::NotStarted;
    if (!m_state.compare_exchange_strong(expected, State::Starting))
        return;
    // Every start stamps a fresh reconcile change id on what it saves.
    // A first start finds no record and stores 1.
    OvDatabase* db = m_fsDb->getDatabase();
    const OvDatabaseStatus loaded = db ? m_reconcileChid->loadFromDb(*db) : OV_DB_NOT_OPEN;
    if (loaded != OV_DB_SUCCESS && loaded != OV_DB_NOT_FOUND) {
        fail(0, L"the reconcile change id did not load");
        OV_THROW(OvException(L"OvFsManager::start - the reconcile change id did not load"));
    }
    m_reconcileChid->setChid(m_reconcileChid->getChid() + 1);
    if (m_reconcileChid->saveToDb(*db) != OV_DB_SUCCESS) {
        fail(0, L"the reconcile change id was not saved");
        OV_THROW(OvException(L"OvFsManager::start - the reconcile change id was not saved"));
    }
    OV_LOG(s_plog, 6, L"starting with reconcile change id " << m_reconcileChid->getChid());
    std::lock_guard<std::mutex> guard(m_chainLock);
    // Stopped before it began: the engine stays down.
    if (m_stopRequested) {
        setState(State::Stopped);
        return;
    }
    m_fsTasks->start();
    m_group->start();
    m_chain = new StartContext(this);
    m_chain->queue(m_chain->pool, &OvFsManager::startMonitoring);
}

void OvFsManager::stop()
{
    StartContext* chain = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_chainLock);
        if (m_stopRequested)
            return;
        m_stopRequested = true;
        chain = m_chain;
        m_chain = nullptr;
    }
    m_chainChanged.notify_all();
    if (chain) {
        OV_LOG(s_plog, 6, L"stopped during its start: the start steps left are dropped");
        chain->cancel();
        delete chain;
    }
    m_fsTasks->stop();
    const State state = m_state.load();
    if (state == State::Starting || state == State::Running)
        setState(State::Stopped);
}

void OvFsManager::holdStepUntilStop(int step)
{
    g_fsHeldStep.store(step);
}

bool OvFsManager::waitForHeldStep(int milliseconds)
{
    std::unique_lock<std::mutex> guard(m_chainLock);
    return m_chainChanged.wait_for(guard, std::chrono::milliseconds(milliseconds), [&] { return m_held; });
}

bool OvFsManager::enterStep(int step)
{
    std::unique_lock<std::mutex> guard(m_chainLock);
    if (g_fsHeldStep.load() == step && !m_stopRequested) {
        m_held = true;
        m_chainChanged.notify_all();
        m_chainChanged.wait(guard, [&] { return m_stopRequested; });
    }
    return !m_stopRequested;
}

bool OvFsManager::stopRequested()
{
    std::lock_guard<std::mutex> guard(m_chainLock);
    return m_stopRequested;
}

void OvFsManager::endChain(StartContext* context)
{
    {
        std::lock_guard<std::mutex> guard(m_chainLock);
        if (m_chain != context)
            return;
        m_chain = nullptr;
    }
    delete context;
}

void OvFsManager::runStep(StartContext* context, int step, void (OvFsManager::*work)(StartContext&))
{
    OvFsManager& self = *context->manager;
    if (!self.enterStep(step))
        return;
    OV_LOG(s_plog, 7, L"start step " << step << L" " << kFsStepNames[step]);
    try {
        (self.*work)(*context);
        return;
    } catch (const OvException& e) {
        self.fail(step, e.getMessage());
    } catch (const std::exception& e) {
        self.fail(step, ovFromOsString(e.what()));
    } catch (...) {
        self.fail(step, L"unknown exception");
    }
    self.endChain(context);
}

void OvFsManager::startMonitoring(StartContext* context)
{
    runStep(context, 1, &OvFsManager::doStartMonitoring);
}

void OvFsManager::startScanning(StartContext* context)
{
    runStep(context, 2, &OvFsManager::doStartScanning);
}

void OvFsManager::startUpdates(StartContext* context)
{
    runStep(context, 3, &OvFsManager::doStartUpdates);
}

void OvFsManager::doStartMonitoring(StartContext& context)
{
    m_queryManager->openSessions();
    // Each part below works on the sessions, which close after a stop.
    if (stopRequested())
        return;
    m_uploadQueue->setWorkspace(m_workspace);
    m_uploadQueue->start(m_fsTasks.get());
    m_rootsManager->start();
    m_watcher->start();
    m_syncEngine->startTempMonArea();
    if (stopRequested())
        return;
    m_queryManager->addRoots();
    m_queryManager->queryTempMonitoredFiles(nullptr);
    if (stopRequested())
        return;
    context.queue(context.fs, &OvFsManager::startScanning);
}

void OvFsManager::doStartScanning(StartContext& context)
{
    OvSyncManager::instance().manualStart();
    m_scanner->start();
    m_syncEngine->cleanTempMonArea();
    context.queue(context.pool, &OvFsManager::startUpdates);
}

void OvFsManager::doStartUpdates(StartContext& context)
{
    m_queryManager->openUpdateQueries();
    if (stopRequested())
        return;
    OvAutoLinker::Context linker;
    linker.session = &m_queryManager->getEngineSession();
    linker.saver = m_saver.get();
    linker.workspace = m_workspace;
    linker.bucket = OvLoginManager::instance().getBucketId();
    m_autoLinker = std::make_unique<OvAutoLinker>(linker);
    m_autoLinker->start();
    OV_LOG(s_plog, 6, L"running");
    setState(State::Running);
    endChain(&context);
}

void OvFsManager::fail(int step, const OvString& why)
{
    {
        std::lock_guard<std::mutex> guard(m_failLock);
        m_failedStep = step;
        m_failedStepName = step > 0 ? OvString(kFsStepNames[step]) : OvString(L"start");
    }
    setState(State::Failed);
    OV_LOG(s_plog, 5, L"the engine's start ended at step " << step << L" (" << getFailedStepName() << L"): " << why);
}

void OvFsManager::setState(State state)
{
    {
        std::lock_guard<std::mutex> guard(m_failLock);
        m_state.store(state);
    }
    m_stateChanged.notify_all();
}

OvFsManager::State OvFsManager::waitForStart(int milliseconds)
{
    std::unique_lock<std::mutex> guard(m_failLock);
    m_stateChanged.wait_for(guard, std::chrono::milliseconds(milliseconds),
                            [&] { return m_state.load() != State::Starting; });
    return m_state.load();
}

int OvFsManager::getFailedStep() const
{
    std::lock_guard<std::mutex> guard(m_failLock);
    return m_failedStep;
}

OvString OvFsManager::getFailedStepName() const
{
    std::lock_guard<std::mutex> guard(m_failLock);
    return m_failedStepName;
}

OvString OvFsManager::describeState() const
{
    switch (m_state.load()) {
    case State::NotStarted:
        return L"not started";
    case State::Starting:
        return L"starting";
    case State::Running:
        return L"running";
    case State::Stopped:
        return L"stopped";
    case State::Failed:
        break;
    }
    return L"failed at step " + std::to_wstring(getFailedStep()) + L" " + getFailedStepName();
}

bool OvFsManager::getTempMonPath(const OvDsId& id, OvString& path)
{
    return m_syncEngine->getTempMonPath(id, path);
}

bool OvFsManager::getLocalPath(const OvDsId& id, bool allowTemp, OvString& path)
{
    std::unique_ptr<OvFsInfo> record;
    if (m_fsDb->getByDsId(id, record) != OV_DB_SUCCESS || !record)
        return false;
    if (!allowTemp) {
        OvString folded = record->getFsPath();
        OvFileNameHandler::toUpperCase(folded);
        const OvString area = m_tempMonArea + L"/";
        if (folded.compare(0, area.size(), area) == 0)
            return false;
    }
    // The record keeps the folded path; on a case-sensitive disk only the
    // spelling found there opens the entry, and a caller that copies, opens
    // or shows it needs that one. An entry not on disk (yet, or any more)
    // keeps the record's path.
    OvString onDisk;
    if (OvFsPathResolver::instance().resolve(record->getFsPath(), onDisk, record->getFsId()) == 0)
        path = onDisk;
    else
        path = record->getFsPath();
    return true;
}

void OvFsManager::resetInitialSyncListener()
{
    m_rootsManager->deferRootUpdates();
    m_queryManager->installInitialSyncListener();
    // The listener hears only a first sync still to come: when the user's
    // bucket has finished it already (the engine started late), the held
    // updates would wait for ever. The fs thread replays them instead.
    if (userBucketDownloaded()) {
        OV_LOG(s_plog, 6, L"the user's bucket has synced already: root updates are not held back");
        m_group->addTask(new OvInvoke1Task<void (*)(RootsRelay*), RootsRelay*>(
            m_group.get(), ACE_Time_Value::zero, 0, [](RootsRelay* roots) { roots->restoreDeferredRoots(); },
            m_rootsRelay.get()));
    }
}

bool OvFsManager::userBucketDownloaded()
{
    // Asked of the sync manager, which reads its sets under its run lock: a
    // set taken out here could be freed by a restart while it is read.
    return OvSyncManager::instance().isBucketDownloaded(OvLoginManager::instance().getUserId());
}

bool OvFsManager::isIdle()
{
    if (m_watcher->pendingEvents() != 0 || m_scanner->isBusy())
        return false;
    // Whatever a task of the fs thread was doing has ended once a task
    // queued behind it has run; that task also counts the files waiting in
    // the upload queue and the retries, which only the fs thread may read
    // while it runs.
    size_t queued = 0;
    size_t retries = 0;
    if (m_state.load() == State::Running || m_state.load() == State::Starting) {
        struct Count {
            OvFsUploadQueue* queue;
            OvFsSyncRetryManager* retries;
            size_t* queued;
            size_t* waiting;
        } count{m_uploadQueue.get(), m_retryManager.get(), &queued, &retries};
        OvTaskGroup probe(m_fsTasks.get(), true, false);
        probe.start();
        probe.invoke(new OvInvoke1Task<void (*)(Count*), Count*>(
                         &probe, ACE_Time_Value::zero, 0,
                         [](Count* c) {
                             *c->queued = c->queue->size();
                             *c->waiting = c->retries->getNumRetries();
                         },
                         &count),
                     OvTaskGroup::INVOKE_BLOCK);
    } else {
        retries = m_retryManager->getNumRetries();
    }
    return queued == 0 && retries == 0 && m_watcher->pendingEvents() == 0 && !m_scanner->isBusy();
}

void OvFsManager::auditDump(OvAuditDump& dump, OvAuditDump& dirs)
{
    // The fs thread runs only once the engine has started and until it
    // stops: a dump before or after that would wait for it.
    if (m_state.load() == State::NotStarted || !m_fsTasks->isRunning()) {
        dump.beginElement(L"fsmanager");
        // Before the start another thread may still be setting it.
        dump.addAttribute(L"workspace", static_cast<const OvPath&>(getWorkspace()));
        dump.addAttribute(L"state", describeState());
        dump.endElement();
        return;
    }
    auto* group = new OvTaskGroup(m_fsTasks.get(), true, true);
    group->start();
    group->invoke(new OvInvoke3Task<void (*)(OvFsManager*, OvAuditDump*, OvAuditDump*), OvFsManager*, OvAuditDump*,
                                    OvAuditDump*>(group, ACE_Time_Value::zero, 2, &OvFsManager::writeAudit, this,
                                                  &dump, &dirs),
                  OvTaskGroup::INVOKE_BLOCK);
    group->deleteWhenDone();
}

void OvFsManager::writeAudit(OvFsManager* manager, OvAuditDump* dump, OvAuditDump* dirs)
{
    dump->beginElement(L"fsmanager");
    dump->addAttribute(L"workspace", static_cast<const OvPath&>(manager->m_workspace));
    dump->addAttribute(L"state", manager->describeState());
    dump->beginElement(L"watcher");
    manager->m_watcher->dump(*dump);
    dump->endElement();
    manager->m_scanner->dump(*dump);
    manager->m_chidManager->dump(*dump);
    manager->m_retryManager->auditDump(*dump);
    if (manager->m_downloads)
        manager->m_downloads->auditDump(*dump);
    manager->m_uploadQueue->auditDump(*dump);
    dump->beginElement(L"roots");
    manager->m_rootsManager->dumpPendingStops(*dump);
    manager->m_rootsManager->getRootFolderMap().dump(*dump, *dirs);
    dump->endElement();
    dump->endElement();
}
