#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include <QCoreApplication>
#include <QStringList>
#include <QTest>
#include <QThread>

#include "QOvGuiTest.h"
#include "QOvSdkThreadNotifHelper.h"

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
};

OV1_GUI_TEST(QOvSdkThreadNotifHelperTest)
#include "QOvSdkThreadNotifHelperTest.moc"
