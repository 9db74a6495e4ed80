#include "OvResponseListener.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "OvManualTaskHelper.h"
#include "OvManualTaskManager.h"
#include "OvManualTaskTestUtil.h"
#include "OvTask.h"
#include "OvTaskGroup.h"
#include "OvTaskManagerProvider.h"
#include "OvTestHangWatch.h"

namespace {

// The program's notification thread is the one that made the helper: only
// it drains the manual manager.
class OwnerThreadHelper : public OvManualTaskHelper {
public:
    bool isNotificationThread() override { return std::this_thread::get_id() == m_owner; }
    void notificationsPending() override {}

private:
    const std::thread::id m_owner = std::this_thread::get_id();
};

class CountTask : public OvTask {
public:
    CountTask(OvTaskManager* manager, std::function<void()> work) : OvTask(0, manager), m_work(std::move(work)) {}
    void execute() override { m_work(); }

private:
    std::function<void()> m_work;
};

class OvResponseListenerManualTest : public ::testing::Test, public OvTaskManagerProvider {
protected:
    OvTaskManager* getTaskManager() override { return &m_manager; }

    // Two callbacks queued on the listener, counted when they run.
    void queueCallbacks(OvResponseListener& listener)
    {
        for (int i = 0; i < 2; ++i)
            listener.getTaskGroup()->addTask(new CountTask(&m_manager, [this] { ++m_delivered; }));
    }

    OwnerThreadHelper m_helper;
    OvManualTaskManager m_manager{&m_helper};
    std::atomic<int> m_delivered{0};
};

// On the notification thread nothing else can run the callbacks cancel would
// wait for, whether it cancels from a task of its own drain (a view closing
// its finished query) or outside one: cancel drops them and returns.
TEST_F(OvResponseListenerManualTest, CancelOnTheDrainingThreadDropsQueuedCallbacksInsteadOfHanging)
{
    for (const bool fromTask : {true, false}) {
        SCOPED_TRACE(fromTask ? "from a task of the drain" : "outside a drain");
        m_delivered = 0;
        OvResponseListener listener(this, true);
        OvTaskGroup closer(&m_manager, true, true);
        closer.start();
        if (fromTask)
            closer.addTask(new CountTask(&m_manager, [&] { listener.cancel(); }));
        // Queued behind the closing task, as the set's changes are.
        queueCallbacks(listener);

        OvTestHangWatch watch(std::chrono::seconds(20), [this] { ovDrainManualTasks(m_manager); });
        if (fromTask)
            ovDrainManualTasks(m_manager);
        else
            listener.cancel();
        ASSERT_TRUE(watch.finish()) << "cancel waited for callbacks only its own thread could run";

        ovDrainManualTasks(m_manager);
        EXPECT_EQ(0, m_delivered.load()) << "nothing is delivered after cancel";
        EXPECT_FALSE(listener.getTaskGroup()->isStarted());
        EXPECT_EQ(0u, listener.getTaskGroup()->getNumTasks());
    }
}

// Any other thread still waits for the queued callbacks, which the
// notification thread delivers meanwhile.
TEST_F(OvResponseListenerManualTest, CancelOnAnotherThreadWaitsUntilTheDrainDeliveredEverything)
{
    OvResponseListener listener(this, true);
    queueCallbacks(listener);
    std::atomic<bool> cancelled{false};
    std::thread other([&] {
        listener.cancel();
        cancelled = true;
    });
    while (!cancelled) {
        ovDrainManualTasks(m_manager);
        std::this_thread::yield();
    }
    other.join();
    EXPECT_EQ(2, m_delivered.load());
    EXPECT_FALSE(listener.getTaskGroup()->isStarted());
}

} // namespace
