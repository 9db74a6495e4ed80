#include "OvFsQueryManager.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "OvAuthToken.h"
#include "OvChildSpec.h"
#include "OvClientChidManager.h"
#include "OvCompOp.h"
#include "OvDatastoreObject.h"
#include "OvDsIdManager.h"
#include "OvException.h"
#include "OvFileGroup.h"
#include "OvFolder.h"
#include "OvFsEngineHooks.h"
#include "OvFsRootsManager.h"
#include "OvFsSyncDsUtil.h"
#include "OvInvokeTask.h"
#include "OvLocalVolume.h"
#include "OvLog.h"
#include "OvLoginManager.h"
#include "OvMemberOp.h"
#include "OvPlatformEventTypes.h"
#include "OvRecord.h"
#include "OvRecordChanges.h"
#include "OvRecursiveChildSpec.h"
#include "OvRootFolder.h"
#include "OvTaskGroup.h"
#include "OvValue.h"
#include "OvVolume.h"
#include "OvVolumeManager.h"

OvLogger* OvFsQueryManager::s_plog = ovGetLogger(L"fs.query");

namespace {

constexpr const wchar_t* kClientChidHints = L"qhints_client_chid";
constexpr uint32_t kInitialQueryMask =
    OvQuery::NOTIFY_LIVE | OvQuery::NOTIFY_DELETED_CHANGES | OvQuery::NOTIFY_DELETED_EXECUTE;
// "fs-fails" takes only what leaves the workspace: "fs-updates" has every
// save that stays, and a copy of each queued for "fs-fails" as well would
// double the records a long download holds waiting for the engine.
constexpr uint32_t kFailsQueryMask =
    OvQuery::NOTIFY_LIVE_NO_SCAN | OvQuery::NOTIFY_FAIL_TEST_SPEC | OvQuery::NOTIFY_FAILS_ONLY;
constexpr uint32_t kUpdatesQueryMask = OvQuery::NOTIFY_LIVE | OvQuery::NOTIFY_DELETED_CHANGES;
constexpr uint32_t kOneShotMask = OvQuery::NOTIFY_LIVE | OvQuery::NOTIFY_DELETED_CHANGES;

const OvObjectType& fsQueryFolderType()
{
    static const OvObjectType type = OvFolder().OvObject::getObjectType();
    return type;
}

const OvObjectType& fsQueryFileGroupType()
{
    static const OvObjectType type = OvFileGroup().OvObject::getObjectType();
    return type;
}

const OvObjectType& fsQueryRootFolderType()
{
    static const OvObjectType type = OvRootFolder().OvObject::getObjectType();
    return type;
}

std::unique_ptr<OvTestOp> fsQueryTempMonTest()
{
    return std::make_unique<OvEqualOp>("mon_tmp", OvValue(true), false);
}

// What the engine's datastore side is given: folders (root folders are
// picked out before) and file groups. Anything else a query delivers is an
// object the engine cannot place on disk.
bool fsQueryEngineKind(const OvDatastoreObject& object)
{
    return dynamic_cast<const OvFolder*>(&object) || dynamic_cast<const OvFileGroup*>(&object);
}

// A file group of the account's deleted files. One flagged for the
// temporary monitored area is left out: "fs-updates" covers those anywhere.
bool fsQueryInRecycleBin(const OvDatastoreObject& object)
{
    const auto* group = dynamic_cast<const OvFileGroup*>(&object);
    OvPath folder;
    if (!group || group->isTempMonitored() || !OvFsSyncDsUtil::getFolderMembershipPath(object, folder))
        return false;
    OvDsId bin;
    OvDsIdManager::instance().getRecycleBinFolderDsId(OvLoginManager::instance().getUserId(), bin);
    return !bin.isEmpty() && OvDsId(folder) == bin;
}

// A change that lists its fields and touches neither the object's names nor
// its attributes: a file in place has nothing to take from it but content.
bool fsQueryKeepsLocalName(const OvRecordChanges& changes)
{
    const std::vector<OvString>& fields = changes.getFieldNames();
    return !fields.empty() && std::none_of(fields.begin(), fields.end(), [](const OvString& field) {
        return field == L"dn" || field == L"lfn" || field == L"w_at";
    });
}

void fsQueryDropUnexpected(const wchar_t* listener, std::unique_ptr<OvDatastoreObject> object)
{
    OV_LOG(OvFsQueryManager::s_plog, 5, listener << L": result of unexpected type freed: " << object.get());
}

} // namespace

// --- listeners ---------------------------------------------------------------

// Tells a change that renames an object from one that carries the name this
// computer already had: the watcher may not have reported a local rename yet
// (a case-only one leaves the entry where its record points), and a change
// that only repeats the old name must not rename the entry back. An object
// delivered again at a change id already seen (a folder's children asked
// for) is no such change. The saves run on the fs thread, the updates on the
// query's.
class OvFsQueryManager::AccountNames {
public:
    void remember(const OvDatastoreObject& object)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_names[object.getPath().getPath()] = Seen{object.getDn(), object.getClch()};
    }
    // True when the object comes with a newer change id and the name last
    // seen here; what it carries is then the last seen either way.
    bool keepsName(const OvDatastoreObject& object)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Seen& last = m_names[object.getPath().getPath()];
        const bool same = !last.dn.empty() && last.dn == object.getDn() && object.getClch() > last.clch;
        last.dn = object.getDn();
        last.clch = std::max(last.clch, object.getClch());
        return same;
    }
    void forget(const OvDatastoreObject& object)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_names.erase(object.getPath().getPath());
    }

private:
    struct Seen {
        OvString dn;
        int64_t clch = -1;
    };
    std::mutex m_mutex;
    std::map<OvString, Seen> m_names;
};

class OvFsQueryManager::UpdatesListener : public OvQueryListener {
public:
    UpdatesListener(OvDatastoreSession* session, OvClientChidManager& chids, OvFsDsChangeHandler& engine,
                    OvFsRootUpdateHandler& roots, AccountNames& names)
        : OvQueryListener(session), m_chids(chids), m_engine(engine), m_roots(roots), m_names(names)
    {
    }
    ~UpdatesListener() override
    {
        cancel();
        m_initialSync.reset();
    }

    void handleUpdate(std::unique_ptr<OvDatastoreObject> object, std::unique_ptr<OvRecordChanges> changes,
                      bool) override
    {
        handleChange(std::move(object), false, changes && fsQueryKeepsLocalName(*changes));
    }

    void handleRemove(std::unique_ptr<OvDatastoreObject> object, bool) override
    {
        handleChange(std::move(object), true, false);
    }

    // The first completion is that of the initial query; from the update
    // query's on, handled changes advance the stored change id.
    void updatesComplete() override
    {
        if (m_initial) {
            OV_LOG(OvFsQueryManager::s_plog, 7, L"Initial query's update complete");
            m_initial = false;
            return;
        }
        OV_LOG(OvFsQueryManager::s_plog, 7, L"Opened query's update complete");
        m_chids.setRecording(true);
    }

    void setInitialSyncListener(std::unique_ptr<InitialSyncListener> listener)
    {
        m_initialSync = std::move(listener);
    }

private:
    // An accepted change goes to the roots manager or the engine, and its
    // change id then counts as handled.
    // keepsName: the change names its fields and none of them is the name
    // or the attributes; handled like an echo, it cannot undo a local
    // rename the watcher has not reported yet.
    void handleChange(std::unique_ptr<OvDatastoreObject> object, bool removed, bool keepsName)
    {
        if (!object)
            return;
        OV_LOG(OvFsQueryManager::s_plog, 9, (removed ? L"handleRemove " : L"handleUpdate ") << object.get());
        const OvClientChidManager::UpdateKind kind = m_chids.classifyUpdate(object->getPath(), object->getClch());
        if (kind == OvClientChidManager::UpdateKind::Stale)
            return;
        const int64_t clch = object->getClch();
        const OvDsId id = object->getPath();
        if (dynamic_cast<OvRootFolder*>(object.get())) {
            std::unique_ptr<OvRootFolder> root(static_cast<OvRootFolder*>(object.release()));
            if (removed)
                m_roots.handleRootRemove(std::move(root));
            else
                m_roots.handleRootUpdate(std::move(root));
        } else if (fsQueryEngineKind(*object)) {
            if (removed) {
                m_names.forget(*object);
                m_engine.handleDsRemove(std::move(object));
            } else if (m_names.keepsName(*object) || kind == OvClientChidManager::UpdateKind::Echo || keepsName)
                m_engine.handleDsEcho(std::move(object));
            else
                m_engine.handleDsUpdate(std::move(object));
            // A download the update started must land, and a change the
            // engine keeps until the roots are restored must be handled,
            // before the stored change id passes it.
            m_chids.holdIfPending(id, clch);
        } else {
            fsQueryDropUnexpected(removed ? L"handleRemove" : L"handleUpdate", std::move(object));
            return;
        }
        m_chids.recordLatest(clch);
    }

    OvClientChidManager& m_chids;
    OvFsDsChangeHandler& m_engine;
    OvFsRootUpdateHandler& m_roots;
    AccountNames& m_names;
    std::unique_ptr<InitialSyncListener> m_initialSync;
    bool m_initial = true;
};

// Objects that stopped matching "fs-fails" (a file moved out of the
// workspace, say) are handled as updates of their new state. Their change ids
// are not recorded as handled: the update query has its own say on them.
//
// The query is open before "fs-init" runs, so that a departure committed
// while "fs-init" hands over its results is not lost: that run may have read
// the object before it left, and "fs-updates" never sees an object outside
// the workspace. What departs meanwhile is held until those results have
// reached the engine, so that the stale state never follows the departure.
class OvFsQueryManager::FailTestSpecListener : public OvQueryListener {
public:
    FailTestSpecListener(OvDatastoreSession* session, OvClientChidManager& chids, OvFsDsChangeHandler& engine)
        : OvQueryListener(session), m_session(*session), m_chids(chids), m_engine(engine)
    {
    }
    ~FailTestSpecListener() override { cancel(); }

    void handleFailTestSpec(std::unique_ptr<OvDatastoreObject> object, std::unique_ptr<OvRecordChanges>) override
    {
        if (!object)
            return;
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_holding) {
            m_held.push_back(std::move(object));
            return;
        }
        deliver(std::move(object));
    }

    // Departures wait from here until release.
    void hold()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_holding = true;
    }

    // Hands on what waited, in the order it came, then lets departures
    // through. On the engine's thread.
    void release()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_holding = false;
        std::vector<std::unique_ptr<OvDatastoreObject>> held;
        held.swap(m_held);
        if (!held.empty())
            OV_LOG(OvFsQueryManager::s_plog, 7, L"handing on " << held.size() << L" departures held during the start");
        for (std::unique_ptr<OvDatastoreObject>& object : held)
            deliver(std::move(object));
    }

private:
    void deliver(std::unique_ptr<OvDatastoreObject> object)
    {
        OV_LOG(OvFsQueryManager::s_plog, 9, L"handleFailTestSpec " << object.get());
        OvClientChidManager::UpdateKind kind = m_chids.classifyUpdate(object->getPath(), object->getClch());
        if (kind == OvClientChidManager::UpdateKind::Stale && !takeStoredState(object, kind))
            return;
        // A root folder that leaves the workspace is removed through
        // "fs-updates".
        if (dynamic_cast<OvRootFolder*>(object.get()))
            return;
        if (!fsQueryEngineKind(*object)) {
            fsQueryDropUnexpected(L"handleFailTestSpec", std::move(object));
            return;
        }
        if (kind == OvClientChidManager::UpdateKind::Echo)
            m_engine.handleDsEcho(std::move(object));
        else
            m_engine.handleDsUpdate(std::move(object));
    }

    // A departure older than the engine's last save of the object: the
    // engine saved a copy it had read before the departure, and the volume
    // kept the departure in that save. No query reports that save (the
    // object lies outside the workspace before and after it), so dropping
    // the departure as stale would leave the entry on this disk for good.
    // The object as stored now takes its place, classified like any other
    // report; false when there is nothing to hand on.
    bool takeStoredState(std::unique_ptr<OvDatastoreObject>& object, OvClientChidManager::UpdateKind& kind)
    {
        std::unique_ptr<OvDatastoreObject> stored;
        const int32_t status = m_session.getObject(stored, OvDsId(object->getPath()));
        if (status != 0 || !stored) {
            OV_LOG(OvFsQueryManager::s_plog, 6, L"departure of " << object->getPath().getPath()
                                                                << L" older than the engine's save, and the object"
                                                                   L" cannot be read now: "
                                                                << status);
            return false;
        }
        kind = m_chids.classifyUpdate(stored->getPath(), stored->getClch());
        if (kind == OvClientChidManager::UpdateKind::Stale)
            return false;
        OV_LOG(OvFsQueryManager::s_plog, 7, L"departure of " << object->getPath().getPath()
                                                            << L" older than the engine's save: handing on the"
                                                               L" stored state at change id "
                                                            << stored->getClch());
        object = std::move(stored);
        return true;
    }

    OvDatastoreSession& m_session;
    OvClientChidManager& m_chids;
    OvFsDsChangeHandler& m_engine;
    std::mutex m_mutex;
    bool m_holding = false;
    std::vector<std::unique_ptr<OvDatastoreObject>> m_held;
};

// The one-shot queries deliver on the secondary session's shared pool, while
// the roots manager and the engine keep their state on the engine's thread:
// the listeners only collect, and the caller hands what they kept over.
class OvFsQueryManager::AddRootsListener : public OvQueryListener {
public:
    explicit AddRootsListener(OvDatastoreSession* session) : OvQueryListener(session) {}
    ~AddRootsListener() override { cancel(); }

    void handleUpdate(std::unique_ptr<OvDatastoreObject> object, std::unique_ptr<OvRecordChanges>, bool) override
    {
        if (!object)
            return;
        if (!dynamic_cast<OvRootFolder*>(object.get())) {
            fsQueryDropUnexpected(L"addRoots", std::move(object));
            return;
        }
        std::lock_guard<std::mutex> guard(m_mutex);
        m_roots.emplace_back(static_cast<OvRootFolder*>(object.release()));
    }

    // The roots in the order they arrived.
    std::vector<std::unique_ptr<OvRootFolder>> take()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return std::move(m_roots);
    }

private:
    std::mutex m_mutex;
    std::vector<std::unique_ptr<OvRootFolder>> m_roots;
};

class OvFsQueryManager::FilesTempMonListener : public OvQueryListener {
public:
    explicit FilesTempMonListener(OvDatastoreSession* session) : OvQueryListener(session) {}
    ~FilesTempMonListener() override { cancel(); }

    void handleUpdate(std::unique_ptr<OvDatastoreObject> object, std::unique_ptr<OvRecordChanges>, bool) override
    {
        if (!object)
            return;
        if (!fsQueryEngineKind(*object)) {
            fsQueryDropUnexpected(L"queryTempMonitoredFiles", std::move(object));
            return;
        }
        std::lock_guard<std::mutex> guard(m_mutex);
        m_files.push_back(std::move(object));
    }

    // The files in the order they arrived.
    std::vector<std::unique_ptr<OvDatastoreObject>> take()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return std::move(m_files);
    }

private:
    std::mutex m_mutex;
    std::vector<std::unique_ptr<OvDatastoreObject>> m_files;
};

// Hands each result to the target query, which queues it for its own
// listener like any change it reports: the results are then handled on the
// engine's thread, in order with the other updates.
class OvFsQueryManager::RelayListener : public OvQueryListener {
public:
    RelayListener(OvDatastoreSession* session, OvQuery& target) : OvQueryListener(session), m_target(target) {}
    ~RelayListener() override { cancel(); }

    void handleUpdate(std::unique_ptr<OvRecord> record, std::unique_ptr<OvRecordChanges> changes,
                      bool moreComing) override
    {
        m_target.handleUpdate(std::move(record), std::move(changes), moreComing);
    }

private:
    OvQuery& m_target;
};

OvFsQueryManager::InitialSyncListener::InitialSyncListener(OvTaskManager* engineTaskManager,
                                                           OvFsRootUpdateHandler& roots)
    : OvPlatformEventListener(engineTaskManager), m_roots(roots), m_userId(OvLoginManager::instance().getUserId())
{
    attach();
}

OvFsQueryManager::InitialSyncListener::~InitialSyncListener() { detach(); }

bool OvFsQueryManager::InitialSyncListener::acceptsEvent(OvPlatformEvent* event)
{
    const auto* sync = dynamic_cast<const OvBucketSyncEvent*>(event);
    return sync && static_cast<int64_t>(sync->getBucket()) == m_userId;
}

void OvFsQueryManager::InitialSyncListener::handleEvent(OvPlatformEvent* event)
{
    const auto* sync = dynamic_cast<const OvBucketSyncEvent*>(event);
    if (sync && sync->areDownloadsComplete())
        m_roots.restoreDeferredRoots();
}

// --- the query manager -------------------------------------------------------

OvFsQueryManager::OvFsQueryManager(OvTaskManager* engineTaskManager, const OvDsId& workspace,
                                   OvClientChidManager& chids, OvFsDsChangeHandler& engine,
                                   OvFsRootUpdateHandler& roots)
    : m_engineTaskManager(engineTaskManager),
      m_workspace(workspace),
      m_chids(chids),
      m_engine(engine),
      m_roots(roots),
      m_engineSession(engineTaskManager),
      m_secondarySession(nullptr),
      m_updatesQuery(&m_engineSession),
      m_failsQuery(&m_engineSession),
      m_names(std::make_unique<AccountNames>()),
      m_updatesListener(std::make_unique<UpdatesListener>(&m_engineSession, chids, engine, roots, *m_names)),
      m_failsListener(std::make_unique<FailTestSpecListener>(&m_engineSession, chids, engine))
{
    if (m_engineTaskManager) {
        m_echoes = std::make_unique<OvTaskGroup>(m_engineTaskManager, true, true);
        m_echoes->start();
    }
}

OvFsQueryManager::~OvFsQueryManager()
{
    if (m_echoes)
        m_echoes->stop();
    m_updatesQuery.close();
    m_failsQuery.close();
    m_engineSession.close();
    m_secondarySession.close();
}

void OvFsQueryManager::openSessions()
{
    OvAuthToken token;
    token.setRoles(token.getRoles() | OvAuthToken::ROLE_SUPERUSER);
    token.setAgentName(L"fs");

    const int32_t bucket = OvLoginManager::instance().getBucketId();
    if (bucket < 0)
        OV_THROW(OvDatastoreException(L"OvFsQueryManager - nobody is logged in"));
    OvDsId working;
    OvDsIdManager::instance().getWorkingDsId(bucket, working);

    // The superuser role would reach whatever volume a path resolves to;
    // pinned, the sessions can ask only the local volume.
    OvVolume* volume = nullptr;
    try {
        volume = OvVolumeManager::instance()->getVolume(working);
    } catch (const OvException&) {
        volume = nullptr;
    }
    auto* local = dynamic_cast<OvLocalVolume*>(volume);
    if (!local || !local->isOpen()) {
        OV_LOG(s_plog, 5, L"no open local volume holds " << working.getPath());
        OV_THROW(OvDatastoreException(L"OvFsQueryManager - no local volume"));
    }
    m_engineSession.setVolume(local);
    m_secondarySession.setVolume(local);
    m_engineSession.setDefaultPath(working);
    m_engineSession.open(token);
    m_secondarySession.open(token);
}

void OvFsQueryManager::openUpdateQueries()
{
    OvDsId recordId;
    OvDsIdManager::instance().getFsSyncChidRecordDsId(recordId);
    m_chids.loadRecord(m_engineSession, recordId);

    // Registered first (it runs nothing when opened): see FailTestSpecListener.
    m_failsListener->hold();
    defineStandingQuery(m_failsQuery, L"fs-fails", false);
    m_failsQuery.open(m_failsListener.get(), kFailsQueryMask, false);

    OV_LOG(s_plog, 7, L"Executing initial query");
    {
        OvQuery initial(&m_engineSession);
        initial.setName(L"fs-init");
        initial.setPath(OvPath(L"/"));
        initial.addTypeTestSpec(fsQueryFolderType(), m_chids.createChidTest(), -1, 0);
        initial.addTypeTestSpec(fsQueryFileGroupType(), m_chids.createChidTest(), -1, 0);
        initial.setHints(kClientChidHints);
        initial.execute(m_updatesListener.get(), kInitialQueryMask);
    }
    runOnEngineThread([this] { m_failsListener->release(); });

    defineStandingQuery(m_updatesQuery, L"fs-updates", true);
    m_updatesQuery.setHints(kClientChidHints);
    m_updatesQuery.open(m_updatesListener.get(), kUpdatesQueryMask, false);
}

void OvFsQueryManager::defineStandingQuery(OvQuery& query, const wchar_t* name, bool withChidTest)
{
    query.setName(name);
    query.setPath(OvPath(L"/"));
    // Files of the temporary monitored area count wherever they are.
    query.addTypeTestSpec(fsQueryFileGroupType(), fsQueryTempMonTest(), -1, 0);
    query.addTestSpec(fsQueryFolderType(), withChidTest ? m_chids.createChidTest() : nullptr,
                      std::make_unique<OvRecursiveChildSpec>(m_workspace), "", true, -1, 0);
    query.addTestSpec(fsQueryFileGroupType(), withChidTest ? m_chids.createChidTest() : nullptr,
                      std::make_unique<OvRecursiveChildSpec>(m_workspace), "", true, -1, 0);
}

void OvFsQueryManager::executeOnBucket(OvQuery& query, OvQueryListener& listener)
{
    OvDsId bucketRoot;
    OvDsIdManager::instance().getWorkingDsId(OvLoginManager::instance().getBucketId(), bucketRoot);
    query.setPath(bucketRoot);
    query.execute(&listener, kOneShotMask);
}

void OvFsQueryManager::addRoots()
{
    OvQuery query(&m_secondarySession);
    query.setName(L"fs-roots");
    query.addTypeTestSpec(fsQueryRootFolderType(),
                          std::make_unique<OvMemberOp>(m_workspace, OvRootFolder::kRootFolderVector, false), -1, 0);
    AddRootsListener listener(&m_secondarySession);
    executeOnBucket(query, listener);
    std::vector<std::unique_ptr<OvRootFolder>> roots = listener.take();
    OvFsRootsManager::orderChosenHereFirst(roots, m_workspace.getPath());
    runOnEngineThread([&] {
        for (std::unique_ptr<OvRootFolder>& root : roots)
            m_roots.handleRootUpdate(std::move(root));
    });
}

void OvFsQueryManager::runOnEngineThread(const std::function<void()>& work)
{
    if (!m_engineTaskManager) {
        work();
        return;
    }
    auto* group = new OvTaskGroup(m_engineTaskManager, true, true);
    group->start();
    group->invoke(new OvInvoke1Task<void (*)(const std::function<void()>*), const std::function<void()>*>(
                      group, ACE_Time_Value::zero, 0, [](const std::function<void()>* run) { (*run)(); }, &work),
                  OvTaskGroup::INVOKE_INLINE | OvTaskGroup::INVOKE_BLOCK);
    group->deleteWhenDone();
}

void OvFsQueryManager::queryTempMonitoredFiles(OvQueryListener* listener)
{
    OvQuery query(&m_secondarySession);
    query.setName(L"fs-tempmon");
    query.addTypeTestSpec(fsQueryFileGroupType(), fsQueryTempMonTest(), -1, 0);
    if (listener) {
        executeOnBucket(query, *listener);
        return;
    }
    FilesTempMonListener own(&m_secondarySession);
    executeOnBucket(query, own);
    std::vector<std::unique_ptr<OvDatastoreObject>> files = own.take();
    runOnEngineThread([&] {
        for (std::unique_ptr<OvDatastoreObject>& file : files)
            m_engine.handleDsUpdate(std::move(file));
    });
}

void OvFsQueryManager::queryChildren(OvQueryListener* listener, const OvFolder& parent)
{
    OvQuery query(&m_secondarySession);
    query.setName(L"fs-children");
    query.addTestSpec(fsQueryFolderType(), nullptr, OvFolder::createChildSpec(parent.getPath()), "", true, -1, 0);
    query.addTestSpec(fsQueryFileGroupType(), nullptr, OvFolder::createChildSpec(parent.getPath()), "", true, -1, 0);
    if (listener) {
        executeOnBucket(query, *listener);
        return;
    }
    RelayListener relay(&m_secondarySession, m_updatesQuery);
    executeOnBucket(query, relay);
}

void OvFsQueryManager::queryByName(const OvFolder& parent, const OvString& name, OvQueryListener& listener)
{
    OvQuery query(&m_secondarySession);
    query.setName(L"fs-name");
    query.addTestSpec(fsQueryFileGroupType(), std::make_unique<OvEqualOp>("dn", OvValue(name), false),
                      OvFolder::createChildSpec(parent.getPath()), "", true, -1, 0);
    query.addTestSpec(fsQueryFolderType(), std::make_unique<OvEqualOp>("dn", OvValue(name), false),
                      OvFolder::createChildSpec(parent.getPath()), "", true, -1, 0);
    executeOnBucket(query, listener);
}

bool OvFsQueryManager::saveObject(OvDatastoreObject& object)
{
    // Only a save of a file that already lay in the deleted files needs an
    // echo of its own: one that moves it there leaves the workspace, which
    // "fs-fails" reports.
    const bool echoHere = needsRecycleBinEcho(object);
    const int32_t status = m_engineSession.saveObject(object, 0);
    if (status != 0) {
        OV_LOG(s_plog, 5, L"failed saving " << object.getPath().getPath() << L" to volume with status " << status);
        return false;
    }
    m_chids.recordSave(object.getPath(), object.getClch());
    if (fsQueryEngineKind(object))
        m_names->remember(object);
    // An edit made here to a file another computer deleted meanwhile is
    // saved in the deleted files, where "fs-updates" does not look, and the
    // stale state the start's query brought was dropped for this save:
    // without an echo of its own the file would stay on this disk for good,
    // its record pointing at a deleted group.
    if (echoHere)
        echoLater(OvDsId(object.getPath()));
    return true;
}

bool OvFsQueryManager::needsRecycleBinEcho(const OvDatastoreObject& object)
{
    if (!m_echoes || !fsQueryInRecycleBin(object))
        return false;
    std::unique_ptr<OvDatastoreObject> stored;
    return m_engineSession.getObject(stored, OvDsId(object.getPath())) == 0 && stored && fsQueryInRecycleBin(*stored);
}

void OvFsQueryManager::echoLater(const OvDsId& id)
{
    m_echoes->addTask(new OvInvokeTaskT<decltype(&echoFromRecycleBin), OvFsQueryManager*, OvDsId>(
        m_echoes.get(), ACE_Time_Value::zero, 0, &echoFromRecycleBin, this, id));
}

void OvFsQueryManager::echoFromRecycleBin(OvFsQueryManager* self, OvDsId id)
{
    std::unique_ptr<OvDatastoreObject> object;
    if (self->m_engineSession.getObject(object, id) != 0 || !object || !fsQueryInRecycleBin(*object))
        return;
    OV_LOG(s_plog, 7, L"echo of " << id.getPath() << L" saved into the deleted files");
    self->m_engine.handleDsEcho(std::move(object));
}

bool OvFsQueryManager::saveObjects(const std::vector<OvDatastoreObject*>& objects, std::vector<bool>& saved)
{
    saved.assign(objects.size(), false);
    if (objects.empty())
        return true;
    std::vector<OvRecord*> records;
    records.reserve(objects.size());
    // As for one save: a file that already lay in the deleted files gets
    // an echo of its own once saved.
    std::vector<bool> echoes;
    echoes.reserve(objects.size());
    for (OvDatastoreObject* object : objects) {
        records.push_back(&object->getRecord());
        echoes.push_back(needsRecycleBinEcho(*object));
    }
    const int32_t status = m_engineSession.saveRecords(records, 0);
    if (status != 0) {
        OV_LOG(s_plog, 6, L"failed saving " << objects.size() << L" objects together to volume with status "
                                            << status);
        return false;
    }
    for (size_t i = 0; i < objects.size(); ++i) {
        OvDatastoreObject& object = *objects[i];
        // A record the volume refused alone comes back empty.
        if (object.getRecord().getUsedCount() == 0) {
            OV_LOG(s_plog, 5, L"failed saving " << object.getPath().getPath() << L" to volume in a batch");
            continue;
        }
        try {
            // Picks up what the volume stamped in (change ids, revisions).
            object.load(object.getRecord());
        } catch (const OvException& e) {
            OV_LOG(s_plog, 5, L"reloading " << object.getPath().getPath() << L" after its save caught " << e);
            continue;
        }
        m_chids.recordSave(object.getPath(), object.getClch());
        if (fsQueryEngineKind(object))
            m_names->remember(object);
        if (echoes[i])
            echoLater(OvDsId(object.getPath()));
        saved[i] = true;
    }
    return true;
}

void OvFsQueryManager::installInitialSyncListener()
{
    m_updatesListener->setInitialSyncListener(std::make_unique<InitialSyncListener>(m_engineTaskManager, m_roots));
}
