/*
 * Keeps a client in sync with one server. start brings up the task threads, startSync opens the
 * remote volume and the two datastore sessions, and the first channel that reports itself open
 * starts the sync sets. A lost channel schedules a restart, which stops all of this and connects
 * again after a delay. Transfers reach the file channels through OvSyncManagerRuntime, and
 * channels and volumes no longer in use are freed by delayed tasks. m_runLock covers the sets and
 * the starting of sync, m_lock the state fields; where both are held, m_runLock is taken first.
 */
#include "OvSyncManager.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include <ace/Guard_T.h>
#include <ace/OS_NS_sys_time.h>
#include <ace/Time_Value.h>

#include "OvAuditDump.h"
#include "OvChannelStatusListener.h"
#include "OvBoolOp.h"
#include "OvCompOp.h"
#include "OvConfigElement.h"
#include "OvDatastoreSession.h"
#include "OvDsIdManager.h"
#include "OvException.h"
#include "OvFileGroup.h"
#include "OvLocalVolume.h"
#include "OvLog.h"
#include "OvLoginManager.h"
#include "OvPath.h"
#include "OvPlatformEventManager.h"
#include "OvPlatformEventTypes.h"
#include "OvProcessInstance.h"
#include "OvRecord.h"
#include "OvSyncTransferRuntime.h"
#include "OvSyncServerLink.h"
#include "OvSyncSet.h"
#include "OvTask.h"
#include "OvTaskGroup.h"
#include "OvUploadSyncer.h"
#include "OvThreadTaskManager.h"
#include "OvValue.h"
#include "OvVolumeManager.h"

OvLogger* OvSyncManager::s_plog = ovGetLogger(L"datastore.sync.manager");

using Guard = ACE_Guard<ACE_Recursive_Thread_Mutex>;

namespace {

const OvString kSyncManagerFileGroupType(L"OvFileGroup");
// How long a quit waits for its uploads to leave and be answered.
constexpr time_t kQuitSendsAnswerSeconds = 10;

OvPath recordPath(const OvRecord& record)
{
    OvPath path;
    record.getPathField("p", path);
    return path;
}

// An empty slot counts as not required. The shared pointer loaded here keeps the test alive while
// it runs, even if a setter puts another one in the slot meanwhile.
bool apply(const std::shared_ptr<const OvTestOp>& slot, const OvRecord& record)
{
    const std::shared_ptr<const OvTestOp> test = std::atomic_load(&slot);
    return test && test->test(record);
}

// A file group needs a file sync while a version waits for upload or
// download.
std::unique_ptr<OvTestOp> createDefaultFileSyncTest()
{
    return std::make_unique<OvOrOp>(OvFileGroup::createNeedsUploadTest(), OvFileGroup::createNeedsDownloadTest());
}

// A steady clock, so that a change of the system time cannot make a connection look longer or
// shorter than it was when restartWithDelay measures it.
int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Owns the object until the delay is over. A task that is destroyed without having run frees its
// object too, through the unique_ptr.
template <class T>
class OvDeallocAsyncTask : public OvTask {
public:
    OvDeallocAsyncTask(OvTaskGroup& group, T* object, int64_t delayMs)
        : OvTask(-1, group.getManager(), OvSyncBackoff::toTimeValue(delayMs)), m_object(object)
    {
    }
    void execute() override
    {
        OV_LOG(OvSyncManager::s_plog, 8, L"deallocating memory at " << static_cast<const void*>(m_object.get()));
        m_object.reset();
    }

private:
    std::unique_ptr<T> m_object;
};

} // namespace

// Registered on every relay and file channel; the channels' states reach it
// as tasks of the listener group, one at a time on the sync manager's thread.
class OvSyncChannelListener : public OvChannelStatusListener {
public:
    OvSyncChannelListener(OvSyncManager& manager, OvTaskGroup* group)
        : OvChannelStatusListener(group), m_manager(manager)
    {
    }
    // Delivery ends while the object is still whole. Once this destructor is done, a state
    // delivered late would no longer reach the override below.
    ~OvSyncChannelListener() override { stopStatusDelivery(); }

    void handleChannelStatus(int state) override
    {
        if (state == OvSyncManager::kChannelOpen)
            m_manager.handleChannelOpen();
        else if (state == OvSyncManager::kChannelClosed)
            m_manager.handleChannelClosed();
    }

private:
    OvSyncManager& m_manager;
};

// Runs on the process-wide task manager and not on the sync manager's own thread: runRestart calls
// stopSync, which waits for the listener group's tasks on that thread and would otherwise wait for
// itself. The delay does not hold back the task; it is handed on to the connect.
class OvSyncRestarterTask : public OvTask {
public:
    OvSyncRestarterTask(OvSyncManager& manager, int delaySeconds)
        : OvTask(0, OvThreadTaskManager::instance()), m_manager(manager), m_delay(delaySeconds)
    {
    }
    void execute() override { m_manager.runRestart(m_delay); }

private:
    OvSyncManager& m_manager;
    int m_delay;
};

// The channel may have been replaced or freed by the time this runs. closeIdleFileChannel
// therefore compares the pointer with the current channels and does not follow it.
class OvIdleChannelTask : public OvTask {
public:
    OvIdleChannelTask(OvSyncManager& manager, OvSyncFileChannel* channel, int64_t delayMs)
        : OvTask(0, manager.m_taskManager.get(), OvSyncBackoff::toTimeValue(delayMs)), m_manager(manager), m_channel(channel)
    {
    }
    void execute() override { m_manager.closeIdleFileChannel(m_channel); }

private:
    OvSyncManager& m_manager;
    OvSyncFileChannel* m_channel; // not owned
};

// Owns the channel while it waits to be closed, so the slot it came from is empty at once and can
// take a new channel before this task has run.
class OvCloseFileChannelTask : public OvTask {
public:
    OvCloseFileChannelTask(OvSyncManager& manager, std::unique_ptr<OvSyncFileChannel> channel)
        : OvTask(0, manager.m_taskManager.get()), m_manager(manager), m_channel(std::move(channel))
    {
    }
    void execute() override
    {
        OV_LOG(OvSyncManager::s_plog, 8,
               L"OvCloseFileChannelTask::execute - " << static_cast<const void*>(m_channel.get()));
        if (!m_channel->close())
            OV_LOG(OvSyncManager::s_plog, 8, L"OvCloseFileChannelTask - channel not connected");
        // Ownership passes on to a delayed task, so the channel outlives its closing for a while.
        m_manager.deferDelete(m_channel.release());
    }

private:
    OvSyncManager& m_manager;
    std::unique_ptr<OvSyncFileChannel> m_channel;
};

// What the upload queue and the download requests use of the running
// machinery: this manager's lock, groups, channel slots and local session.
class OvSyncManagerRuntime : public OvSyncTransferRuntime {
public:
    explicit OvSyncManagerRuntime(OvSyncManager& manager) : m_manager(manager) {}

    ACE_Recursive_Thread_Mutex& managerLock() override { return m_manager.m_lock; }
    bool isConfigured() override { return m_manager.isConfigured(); }
    bool isRunning() override { return m_manager.isRunning(); }
    OvTaskGroup& listenerGroup() override { return *m_manager.m_listenerGroup; }
    OvTaskGroup& hashGroup() override { return *m_manager.m_hashGroup; }
    OvFileTransferChannel* fileChannel(Slot slot, int lane) override
    {
        return m_manager.getFileChannel(toSlot(slot), lane);
    }
    void connectFileChannel(Slot slot, int lane) override { m_manager.connectFileChannel(toSlot(slot), lane); }
    void disconnectFileChannel(Slot slot, int lane) override
    {
        // Held over both the look-up and the move, so that two callers cannot take the same
        // channel. The lock is recursive, which lets disconnectFileChannel take it again.
        Guard guard(m_manager.m_lock);
        std::unique_ptr<OvSyncFileChannel>& channel = m_manager.channelSlot(toSlot(slot), lane);
        if (channel)
            m_manager.disconnectFileChannel(std::move(channel));
    }
    bool hasIdleClose(Slot slot) override
    {
        Guard guard(m_manager.m_lock);
        return m_manager.idleGroup(toSlot(slot)).getNumTasks() > 0;
    }
    void scheduleIdleClose(Slot slot) override { m_manager.scheduleIdleClose(toSlot(slot)); }
    void cancelIdleClose(Slot slot) override { m_manager.cancelIdleClose(toSlot(slot)); }
    OvDatastoreSession* localSession() override { return m_manager.getLocalSession(); }

private:
    static OvSyncManager::FileChannelSlot toSlot(Slot slot)
    {
        return slot == UPLOAD ? OvSyncManager::UPLOAD_CHANNEL : OvSyncManager::DOWNLOAD_CHANNEL;
    }

    OvSyncManager& m_manager;
};

const OvSyncRequirement& OvSyncRequirement::instance() { return OvSyncManager::instance(); }

namespace {
ACE_Recursive_Thread_Mutex s_syncManagerCreationLock;
// Process lifetime: queried from index callbacks until exit.
std::atomic<OvSyncManager*> s_syncManager{nullptr};
} // namespace

OvSyncManager& OvSyncManager::instance()
{
    return *ovProcessInstance(s_syncManager, s_syncManagerCreationLock, [] { return new OvSyncManager(); });
}

// Empties the instance but keeps the object, so references obtained from instance() stay valid.
// When none was created yet, none is created here.
void OvSyncManager::resetInstance()
{
    OvSyncManager* manager = s_syncManager.load(std::memory_order_acquire);
    if (!manager)
        return;
    manager->stop();
    manager->forgetState();
}

// Expects a manager that stop has just stopped. m_running is not reset here because stopSync has
// already cleared it.
void OvSyncManager::forgetState()
{
    // Deferred deletes wait on the stopped thread: they go now, while what
    // they point into (a link's volumes and channels) is still there.
    m_deallocGroup->stop();
    // Started again at once, because start() does not start this group and later deferred deletes
    // need it.
    m_deallocGroup->start();
    std::vector<std::unique_ptr<OvSyncSet>> sets; // stopped; freed after the locks
    {
        Guard run(m_runLock);
        sets.swap(m_syncSets);
    }
    sets.clear();
    // With no runtime set, the next start installs m_runtime again.
    setTransferRuntime(nullptr);
    forgetTransfers();
    m_diffSyncListener.reset();
    setMetaSyncTest(createMetaSyncTest());
    setFileSyncTest(createDefaultFileSyncTest());
    Guard guard(m_lock);
    {
        ACE_Guard<ACE_Thread_Mutex> address(m_serverLock);
        m_server = OvServerAddr();
    }
    m_configured = false;
    m_link = nullptr;
    m_localVolumeId = 0;
    m_restartEnabled = true;
    m_restartScheduled = false;
    m_manualStartRequested = false;
    m_loginInfo = OvLoginInfo();
    m_retries = 0;
    m_connected = false;
    m_status = OvSyncStatus();
    m_timings = OvSyncTimings();
    m_clock = steadyMs;
    m_losses = 0;
    m_droppedConnections = 0;
    m_connectedSince = 0;
    m_restartCount = 0;
    m_lastRestartDelay = 0;
}

OvSyncManager::OvSyncManager()
    : OvConfigListener(L"OvSyncManager"),
      OvLifecycleListener(L"OvSyncManager"),
      m_metaSyncTest(createMetaSyncTest()),
      m_fileSyncTest(createDefaultFileSyncTest()),
      m_taskManager(std::make_unique<OvThreadTaskManager>(L"OvSyncManager", nullptr)),
      m_backgroundTaskManager(std::make_unique<OvThreadTaskManager>(L"OvSyncManager_Background", nullptr)),
      m_clock(steadyMs)
{
    // Both datastore sessions are opened with this token.
    m_token.setUserId(0);
    m_token.setRoles(OvAuthToken::ROLE_SUPERUSER);
    m_token.setAgentName(L"syncManager");
    m_listenerGroup = std::make_unique<OvTaskGroup>(m_taskManager.get(), true, true);
    m_uploadIdleGroup = std::make_unique<OvTaskGroup>(m_taskManager.get(), true, false);
    m_downloadIdleGroup = std::make_unique<OvTaskGroup>(m_taskManager.get(), true, false);
    m_deallocGroup = std::make_unique<OvTaskGroup>(m_taskManager.get(), true, false);
    m_deallocGroup->start();
    m_restartGroup = std::make_unique<OvTaskGroup>(OvThreadTaskManager::instance(), true, false);
    m_restartGroup->start();
    m_channelListener = std::make_unique<OvSyncChannelListener>(*this, m_listenerGroup.get());
    // Hashing goes to the background manager's thread, so a long hash does not hold up the
    // listener tasks, which share the single thread of m_taskManager.
    m_hashGroup = std::make_unique<OvTaskGroup>(m_backgroundTaskManager.get(), true, true);
    m_runtime = std::make_unique<OvSyncManagerRuntime>(*this);
}

OvSyncManager::~OvSyncManager()
{
    // The thread stops before the listener goes, so that no task is still calling into the
    // listener while it is destroyed.
    m_taskManager->stop();
    m_channelListener.reset();
}

// --- sync-required tests ----------------------------------------------------

std::unique_ptr<OvTestOp> OvSyncManager::createMetaSyncTest()
{
    // "f" is stored unsigned; the constants must be too, to compare equal.
    auto notSynced = std::make_unique<OvEqualOp>("fs", OvValue(false), true);
    auto notFlag6 = std::make_unique<OvNotEqualOp>("f", OvValue(6u), true);
    auto notFlag12 = std::make_unique<OvNotEqualOp>("f", OvValue(12u), true);
    // Passes a record whose "fs" is false and whose "f" is neither 6 nor 12. With "fs" false, an
    // "f" of 5 passes and an "f" of 12 does not; with "fs" true nothing passes.
    return std::make_unique<OvAndOp>(
        std::make_unique<OvAndOp>(std::move(notSynced), std::move(notFlag12)), std::move(notFlag6));
}

// The caller gets a copy of its own, which later changes of the test do not touch, or null when no
// test is set.
std::unique_ptr<OvTestOp> OvSyncManager::createFileSyncTest() const
{
    const std::shared_ptr<const OvTestOp> test = std::atomic_load(&m_fileSyncTest);
    return test ? test->clone() : nullptr;
}

bool OvSyncManager::isMetaSyncRequired(const OvRecord& record) const
{
    const bool required = apply(m_metaSyncTest, record);
    OV_LOG(s_plog, 9, L"SyncIndex: meta sync required = " << required << L" for " << recordPath(record));
    return required;
}

bool OvSyncManager::isFileSyncRequired(const OvRecord& record) const
{
    // The type is checked first, so the file test runs on file groups alone.
    const bool required = record.getObjectType().isA(kSyncManagerFileGroupType) && apply(m_fileSyncTest, record);
    OV_LOG(s_plog, 9, L"SyncIndex: file sync required = " << required << L" for " << recordPath(record));
    return required;
}

void OvSyncManager::setMetaSyncTest(std::unique_ptr<OvTestOp> test)
{
    // Readers take no manager lock, so the pointer is swapped in one atomic step. A reader still
    // using the old test keeps it alive until it is done. Setting null makes the check answer
    // false for every record.
    std::atomic_store(&m_metaSyncTest, std::shared_ptr<const OvTestOp>(std::move(test)));
}

void OvSyncManager::setFileSyncTest(std::unique_ptr<OvTestOp> test)
{
    std::atomic_store(&m_fileSyncTest, std::shared_ptr<const OvTestOp>(std::move(test)));
}

// --- configuration ------------------------------------------------------------

void OvSyncManager::configure(const OvConfigElement& root)
{
    Guard guard(m_lock);
    const OvConfigElement* section = root.getChild(L"sync_manager");
    // Without the section the manager keeps the address it has. If it was never given one, it
    // stays unconfigured and start() does nothing.
    if (!section)
        return;
    const OvConfigElement* server = section->getChild(L"sync_server", true);
    const OvString host = server->getAttribute(L"hostname", true);
    const int32_t port = server->getIntAttribute(L"port", true);
    // A port outside 16 bits would silently become another port.
    if (port < 1 || port > 65535)
        server->throwInvalidValue(L"port", std::to_wstring(port));
    const bool ssl = server->getBoolAttribute(L"ssl", false, false);
    setSyncServer(OvServerAddr(host, static_cast<uint16_t>(port), ssl));
}

void OvSyncManager::setSyncServer(const OvServerAddr& server)
{
    Guard guard(m_lock);
    {
        // Writers hold both m_lock and m_serverLock, so holding either one is enough to read
        // m_server: startSync, connectFileChannel and dumpStatus read it under m_lock,
        // getSyncServer under m_serverLock.
        ACE_Guard<ACE_Thread_Mutex> address(m_serverLock);
        m_server = server;
    }
    m_configured = true;
    // Remote volumes without an address of their own reach this server.
    OvVolumeManager::instance()->setSyncServerAddrSource([] { return OvSyncManager::instance().getSyncServer(); });
}

// Takes m_serverLock alone, so a remote volume that asks for the address need not wait for a
// thread holding m_lock.
OvServerAddr OvSyncManager::getSyncServer()
{
    ACE_Guard<ACE_Thread_Mutex> address(m_serverLock);
    return m_server;
}

bool OvSyncManager::isConfigured()
{
    Guard guard(m_lock);
    return m_configured;
}

// The link stays the caller's and has to outlive the running sync. It must not be set to null
// before sync has stopped, since stopSync closes the remote volume through it.
void OvSyncManager::setServerLink(OvSyncServerLink* link)
{
    Guard guard(m_lock);
    m_link = link;
}

OvTaskManager* OvSyncManager::getTaskManager() { return m_taskManager.get(); }

OvTaskManager* OvSyncManager::getBackgroundTaskManager() { return m_backgroundTaskManager.get(); }

int64_t OvSyncManager::now() const { return m_clock(); }

// --- lifecycle ------------------------------------------------------------------

void OvSyncManager::start()
{
    if (!isConfigured()) {
        OV_LOG(s_plog, 8, L"start() - not configured");
        return;
    }
    OvVolume* root = nullptr;
    try {
        root = OvVolumeManager::instance()->getVolume(OvPath(L"/"));
    } catch (const OvVolumeException&) {
        // A root that is not mounted ends in the same configuration error below as a root that is
        // not a local volume.
        root = nullptr;
    }
    auto* local = dynamic_cast<OvLocalVolume*>(root);
    if (!local) {
        OV_LOG(s_plog, 5, L"Cannot configure Sync Manager - no local volume mounted at root path.");
        OV_THROW(OvInvalidConfigException(ovInvalidConfigMessage(L"no local volume at root", L"default")));
    }
    {
        Guard guard(m_lock);
        m_localVolumeId = local->getVolumeId();
        OvLoginManager::instance().getLoginInfo(m_loginInfo);
        // The last stop turned restarts off and stopped their group: a start
        // after a stop restarts after a loss exactly as the first start did,
        // from the shortest delay.
        m_restartEnabled = true;
        m_restartScheduled = false;
        m_losses = 0;
        m_droppedConnections = 0;
        m_restartCount = 0;
        m_lastRestartDelay = 0;
    }
    m_restartGroup->start();
    startTaskManagers();
    // The transfers run on this manager's machinery unless another runtime
    // was installed before the start.
    if (!m_transferRuntime)
        setTransferRuntime(m_runtime.get());
    // With a manual start requested the connection is still made below, but the user's working
    // path is left for manualStart to add.
    if (!m_manualStartRequested)
        addWorkingPath();
    startSync(0);
}

// With one thread each, the tasks of a manager run one after another. The channel listener relies
// on that for the order of its states.
void OvSyncManager::startTaskManagers()
{
    m_taskManager->setNumThreads(1);
    m_taskManager->start();
    m_backgroundTaskManager->setNumThreads(1);
    m_backgroundTaskManager->start();
}

void OvSyncManager::stop()
{
    {
        // Restarts go off before anything else, so that a channel lost while the uploads finish
        // does not bring up a new connection in the middle of the stop.
        Guard guard(m_lock);
        m_restartEnabled = false;
    }
    finishUploads();
    stopSync();
    m_restartGroup->stop();
    // The task managers stop last, because stopSync waits for listener tasks that need their
    // thread to run.
    m_taskManager->stop();
    m_backgroundTaskManager->stop();
}

void OvSyncManager::finishUploads()
{
    std::vector<std::shared_ptr<OvUploadSyncer>> uploaders;
    {
        // The run lock keeps the sets alive while they are read; the
        // uploaders are called without it and without the manager lock,
        // which their callbacks take.
        Guard run(m_runLock);
        {
            Guard guard(m_lock);
            if (!m_running)
                return;
        }
        for (const auto& set : m_syncSets)
            if (std::shared_ptr<OvUploadSyncer> uploader = set->runningUploader())
                uploaders.push_back(std::move(uploader));
    }
    if (uploaders.empty())
        return;
    // All uploaders are hurried before the first wait, so their last sends overlap instead of
    // following one another.
    for (const auto& uploader : uploaders)
        uploader->hurry();
    // Closing the remote volume withdraws the requests still out, so they
    // get their answers first; for a while at most: what a silent service
    // misses now is sent again at the next start.
    const ACE_Time_Value deadline = ACE_OS::gettimeofday() + ACE_Time_Value(kQuitSendsAnswerSeconds);
    // The deadline is one point in time for all uploaders together, so three of them still wait 10
    // seconds at most, not 30. In the loop the wait stands before "&& sent", so that each uploader
    // gets its turn even after another has missed the deadline.
    bool sent = true;
    for (const auto& uploader : uploaders)
        sent = uploader->waitUntilSent(deadline) && sent;
    if (!sent)
        OV_LOG(s_plog, 5, L"Stopping with uploads not yet answered; the next start sends them again");
}

// A negative bucket means that no user is logged in. Then no set is added and false is returned;
// start() ignores the result and connects all the same.
bool OvSyncManager::addWorkingPath()
{
    OvDsId working;
    OvDsIdManager::instance().getUserWorkingDsId(working);
    if (working.getBucket() < 0) {
        OV_LOG(s_plog, 5, L"no user logged in: nothing to synchronise");
        return false;
    }
    addSyncPath(working);
    return true;
}

// Has to come before start(), which reads the flag to decide whether it adds the working path
// itself. The flag is atomic and needs no lock.
void OvSyncManager::requestManualSync()
{
    OV_LOG(s_plog, 6, L"Manual sync requested. OvSyncManager::manualStart() MUST be called in the future!");
    m_manualStartRequested = true;
}

// When a channel is already open, addSyncPath starts the new set at once; otherwise it starts with
// the next opening.
void OvSyncManager::manualStart()
{
    OV_LOG(s_plog, 6, L"Manual sync starting.");
    addWorkingPath();
}

// --- starting and stopping sync ---------------------------------------------------

void OvSyncManager::startSync(int connectDelay)
{
    // Both locks are held to the end, so no stop and no new set can come between the steps of a
    // start.
    Guard run(m_runLock);
    Guard guard(m_lock);
    if (m_running)
        return;
    OV_LOG(s_plog, 8, L"Starting sync manager");
    // From here on a lost channel may schedule a restart again.
    m_restartScheduled = false;
    if (!m_link) {
        OV_LOG(s_plog, 5, L"no link to the sync server installed: sync cannot start");
        return;
    }
    // A state that a channel of the last start posted after it was stopped
    // must not restart this one.
    m_listenerGroup->cancelPendingTasks(false);
    m_listenerGroup->start();
    m_uploadIdleGroup->start();
    m_downloadIdleGroup->start();
    m_hashGroup->start();

    // stopSync empties this field, so a volume found here comes from a start that threw before it
    // set m_running.
    if (m_remoteVolume)
        deferDelete(m_remoteVolume.release());
    m_remoteVolume = m_link->createRemoteVolume();

    // Each session is opened before it is stored, so the members do not end up holding one whose
    // opening threw.
    auto remote = std::make_unique<OvDatastoreSession>(m_remoteVolume.get(), m_taskManager.get());
    remote->open(m_token);
    m_remoteSession = std::move(remote);
    auto local = std::make_unique<OvDatastoreSession>(m_taskManager.get());
    local->open(m_token);
    m_localSession = std::move(local);

    // A channel can open while this call is still running. Its handleChannelOpen then waits for
    // m_runLock, held here, and so finds m_running already true.
    m_link->connectRemoteVolume(*m_remoteVolume, m_server, m_channelListener.get(), connectDelay);
    m_running = true;
    m_status.syncStarted = true;
    publishSyncStatus(0);
}

// Works in three parts. Under both locks it marks sync as stopped and detaches the channels and
// the volume. Without them it stops the sets and waits for the tasks, which may need those locks.
// Under the locks again it clears what the transfers and the status still hold. A second call
// finds m_running false and returns.
void OvSyncManager::stopSync()
{
    std::unique_ptr<OvVolume> remoteVolume;
    std::vector<OvSyncSet*> sets;
    {
        Guard run(m_runLock);
        Guard guard(m_lock);
        if (!m_running)
            return;
        OV_LOG(s_plog, 8, L"Stopping sync manager");
        // Cleared first: from now on an opening channel starts no sets, addSyncPath starts none
        // either, and an idle close returns without acting.
        m_running = false;
        if (m_uploadChannel) {
            OV_LOG(s_plog, 8, L"closing uploadfile chan " << static_cast<const void*>(m_uploadChannel.get()));
            disconnectFileChannel(std::move(m_uploadChannel));
        }
        if (m_downloadChannel) {
            OV_LOG(s_plog, 8, L"closing download file chan " << static_cast<const void*>(m_downloadChannel.get()));
            disconnectFileChannel(std::move(m_downloadChannel));
        }
        // The closing of these channels is posted to the listener group without a delay, so it is
        // carried out before waitForAllTasks below returns.
        closeMoreLanes(UPLOAD_CHANNEL);
        closeMoreLanes(DOWNLOAD_CHANNEL);
        OV_LOG(s_plog, 8, L"closing remote volume");
        if (m_remoteVolume)
            m_link->closeRemoteVolume(*m_remoteVolume, m_channelListener.get());
        // Moved out under the lock, so getRemoteVolume gives null from here on while the volume
        // itself lives until the sessions are done with it.
        remoteVolume = std::move(m_remoteVolume);
        // The sets stay where they are even if addSyncPath grows the vector meanwhile, so plain
        // pointers to them remain good once the locks are let go.
        for (auto& set : m_syncSets)
            sets.push_back(set.get());
    }
    // Without the locks: the sets' callbacks and the listener tasks take them.
    for (OvSyncSet* set : sets)
        set->stop();
    if (m_remoteSession)
        m_remoteSession->close();
    if (m_localSession)
        m_localSession->close();
    // An upload's retry waits out a back-off of up to two hours: waiting for
    // it would hold a quit that long. Nothing is lost by dropping it: the
    // next start queues every version not yet on the server again.
    m_listenerGroup->cancelDelayedTasks();
    m_listenerGroup->waitForAllTasks();
    m_listenerGroup->stop();
    m_uploadIdleGroup->stop();
    m_downloadIdleGroup->stop();
    m_hashGroup->stop();
    // Closed above but freed here, when the groups have stopped, because their tasks can still ask
    // the runtime for the local session.
    m_remoteSession.reset();
    m_localSession.reset();
    // Comes after the remote session is gone, which was created on this volume.
    if (remoteVolume)
        deferDelete(remoteVolume.release());

    Guard run(m_runLock);
    Guard guard(m_lock);
    clearTransfersOnStop();
    m_connected = false;
    // Published when a channel had been open; a start that never got a connection ends without a
    // change to report.
    if (m_status.connected) {
        m_status.connected = false;
        publishSyncStatus(kConnectedChanged);
    }
}

void OvSyncManager::restartWithDelay()
{
    Guard guard(m_lock);
    OV_LOG(s_plog, 8, L"restartWithDelay");
    // One lost connection can be reported by several channels. The first report schedules the
    // restart and counts the loss; the others end here, so they do not lengthen the delay.
    if (m_restartScheduled) {
        OV_LOG(s_plog, 8, L"restartWithDelay: restart already scheduled.  ignoring.");
        return;
    }
    m_restartScheduled = true;
    // A connection that lasted means the server is fine again: start over
    // from the shortest delay. A server that takes connections and loses
    // them again soon makes each restart in a row wait longer. One that
    // could not be reached at all is tried again after the shortest delay
    // each time: an attempt costs an absent server nothing, and a delay
    // grown while it was away would keep the client away long after it is
    // back.
    if (m_connected && now() - m_connectedSince >= m_timings.restartResetMs) {
        m_losses = 0;
        m_droppedConnections = 0;
    }
    ++m_losses;
    if (m_connected)
        ++m_droppedConnections;
    // delayMs gives the first delay for 0 as well as for 1, so a server that was never reached and
    // one that dropped a single connection wait equally long. Two drops in a row wait twice as
    // long, three four times, up to the ceiling.
    const int64_t delayMs = m_timings.restart.delayMs(m_droppedConnections);
    // Rounded up to whole seconds: 1500 ms become 2 s and 1 ms becomes 1 s, so a short delay does
    // not turn into none.
    const int delaySeconds = static_cast<int>((delayMs + 999) / 1000);
    ++m_restartCount;
    m_lastRestartDelay = delaySeconds;
    if (m_losses > 1)
        OV_LOG(s_plog, 6, L"connection to the sync server lost " << m_losses << L" times in a row; reconnecting in "
                                                                  << delaySeconds << L" s");
    // The task itself is not delayed: the old sync is stopped right away, and the seconds are
    // waited out by the new connect.
    m_restartGroup->addTask(new OvSyncRestarterTask(*this, delaySeconds));
}

void OvSyncManager::runRestart(int delaySeconds)
{
    stopSync();
    // Taken after stopSync, which waits for listener tasks that need this lock themselves. It is
    // held over the check and the start, so if a stop turns restarts off just after the check, its
    // own stopSync waits here and then ends the sync just started.
    Guard run(m_runLock);
    {
        // A restart that was already running when the lifecycle stop came
        // must not bring sync back after it.
        Guard guard(m_lock);
        if (!m_restartEnabled) {
            m_restartScheduled = false;
            return;
        }
    }
    startSync(delaySeconds);
}

// Runs as a listener task. stopSync waits for those, so the stop cannot be done from here and is
// left to the task that restartWithDelay posts.
void OvSyncManager::handleChannelClosed()
{
    bool enabled = false;
    {
        Guard guard(m_lock);
        enabled = m_restartEnabled;
    }
    if (enabled)
        restartWithDelay();
}

void OvSyncManager::handleChannelOpen()
{
    // The run lock keeps a stop from running while the sets start; the
    // manager lock is let go first: the sets' syncers call back into this
    // manager (restarts, transfers) under their own locks. Starting a set
    // waits for no answer from the service (the download syncer asks for
    // its bucket's change id from a task of its own), so a stop never waits
    // here for the service.
    Guard run(m_runLock);
    {
        Guard guard(m_lock);
        if (!m_running)
            return;
        // The first channel to open after a start launches the sets. Openings after that, such as
        // those of file channels made for transfers, change nothing.
        if (m_connected) {
            OV_LOG(s_plog, 8, L"File channel connected");
            return;
        }
        m_connected = true;
        // restartWithDelay measures from here whether the connection lasted long enough to begin
        // again with the shortest delay.
        m_connectedSince = now();
        if (!m_status.connected) {
            m_status.connected = true;
            publishSyncStatus(kConnectedChanged);
        }
    }
    for (auto& set : m_syncSets)
        startSet(*set);
}

void OvSyncManager::startSet(OvSyncSet& set)
{
    // A set that cannot start (its progress record can be neither read nor
    // written) must not end the process from this task: sync is tried
    // again later.
    try {
        set.start();
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"sync set " << set.getPath() << L" failed to start: " << e.getMessage());
        // The connection is up at this point, so the failure counts as a dropped connection, and
        // repeated failures wait longer each time. When several sets fail together, a single
        // restart is scheduled.
        restartWithDelay();
    }
}

void OvSyncManager::addSyncPath(const OvPath& path)
{
    Guard run(m_runLock);
    for (auto& set : m_syncSets) {
        // A path equal to an existing set's path or below it is already covered by that set.
        if (set->getPath() == path || set->getPath().contains(path)) {
            OV_LOG(s_plog, 8, L"addSyncPath - path already being synced: " << path);
            return;
        }
    }
    OV_LOG(s_plog, 8, L"Adding syncer at path " << path);
    m_syncSets.push_back(std::make_unique<OvSyncSet>(path, *this));
    OvSyncSet* set = m_syncSets.back().get();
    bool start = false;
    {
        Guard guard(m_lock);
        // handleChannelOpen sets m_connected and starts the sets under the run lock, which is held
        // here too. A new set is therefore started either here or there, not by both.
        start = m_running && m_connected;
    }
    if (start)
        set->start();
}

// --- file channels -----------------------------------------------------------------

std::unique_ptr<OvSyncFileChannel>& OvSyncManager::channelSlot(FileChannelSlot slot, int lane)
{
    // Lane 0 has a field of its own and the further lanes sit in an array from index 0, so lane 2
    // is at index 1. A lane outside the range gets lane 0's slot instead of reading past the
    // array. The result is a reference into the manager, so callers hold m_lock while they use it.
    if (lane > 0 && lane < kOvTransferLanes)
        return (slot == UPLOAD_CHANNEL ? m_moreUploadChannels : m_moreDownloadChannels)[static_cast<size_t>(lane - 1)];
    return slot == UPLOAD_CHANNEL ? m_uploadChannel : m_downloadChannel;
}

// Lane 0 is left alone; callers disconnect it themselves before they come here.
void OvSyncManager::closeMoreLanes(FileChannelSlot slot)
{
    Guard guard(m_lock);
    for (int lane = 1; lane < kOvTransferLanes; ++lane) {
        std::unique_ptr<OvSyncFileChannel>& channel = channelSlot(slot, lane);
        if (channel)
            disconnectFileChannel(std::move(channel));
    }
}

OvTaskGroup& OvSyncManager::idleGroup(FileChannelSlot slot)
{
    return slot == UPLOAD_CHANNEL ? *m_uploadIdleGroup : *m_downloadIdleGroup;
}

// The pointer is not owned and is used after the lock is let go. It stays good for a while even if
// the channel is replaced or closed, because channels are freed through deferDelete.
OvSyncFileChannel* OvSyncManager::getFileChannel(FileChannelSlot slot, int lane)
{
    Guard guard(m_lock);
    return channelSlot(slot, lane).get();
}

void OvSyncManager::connectFileChannel(FileChannelSlot slot, int lane)
{
    Guard guard(m_lock);
    if (!m_link)
        return;
    std::unique_ptr<OvSyncFileChannel>& channel = channelSlot(slot, lane);
    // A channel still in the slot makes way for the new one and is freed later, since pointers
    // from getFileChannel may be in use.
    if (channel)
        deferDelete(channel.release());
    channel = m_link->createFileChannel();
    if (!channel) {
        OV_LOG(s_plog, 5, L"connectFileChannel: the server link makes no file channels");
        return;
    }
    OV_LOG(s_plog, 8, L"connectFileChannel: " << static_cast<const void*>(channel.get()));
    // The same listener as on the relay channels, so losing a file channel restarts the whole sync
    // too.
    channel->connect(m_server, m_channelListener.get());
}

// Takes over a channel that must not be null; the callers test their slot first, and passing it in
// empties the slot.
void OvSyncManager::disconnectFileChannel(std::unique_ptr<OvSyncFileChannel> channel)
{
    Guard guard(m_lock);
    OV_LOG(s_plog, 8, L"disconnectFileChannel: " << static_cast<const void*>(channel.get()));
    // Removed before the close is posted, or the closing would be taken for a lost channel and
    // restart sync.
    channel->removeStatusListener(m_channelListener.get());
    m_listenerGroup->addTask(new OvCloseFileChannelTask(*this, std::move(channel)));
}

void OvSyncManager::scheduleIdleClose(FileChannelSlot slot)
{
    Guard guard(m_lock);
    OvTaskGroup& group = idleGroup(slot);
    // One close at a time waits for each direction. A second call leaves the first one's time as
    // it is and does not extend it.
    if (group.getNumTasks() > 0)
        return;
    // The task remembers lane 0's channel. If another channel has taken the slot when the time is
    // up, nothing matches and nothing is closed.
    group.addTask(new OvIdleChannelTask(*this, channelSlot(slot).get(), m_timings.idleCloseMs));
}

void OvSyncManager::cancelIdleClose(FileChannelSlot slot)
{
    Guard guard(m_lock);
    idleGroup(slot).cancelPendingTasks(false);
}

// Checks everything again under the lock, because since the task was posted sync may have stopped,
// a transfer may have begun or the channel may have been replaced.
void OvSyncManager::closeIdleFileChannel(OvSyncFileChannel* channel)
{
    Guard guard(m_lock);
    OV_LOG(s_plog, 8, L"closeIdleFileChannel: " << static_cast<const void*>(channel));
    if (!m_running) {
        OV_LOG(s_plog, 8, L"closeIdleFileChannel: not running");
        return;
    }
    if (channel && channel == m_uploadChannel.get()) {
        if (isUploadActive()) {
            OV_LOG(s_plog, 8, L"closeIdleFileChannel: upload channel currently active");
            return;
        }
        OV_LOG(s_plog, 8, L"closeIdleFileChannel: disconnecting upload channel");
        disconnectFileChannel(std::move(m_uploadChannel));
        // The further lanes have no idle task of their own, so they go together with lane 0.
        closeMoreLanes(UPLOAD_CHANNEL);
    } else if (channel && channel == m_downloadChannel.get()) {
        if (pendingDownloadCount() > 0) {
            OV_LOG(s_plog, 8, L"closeIdleFileChannel: download channel currently active");
            return;
        }
        OV_LOG(s_plog, 8, L"closeIdleFileChannel: disconnecting download channel");
        disconnectFileChannel(std::move(m_downloadChannel));
        closeMoreLanes(DOWNLOAD_CHANNEL);
    } else {
        OV_LOG(s_plog, 8, L"closeIdleFileChannel: channel to be closed does not match any current channels");
    }
}

// Takes ownership. The delayed task needs the thread of m_taskManager, so what is handed over
// during a stop waits for the next start, or for forgetState to stop the group.
void OvSyncManager::deferDelete(OvSyncFileChannel* channel)
{
    m_deallocGroup->addTask(new OvDeallocAsyncTask<OvSyncFileChannel>(*m_deallocGroup, channel, m_timings.deallocMs));
}

void OvSyncManager::deferDelete(OvVolume* volume)
{
    m_deallocGroup->addTask(new OvDeallocAsyncTask<OvVolume>(*m_deallocGroup, volume, m_timings.deallocMs));
}

// --- status -----------------------------------------------------------------------------

OvSyncStatus OvSyncManager::getSyncStatus()
{
    Guard guard(m_lock);
    // The transfer side keeps these two counts; they are copied into m_status when the status is
    // asked for.
    m_status.completedUploads = completedUploadCount();
    m_status.pendingDownloads = pendingDownloadCount();
    return m_status;
}

void OvSyncManager::publishSyncStatus(uint32_t changeMask)
{
    Guard guard(m_lock);
    m_status.changeMask = changeMask;
    OV_LOG(s_plog, 9, L"status: " << m_status);
    OvPlatformEventManager::instance()->publish(new OvSyncEvent(L"sync", m_status), 2);
    // The mask describes the one event just published. Left set, it would show up as a change in
    // the next getSyncStatus.
    m_status.changeMask = 0;
}

void OvSyncManager::dumpStatus(OvAuditDump& dump)
{
    // Held for the whole dump, so that the values written belong to the same moment. Each
    // beginElement needs its endElement, or later elements would land inside the wrong parent.
    Guard guard(m_lock);
    dump.beginElement(L"sync_manager");
    dump.addAttribute(L"volume", m_localVolumeId);
    dump.addAttribute(L"configured", m_configured);
    dump.addAttribute(L"running", m_running);
    dump.addAttribute(L"connected", m_connected);
    dump.addAttribute(L"restart_enabled", m_restartEnabled);
    dump.addAttribute(L"restart_scheduled", m_restartScheduled);
    dump.addAttribute(L"manual_start_req", m_manualStartRequested.load());

    dump.beginElement(L"server_addr");
    dump.addAttribute(L"host", m_server.getHost());
    dump.addAttribute(L"port", static_cast<int>(m_server.getPort()));
    dump.addAttribute(L"ssl", m_server.useSsl());
    dump.endElement();

    dump.beginElement(L"login");
    dump.addAttribute(L"uid", m_loginInfo.getUserId());
    dump.addAttribute(L"name", m_loginInfo.getUsername());
    dump.addAttribute(L"display_name", m_loginInfo.getDisplayName());
    dump.addAttribute(L"retries", static_cast<int>(m_retries));
    dump.endElement();

    dump.beginElement(L"sync_status");
    dump.addAttribute(L"upload_bandwidth", m_status.uploadBandwidth);
    dump.addAttribute(L"download_bandwidth", m_status.downloadBandwidth);
    dump.addAttribute(L"pending_downloads", m_status.pendingDownloads);
    dump.addAttribute(L"completed_uploads", m_status.completedUploads);
    dump.endElement();

    dump.beginElement(L"downloads");
    dumpDownloads(dump);
    // Of the channels, lane 0's is written here, and not the further lanes.
    if (m_downloadChannel)
        m_downloadChannel->dumpState(dump);
    dump.endElement();

    dump.beginElement(L"uploads");
    dumpUploads(dump);
    if (m_uploadChannel)
        m_uploadChannel->dumpState(dump);
    dump.endElement();

    dump.endElement();
}

// --- inspection -------------------------------------------------------------------------

bool OvSyncManager::isRunning()
{
    Guard guard(m_lock);
    return m_running;
}

// True from the first channel's opening until stopSync ends. After a channel is lost it therefore
// stays true until the restart has taken sync down.
bool OvSyncManager::isConnected()
{
    Guard guard(m_lock);
    return m_connected;
}

bool OvSyncManager::isRestartScheduled()
{
    Guard guard(m_lock);
    return m_restartScheduled;
}

// Counts the restarts scheduled since the last start(), including one that a stop kept from
// starting sync again.
uint32_t OvSyncManager::getRestartCount()
{
    Guard guard(m_lock);
    return m_restartCount;
}

int OvSyncManager::getLastRestartDelay()
{
    Guard guard(m_lock);
    return m_lastRestartDelay;
}

size_t OvSyncManager::getSyncSetCount()
{
    Guard run(m_runLock);
    return m_syncSets.size();
}

// An index past the end gives null, so a caller whose count is out of date does not read beyond
// the vector. The set returned stays the manager's and lives until forgetState.
OvSyncSet* OvSyncManager::getSyncSet(size_t index)
{
    Guard run(m_runLock);
    return index < m_syncSets.size() ? m_syncSets[index].get() : nullptr;
}

bool OvSyncManager::isBucketDownloaded(int32_t bucket)
{
    // The run lock keeps the sets from being freed (forgetState swaps them
    // out under it); a set's own lock comes after it, as when sets start.
    Guard run(m_runLock);
    // One finished set for the bucket is enough, and a bucket without a set counts as not
    // downloaded.
    for (const auto& set : m_syncSets) {
        if (set->getBucket() == bucket && set->isDownloadsComplete())
            return true;
    }
    return false;
}

// Null while sync is stopped. A pointer taken earlier outlives the stop just for the time
// deferDelete allows.
OvVolume* OvSyncManager::getRemoteVolume()
{
    Guard guard(m_lock);
    return m_remoteVolume.get();
}

uint32_t OvSyncManager::getLocalVolumeId()
{
    Guard guard(m_lock);
    return m_localVolumeId;
}
