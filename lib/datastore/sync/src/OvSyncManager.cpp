#include "OvSyncManager.h"

#include <ace/Guard_T.h>
#include <ace/Recursive_Thread_Mutex.h>

#include "OvBoolOp.h"
#include "OvCompOp.h"
#include "OvLog.h"
#include "OvPath.h"
#include "OvRecord.h"
#include "OvValue.h"

OvLogger* OvSyncManager::s_plog = ovGetLogger(L"sync.manager");

namespace {

const OvString kFileGroup(L"OvFileGroup");

OvPath recordPath(const OvRecord& record)
{
    OvPath path;
    record.getPathField("p", path);
    return path;
}

bool apply(const std::shared_ptr<const OvTestOp>& slot, const OvRecord& record)
{
    const std::shared_ptr<const OvTestOp> test = std::atomic_load(&slot);
    return test && test->test(record);
}

} // namespace

const OvSyncRequirement& OvSyncRequirement::instance() { return OvSyncManager::instance(); }

OvSyncManager& OvSyncManager::instance()
{
    static ACE_Recursive_Thread_Mutex lock;
    static OvSyncManager* manager = nullptr;
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(lock);
    if (!manager)
        manager = new OvSyncManager(); // process lifetime: queried from index callbacks until exit
    return *manager;
}

OvSyncManager::OvSyncManager() : m_metaSyncTest(createMetaSyncTest()) {}

OvSyncManager::~OvSyncManager() = default;

std::unique_ptr<OvTestOp> OvSyncManager::createMetaSyncTest()
{
    // "f" is stored unsigned; the constants must be too, to compare equal.
    auto notSynced = std::make_unique<OvEqualOp>("fs", OvValue(false), true);
    auto notFlag6 = std::make_unique<OvNotEqualOp>("f", OvValue(6u), true);
    auto notFlag12 = std::make_unique<OvNotEqualOp>("f", OvValue(12u), true);
    return std::make_unique<OvAndOp>(
        std::make_unique<OvAndOp>(std::move(notSynced), std::move(notFlag12)), std::move(notFlag6));
}

bool OvSyncManager::isMetaSyncRequired(const OvRecord& record) const
{
    const bool required = apply(m_metaSyncTest, record);
    OV_LOG(s_plog, 9, L"SyncIndex: meta sync required = " << required << L" for " << recordPath(record));
    return required;
}

bool OvSyncManager::isFileSyncRequired(const OvRecord& record) const
{
    const bool required = record.getObjectType().isA(kFileGroup) && apply(m_fileSyncTest, record);
    OV_LOG(s_plog, 9, L"SyncIndex: file sync required = " << required << L" for " << recordPath(record));
    return required;
}

void OvSyncManager::setMetaSyncTest(std::unique_ptr<OvTestOp> test)
{
    std::atomic_store(&m_metaSyncTest, std::shared_ptr<const OvTestOp>(std::move(test)));
}

void OvSyncManager::setFileSyncTest(std::unique_ptr<OvTestOp> test)
{
    std::atomic_store(&m_fileSyncTest, std::shared_ptr<const OvTestOp>(std::move(test)));
}
