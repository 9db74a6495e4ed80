#include <atomic>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "QOvDsTaskSession.h"
#include "QOvFilesTask.h"
#include "QOvGuiTest.h"
#include "QOvTasksTestBed.h"

namespace {

// A datastore task that opens its records and, with a folder among them,
// waits for the view; it records where and how often its hooks ran.
class QOvProbeDsTask : public QOvFilesDsTask
{
public:
    QOvProbeDsTask(QOvFilesTaskManager* manager, const QList<QOvSdkTypedRecord>& records)
        : QOvFilesDsTask(manager, QStringLiteral("QOvProbeDsTask"), QStringLiteral("Probing"),
                         QStringLiteral("Cannot Probe")),
          m_records(records)
    {
    }
    std::atomic<int> proceeds{0};
    std::atomic<int> cleanUps{0};
    std::atomic<QThread*> runThread{nullptr};
    std::atomic<QThread*> proceedThread{nullptr};
    // The state right after run emitted its end: still Started.
    std::atomic<int> stateAfterRun{-1};
    std::atomic<bool> viewDuringCleanUp{false};

    void proceed() override
    {
        ++proceeds;
        proceedThread = QThread::currentThread();
        emit sig_finishLater();
    }
    void cleanUp() override
    {
        ++cleanUps;
        viewDuringCleanUp = filesView != nullptr;
    }

protected:
    void run() override
    {
        runThread = QThread::currentThread();
        bool anyFolder = false;
        openFilesViewWith(m_records, &anyFolder);
        if (anyFolder) {
            waitForFilesView();
            return;
        }
        emit sig_finishLater();
        stateAfterRun = statusSnapshot().state;
    }

private:
    QList<QOvSdkTypedRecord> m_records;
};

// A task whose work is counting local entries, on the local worker.
class QOvCountingTask : public QOvFilesBgTask
{
public:
    QOvCountingTask(QOvFilesTaskManager* manager, QStringList paths)
        : QOvFilesBgTask(manager, QStringLiteral("QOvCountingTask"), QStringLiteral("Counting"),
                         QStringLiteral("Cannot Count")),
          m_paths(std::move(paths))
    {
    }
    std::atomic<int> count{-1};

protected:
    void run() override
    {
        count = countLocalItems(m_paths);
        finish();
    }

private:
    QStringList m_paths;
};

} // namespace

class QOvFilesDsTaskTest : public QObject
{
    Q_OBJECT
private slots:
    // Without a folder the work is done inside run, and the task still ends
    // only through its session, one turn later, on the worker: the view,
    // listener, session and policy are all gone once it has ended.
    void recordsWithoutFolderEndOneTurnLater()
    {
        QOvTasksTestBed bed;
        bed.folders().addFile(L"/f1", L"a.txt");
        auto* task = new QOvProbeDsTask(bed.taskManager(), {QOvSdkTypedRecord(QOvSdkTypedRecord::OvFileGroup, "/f1")});
        auto ended = QOvTasksTestBed::watchEnd(task);
        bed.taskManager()->addTask(task);
        QVERIFY(QOvTasksTestBed::waitFor(ended));

        QCOMPARE(task->stateAfterRun.load(), int(QOvTask::Started));
        QCOMPARE(task->statusSnapshot().state, int(QOvTask::Completed));
        QCOMPARE(task->proceeds.load(), 0);
        QCOMPARE(task->cleanUps.load(), 1);
        QVERIFY(task->viewDuringCleanUp.load());
        QVERIFY(task->runThread.load() != QThread::currentThread());
        QVERIFY(!task->session);
        QVERIFY(!task->filesView);
        QVERIFY(!task->folderListener);
        QCOMPARE(bed.taskViews(), 0);
        QCOMPARE(bed.livePolicies.load(), 0);
        QCOMPARE(bed.liveSessions.load(), 0);
        QCOMPARE(ended->load(), 1);
    }

    // A folder makes the task wait: its view's completion, drained on the
    // task's own thread, calls proceed there; a cancel that arrives while it
    // waits ends it Cancelled without proceed. Either way everything the
    // task made is freed.
    void waitingTaskProceedsOrEndsCancelled_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("delivered") << false;
        QTest::newRow("cancelled while waiting") << true;
    }
    void waitingTaskProceedsOrEndsCancelled()
    {
        QFETCH(bool, cancel);
        QOvTasksTestBed bed;
        bed.folders().addFolder(L"/d1", L"Docs");
        auto* task = new QOvProbeDsTask(bed.taskManager(), {QOvSdkTypedRecord(QOvSdkTypedRecord::OvFolder, "/d1")});
        auto ended = QOvTasksTestBed::watchEnd(task);
        bed.taskManager()->addTask(task);
        OV::OvView* view = bed.waitForView();
        QVERIFY(view);
        QVERIFY(bed.core.log.calls().contains(QStringLiteral("files.openFolder(/d1,2)")));
        // The worker refreshes the view right after making it: wait for that
        // call, not only for the view.
        QVERIFY(QTest::qWaitFor([&] { return bed.core.log.calls().contains(QStringLiteral("files.refresh()")); },
                                10000));
        if (cancel)
            task->cancel();
        bed.folders().announceComplete(view);
        bed.deliver();
        QVERIFY(QOvTasksTestBed::waitFor(ended));

        const QOvTaskStatus status = task->statusSnapshot();
        if (cancel) {
            QCOMPARE(status.state, int(QOvTask::Cancelled));
            QCOMPARE(status.errorText, QStringLiteral("User cancelled the task"));
            QCOMPARE(task->proceeds.load(), 0);
        } else {
            QCOMPARE(status.state, int(QOvTask::Completed));
            QCOMPARE(task->proceeds.load(), 1);
            QCOMPARE(task->proceedThread.load(), task->runThread.load());
        }
        QCOMPARE(task->cleanUps.load(), 1);
        QVERIFY(!task->session);
        QVERIFY(!task->folderListener);
        QCOMPARE(bed.taskViews(), 0);
        QCOMPARE(bed.livePolicies.load(), 0);
        QCOMPARE(bed.liveSessions.load(), 0);
    }

    // One file and one folder holding three entries, one of them a folder
    // of two: 7. A hidden entry and a link count; the link is not followed.
    // A cancel requested before the count gives 0.
    void countLocalItems_data()
    {
        QTest::addColumn<bool>("cancelFirst");
        QTest::addColumn<int>("expected");
        QTest::newRow("counted") << false << 7;
        QTest::newRow("cancel pending") << true << 0;
    }
    void countLocalItems()
    {
        QFETCH(bool, cancelFirst);
        QFETCH(int, expected);
        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        const QString root = temp.path();
        QVERIFY(QDir(root).mkpath("top/sub"));
        QVERIFY(QDir(root).mkpath("outside/a/b/c"));
        for (const QString& name : {QStringLiteral("file.txt"), QStringLiteral("top/.hidden"),
                                    QStringLiteral("top/sub/one"), QStringLiteral("top/sub/two")}) {
            QFile file(root + "/" + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // The third entry of "top": a link to a folder with entries of its own.
        QVERIFY(QFile::link(root + "/outside", root + "/top/link"));

        QOvTasksTestBed bed;
        // file.txt, top, .hidden, sub, one, two, link; the empty path is
        // skipped.
        auto* task = new QOvCountingTask(bed.taskManager(), {root + "/file.txt", QString(), root + "/top"});
        if (cancelFirst) {
            // Cancelled before it runs, a task is never run; the count is
            // asked directly on this thread.
            task->cancel();
            QCOMPARE(task->countLocalItems({root + "/file.txt", root + "/top"}), expected);
            delete task;
            return;
        }
        auto ended = QOvTasksTestBed::watchEnd(task);
        bed.taskManager()->addTask(task);
        QVERIFY(QOvTasksTestBed::waitFor(ended));
        QCOMPARE(task->count.load(), expected);
    }
};

OV1_GUI_TEST(QOvFilesDsTaskTest)
#include "QOvFilesDsTaskTest.moc"
