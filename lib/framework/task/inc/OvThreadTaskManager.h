// Runs tasks on a pool of worker threads in strict queue order. The shared
// instance (instance()) is the default manager of every task and group made
// without one; it is started and stopped by the lifecycle manager. Other
// instances are started and stopped by their owners.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include <ace/Condition_Recursive_Thread_Mutex.h>
#include <ace/Thread.h>

#include "OvConfigListener.h"
#include "OvTaskManager.h"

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

    // Takes effect at the next start.
    void setNumThreads(int n);
    // The thread count for remote-volume work.
    int getRemoteVolumeThreads();
    bool isRunning();

private:
    OvThreadTaskManager(); // the shared instance
    static ACE_THR_FUNC_RETURN workerEntry(void* arg);
    void workerLoop();

    bool m_running = false;
    bool m_configured = false;
    int m_threadPriority = 0;
    int m_remoteVolumeThreads = 0;
    std::vector<std::pair<ACE_hthread_t, ACE_thread_t>> m_workers;
    std::unique_ptr<OvTaskThreadInitializer> m_initializer;
    ACE_Condition_Recursive_Thread_Mutex m_wake;
};
