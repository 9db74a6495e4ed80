#include "OvOrphanManager.h"

#include <ace/Guard_T.h>

#include "OvDatabase.h"
#include "OvDatabaseListener.h"
#include "OvException.h"
#include "OvLocalVolume.h"
#include "OvLocalVolumeLock.h"
#include "OvLog.h"
#include "OvOrphanUpdateRecord.h"
#include "OvQuery.h"
#include "OvRecord.h"
#include "OvTask.h"
#include "OvTaskGroup.h"
#include "OvTestOp.h"

OvLogger* OvOrphanManager::s_plog = ovGetLogger(L"datastore.orphan_mgr");

namespace {

// The orphan update requests among a query's results.
class OvCollectOrphanRequests : public OvDatabaseListener {
public:
    void handleRecord(OvQuery&, std::unique_ptr<OvRecord> record) override
    {
        std::unique_ptr<OvDatastoreObject> object;
        try {
            object = OvDatastoreObject::createFromRecord(std::move(record));
        } catch (const OvException& e) {
            OV_LOG(OvOrphanManager::s_plog, 5, L"invalid object: " << e);
            return;
        }
        auto* request = dynamic_cast<OvOrphanUpdateRecord*>(object.get());
        if (!request) {
            OV_LOG(OvOrphanManager::s_plog, 5, L"invalid object at " << object->getPath());
            return;
        }
        object.release();
        requests.emplace_back(request);
    }
    std::vector<std::unique_ptr<OvOrphanUpdateRecord>> requests;
};

} // namespace

// One run of a batched orphan update.
class OvOrphanMarkerTask : public OvTask {
public:
    OvOrphanMarkerTask(OvOrphanManager& manager, std::unique_ptr<OvOrphanUpdateRecord> record, OvTaskManager* tm)
        : OvTask(-2, tm), m_manager(manager), m_record(std::move(record))
    {
    }

    void execute() override
    {
        const OvDsId collection = m_record->getCollectionPath();
        const OvVolumeStatus status = m_manager.m_volume.updateOrphanMemberships(collection);
        if (status == OvVolume::VOL_STATUS_OK || status == OvVolume::VOL_STATUS_NOT_FOUND) {
            m_manager.m_volume.removeRecord(m_manager.m_token, m_record->getPath(), OvVolume::FLAG_PURGE, 0);
            return;
        }
        OV_LOG(OvOrphanManager::s_plog, 5,
               L"re-scheduling orphan update for collection at " << collection << L" due to volume failure");
        m_manager.addTask(std::move(m_record));
    }

private:
    OvOrphanManager& m_manager;
    std::unique_ptr<OvOrphanUpdateRecord> m_record;
};

OvOrphanManager::OvOrphanManager(OvLocalVolume& volume, OvTaskManager* manager)
    : m_volume(volume), m_group(std::make_unique<OvTaskGroup>(manager, true, true))
{
    m_token.setUserId(0);
    m_token.setRoles(OvAuthToken::ROLE_SUPERUSER);
    m_token.setAgentName(L"OvOrphanManager");
}

OvOrphanManager::~OvOrphanManager()
{
    stop();
}

void OvOrphanManager::start()
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    OV_LOG(s_plog, 8, L"starting...");
    m_started = true;
    try {
        OvQuery query(nullptr, OvPath(OvString(L"/"), L'/'), 0);
        query.setName(L"OvOrphanManager");
        query.addTypeTestSpec(OvObjectType(OvString(L"OvOrphanUpdateRecord")), nullptr, -1, 0);
        query.bindListener(nullptr, OvQuery::NOTIFY_LIVE, false);
        OV_LOG(s_plog, 6, L"querying for existing orphan update records");
        OvCollectOrphanRequests found;
        {
            OvLocalVolumeLock dbLock(m_volume, false);
            ACE_Read_Guard<ACE_RW_Thread_Mutex> state(m_volume.m_stateLock);
            if (!m_volume.m_database || m_volume.m_database->executeQuery(query, found) != OV_DB_SUCCESS)
                OV_THROW(OvVolumeException(L"orphan update query failed"));
        }
        OV_LOG(s_plog, 6, L"found " << found.requests.size() << L" orphan update records");
        for (auto it = found.requests.rbegin(); it != found.requests.rend(); ++it)
            schedule(std::move(*it));
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"error retrieving orphan update records: " << e);
    }
    m_group->start();
}

void OvOrphanManager::stop()
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    if (!m_started)
        return;
    m_started = false;
    m_group->stop();
}

void OvOrphanManager::schedule(std::unique_ptr<OvOrphanUpdateRecord> record)
{
    OV_LOG(s_plog, 7, L"scheduling orphan update for dsid " << record->getCollectionPath());
    addTask(std::move(record));
}

void OvOrphanManager::addTask(std::unique_ptr<OvOrphanUpdateRecord> record)
{
    m_group->addTask(new OvOrphanMarkerTask(*this, std::move(record), m_group->getManager()));
}
