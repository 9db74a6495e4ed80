#include "OvTaskManager.h"

#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

#include <cxxabi.h>

#include <ace/Guard_T.h>

#include "OvException.h"
#include "OvLog.h"
#include "OvPlatformSystem.h"
#include "OvTaskLockGuard.h"

OvLogger* OvTaskManager::s_plog = ovGetLogger(L"framework.task_manager");
OvLogger* OvTaskManager::s_pperf = ovGetLogger(L"perf.framework.task_manager");

namespace {

OvString runtimeClassName(const OvTask& task)
{
    const char* mangled = typeid(task).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return ovWiden(status == 0 && name ? name.get() : mangled);
}

} // namespace

OvTaskManager::OvTaskManager(const OvString& name) : OvLifecycleListener(name) {}

OvTaskManager::~OvTaskManager() = default;

int OvTaskManager::getNumThreads()
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_lock);
    return m_numThreads;
}

void OvTaskManager::enqueue(OvTask* task)
{
    task->m_managerSeq = m_nextSequence++;
    m_queue.insert(task);
}

bool OvTaskManager::removeFromQueue(OvTask* task)
{
    if (!m_queue.contains(task))
        return false;
    OV_LOG(s_plog, 8, getName() << L" - cancel task " << static_cast<const void*>(task));
    m_queue.erase(task);
    return true;
}

void OvTaskManager::executeTask()
{
    executeTask(nullptr);
}

void OvTaskManager::executeTask(OvTask** doomed)
{
    OvTask* task = m_queue.front();
    if (!task)
        return;
    m_queue.erase(task);
    OV_LOG(s_pperf, 9, getName() << L" - execute task " << runtimeClassName(*task));
    OV_LOG(s_plog, 8, getName() << L" - execute task " << static_cast<const void*>(task));
    runTask(task, doomed);
}

void OvTaskManager::runTask(OvTask* task, OvTask** doomed)
{
    task->m_state = OvTask::RUNNING;
    task->m_thread = ovplatform::currentThreadId();
    m_lock.release();
    if (doomed && *doomed) {
        // Freed here rather than under the lock: a free can wait on the
        // allocator, and every worker and scheduler waits on this lock.
        delete *doomed;
        *doomed = nullptr;
    }
    try {
        task->execute();
    } catch (const OvException& e) {
        OV_LOG(s_plog, 1, L"Unhandled Exception: " << e);
        // A task that failed this way may have left shared state half-changed;
        // going on would risk damage, so the process ends, visibly failed.
        ovplatform::terminateProcess(kUnhandledExceptionExitCode);
    } catch (const std::exception& e) {
        OV_LOG(s_plog, 1, L"Unhandled Exception (STL) " << ovWiden(e.what()));
    } catch (...) {
        OV_LOG(s_plog, 1, L"Unhandled Exception (not an OvException)");
        ovplatform::terminateProcess(kUnhandledExceptionExitCode);
    }
    OvTaskLockGuard::acquireSpinning(m_lock);
    task->m_thread = 0;
    task->m_state = OvTask::IDLE;
    if (task->m_completion) {
        // The canceller releases the task once it wakes; keep the condition
        // alive while signalling even if the canceller drops it meanwhile.
        std::shared_ptr<ACE_Condition_Recursive_Thread_Mutex> completion = task->m_completion;
        completion->broadcast();
    } else {
        m_workerTakesNext = doomed != nullptr;
        const bool owned = task->detach();
        m_workerTakesNext = false;
        if (owned) {
            if (doomed)
                *doomed = task;
            else
                delete task;
        }
    }
}
