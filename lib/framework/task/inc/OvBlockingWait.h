// The wait of every call that blocks until a peer's reply releases it. The
// replies are read on the event-loop threads, so such a wait made on one of
// them could never end: there it refuses at once instead, with an error line
// naming the call, and the caller reports a system failure.
#pragma once

class OvCountdown;
class OvLogger;

class OvBlockingWait {
public:
    // Waits, without a time-out, until the latch reaches 0 and returns true.
    // On an event-loop thread: logs at error "<what> called on an event-loop
    // thread" to log and returns false without waiting.
    static bool wait(OvCountdown& latch, OvLogger* log, const wchar_t* what);
    // Whether a blocking wait may run on this thread.
    static bool mayBlock();
};
