// The manual policy with a built-in helper: the program polls the helper's
// descriptor for reading on the thread that created the policy and calls
// processNotifications when it is readable. A drain first empties the
// descriptor and, when it leaves callbacks queued (its time slice ran out),
// signals it again, so the program's poll loop needs no rule of its own.
#pragma once

#include "OvManualNotificationPolicy.h"

namespace OVIMPL {

class OvWakeupNotificationHelper;

class OvOnDemandNotificationPolicy : public OvManualNotificationPolicy {
public:
    // Null (logged) when no wake-up descriptor could be made: a policy
    // nobody can wake would hold every callback. When descriptorOut is not
    // null it is an int* that receives the descriptor, which stays owned by
    // the policy. The other two arguments have no effect.
    static OvOnDemandNotificationPolicy* create(unsigned long, void* descriptorOut, unsigned int);

    int processNotifications() override;
    int getDescriptor() const;

private:
    explicit OvOnDemandNotificationPolicy(OvWakeupNotificationHelper* helper);
    OvWakeupNotificationHelper* m_wakeupHelper; // owned by the base
};

} // namespace OVIMPL
