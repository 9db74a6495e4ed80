#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <QCoreApplication>
#include <QStringList>
#include <QTest>
#include <QThread>

#include <QElapsedTimer>

#include <ace/Time_Value.h>

#include "OvFactory.h"
#include "OvTask.h"
#include "OvTaskManager.h"
#include "OvThreadTaskManager.h"
#include "OvTaskNotificationPolicy.h"
#include "QOvGuiTest.h"
#include "QOvSdkThreadNotifHelper.h"

// A bridge that counts the core's wake-ups, from whatever thread they come.
class QOvCountingBridge : public QOvSdkThreadNotifHelper
{
public:
    void notificationsPending(OV::OvThreadNotificationPolicy* policy) override
    {
        ++wakeups;
        QOvSdkThreadNotifHelper::notificationsPending(policy);
    }
    std::atomic<int> wakeups{0};
};

// A callback queued on the core's policy: notes its name and thread.
class QOvNamedCallback : public OvTask
{
public:
    QOvNamedCallback(OvTaskManager* manager, const ACE_Time_Value& delay, QString name, QStringList* log,
                     QList<QThread*>* threads)
        : OvTask(0, manager, delay), m_name(std::move(name)), m_log(log), m_threads(threads)
    {
    }
    void execute() override
    {
        *m_log << m_name;
        *m_threads << QThread::currentThread();
    }

private:
    QString m_name;
    QStringList* m_log;
    QList<QThread*>* m_threads;
};

// A policy whose slices return a scripted count of entries left and record
// the thread they ran on.
class QOvScriptedSlicePolicy : public OV::OvThreadNotificationPolicy
{
public:
    explicit QOvScriptedSlicePolicy(std::deque<int> lefts, QStringList* log = nullptr)
        : m_lefts(std::move(lefts)), m_log(log)
    {
    }

    int processNotifications() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_threads.push_back(QThread::currentThread());
        if (m_log)
            *m_log << QStringLiteral("slice");
        if (m_onSlice)
            m_onSlice();
        if (m_lefts.empty())
            return 0;
        const int left = m_lefts.front();
        m_lefts.pop_front();
        return left;
    }
    bool isEnabled() override { return true; }
    void setEnabled(bool) override {}

    int slices()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threads.size();
    }
    QList<QThread*> threads()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threads;
    }

    std::function<void()> m_onSlice;

private:
    std::mutex m_mutex;
    std::deque<int> m_lefts;
    QStringList* m_log;
    QList<QThread*> m_threads;
};

class QOvSdkThreadNotifHelperTest : public QObject
{
    Q_OBJECT
private slots:
    // A wake-up on the bridge's own thread is posted, not run inside the
    // caller (which may hold a core lock): the slice runs from the event loop.
    void ownThreadWakeUpRunsFromTheEventLoop()
    {
        QOvSdkThreadNotifHelper bridge;
        QOvScriptedSlicePolicy policy({0});
        QVERIFY(bridge.isNotificationThread());
        bridge.notificationsPending(&policy);
        QCOMPARE(policy.slices(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(policy.slices(), 1, 10000);
        QCoreApplication::processEvents();
        QCOMPARE(policy.slices(), 1);
    }

    // A wake-up from a core thread returns at once; the drain runs on the
    // bridge's thread, which the worker is not.
    void workerThreadWakeUpDrainsOnTheBridgeThread()
    {
        QOvSdkThreadNotifHelper bridge;
        QOvScriptedSlicePolicy policy({0});
        std::atomic<bool> workerSawBridgeThread{true};
        std::thread worker([&] {
            workerSawBridgeThread = bridge.isNotificationThread();
            bridge.notificationsPending(&policy);
        });
        worker.join();
        QVERIFY(!workerSawBridgeThread);
        QTRY_COMPARE_WITH_TIMEOUT(policy.slices(), 1, 10000);
        QCOMPARE(policy.threads(), QList<QThread*>{QThread::currentThread()});
    }

    // Entries left after a slice (3, then 2) post the next slice behind the
    // events already waiting; 0 ends the drain. An event posted during the
    // first slice is handled before the second.
    void leftEntriesRepostBehindWaitingEvents()
    {
        QStringList log;
        QOvSdkThreadNotifHelper bridge;
        QOvScriptedSlicePolicy policy({3, 2, 0}, &log);
        QObject receiver;
        bool posted = false;
        policy.m_onSlice = [&] {
            if (posted)
                return;
            posted = true;
            QMetaObject::invokeMethod(&receiver, [&log] { log << QStringLiteral("event"); }, Qt::QueuedConnection);
        };
        bridge.notificationsPending(&policy);
        QTRY_COMPARE_WITH_TIMEOUT(policy.slices(), 3, 10000);
        QCoreApplication::processEvents();
        QCOMPARE(policy.slices(), 3);
        QCOMPARE(log, (QStringList{"slice", "event", "slice", "slice"}));
    }

    // The core's own policy with two callbacks due and one delayed: a slice
    // runs the two and returns 0 left, since the head is not due; when it
    // falls due the policy wakes the bridge again, which runs it on its
    // thread, never before its time.
    void realPolicyWakesAgainForTheDelayedEntry()
    {
        // The policy's wake-ups come from the core's shared thread pool,
        // which a started core runs; stopped after everything below is gone.
        struct SharedPool {
            SharedPool() { OvThreadTaskManager::instance()->start(); }
            ~SharedPool() { OvThreadTaskManager::instance()->stop(); }
        } pool;
        auto* bridge = new QOvCountingBridge; // the policy owns it
        std::unique_ptr<OV::OvThreadNotificationPolicy> policy(OV::OvFactory::createManualNotificationPolicy(bridge));
        QVERIFY(policy);
        auto* taskPolicy = dynamic_cast<OVIMPL::OvTaskNotificationPolicy*>(policy.get());
        QVERIFY(taskPolicy);
        OvTaskManager* tasks = taskPolicy->getTaskManager();

        QStringList log;
        QList<QThread*> threads;
        // Declared after the policy, so gone before its task manager.
        QOvNamedCallback first(tasks, ACE_Time_Value::zero, QStringLiteral("first"), &log, &threads);
        QOvNamedCallback second(tasks, ACE_Time_Value::zero, QStringLiteral("second"), &log, &threads);
        QOvNamedCallback delayed(tasks, ACE_Time_Value(0, 300 * 1000), QStringLiteral("delayed"), &log, &threads);
        QElapsedTimer sinceQueued;
        sinceQueued.start();
        tasks->schedule(&delayed);
        tasks->schedule(&first);
        tasks->schedule(&second);

        QCOMPARE(policy->processNotifications(), 0);
        QCOMPARE(log, (QStringList{"first", "second"}));
        const int wakeupsBefore = bridge->wakeups;

        QTRY_COMPARE_WITH_TIMEOUT(log.size(), 3, 10000);
        QCOMPARE(log.last(), QStringLiteral("delayed"));
        QVERIFY(sinceQueued.elapsed() >= 250);
        QVERIFY(bridge->wakeups > wakeupsBefore);
        for (QThread* thread : threads)
            QCOMPARE(thread, QThread::currentThread());
    }
};

OV1_GUI_TEST(QOvSdkThreadNotifHelperTest)
#include "QOvSdkThreadNotifHelperTest.moc"
