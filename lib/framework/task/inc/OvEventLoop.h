// Owns the process-wide reactor that drives all socket I/O and timers of the
// core: creates an epoll reactor when the services start, runs its event
// loop on a small pool of reactor threads and ends it when they stop. One per
// process; start and close are called from the lifecycle thread only.
#pragma once

#include <vector>

#include <ace/Thread.h>
#include <ace/Time_Value.h>

#include "OvConfigListener.h"
#include "OvLifecycleListener.h"

class OvLogger;

class OvEventLoop : public OvConfigListener, public OvLifecycleListener {
public:
    static constexpr size_t kReactorStackSize = 256000;

    static OvEventLoop* instance();

    using OvLifecycleListener::getName;

    // Reads "event_loop"/"num_threads" (default 1) once.
    void configure(const OvConfigElement& root) override;
    void reconfigure(const OvConfigElement&) override {}

    void initialize() override {}
    // Installs a new epoll reactor as the process-wide reactor and runs
    // the requested reactor threads on it, also after a close. Does nothing
    // while running. Throws OvSysException when a thread cannot be spawned
    // (threads already spawned stay).
    void start() override;
    void stop() override { close(); }
    void cleanup() override {}

    // Ends the event loop, joins the reactor threads and removes the reactor.
    // Does nothing when not running.
    void close();

    // When the instance was made: it reads the configuration again at the
    // next configure, and asks for no reactor thread until then, as in a new
    // process. For a program that runs many independent cases in one
    // process (the test programs, between tests).
    static void forgetConfiguration();

    // The count for the next start (and the one reported until then).
    void setNumThreads(int n) { m_numThreads = m_requestedThreads = n; }
    // The running reactor threads; 0 after close until the next start.
    int getNumThreads() const { return m_numThreads; }
    bool isRunning() const { return m_running; }
    // Whether the calling thread runs a reactor loop of this process. Code
    // that blocks until a reply arrives checks it first: a reply is read on
    // these threads, so a wait there could never end.
    static bool isEventLoopThread();

    // The clock the reactor's timers (connection timeouts, heartbeats,
    // delayed connects) are scheduled and expired by; null: the system
    // clock. Applies to the running reactor and to every later start. Tests
    // step it by hand to show hours of timer behaviour without waiting.
    using TimerClock = ACE_Time_Value (*)();
    static void setTimerClock(TimerClock now);
    // The time on the clock the timers run on.
    static ACE_Time_Value timerNow();
    // Makes the reactor threads look at their timers again at once (after
    // the timer clock moved). Does nothing when not running.
    void wakeUp();

private:
    OvEventLoop();
    ~OvEventLoop() override;

    static ACE_THR_FUNC_RETURN reactorThreadEntry(void* first);
    // Thread body; throws OvSysException when the reactor fails.
    static int runOneReactorThread(bool first);

    static OvLogger* s_plog;

    std::vector<ACE_thread_t> m_threadIds;
    int m_numThreads = 0;
    // What configure or setNumThreads asked for. close clears m_numThreads
    // but not this: the configuration is read only once, so a start after a
    // lifecycle stop would otherwise fork no reactor thread, and every socket
    // and timer would stop without a word.
    int m_requestedThreads = 0;
    bool m_running = false;
    bool m_configured = false;
};
