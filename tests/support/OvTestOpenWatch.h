// Waits for a channel to open: registered as the channel's status listener
// before it connects, it counts a latch down when the channel reports OPEN.
// The owner removes it from the channel before it goes.
#pragma once

#include <ace/OS_NS_sys_time.h>

#include "OvChannelStatusListener.h"
#include "OvCountdown.h"
#include "OvMessageChannel.h"

class OvTestOpenWatch : public OvChannelStatusListener {
public:
    OvTestOpenWatch() : OvChannelStatusListener(static_cast<OvTaskManager*>(nullptr)) {}
    ~OvTestOpenWatch() override { stopStatusDelivery(); }

    void handleChannelStatus(int state) override
    {
        if (state == OvMessageChannel::CHANSTATE_OPEN)
            m_opened.countDown();
    }
    // False when the channel did not open within a minute.
    bool wait() { return m_opened.timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(60)); }

private:
    OvCountdown m_opened{1};
};
