// A periodic checkpoint thread: runs one pass, waits an interval on a latch,
// runs the next, until it is destroyed. Destruction wakes the thread at once
// and waits for it to end. Owned by OvDatabaseManager (every registered
// database) and by a service SQLite database (its write-ahead log).
#pragma once

#include <functional>

#include <ace/Thread.h>
#include <ace/Time_Value.h>

#include "OvCountdown.h"

class OvCheckpointThread {
public:
    // Seconds between the passes of the manager's thread.
    static constexpr int kIntervalSeconds = 15;

    using Pass = std::function<void()>;

    // Spawns the thread; the first pass runs one interval after the start.
    // A failed spawn throws OvSysException.
    OvCheckpointThread(const ACE_Time_Value& interval, Pass pass);
    ~OvCheckpointThread();
    OvCheckpointThread(const OvCheckpointThread&) = delete;
    OvCheckpointThread& operator=(const OvCheckpointThread&) = delete;

private:
    static ACE_THR_FUNC_RETURN threadEntry(void* arg);
    void run();

    ACE_Time_Value m_interval;
    Pass m_pass;
    OvCountdown m_latch{1};
    ACE_thread_t m_threadId{};
    ACE_hthread_t m_handle{};
};
