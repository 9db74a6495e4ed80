#include "OvFsClientStart.h"

#include <memory>

#include "OvDsId.h"
#include "OvException.h"
#include "OvFsDb.h"
#include "OvFsManager.h"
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
    // The local-folder storage provider ("FsSync") is registered here, on
    // the manager's sync engine, once the engine has one.
    manager->setWorkspace(workspace);
    // Root updates wait for the user's bucket's first sync.
    manager->resetInitialSyncListener();
    manager->setUiMessager(std::make_unique<OvFsUiMessager>(publisher, manager->getTaskGroup()));
    try {
        manager->start();
    } catch (const OvException& e) {
        OV_LOG(OvFsManager::s_plog, 5, L"the engine did not start: " << e.getMessage());
        return kStatusFsDbFailed;
    }
    // Never freed: the engine lives until the process ends.
    OvFsManager::setInstance(manager.release());
    return 0;
}
