#include "OvRootFolderSyncCompleter.h"

#include <cstdint>
#include <mutex>

#include <ace/Time_Value.h>

#include "OvAuthToken.h"
#include "OvDatastoreObject.h"
#include "OvDatastoreSession.h"
#include "OvDsId.h"
#include "OvDsIdManager.h"
#include "OvException.h"
#include "OvFileGroup.h"
#include "OvFolder.h"
#include "OvLog.h"
#include "OvLoginManager.h"
#include "OvObjectType.h"
#include "OvPlatformEvent.h"
#include "OvPlatformEventListener.h"
#include "OvPlatformEventTypes.h"
#include "OvQuery.h"
#include "OvQueryListener.h"
#include "OvRecordChanges.h"
#include "OvRootFolder.h"
#include "OvRootFolderSyncCompleteListener.h"
#include "OvTaskGroup.h"
#include "OvTestOp.h"
#include "OvThreadTaskManager.h"
#include "OvViewTask.h"

namespace OVIMPL {

OvLogger* OvRootFolderSyncCompleter::s_plog = ovGetLogger(L"sdk.OvRootFolderSyncCompleter");

class OvRootFolderSyncCompleter::QueryListener : public OvQueryListener {
public:
    QueryListener(OvRootFolderSyncCompleter& owner, OvDatastoreSession* session)
        : OvQueryListener(session), m_owner(owner)
    {
    }
    ~QueryListener() override { cancel(); }

    void handleUpdate(std::unique_ptr<OvDatastoreObject> object, std::unique_ptr<OvRecordChanges>, bool) override
    {
        if (object)
            m_owner.handleObject(*object);
    }

private:
    OvRootFolderSyncCompleter& m_owner;
};

// Takes the bucket-sync events of the signed-in user: the end of the first
// download means every folder record there is has arrived, even when there
// were none for the query to see.
class OvRootFolderSyncCompleter::PlatformEventListener : public OvPlatformEventListener {
public:
    PlatformEventListener(OvRootFolderSyncCompleter& owner, OvTaskManager* manager)
        : OvPlatformEventListener(manager), m_owner(owner), m_userId(OvLoginManager::instance().getUserId())
    {
        attach();
    }
    ~PlatformEventListener() override { detach(); }

    bool acceptsEvent(OvPlatformEvent* event) override
    {
        const auto* sync = dynamic_cast<const OvBucketSyncEvent*>(event);
        return sync && static_cast<int64_t>(sync->getBucket()) == m_userId;
    }

    void handleEvent(OvPlatformEvent* event) override
    {
        const auto* sync = dynamic_cast<const OvBucketSyncEvent*>(event);
        if (sync && sync->areDownloadsComplete())
            m_owner.report(false);
    }

private:
    OvRootFolderSyncCompleter& m_owner;
    int64_t m_userId;
};

OvRootFolderSyncCompleter::OvRootFolderSyncCompleter(OV::OvRootFolderSyncCompleteListener* listener)
    : m_listener(listener),
      m_manager(std::make_unique<OvThreadTaskManager>(OvString(L"RootFolderSyncCompleter"), nullptr))
{
    m_manager->start();
    m_group = std::make_unique<OvTaskGroup>(m_manager.get(), true, false);
    m_group->start();

    m_session = std::make_unique<OvDatastoreSession>(m_manager.get());
    OvDsId working;
    OvDsIdManager::instance().getWorkingDsId(OvLoginManager::instance().getBucketId(), working);
    m_session->setDefaultPath(working);
    OvAuthToken token;
    token.setUserId(0);
    token.setRoles(token.getRoles() | OvAuthToken::ROLE_SUPERUSER);
    m_session->open(token);

    // The path stays empty: the session puts the user's bucket in its place.
    m_query = std::make_unique<OvQuery>(m_session.get());
    m_query->setName(OvString(L"RootFolderSyncCompleter"));
    m_query->addTypeTestSpec(OvObjectType(OvString(L"OvRootFolder")), nullptr, -1, 0);
    m_query->addTypeTestSpec(OvObjectType(OvString(L"OvFolder")), nullptr, -1, 0);
    m_query->addTypeTestSpec(OvObjectType(OvString(L"OvFileGroup")), nullptr, -1, 0);

    m_eventListener = std::make_unique<PlatformEventListener>(*this, m_manager.get());
    m_queryListener = std::make_unique<QueryListener>(*this, m_session.get());
    m_query->open(m_queryListener.get(), OvQuery::NOTIFY_LIVE | OvQuery::NOTIFY_DELETED_CHANGES, false);
}

OvRootFolderSyncCompleter::~OvRootFolderSyncCompleter()
{
    // No report starts from here on; one already past the test finishes
    // before the listeners below are gone, each waiting for a delivery in
    // progress.
    m_reported.store(true);
    closeSources();
    m_group->stop();
    m_eventListener.reset();
    m_queryListener.reset();
    // A report that passed its test before the store above may have queued
    // its shut-down since: dropped unrun.
    m_group->stop();
    m_manager->stop();
}

bool OvRootFolderSyncCompleter::waitUntilClosed(const ACE_Time_Value& deadline)
{
    return m_closedLatch.timedWait(deadline);
}

OvTaskManager* OvRootFolderSyncCompleter::getTaskManager() const
{
    return m_manager.get();
}

void OvRootFolderSyncCompleter::handleObject(const OvDatastoreObject& object)
{
    if (const auto* root = dynamic_cast<const OvRootFolder*>(&object)) {
        const uint32_t type = root->getFolderType();
        // One of the account's standard folders (documents, pictures, music,
        // videos) that no computer has linked yet: a new installation may
        // offer it. Any other root folder says nothing.
        if (type >= OvFolder::kDocumentsFolder && type <= OvFolder::kVideosFolder &&
            root->getWorkspaceMap().empty())
            report(true);
        return;
    }
    if (dynamic_cast<const OvFolder*>(&object) || dynamic_cast<const OvFileGroup*>(&object))
        report(false);
}

void OvRootFolderSyncCompleter::report(bool withRootFolder)
{
    if (m_reported.exchange(true))
        return;
    OV_LOG(s_plog, 7, L"root folder sync complete: " << (withRootFolder ? L"true" : L"false"));
    if (m_listener) {
        try {
            m_listener->rootFolderSyncComplete(withRootFolder);
        } catch (...) {
            // The program's exception must not end a worker of the core.
            OV_LOG(s_plog, 5, L"rootFolderSyncComplete threw");
        }
    }
    m_group->addTask(new OvViewTask([this] { closeSources(); }, m_manager.get()));
}

void OvRootFolderSyncCompleter::closeSources()
{
    // The shut-down task and the destructor may both get here at once;
    // neither the detach nor the query's close may run twice together.
    std::lock_guard<std::mutex> guard(m_closeLock);
    if (m_closed)
        return;
    m_closed = true;
    m_query->close();
    m_session->close();
    m_eventListener->detach();
    m_closedLatch.countDown();
}

} // namespace OVIMPL
