#include "OvTestProcessState.h"

#include "OvConfigLoginHandler.h"
#include "OvConfigManager.h"
#include "OvEventLoop.h"
#include "OvFileChannelConfig.h"
#include "OvLoginManager.h"
#include "OvStorageManager.h"
#include "OvSyncManager.h"
#include "OvThreadTaskManager.h"
#include "OvTimeUtil.h"

void OvTestProcessState::OnTestEnd(const ::testing::TestInfo&)
{
    // Each only when the test program made it: making one here would register
    // listeners that a later test counts.
    OvConfigLoginHandler::resetInstance();
    OvLoginManager::resetInstance();
    OvSyncManager::resetInstance();
    OvStorageManager::resetInstance();
    OvFileChannelConfig::resetInstance();
    OvEventLoop::forgetConfiguration();
    OvThreadTaskManager::forgetConfiguration();
    OvConfigManager::resetInstance();
    setCurrentTimeMillisClock(nullptr);
}
