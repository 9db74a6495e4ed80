#include "OvEventLoop.h"

#include <atomic>
#include <cerrno>

#include <ace/ACE.h>
#include <ace/Abstract_Timer_Queue.h>
#include <ace/Dev_Poll_Reactor.h>
#include <ace/Dynamic.h>
#include <ace/Guard_T.h>
#include <ace/OS_NS_sys_time.h>
#include <ace/Recursive_Thread_Mutex.h>
#include <ace/Reactor.h>
#include <ace/Thread_Manager.h>

#include "OvConfigElement.h"
#include "OvException.h"
#include "OvLog.h"
#include "OvThreadStack.h"
#include "OvConfigValidators.h"
#include "OvValidatorFactory.h"
#include "OvValue.h"

OvLogger* OvEventLoop::s_plog = ovGetLogger(L"framework.eventloop");

namespace {
ACE_Recursive_Thread_Mutex s_eventLoopInstanceLock;
// Distinct addresses handed to the thread body: only the first thread takes
// ownership of the reactor.
bool s_first = true;
bool s_other = false;

std::atomic<OvEventLoop::TimerClock> s_timerClock{nullptr};

// Every service handler's operator new asks ACE for a per-thread record that
// ACE makes on its first use, anywhere in the process, and publishes with an
// unordered check. The first connection may be accepted on an event loop
// thread just as another thread makes one of its own; that thread can then
// find the record made but not yet set up. Made here, while the program is
// still loading on its one thread, it is in place before any thread starts.
[[maybe_unused]] const bool s_handlerRecordReady = ACE_Dynamic::instance() != nullptr;

ACE_Time_Value systemClock() { return ACE_OS::gettimeofday(); }

// Gives the installed reactor's timer queue the chosen clock.
void applyTimerClock()
{
    const OvEventLoop::TimerClock clock = s_timerClock.load();
    if (ACE_Timer_Queue* timers = ACE_Reactor::instance()->timer_queue())
        timers->gettimeofday(clock ? clock : &systemClock);
}

// Set on each reactor thread as it starts its loop.
thread_local bool t_eventLoopThread = false;

} // namespace

namespace {
OvEventLoop* s_eventLoopInstance = nullptr; // under s_eventLoopInstanceLock
} // namespace

OvEventLoop* OvEventLoop::instance()
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(s_eventLoopInstanceLock);
    if (!s_eventLoopInstance)
        s_eventLoopInstance = new OvEventLoop(); // kept until process exit
    return s_eventLoopInstance;
}

OvEventLoop::OvEventLoop() : OvConfigListener(L"OvEventLoop"), OvLifecycleListener(L"OvEventLoop")
{
    addValidator(OvValidatorFactory::createEventLoopSelector(
        L"OvEventLoop",
        OvValidatorFactory::createNumThreadsValidator(L"OvEventLoop", OvValue(0), OvAttrValueValidator::kGreaterThan)));
}

OvEventLoop::~OvEventLoop()
{
    close();
}

void OvEventLoop::configure(const OvConfigElement& root)
{
    if (m_configured)
        return;
    const OvConfigElement* section = root.getChild(L"event_loop", false);
    setNumThreads(section ? section->getIntAttribute(L"num_threads", false, 1) : 1);
    m_configured = true;
}

void OvEventLoop::forgetConfiguration()
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(s_eventLoopInstanceLock);
    if (!s_eventLoopInstance)
        return;
    s_eventLoopInstance->m_configured = false;
    s_eventLoopInstance->m_requestedThreads = 0;
    if (!s_eventLoopInstance->m_running)
        s_eventLoopInstance->m_numThreads = 0;
}

void OvEventLoop::start()
{
    // A second start would install another reactor under the running threads
    // and lose them (close joins only the threads of the last start).
    if (m_running)
        return;
    m_running = true;
    m_numThreads = m_requestedThreads;
    // ACE deletes the installed reactor at its own shut-down. Whatever was
    // installed before is handed back and is ours to free: a default reactor
    // made on demand while the loop was stopped, which no thread ever runs
    // (kept, it would leak its notification pipe with every stop and start).
    //
    // An epoll reactor: it hands each ready socket to the next free thread
    // in the order the kernel reports readiness, so a busy connection with a
    // low descriptor number cannot keep the others waiting (a select-based
    // loop scans its handle set from the lowest number up, and under load
    // served the lowest busy handles again and again while newer
    // connections waited for seconds). It must restart a wait that a signal
    // interrupts: epoll_wait fails with EINTR after any signal handler runs
    // and after the process is stopped and continued, and a failed wait
    // would end the reactor thread, leaving every socket and timer of the
    // process unserved.
    delete ACE_Reactor::instance(
        new ACE_Reactor(new ACE_Dev_Poll_Reactor(ACE::max_handles(), true /* restart after EINTR */), true), true);
    applyTimerClock();
    m_threadIds.assign(m_numThreads > 0 ? m_numThreads : 0, ACE_thread_t());
    OV_LOG(s_plog, 6, L"Forking " << m_numThreads << L" reactor thread" << (m_numThreads > 1 ? L"s" : L""));
    for (int i = 0; i < m_numThreads; ++i) {
        if (ACE_Thread_Manager::instance()->spawn(&OvEventLoop::reactorThreadEntry, i == 0 ? &s_first : &s_other,
                                                  THR_NEW_LWP | THR_JOINABLE, &m_threadIds[i], nullptr,
                                                  ACE_DEFAULT_THREAD_PRIORITY, -1, nullptr,
                                                  ovThreadStackSize(kReactorStackSize)) == -1) {
            const int err = errno;
            m_threadIds.resize(i);
            OV_THROW(OvSysException(err));
        }
    }
}

ACE_THR_FUNC_RETURN OvEventLoop::reactorThreadEntry(void* first)
{
    try {
        return reinterpret_cast<ACE_THR_FUNC_RETURN>(
            static_cast<intptr_t>(runOneReactorThread(*static_cast<bool*>(first))));
    } catch (const OvException&) {
        // Already logged at the throw site; this reactor thread ends and the
        // others (and close) carry on.
        return reinterpret_cast<ACE_THR_FUNC_RETURN>(static_cast<intptr_t>(-1));
    }
}

bool OvEventLoop::isEventLoopThread() { return t_eventLoopThread; }

int OvEventLoop::runOneReactorThread(bool first)
{
    t_eventLoopThread = true;
    ACE_Reactor* reactor = ACE_Reactor::instance();
    if (first && reactor->owner(ACE_Thread::self()) == -1) {
        const int err = errno;
        OV_LOG(s_plog, 5, L"runOneReactorThread - could not set owner");
        OV_THROW(OvSysException(err));
    }
    if (reactor->run_reactor_event_loop() == -1) {
        const int err = errno;
        OV_LOG(s_plog, 5, L"runOneReactorThread - could not run reactor event loop: " << OvSysException(err).getMessage());
        OV_THROW(OvSysException(err));
    }
    return 0;
}

void OvEventLoop::close()
{
    if (!m_running)
        return;
    m_running = false;
    ACE_Reactor::instance()->end_reactor_event_loop();
    for (ACE_thread_t id : m_threadIds) {
        if (ACE_Thread_Manager::instance()->join(id) == -1)
            OV_LOG(s_plog, 5, L"close: could not join reactor thread");
    }
    m_threadIds.clear();
    m_numThreads = 0;
    // The reactor handed back is ours to free now that no thread runs it;
    // leaving it would leak it with every handler still registered.
    delete ACE_Reactor::instance(nullptr, false);
}

void OvEventLoop::setTimerClock(TimerClock now)
{
    s_timerClock.store(now);
    OvEventLoop* loop = instance();
    if (loop->m_running)
        applyTimerClock();
}

ACE_Time_Value OvEventLoop::timerNow()
{
    const TimerClock clock = s_timerClock.load();
    return clock ? clock() : systemClock();
}

void OvEventLoop::wakeUp()
{
    if (m_running)
        ACE_Reactor::instance()->notify();
}
