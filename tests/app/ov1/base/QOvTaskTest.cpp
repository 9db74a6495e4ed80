/*
 * Drives tasks through their life and checks what they leave behind: state, reason, signals,
 * status block and log lines. Most cases are tables whose steps are short strings that runTaskStep
 * turns into calls, some made from outside the task and some from within its run. No shell or
 * queue takes part: execute is called directly, so the work is done on the test's thread by the
 * time it returns. The sub-task cases link two tasks and watch what crosses to the parent, at once
 * or through the event loop. The last case reads status while another thread writes it.
 */
#include <QSemaphore>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>
#include <QThread>

#include <memory>

#include "QOvGuiTest.h"
#include "QOvRecordingLogger.h"
#include "QOvTask.h"
#include "QOvTestTask.h"

namespace {

// Both the reason a cancelled task reports and the tail of its log line.
const QString kUserCancelled = QStringLiteral("User cancelled the task");

// Runs one step of a script on the task: "execute", "cancel", "check"
// (checkCancelled), "finish", or "fail:REASON".
void runTaskStep(QOvTask& task, const QString& step)
{
    // The reason is what follows the five characters of "fail:", so "fail:Disk full" gives "Disk
    // full" and a bare "fail:" an empty reason. QFAIL returns only from this helper: an unknown
    // step marks the test failed, but the steps after it still run.
    if (step == QLatin1String("execute"))
        task.execute();
    else if (step == QLatin1String("cancel"))
        task.cancel();
    else if (step == QLatin1String("check"))
        task.checkCancelled();
    else if (step == QLatin1String("finish"))
        task.finish();
    else if (step.startsWith(QLatin1String("fail:")))
        task.fail(step.mid(5));
    else
        QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
}

// The task's signals by name, in the order they came.
QStringList* recordTaskSignals(QOvTask& task)
{
    // The caller owns the list. The connections write to it through a bare pointer and have no
    // receiver object to end them, so it must be there whenever the task emits.
    auto* order = new QStringList;
    QObject::connect(&task, &QOvTask::sig_taskCancelled, [order] { order->append(QStringLiteral("cancelled")); });
    QObject::connect(&task, &QOvTask::sig_taskCompleted, [order] { order->append(QStringLiteral("completed")); });
    QObject::connect(&task, &QOvTask::sig_taskDelete, [order] { order->append(QStringLiteral("delete")); });
    return order;
}

} // namespace

class QOvTaskTest : public QObject
{
    Q_OBJECT
private slots:
    // A task's life from its steps before, during and after run: the state,
    // the reason, the signals in order, whether run ran, the log lines.
    void lifecycle_data()
    {
        // Steps made from outside the task, the execute itself among them; "work" is what run does
        // inside that execute, and "after" follows its return.
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("work");
        QTest::addColumn<QStringList>("after");
        // The level set on the recording logger: at 8 it keeps the start, cancel and completion
        // lines as well, at 6 only the failure line.
        QTest::addColumn<int>("logLevel");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("errorText");
        QTest::addColumn<QStringList>("emitted");
        QTest::addColumn<int>("runs");
        QTest::addColumn<QStringList>("log");

        // Completed and delete end each row, failed and cancelled ones too, so sig_taskCompleted
        // says the task is over, not that it succeeded.
        const QStringList ended{"completed", "delete"};
        const QStringList cancelledEnded{"cancelled", "completed", "delete"};
        const QString started = QStringLiteral("8 Starting UiTask: T");
        const QString cancelledLine = QStringLiteral("8 Cancelled UiTask: T.  User cancelled the task");

        QTest::newRow("runs and completes")
            << QStringList{"execute"} << QStringList{"finish"} << QStringList{} << 8 << int(QOvTask::Completed)
            << QString() << ended << 1 << QStringList{started, "8 Completed UiTask: T"};
        // The execute after the cancel still brings completed and delete, so a queued task that
        // was cancelled gets its ending although run is skipped and no start line is logged.
        QTest::newRow("cancelled while queued never runs")
            << QStringList{"cancel", "execute"} << QStringList{"finish"} << QStringList{} << 8
            << int(QOvTask::Cancelled) << kUserCancelled << cancelledEnded << 0 << QStringList{cancelledLine};
        // Two cancels give one cancelled signal and one log line.
        QTest::newRow("second cancel does nothing")
            << QStringList{"cancel", "cancel", "execute"} << QStringList{"finish"} << QStringList{} << 8
            << int(QOvTask::Cancelled) << kUserCancelled << cancelledEnded << 0 << QStringList{cancelledLine};
        // A cancel does not interrupt the work: the script goes on through check and finish, and
        // finish leaves Cancelled in place instead of making it Completed.
        QTest::newRow("cancelled while running")
            << QStringList{"execute"} << QStringList{"cancel", "check", "finish"} << QStringList{} << 8
            << int(QOvTask::Cancelled) << kUserCancelled << cancelledEnded << 1 << QStringList{started, cancelledLine};
        QTest::newRow("cancel after finish emits nothing")
            << QStringList{"execute"} << QStringList{"finish"} << QStringList{"cancel"} << 8 << int(QOvTask::Completed)
            << QString() << ended << 1 << QStringList{started, "8 Completed UiTask: T"};
        // After a failure, finish emits the usual ending but neither changes the state nor logs a
        // completion.
        QTest::newRow("failure keeps its state through finish")
            << QStringList{"execute"} << QStringList{"fail:Disk full", "finish"} << QStringList{} << 8
            << int(QOvTask::Failed) << "Disk full" << ended << 1
            << QStringList{started, "6 Failed UiTask: T.  Reason: Disk full"};
        QTest::newRow("cancel after failure emits nothing")
            << QStringList{"execute"} << QStringList{"fail:Disk full", "finish"} << QStringList{"cancel"} << 8
            << int(QOvTask::Failed) << "Disk full" << ended << 1
            << QStringList{started, "6 Failed UiTask: T.  Reason: Disk full"};
        // The failure replaces the Cancelled state but not the stored reason; the log line shows
        // the reason as passed, so it ends right after "Reason: ".
        QTest::newRow("empty failure reason keeps the earlier reason")
            << QStringList{"execute"} << QStringList{"cancel", "check", "fail:", "finish"} << QStringList{} << 8
            << int(QOvTask::Failed) << kUserCancelled << cancelledEnded << 1
            << QStringList{started, cancelledLine, "6 Failed UiTask: T.  Reason: "};
        QTest::newRow("a logger at info level gets only the failure")
            << QStringList{"execute"} << QStringList{"fail:Disk full", "finish"} << QStringList{} << 6
            << int(QOvTask::Failed) << "Disk full" << ended << 1
            << QStringList{"6 Failed UiTask: T.  Reason: Disk full"};
    }
    void lifecycle()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, work);
        QFETCH(QStringList, after);
        QFETCH(int, logLevel);

        // Declared before the task, which keeps a bare pointer to it, so the logger is destroyed
        // after the task.
        QOvRecordingLogger logger;
        logger.level = logLevel;
        QOvTestTask task(QStringLiteral("T"), QOvTask::Datastore, [&work](QOvTestTask& self) {
            for (const QString& step : work)
                runTaskStep(self, step);
        });
        task.logger = &logger;
        std::unique_ptr<QStringList> emitted(recordTaskSignals(task));
        for (const QString& step : before)
            runTaskStep(task, step);
        for (const QString& step : after)
            runTaskStep(task, step);

        const QOvTaskStatus status = task.statusSnapshot();
        // QTEST compares with the current row's column of that name, so the expected values need
        // no QFETCH.
        QTEST(status.state, "state");
        QTEST(status.errorText, "errorText");
        QTEST(*emitted, "emitted");
        QTEST(task.runs.load(), "runs");
        QTEST(logger.lines(), "log");
    }

    // The status block: what a display reads, and which changes signal.
    void statusBlockAndUpdates()
    {
        QOvTestTask task(QStringLiteral("T"), QOvTask::Local);
        QSignalSpy updates(&task, &QOvTask::sig_taskUpdateStatus);

        QOvTaskStatus status = task.statusSnapshot();
        QCOMPARE(status.state, int(QOvTask::New));
        QCOMPARE(status.progress, 0);
        // A new task stands at 0 of 1, so progress can be divided by total from the start.
        QCOMPARE(status.total, 1);
        QVERIFY(!status.textSet);

        // One call replaces the value and both texts, moves the total from 1 to ProgressScale and
        // signals once.
        task.setProgress(QStringLiteral("a.txt"), QStringLiteral("to Docs"), 1024);
        status = task.statusSnapshot();
        QCOMPARE(status.progress, 1024);
        QCOMPARE(status.total, QOvTask::ProgressScale);
        QCOMPARE(status.text, QStringLiteral("a.txt"));
        QCOMPARE(status.text2, QStringLiteral("to Docs"));
        QCOMPARE(updates.count(), 1);

        task.setStatusText(QStringLiteral("Preparing"));
        QVERIFY(task.statusSnapshot().textSet);
        QCOMPARE(task.statusSnapshot().text, QStringLiteral("Preparing"));
        QCOMPARE(updates.count(), 2);
        // An empty text hands the display back to progress, silently.
        task.setStatusText(QString());
        // Only the flag is cleared: the old text stays readable until something replaces it, and
        // the signal count stays at 2.
        QVERIFY(!task.statusSnapshot().textSet);
        QCOMPARE(task.statusSnapshot().text, QStringLiteral("Preparing"));
        QCOMPARE(updates.count(), 2);
        task.setStatusText(QStringLiteral("Preparing"));
        // Progress takes the display back even with empty texts and value 0. Both this call and
        // the one before it signal, which takes the count from 2 to 4.
        task.setProgress(QString(), QString(), 0);
        QVERIFY(!task.statusSnapshot().textSet);
        QCOMPARE(updates.count(), 4);

        // Changing the total alone signals nothing.
        task.setProgressTotal(10);
        QCOMPARE(task.statusSnapshot().total, 10);
        QCOMPARE(updates.count(), 4);
        // Progress was last set to 0 and stands at 2 after this pair, which signals twice: 4
        // becomes 6.
        task.setProgressItem(QStringLiteral("b.txt"), QStringLiteral("to Music"));
        task.incrementProgress();
        status = task.statusSnapshot();
        QCOMPARE(status.progress, 2);
        QCOMPARE(status.text, QStringLiteral("b.txt"));
        QCOMPARE(status.text2, QStringLiteral("to Music"));
        QCOMPARE(updates.count(), 6);

        QObject plain;
        QCOMPARE(QOvTask::asTask(&task), static_cast<QOvTask*>(&task));
        QVERIFY(!QOvTask::asTask(&plain));
        QVERIFY(!QOvTask::asTask(nullptr));
    }

    // How a sub-task's end becomes its parent's: state, reason, and what
    // the parent's subTaskCompleted hears.
    void subTaskEnd_data()
    {
        QTest::addColumn<QStringList>("subWork");
        QTest::addColumn<bool>("cancelParent");
        QTest::addColumn<int>("parentState");
        QTest::addColumn<QString>("parentError");
        QTest::addColumn<bool>("succeeded");

        // A sub-task's success leaves the parent Started, as the parent still has its own end to
        // reach; a failure or cancel is passed up with its reason.
        QTest::newRow("completed") << QStringList{"finish"} << false << int(QOvTask::Started) << QString() << true;
        QTest::newRow("failed") << QStringList{"fail:File is locked", "finish"} << false << int(QOvTask::Failed)
                                << "File is locked" << false;
        QTest::newRow("cancelled") << QStringList{"cancel", "check", "finish"} << false << int(QOvTask::Cancelled)
                                   << kUserCancelled << false;
        // The parent's cancel reaches the sub-task; the parent then ends
        // cancelled by its own check, whatever the sub-task did.
        QTest::newRow("parent cancelled") << QStringList{"check", "finish"} << true << int(QOvTask::Cancelled)
                                          << kUserCancelled << false;
    }
    void subTaskEnd()
    {
        QFETCH(QStringList, subWork);
        QFETCH(bool, cancelParent);

        QOvTestTask parent(QStringLiteral("Parent"), QOvTask::Foreground);
        // Set by hand, since the parent is never executed here. It has to be a running state: a
        // completed parent takes nothing from its sub-task, as the next table shows.
        parent.setState(QOvTask::Started, QString());
        QOvTestTask sub(QStringLiteral("Sub"), QOvTask::Datastore, [&subWork](QOvTestTask& self) {
            for (const QString& step : subWork)
                runTaskStep(self, step);
        });
        // The link must come before the cancel below, which reaches the sub-task through it.
        ov1StartSubTask(&parent, &sub);
        QSignalSpy subCancelled(&sub, &QOvTask::sig_taskCancelled);
        if (cancelParent) {
            parent.cancel();
            // Counted with no event loop in between, so the parent's cancel reaches the sub-task
            // within the call.
            QCOMPARE(subCancelled.count(), 1);
        }
        sub.execute();
        // The completion is queued to the parent.
        QVERIFY(parent.subTaskEnds.isEmpty());
        // This wait turns the event loop that delivers the completion; anything doing so earlier
        // would break the emptiness check above.
        QTRY_COMPARE_WITH_TIMEOUT(parent.subTaskEnds.size(), 1, 10000);

        QCOMPARE(parent.subTaskEnds[0].first, static_cast<QOvTask*>(&sub));
        QTEST(parent.subTaskEnds[0].second, "succeeded");
        QTEST(parent.statusSnapshot().state, "parentState");
        QTEST(parent.statusSnapshot().errorText, "parentError");
        QVERIFY(!parent.currentSubTask);

        // Disconnected: the finished sub-task no longer reaches the parent.
        const QOvTaskStatus before = parent.statusSnapshot();
        sub.setProgress(QStringLiteral("late"), QString(), 7);
        // Delivers whatever might have been queued, so that the comparison below cannot pass
        // merely by reading too early.
        QCoreApplication::processEvents();
        QCOMPARE(parent.statusSnapshot().text, before.text);
        QCOMPARE(parent.statusSnapshot().progress, before.progress);
    }

    // A parent with a text of its own stops mirroring its sub-task's
    // progress, but never its failure; a completed parent takes neither.
    void subTaskProgressAndFailure_data()
    {
        QTest::addColumn<QString>("parentText");
        QTest::addColumn<bool>("parentCompleted");
        QTest::addColumn<int>("progressSeen");
        QTest::addColumn<QString>("textSeen");
        // Updates the parent signals for the sub-task's single setProgress: 1 when it mirrors, 0
        // when it does not.
        QTest::addColumn<int>("parentUpdates");
        QTest::addColumn<int>("endState");

        QTest::newRow("mirrors") << QString() << false << 512 << "b.txt" << 1 << int(QOvTask::Failed);
        QTest::newRow("own text") << "Copying 3 items" << false << 0 << "Copying 3 items" << 0 << int(QOvTask::Failed);
        QTest::newRow("completed parent") << QString() << true << 0 << "" << 0 << int(QOvTask::Completed);
    }
    void subTaskProgressAndFailure()
    {
        QFETCH(QString, parentText);
        QFETCH(bool, parentCompleted);

        QOvTestTask parent(QStringLiteral("Parent"), QOvTask::Foreground);
        parent.setState(parentCompleted ? QOvTask::Completed : QOvTask::Started, QString());
        // Done before the spy exists, because setting a text signals an update that would
        // otherwise be counted as mirrored.
        if (!parentText.isEmpty())
            parent.setStatusText(parentText);
        QOvTestTask sub(QStringLiteral("Sub"), QOvTask::Local);
        ov1StartSubTask(&parent, &sub);
        QSignalSpy parentUpdates(&parent, &QOvTask::sig_taskUpdateStatus);

        // Unlike the completion, progress reaches the parent directly: it is read right after the
        // call, without an event loop.
        sub.setProgress(QStringLiteral("b.txt"), QStringLiteral("to Docs"), 512);
        QTEST(parent.statusSnapshot().progress, "progressSeen");
        QTEST(parent.statusSnapshot().text, "textSeen");
        QTEST(int(parentUpdates.count()), "parentUpdates");

        // The sub-task never finishes here, so the parent's Failed comes from these two calls and
        // not from a completion.
        sub.fail(QStringLiteral("Access denied"));
        sub.incrementProgress();
        QTEST(parent.statusSnapshot().state, "endState");
        if (!parentCompleted)
            QCOMPARE(parent.statusSnapshot().errorText, QStringLiteral("Access denied"));
    }

    // Progress written on a worker thread while the GUI thread reads:
    // every snapshot is one whole update, never progress beyond total.
    void snapshotsStayWholeUnderConcurrentProgress()
    {
        QOvTestTask task(QStringLiteral("T"), QOvTask::Datastore);
        // The writer starts once the reader is about to read, so the two
        // overlap even on a loaded machine.
        QSemaphore readerReady;
        // The thread uses the task and the semaphore by reference, so both are declared before it
        // and outlive it. The wait is bounded: after ten seconds it writes anyway.
        std::unique_ptr<QThread> writer(QThread::create([&task, &readerReady] {
            readerReady.tryAcquire(1, 10000);
            for (int i = 0; i < 10000; ++i) {
                // Runs from 0 up to and including ProgressScale, then starts over. The same number
                // goes in as the text, so a snapshot with progress 5 and text "6" would betray a
                // mix of two updates.
                const int value = i % (QOvTask::ProgressScale + 1);
                task.setProgress(QString::number(value), QString::number(i), value);
            }
        }));
        writer->start();
        readerReady.release();
        // A flag instead of QVERIFY in the loop, since a failed QVERIFY returns at once, while the
        // writer is still running.
        bool whole = true;
        do {
            const QOvTaskStatus status = task.statusSnapshot();
            if (status.progress > status.total)
                whole = false;
            // Zero is left out because the untouched task also reads 0, with a total of 1 and no
            // matching text.
            if (status.progress > 0 && (status.total != QOvTask::ProgressScale || status.text != QString::number(status.progress)))
                whole = false;
        } while (whole && !writer->isFinished());
        // The writer is joined before the verdict, so a mixed snapshot does not end the test with
        // the thread still at work.
        QVERIFY(writer->wait(30000));
        QVERIFY2(whole, "a snapshot mixed two updates");
        // The last pass has i = 9999, so the writer went through to its end and its final update
        // is the one kept.
        QCOMPARE(task.statusSnapshot().text2, QStringLiteral("9999"));
    }
};

OV1_GUI_TEST(QOvTaskTest)
#include "QOvTaskTest.moc"
