#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "OvCountdown.h"
#include "OvException.h"
#include "OvInvokeTask.h"
#include "OvLog.h"
#include "OvManualTaskHelper.h"
#include "OvManualTaskManager.h"
#include "OvPlatformSystem.h"
#include "OvTaskGroup.h"
#include "OvTaskManager.h"
#include "OvTaskTestUtil.h"
#include "OvTaskThreadInitializer.h"
#include "OvTestLogCapture.h"
#include "OvThreadTaskManager.h"

namespace {

OvLogger* s_plog = ovGetLogger(L"test.tasks");

struct OrderCase {
    const char* name;
    int32_t priority;
    long delayMs;
};

// Queued in this order while the only worker is busy; expected to run in the
// order of the expected list: undelayed first (by priority, then by
// scheduling order), then delayed by due time whatever their priority.
// The delays stay well above what queueing the cases can take on a loaded
// machine under the sanitizers, so "not yet due" holds when the test looks.
const OrderCase kOrderCases[] = {
    {"late-high", 5, 600},  {"now-0-a", 0, 0},   {"now-low", -2, 0}, {"soon-low", -2, 300},
    {"now-high", 2, 0},    {"now-0-b", 0, 0},   {"now-1", 1, 0},
};
const std::vector<std::string> kExpectedOrder = {"now-high", "now-1",    "now-0-a",  "now-0-b",
                                                 "now-low",  "soon-low", "late-high"};

// A one-worker pool held busy by its first task until release(); that task
// then also waits until every task added meanwhile is due, so only the queue
// order decides what runs next. The test owns the tasks it adds.
class HeldPool {
public:
    explicit HeldPool(const wchar_t* name) : m_manager(name, nullptr)
    {
        m_manager.setNumThreads(1);
        m_manager.start();
        m_group.start();
        m_group.addTask(&m_blocker);
        EXPECT_TRUE(m_blockerRunning.timedWait(ovTestDeadline()));
    }
    ~HeldPool() { m_manager.stop(); }

    OvFnTask* add(const std::string& name, int32_t priority, long delayMs)
    {
        m_tasks.push_back(std::make_unique<OvFnTask>([this, name] { m_log.add(name); }, priority, &m_manager,
                                                     ovTestMillis(delayMs)));
        if (m_tasks.back()->getDue() > m_latestDue)
            m_latestDue = m_tasks.back()->getDue();
        m_group.addTask(m_tasks.back().get());
        return m_tasks.back().get();
    }
    // Lets the queued tasks run and returns their names in the order run.
    std::vector<std::string> runAll()
    {
        m_gate.countDown();
        m_group.waitForAllTasks();
        return m_log.names();
    }
    OvTaskGroup& group() { return m_group; }

private:
    OvThreadTaskManager m_manager;
    OvTaskGroup m_group{&m_manager, false, false};
    OvCountdown m_blockerRunning{1}, m_gate{1};
    ACE_Time_Value m_latestDue;
    OvFnTask m_blocker{[this] {
        m_blockerRunning.countDown();
        EXPECT_TRUE(m_gate.timedWait(ovTestDeadline()));
        while (ACE_OS::gettimeofday() <= m_latestDue)
            std::this_thread::yield();
    }, 0, &m_manager};
    OvRunLog m_log;
    std::vector<std::unique_ptr<OvFnTask>> m_tasks;
};

TEST(OvThreadTaskManagerTest, RunsTasksByDueTimeThenPriorityThenSequence)
{
    HeldPool pool(L"OrderPool");
    for (const OrderCase& c : kOrderCases)
        pool.add(c.name, c.priority, c.delayMs);
    EXPECT_EQ(pool.runAll(), kExpectedOrder);
}

// Tasks cancelled from the head, the middle and the tail of the queue, and a
// priority whose only task goes, leave the others in queue order.
TEST(OvThreadTaskManagerTest, CancelledTasksLeaveTheRestInOrder)
{
    struct Case {
        const char* name;
        int32_t priority;
        long delayMs;
        bool cancel;
    };
    const Case cases[] = {
        {"0-a", 0, 0, true},   {"0-b", 0, 0, false},    {"0-c", 0, 0, true},    {"0-d", 0, 0, false},
        {"0-e", 0, 0, true},   {"1-only", 1, 0, true},  {"2-a", 2, 0, false},   {"late-a", -1, 40, true},
        {"late-b", 3, 60, false}, {"late-c", 3, 20, false},
    };
    const std::vector<std::string> expected = {"2-a", "0-b", "0-d", "late-c", "late-b"};

    HeldPool pool(L"CancelOrderPool");
    std::vector<OvFnTask*> tasks;
    for (const Case& c : cases)
        tasks.push_back(pool.add(c.name, c.priority, c.delayMs));
    for (size_t i = 0; i < std::size(cases); ++i) {
        if (cases[i].cancel) {
            tasks[i]->cancel();
            EXPECT_EQ(tasks[i]->getState(), OvTask::IDLE) << cases[i].name;
        }
    }
    EXPECT_EQ(pool.group().getNumTasks(), expected.size() + 1); // and the blocker
    EXPECT_EQ(pool.runAll(), expected);
}

// Tasks that each wait until all of them have started can only finish when
// the pool runs them side by side: however the workers are woken (asleep,
// watching for work, or busy), a burst must reach as many workers as it has
// tasks. Rounds follow each other at once, so later ones meet warm workers.
TEST(OvThreadTaskManagerTest, ABurstOfTasksReachesEveryWorker)
{
    struct Case {
        int workers;
        bool addedFromATask;
    };
    for (const Case c : {Case{2, false}, Case{5, false}, Case{5, true}}) {
        SCOPED_TRACE(testing::Message() << c.workers << " workers, from a task: " << c.addedFromATask);
        OvThreadTaskManager manager(L"BurstPool", nullptr);
        manager.setNumThreads(c.workers);
        manager.start();
        OvTaskGroup group(&manager, true, false);
        group.start();
        for (int round = 0; round < 20; ++round) {
            // Many threads wait here, so not a latch (which wakes only one).
            std::mutex lock;
            std::condition_variable allStarted;
            int started = 0;
            OvCountdown finished(c.workers);
            std::atomic<int> metEveryone{0};
            auto addBurst = [&] {
                for (int i = 0; i < c.workers; ++i) {
                    group.addTask(new OvFnTask([&] {
                        {
                            std::unique_lock<std::mutex> g(lock);
                            if (++started == c.workers)
                                allStarted.notify_all();
                            if (allStarted.wait_for(g, std::chrono::seconds(30),
                                                    [&] { return started == c.workers; }))
                                ++metEveryone;
                        }
                        finished.countDown();
                    }, 0, &manager));
                }
            };
            if (c.addedFromATask)
                group.addTask(new OvFnTask(addBurst, 0, &manager));
            else
                addBurst();
            ASSERT_TRUE(finished.timedWait(ovTestDeadline(60))) << "round " << round;
            EXPECT_EQ(metEveryone.load(), c.workers) << "round " << round;
        }
        group.waitForAllTasks();
        manager.stop();
    }
}

// Idle workers sleep until work arrives: a task queued to a pool whose
// workers have all run out of work is still picked up, whether it comes from
// outside one at a time (each after the pool went idle again), from inside a
// task, or due a little later; and stop still ends sleeping workers.
TEST(OvThreadTaskManagerTest, WorkQueuedToIdleWorkersIsPickedUpAndStopEndsThem)
{
    for (const int workers : {1, 3}) {
        SCOPED_TRACE(testing::Message() << workers << " workers");
        OvThreadTaskManager manager(L"IdlePool", nullptr);
        manager.setNumThreads(workers);
        manager.start();
        OvTaskGroup group(&manager, true, false);
        group.start();
        for (int i = 0; i < 200; ++i) {
            OvCountdown ran(1);
            group.addTask(new OvFnTask([&] { ran.countDown(); }, 0, &manager));
            ASSERT_TRUE(ran.timedWait(ovTestDeadline(30))) << "task " << i;
        }
        OvCountdown chained(2);
        group.addTask(new OvFnTask(
            [&] {
                group.addTask(new OvFnTask([&] { chained.countDown(); }, 0, &manager));
                chained.countDown();
            },
            0, &manager));
        ASSERT_TRUE(chained.timedWait(ovTestDeadline(30)));
        OvCountdown later(1);
        group.addTask(new OvFnTask([&] { later.countDown(); }, 0, &manager, ovTestMillis(20)));
        ASSERT_TRUE(later.timedWait(ovTestDeadline(30)));
        group.waitForAllTasks();
        manager.stop();
        EXPECT_FALSE(manager.isRunning());
    }
}

// Records wake-ups and lets a test thread wait for them.
class TestHelper : public OvManualTaskHelper {
public:
    bool isNotificationThread() override { return std::this_thread::get_id() == m_owner; }
    void notificationsPending() override
    {
        ++m_wakeups;
        m_wake.countDown();
    }
    std::thread::id m_owner = std::this_thread::get_id();
    std::atomic<int> m_wakeups{0};
    OvCountdown m_wake{1};
};

// Drains due tasks as the owner's thread does; returns the number left.
size_t drainDue(OvManualTaskManager& manager)
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(manager.getLock());
    while (OvTask* head = manager.getHeadTask()) {
        if (head->getDue() != ACE_Time_Value::zero && head->getDue() > ACE_OS::gettimeofday())
            break;
        manager.executeTask();
    }
    return manager.getQueueCount();
}

TEST(OvManualTaskManagerTest, RunsTasksOnTheOwnersThreadInQueueOrder)
{
    TestHelper helper;
    OvManualTaskManager manager(&helper);
    OvTaskGroup group(&manager, true, false);
    group.start();

    OvRunLog log;
    std::atomic<bool> allOnOwner{true};
    ACE_Time_Value latestDue;
    for (const OrderCase& c : kOrderCases) {
        const std::string name = c.name;
        auto* t = new OvFnTask([&, name] {
            log.add(name);
            if (!manager.isWorkerThread())
                allOnOwner = false;
        }, c.priority, &manager, ovTestMillis(c.delayMs));
        if (t->getDue() > latestDue)
            latestDue = t->getDue();
        group.addTask(t);
    }
    // Only the task that made the queue non-empty asked for a wake-up.
    EXPECT_EQ(helper.m_wakeups.load(), 1);

    // Undelayed tasks run at once; delayed ones stay until due.
    EXPECT_EQ(drainDue(manager), 2u);
    while (ACE_OS::gettimeofday() <= latestDue)
        std::this_thread::yield();
    EXPECT_EQ(drainDue(manager), 0u);
    EXPECT_EQ(log.names(), kExpectedOrder);
    EXPECT_TRUE(allOnOwner);
}

TEST(OvManualTaskManagerTest, ScheduledWakeupCallsTheHelperFromThePool)
{
    OvThreadTaskManager::instance()->start();
    {
        TestHelper helper;
        OvManualTaskManager manager(&helper);
        manager.start(); // asks for a drain at once
        EXPECT_EQ(helper.m_wakeups.load(), 1);
        helper.m_wake.setCount(1);
        manager.scheduleWakeup(ovTestMillis(20));
        ASSERT_TRUE(helper.m_wake.timedWait(ovTestDeadline()));
        EXPECT_EQ(helper.m_wakeups.load(), 2);

        // A wake-up still pending when the manager goes is cancelled.
        manager.scheduleWakeup(ACE_Time_Value(3600));
    }
    OvThreadTaskManager::instance()->stop();
}

TEST(OvThreadTaskManagerTest, CancelOfARunningTaskWaitsForItsExecute)
{
    OvThreadTaskManager manager(L"CancelPool", nullptr);
    manager.setNumThreads(2);
    manager.start();
    OvTaskGroup group(&manager, false, false);
    group.start();

    OvCountdown started(1), never(1);
    std::atomic<bool> executeReturned{false};
    OvFnTask running([&] {
        started.countDown();
        // Busy long enough that a cancel which does not wait would return
        // first; the assertion below holds however long this takes.
        never.timedWait(ACE_OS::gettimeofday() + ovTestMillis(150));
        executeReturned = true;
    }, 0, &manager);
    group.addTask(&running);
    ASSERT_TRUE(started.timedWait(ovTestDeadline()));
    running.cancel();
    EXPECT_TRUE(executeReturned);
    EXPECT_EQ(running.getState(), OvTask::IDLE);
    EXPECT_EQ(running.getThread(), 0u);

    // A queued task is simply taken out of the queue and never runs.
    std::atomic<bool> ran{false};
    OvFnTask queued([&] { ran = true; }, 0, &manager, ACE_Time_Value(3600));
    group.addTask(&queued);
    EXPECT_EQ(queued.getState(), OvTask::QUEUED);
    queued.cancel();
    EXPECT_EQ(queued.getState(), OvTask::IDLE);
    EXPECT_EQ(group.getNumTasks(), 0u);
    manager.stop();
    EXPECT_FALSE(ran);
}

TEST(OvThreadTaskManagerTest, StopRunsDueTasksAndKeepsLaterOnesForTheNextStart)
{
    OvThreadTaskManager manager(L"RestartPool", nullptr);
    manager.setNumThreads(3);
    manager.start();
    OvTaskGroup group(&manager, true, false);
    group.start();
    std::atomic<int> destroyed{0};
    OvCountdown later(1);
    group.addTask(new OvFnTask([&] { later.countDown(); }, 0, &manager, ovTestMillis(300), &destroyed));
    manager.stop();
    EXPECT_FALSE(manager.isRunning());
    EXPECT_EQ(later.getCount(), 1);
    EXPECT_EQ(group.getNumTasks(), 1u);

    manager.start();
    ASSERT_TRUE(later.timedWait(ovTestDeadline()));
    group.waitForAllTasks();
    EXPECT_TRUE(ovTestEventually([&] { return destroyed.load() == 1; }));
    manager.stop();
}

TEST(OvThreadTaskManagerTest, WorkerThreadsAreRecognisedAndInitialised)
{
    struct Init : OvTaskThreadInitializer {
        std::atomic<int>* count;
        explicit Init(std::atomic<int>* c) : count(c) {}
        void initializeThread() override { ++*count; }
    };
    std::atomic<int> initialised{0};
    OvThreadTaskManager manager(L"InitPool", new Init(&initialised));
    manager.setNumThreads(3);
    manager.start();
    OvTaskGroup group(&manager, true, false);
    group.start();
    OvCountdown done(1);
    std::atomic<bool> onWorker{false};
    group.addTask(new OvFnTask([&] { onWorker = manager.isWorkerThread(); done.countDown(); }, 0, &manager));
    ASSERT_TRUE(done.timedWait(ovTestDeadline()));
    EXPECT_TRUE(onWorker);
    EXPECT_FALSE(manager.isWorkerThread());
    manager.stop();
    EXPECT_EQ(initialised.load(), 3);
}

TEST(OvThreadTaskManagerTest, DefaultsAndRemoteVolumeThreads)
{
    OvThreadTaskManager manager(L"Defaults", nullptr);
    const int expected = static_cast<int>(ovplatform::processorCount()) + 1;
    EXPECT_EQ(manager.getNumThreads(), expected);
    EXPECT_EQ(manager.getRemoteVolumeThreads(), expected);
    manager.setNumThreads(2);
    EXPECT_EQ(manager.getRemoteVolumeThreads(), 2);
    EXPECT_EQ(OvThreadTaskManager::instance()->getName(), L"OvThreadTaskManager");
    EXPECT_EQ(OvThreadTaskManager::instance(), OvThreadTaskManager::instance());
}

TEST(OvThreadTaskManagerTest, StandardExceptionIsLoggedAndTheWorkerGoesOn)
{
    OvTestLogCapture capture(ovGetLogger(L"framework.task_manager"), 1);
    OvThreadTaskManager manager(L"StlPool", nullptr);
    manager.setNumThreads(1);
    manager.start();
    OvTaskGroup group(&manager, true, true);
    group.start();
    OvCountdown after(1);
    group.addTask(new OvFnTask([] { throw std::runtime_error("disk on fire"); }, 0, &manager));
    group.addTask(new OvFnTask([&] { after.countDown(); }, 0, &manager));
    ASSERT_TRUE(after.timedWait(ovTestDeadline()));
    manager.stop();
    bool found = false;
    for (const OvString& m : capture.messages())
        found = found || m.find(L"Unhandled Exception (STL) disk on fire") != OvString::npos;
    EXPECT_TRUE(found);
}

// Runs one throwing task on a private pool and waits; the process must end.
void runThrowingTask(void (*thrower)())
{
    OvThreadTaskManager manager(L"DyingPool", nullptr);
    manager.setNumThreads(1);
    manager.start();
    OvTaskGroup group(&manager, true, false);
    group.start();
    group.addTask(new OvInvoke1Task<void (*)(void (*)()), void (*)()>(&group, [](void (*f)()) { f(); }, thrower));
    OvCountdown never(1);
    never.timedWait(ovTestDeadline(60));
    std::exit(0); // reached only when the process was not ended
}

TEST(OvThreadTaskManagerDeathTest, EscapedExceptionEndsTheProcessWithAFailureStatus)
{
    struct Case {
        void (*thrower)();
        const char* expectedLine;
    };
    const Case cases[] = {
        {[] { OV_THROW(OvIoException(L"volume vanished")); },
         "Unhandled Exception: OvIoException: volume vanished"},
        {[] { throw 42; }, "Unhandled Exception \\(not an OvException\\)"},
    };
    for (const Case& c : cases)
        EXPECT_EXIT(runThrowingTask(c.thrower), ::testing::ExitedWithCode(OvTaskManager::kUnhandledExceptionExitCode),
                    c.expectedLine);
}

} // namespace
