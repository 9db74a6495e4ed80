#include <gtest/gtest.h>

#include <ace/Event_Handler.h>
#include <ace/Reactor.h>
#include <ace/Thread.h>

#include "OvCountdown.h"
#include "OvEventLoop.h"
#include "OvLog.h"
#include "OvTaskTestUtil.h"
#include "OvTestLogCapture.h"

namespace {

class TimerHandler : public ACE_Event_Handler {
public:
    explicit TimerHandler(int expected) : m_fired(expected) {}
    int handle_timeout(const ACE_Time_Value&, const void*) override
    {
        m_thread = ACE_Thread::self();
        m_fired.countDown();
        return 0;
    }
    OvCountdown m_fired;
    ACE_thread_t m_thread{};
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
        EXPECT_FALSE(ACE_OS::thr_equal(once.m_thread, ACE_Thread::self()));
        ACE_Reactor::instance()->cancel_timer(id);

        loop->close();
        EXPECT_FALSE(loop->isRunning());
        EXPECT_EQ(loop->getNumThreads(), 0);
        loop->close(); // a second close does nothing
    }
}

} // namespace
