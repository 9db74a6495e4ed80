/*
 * Gathers the state of file synchronisation and publishes it as an OvStatusEvent about once a
 * second. A query on file groups fills the upload and download maps, transfer events move the
 * offsets in them, and further listeners and the bandwidth meter supply the connection, file
 * system and rate values. Query callbacks and event handlers share the single StatusMgr thread,
 * while the meter reports from its own. m_uploading follows the pending uploads as the bytes still
 * to send. start() first releases what an earlier run left, and a failed start is undone before
 * its exception leaves.
 */
#include "OvSyncStatusManager.h"

#include <sstream>

#include <ace/Guard_T.h>

#include "OvAuditDump.h"
#include "OvAuthToken.h"
#include "OvBandwidthHandler.h"
#include "OvBandwidthMeter.h"
#include "OvCompOp.h"
#include "OvDatastoreSession.h"
#include "OvDiffSyncRequest.h"
#include "OvDsId.h"
#include "OvDsIdManager.h"
#include "OvException.h"
#include "OvFileGroup.h"
#include "OvLog.h"
#include "OvLoginManager.h"
#include "OvMembershipSpec.h"
#include "OvPlatformEventListener.h"
#include "OvPlatformEventManager.h"
#include "OvPlatformEventTypes.h"
#include "OvQuery.h"
#include "OvQueryListener.h"
#include "OvSyncManager.h"
#include "OvTask.h"
#include "OvTaskGroup.h"
#include "OvThreadTaskManager.h"
#include "OvValue.h"

OvLogger* OvSyncStatusManager::s_plog = ovGetLogger(L"datastore.status");

using Guard = ACE_Guard<ACE_Recursive_Thread_Mutex>;

namespace {

const wchar_t* boolText(bool value) { return value ? L"true" : L"false"; }

class OvBandwidthStatusHandler : public OvBandwidthHandler {
public:
    explicit OvBandwidthStatusHandler(OvSyncStatusManager& owner) : m_owner(owner) {}
    void handleBandwidth(uint32_t uploadRate, uint32_t downloadRate) override
    {
        m_owner.setBandwidth(static_cast<int>(uploadRate), static_cast<int>(downloadRate));
    }

private:
    OvSyncStatusManager& m_owner;
};

OvSyncStatusManager::Environment defaultEnvironment()
{
    OvSyncStatusManager::Environment env;
    env.syncConfigured = [] { return OvSyncManager::instance().isConfigured(); };
    env.syncStatus = [] { return OvSyncManager::instance().getSyncStatus(); };
    env.bucketId = [] { return OvLoginManager::instance().getBucketId(); };
    env.makeSession = [](OvThreadTaskManager* tasks) { return std::make_unique<OvDatastoreSession>(tasks); };
    env.makeMeter = [] { return std::make_unique<OvBandwidthMeter>(); };
    return env;
}

} // namespace

// Re-runs the publication once a second.
class OvStatusTimerTask : public OvTask {
public:
    // The repetition comes from updateStatus(), which arms a new task with 1 second at its end;
    // fireTimer() passes 0.
    OvStatusTimerTask(OvSyncStatusManager& owner, int seconds)
        : OvTask(2, owner.getTaskManager(), ACE_Time_Value(seconds)), m_owner(owner)
    {
    }
    void execute() override { m_owner.updateStatus(); }

private:
    OvSyncStatusManager& m_owner;
};

// Sends its three callbacks to notifyFileUpdate(), which works out the group's entries afresh from
// the object's state, so the kind of callback need not be passed on. The object dies when the
// callback returns: the manager only borrows it.
class OvSyncStatusManager::OvSyncStatusQueryListener : public OvQueryListener {
public:
    OvSyncStatusQueryListener(OvSyncStatusManager& owner, OvDatastoreSession* session)
        : OvQueryListener(session), m_owner(owner)
    {
    }
    // Cancelled here, while the overrides below still exist; once this destructor has ended, a
    // callback would no longer reach them.
    ~OvSyncStatusQueryListener() override { cancel(); }

    void handleUpdate(std::unique_ptr<OvDatastoreObject> object, std::unique_ptr<OvRecordChanges>, bool) override
    {
        OV_LOG(OvSyncStatusManager::s_plog, 9, L"handleUpdate: " << object->getPath());
        m_owner.notifyFileUpdate(object.get());
    }
    void handleRemove(std::unique_ptr<OvDatastoreObject> object, bool) override
    {
        OV_LOG(OvSyncStatusManager::s_plog, 9, L"handleRemove: " << object->getPath());
        m_owner.notifyFileUpdate(object.get());
    }
    void handleFailTestSpec(std::unique_ptr<OvDatastoreObject> object, std::unique_ptr<OvRecordChanges>) override
    {
        OV_LOG(OvSyncStatusManager::s_plog, 9, L"handleFailTestSpec: " << object->getPath());
        m_owner.notifyFileUpdate(object.get());
    }

private:
    OvSyncStatusManager& m_owner;
};

namespace {

// The listener's two functions, in a base made before the listener's own:
// the listener is published as it is built, and another thread's event may
// ask it at once.
struct OvSyncEventCallbacks {
    using Accept = std::function<bool(OvPlatformEvent*)>;
    using Handle = std::function<void(OvPlatformEvent*)>;
    OvSyncEventCallbacks(Accept accept, Handle handle) : m_accept(std::move(accept)), m_handle(std::move(handle)) {}
    Accept m_accept;
    Handle m_handle;
};

} // namespace

// One platform-event listener per kind, each on a group of its own on the
// StatusMgr thread.
class OvSyncStatusManager::EventListener : private OvSyncEventCallbacks, public OvPlatformEventListener {
public:
    EventListener(OvThreadTaskManager* tasks, Accept accept, Handle handle)
        : OvSyncEventCallbacks(std::move(accept), std::move(handle)), OvPlatformEventListener(tasks)
    {
        attach();
    }
    // Detached while both functions still exist, as an event may arrive until then.
    ~EventListener() override { detach(); }
    bool acceptsEvent(OvPlatformEvent* event) override { return m_accept(event); }
    void handleEvent(OvPlatformEvent* event) override { m_handle(event); }
};

template <class T>
static std::unique_ptr<OvPlatformEventListener> listenFor(OvThreadTaskManager* tasks, std::function<void(T&)> handle)
{
    return std::make_unique<OvSyncStatusManager::EventListener>(
        tasks, [](OvPlatformEvent* e) { return dynamic_cast<T*>(e) != nullptr; },
        [handle](OvPlatformEvent* e) { handle(*static_cast<T*>(e)); });
}

// The local static is initialised once even if several threads make the first call together. As it
// is only a pointer, the manager's destructor does not run at exit.
OvSyncStatusManager& OvSyncStatusManager::instance()
{
    static OvSyncStatusManager* manager = new OvSyncStatusManager(defaultEnvironment()); // kept until process exit
    return *manager;
}

// A function the caller leaves empty gets its default, except makeMeter: empty there means that
// the manager runs without a bandwidth meter.
OvSyncStatusManager::OvSyncStatusManager(Environment environment)
    : OvLifecycleListener(L"OvSyncStatusManager"), m_env(std::move(environment))
{
    const Environment defaults = defaultEnvironment();
    if (!m_env.syncConfigured)
        m_env.syncConfigured = defaults.syncConfigured;
    if (!m_env.syncStatus)
        m_env.syncStatus = defaults.syncStatus;
    if (!m_env.bucketId)
        m_env.bucketId = defaults.bucketId;
    if (!m_env.makeSession)
        m_env.makeSession = defaults.makeSession;
    if (!m_env.armTimer)
        m_env.armTimer = [](OvSyncStatusManager& manager, int seconds) {
            manager.m_timerGroup->addTask(new OvStatusTimerTask(manager, seconds));
        };
}

// stop() returns at once on a manager that is not running, so release() is needed too: it frees
// what an earlier stop() left in place, such as the session and the query.
OvSyncStatusManager::~OvSyncStatusManager()
{
    stop();
    release();
}

bool OvSyncStatusManager::isRunning()
{
    Guard guard(m_lock);
    return m_running;
}

void OvSyncStatusManager::start()
{
    if (!m_env.syncConfigured()) {
        OV_LOG(s_plog, 8, L"Not starting due to lack of sync manager configuration.");
        return;
    }
    {
        Guard guard(m_lock);
        if (m_running)
            return;
    }
    // What a stopped run kept (its session, query and listeners, on its
    // stopped thread) goes before the new run's parts replace it.
    release();
    try {
        // The guard belongs inside the try block: unwinding then frees the lock before the handler
        // calls release().
        Guard guard(m_lock);
        startUnderLock();
    } catch (...) {
        // Nothing of a failed start may keep running until destruction:
        // the StatusMgr thread, the session and its query, the listeners
        // and the meter go now, and a later start begins afresh. The status
        // lock is released first: a handler already waiting for it runs on
        // the thread that the undo stops.
        OV_LOG(s_plog, 5, L"start failed; undoing what it began");
        release();
        throw;
    }
}

// Runs with m_lock held throughout; setConnected() and updateStatus() take it again, which the
// recursive mutex allows. Handlers that fire meanwhile wait for the lock and so find the manager
// fully built.
void OvSyncStatusManager::startUnderLock()
{
    m_taskManager = std::make_unique<OvThreadTaskManager>(L"StatusMgr", nullptr);
    // With one thread, query callbacks, event handlers and timer tasks run one after another.
    // updateStatus() depends on this when it reads the maps without the lock.
    m_taskManager->setNumThreads(1);
    m_taskManager->start();
    m_timerGroup = std::make_unique<OvTaskGroup>(m_taskManager.get(), true, true);

    OvAuthToken token;
    token.setRoles(4);
    m_session = m_env.makeSession(m_taskManager.get());
    m_session->open(token);

    m_query = std::make_unique<OvQuery>(m_session.get());
    m_queryListener = std::make_unique<OvSyncStatusQueryListener>(*this, m_session.get());
    const OvObjectType& type = OvFileGroup().OvObject::getObjectType();
    m_query->addTestSpec(type, OvFileGroup::createNeedsUploadTest(), nullptr, nullptr, true, -1, 0);
    m_query->addTestSpec(type, OvFileGroup::createNeedsDownloadTest(), nullptr, nullptr, true, -1, 0);
    m_query->addTestSpec(type, std::make_unique<OvEqualOp>("fs", OvValue(false), true), nullptr, nullptr, true, -1, 0);
    m_query->setHints(L"qhints_bdb_file_sync");
    m_query->setName(L"SyncStatus");

    const int32_t bucket = m_env.bucketId();
    // -1 means that no bucket is known. The throw passes through start(), which takes down the
    // thread and session made above.
    if (bucket == -1) {
        OV_LOG(s_plog, 5, L"OvSyncStatusManager: bucket ID not available");
        OV_THROW(OvDatastoreException(L"bucket ID not available"));
    }
    OvDsId path;
    OvDsIdManager::instance().getWorkingDsId(bucket, path);
    m_query->setPath(path);
    m_query->open(m_queryListener.get(), 263, false);

    OvThreadTaskManager* tasks = m_taskManager.get();
    m_syncStatusListener = listenFor<OvSyncEvent>(tasks, [this](OvSyncEvent& e) { setConnected(e.getStatus()); });
    m_transferListener = listenFor<OvFileTransferStatusEvent>(tasks, [this](OvFileTransferStatusEvent& e) {
        if (e.getType() == 1)
            notifyDownloadStatus(e);
        else
            notifyUploadStatus(e);
    });
    // Built directly because this listener serves two event classes, while listenFor() takes a
    // single one.
    m_fsLinkListener = std::make_unique<EventListener>(
        tasks,
        [](OvPlatformEvent* e) {
            return dynamic_cast<OvFileSystemWatchEvent*>(e) || dynamic_cast<OvFileSystemScanEvent*>(e);
        },
        [this](OvPlatformEvent* e) {
            if (auto* watch = dynamic_cast<OvFileSystemWatchEvent*>(e))
                setFsWatchState(watch->getDir());
            else if (auto* scan = dynamic_cast<OvFileSystemScanEvent*>(e))
                setFsScanState(scan->getDir());
        });
    m_metaSyncListener =
        listenFor<OvBucketSyncEvent>(tasks, [this](OvBucketSyncEvent& e) { setMetaSync(e.isInProgress()); });
    m_diffListener = listenFor<OvDiffTransferStatusEvent>(tasks, [this](OvDiffTransferStatusEvent& e) {
        if (const OvDifferentialUploadStatus* status = e.getStatus())
            notifyDiffUploadStatus(*status);
    });

    // Read after the listener is attached: a change in between arrives as an event, waits for the
    // lock and is applied after this value. Reading first could lose it.
    setConnected(m_env.syncStatus());

    if (m_env.makeMeter) {
        m_meter = m_env.makeMeter();
        if (m_meter) {
            m_meter->setHandler(std::make_unique<OvBandwidthStatusHandler>(*this));
            m_meter->start();
        }
    }

    // Must come before updateStatus(), which arms the next timer only if the group is started. The
    // other way round, the first publication would not be followed by a second.
    m_timerGroup->start();
    m_running = true;
    updateStatus();
}

// Clears m_running under the lock but stops the parts without it, since a handler waiting for the
// lock would hold up the StatusMgr thread. The session, the closed query and the maps stay until
// release().
void OvSyncStatusManager::stop()
{
    {
        Guard guard(m_lock);
        if (!m_running)
            return;
        m_running = false;
    }
    stopParts();
}

// Can run twice over the same parts: after stop(), release() calls it again on the closed query
// and the stopped meter, timer group and task manager, so their close and stop calls must bear
// repetition. The null checks cover a start that failed part way.
void OvSyncStatusManager::stopParts()
{
    // The query first: its callbacks run on the StatusMgr thread and reach
    // the listener, which goes only once the thread has stopped.
    if (m_query)
        m_query->close();
    if (m_meter)
        m_meter->stop();
    m_syncStatusListener.reset();
    m_transferListener.reset();
    m_fsLinkListener.reset();
    if (m_timerGroup)
        m_timerGroup->stop();
    if (m_taskManager)
        m_taskManager->stop();
}

// Must be called without m_lock, for the same reason as stopParts(). It clears m_running itself
// because a start can still fail after setting it, in its first updateStatus().
void OvSyncStatusManager::release()
{
    {
        Guard guard(m_lock);
        m_running = false;
    }
    stopParts();
    // With the thread stopped, the rest goes in order of use: the session is closed first but
    // destroyed after the query and its listener, and the timer group goes before the task manager
    // it was built on.
    m_meter.reset();
    m_metaSyncListener.reset();
    m_diffListener.reset();
    if (m_session)
        m_session->close();
    m_queryListener.reset();
    m_query.reset();
    m_session.reset();
    m_timerGroup.reset();
    m_taskManager.reset();
    // What the query reported: a later start's query reports it again, and
    // a group gone meanwhile must not linger.
    Guard guard(m_lock);
    // The active map goes before the pending one, as its values are plain pointers to the pending
    // entries. m_uploading sums over those entries, so it returns to 0 with them.
    m_activeUploads.clear();
    m_pendingUploads.clear();
    m_earlyProgress.clear();
    m_downloads.clear();
    m_diffUploads.clear();
    m_uploading = 0;
}

// The key of every status map. Clearing by group relies on it beginning with the group's path and
// a slash, the prefix that prefixOf() builds.
OvString OvSyncStatusManager::keyOf(const OvPath& groupPath, const OvString& fileKey)
{
    return OvFileGroup::makeFileInfoPath(groupPath, fileKey);
}

namespace {

// The first key of the versions of the group at groupPath: "<group>/".
// Starting at the group's own path would stop at a sibling such as
// "<group>-x/..." that sorts between the two, and leave the group's own
// entries behind.
OvString prefixOf(const OvPath& groupPath)
{
    OvString prefix = groupPath.getPath();
    if (prefix.empty() || prefix.back() != L'/')
        prefix += L'/';
    return prefix;
}

// Erases the entries of the versions of the group at groupPath; calls
// onErase before each erase.
template <class Map, class F>
void eraseBelow(Map& map, const OvPath& groupPath, F onErase)
{
    const OvString prefix = prefixOf(groupPath);
    // Keys with one prefix are adjacent in the sorted map, so the first key without it ends the
    // loop. For "/g/", the keys "/g/a" and "/g/b" are erased and "/h/a" stops it. The iterator
    // must be taken from erase(), as the erased one is no longer valid.
    for (auto it = map.lower_bound(prefix); it != map.end();) {
        if (it->first.compare(0, prefix.size(), prefix) != 0)
            break;
        onErase(it);
        it = map.erase(it);
    }
}

// Calls visit with each entry of the versions of the group at groupPath.
template <class Map, class F>
void visitBelow(Map& map, const OvPath& groupPath, F visit)
{
    const OvString prefix = prefixOf(groupPath);
    for (auto it = map.lower_bound(prefix); it != map.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
        visit(it);
}

} // namespace

void OvSyncStatusManager::notifyFileUpdate(const OvDatastoreObject* object)
{
    Guard guard(m_lock);
    if (dynamic_cast<const OvDiffSyncRequest*>(object)) {
        OV_LOG(s_plog, 8, L"notifyFileUpdate: dropping diff sync request");
        return;
    }
    const auto* group = dynamic_cast<const OvFileGroup*>(object);
    if (!group)
        return;
    OV_LOG(s_plog, 8, L"notifyUpdateFile: " << group->getPath() << L" fullySynced=" << boolText(group->getFs())
                                            << L" overQuota=" << boolText(group->isOverQuota())
                                            << L" deleted=" << boolText(group->isDeleted()));
    // The progress of the group's uploads under way outlives the update: a
    // group saved again while its upload waits (held by the service, or
    // between two payload steps) stays listed with what has gone, and
    // progress that came before the group itself is taken up now.
    std::map<OvString, Progress> carried;
    // Copied out as values, because clearSets() destroys the entries. Early progress is read
    // second and wins where both maps hold a key.
    visitBelow(m_activeUploads, group->getPath(),
               [&](auto it) { carried[it->first] = {it->second->getOffset(), it->second->getTotal()}; });
    visitBelow(m_earlyProgress, group->getPath(), [&](auto it) { carried[it->first] = it->second; });
    clearSets(*group);
    if (group->isDeleted())
        return;
    updateSets(*group);
    for (const auto& entry : carried) {
        auto pending = m_pendingUploads.find(entry.first);
        // Another version's total: the upload that made progress is not this
        // one.
        if (pending == m_pendingUploads.end() || pending->second->getTotal() != entry.second.total)
            continue;
        // updateSets() has just counted the whole total, so the part already sent comes off again.
        // For a 100-byte upload with 40 sent, clearSets() took off 60, updateSets() added 100 and
        // this takes off 40, which leaves the same 60 as before.
        m_uploading -= entry.second.offset;
        pending->second->setOffset(entry.second.offset);
        // clearSets() dropped the old pointer; the active entry has to refer to the new status
        // object.
        m_activeUploads[entry.first] = pending->second.get();
    }
}

// Active uploads go before the pending ones they point to. Each pending entry takes only its
// remainder, total minus offset, out of m_uploading, since the part already sent is no longer
// counted there.
void OvSyncStatusManager::clearSets(const OvFileGroup& group)
{
    const OvPath& path = group.getPath();
    eraseBelow(m_activeUploads, path, [](auto it) {
        OV_LOG(s_plog, 9, L"clearSets: removing " << it->first << L" from active upload map");
    });
    eraseBelow(m_pendingUploads, path, [this](auto it) {
        OV_LOG(s_plog, 9, L"clearSets: removing " << it->first << L" from upload map");
        m_uploading -= it->second->getTotal() - it->second->getOffset();
    });
    eraseBelow(m_earlyProgress, path, [](auto it) {
        OV_LOG(s_plog, 9, L"clearSets: removing " << it->first << L" from early upload progress");
    });
    eraseBelow(m_downloads, path, [](auto it) {
        OV_LOG(s_plog, 9, L"clearSets: removing " << it->first << L" from download set");
    });
    eraseBelow(m_diffUploads, path, [](auto it) {
        OV_LOG(s_plog, 9, L"clearSets: removing " << it->first << L" from differential upload set");
    });
}

// Expects the lock to be held and clearSets() to have run. A version counts as an upload if the
// server lacks it, a local copy exists, it has no source id and the group is within quota. It
// counts as a download if the server has it, a download is requested and there is no local copy.
// Any other version gets no entry.
void OvSyncStatusManager::updateSets(const OvFileGroup& group)
{
    const OvPath& path = group.getPath();
    for (const auto& entry : group.getGlobalMap()) {
        const OvFileInfo& info = entry.second;
        const OvString key = keyOf(path, entry.first);
        if (!info.isPresentOnServer() && info.haveLocalCopy() && info.getSourceDsId().isEmpty() &&
            !group.isOverQuota()) {
            const int64_t total = info.getTotalSize();
            auto status = std::make_unique<OvFileTransferStatus>(path, entry.first, group.getDn(), 0, total);
            auto existing = m_pendingUploads.find(key);
            if (existing != m_pendingUploads.end()) {
                // The replaced entry's remainder leaves the backlog with it.
                m_uploading -= existing->second->getTotal() - existing->second->getOffset();
                m_activeUploads.erase(key);
            }
            m_pendingUploads[key] = std::move(status);
            m_uploading += total;
            OV_LOG(s_plog, 9, L"updateSets: adding " << key << L" with size " << total << L" bytes to upload set");
        } else if (info.isPresentOnServer() && info.isDownloadRequested() && !info.haveLocalCopy()) {
            // A local size of -1 counts as nothing received and gives offset 0; with 300 of 1000
            // bytes already here, the entry starts at 300.
            const int64_t offset = info.getLocalSize() == -1 ? 0 : info.getLocalSize();
            m_downloads[key] =
                std::make_unique<OvFileTransferStatus>(path, entry.first, group.getDn(), offset, info.getTotalSize());
            OV_LOG(s_plog, 9, L"updateSets: adding " << key << L" to download map");
        }
    }
}

void OvSyncStatusManager::notifyUploadStatus(const OvFileTransferStatusEvent& event)
{
    Guard guard(m_lock);
    const OvString key = keyOf(event.getDsid(), event.getKey());
    auto entry = m_pendingUploads.find(key);
    if (entry == m_pendingUploads.end()) {
        // The upload lanes push a version as soon as it is recorded; the
        // query's word of its group may reach this thread only after the
        // push's first progress (in a burst, long after). Kept until then;
        // a finished upload's group comes as uploaded and needs none.
        if (event.getCurrent() >= event.getTotal())
            m_earlyProgress.erase(key);
        else
            m_earlyProgress[key] = {event.getCurrent(), event.getTotal()};
        OV_LOG(s_plog, 8, L"notifyUploadStatus: " << key << L" not registered yet, progress kept");
        return;
    }
    OvFileTransferStatus& status = *entry->second;
    // The old remainder is exchanged for the new one. A 1000-byte upload at offset 200 has 800 in
    // the backlog; progress to 500 takes off 800 and adds 500.
    m_uploading -= status.getTotal() - status.getOffset();
    m_uploading += event.getTotal() - event.getCurrent();
    status.setOffset(event.getCurrent());
    // A finished upload stays listed, with nothing left to send, until the next update of its
    // group clears it.
    m_activeUploads[key] = &status;
}

// Progress for an unlisted download is dropped, not kept for later as it is for uploads. Downloads
// have no running total, so only the offset changes.
void OvSyncStatusManager::notifyDownloadStatus(const OvFileTransferStatusEvent& event)
{
    Guard guard(m_lock);
    const OvString key = keyOf(event.getDsid(), event.getKey());
    auto entry = m_downloads.find(key);
    if (entry == m_downloads.end()) {
        OV_LOG(s_plog, 5, L"notifyDownloadStatus: " << key << L" not found in download map");
        return;
    }
    entry->second->setOffset(event.getCurrent());
}

// A new report replaces the last one for the same version. The entry leaves with the next update
// of its target group, through clearSets(), or on release().
void OvSyncStatusManager::notifyDiffUploadStatus(const OvDifferentialUploadStatus& status)
{
    Guard guard(m_lock);
    OV_LOG(s_plog, 8, L"notifyDiffUploadStatus: " << status.getTargetDsId() << L":" << status.getKey());
    m_diffUploads[keyOf(status.getTargetDsId(), status.getKey())] =
        std::make_unique<OvDifferentialUploadStatus>(status);
}

void OvSyncStatusManager::setConnected(const OvSyncStatus& status)
{
    Guard guard(m_lock);
    m_connected = status.connected;
}

void OvSyncStatusManager::setFsWatchState(const OvString& state)
{
    Guard guard(m_lock);
    m_fswatch = state;
}

void OvSyncStatusManager::setFsScanState(const OvString& state)
{
    Guard guard(m_lock);
    m_fsscan = state;
}

void OvSyncStatusManager::setMetaSync(bool inProgress)
{
    Guard guard(m_lock);
    m_metasync = inProgress;
}

// stop() clears m_running before it stops the meter, so a report that comes in between is dropped
// here.
void OvSyncStatusManager::setBandwidth(int upload, int download)
{
    Guard guard(m_lock);
    if (!m_running)
        return;
    m_uploadSpeed = upload;
    m_downloadSpeed = download;
    OV_LOG(s_plog, 9, L"bandwidth: " << upload << L" kb/s upload, " << download << L" kb/s download");
}

void OvSyncStatusManager::updateStatus()
{
    // Reads the maps without the lock: only this thread changes them. The
    // rates are written by the meter's thread, so they are read under it.
    int uploadSpeed, downloadSpeed;
    {
        Guard guard(m_lock);
        uploadSpeed = m_uploadSpeed;
        downloadSpeed = m_downloadSpeed;
    }
    // The pending count includes uploads already under way, whereas the upload list filled below
    // holds only those with progress. m_uploading covers both.
    auto* event = new OvStatusEvent(m_connected, m_metasync, m_fswatch, m_fsscan, static_cast<uint32_t>(uploadSpeed),
                                    static_cast<uint32_t>(downloadSpeed),
                                    static_cast<uint32_t>(m_pendingUploads.size()), m_uploading);
    event->getUploads().reserve(m_activeUploads.size());
    for (const auto& entry : m_activeUploads)
        event->getUploads().push_back(*entry.second);
    event->getDownloads().reserve(m_downloads.size());
    for (const auto& entry : m_downloads)
        event->getDownloads().push_back(*entry.second);
    for (const auto& entry : m_diffUploads)
        event->getDiffUploads().push_back(*entry.second);
    // Dumped before publish(), because after that call the event is out of this method's hands.
    if (OV_LOG_ENABLED(s_plog, 9)) {
        std::wostringstream text;
        event->dump(text);
        OV_LOG(s_plog, 9, L"updateStatus: " << text.str());
    }
    OvPlatformEventManager::instance()->publish(event, 2);
    // Each run arms the next one here. Once the timer group is stopped, no further task is added
    // and the cycle ends.
    if (m_timerGroup && m_timerGroup->isStarted())
        m_env.armTimer(*this, 1);
}

// Goes through a task instead of calling updateStatus() directly, so that the maps are read on the
// StatusMgr thread whichever thread asks. Without a started timer group it does nothing.
void OvSyncStatusManager::fireTimer()
{
    if (m_timerGroup && m_timerGroup->isStarted())
        m_timerGroup->addTask(new OvStatusTimerTask(*this, 0));
}

// Holds the lock throughout, since the caller may be on another thread than the one that changes
// the maps.
void OvSyncStatusManager::dumpStatus(OvAuditDump& dump)
{
    Guard guard(m_lock);
    dump.beginElement(L"syncstatus_manager");
    dump.addAttribute(L"connected", m_connected);
    dump.addAttribute(L"metasync", m_metasync);
    dump.addAttribute(L"running", m_running);
    dump.beginElement(L"stats");
    dump.addAttribute(L"uploading", m_uploading);
    dump.addAttribute(L"upload_speed", m_uploadSpeed);
    dump.addAttribute(L"download_speed", m_downloadSpeed);
    dump.addAttribute(L"fswatch", m_fswatch);
    dump.addAttribute(L"fsscan", m_fsscan);
    dump.endElement();
    // Serves owning and non-owning maps alike: the pending and download maps own their statuses,
    // the active map holds plain pointers, and *entry.second reads either. An empty map writes no
    // element at all.
    auto list = [&dump](const wchar_t* name, const auto& map) {
        if (map.empty())
            return;
        dump.beginElement(name);
        dump.addAttribute(L"size", static_cast<uint32_t>(map.size()));
        for (const auto& entry : map) {
            const OvFileTransferStatus& status = *entry.second;
            dump.beginElement(L"file");
            dump.addAttribute(L"path", entry.first);
            dump.addAttribute(L"dsid", status.getDsId());
            dump.addAttribute(L"key", status.getKey());
            dump.addAttribute(L"offset", status.getOffset());
            dump.addAttribute(L"total", status.getTotal());
            dump.endElement();
        }
        dump.endElement();
    };
    list(L"pending_uploads", m_pendingUploads);
    list(L"active_uploads", m_activeUploads);
    list(L"downloads", m_downloads);
    if (m_meter)
        m_meter->dumpStatus(dump);
    dump.endElement();
}
