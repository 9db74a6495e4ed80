#include "OvViewKinds.h"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "OvAuthToken.h"
#include "OvDatastoreObject.h"
#include "OvDatastoreSession.h"
#include "OvException.h"
#include "OvFileSystemId.h"
#include "OvFolderListener.h"
#include "OvFsManager.h"
#include "OvLog.h"
#include "OvLoginManager.h"
#include "OvObjectType.h"
#include "OvObjectTypeOf.h"
#include "OvQuery.h"
#include "OvRecordImpl.h"
#include "OvRemoteVolume.h"
#include "OvResultAggregator.h"
#include "OvResultSet.h"
#include "OvServerAddr.h"
#include "OvSessionImpl.h"
#include "OvTaskGroup.h"
#include "OvTestOp.h"
#include "OvViewImpls.h"
#include "OvViewTask.h"
#include "OvVolumeManager.h"
#include "OvWorkspace.h"
#include "OvWorkspaceImpl.h"

namespace OVIMPL {

namespace {

constexpr const char* kDeletedKey = "DELETED";

bool isMarkedDeleted(::OvWorkspace* workspace)
{
    OvRecordImpl record(workspace);
    const wchar_t* value = record.getUserData(kDeletedKey);
    return value && OvString(value) == L"1";
}

// The server queries run here: each may wait for a connection.
OvTaskGroup& discoveryGroup()
{
    static OvTaskGroup* const group = newStartedGroup(nullptr, false).release();
    return *group;
}

} // namespace

// What a server query still running shares with its view: the answer is
// posted to the program's thread only while the view lives.
struct OvWorkspacesAnswer {
    std::mutex lock;
    bool alive = true;
    std::unique_ptr<OvTaskGroup> group;
};

OvWorkspacesViewData::OvWorkspacesViewData(OV::OvFolderListener* listener, OvFolderModuleImpl* module,
                                           OvFsEngineStart startEngine)
    : OvViewData(listener, module, nullptr),
      m_view(std::make_unique<OvWorkspacesViewImpl>(this)),
      m_startEngine(std::move(startEngine)),
      m_answer(std::make_shared<OvWorkspacesAnswer>())
{
}

OvWorkspacesViewData::~OvWorkspacesViewData()
{
    std::unique_ptr<OvTaskGroup> group;
    {
        std::lock_guard<std::mutex> guard(m_answer->lock);
        m_answer->alive = false;
        group = std::move(m_answer->group);
    }
    group.reset();
    closeAll();
}

OV::OvView* OvWorkspacesViewData::getView()
{
    return m_view.get();
}

void OvWorkspacesViewData::openWorkspacesQuery(OvSessionImpl* session)
{
    if (!session)
        return;
    bindSession(session);
    {
        std::lock_guard<std::mutex> guard(m_answer->lock);
        if (!m_answer->group)
            m_answer->group = newStartedGroup(session->getDatastoreSession().getTaskManager(), true);
    }
    auto query = newQuery(L"Workspaces Query");
    query->addTypeTestSpec(ovObjectTypeOf<::OvWorkspace>(), nullptr, -1, 0);
    addQuery(std::move(query), false, kNotifyLive);
    openQueries();
}

void OvWorkspacesViewData::closeWorkspacesQuery()
{
    std::unique_ptr<OvTaskGroup> group;
    {
        std::lock_guard<std::mutex> guard(m_answer->lock);
        group = std::move(m_answer->group);
    }
    group.reset();
    closeAll();
    bindSession(nullptr);
    {
        std::lock_guard<std::mutex> guard(m_discoveredLock);
        m_local = OvDsId();
    }
    m_holding = false;
    m_asking = false;
}

OvWorkspace* OvWorkspacesViewData::getLocalWorkspace()
{
    OvFsManager* manager = OvFsManager::instance();
    if (!m_startEngine || !manager)
        return nullptr;
    OvDsId local;
    {
        std::lock_guard<std::mutex> guard(m_discoveredLock);
        local = m_local;
    }
    // The engine keeps the workspace it started on; a record of this
    // computer that came later (the replacement of a removed one) is the
    // view's alone.
    if (local.isEmpty())
        local = manager->getWorkspace();
    if (local.isEmpty())
        return nullptr;
    OvResultSet* set = getResultSet();
    return set ? dynamic_cast<::OvWorkspace*>(set->getObject(local)) : nullptr;
}

void OvWorkspacesViewData::handleChange(OvDatastoreObject* object, int change)
{
    auto* workspace = dynamic_cast<::OvWorkspace*>(object);
    if (!workspace)
        return;
    OvFsManager* manager = OvFsManager::instance();
    if (workspace->isLocal()) {
        {
            std::lock_guard<std::mutex> guard(m_discoveredLock);
            m_local = workspace->getPath();
        }
        // Before the start the engine takes it; once started it keeps its
        // own (the same one again changes nothing, another is refused).
        if (manager)
            manager->setWorkspace(workspace->getPath());
        if (change == OV::OvFolderListener::REMOVED)
            replaceRemovedLocal(*workspace);
    } else {
        OvDsId discovered;
        {
            std::lock_guard<std::mutex> guard(m_discoveredLock);
            discovered = m_discovered;
        }
        if (!discovered.isEmpty() && workspace->getPath() == discovered && change != OV::OvFolderListener::REMOVED &&
            workspace->bindToThisComputer()) {
            if (OvResultSet* set = workspace->getResultSet())
                set->saveObject(*workspace);
        }
    }
    if (m_listener) {
        OvWorkspaceImpl wrapper(workspace);
        m_listener->workspaceChanged(&wrapper, change, m_view.get());
    }
}

void OvWorkspacesViewData::replaceRemovedLocal(::OvWorkspace& removed)
{
    // This computer keeps a workspace record, marked so that nothing starts
    // on it, until the program makes or adopts another.
    ::OvWorkspace replacement;
    replacement.setDn(OvString(L"DELETED COMPUTER"));
    replacement.setIcon(removed.getIcon());
    if (!replacement.bindToThisComputer())
        return;
    replacement.setFlags(12);
    replacement.setResultSet(removed.getResultSet());
    OvRecordImpl(&replacement).setUserData(kDeletedKey, L"1", true);
    OvResultSet* set = removed.getResultSet();
    if (!set)
        return;
    const int32_t status = set->saveObject(replacement);
    if (status != 0) {
        OV_LOG(s_plog, 5, L"replacing the removed workspace " << removed.getPath() << L" failed with " << status);
        return;
    }
    // The set ignores the echo of its own save: it takes the saved state
    // now, and reports it as added.
    set->waitForObject(replacement.clone());
}

void OvWorkspacesViewData::updatesComplete()
{
    if (m_started) {
        baseUpdatesComplete();
        return;
    }
    if (::OvWorkspace* local = getLocalWorkspace()) {
        m_started = true;
        startEngine(local);
        baseUpdatesComplete();
        return;
    }
    if (!m_listener) {
        baseUpdatesComplete();
        return;
    }
    // The count stays up until the program answers with createLocalWorkspace
    // or startFsSync, which complete it.
    m_holding = true;
    askProgram();
}

void OvWorkspacesViewData::askProgram()
{
    if (m_asking.exchange(true))
        return;
    std::shared_ptr<OvWorkspacesAnswer> answer = m_answer;
    // Off this thread: it is the program's (under a manual policy its GUI's),
    // and the service may take long to answer.
    discoveryGroup().addTask(new OvViewTask([this, answer] {
        OvDsId found;
        const bool known = findServerWorkspace(found);
        std::lock_guard<std::mutex> guard(answer->lock);
        if (!answer->alive || !answer->group)
            return;
        answer->group->addTask(new OvViewTask(
            [this, known, found] {
                {
                    std::lock_guard<std::mutex> discoveredGuard(m_discoveredLock);
                    if (known)
                        m_discovered = found;
                }
                m_asking = false;
                if (!m_started && m_listener)
                    m_listener->localWorkspaceNeeded(known, m_view.get());
            },
            answer->group->getManager()));
    }));
}

bool OvWorkspacesViewData::findServerWorkspace(OvDsId& found)
{
    // Without an identity of this computer a "comp_id" test would match the
    // workspaces of every computer that had none either.
    if (getFileSystemId() == 0)
        return false;
    OvVolumeManager* volumes = OvVolumeManager::instance();
    if (!volumes)
        return false;
    const OvServerAddr address = volumes->getServerAddr();
    // No service configured: nothing to ask (and no channel that would ever
    // answer).
    if (address.getHost().empty())
        return false;
    OvRemoteVolume volume(1);
    volume.setServerAddr(address);
    bool result = false;
    try {
        volume.connect(false, false, 0);
        OvDatastoreSession session(&volume, nullptr);
        OvAuthToken token;
        token.setUserId(static_cast<uint32_t>(OvLoginManager::instance().getUserId()));
        token.setRoles(token.getRoles() & ~OvAuthToken::ROLE_SUPERUSER);
        token.setAgentName(L"client bootstrap");
        session.open(token);
        {
            OvQuery query(&session, userRoot(), 0);
            query.setName(L"OVIMPL::OvFolderModuleImpl workspace query");
            query.addTypeTestSpec(ovObjectTypeOf<::OvWorkspace>(), ::OvWorkspace::createLocalWorkspaceTest(), -1, 0);
            OvResultAggregator<::OvWorkspace> results(&session);
            query.execute(&results, OvQuery::NOTIFY_LIVE | OvQuery::NOTIFY_DELETED_CHANGES);
            const ::OvWorkspace* newest = nullptr;
            for (const auto& workspace : results.getResults()) {
                if (!newest || workspace->getTc() > newest->getTc())
                    newest = workspace.get();
            }
            if (newest) {
                found = newest->getPath();
                result = true;
            }
        }
        session.close();
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"workspace query at the service failed: " << e);
        result = false;
    }
    volume.closeChannels();
    return result;
}

void OvWorkspacesViewData::startEngine(::OvWorkspace* workspace)
{
    if (workspace && isMarkedDeleted(workspace)) {
        OV_LOG(s_plog, 6, L"local workspace " << workspace->getPath() << L" is marked deleted: engine not started");
        return;
    }
    if (m_startEngine && OvFsManager::instance())
        m_startEngine(workspace);
}

void OvWorkspacesViewData::finishStart(::OvWorkspace* workspace)
{
    if (OvFsManager* manager = OvFsManager::instance())
        manager->resetInitialSyncListener();
    m_started = true;
    startEngine(workspace);
    if (m_holding.exchange(false))
        baseUpdatesComplete();
}

void OvWorkspacesViewData::createLocalWorkspace(int icon, const OvString& displayName)
{
    OvResultSet* set = getResultSet();
    OvFsManager* manager = OvFsManager::instance();
    if (!set || !manager || m_started)
        return;
    auto workspace = std::make_unique<::OvWorkspace>();
    workspace->setIcon(static_cast<uint32_t>(icon));
    workspace->setDn(displayName);
    if (!workspace->bindToThisComputer()) {
        OV_LOG(s_plog, 5, L"createLocalWorkspace: this computer has no identity");
        return;
    }
    workspace->setResultSet(set);
    const int32_t status = set->saveObject(*workspace);
    if (status != 0) {
        OV_LOG(s_plog, 5, L"createLocalWorkspace: saving failed with " << status);
        return;
    }
    auto* held = dynamic_cast<::OvWorkspace*>(set->waitForObject(std::move(workspace)));
    if (!held)
        return;
    // Refused (logged) when the engine started on another one meanwhile.
    if (!manager->setWorkspace(held->getPath()))
        return;
    finishStart(held);
}

void OvWorkspacesViewData::startFsSync()
{
    OvFsManager* manager = OvFsManager::instance();
    OvDsId discovered;
    {
        std::lock_guard<std::mutex> guard(m_discoveredLock);
        discovered = m_discovered;
    }
    // Nothing to adopt: binding an empty id would start the engine on no
    // workspace.
    if (!manager || m_started || discovered.isEmpty())
        return;
    if (!manager->setWorkspace(discovered))
        return;
    OvResultSet* set = getResultSet();
    auto* workspace = set ? dynamic_cast<::OvWorkspace*>(set->getObject(discovered)) : nullptr;
    if (workspace && workspace->bindToThisComputer())
        set->saveObject(*workspace);
    finishStart(workspace);
}

void OvWorkspacesViewData::notifyUpdatesComplete()
{
    if (m_listener)
        m_listener->updatesComplete(m_view.get());
}

} // namespace OVIMPL
