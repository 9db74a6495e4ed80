#include "OvFsClientStart.h"

#include <memory>

#include "OvDsId.h"
#include "OvException.h"
#include "OvFsDb.h"
#include "OvFsManager.h"
#include "OvFsSyncStorageProvider.h"
#include "OvFsUiMessager.h"
#include "OvLog.h"

int32_t OvFsClientStart::start(const OvString& dataDirectory, const OvDsId& workspace,
                               OvUiMessagePublisher* publisher)
{
    if (OvFsManager::instance())
        return 0;
    auto manager = std::make_unique<OvFsManager>(dataDirectory);
    if (!manager->getFsDb().initialize()) {
        OV_LOG(OvFsManager::s_plog, 5, L"the local file database in " << dataDirectory << L" did not open");
        return kStatusFsDbFailed;
    }
    // The versions the engine links name their files through it.
    OvFsSyncStorageProvider& provider = OvFsSyncStorageProvider::install(&manager->getFsDb());
    manager->setWorkspace(workspace);
    // Root updates wait for the user's bucket's first sync.
    manager->resetInitialSyncListener();
    manager->setUiMessager(std::make_unique<OvFsUiMessager>(publisher, manager->getTaskGroup()));
    try {
        manager->start();
    } catch (const OvException& e) {
        OV_LOG(OvFsManager::s_plog, 5, L"the engine did not start: " << e.getMessage());
        provider.setFsDb(nullptr);
        return kStatusFsDbFailed;
    }
    // Never freed: the engine lives until the process ends.
    OvFsManager::setInstance(manager.release());
    return 0;
}
