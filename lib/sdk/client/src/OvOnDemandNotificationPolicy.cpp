#include "OvOnDemandNotificationPolicy.h"

#include <memory>

#include "OvLog.h"
#include "OvPlatformError.h"
#include "OvWakeupNotificationHelper.h"

namespace OVIMPL {

namespace {
OvLogger* onDemandPolicyLog()
{
    static OvLogger* const log = ovGetLogger(L"sdk.notification_policy");
    return log;
}
} // namespace

OvOnDemandNotificationPolicy* OvOnDemandNotificationPolicy::create(unsigned long, void* descriptorOut, unsigned int)
{
    auto helper = std::make_unique<OvWakeupNotificationHelper>();
    if (!helper->isValid()) {
        OV_LOG(onDemandPolicyLog(), 5, L"createOnDemandNotificationPolicy: no wake-up descriptor, error "
                                           << ovplatform::getLastError());
        return nullptr;
    }
    auto* policy = new OvOnDemandNotificationPolicy(helper.release());
    if (descriptorOut)
        *static_cast<int*>(descriptorOut) = policy->getDescriptor();
    return policy;
}

OvOnDemandNotificationPolicy::OvOnDemandNotificationPolicy(OvWakeupNotificationHelper* helper)
    : OvManualNotificationPolicy(helper), m_wakeupHelper(helper)
{
}

int OvOnDemandNotificationPolicy::processNotifications()
{
    // Emptied before the queue is read: a callback queued from now on makes
    // the descriptor readable again rather than being missed.
    m_wakeupHelper->drain();
    const int left = OvManualNotificationPolicy::processNotifications();
    if (left > 0)
        m_wakeupHelper->signal();
    return left;
}

int OvOnDemandNotificationPolicy::getDescriptor() const
{
    return m_wakeupHelper->descriptor();
}

} // namespace OVIMPL
