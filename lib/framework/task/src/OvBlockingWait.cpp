/*
 * Waits on a countdown latch, except on an event-loop thread, where it logs the call and returns
 * false at once.
 */
#include "OvBlockingWait.h"

#include "OvCountdown.h"
#include "OvEventLoop.h"
#include "OvLog.h"

bool OvBlockingWait::mayBlock() { return !OvEventLoop::isEventLoopThread(); }

bool OvBlockingWait::wait(OvCountdown& latch, OvLogger* log, const wchar_t* what)
{
    if (!mayBlock()) {
        OV_LOG(log, 5, what << L" called on an event-loop thread");
        return false;
    }
    latch.wait();
    return true;
}
