#include <atomic>
#include <csignal>
#include <fstream>
#include <string>

#include <dirent.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ace/Event_Handler.h>
#include <ace/Reactor.h>
#include <ace/Thread.h>

#include "OvCountdown.h"
#include "OvEventLoop.h"
#include "OvLifecycleManager.h"
#include "OvLog.h"
#include "OvTaskTestUtil.h"
#include "OvTestLogCapture.h"

namespace {

class TimerHandler : public ACE_Event_Handler {
public:
    explicit TimerHandler(int expected) : m_fired(expected) {}
    // A repeating timer may fire on two reactor threads at once.
    int handle_timeout(const ACE_Time_Value&, const void*) override
    {
        m_thread = ACE_Thread::self();
        m_fired.countDown();
        return 0;
    }
    OvCountdown m_fired;
    std::atomic<ACE_thread_t> m_thread{};
};

TEST(OvEventLoopTest, ForksTheConfiguredReactorThreadsAndFiresTimers)
{
    struct Case {
        int threads;
        const wchar_t* line;
    };
    for (const Case c : {Case{1, L"Forking 1 reactor thread"}, Case{3, L"Forking 3 reactor threads"}}) {
        SCOPED_TRACE(c.threads);
        OvEventLoop* loop = OvEventLoop::instance();
        OvTestLogCapture capture(ovGetLogger(L"framework.eventloop"), 6);
        loop->setNumThreads(c.threads);
        loop->start();
        EXPECT_TRUE(loop->isRunning());
        EXPECT_EQ(capture.messages(), std::vector<OvString>{c.line});

        // A one-shot timer and a repeating one both fire on a reactor thread.
        TimerHandler once(1), repeating(3);
        ASSERT_NE(ACE_Reactor::instance()->schedule_timer(&once, nullptr, ovTestMillis(5)), -1);
        const long id = ACE_Reactor::instance()->schedule_timer(&repeating, nullptr, ovTestMillis(1), ovTestMillis(1));
        ASSERT_NE(id, -1);
        ASSERT_TRUE(once.m_fired.timedWait(ovTestDeadline()));
        ASSERT_TRUE(repeating.m_fired.timedWait(ovTestDeadline()));
        EXPECT_FALSE(ACE_OS::thr_equal(once.m_thread.load(), ACE_Thread::self()));
        ACE_Reactor::instance()->cancel_timer(id);

        loop->close();
        EXPECT_FALSE(loop->isRunning());
        EXPECT_EQ(loop->getNumThreads(), 0);
        loop->close(); // a second close does nothing
    }
}


// Holds the reactor thread that fires it until released, so a second timer
// can only fire if another reactor thread runs.
class BlockingTimer : public ACE_Event_Handler {
public:
    int handle_timeout(const ACE_Time_Value&, const void*) override
    {
        m_thread = ACE_Thread::self();
        m_entered.countDown();
        m_release.timedWait(ovTestDeadline());
        return 0;
    }
    OvCountdown m_entered{1};
    OvCountdown m_release{1};
    ACE_thread_t m_thread{};
};

// Two timers at once prove that (at least) two reactor threads run. The
// handlers must outlive the reactor threads (the caller stops the loop first).
void expectTwoReactorThreadsRunning(BlockingTimer& held, TimerHandler& second)
{
    ASSERT_NE(ACE_Reactor::instance()->schedule_timer(&held, nullptr, ovTestMillis(1)), -1);
    ASSERT_TRUE(held.m_entered.timedWait(ovTestDeadline()));
    ASSERT_NE(ACE_Reactor::instance()->schedule_timer(&second, nullptr, ovTestMillis(1)), -1);
    EXPECT_TRUE(second.m_fired.timedWait(ovTestDeadline()));
    EXPECT_FALSE(ACE_OS::thr_equal(second.m_thread, held.m_thread));
    held.m_release.countDown();
}

TEST(OvEventLoopTest, StartAfterALifecycleStopRunsTheReactorThreadsAgain)
{
    OvEventLoop* loop = OvEventLoop::instance();
    loop->setNumThreads(2);
    OvLifecycleManager lifecycle;
    lifecycle.addListener(loop);
    ASSERT_EQ(lifecycle.initialize(), OvLifecycleManager::DONE);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        OvTestLogCapture capture(ovGetLogger(L"framework.eventloop"), 6);
        ASSERT_EQ(lifecycle.start(), OvLifecycleManager::DONE);
        EXPECT_EQ(capture.messages(), std::vector<OvString>{L"Forking 2 reactor threads"});
        EXPECT_EQ(loop->getNumThreads(), 2);
        BlockingTimer held;
        TimerHandler second(1);
        expectTwoReactorThreadsRunning(held, second);
        held.m_release.countDown(); // also when an assertion above returned early
        ASSERT_EQ(lifecycle.stop(), OvLifecycleManager::DONE);
        EXPECT_FALSE(loop->isRunning());
        EXPECT_EQ(loop->getNumThreads(), 0);
    }
}

// Descriptors open in this process now.
int openDescriptorCount()
{
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir))
            ++count;
        ::closedir(dir);
    }
    return count;
}

// Anything that asks for the reactor while the loop is stopped gets a default
// one made on the spot; the next start replaces it and must free it, or each
// stop and start leaks its notification pipe.
TEST(OvEventLoopTest, AReactorMadeWhileTheLoopIsStoppedIsFreedByTheNextStart)
{
    OvEventLoop* loop = OvEventLoop::instance();
    loop->setNumThreads(1);
    const auto cycle = [loop] {
        ASSERT_NE(ACE_Reactor::instance(), nullptr);
        loop->start();
        ASSERT_TRUE(loop->isRunning());
        loop->close();
    };
    cycle();
    const int before = openDescriptorCount();
    for (int round = 0; round < 10; ++round)
        cycle();
    EXPECT_EQ(openDescriptorCount(), before);
}

// Records the kernel's id of the reactor thread that fires it.
class ThreadIdTimer : public ACE_Event_Handler {
public:
    int handle_timeout(const ACE_Time_Value&, const void*) override
    {
        m_tid = static_cast<pid_t>(::syscall(SYS_gettid));
        m_thread = ACE_Thread::self();
        m_fired.countDown();
        return 0;
    }
    OvCountdown m_fired{1};
    std::atomic<pid_t> m_tid{0};
    ACE_thread_t m_thread{};
};

// Whether the thread sits in the kernel's wait for socket events now.
bool waitsForEvents(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long call = -1;
    in >> call;
    return call == SYS_epoll_wait || call == SYS_epoll_pwait
#ifdef SYS_epoll_pwait2
           || call == SYS_epoll_pwait2
#endif
        ;
}

void ignoreSignal(int) {}

// A signal whose handler runs on a reactor thread (or a stop and continue of
// the process) makes its wait for events fail with EINTR. The loop must wait
// again: a reactor thread that ended there would leave every socket and timer
// unserved, with a one-thread loop for good.
TEST(OvEventLoopTest, ASignalThatInterruptsTheWaitForEventsLeavesTheLoopRunning)
{
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = ignoreSignal; // no SA_RESTART: the interrupted wait fails
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
    OvEventLoop* loop = OvEventLoop::instance();
    loop->setNumThreads(1);
    loop->start();

    ThreadIdTimer first;
    ASSERT_NE(ACE_Reactor::instance()->schedule_timer(&first, nullptr, ovTestMillis(1)), -1);
    ASSERT_TRUE(first.m_fired.timedWait(ovTestDeadline()));
    // With no timer left the thread waits for events until the signal comes.
    const pid_t tid = first.m_tid.load();
    EXPECT_TRUE(ovTestEventually([tid] { return waitsForEvents(tid); }));
    EXPECT_EQ(::pthread_kill(first.m_thread, SIGUSR1), 0);

    TimerHandler after(1);
    ASSERT_NE(ACE_Reactor::instance()->schedule_timer(&after, nullptr, ovTestMillis(1)), -1);
    EXPECT_TRUE(after.m_fired.timedWait(ovTestDeadline()));
    loop->close();
    ::sigaction(SIGUSR1, &previous, nullptr);
}

} // namespace
