#include "OvTestProcessState.h"

#include "OvConfigLoginHandler.h"
#include "OvEventLoop.h"
#include "OvLoginManager.h"

void OvTestProcessState::OnTestEnd(const ::testing::TestInfo&)
{
    // Each only when the test program made it: making one here would register
    // listeners that a later test counts.
    OvConfigLoginHandler::resetInstance();
    OvLoginManager::resetInstance();
    OvEventLoop::forgetConfiguration();
}
