#include <atomic>
#include <memory>

#include <QDialogButtonBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QTest>
#include <QTimer>

#include "QOvGuiTest.h"
#include "QOvSyncTaskDialog.h"
#include "QOvTasksTestBed.h"
#include "QOvTestTask.h"

namespace {

// Runs while the dialog's loop runs, once it is shown.
void whileDialogRuns(QOvSyncTaskDialog* dialog, std::function<void()> action)
{
    QTimer::singleShot(0, dialog, [dialog, action] {
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        action();
    });
}

} // namespace

class QOvSyncTaskDialogTest : public QObject
{
    Q_OBJECT
private slots:
    // Status a task reports from its worker reaches the labels and the bar
    // (a text of its own makes the bar busy); the dialog closes Accepted
    // when the task completed and Rejected when it failed. The title is
    // the task's with an ellipsis.
    void statusAndOutcome_data()
    {
        QTest::addColumn<bool>("ownText");
        QTest::addColumn<bool>("failing");
        QTest::addColumn<int>("result");
        QTest::newRow("progress, completed") << false << false << int(QDialog::Accepted);
        QTest::newRow("own text, completed") << true << false << int(QDialog::Accepted);
        QTest::newRow("progress, failed") << false << true << int(QDialog::Rejected);
    }
    void statusAndOutcome()
    {
        QFETCH(bool, ownText);
        QFETCH(bool, failing);
        QFETCH(int, result);
        QOvTasksTestBed bed;
        auto* task = new QOvTestTask(QStringLiteral("Status"), QOvTask::Datastore, [ownText, failing](QOvTestTask& self) {
            self.setProgressTotal(4);
            self.setProgressItem(QStringLiteral("Copying 'report.pdf'"), QStringLiteral("From 'A' to 'B'"));
            if (ownText)
                self.setStatusText(QStringLiteral("Preparing"));
            if (failing)
                self.failWith(QStringLiteral("No room"));
            else
                self.finish();
        });
        QOvSyncTaskDialog dialog(nullptr, task, bed.taskManager());
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Testing") + QChar(0x2026));
        QCOMPARE(dialog.exec(), result);
        QCOMPARE(dialog.objectLabel()->text(), ownText ? QStringLiteral("Preparing") : QStringLiteral("Copying 'report.pdf'"));
        QCOMPARE(dialog.contextLabel()->text(), QStringLiteral("From 'A' to 'B'"));
        if (ownText) {
            QCOMPARE(dialog.progressBar()->maximum(), 0);
        } else {
            QCOMPARE(dialog.progressBar()->maximum(), 4);
            QCOMPARE(dialog.progressBar()->value(), 1);
        }
    }

    // A task that ended before the dialog's loop started still closes it:
    // its completion waits in the queue.
    void completionBeforeExecIsAccepted()
    {
        QOvTasksTestBed bed;
        QSemaphore done;
        auto* task = new QOvTestTask(QStringLiteral("Quick"), QOvTask::Datastore, [&done](QOvTestTask& self) {
            self.finish();
            done.release();
        });
        QOvSyncTaskDialog dialog(nullptr, task, bed.taskManager());
        QVERIFY(done.tryAcquire(1, 10000));
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    }

    // Cancel (the button, or Escape) cancels a cancellable task once and
    // closes Rejected at once; the task's later end finds no dialog task.
    // A task that cannot be cancelled shows no button, and Escape leaves it
    // running.
    void cancelAndEscape_data()
    {
        QTest::addColumn<bool>("cancellable");
        QTest::addColumn<bool>("byButton");
        QTest::newRow("cancel button") << true << true;
        QTest::newRow("escape, cancellable") << true << false;
        QTest::newRow("escape, not cancellable") << false << false;
    }
    void cancelAndEscape()
    {
        QFETCH(bool, cancellable);
        QFETCH(bool, byButton);
        QOvTasksTestBed bed;
        QSemaphore started;
        QSemaphore release;
        auto* task = new QOvTestTask(QStringLiteral("Long"), QOvTask::Datastore, [&](QOvTestTask& self) {
            started.release();
            release.acquire();
            self.checkCancelled();
            self.finish();
        });
        task->cancellable = cancellable;
        auto cancels = std::make_shared<std::atomic<int>>(0);
        QObject::connect(task, &QOvTask::sig_taskCancelled, task, [cancels] { ++*cancels; }, Qt::DirectConnection);
        auto ended = QOvTasksTestBed::watchEnd(task);
        QOvSyncTaskDialog dialog(nullptr, task, bed.taskManager());
        whileDialogRuns(&dialog, [&] {
            QVERIFY(started.tryAcquire(1, 10000));
            QCOMPARE(dialog.buttonBox()->isVisible(), cancellable);
            if (byButton)
                dialog.buttonBox()->button(QDialogButtonBox::Cancel)->click();
            else
                QTest::keyClick(&dialog, Qt::Key_Escape);
        });
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        QCOMPARE(cancels->load(), cancellable ? 1 : 0);
        release.release();
        QVERIFY(QOvTasksTestBed::waitFor(ended));
        QCOMPARE(task->statusSnapshot().state, int(cancellable ? QOvTask::Cancelled : QOvTask::Completed));
        // The queued completion, had it stayed connected, would land here.
        QCoreApplication::processEvents();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(!dialog.isVisible());
    }
};

OV1_GUI_TEST(QOvSyncTaskDialogTest)
#include "QOvSyncTaskDialogTest.moc"
