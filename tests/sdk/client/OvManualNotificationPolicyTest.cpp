/*
 * Checks a policy that holds queued callbacks until its owner drains them. Tests add callbacks
 * through a task group on the policy's task manager, count the wake-ups the helper receives, and
 * call processNotifications, whose result is the number of due callbacks left over. The shared
 * OvThreadTaskManager runs throughout, because it delivers the wake-up for a callback that is not
 * due yet. Re-enabling a disabled policy also drains it, and a policy without a helper is drained
 * by polling.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include <ace/OS_NS_sys_time.h>

#include "OvCountdown.h"
#include "OvFactory.h"
#include "OvManualNotificationPolicy.h"
#include "OvManualTaskManager.h"
#include "OvTaskGroup.h"
#include "OvThreadNotificationHelper.h"
#include "OvThreadTaskManager.h"

namespace {

// Stands in for a program's own wake-up mechanism: it counts each call and releases a latch, so a
// test can wait for a wake-up that arrives from another thread. The thread that constructs it
// counts as the notification thread.
class Helper : public OV::OvThreadNotificationHelper {
public:
    Helper(std::atomic<int>* wakeups, OvCountdown* wake) : m_wakeups(wakeups), m_wake(wake) {}
    void notificationsPending(OV::OvThreadNotificationPolicy*) override
    {
        // The count rises before the latch opens, so a test released by the latch already reads
        // the new number.
        ++*m_wakeups;
        m_wake->countDown();
    }
    bool isNotificationThread() override { return std::this_thread::get_id() == m_owner; }

private:
    std::thread::id m_owner = std::this_thread::get_id();
    std::atomic<int>* m_wakeups;
    OvCountdown* m_wake;
};

class Callback : public OvTask {
public:
    Callback(OvTaskManager* m, std::function<void()> fn, const ACE_Time_Value& delay = ACE_Time_Value::zero)
        : OvTask(0, m, delay), m_fn(std::move(fn))
    {
    }
    void execute() override { m_fn(); }

private:
    std::function<void()> m_fn;
};

class OvManualNotificationPolicyTest : public ::testing::Test {
protected:
    void SetUp() override { OvThreadTaskManager::instance()->start(); }
    void TearDown() override
    {
        // The group uses the policy's task manager, so it goes first, and both go before the pool
        // stops. Left to the fixture's destructor, they would be destroyed only after the stop.
        m_group.reset();
        m_policy.reset();
        OvThreadTaskManager::instance()->stop();
    }
    void add(std::function<void()> fn, const ACE_Time_Value& delay = ACE_Time_Value::zero)
    {
        m_group->addTask(new Callback(m_policy->getTaskManager(), std::move(fn), delay));
    }

    // The helper keeps pointers to this counter and the latch, so both are declared before the
    // policy and are destroyed after it.
    std::atomic<int> m_wakeups{0};
    OvCountdown m_wake{1};
    std::unique_ptr<OVIMPL::OvManualNotificationPolicy> m_policy{
        std::make_unique<OVIMPL::OvManualNotificationPolicy>(new Helper(&m_wakeups, &m_wake))};
    std::unique_ptr<OvTaskGroup> m_group{std::make_unique<OvTaskGroup>(m_policy->getTaskManager(), true, false)};
};

TEST_F(OvManualNotificationPolicyTest, BackToBackTasksWakeOnceAndOneDrainRunsBoth)
{
    m_group->start();
    int ran = 0;
    bool onOwner = true;
    add([&] { ++ran; onOwner = onOwner && m_policy->isNotificationThread(); });
    add([&] { ++ran; });
    // The second callback found the queue already occupied, so it caused no wake-up of its own.
    EXPECT_EQ(m_wakeups.load(), 1);
    EXPECT_EQ(m_policy->processNotifications(), 0);
    EXPECT_EQ(ran, 2);
    EXPECT_TRUE(onOwner);
    EXPECT_FALSE(m_policy->isBackground());
}

TEST_F(OvManualNotificationPolicyTest, HeadNotDueArrangesAWakeupInsteadOfRunning)
{
    m_group->start();
    bool ran = false;
    // Due in a second: long enough that no stall of a loaded machine between
    // adding it and the drain makes it due already.
    add([&] { ran = true; }, ACE_Time_Value(1));
    ASSERT_EQ(m_wakeups.load(), 1);
    // Adding the callback already brought the latch to zero. It is set again before the drain so
    // that the wait below can end only on the later wake-up.
    m_wake.setCount(1);
    // Zero although a callback is still queued: one that is not due is left out of the count.
    EXPECT_EQ(m_policy->processNotifications(), 0);
    EXPECT_FALSE(ran);
    // The wake-up comes from the shared pool once the head is due.
    ASSERT_TRUE(m_wake.timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(30)));
    EXPECT_EQ(m_wakeups.load(), 2);
    EXPECT_EQ(m_policy->processNotifications(), 0);
    EXPECT_TRUE(ran);
}

TEST_F(OvManualNotificationPolicyTest, ALongTaskEndsTheSliceAndTheRestIsCounted)
{
    m_group->start();
    int ran = 0;
    add([&] {
        ++ran;
        // Spins for 120 ms (120000 microseconds), long enough to use up the drain's time slice by
        // itself.
        const ACE_Time_Value until = ACE_OS::gettimeofday() + ACE_Time_Value(0, 120000);
        while (ACE_OS::gettimeofday() <= until)
            std::this_thread::yield();
    });
    for (int i = 0; i < 3; ++i)
        add([&] { ++ran; });
    // Four callbacks were queued and one ran, so three are reported as left. The second drain runs
    // them and reports zero.
    EXPECT_EQ(m_policy->processNotifications(), 3);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(m_policy->processNotifications(), 0);
    EXPECT_EQ(ran, 4);
}

TEST_F(OvManualNotificationPolicyTest, EnablingDrainsOnTheCallingThread)
{
    m_group->start();
    int ran = 0;
    m_policy->setEnabled(false);
    EXPECT_FALSE(m_policy->isEnabled());
    add([&] { ++ran; });
    EXPECT_EQ(ran, 0);
    m_policy->setEnabled(true);
    EXPECT_TRUE(m_policy->isEnabled());
    // No processNotifications call was made: the callback ran inside setEnabled, before it
    // returned.
    EXPECT_EQ(ran, 1);
}

// A program that gives no helper drains the queue itself: callbacks queued
// from any thread, due now or later, wake nobody and run when it does; the
// thread that made the policy is its notification thread.
TEST(OvManualNotificationPolicyNoHelperTest, TheProgramDrainsItselfOnTheThreadThatMadeIt)
{
    OvThreadTaskManager::instance()->start();
    {
        // The enclosing block destroys the policy before the pool is stopped at the end of the
        // test.
        std::unique_ptr<OV::OvThreadNotificationPolicy> made(OV::OvFactory::createManualNotificationPolicy(nullptr));
        auto* policy = dynamic_cast<OVIMPL::OvManualNotificationPolicy*>(made.get());
        ASSERT_NE(policy, nullptr);
        EXPECT_TRUE(policy->isNotificationThread());
        bool otherThreadIs = true;
        // Joining before the result is read orders the write ahead of the read, so a plain bool is
        // enough.
        std::thread([&] { otherThreadIs = policy->isNotificationThread(); }).join();
        EXPECT_FALSE(otherThreadIs);

        std::atomic<int> ran{0};
        {
            OvTaskGroup group(policy->getTaskManager(), true, false);
            group.start();
            std::thread([&] {
                group.addTask(new Callback(policy->getTaskManager(), [&] { ++ran; }));
                group.addTask(new Callback(policy->getTaskManager(), [&] { ++ran; }, ACE_Time_Value(0, 20000)));
            }).join();
            const ACE_Time_Value deadline = ACE_OS::gettimeofday() + ACE_Time_Value(30);
            // Nothing signals that the second callback has become due after its 20 ms, so the loop
            // keeps draining. The deadline stops a lost callback from hanging the test.
            while (ran < 2 && ACE_OS::gettimeofday() < deadline) {
                if (policy->processNotifications() == 0 && ran < 2)
                    std::this_thread::yield();
            }
            EXPECT_EQ(ran, 2);
            group.stop();
        }
    }
    OvThreadTaskManager::instance()->stop();
}

} // namespace
