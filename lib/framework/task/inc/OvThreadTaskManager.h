// Runs tasks on a pool of worker threads in strict queue order. The shared
// instance (instance()) is the default manager of every task and group made
// without one; it is started and stopped by the lifecycle manager. Other
// instances are started and stopped by their owners.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include <ace/Condition_Recursive_Thread_Mutex.h>
#include <ace/Condition_Thread_Mutex.h>
#include <ace/Thread.h>
#include <ace/Thread_Mutex.h>

#include "OvConfigListener.h"
#include "OvTaskManager.h"

class OvTaskLockGuard;
class OvTaskThreadInitializer;

class OvThreadTaskManager : public OvTaskManager, public OvConfigListener {
public:
    static constexpr size_t kWorkerStackSize = 256000;

    static OvThreadTaskManager* instance();

    // A private pool; takes the initializer (may be null). Starts with
    // processors + 1 threads; owners usually call setNumThreads first. It
    // never reads configuration.
    OvThreadTaskManager(const OvString& name, OvTaskThreadInitializer* initializer);
    // Stops the workers; tasks still queued stay with their creators.
    ~OvThreadTaskManager() override;

    // Creates the workers (when not running). Throws OvSysException when a
    // thread cannot be created; threads created before keep running.
    void start() override;
    // Lets each worker run every task already due, then joins them. Tasks due
    // later stay queued for the next start. Not from a worker thread.
    void stop() override;
    bool isWorkerThread() override;
    void schedule(OvTask* task) override;

    // Shared instance: reads "task_manager" ("num_threads" required,
    // "remote_volume_threads" default 0) until a configuration had it.
    void configure(const OvConfigElement& root) override;
    void reconfigure(const OvConfigElement&) override {}

    // When the shared instance was made: it reads the configuration again at
    // the next configure and takes the default thread counts for its next
    // start, as in a new process. For a program that runs many independent
    // cases in one process (the test programs, between tests).
    static void forgetConfiguration();

    // Takes effect at the next start.
    void setNumThreads(int n);
    // The thread count for remote-volume work.
    int getRemoteVolumeThreads();
    bool isRunning();

private:
    OvThreadTaskManager(); // the shared instance

    static ACE_THR_FUNC_RETURN workerEntry(void* arg);
    void workerLoop();
    // Wakes one sleeping worker unless all sleepers are being woken; the lock
    // is held.
    void wakeOneWorker();

    bool m_running = false;
    bool m_configured = false;
    int m_remoteVolumeThreads = 0;
    std::vector<std::pair<ACE_hthread_t, ACE_thread_t>> m_workers;
    std::unique_ptr<OvTaskThreadInitializer> m_initializer;
    ACE_Condition_Recursive_Thread_Mutex m_wake;
    // Workers that have come out of the thread library's start-up and into
    // workerEntry; start() waits for its workers to get there (see start).
    // Its own lock: a starting worker takes it before it ever takes m_lock.
    ACE_Thread_Mutex m_startedLock;
    ACE_Condition_Thread_Mutex m_startedChanged{m_startedLock};
    int m_startedWorkers = 0;
    // How sleeping workers are woken. A worker out of due tasks sleeps on
    // m_wake at once (until the head's due time, when it has one): watching
    // for work instead cost every process a tenth to a fifth of a core while
    // idle. A wake-up is a system call and the woken worker's fight for the
    // lock, so none is sent that the work does not need:
    // - a worker that takes a task and leaves more behind wakes a sleeper for
    //   them, so a burst of long tasks still spreads over the pool, one
    //   wake-up at a time;
    // - a task scheduled while a worker finishes its last one (a serial
    //   group's next) is left to that worker, which looks at the queue next;
    // - otherwise schedule wakes one sleeper, unless every sleeper has been
    //   woken already and not yet come back for the lock.
    int m_idleWorkers = 0;
    int m_wakeupsInFlight = 0;
};
