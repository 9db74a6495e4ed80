#include "OvThreadTaskManager.h"

#include <atomic>
#include <cerrno>
#include <chrono>

#include <ace/Guard_T.h>
#include <ace/OS_NS_sys_time.h>

#include "OvConfigElement.h"
#include "OvException.h"
#include "OvLog.h"
#include "OvPlatformSystem.h"
#include "OvProcessInstance.h"
#include "OvTaskLockGuard.h"
#include "OvTaskThreadInitializer.h"
#include "OvThreadStack.h"
#include "OvValidatorFactory.h"
#include "OvValue.h"

namespace {
ACE_Thread_Mutex s_threadTaskManagerInstanceLock;
// Kept until process exit.
std::atomic<OvThreadTaskManager*> s_sharedTaskManager{nullptr};

int defaultThreadCount()
{
    return static_cast<int>(ovplatform::processorCount()) + 1;
}
} // namespace

OvThreadTaskManager* OvThreadTaskManager::instance()
{
    return ovProcessInstance(s_sharedTaskManager, s_threadTaskManagerInstanceLock,
                             [] { return new OvThreadTaskManager(); });
}

void OvThreadTaskManager::forgetConfiguration()
{
    OvThreadTaskManager* shared = s_sharedTaskManager.load(std::memory_order_acquire);
    if (!shared)
        return;
    // The running workers stay: stop joins those it started, whatever the
    // count says.
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(shared->m_lock);
    shared->m_configured = false;
    shared->m_numThreads = defaultThreadCount();
    shared->m_remoteVolumeThreads = 0;
}

OvThreadTaskManager::OvThreadTaskManager()
    : OvTaskManager(L"OvThreadTaskManager"), OvConfigListener(L"OvThreadTaskManager", true), m_wake(m_lock)
{
    m_numThreads = defaultThreadCount();
    addValidator(OvValidatorFactory::createElementSelector(
        L"OvThreadTaskManager", L"task_manager",
        OvValidatorFactory::createNumThreadsValidator(L"OvThreadTaskManager", OvValue(0),
                                                      OvAttrValueValidator::kGreaterThan)));
}

OvThreadTaskManager::OvThreadTaskManager(const OvString& name, OvTaskThreadInitializer* initializer)
    : OvTaskManager(name), OvConfigListener(name, false), m_configured(true), m_initializer(initializer), m_wake(m_lock)
{
    m_numThreads = defaultThreadCount();
}

OvThreadTaskManager::~OvThreadTaskManager()
{
    stop();
}

void OvThreadTaskManager::configure(const OvConfigElement& root)
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_lock);
    if (m_configured)
        return;
    const OvConfigElement* section = root.getChild(L"task_manager", false);
    if (!section)
        return;
    m_numThreads = section->getIntAttribute(L"num_threads", true);
    OV_LOG(s_plog, 8, L"Configure: num_threads = " << m_numThreads);
    m_remoteVolumeThreads = section->getIntAttribute(L"remote_volume_threads", false, 0);
    OV_LOG(s_plog, 8, L"Configure: remote_volume_threads = " << m_remoteVolumeThreads);
    m_configured = true;
}

void OvThreadTaskManager::setNumThreads(int n)
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_lock);
    m_numThreads = n;
}

int OvThreadTaskManager::getRemoteVolumeThreads()
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_lock);
    return m_remoteVolumeThreads != 0 ? m_remoteVolumeThreads : m_numThreads;
}

bool OvThreadTaskManager::isRunning()
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_lock);
    return m_running;
}

void OvThreadTaskManager::start()
{
    OV_LOG(s_pperf, 8, L"start task manager " << getName());
    OV_LOG(s_plog, 8, getName() << L" - start");
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_lock);
    if (m_running)
        return;
    m_running = true;
    int expected;
    {
        ACE_Guard<ACE_Thread_Mutex> started(m_startedLock);
        expected = m_startedWorkers + m_numThreads;
    }
    for (int i = 0; i < m_numThreads; ++i) {
        ACE_thread_t id = 0;
        ACE_hthread_t handle = 0;
        if (ACE_Thread::spawn(&OvThreadTaskManager::workerEntry, this, THR_NEW_LWP | THR_JOINABLE, &id, &handle,
                              ACE_DEFAULT_THREAD_PRIORITY, nullptr, ovThreadStackSize(kWorkerStackSize)) == -1) {
            const int err = errno;
            OV_THROW(OvSysException(err));
        }
        m_workers.emplace_back(handle, id);
    }
    // A new thread first runs the thread library's own start-up, which uses
    // its process-wide service configuration. A pool started just before the
    // process ends (the process-wide pools are never stopped) would otherwise
    // have threads still in that start-up while exit tears the library down,
    // and crash there. Once start() returns, every worker is in our code.
    ACE_Guard<ACE_Thread_Mutex> started(m_startedLock);
    while (m_startedWorkers < expected)
        m_startedChanged.wait();
}

void OvThreadTaskManager::stop()
{
    OV_LOG(s_plog, 8, getName() << L" - stop");
    std::vector<std::pair<ACE_hthread_t, ACE_thread_t>> workers;
    {
        ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_lock);
        if (!m_running)
            return;
        m_running = false;
        m_wake.broadcast();
        workers = m_workers;
    }
    for (auto& w : workers)
        ACE_Thread::join(w.first, nullptr);
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_lock);
    m_workers.clear();
}

bool OvThreadTaskManager::isWorkerThread()
{
    const ACE_thread_t self = ACE_Thread::self();
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_lock);
    for (auto& w : m_workers)
        if (ACE_OS::thr_equal(w.second, self))
            return true;
    return false;
}

void OvThreadTaskManager::schedule(OvTask* task)
{
    OV_LOG(s_plog, 8, getName() << L" - schedule task: " << static_cast<const void*>(task));
    OvTaskLockGuard guard(m_lock);
    enqueue(task);
    if (m_workerTakesNext) {
        // A worker between two tasks scheduled this; it takes it itself.
        m_workerTakesNext = false;
        return;
    }
    wakeOneWorker();
}

void OvThreadTaskManager::wakeOneWorker()
{
    if (m_idleWorkers > m_wakeupsInFlight) {
        ++m_wakeupsInFlight;
        m_wake.signal();
    }
}

ACE_THR_FUNC_RETURN OvThreadTaskManager::workerEntry(void* arg)
{
    auto* manager = static_cast<OvThreadTaskManager*>(arg);
    {
        ACE_Guard<ACE_Thread_Mutex> started(manager->m_startedLock);
        ++manager->m_startedWorkers;
        manager->m_startedChanged.broadcast();
    }
    manager->workerLoop();
    return 0;
}

void OvThreadTaskManager::workerLoop()
{
    OV_LOG(s_plog, 8, getName() << L" - start worker thread");
    OvTaskLockGuard guard(m_lock);
    if (m_initializer)
        m_initializer->initializeThread();
    OvTask* doomed = nullptr;
    for (;;) {
        ACE_Time_Value deadline;
        bool haveDeadline = false;
        while (!m_queue.empty()) {
            const OvTask* head = m_queue.front();
            if (head->getDue() != ACE_Time_Value::zero && head->getDue() > ACE_OS::gettimeofday()) {
                deadline = head->getDue();
                haveDeadline = true;
                break;
            }
            // More work behind this task: pass it on (see the header).
            if (m_queue.size() > 1)
                wakeOneWorker();
            executeTask(&doomed);
        }
        if (!m_running)
            break;
        if (doomed) {
            // The last task run is freed before this worker sleeps; the queue
            // may have changed meanwhile, so it is looked at again.
            guard.release();
            delete doomed;
            doomed = nullptr;
            guard.acquire();
            continue;
        }
        ++m_idleWorkers;
        m_wake.wait(haveDeadline ? &deadline : nullptr);
        --m_idleWorkers;
        // Whether signalled or not (a time-out, a spurious wake-up), this
        // worker now scans the queue; counting it as a wake-up in flight any
        // longer could only hold back a signal that another task needs.
        if (m_wakeupsInFlight > 0)
            --m_wakeupsInFlight;
    }
    guard.release();
    delete doomed;
}
