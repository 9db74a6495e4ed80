/*
 * Runs the manual, on-demand and background policies under the same load and checks who is woken,
 * on which thread callbacks run and in what order. FourProducers queues numbered callbacks from
 * four threads and records what each callback sees when it runs. The manual policy is drained by
 * hand, the on-demand one when its descriptor polls readable, and the background one by the pool
 * itself. The shared pool is started and stopped around each test.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <ace/OS_NS_sys_time.h>

#include "OvBackgroundNotificationPolicy.h"
#include "OvCountdown.h"
#include "OvManualNotificationPolicy.h"
#include "OvOnDemandNotificationPolicy.h"
#include "OvTask.h"
#include "OvTaskGroup.h"
#include "OvThreadNotificationHelper.h"
#include "OvThreadTaskManager.h"

namespace {

// Limit in milliseconds for a single poll that is expected to succeed; it is reached only when a
// signal goes missing.
constexpr int kPolicyPollMillis = 30000;

class PolicyTestCallback : public OvTask {
public:
    PolicyTestCallback(OvTaskManager* m, std::function<void()> fn) : OvTask(0, m), m_fn(std::move(fn)) {}
    void execute() override { m_fn(); }

private:
    std::function<void()> m_fn;
};

// A timeout of 0 samples the current state without blocking. A timeout, a poll error and an event
// other than POLLIN all give false.
bool pollReadable(int fd, int timeoutMillis)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMillis) == 1 && (p.revents & POLLIN) != 0;
}

// Only counts wake-ups. The counter is atomic because the calls can come from whichever producer
// thread queues a callback.
class CountingPolicyHelper : public OV::OvThreadNotificationHelper {
public:
    explicit CountingPolicyHelper(std::atomic<int>* wakeups) : m_wakeups(wakeups) {}
    void notificationsPending(OV::OvThreadNotificationPolicy*) override { ++*m_wakeups; }
    bool isNotificationThread() override { return std::this_thread::get_id() == m_owner; }

private:
    std::thread::id m_owner = std::this_thread::get_id();
    std::atomic<int>* m_wakeups;
};

// Four core threads queue callbacks at once, as status events, view updates
// and module notices do; each thread's callbacks carry a sequence, and each
// callback notes whether it ran in its thread's order and on the policy's
// notification thread.
class FourProducers {
public:
    static constexpr int kThreads = 4;

    FourProducers(OVIMPL::OvTaskNotificationPolicy& policy, int each) : m_policy(policy), m_each(each)
    {
        for (int t = 0; t < kThreads; ++t) {
            // Each producer has a group of its own, and all groups are started here, before any
            // producer thread exists.
            m_groups.push_back(std::make_unique<OvTaskGroup>(policy.getTaskManager(), true, false));
            m_groups.back()->start();
        }
    }
    ~FourProducers()
    {
        // Producers still add to the groups, so they are joined first. The groups are then cleared
        // explicitly, because queued callbacks use the lock and counters, which as later members
        // would otherwise be destroyed before the groups.
        join();
        m_groups.clear();
    }

    void start()
    {
        for (int t = 0; t < kThreads; ++t)
            m_threads.emplace_back([this, t] {
                // The callback captures the thread number and the sequence number by value, since
                // it may run long after this loop has moved on.
                for (int i = 0; i < m_each; ++i)
                    m_groups[t]->addTask(new PolicyTestCallback(m_policy.getTaskManager(), [this, t, i] {
                        std::lock_guard<std::mutex> guard(m_lock);
                        // Each sequence must rise by one. After 3, a 4 passes; a 5 counts as one
                        // error and becomes the new reference, so a following 6 passes again.
                        if (m_lastSeen[t] + 1 != i)
                            ++m_outOfOrder;
                        m_lastSeen[t] = i;
                        if (!m_policy.isNotificationThread())
                            ++m_offOwner;
                        m_threadsSeen.insert(std::this_thread::get_id());
                        // The last callback of all opens the latch: with 200 for each thread, that
                        // is number 800.
                        if (++m_ran == kThreads * m_each)
                            m_allRan.countDown();
                    }));
            });
    }
    void join()
    {
        for (auto& th : m_threads)
            th.join();
        // Clearing the list makes a repeated call harmless, as when the destructor joins after a
        // test already did.
        m_threads.clear();
    }
    bool waitAllRan() { return m_allRan.timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(30)); }
    int ran()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_ran;
    }
    int total() const { return kThreads * m_each; }
    // This and the next two accessors read without the lock, so they are meant for when no
    // callback is running any more.
    int outOfOrder() const { return m_outOfOrder; }
    int offOwner() const { return m_offOwner; }
    const std::set<std::thread::id>& threadsSeen() const { return m_threadsSeen; }

private:
    OVIMPL::OvTaskNotificationPolicy& m_policy;
    const int m_each;
    std::vector<std::unique_ptr<OvTaskGroup>> m_groups;
    std::vector<std::thread> m_threads;
    std::mutex m_lock;
    // Starting at -1 makes 0 the first sequence number accepted from each thread.
    std::vector<int> m_lastSeen = std::vector<int>(kThreads, -1);
    int m_outOfOrder = 0;
    int m_offOwner = 0;
    int m_ran = 0;
    std::set<std::thread::id> m_threadsSeen;
    OvCountdown m_allRan{1};
};

class OvNotificationPoliciesTest : public ::testing::Test {
protected:
    void SetUp() override { OvThreadTaskManager::instance()->start(); }
    void TearDown() override
    {
        OvThreadTaskManager::instance()->stop();
        // The background policy sets the pool to a single thread. Dropping that setting after the
        // stop keeps it out of the tests that follow.
        OvThreadTaskManager::forgetConfiguration();
    }
};

TEST_F(OvNotificationPoliciesTest, QueuedWhileUndrainedWakesOnceAndAllRunOnTheOwnerInOrder)
{
    std::atomic<int> wakeups{0};
    OVIMPL::OvManualNotificationPolicy policy(new CountingPolicyHelper(&wakeups));
    {
        FourProducers producers(policy, 200);
        producers.start();
        producers.join();
        // Only the first of 800 callbacks found the queue empty.
        EXPECT_EQ(wakeups.load(), 1);
        // One drain may run out of time and return with callbacks left, so it is repeated until
        // nothing due remains.
        while (policy.processNotifications() > 0) {
        }
        EXPECT_EQ(producers.ran(), producers.total());
        EXPECT_EQ(producers.outOfOrder(), 0);
        EXPECT_EQ(producers.offOwner(), 0);
    }
    // Emptied: the next callback wakes the owner again.
    OvTaskGroup group(policy.getTaskManager(), true, false);
    group.start();
    group.addTask(new PolicyTestCallback(policy.getTaskManager(), [] {}));
    // One wake-up for the whole first batch and one for this callback.
    EXPECT_EQ(wakeups.load(), 2);
    EXPECT_EQ(policy.processNotifications(), 0);
}

TEST_F(OvNotificationPoliciesTest, OnDemandOwnerPollsTheDescriptorAndDrainsWhileProducersRun)
{
    int fd = -1;
    std::unique_ptr<OVIMPL::OvOnDemandNotificationPolicy> policy(
        OVIMPL::OvOnDemandNotificationPolicy::create(0, &fd, 0));
    ASSERT_TRUE(policy);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fd, policy->getDescriptor());
    // Nothing is queued yet, so a new policy must not look readable.
    EXPECT_FALSE(pollReadable(fd, 0));

    // With 20000 callbacks in total, draining and queueing are likely to overlap, which is the
    // situation under test.
    FourProducers producers(*policy, 5000);
    producers.start();
    // The owner's loop: wait for the descriptor, drain, repeat.
    while (producers.ran() < producers.total()) {
        ASSERT_TRUE(pollReadable(fd, kPolicyPollMillis)) << producers.ran() << " of " << producers.total();
        // The result can be ignored: a drain that leaves callbacks behind makes the descriptor
        // readable again, so the next poll returns at once.
        policy->processNotifications();
    }
    producers.join();
    EXPECT_EQ(producers.outOfOrder(), 0);
    EXPECT_EQ(producers.offOwner(), 0);
    EXPECT_EQ(producers.threadsSeen().size(), 1u);
    // The final drain must also clear the signal, or an owner would keep waking for an empty
    // queue.
    EXPECT_FALSE(pollReadable(fd, 0));
}

TEST_F(OvNotificationPoliciesTest, OnDemandDrainThatRunsOutOfTimeSignalsAgain)
{
    std::unique_ptr<OVIMPL::OvOnDemandNotificationPolicy> policy(
        OVIMPL::OvOnDemandNotificationPolicy::create(0, nullptr, 0));
    ASSERT_TRUE(policy);
    // The descriptor was not requested from create, so it is read from the policy instead.
    const int fd = policy->getDescriptor();
    OvTaskGroup group(policy->getTaskManager(), true, false);
    group.start();
    int ran = 0;
    group.addTask(new PolicyTestCallback(policy->getTaskManager(), [&] {
        ++ran;
        // Holding the drain for 120 ms uses up its time, so the second callback has to stay
        // queued.
        const ACE_Time_Value until = ACE_OS::gettimeofday() + ACE_Time_Value(0, 120000);
        while (ACE_OS::gettimeofday() <= until)
            std::this_thread::yield();
    }));
    group.addTask(new PolicyTestCallback(policy->getTaskManager(), [&] { ++ran; }));
    ASSERT_TRUE(pollReadable(fd, 0));

    EXPECT_EQ(policy->processNotifications(), 1);
    EXPECT_EQ(ran, 1);
    // Left over: readable again at once, with nothing new queued.
    EXPECT_TRUE(pollReadable(fd, 0));
    EXPECT_EQ(policy->processNotifications(), 0);
    EXPECT_EQ(ran, 2);
    EXPECT_FALSE(pollReadable(fd, 0));
}

TEST_F(OvNotificationPoliciesTest, OnDemandNotificationThreadIsTheCreatingThread)
{
    std::unique_ptr<OVIMPL::OvOnDemandNotificationPolicy> policy;
    std::thread creator([&] { policy.reset(OVIMPL::OvOnDemandNotificationPolicy::create(0, nullptr, 0)); });
    creator.join();
    ASSERT_TRUE(policy);
    // The creating thread has ended, and the policy does not adopt the thread that now holds it.
    EXPECT_FALSE(policy->isNotificationThread());
    EXPECT_FALSE(policy->isBackground());
}

TEST_F(OvNotificationPoliciesTest, BackgroundRunsEveryCallbackOnOnePoolThread)
{
    // SetUp already started the pool, so it is stopped here to let the policy's setting take
    // effect at the restart.
    OvThreadTaskManager::instance()->stop();
    OVIMPL::OvBackgroundNotificationPolicy policy;
    // The single thread applies from the pool's next start.
    OvThreadTaskManager::instance()->start();
    EXPECT_TRUE(policy.isBackground());
    // True even on the test thread, which runs no callbacks. The off-owner count would therefore
    // prove nothing here, and the set of thread ids is checked instead.
    EXPECT_TRUE(policy.isNotificationThread());
    EXPECT_EQ(policy.getTaskManager(), OvThreadTaskManager::instance());

    FourProducers producers(policy, 200);
    producers.start();
    producers.join();
    // The pool runs the callbacks unasked, so the test waits for the last one instead of draining.
    // The results are read only after that.
    ASSERT_TRUE(producers.waitAllRan());
    EXPECT_EQ(policy.processNotifications(), 0);
    EXPECT_EQ(producers.outOfOrder(), 0);
    ASSERT_EQ(producers.threadsSeen().size(), 1u);
    // The one thread seen must belong to the pool and not be the test's own.
    EXPECT_NE(*producers.threadsSeen().begin(), std::this_thread::get_id());
    policy.setEnabled(false);
    EXPECT_FALSE(policy.isEnabled());
    policy.setEnabled(true);
    EXPECT_TRUE(policy.isEnabled());
}

} // namespace
