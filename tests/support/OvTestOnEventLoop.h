// Runs a function once on one of the event loop's threads (the loop must be
// running) and waits, at most a minute, for it to return.
#pragma once

#include <functional>

#include <ace/Event_Handler.h>
#include <ace/OS_NS_sys_time.h>
#include <ace/Reactor.h>

#include "OvCountdown.h"

class OvTestOnEventLoop : public ACE_Event_Handler {
public:
    template <class F>
    static bool run(F function)
    {
        OvTestOnEventLoop handler(function);
        if (ACE_Reactor::instance()->schedule_timer(&handler, nullptr, ACE_Time_Value::zero) == -1)
            return false;
        return handler.m_done.timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(60));
    }

    int handle_timeout(const ACE_Time_Value&, const void*) override
    {
        m_function();
        m_done.countDown();
        return 0;
    }

private:
    template <class F>
    explicit OvTestOnEventLoop(F function) : m_function(function)
    {
    }
    std::function<void()> m_function;
    OvCountdown m_done{1};
};
