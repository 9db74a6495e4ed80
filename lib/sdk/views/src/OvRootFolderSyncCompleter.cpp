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
#include "OvObjectTypeOf.h"
#include "OvPlatformEvent.h"
#include "OvPlatformEventListener.h"
#include "OvPlatformEventTypes.h"
#include "OvQuery.h"
#include "OvQueryListener.h"
#include "OvRecordChanges.h"
#include "OvRootFolder.h"
#include "OvRootFolderSyncCompleteListener.h"
#include "OvSyncManager.h"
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
            m_owner.handleObject(*object, m_scanning);
    }
    void updatesComplete() override
    {
        m_scanning = false;
        m_owner.handleScanEnd();
    }

private:
    OvRootFolderSyncCompleter& m_owner;
    // Until the first scan's end; the callbacks run one at a time.
    bool m_scanning = true;
};

// Takes the bucket-sync events of the signed-in user: the end of the first
// download means every folder record there is has arrived, even when there
// were none for the query to see. Every bucket-sync event is taken: sync
// starts only after a sign-in, so the first one of a completer made before
// it is when the query can open on the user's bucket.
class OvRootFolderSyncCompleter::PlatformEventListener : public OvPlatformEventListener {
public:
    PlatformEventListener(OvRootFolderSyncCompleter& owner, OvTaskManager* manager)
        : OvPlatformEventListener(manager), m_owner(owner)
    {
        attach();
    }
    ~PlatformEventListener() override { detach(); }

    bool acceptsEvent(OvPlatformEvent* event) override
    {
        return dynamic_cast<const OvBucketSyncEvent*>(event) != nullptr;
    }

    void handleEvent(OvPlatformEvent* event) override
    {
        const auto* sync = dynamic_cast<const OvBucketSyncEvent*>(event);
        if (!sync)
            return;
        m_owner.openQuery();
        const int64_t user = m_owner.watchedUser();
        if (user != -1 && static_cast<int64_t>(sync->getBucket()) == user && sync->areDownloadsComplete())
            m_owner.handleDownloadsComplete();
    }

private:
    OvRootFolderSyncCompleter& m_owner;
};

OvRootFolderSyncCompleter::OvRootFolderSyncCompleter(OV::OvRootFolderSyncCompleteListener* listener)
    : m_listener(listener),
      m_manager(std::make_unique<OvThreadTaskManager>(OvString(L"RootFolderSyncCompleter"), nullptr))
{
    m_manager->start();
    m_group = std::make_unique<OvTaskGroup>(m_manager.get(), true, false);
    m_group->start();

    m_session = std::make_unique<OvDatastoreSession>(m_manager.get());
    // The path stays empty: the session puts the user's bucket in its place.
    m_query = std::make_unique<OvQuery>(m_session.get());
    m_query->setName(OvString(L"RootFolderSyncCompleter"));
    m_query->addTypeTestSpec(ovObjectTypeOf<OvRootFolder>(), nullptr, -1, 0);
    m_query->addTypeTestSpec(ovObjectTypeOf<OvFolder>(), nullptr, -1, 0);
    m_query->addTypeTestSpec(ovObjectTypeOf<OvFileGroup>(), nullptr, -1, 0);
    m_queryListener = std::make_unique<QueryListener>(*this, m_session.get());

    // The events first: a first download that ends while the query opens
    // is heard either way.
    m_eventListener = std::make_unique<PlatformEventListener>(*this, m_manager.get());
    openQuery();
}

void OvRootFolderSyncCompleter::openQuery()
{
    std::lock_guard<std::mutex> guard(m_closeLock);
    if (m_opened || m_closed)
        return;
    // Before a sign-in the bucket would be -1: a superuser's query without a
    // bucket sees every user's records, and the events would be matched
    // against nobody.
    OvLoginManager& login = OvLoginManager::instance();
    if (!login.isLoggedIn())
        return;
    const int32_t user = login.getUserId();
    if (user == -1)
        return;
    m_opened = true;

    OvDsId working;
    OvDsIdManager::instance().getWorkingDsId(login.getBucketId(), working);
    m_session->setDefaultPath(working);
    OvAuthToken token;
    token.setUserId(0);
    token.setRoles(token.getRoles() | OvAuthToken::ROLE_SUPERUSER);
    m_session->open(token);

    m_userId.store(user);
    // Read before the query opens: when the first download is over, the
    // first scan holds every folder record there is, and no event of that
    // download is still to come. One that ends after this read is heard.
    m_scanEndReports.store(OvSyncManager::instance().isBucketDownloaded(user));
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

void OvRootFolderSyncCompleter::handleObject(const OvDatastoreObject& object, bool scanning)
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
    // A scan of records that are all here already has no first one: it
    // answers at its end, unless an unlinked standard root folder is among
    // them.
    if (scanning && m_scanEndReports.load())
        return;
    if (dynamic_cast<const OvFolder*>(&object) || dynamic_cast<const OvFileGroup*>(&object))
        report(false);
}

void OvRootFolderSyncCompleter::handleScanEnd()
{
    m_scanEnded.store(true);
    if (m_scanEndReports.load())
        report(false);
}

void OvRootFolderSyncCompleter::handleDownloadsComplete()
{
    // A bucket-sync event may come while the first scan still delivers the
    // records already stored: answering "no root folder" then would hide an
    // unlinked standard root folder that the scan has yet to hand over.
    m_scanEndReports.store(true);
    if (m_scanEnded.load())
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
    bool opened = false;
    {
        // The shut-down task and the destructor may both get here at once:
        // one of them closes. Once closed is set, the query never opens.
        std::lock_guard<std::mutex> guard(m_closeLock);
        if (m_closed)
            return;
        m_closed = true;
        opened = m_opened;
    }
    if (opened) {
        m_query->close();
        m_session->close();
    }
    // Outside the lock: detaching waits for an event delivery in progress,
    // which may be opening the query.
    m_eventListener->detach();
    m_closedLatch.countDown();
}

} // namespace OVIMPL
