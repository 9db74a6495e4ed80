#include "OvLifecycleRegistration.h"

#include <memory>

#include <ace/Init_ACE.h>

#include "OvClientEventAggregator.h"
#include "OvClientFileQuotaManager.h"
#include "OvCURLLifecycle.h"
#include "OvConfigElement.h"
#include "OvConfigLoginHandler.h"
#include "OvConfigUserLoader.h"
#include "OvConnectionManager.h"
#include "OvDatabaseManager.h"
#include "OvDatastoreAllocator.h"
#include "OvDatastoreAuthHandler.h"
#include "OvDiffSyncClientManager.h"
#include "OvDiffSyncService.h"
#include "OvDsIdManager.h"
#include "OvEventLoop.h"
#include "OvFileCacheManager.h"
#include "OvFileChannelConfig.h"
#include "OvFileGroupSaveCallbacks.h"
#include "OvLifecycleListener.h"
#include "OvLifecycleManager.h"
#include "OvListenForConnections.h"
#include "OvLocalSavedLoginStore.h"
#include "OvLogRequestManager.h"
#include "OvLoginManager.h"
#include "OvLoginRecorder.h"
#include "OvLoginRecording.h"
#include "OvMessageLimits.h"
#include "OvPeerLimits.h"
#include "OvMetricConnectionManager.h"
#include "OvMetricEventAggregator.h"
#include "OvObjectFactory.h"
#include "OvObjectManager.h"
#include "OvObjectType.h"
#include "OvPlatformEventManager.h"
#include "OvPlatformMonitorAgent.h"
#include "OvProtocolCore.h"
#include "OvProtocolManager.h"
#include "OvQuotaManager.h"
#include "OvRecordSchemaManager.h"
#include "OvRelayClientBootstrap.h"
#include "OvRelaySyncServerLink.h"
#include "OvRelayVolumeFactory.h"
#include "OvServedChannels.h"
#include "OvShareListRecipientLookup.h"
#include "OvStopServing.h"
#include "OvStorageConfig.h"
#include "OvStorageManager.h"
#include "OvSyncManager.h"
#include "OvSyncStatusManager.h"
#include "OvThreadTaskManager.h"
#include "OvThumbnailManager.h"
#include "OvUserBootstrapManager.h"
#include "OvVolumeManager.h"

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

OvLifecycleListener* listenForConnections()
{
    static OvListenForConnections* s_instance = new OvListenForConnections(); // kept until process exit
    return s_instance;
}

OvLifecycleListener* stopServing()
{
    static OvStopServing* s_instance = new OvStopServing(); // kept until process exit
    return s_instance;
}

// The process-wide services in their start-up order.
std::vector<OvLifecycleStep> buildOrder()
{
    return {
        {L"OvPlatformEventManager", true, listen([] { return OvPlatformEventManager::instance(); })},
        {L"OvThreadTaskManager", true, listen([] { return OvThreadTaskManager::instance(); })},
        {L"OvLoginManager", false, create([] {
             // The saved login lives in the local volume, which the login
             // manager cannot name itself.
             OvLoginManager& logins = OvLoginManager::instance();
             if (!logins.hasSavedLoginStore())
                 logins.setSavedLoginStore(std::make_shared<OvLocalSavedLoginStore>());
         })},
        {L"OvEventLoop", true, listen([] { return OvEventLoop::instance(); })},
        {L"OvProtocolManager", false, create([] { OvProtocolManager::instance(); })},
        {L"OvPlatformMonitorAgent", false, create([] { OvPlatformMonitorAgent::instance(); })},
        {L"OvProtocolCore", false, create([] {
             OvProtocolCore::instance();
             // The frame reader's length limits are protocol settings too.
             OvMessageLimits::instance();
             OvPeerLimits::instance();
         })},
        {L"OvConfigLoginHandler", true, listen([] { return &OvConfigLoginHandler::instance(); }), {L"login"}},
        {L"OvConnectionManager", true, listen([] { return &OvConnectionManager::instance(); }),
         {L"listen", L"proxy", L"ssl", L"upload_throttle"}},
        {L"OvMetricConnectionManager", true, listen([] { return &OvMetricConnectionManager::instance(); }),
         {L"metrics"}},
        {L"OvMetricEventAggregator", false, create([] { OvMetricEventAggregator::instance(); })},
        // Created at its first step, it joins the lifecycle only here.
        {L"OvPlatformMonitorAgent", true, listen([] { return &OvPlatformMonitorAgent::instance(); }), {L"vantry"}},
        {L"OvVolumeManager", true, listen([] {
             // Remote volumes, and the first start of a client volume, come
             // from the relay layer above the manager.
             OvVolumeManager* volumes = OvVolumeManager::instance();
             volumes->setRemoteVolumeFactory(&OvRelayVolumeFactory::instance());
             // Configured volumes prune the versions of their file groups.
             volumes->setFileGroupCallbacks(&OvStandardFileGroupCallbacks::instance());
             // Each saved record's bytes count in its bucket's quota record.
             volumes->setResourceAccounting(&OvQuotaManager::instance());
             // Conflict copies of another user's versions are named after
             // that user's e-mail from the share list.
             OvShareRecipientLookup::install(&OvShareListRecipientLookup::instance());
             OvClientVolumeBootstrap::install(&OvRelayClientBootstrap::instance());
             return volumes;
         }),
         {L"volume_manager"}},
        {L"OvFileCacheManager", true, listen([] { return &OvFileCacheManager::instance(); }), {L"file_cache"}},
        {L"OvClientFileQuotaManager", true, listen([] { return &OvClientFileQuotaManager::instance(); })},
        // Installs itself as the upload queue's differential sync manager
        // when its section enables it; it starts before the sync manager.
        {L"OvDiffSyncManager", true, listen([] { return &OvDiffSyncClientManager::instance(); }),
         {L"diff_sync_manager"}},
        {L"OvSyncManager", true, listen([] {
             // Its remote volumes are the relay layer's, beside it.
             OvSyncManager& sync = OvSyncManager::instance();
             sync.setServerLink(&OvRelaySyncServerLink::instance());
             return &sync;
         }),
         {L"sync_manager"}},
        {L"OvSyncStatusManager", true, listen([] { return &OvSyncStatusManager::instance(); })},
        {L"OvDatastoreAllocator", true, listen([] {
             // The volume manager offers its user volumes to new users
             // through the allocator, which sits above it.
             OvDatastoreAllocator& allocator = OvDatastoreAllocator::instance();
             OvVolumeManager::instance()->setUserVolumeAssignment(&allocator);
             // It also moves users whose file-server directory local storage
             // does not hold.
             OvStorageManager::instance().setFileServerReassignment(&allocator);
             return &allocator;
         })},
        {L"OvUserBootstrapManager", false, create([] { OvUserBootstrapManager::instance(); })},
        {L"OvDatastoreAuthHandler", true, listen([] { return &OvDatastoreAuthHandler::instance(); }),
         {L"auth_handler"}},
        {L"OvLoginRecorder", true, listen([] {
             // The accepting end reports logins below the datastore.
             OvLoginRecorder& recorder = OvLoginRecorder::instance();
             OvLoginRecording::install(&recorder);
             return &recorder;
         })},
        {L"OvLogRequestManager", true, listen([] { return OvLogRequestManager::instance(); })},
        {L"OvQuotaManager", true, listen([] { return &OvQuotaManager::instance(); })},
        {L"OvThumbnailManager", true, listen([] { return &OvThumbnailManager::instance(); }), {L"thumbnail_manager"}},
        {L"OvCURLLifecycle", true, listen([] { return &OvCURLLifecycle::instance(); }), {L"http_device"}},
        {L"OvRecordSchemaManager", false, create([] { OvRecordSchemaManager::instance(); })},
        {L"OvDatabaseManager", false, create([] { OvDatabaseManager::instance(); })},
        {L"OvDsIdManager", false, create([] { OvDsIdManager::instance(); })},
        {L"OvClientEventAggregator", true, listen([] { return &OvClientEventAggregator::instance(); })},
        // Stored file content: it serves the connections' file payloads from
        // here on, and the storage configuration fills it.
        {L"OvStorageManager", false, create([] {
             OvStorageManager::instance();
             // The file channel's settings come with the stored content it
             // serves.
             OvFileChannelConfig::instance();
         })},
        {L"OvStorageConfig", false, create([] { OvStorageConfig::instance(); })},
        {L"OvListenForConnections", true, listen(listenForConnections), {L"listen"}},
    };
}

std::vector<OvLifecycleStep> buildServerSteps()
{
    return {
        // After every service of the order: it creates its users through the
        // authentication handler, which needs the volumes started.
        {L"OvConfigUserLoader", true, listen([] { return &OvConfigUserLoader::instance(); }), {L"user_database"}},
        // The channel types peers may ask this end for (the volume relay
        // server among them) come from "served_channels": the list must
        // exist before the configuration is read, or it stays empty and every
        // creation is refused.
        {L"OvServedChannels", false, create([] { OvServedChannels::instance(); }), {L"served_channels"}},
        // Answers the differential uploads clients ask for, once the volumes
        // and the storage run; off unless its section enables it.
        {L"OvDiffSyncService", true, listen([] { return &OvDiffSyncService::instance(); }), {L"diff_sync_service"}},
        // Last, so that it stops first: the connections, and the requests in
        // flight on them, end before any service they use stops (the volumes
        // above all).
        {L"OvStopServing", true, listen(stopServing)},
    };
}

bool isServableChannel(const OvString& type)
{
    const OvObjectType& found = OvObjectManager::instance().findFactory(type)->getType();
    return found.getName() == type && found.isA(OvString(L"OvMessageChannel"));
}

} // namespace

const std::vector<OvLifecycleStep>& getLifecycleOrder()
{
    static const std::vector<OvLifecycleStep> order = buildOrder();
    return order;
}

const std::vector<OvLifecycleStep>& getServerSteps()
{
    static const std::vector<OvLifecycleStep> steps = buildServerSteps();
    return steps;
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

std::vector<OvString> findMissingServices(const OvConfigElement& root, const std::vector<OvLifecycleStep>& steps)
{
    std::vector<OvString> missing;
    for (const OvLifecycleStep& step : steps) {
        if (step.obtain)
            continue;
        for (const wchar_t* section : step.sections) {
            if (root.getChild(section)) {
                missing.push_back(OvString(step.service) + L" (needed by the \"" + section + L"\" section)");
                break;
            }
        }
    }
    std::vector<const OvConfigElement*> channels;
    root.getChildren(L"served_channels/channel", channels, false);
    for (const OvConfigElement* channel : channels) {
        const OvString type = channel->getAttribute(L"type", false);
        if (!type.empty() && !isServableChannel(type))
            missing.push_back(type + L" (a channel type the \"served_channels\" section lists)");
    }
    return missing;
}
