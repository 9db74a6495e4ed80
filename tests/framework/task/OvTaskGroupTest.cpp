#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "OvCountdown.h"
#include "OvInvokeTask.h"
#include "OvLog.h"
#include "OvTaskGroup.h"
#include "OvTaskTestUtil.h"
#include "OvTestLogCapture.h"
#include "OvThreadTaskManager.h"

namespace {

class PoolFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pool.setNumThreads(4);
        m_pool.start();
    }
    void TearDown() override { m_pool.stop(); }
    OvThreadTaskManager m_pool{L"GroupPool", nullptr};
};

using OvTaskGroupTest = PoolFixture;

// Keeps a running task busy for a moment of its own work, so that a second
// task of the group would overlap it if the group let one start. Not by
// yielding: each yield hands the core to whatever else runs there for as
// long as the scheduler likes, and with a busy loop beside it the thousands
// of yields of a few hundred tasks took minutes.
void holdBriefly()
{
    for (volatile int k = 0; k < 20000; k = k + 1) {
    }
}

TEST_F(OvTaskGroupTest, SerialGroupOnFourThreadsNeverOverlapsAndKeepsOrder)
{
    struct Case {
        const char* label;
        bool addBeforeStart;
    };
    for (const Case c : {Case{"added before start", true}, Case{"added while started", false}}) {
        SCOPED_TRACE(c.label);
        OvTaskGroup group(&m_pool, true, true);
        if (!c.addBeforeStart)
            group.start();
        std::atomic<int> active{0}, maxActive{0};
        std::vector<int> order;
        std::mutex orderLock;
        const int n = 300;
        for (int i = 0; i < n; ++i) {
            group.addTask(new OvFnTask([&, i] {
                const int now = ++active;
                int seen = maxActive.load();
                while (now > seen && !maxActive.compare_exchange_weak(seen, now)) {
                }
                {
                    std::lock_guard<std::mutex> g(orderLock);
                    order.push_back(i);
                }
                holdBriefly();
                --active;
            }, 0, &m_pool));
        }
        if (c.addBeforeStart)
            group.start();
        group.waitForAllTasks();
        EXPECT_EQ(maxActive.load(), 1);
        ASSERT_EQ(order.size(), static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(order[i], i);
        EXPECT_EQ(group.getNumTasks(), 0u);
    }
}

TEST_F(OvTaskGroupTest, StopDeletesOwnedTasksAndLeavesOthersToTheirCreator)
{
    for (bool owns : {true, false}) {
        SCOPED_TRACE(owns ? "owning" : "not owning");
        std::atomic<int> destroyed{0};
        std::vector<OvFnTask*> made;
        OvTaskGroup group(&m_pool, owns, false);
        group.start();
        OvCountdown started(1), release(1);
        // One task running while the group stops (stop waits for it), the
        // rest due far in the future so they never run.
        auto* running = new OvFnTask([&] {
            started.countDown();
            release.timedWait(ACE_OS::gettimeofday() + ovTestMillis(50));
        }, 0, &m_pool, ACE_Time_Value::zero, &destroyed);
        made.push_back(running);
        group.addTask(running);
        ASSERT_TRUE(started.timedWait(ovTestDeadline()));
        for (int i = 0; i < 5; ++i) {
            made.push_back(new OvFnTask([] { ADD_FAILURE() << "must not run"; }, 0, &m_pool, ACE_Time_Value(3600),
                                        &destroyed));
            group.addTask(made.back());
        }
        group.stop();
        EXPECT_FALSE(group.isStarted());
        EXPECT_EQ(group.getNumTasks(), 0u);
        if (owns) {
            EXPECT_EQ(destroyed.load(), 6);
        } else {
            EXPECT_EQ(destroyed.load(), 0);
            for (OvFnTask* t : made) {
                EXPECT_EQ(t->getGroup(), nullptr);
                delete t;
            }
            EXPECT_EQ(destroyed.load(), 6);
        }
    }
}

TEST_F(OvTaskGroupTest, OwningGroupDeletesEachTaskWhenItFinishes)
{
    std::atomic<int> destroyed{0};
    OvTaskGroup group(&m_pool, true, false);
    group.start();
    for (int i = 0; i < 50; ++i)
        group.addTask(new OvFnTask([] {}, 0, &m_pool, ACE_Time_Value::zero, &destroyed));
    group.waitForAllTasks();
    // The last task's deletion may trail the countdown by a moment.
    EXPECT_TRUE(ovTestEventually([&] { return destroyed.load() == 50; }));
    EXPECT_EQ(group.getNumTasks(), 0u);
}

TEST_F(OvTaskGroupTest, WaitForAllTasksOnAGroupNeverStartedReturnsAtOnce)
{
    std::atomic<int> destroyed{0};
    {
        OvTaskGroup group(&m_pool, true, false);
        group.addTask(new OvFnTask([] { ADD_FAILURE() << "must not run"; }, 0, &m_pool, ACE_Time_Value::zero,
                                   &destroyed));
        group.waitForAllTasks();
        EXPECT_EQ(group.getNumTasks(), 1u);
    }
    // An owning group that never started still frees what it was given.
    EXPECT_EQ(destroyed.load(), 1);
}

TEST_F(OvTaskGroupTest, PendingLineIsLoggedAtEveryThousandthTask)
{
    OvTestLogCapture capture(ovGetLogger(L"framework.task_manager"), 7);
    OvTaskGroup group(&m_pool, true, false);
    for (int i = 0; i < 1001; ++i)
        group.addTask(new OvFnTask([] {}, 0, &m_pool));
    int pendingLines = 0;
    for (const OvString& m : capture.messages()) {
        if (m.find(L"Number of tasks pending=") != OvString::npos) {
            EXPECT_EQ(m, L"Number of tasks pending=1000");
            ++pendingLines;
        }
    }
    EXPECT_EQ(pendingLines, 1);
}

TEST_F(OvTaskGroupTest, CancelPendingTasksKeepsTheRunningOne)
{
    OvTaskGroup group(&m_pool, true, true);
    group.start();
    OvCountdown started(1), gate(1), finished(1);
    std::atomic<int> ran{0};
    group.addTask(new OvFnTask([&] {
        started.countDown();
        EXPECT_TRUE(gate.timedWait(ovTestDeadline()));
        ++ran;
        finished.countDown();
    }, 0, &m_pool));
    for (int i = 0; i < 4; ++i)
        group.addTask(new OvFnTask([&] { ++ran; }, 0, &m_pool));
    ASSERT_TRUE(started.timedWait(ovTestDeadline()));
    group.cancelPendingTasks(true);
    EXPECT_FALSE(group.isStarted());
    gate.countDown();
    ASSERT_TRUE(finished.timedWait(ovTestDeadline()));
    group.stop();
    EXPECT_EQ(ran.load(), 1);
}

// A wait for all tasks after cancelling the delayed ones ends as soon as the
// tasks due now have run: the delayed ones are dropped (an owning group frees
// them), never run, whatever the order they were added in.
TEST_F(OvTaskGroupTest, CancelDelayedTasksLetsAWaitForAllTasksEndWithoutThem)
{
    for (const bool serial : {true, false}) {
        SCOPED_TRACE(serial ? "serial" : "parallel");
        std::atomic<int> destroyedNow{0};
        std::atomic<int> destroyedDelayed{0};
        std::atomic<int> ranNow{0};
        std::atomic<int> ranDelayed{0};
        OvTaskGroup group(&m_pool, true, serial);
        OvCountdown started(1), gate(1);
        group.addTask(new OvFnTask([&] {
            started.countDown();
            EXPECT_TRUE(gate.timedWait(ovTestDeadline()));
            ++ranNow;
        }, 0, &m_pool, ACE_Time_Value::zero, &destroyedNow));
        group.addTask(new OvFnTask([&] { ++ranDelayed; }, 0, &m_pool, ACE_Time_Value(3600), &destroyedDelayed));
        group.addTask(new OvFnTask([&] { ++ranNow; }, 0, &m_pool, ACE_Time_Value::zero, &destroyedNow));
        group.addTask(new OvFnTask([&] { ++ranDelayed; }, 5, &m_pool, ACE_Time_Value(7200), &destroyedDelayed));
        group.start();
        ASSERT_TRUE(started.timedWait(ovTestDeadline()));
        group.cancelDelayedTasks();
        EXPECT_TRUE(ovTestEventually([&] { return destroyedDelayed.load() == 2; }));
        gate.countDown();
        group.waitForAllTasks();
        EXPECT_EQ(ranNow.load(), 2);
        EXPECT_EQ(ranDelayed.load(), 0);
        EXPECT_TRUE(ovTestEventually([&] { return destroyedNow.load() == 2; }));
        EXPECT_EQ(group.getNumTasks(), 0u);
    }
}

// A wait that begins while tasks run also waits for the tasks they add.
TEST_F(OvTaskGroupTest, WaitForAllTasksAlsoWaitsForTasksAddedMeanwhile)
{
    for (int round = 0; round < 20; ++round) {
        OvTaskGroup group(&m_pool, true, false);
        group.start();
        OvCountdown gate(1);
        std::atomic<int> ran{0};
        group.addTask(new OvFnTask([&] {
            EXPECT_TRUE(gate.timedWait(ovTestDeadline()));
            for (int i = 0; i < 3; ++i) {
                group.addTask(new OvFnTask([&] {
                    holdBriefly();
                    ++ran;
                }, 0, &m_pool));
            }
            ++ran;
        }, 0, &m_pool));
        std::thread opener([&] { gate.countDown(); });
        group.waitForAllTasks();
        EXPECT_EQ(ran.load(), 4) << "round " << round;
        EXPECT_EQ(group.getNumTasks(), 0u);
        opener.join();
    }
}

TEST_F(OvTaskGroupTest, DeleteWhenDoneFreesTheGroupAfterItsLastTask)
{
    auto* empty = new OvTaskGroup(&m_pool, true, false);
    empty->deleteWhenDone(); // freed at once; the sanitizer build checks it

    auto* group = new OvTaskGroup(&m_pool, true, true);
    group->start();
    OvCountdown done(3);
    for (int i = 0; i < 3; ++i)
        group->addTask(new OvFnTask([&] { done.countDown(); }, 0, &m_pool));
    group->deleteWhenDone();
    ASSERT_TRUE(done.timedWait(ovTestDeadline()));
}

void recordThread(std::thread::id* where, OvCountdown* latch)
{
    *where = std::this_thread::get_id();
    if (latch)
        latch->countDown();
}

TEST_F(OvTaskGroupTest, InvokeRunsInlineOnAWorkerAndBlocksElsewhere)
{
    using Task = OvInvoke2Task<void (*)(std::thread::id*, OvCountdown*), std::thread::id*, OvCountdown*>;
    OvTaskGroup group(&m_pool, true, false);
    group.start();

    // From a foreign thread, flags 3 blocks until a worker has run it.
    std::thread::id where;
    group.invoke(new Task(&group, &recordThread, &where, nullptr), OvTaskGroup::INVOKE_INLINE | OvTaskGroup::INVOKE_BLOCK);
    EXPECT_NE(where, std::thread::id());
    EXPECT_NE(where, std::this_thread::get_id());

    // From a worker of the same manager, it runs inline on that worker.
    std::thread::id outer, inner;
    OvCountdown done(1);
    group.addTask(new OvFnTask([&] {
        outer = std::this_thread::get_id();
        group.invoke(new Task(&group, &recordThread, &inner, nullptr), OvTaskGroup::INVOKE_INLINE | OvTaskGroup::INVOKE_BLOCK);
        done.countDown();
    }, 0, &m_pool));
    ASSERT_TRUE(done.timedWait(ovTestDeadline()));
    EXPECT_EQ(inner, outer);

    // Without flags the task is only added.
    std::thread::id later;
    OvCountdown ran(1);
    group.invoke(new Task(&group, &recordThread, &later, &ran), 0);
    ASSERT_TRUE(ran.timedWait(ovTestDeadline()));
    group.waitForAllTasks();
}

TEST(OvInvokeTaskTest, BindsUpToNineArgumentsByValue)
{
    static int sum = 0;
    using F9 = void (*)(int, int, int, int, int, int, int, int, std::string);
    OvThreadTaskManager pool(L"InvokePool", nullptr);
    pool.setNumThreads(1);
    pool.start();
    OvTaskGroup group(&pool, true, false);
    group.start();
    std::string text = "copied";
    group.invoke(new OvInvoke9Task<F9, int, int, int, int, int, int, int, int, std::string>(
                     &group, [](int a, int b, int c, int d, int e, int f, int g, int h, std::string s) {
                         sum = a + b + c + d + e + f + g + h + static_cast<int>(s.size());
                     }, 1, 2, 3, 4, 5, 6, 7, 8, text),
                 OvTaskGroup::INVOKE_BLOCK);
    text.clear();
    EXPECT_EQ(sum, 36 + 6);
    pool.stop();
}

TEST(OvCountdownTest, TimedWaitAndGuard)
{
    const ACE_Time_Value past = ACE_OS::gettimeofday() - ACE_Time_Value(1);
    struct Case {
        int32_t count;
        bool expected;
    };
    for (const Case c : {Case{1, false}, Case{3, false}, Case{0, true}, Case{-1, true}}) {
        OvCountdown latch(c.count);
        EXPECT_EQ(latch.timedWait(past), c.expected) << c.count;
    }

    OvCountdown latch(2);
    {
        OvCountdownGuard a(&latch);
        OvCountdownGuard b(&latch);
        b.release();
        b.release(); // forgets the latch after the first release
        OvCountdownGuard none(nullptr);
        none.release();
        EXPECT_EQ(latch.getCount(), 1);
    }
    EXPECT_EQ(latch.getCount(), 0);

    // A count reaching zero on another thread wakes the waiter.
    OvCountdown crossThread(1);
    std::thread t([&] { crossThread.countDown(); });
    EXPECT_TRUE(crossThread.timedWait(ovTestDeadline()));
    t.join();
    latch.increment();
    EXPECT_EQ(latch.getCount(), 1);
    latch.setCount(0);
    latch.wait();
}

} // namespace
