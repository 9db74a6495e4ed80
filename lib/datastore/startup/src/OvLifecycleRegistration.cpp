#include "OvLifecycleRegistration.h"

#include <ace/Init_ACE.h>

#include "OvDatabaseManager.h"
#include "OvDsIdManager.h"
#include "OvEventLoop.h"
#include "OvLifecycleListener.h"
#include "OvLifecycleManager.h"
#include "OvLoginManager.h"
#include "OvMessageLimits.h"
#include "OvPlatformEventManager.h"
#include "OvProtocolCore.h"
#include "OvProtocolManager.h"
#include "OvRecordSchemaManager.h"
#include "OvThreadTaskManager.h"

namespace {

// A service that only has to exist from its step on.
template <class F>
std::function<OvLifecycleListener*()> create(F instance)
{
    return [instance]() -> OvLifecycleListener* {
        instance();
        return nullptr;
    };
}

// A service that takes part in the lifecycle.
template <class F>
std::function<OvLifecycleListener*()> listen(F instance)
{
    return [instance]() -> OvLifecycleListener* { return instance(); };
}

// The services of the subsystems that are not part of the library yet keep
// their place here with no way to obtain them; each joins with its subsystem.
std::vector<OvLifecycleStep> buildOrder()
{
    const std::function<OvLifecycleListener*()> notBuilt;
    return {
        {L"OvPlatformEventManager", true, listen([] { return OvPlatformEventManager::instance(); })},
        {L"OvThreadTaskManager", true, listen([] { return OvThreadTaskManager::instance(); })},
        {L"OvLoginManager", false, create([] { OvLoginManager::instance(); })},
        {L"OvEventLoop", true, listen([] { return OvEventLoop::instance(); })},
        {L"OvProtocolManager", false, create([] { OvProtocolManager::instance(); })},
        {L"OvPlatformMonitorAgent", false, notBuilt},
        {L"OvProtocolCore", false, create([] {
             OvProtocolCore::instance();
             // The frame reader's length limits are protocol settings too.
             OvMessageLimits::instance();
         })},
        {L"OvConfigLoginHandler", true, notBuilt},
        {L"OvConnectionManager", true, notBuilt},
        {L"OvMetricConnectionManager", true, notBuilt},
        {L"OvMetricEventAggregator", false, notBuilt},
        // Created at its first step, it joins the lifecycle only here.
        {L"OvPlatformMonitorAgent", true, notBuilt},
        {L"OvVolumeManager", true, notBuilt},
        {L"OvFileCacheManager", true, notBuilt},
        {L"OvClientFileQuotaManager", true, notBuilt},
        {L"OvDiffSyncManager", true, notBuilt},
        {L"OvSyncManager", true, notBuilt},
        {L"OvSyncStatusManager", true, notBuilt},
        {L"OvDatastoreAllocator", true, notBuilt},
        {L"OvUserBootstrapManager", false, notBuilt},
        {L"OvDatastoreAuthHandler", true, notBuilt},
        {L"OvLoginRecorder", true, notBuilt},
        {L"OvLogRequestManager", true, notBuilt},
        {L"OvQuotaManager", true, notBuilt},
        {L"OvThumbnailManager", true, notBuilt},
        {L"OvCURLLifecycle", true, notBuilt},
        {L"OvRecordSchemaManager", false, create([] { OvRecordSchemaManager::instance(); })},
        {L"OvDatabaseManager", false, create([] { OvDatabaseManager::instance(); })},
        {L"OvDsIdManager", false, create([] { OvDsIdManager::instance(); })},
        {L"OvClientEventAggregator", true, notBuilt},
        {L"OvStorageConfig", false, notBuilt},
        {L"OvListenForConnections", true, notBuilt},
    };
}

} // namespace

const std::vector<OvLifecycleStep>& getLifecycleOrder()
{
    static const std::vector<OvLifecycleStep> order = buildOrder();
    return order;
}

void registerLifecycleListeners()
{
    ACE::init();
    registerLifecycleListeners(*OvLifecycleManager::instance(), getLifecycleOrder());
}

void registerLifecycleListeners(OvLifecycleManager& manager, const std::vector<OvLifecycleStep>& steps)
{
    for (const OvLifecycleStep& step : steps) {
        if (!step.obtain)
            continue;
        OvLifecycleListener* listener = step.obtain();
        if (step.registered && listener)
            manager.addListener(listener);
    }
}
