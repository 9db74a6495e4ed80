/*
 * Takes a version from hashing to the service's verdict in steps driven by query reports, with no
 * thread waiting between them. queueDifferentialUpload marks the version active and queues a task,
 * which hashes the content and stores a request; reports of that request then reach
 * notifyRequestUpdated, which picks the next step by its state. Versions are keyed by file info
 * path and requests by request path, with m_targetInfos leading from a request back to its target.
 * The change id recorded at each save tells news from echoes of the manager's own saves. A run
 * ends in notifyListener.
 */
#include "OvDiffSyncClientManager.h"

#include <chrono>
#include <exception>
#include <utility>

#include <ace/Guard_T.h>

#include "OvBoolOp.h"
#include "OvCompOp.h"
#include "OvConfigElement.h"
#include "OvDatastoreObject.h"
#include "OvDatastoreSession.h"
#include "OvDiffSyncRequest.h"
#include "OvDiffTransferStatusEvent.h"
#include "OvDsId.h"
#include "OvDsIdManager.h"
#include "OvException.h"
#include "OvFileCacheManager.h"
#include "OvFileGroup.h"
#include "OvFileHash.h"
#include "OvFileInfo.h"
#include "OvFileRefListener.h"
#include "OvFileReference.h"
#include "OvLog.h"
#include "OvLoginManager.h"
#include "OvMerkleTreeFileHasher.h"
#include "OvPlatformEventManager.h"
#include "OvQuery.h"
#include "OvQueryListener.h"
#include "OvRsyncDeltaGenerator.h"
#include "OvRsyncFileProcessor.h"
#include "OvStorageManager.h"
#include "OvStorageTxn.h"
#include "OvTask.h"
#include "OvTaskGroup.h"
#include "OvThreadTaskManager.h"
#include "OvURL.h"
#include "OvURLHandle.h"
#include "OvUtf8.h"
#include "OvValue.h"
#include "OvVolume.h"

OvLogger* OvDiffSyncClientManager::s_plog = ovGetLogger(L"datastore.diff_sync_manager");

using DiffClientGuard = ACE_Guard<ACE_Recursive_Thread_Mutex>;

namespace {

// Guards creation in instance(), where m_lock cannot serve because the manager does not exist yet.
ACE_Recursive_Thread_Mutex s_diffSyncClientCreationLock;

// Used for log lines; the containers are keyed by diffVersionPath instead.
OvString diffVersionText(const OvPath& groupPath, const OvString& key) { return groupPath.getPath() + L":" + key; }

// The key of m_active, m_refused and m_listeners. It names one version within one group, so a
// newer version of a file is tracked apart from an older one that was refused.
OvString diffVersionPath(const OvPath& groupPath, const OvString& key)
{
    return OvFileGroup::makeFileInfoPath(groupPath, key);
}

// Moves hashing and storing from the caller's thread to the manager's. Path and key are copied,
// since the caller's group may be gone when the task runs; the manager is held by reference and
// must outlive the task.
class OvRequestDiffUploadTask : public OvTask {
public:
    OvRequestDiffUploadTask(OvDiffSyncClientManager& owner, OvTaskManager* manager, const OvPath& groupPath,
                            const OvString& key)
        : OvTask(0, manager), m_owner(owner), m_groupPath(groupPath), m_key(key)
    {
    }
    void execute() override { m_owner.requestDifferentialUpload(m_groupPath, m_key); }

private:
    OvDiffSyncClientManager& m_owner;
    OvPath m_groupPath;
    OvString m_key;
};

// Carries an outcome to the listener's own task group. The listener is not owned and must live
// until the task has run. Path and key are copies, because the request they came from may be freed
// by then.
class OvNotifyDiffSyncListenerTask : public OvTask {
public:
    OvNotifyDiffSyncListenerTask(OvDiffSyncListener* listener, OvTaskManager* manager, const OvPath& targetPath,
                                 const OvString& targetKey, bool succeeded)
        : OvTask(0, manager), m_listener(listener), m_targetPath(targetPath), m_targetKey(targetKey),
          m_succeeded(succeeded)
    {
    }
    void execute() override { m_listener->diffSyncComplete(m_succeeded, m_targetPath, m_targetKey); }

private:
    OvDiffSyncListener* m_listener;
    OvPath m_targetPath;
    OvString m_targetKey;
    bool m_succeeded;
};

} // namespace

// Every report of a request goes to notifyRequestUpdated; anything it
// throws is logged and the next report is awaited.
class OvDiffSyncClientManager::QueryListener : public OvQueryListener {
public:
    QueryListener(OvDiffSyncClientManager& owner, OvDatastoreSession* session)
        : OvQueryListener(session), m_owner(owner)
    {
    }
    // Cancelled while the object is still whole: once this destructor has ended, a report could no
    // longer reach this class's handleUpdate.
    ~QueryListener() override { cancel(); }

    void handleUpdate(std::unique_ptr<OvDatastoreObject> object, std::unique_ptr<OvRecordChanges>, bool) override
    {
        // An object of another type, or an empty pointer, casts to null and is ignored.
        auto* request = dynamic_cast<OvDiffSyncRequest*>(object.get());
        if (!request)
            return;
        try {
            m_owner.notifyRequestUpdated(*request);
        } catch (...) {
            OV_LOG(OvDiffSyncClientManager::s_plog, 5, L"notifyRequestUpdated: unhandled exception");
        }
    }

private:
    OvDiffSyncClientManager& m_owner;
};

// The signature's arrival is seen through the query; the reference itself is
// released at once.
class OvDiffSyncClientManager::FileRefListener : public OvFileRefListener {
public:
    explicit FileRefListener(OvDatastoreSession* session) : OvFileRefListener(session) {}
    ~FileRefListener() override { cancel(); }
    void handleFileRef(std::unique_ptr<OvFileReference> reference) override
    {
        if (reference)
            OV_LOG(OvDiffSyncClientManager::s_plog, 6,
                   L"handleReference: " << diffVersionText(OvPath(reference->getGroup().getPath()), reference->getKey()));
    }
    void handleError(std::unique_ptr<OvFileGroup>, const OvString&) override {}
};

OvDiffSyncClientManager& OvDiffSyncClientManager::instance()
{
    static OvDiffSyncClientManager* s_instance = nullptr;
    // Taken on every call, so two threads making the first call cannot both see null and build two
    // managers.
    DiffClientGuard guard(s_diffSyncClientCreationLock);
    if (!s_instance)
        s_instance = new OvDiffSyncClientManager(); // kept until process exit
    return *s_instance;
}

OvDiffSyncClientManager::OvDiffSyncClientManager()
    : OvConfigListener(L"OvDiffSyncManager"), OvLifecycleListener(L"OvDiffSyncManager"),
      m_taskManager(std::make_unique<OvThreadTaskManager>(L"OvDiffSyncManager", nullptr))
{
    m_taskGroup = std::make_unique<OvTaskGroup>(m_taskManager.get(), true, true);
    m_session = std::make_unique<OvDatastoreSession>(m_taskManager.get());
}

OvDiffSyncClientManager::~OvDiffSyncClientManager()
{
    // Returns at once if the manager is not running. The session is closed afterwards, when the
    // tasks and callbacks that use it have been stopped.
    stop();
    m_session->close();
}

void OvDiffSyncClientManager::configure(const OvConfigElement& root)
{
    DiffClientGuard guard(m_lock);
    const OvConfigElement* section = root.getChild(L"diff_sync_manager");
    // A missing section counts as disabled. m_configured is set all the same, so start can tell a
    // disabled manager from one that was not configured.
    m_enabled = section && section->getBoolAttribute(L"enabled", false, false);
    m_configured = true;
}

void OvDiffSyncClientManager::start()
{
    DiffClientGuard guard(m_lock);
    if (!m_configured) {
        OV_LOG(s_plog, 7, L"not starting (not configured)");
        return;
    }
    if (!m_enabled) {
        OV_LOG(s_plog, 6, L"OvDiffSyncManager not enabled.  This message should appear on all servers");
        return;
    }
    if (m_started)
        return;
    OV_LOG(s_plog, 6, L"Starting OvDiffSyncManager.  This should ony appear on clients");
    m_started = true;
    // One thread is a rule, not a tuning value: it keeps request tasks and query callbacks from
    // overlapping, and the steps of a request rely on that.
    m_taskManager->setNumThreads(1);
    m_taskManager->start();
    m_taskGroup->start();
    m_fileRefListener = std::make_unique<FileRefListener>(m_session.get());

    m_token.setRoles(OvAuthToken::ROLE_SUPERUSER);
    m_token.setAgentName(L"OvDiffSyncManager");
    OvDsId working;
    OvDsIdManager::instance().getWorkingDsId(OvLoginManager::instance().getUserId(), working);
    // newRequestPath builds its paths below this default path, and the query is set on the same
    // path, so it sees the requests stored there.
    m_session->setDefaultPath(working);
    m_session->open(m_token);

    m_queryListener = std::make_unique<QueryListener>(*this, m_session.get());
    m_query = std::make_unique<OvQuery>(m_session.get());
    m_query->setName(L"OvDiffSyncManager Query");
    // A request is reported when both have_local_target and fs are true; requestDifferentialUpload
    // sets the first on the requests it makes. The temporary OvDiffSyncRequest serves just to read
    // the object type.
    m_query->addTypeTestSpec(OvDiffSyncRequest().OvObject::getObjectType(),
                             std::make_unique<OvAndOp>(
                                 std::make_unique<OvEqualOp>("have_local_target", OvValue(true), false),
                                 std::make_unique<OvEqualOp>("fs", OvValue(true), false)),
                             -1, 0);
    m_query->setPath(working);
    m_query->open(m_queryListener.get(), OvQuery::NOTIFY_LIVE, false);
    // Installed last, so that whoever reaches the manager through OvDiffSyncManager finds its
    // session and query already open.
    OvDiffSyncManager::install(this);
}

void OvDiffSyncClientManager::stop()
{
    {
        DiffClientGuard guard(m_lock);
        if (!m_started)
            return;
        // Cleared first and under the lock: from here on isEligible refuses, and a second stop
        // returns above instead of closing everything twice.
        m_started = false;
    }
    // A different manager installed in the meantime is left in place.
    if (OvDiffSyncManager::get() == this)
        OvDiffSyncManager::install(nullptr);
    // Without the lock: closing waits for the callbacks in flight, which
    // take it.
    if (m_query)
        m_query->close();
    // The query is closed before this so that no new reports come in; then the group stops, and
    // last the task manager whose thread serves it.
    m_taskGroup->stop();
    m_taskManager->stop();
}

bool OvDiffSyncClientManager::isStarted()
{
    DiffClientGuard guard(m_lock);
    return m_started;
}

bool OvDiffSyncClientManager::isActive(const OvPath& groupPath, const OvString& fileKey)
{
    DiffClientGuard guard(m_lock);
    return m_active.count(diffVersionPath(groupPath, fileKey)) != 0;
}

bool OvDiffSyncClientManager::isEligible(const OvString& fileKey, const OvFileGroup& group)
{
    const OvPath groupPath(group.getPath());
    // The group's look-ups are not const; nothing here changes it.
    OvFileGroup& lookup = const_cast<OvFileGroup&>(group);
    // A delta needs a base that the service already holds. If version B follows A, then A must be
    // on the server, while B must have a local copy and not be on the server yet. A first version
    // has an empty previous key, so previous stays null and the answer is false; the same happens
    // when the previous key no longer leads to a file info.
    const OvFileInfo* version = lookup.getFileInfo(fileKey);
    const OvFileInfo* previous = version && !version->getPreviousKey().empty()
                                     ? lookup.getFileInfo(version->getPreviousKey())
                                     : nullptr;
    bool eligible = group.canDiffSync() && version && previous && version->haveLocalCopy() &&
                    !version->isPresentOnServer() && previous->isPresentOnServer();
    if (eligible) {
        // The lock covers just the manager's own state, after the tests on the group. Nothing
        // takes entries out of m_refused, so a refused version stays refused for the life of this
        // manager.
        DiffClientGuard guard(m_lock);
        eligible = m_started && !m_refused.count(diffVersionPath(groupPath, fileKey));
    }
    OV_LOG(s_plog, 8, diffVersionText(groupPath, fileKey)
                          << (eligible ? L" is eligible for differential upload"
                                       : L" is not eligible for differential upload"));
    return eligible;
}

bool OvDiffSyncClientManager::queueDifferentialUpload(const OvFileGroup& group, const OvString& fileKey,
                                                      OvDiffSyncListener* listener)
{
    DiffClientGuard guard(m_lock);
    const OvPath groupPath(group.getPath());
    const OvString version = diffVersionPath(groupPath, fileKey);
    if (m_active.count(version)) {
        OV_LOG(s_plog, 7, L"differential sync for " << diffVersionText(groupPath, fileKey)
                                                    << L" is already active/pending");
        return true;
    }
    // Marked under the same lock as the test above and before the task is queued, so a second call
    // for this version cannot start a second request. A null listener is accepted; notifyListener
    // then ends the run without telling anyone.
    m_active.insert(version);
    m_listeners[version] = listener;
    m_taskGroup->addTask(new OvRequestDiffUploadTask(*this, m_taskManager.get(), groupPath, fileKey));
    return true;
}

OvPath OvDiffSyncClientManager::newRequestPath()
{
    DiffClientGuard guard(m_lock);
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // The counter separates requests made within one millisecond, and the time separates those of
    // different runs, since the counter starts again at zero. Two requests at millisecond 5000 of
    // a fresh manager end in diffsync_5000_1 and diffsync_5000_2.
    return OvPath(m_session->getDefaultPath().getPath() + L"/diffsync_" + std::to_wstring(now) + L"_" +
                  std::to_wstring(++m_requestCounter));
}

void OvDiffSyncClientManager::requestDifferentialUpload(const OvPath& groupPath, const OvString& fileKey)
{
    OV_LOG(s_plog, 6, L"requestDifferentialUpload: " << diffVersionText(groupPath, fileKey));
    OvDiffSyncRequest request(groupPath, fileKey);
    // Needed by the standing query's filter: without it the request would not be reported and no
    // later step would run.
    request.setHaveLocalTarget(true);
    request.setPath(newRequestPath());
    if (!checksumTarget(request)) {
        OV_LOG(s_plog, 5, L"target checksum failed - marking request at " << OvPath(request.getPath())
                                                                           << L" as failed");
        // The request is still saved below, now in state FAILED, and the listener is told at the
        // end of this method.
        request.setState(OvDiffSyncRequest::FAILED);
    }
    try {
        updateRequest(request);
    } catch (...) {
        // No request, so no report will ever come: the version goes up whole.
        notifyListener(groupPath, fileKey, false);
        throw;
    }
    initTargetInfo(request);
    // The report of this save would carry the change id just recorded, and
    // be dropped as stale: the failure is told now.
    if (request.getState() == OvDiffSyncRequest::FAILED)
        notifyListener(groupPath, fileKey, false);
}

// Hashes the local content and saves the hash with the target group. The result is false when the
// group, the version or its local copy is missing, when hashing fails, or when the save is
// refused. A lookup that fails for another reason than absence throws out of lookupTarget instead.
bool OvDiffSyncClientManager::checksumTarget(OvDiffSyncRequest& request)
{
    std::unique_ptr<OvFileGroup> group = lookupTarget(request);
    OvFileInfo* version = group ? group->getFileInfo(request.getTargetKey()) : nullptr;
    if (!version || !version->haveLocalCopy()) {
        OV_LOG(s_plog, 6, L"checksumTarget: " << diffVersionText(request.getTarget(), request.getTargetKey())
                                              << L" not found");
        return false;
    }
    OV_LOG(s_plog, 8, L"hashing file at " << version->getStorageKey());
    std::unique_ptr<OvFileHash> hash;
    try {
        std::unique_ptr<OvStorageTxn> txn;
        // A transaction that does not open leaves hash null, just as a throwing hasher does, so
        // the single test below covers both.
        if (OvStorageManager::instance().createReadTxn(version->getStorageKey(), 0, txn) == 0 && txn) {
            OvMerkleTreeFileHasher hasher(std::make_unique<OvMerkleTreeSHA1HashStrategy>());
            hash = hasher.hash(txn->getHandle());
        }
    } catch (const OvException&) {
        hash.reset();
    } catch (const std::exception&) {
        hash.reset();
    }
    if (!hash) {
        OV_LOG(s_plog, 5, L"checksumTarget: hash failed");
        return false;
    }
    // The version belongs to group, so it is the save of the group that stores the hash.
    version->setFileHashEx(hash.get());
    const int32_t status = m_session->saveObject(*group, 0);
    if (status != OvVolume::VOL_STATUS_OK) {
        OV_LOG(s_plog, 5, L"checksumTarget: save failed at " << request.getTarget() << L" with status " << status);
        return false;
    }
    return true;
}

// Saves the request and records the change id it then carries. The query reports the manager's own
// saves as well, and the recorded id lets notifyRequestUpdated drop that echo. A failed save
// throws before the id is touched, so the earlier mark stays in force.
void OvDiffSyncClientManager::updateRequest(OvDiffSyncRequest& request)
{
    const int32_t status = m_session->saveObject(request, 0);
    if (status != OvVolume::VOL_STATUS_OK) {
        OV_LOG(s_plog, 5, L"updateRequest: save of requestfailed with status " << status);
        OV_THROW_L(s_plog, OvDatastoreException(L"updateRequest: save faied"));
    }
    // Taken after the save, so other threads do not wait for the datastore. The echo cannot
    // overtake this line, because the manager's one thread runs both this method and the query's
    // callbacks.
    DiffClientGuard guard(m_lock);
    m_lastChangeIds[OvPath(request.getPath()).getPath()] = request.getClch();
}

std::unique_ptr<OvFileGroup> OvDiffSyncClientManager::lookupTarget(const OvDiffSyncRequest& request)
{
    std::unique_ptr<OvDatastoreObject> object;
    const int32_t status = m_session->getObject(object, request.getTarget());
    // Plain absence is told by null. Any other non-zero status throws, so callers do not mistake a
    // failed lookup for a deleted target.
    if (status == 1) {
        OV_LOG(s_plog, 8, L"lookupTarget - not found at " << request.getTarget());
        return nullptr;
    }
    if (status != 0) {
        OV_LOG(s_plog, 5, L"target lookup failed at " << request.getTarget());
        OV_THROW_L(s_plog, OvDatastoreException(L"target lookup failed"));
    }
    // For a moment both pointers hold the object, and object must let go once the cast has
    // succeeded, or it would be deleted twice. An object of another type stays with object, is
    // freed on return, and the caller gets null as if nothing had been found.
    std::unique_ptr<OvFileGroup> group(dynamic_cast<OvFileGroup*>(object.get()));
    if (group)
        object.release();
    return group;
}

// Keeps what a status event says about the target, so fireStatusEvent can work from the map alone,
// without a lookup on the file channel's thread. A request already in the map is left as it is, so
// the display name stays that of the first lookup. When the target is not found nothing is stored,
// and a later report tries again.
void OvDiffSyncClientManager::initTargetInfo(const OvDiffSyncRequest& request)
{
    DiffClientGuard guard(m_lock);
    const OvString requestPath = OvPath(request.getPath()).getPath();
    if (m_targetInfos.count(requestPath)) {
        OV_LOG(s_plog, 9, L"initTargetInfo: " << requestPath << L" already present in map");
        return;
    }
    std::unique_ptr<OvFileGroup> group = lookupTarget(request);
    if (!group) {
        OV_LOG(s_plog, 6, L"initTargetInfo - target not found");
        return;
    }
    m_targetInfos[requestPath] = TargetInfo{request.getTarget(), request.getTargetKey(), group->getDn()};
}

void OvDiffSyncClientManager::notifyRequestUpdated(OvDiffSyncRequest& request)
{
    const OvPath requestPath(request.getPath());
    const OvPath& targetPath = request.getTarget();
    const OvString& targetKey = request.getTargetKey();
    OV_LOG(s_plog, 7, L"request updated at " << requestPath << L" for target file "
                                             << diffVersionText(targetPath, targetKey));
    {
        DiffClientGuard guard(m_lock);
        const OvString version = diffVersionPath(targetPath, targetKey);
        if (!m_active.count(version)) {
            OV_LOG(s_plog, 8, L"inserting request into active set");
            m_active.insert(version);
        }
        initTargetInfo(request);
        // A request without a mark, such as one left by an earlier run of the program, has its
        // first report recorded and handled. After that a report must carry a higher id than the
        // mark: with 7 recorded, 7 is dropped as an echo and 8 goes on to the switch. A report
        // that passes does not move the mark; saving or completing the request does.
        auto last = m_lastChangeIds.find(requestPath.getPath());
        if (last == m_lastChangeIds.end()) {
            m_lastChangeIds[requestPath.getPath()] = request.getClch();
        } else if (request.getClch() <= last->second) {
            OV_LOG(s_plog, 8, L"dropping stale callback for request at " << requestPath);
            return;
        }
    }
    // The lock has been released by now. DELTA_PENDING may read a whole file, and isEligible and
    // queueDifferentialUpload must not wait for that on their thread.
    switch (request.getState()) {
    case OvDiffSyncRequest::UNINITIALIZED:
        OV_LOG(s_plog, 7, L"uninitialized. nothing to do");
        break;
    // The next move is the service's: it stores the signature, and the change of state arrives as
    // another report.
    case OvDiffSyncRequest::SIGNATURE_PENDING:
        OV_LOG(s_plog, 7, L"signature pending. nothing to do");
        break;
    case OvDiffSyncRequest::DELTA_PENDING:
        handleDeltaPending(request);
        break;
    // The delta is already linked and goes out with the ordinary file upload; the verdict comes as
    // a later report, COMPLETED or FAILED.
    case OvDiffSyncRequest::PATCH_PENDING:
        OV_LOG(s_plog, 7, L"patch pending.  nothing to do");
        break;
    case OvDiffSyncRequest::COMPLETED:
        handleCompleted(request);
        break;
    case OvDiffSyncRequest::FAILED:
        OV_LOG(s_plog, 5, L"differential sync failed");
        notifyListener(targetPath, targetKey, false);
        break;
    default:
        OV_LOG(s_plog, 5, L"notifyRequestUpdated: unexpect request state " << request.getState());
        // A request no side can move on: its version goes up whole.
        notifyListener(targetPath, targetKey, false);
        break;
    }
}

// Does one step per report, chosen by the state of the signature. If it is neither here nor asked
// for, its download is requested; if it is asked for, there is nothing to do; if it is here, the
// delta is made. A request that needs the download therefore passes through here more than once.
// Where the request cannot go on, notifyListener ends the run with false.
void OvDiffSyncClientManager::handleDeltaPending(OvDiffSyncRequest& request)
{
    const OvPath requestPath(request.getPath());
    const OvFileInfo* signature = request.getFileInfo(OvDiffSyncRequest::kSignatureKey);
    if (!signature) {
        OV_LOG(s_plog, 5, L"request at " << requestPath << L" is in DELTA_PENDING  but does not contain a signature");
        notifyListener(request.getTarget(), request.getTargetKey(), false);
        return;
    }
    if (!signature->isPresentOnServer()) {
        OV_LOG(s_plog, 5, L"request at " << requestPath
                                         << L" is in DELTA_PENDING  but signature is not present on server");
        notifyListener(request.getTarget(), request.getTargetKey(), false);
        return;
    }
    if (signature->haveLocalCopy()) {
        try {
            generateDelta(request);
        } catch (...) {
            // A signature that does not load, or a delta that cannot be
            // written or linked: the version goes up whole.
            OV_LOG(s_plog, 5, L"delta generation failed for request at " << requestPath);
            notifyListener(request.getTarget(), request.getTargetKey(), false);
        }
        return;
    }
    if (signature->isResumableDownloadRequested()) {
        OV_LOG(s_plog, 8, L"handleDeltaPending: signature download queued");
        return;
    }
    OV_LOG(s_plog, 6, L"handleDeltaPending: requesting download of signature for request at "
                          << requestPath << L" referencing target "
                          << diffVersionText(request.getTarget(), request.getTargetKey()));
    // On success nothing more happens here. The finished download shows up as a query report with
    // a local copy of the signature, while m_fileRefListener merely logs the reference it is
    // given.
    if (!OvFileCacheManager::instance().getFileReference(requestPath, m_fileRefListener.get(),
                                                         OvDiffSyncRequest::kSignatureKey, L"Cache None", 5, true,
                                                         nullptr)) {
        OV_LOG(s_plog, 5, L"getFileReference failed");
        notifyListener(request.getTarget(), request.getTargetKey(), false);
    }
}

// Writes the delta to a new storage file, links it to the request and moves the request on to
// PATCH_PENDING. The order keeps the request from naming an incomplete delta: the commit follows a
// complete processFull, and the link follows the commit. A failure up to and including the link
// removes the file and is thrown on to handleDeltaPending, which ends the run.
void OvDiffSyncClientManager::generateDelta(OvDiffSyncRequest& request)
{
    const OvPath requestPath(request.getPath());
    OV_LOG(s_plog, 6, L"generating delta for request at " << requestPath << L" for target file "
                                                           << diffVersionText(request.getTarget(),
                                                                              request.getTargetKey()));
    fireStatusEvent(requestPath, 2);
    OvStorageManager& storage = OvStorageManager::instance();
    OvString deltaKey;
    OvString deltaClass;
    try {
        // createDeltaFile
        if (storage.createStorageKey(request, OvDiffSyncRequest::kDeltaKey, m_session.get(), deltaKey, deltaClass,
                                     nullptr) != 0) {
            // An empty key tells the handler below that there is no file to remove.
            deltaKey.clear();
            OV_THROW_L(s_plog, OvDatastoreException(L"createDeltaFile: could not create storage key"));
        }
        std::unique_ptr<OvStorageTxn> writeTxn;
        if (storage.createWriteTxn(deltaKey, deltaClass, 0, -1, writeTxn) != 0 || !writeTxn)
            OV_THROW_L(s_plog, OvDatastoreException(L"createDeltaFile: could not create write txn"));
        // openBasisReadTxn: the new content, which the delta describes.
        std::unique_ptr<OvFileGroup> group = lookupTarget(request);
        const OvFileInfo* target = group ? group->getFileInfo(request.getTargetKey()) : nullptr;
        if (!target)
            OV_THROW_L(s_plog, OvDatastoreException(L"openBasisReadTxn: target unavailable"));
        std::unique_ptr<OvStorageTxn> readTxn;
        if (storage.createReadTxn(target->getStorageKey(), 0, readTxn) != 0 || !readTxn)
            OV_THROW_L(s_plog, OvDatastoreException(L"openBasisReadTxn: could not open read txn for target"));
        // processFull reads this many bytes from the start of the input, so the size must belong
        // to the same version as the read transaction.
        const int64_t size = target->getTotalSize();

        // Not null here: handleDeltaPending has checked that the signature exists and has a local
        // copy.
        const OvFileInfo* signatureInfo = request.getFileInfo(OvDiffSyncRequest::kSignatureKey);
        OvRsyncSignature signature;
        OvRsyncFileProcessor::loadSignature(OvURL(signatureInfo->getStorageKey()), signature);
        // writeDelta
        try {
            // The generator lives in this inner block so that it is gone before the commit, and it
            // is declared after the signature, which must outlive it.
            OvRsyncDeltaGenerator generator(writeTxn->getHandle(), *signature);
            OvRsyncFileProcessor::processFull(generator, readTxn->getHandle(), size);
        } catch (const OvException&) {
            OV_LOG(s_plog, 5, L"writeDelta: failed to invoke delta generator");
            OV_THROW_L(s_plog, OvDatastoreException(L"writeDelta: failed to instantiate delta generator"));
        }
        if (!writeTxn->commit()) {
            OV_LOG(s_plog, 5, L"writeDelta: could not commit write txn");
            OV_THROW_L(s_plog, OvDatastoreException(L"delta processing failed"));
        }
        if (!request.linkDelta(deltaKey, L"basic-file"))
            OV_THROW_L(s_plog, OvDatastoreException(L"delta load failed"));
    } catch (...) {
        // The transactions were destroyed when the exception left the block above, so the write
        // transaction no longer exists when its file is removed. A removal that throws is
        // swallowed, so that the first failure is the one passed on.
        if (!deltaKey.empty()) {
            try {
                storage.removeFile(deltaKey);
            } catch (...) {
            }
        }
        throw;
    }
    request.setState(OvDiffSyncRequest::PATCH_PENDING);
    // Before the save, because a successful deletion also clears the signature's local copy flag
    // and size in the request. One save then stores the new state, the link to the delta and the
    // cleared flag together.
    deleteTmpFile(request, OvDiffSyncRequest::kSignatureKey);
    updateRequest(request);
    fireStatusEvent(requestPath, 3);
}

// Removes the local file behind one of the request's entries and marks the entry as having no
// local copy. This changes the request in memory only; storing it is left to the caller. A file
// that cannot be removed keeps its flag, so the entry still tells the truth, and the failure is
// logged rather than thrown.
void OvDiffSyncClientManager::deleteTmpFile(OvDiffSyncRequest& request, const OvString& key)
{
    OvFileInfo* info = request.getFileInfo(key);
    if (!info || !info->haveLocalCopy()) {
        OV_LOG(s_plog, 8, L"deleteTmpFile: file not found");
        return;
    }
    int status = 1;
    try {
        status = OvStorageManager::instance().removeFile(info->getStorageKey());
    } catch (...) {
        status = 1;
    }
    if (status != 0) {
        OV_LOG(s_plog, 5, L"failed to delete signature at " << info->getStorageKey());
        return;
    }
    info->setHaveLocalCopy(false);
    info->setLocalSize(0);
}

// Clears up after a request the service has accepted. The lock is held throughout, and
// notifyListener takes it again, which works because it is recursive.
void OvDiffSyncClientManager::handleCompleted(OvDiffSyncRequest& request)
{
    DiffClientGuard guard(m_lock);
    const OvPath requestPath(request.getPath());
    OV_LOG(s_plog, 6, L"request at " << requestPath << L" completed for target file "
                                     << diffVersionText(request.getTarget(), request.getTargetKey()));
    notifyListener(request.getTarget(), request.getTargetKey(), true);
    deleteTmpFile(request, OvDiffSyncRequest::kDeltaKey);
    // The stored request goes with its record, so the flags deleteTmpFile has just changed need no
    // save.
    m_session->removeRecord(requestPath, 0, 0);
    // The entry is raised, not erased: without a mark, a late report would count as the first one
    // and be handled again. With it, a report carrying id 12 is dropped, as 12 is below
    // 4294967295.
    m_lastChangeIds[requestPath.getPath()] = kCompletedChangeId;
    m_targetInfos.erase(requestPath.getPath());
}

// The single end of a run, for success and failure alike. The version leaves the active set before
// the listener is looked up, so this happens even for a request resumed from an earlier run, which
// has no listener here.
void OvDiffSyncClientManager::notifyListener(const OvPath& targetPath, const OvString& targetKey, bool succeeded)
{
    DiffClientGuard guard(m_lock);
    const OvString version = diffVersionPath(targetPath, targetKey);
    OV_LOG(s_plog, 8, L"notifyListener: " << diffVersionText(targetPath, targetKey));
    m_active.erase(version);
    if (!succeeded)
        m_refused.insert(version);
    auto found = m_listeners.find(version);
    if (found == m_listeners.end()) {
        OV_LOG(s_plog, 5, L"listener not found for " << diffVersionText(targetPath, targetKey));
        return;
    }
    OvDiffSyncListener* listener = found->second;
    // Forgotten before it is called, so a repeated report of the same outcome does not reach the
    // listener twice.
    m_listeners.erase(found);
    if (!listener)
        return;
    OvTaskGroup* group = listener->getCallbackGroup();
    if (!group) {
        // A listener without a callback group is called on this thread while m_lock is held, so it
        // should return quickly and must not wait for another thread that needs this manager.
        listener->diffSyncComplete(succeeded, targetPath, targetKey);
        return;
    }
    group->addTask(new OvNotifyDiffSyncListenerTask(listener, group->getManager(), targetPath, targetKey, succeeded));
}

// Publishes a request's progress under the name of its target file. Status 1 goes with the
// transfer of the signature, 2 with the start of delta generation, and 3 with a finished delta and
// its transfer. A request missing from m_targetInfos is logged and gives no event.
void OvDiffSyncClientManager::fireStatusEvent(const OvPath& requestPath, uint32_t status)
{
    DiffClientGuard guard(m_lock);
    auto found = m_targetInfos.find(requestPath.getPath());
    if (found == m_targetInfos.end()) {
        OV_LOG(s_plog, 5, L"fireStatusEvent: transfer info not found for " << requestPath);
        return;
    }
    const TargetInfo& info = found->second;
    OV_LOG(s_plog, 8, L"fireStatusEvent: mapped request " << requestPath << L" to target file "
                                                          << diffVersionText(info.targetPath, info.targetKey)
                                                          << L" with state " << status);
    auto* event = new OvDiffTransferStatusEvent();
    event->setStatus(
        std::make_unique<OvDifferentialUploadStatus>(info.targetPath, info.targetKey, info.displayName, status));
    OvPlatformEventManager::instance()->publish(event, 2);
}

// The group path here is the path of a request, not of a target: signature and delta are files of
// the request itself, which is why it can be looked up in m_targetInfos directly. Any other key is
// logged and ignored.
void OvDiffSyncClientManager::notifyFileTransferProgress(const OvPath& groupPath, const OvString& fileKey)
{
    if (fileKey == OvDiffSyncRequest::kSignatureKey)
        fireStatusEvent(groupPath, 1);
    else if (fileKey == OvDiffSyncRequest::kDeltaKey)
        fireStatusEvent(groupPath, 3);
    else
        OV_LOG(s_plog, 5, L"notifyFileTransferProgress: " << diffVersionText(groupPath, fileKey)
                                                          << L" has invalid key");
}
