/*
 * Checks that the fake shell runs a task on the thread its kind calls for: foreground tasks on the
 * test's own thread, datastore tasks together on a second, local tasks on a third. Each task notes
 * its run count and thread, which are compared after the wait.
 */
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include "QOvFakeShell.h"
#include "QOvGuiTest.h"
#include "QOvTestTask.h"

// The fake shell's task queues, which the plug-in's tests rely on to run
// tasks as the shell does.
class QOvFakeShellTest : public QObject
{
    Q_OBJECT
private slots:
    void tasksRunOnTheirKindsThread()
    {
        QOvFakeShell shell;
        auto* foreground = new QOvTestTask(QStringLiteral("fg"), QOvTask::Foreground);
        auto* datastore = new QOvTestTask(QStringLiteral("ds"), QOvTask::Datastore);
        auto* datastore2 = new QOvTestTask(QStringLiteral("ds2"), QOvTask::Datastore);
        auto* local = new QOvTestTask(QStringLiteral("local"), QOvTask::Local);
        // A kind outside the three above: the call is noted but the task is not kept, hence 4
        // tasks against 5 calls below.
        auto* unknown = new QOvTestTask(QStringLiteral("odd"), 7);
        for (QOvTestTask* task : {foreground, datastore, datastore2, local, unknown})
            shell.addTask(task);
        QCOMPARE(shell.tasks.size(), 4);
        // The wait keeps this thread's event loop turning; ranOn means something only once the
        // task has run.
        QTRY_VERIFY_WITH_TIMEOUT(foreground->runs == 1 && datastore->runs == 1 && datastore2->runs == 1 && local->runs == 1,
                                 10000);
        QCOMPARE(foreground->ranOn.load(), QThread::currentThread());
        QVERIFY(datastore->ranOn.load() != QThread::currentThread());
        QCOMPARE(datastore2->ranOn.load(), datastore->ranOn.load());
        QVERIFY(local->ranOn.load() != QThread::currentThread());
        QVERIFY(local->ranOn.load() != datastore->ranOn.load());
        QCOMPARE(shell.calls, (QStringList{QStringLiteral("addTask(fg)"), QStringLiteral("addTask(ds)"),
                                           QStringLiteral("addTask(ds2)"), QStringLiteral("addTask(local)"),
                                           QStringLiteral("addTask(odd)")}));
    }
};

OV1_GUI_TEST(QOvFakeShellTest)
#include "QOvFakeShellTest.moc"
