#include "OvThreadTaskManager.h"

#include <cerrno>

#include <ace/Guard_T.h>
#include <ace/OS_NS_sys_time.h>

#include "OvConfigElement.h"
#include "OvException.h"
#include "OvLog.h"
#include "OvPlatformSystem.h"
#include "OvTaskThreadInitializer.h"
#include "OvValidatorFactory.h"
#include "OvValue.h"

namespace {
ACE_Thread_Mutex s_instanceLock;
} // namespace

OvThreadTaskManager* OvThreadTaskManager::instance()
{
    static OvThreadTaskManager* s_instance = nullptr;
    ACE_Guard<ACE_Thread_Mutex> guard(s_instanceLock);
    if (!s_instance)
        s_instance = new OvThreadTaskManager(); // kept until process exit
    return s_instance;
}

OvThreadTaskManager::OvThreadTaskManager()
    : OvTaskManager(L"OvThreadTaskManager"), OvConfigListener(L"OvThreadTaskManager", true), m_wake(m_lock)
{
    m_numThreads = static_cast<int>(ovplatform::processorCount()) + 1;
    addValidator(OvValidatorFactory::createElementSelector(
        L"OvThreadTaskManager", L"task_manager",
        OvValidatorFactory::createNumThreadsValidator(L"OvThreadTaskManager", OvValue(0),
                                                      OvAttrValueValidator::kGreaterThan)));
}

OvThreadTaskManager::OvThreadTaskManager(const OvString& name, OvTaskThreadInitializer* initializer)
    : OvTaskManager(name), OvConfigListener(name, false), m_configured(true), m_initializer(initializer), m_wake(m_lock)
{
    m_numThreads = static_cast<int>(ovplatform::processorCount()) + 1;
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
    for (int i = 0; i < m_numThreads; ++i) {
        ACE_thread_t id = 0;
        ACE_hthread_t handle = 0;
        if (ACE_Thread::spawn(&OvThreadTaskManager::workerEntry, this, THR_NEW_LWP | THR_JOINABLE, &id, &handle,
                              ACE_DEFAULT_THREAD_PRIORITY, nullptr, kWorkerStackSize) == -1) {
            const int err = errno;
            OV_THROW(OvSysException(err));
        }
        m_workers.emplace_back(handle, id);
    }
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
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_lock);
    enqueue(task);
    m_wake.signal();
}

ACE_THR_FUNC_RETURN OvThreadTaskManager::workerEntry(void* arg)
{
    static_cast<OvThreadTaskManager*>(arg)->workerLoop();
    return 0;
}

void OvThreadTaskManager::workerLoop()
{
    OV_LOG(s_plog, 8, getName() << L" - start worker thread");
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_lock);
    if (m_initializer)
        m_initializer->initializeThread();
    for (;;) {
        ACE_Time_Value deadline;
        bool haveDeadline = false;
        while (!m_queue.empty()) {
            const OvTask* head = *m_queue.begin();
            if (head->getDue() != ACE_Time_Value::zero && head->getDue() > ACE_OS::gettimeofday()) {
                deadline = head->getDue();
                haveDeadline = true;
                break;
            }
            executeTask();
        }
        if (!m_running)
            break;
        m_wake.wait(haveDeadline ? &deadline : nullptr);
    }
}
