#include "OvOnDemandNotificationPolicy.h"

#include <memory>

#include <ace/Guard_T.h>
#include <ace/Recursive_Thread_Mutex.h>

#include "OvLog.h"
#include "OvPlatformError.h"
#include "OvTaskManager.h"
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
    // Emptied under the queue's lock, which producers hold while they queue
    // and signal: a byte read here belongs to a callback about to run, and a
    // callback queued after the lock is let go makes the descriptor readable
    // again. Drained outside the lock, a producer could signal in between and
    // leave the owner a wake-up with nothing queued.
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(getTaskManager()->getLock());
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
