#include <QPointer>
#include <QSemaphore>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <memory>

#include "QOvGuiTest.h"
#include "QOvRecordingLogger.h"
#include "QOvScriptedBoxSeam.h"
#include "QOvTask.h"
#include "QOvTaskManager.h"
#include "QOvTestTask.h"

namespace {

// Generous: the machine may be loaded; a test that meets its condition
// never waits this long.
constexpr int kTaskWaitMs = 10000;

// The names the status bar was told to show, "-" for none.
QStringList shownNames(const QSignalSpy& spy)
{
    QStringList names;
    for (const QList<QVariant>& args : spy) {
        auto* task = args.at(0).value<QOvTask*>();
        names << (task ? task->name() : QStringLiteral("-"));
    }
    return names;
}

// A task that waits, on its queue's thread, until its cancel arrives (or
// the gate opens), then ends as a cooperative task does.
QOvTestTask* waitingTask(const QString& name, int kind, QSemaphore* started, QSemaphore* gate)
{
    auto* task = new QOvTestTask(name, kind, [started, gate](QOvTestTask& self) {
        if (started)
            started->release();
        gate->tryAcquire(1, kTaskWaitMs);
        self.checkCancelled();
        self.finish();
    });
    return task;
}

// How a task ended, written on the thread that ended it: the manager
// deletes finished tasks, so the test cannot ask them afterwards.
struct TaskEnd
{
    std::atomic<int> state{-1};
    std::atomic<int> runs{-1};
};

std::shared_ptr<TaskEnd> watchEnd(QOvTestTask* task)
{
    auto end = std::make_shared<TaskEnd>();
    QObject::connect(task, &QOvTask::sig_taskCompleted, task, [task, end] {
        end->runs = task->runs.load();
        end->state = task->statusSnapshot().state;
    }, Qt::DirectConnection);
    return end;
}

} // namespace

class QOvTaskManagerTest : public QObject
{
    Q_OBJECT
private slots:
    // The spies record the signal's task argument.
    void initTestCase() { qRegisterMetaType<QOvTask*>(); }

    void init()
    {
        m_window = std::make_unique<QWidget>();
        m_logger = std::make_unique<QOvRecordingLogger>();
        m_logger->level = 8;
        m_boxes = std::make_unique<QOvScriptedBoxSeam>();
    }
    void cleanup()
    {
        // The window takes the manager, whose queues stop their threads.
        m_window.reset();
        m_boxes.reset();
        m_logger.reset();
    }

    // Each kind and priority reaches its own queue: foreground tasks run on
    // the GUI thread, the four background queues on four other threads.
    void routesByKindAndPriority()
    {
        QOvTaskManager* manager = startedManager();
        struct Route
        {
            int kind;
            int priority;
            std::unique_ptr<QOvTestTask> task;
        };
        Route routes[] = {{QOvTask::Foreground, 0, {}}, {QOvTask::Foreground, 1, {}}, {QOvTask::Datastore, 0, {}},
                          {QOvTask::Datastore, 1, {}},  {QOvTask::Local, 0, {}},      {QOvTask::Local, 1, {}},
                          {QOvTask::Datastore, 2, {}}};
        for (Route& route : routes) {
            route.task = std::make_unique<QOvTestTask>(QStringLiteral("Route%1.%2").arg(route.kind).arg(route.priority),
                                                       route.kind);
            route.task->priority = route.priority;
            route.task->autoDelete = false;
            manager->addTask(route.task.get());
        }
        for (Route& route : routes)
            QTRY_COMPARE_WITH_TIMEOUT(route.task->statusSnapshot().state, int(QOvTask::Completed), kTaskWaitMs);

        QThread* gui = QThread::currentThread();
        QCOMPARE(routes[0].task->ranOn.load(), gui);
        QCOMPARE(routes[1].task->ranOn.load(), gui);
        QSet<QThread*> background;
        for (int i = 2; i < 6; ++i) {
            QThread* ran = routes[i].task->ranOn;
            QVERIFY(ran != gui);
            QCOMPARE(ran, manager->queueThread(routes[i].kind, routes[i].priority));
            background.insert(ran);
        }
        QCOMPARE(background.size(), 4);
        // Only 1 is high: any other priority is the normal queue.
        QCOMPARE(routes[6].task->ranOn.load(), routes[2].task->ranOn.load());
        // A task is Completed before its finish has emitted its last
        // signal: the workers stop before the test's tasks go.
        delete manager;
    }

    // Two normal datastore tasks run one after the other on one thread,
    // while a high-priority one runs at once beside them.
    void queueRunsInOrderAndHighQueueOverlaps()
    {
        QOvTaskManager* manager = startedManager();
        QSemaphore firstStarted, firstGate;
        std::atomic<int> clock{0};
        std::atomic<int> firstEnded{-1}, secondStarted{-1};
        std::unique_ptr<QOvTestTask> first(new QOvTestTask(QStringLiteral("First"), QOvTask::Datastore, [&](QOvTestTask& self) {
            firstStarted.release();
            firstGate.tryAcquire(1, kTaskWaitMs);
            firstEnded = clock++;
            self.finish();
        }));
        std::unique_ptr<QOvTestTask> second(new QOvTestTask(QStringLiteral("Second"), QOvTask::Datastore, [&](QOvTestTask& self) {
            secondStarted = clock++;
            self.finish();
        }));
        std::unique_ptr<QOvTestTask> high(new QOvTestTask(QStringLiteral("High"), QOvTask::Datastore));
        high->priority = 1;
        for (QOvTestTask* task : {first.get(), second.get(), high.get()})
            task->autoDelete = false;

        manager->addTask(first.get());
        manager->addTask(second.get());
        QVERIFY(firstStarted.tryAcquire(1, kTaskWaitMs));
        manager->addTask(high.get());
        // The first task still holds its thread; the high one does not wait.
        QTRY_COMPARE_WITH_TIMEOUT(high->runs.load(), 1, kTaskWaitMs);
        QCOMPARE(second->runs.load(), 0);
        QVERIFY(high->ranOn.load() != first->ranOn.load());

        firstGate.release();
        QTRY_COMPARE_WITH_TIMEOUT(second->runs.load(), 1, kTaskWaitMs);
        QCOMPARE(second->ranOn.load(), first->ranOn.load());
        QVERIFY(secondStarted > firstEnded);
        QTRY_COMPARE_WITH_TIMEOUT(second->statusSnapshot().state, int(QOvTask::Completed), kTaskWaitMs);
        // The high task counts its run before its work: the workers stop
        // before the test's tasks go.
        delete manager;
    }

    // A task of a kind no queue serves never runs and never shows; it is
    // logged once by name and deleted, unless its owner keeps it.
    void unknownKindIsLoggedAndDeleted()
    {
        QOvTaskManager* manager = startedManager();
        QSignalSpy shown(manager, &QOvTaskManager::sig_updateStatusBar);
        auto ran = std::make_shared<std::atomic<int>>(0);
        auto* task = new QOvTestTask(QStringLiteral("Kind7Task"), 7, [ran](QOvTestTask& self) {
            ++*ran;
            self.finish();
        });
        task->statusBarPriority = 0;
        QPointer<QOvTask> guard(task);
        manager->addTask(task);
        QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), kTaskWaitMs);
        QCOMPARE(ran->load(), 0);
        QCOMPARE(shown.count(), 0);
        QCOMPARE(m_logger->lines(),
                 QStringList{"5 QOvTaskManager::addTask: task Kind7Task of unknown kind 7 is not run"});

        QOvTestTask kept(QStringLiteral("Kept"), 7);
        kept.autoDelete = false;
        manager->addTask(&kept);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(kept.runs.load(), 0);
        QCOMPARE(m_logger->lines().size(), 2);
    }

    // The status bar shows the lowest priority value, the earliest among
    // equals; a task without a priority and a sub-task never show; only
    // the shown task's progress reaches the status bar.
    void statusBarShowsTheForemostTask()
    {
        QOvTestTask p5(QStringLiteral("P5"), QOvTask::Local), p3a(QStringLiteral("P3a"), QOvTask::Local),
            p3b(QStringLiteral("P3b"), QOvTask::Local), hidden(QStringLiteral("Hidden"), QOvTask::Local),
            sub(QStringLiteral("Sub"), QOvTask::Local);
        // Threads not started: the test runs each task itself, in its
        // order. Declared after the tasks, so gone before them.
        std::unique_ptr<QOvTaskManager> manager(new QOvTaskManager(m_window.get()));
        manager->setLogger(m_logger.get());
        QSignalSpy shown(manager.get(), &QOvTaskManager::sig_updateStatusBar);
        p5.statusBarPriority = 5;
        p3a.statusBarPriority = 3;
        p3b.statusBarPriority = 3;
        sub.statusBarPriority = 0;
        sub.isSubTask = true;
        for (QOvTestTask* task : {&p5, &p3a, &p3b, &hidden, &sub}) {
            task->autoDelete = false;
            manager->addTask(task);
        }
        QCOMPARE(shownNames(shown), (QStringList{"P5", "P3a"}));
        QCOMPARE(p5.sequenceNumber, 0);
        QCOMPARE(hidden.sequenceNumber, 3);
        QCOMPARE(sub.sequenceNumber, -1);

        p3b.setProgress(QString(), QString(), 1);
        hidden.setProgress(QString(), QString(), 1);
        QCOMPARE(shown.count(), 2);
        p3a.setProgress(QString(), QString(), 1);
        QCOMPARE(shownNames(shown), (QStringList{"P5", "P3a", "P3a"}));

        shown.clear();
        for (QOvTestTask* task : {&sub, &hidden, &p3a, &p3b, &p5})
            task->execute();
        QTRY_COMPARE_WITH_TIMEOUT(shownNames(shown), (QStringList{"P3b", "P5", "-"}), kTaskWaitMs);
        QVERIFY(!manager->statusBarTask());
    }

    // The stop button cancels the shown task and the status bar moves on
    // at once; the cancelled task's end later changes nothing there.
    void stopButtonCancelsAndMovesOn()
    {
        QOvTestTask first(QStringLiteral("First"), QOvTask::Local), next(QStringLiteral("Next"), QOvTask::Local);
        std::unique_ptr<QOvTaskManager> manager(new QOvTaskManager(m_window.get()));
        QSignalSpy shown(manager.get(), &QOvTaskManager::sig_updateStatusBar);
        first.statusBarPriority = 1;
        next.statusBarPriority = 2;
        for (QOvTestTask* task : {&first, &next}) {
            task->autoDelete = false;
            manager->addTask(task);
        }
        QSignalSpy cancelled(&first, &QOvTask::sig_taskCancelled);
        manager->slot_cancelStatusBarTask();
        QCOMPARE(cancelled.count(), 1);
        QCOMPARE(shownNames(shown), (QStringList{"First", "Next"}));
        QCOMPARE(manager->statusBarTask(), static_cast<QOvTask*>(&next));

        first.execute();
        QCOMPARE(first.runs.load(), 0);
        QCOMPARE(first.statusSnapshot().state, int(QOvTask::Cancelled));
        QCoreApplication::processEvents();
        QCOMPARE(shown.count(), 2);
        // No box for a cancelled task.
        QVERIFY(m_boxes->boxes().isEmpty());
    }

    // A failed task, and only a tracked one that failed, is reported in
    // one warning box on the main window; every finished task is deleted.
    void failureShowsOneBoxAndTheTaskIsDeleted_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<bool>("subTask");
        QTest::addColumn<int>("boxes");

        QTest::newRow("failed") << "fail" << false << 1;
        QTest::newRow("failed sub-task") << "fail" << true << 0;
        QTest::newRow("cancelled") << "cancel" << false << 0;
        QTest::newRow("completed") << "finish" << false << 0;
    }
    void failureShowsOneBoxAndTheTaskIsDeleted()
    {
        QFETCH(QString, ending);
        QFETCH(bool, subTask);
        QOvTaskManager* manager = startedManager();
        auto* task = new QOvTestTask(
            QStringLiteral("CopyTask"), QOvTask::Datastore,
            [ending](QOvTestTask& self) {
                if (ending == QLatin1String("fail")) {
                    self.failWith(QStringLiteral("The disk is full."));
                    return;
                }
                if (ending == QLatin1String("cancel"))
                    self.cancel();
                self.checkCancelled();
                self.finish();
            },
            QStringLiteral("Cannot Copy File or Folder"));
        task->isSubTask = subTask;
        QPointer<QOvTask> guard(task);
        manager->addTask(task);
        QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), kTaskWaitMs);

        QTEST(int(m_boxes->boxes().size()), "boxes");
        if (!m_boxes->boxes().isEmpty()) {
            const QOvScriptedBoxSeam::Box& box = m_boxes->boxes().first();
            QCOMPARE(box.kind, QOvBoxSeam::Warning);
            QCOMPARE(box.title, QStringLiteral("Cannot Copy File or Folder"));
            QCOMPARE(box.text, QStringLiteral("The disk is full."));
            QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        }
    }

    // Quitting cancels what runs and what waits, and goes on once every
    // task has ended: queued tasks end without running, and nothing
    // blocks the GUI thread meanwhile.
    void quitWaitsForCancelledTasks()
    {
        QOvTaskManager* manager = startedManager();
        QSemaphore started, gate;
        auto* running = waitingTask(QStringLiteral("Running"), QOvTask::Datastore, &started, &gate);
        // Its cancel opens its gate, as a task polling its flag would see.
        connect(running, &QOvTask::sig_taskCancelled, running, [&gate] { gate.release(); }, Qt::DirectConnection);
        auto* queued = new QOvTestTask(QStringLiteral("Queued"), QOvTask::Datastore);
        const std::shared_ptr<TaskEnd> runningEnd = watchEnd(running), queuedEnd = watchEnd(queued);
        const QPointer<QOvTask> runningGuard(running), queuedGuard(queued);
        manager->addTask(running);
        manager->addTask(queued);
        QVERIFY(started.tryAcquire(1, kTaskWaitMs));

        int done = 0;
        bool bothEndedFirst = false;
        manager->cancelAllTasks(kTaskWaitMs, [&] {
            ++done;
            bothEndedFirst = runningEnd->state >= 0 && queuedEnd->state >= 0;
        });
        // The completions come through the event loop, never inside the call.
        QCOMPARE(done, 0);
        QTRY_COMPARE_WITH_TIMEOUT(done, 1, kTaskWaitMs);
        QVERIFY(bothEndedFirst);
        QCOMPARE(runningEnd->state.load(), int(QOvTask::Cancelled));
        QCOMPARE(queuedEnd->state.load(), int(QOvTask::Cancelled));
        QCOMPARE(queuedEnd->runs.load(), 0);
        for (const QString& line : m_logger->lines())
            QVERIFY2(!line.contains(QLatin1String("still running")), qPrintable(line));

        // Once quitting, a second request is ignored and a late task ends
        // without running.
        manager->cancelAllTasks(kTaskWaitMs, [&] { ++done; });
        auto* late = new QOvTestTask(QStringLiteral("Late"), QOvTask::Local);
        const std::shared_ptr<TaskEnd> lateEnd = watchEnd(late);
        const QPointer<QOvTask> lateGuard(late);
        manager->addTask(late);
        QTRY_COMPARE_WITH_TIMEOUT(lateEnd->state.load(), int(QOvTask::Cancelled), kTaskWaitMs);
        QCOMPARE(lateEnd->runs.load(), 0);
        QCOMPARE(done, 1);
        // Its end is heard before its queued deletion: the manager still
        // frees it, quitting or not.
        QTRY_VERIFY_WITH_TIMEOUT(lateGuard.isNull() && runningGuard.isNull() && queuedGuard.isNull(), kTaskWaitMs);
    }

    // A task that ignores its cancel is waited for only so long; the quit
    // then goes on and the log names the task.
    void quitGivesUpOnAStuckTaskAndNamesIt()
    {
        QOvTaskManager* manager = startedManager();
        QSemaphore started, gate;
        auto* stuck = waitingTask(QStringLiteral("StuckTask"), QOvTask::Local, &started, &gate);
        QPointer<QOvTask> guard(stuck);
        manager->addTask(stuck);
        QVERIFY(started.tryAcquire(1, kTaskWaitMs));

        int done = 0;
        manager->cancelAllTasks(50, [&] { ++done; });
        QTRY_COMPARE_WITH_TIMEOUT(done, 1, kTaskWaitMs);
        QVERIFY(m_logger->lines().contains(
            QStringLiteral("5 QOvTaskManager::cancelAllTasks: task still running at quit: StuckTask")));

        // Let it end, so that the queue's thread stops with the test.
        gate.release();
        QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), kTaskWaitMs);
        QCOMPARE(done, 1);
    }

    // A task that finished just before its manager goes, its deletion
    // still queued behind the loop's next turn, goes with the manager: a
    // program ending does not turn that loop again.
    void finishedTaskGoesWithItsManager()
    {
        QOvTaskManager* manager = startedManager();
        auto* task = new QOvTestTask(QStringLiteral("LastTask"), QOvTask::Datastore);
        // Released last in its finish, on the queue's thread: this thread
        // serves none of the deletion's steps before the manager goes.
        auto finished = std::make_shared<QSemaphore>();
        connect(task, &QOvTask::sig_taskDelete, task, [finished] { finished->release(); }, Qt::DirectConnection);
        const QPointer<QOvTask> guard(task);
        manager->addTask(task);
        QVERIFY(finished->tryAcquire(1, kTaskWaitMs));
        delete manager;
        const bool deleted = guard.isNull();
        delete guard.data();
        QVERIFY2(deleted, "the finished task outlived its manager");
    }

    // With nothing running the quit goes on at once.
    void quitWithoutTasksGoesOnAtOnce()
    {
        QOvTaskManager* manager = startedManager();
        int done = 0;
        manager->cancelAllTasks(kTaskWaitMs, [&] { ++done; });
        QCOMPARE(done, 1);
    }

private:
    QOvTaskManager* startedManager()
    {
        auto* manager = new QOvTaskManager(m_window.get());
        manager->setLogger(m_logger.get());
        manager->startThreads(QThread::NormalPriority);
        return manager;
    }

    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<QOvRecordingLogger> m_logger;
    std::unique_ptr<QOvScriptedBoxSeam> m_boxes;
};

OV1_GUI_TEST(QOvTaskManagerTest)
#include "QOvTaskManagerTest.moc"
