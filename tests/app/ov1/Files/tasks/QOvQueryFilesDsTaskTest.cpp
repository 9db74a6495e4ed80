/*
 * Checks a task that expands a list of record and parent pairs into the folders and files below
 * them, while another thread blocks in takeResults for the outcome. The test thread plays the
 * core: it adds the task, waits until the task has made its view, announces the view complete and
 * wakes the task's policy, so the scripted callbacks run on the task's own worker. Results, final
 * state and leftover views and policies are compared only after the caller has been joined and the
 * task has ended.
 */
#include <thread>

#include <QTest>

#include "QOvGuiTest.h"
#include "QOvQueryFilesDsTask.h"
#include "QOvTasksTestBed.h"

namespace {

// In these tests type 5 goes with ids added by addFolder and type 4 with ids added by addFile.
QOvSdkRecordParentPair queryPair(int type, const QString& id, int parentType, const QString& parentId)
{
    return QOvSdkRecordParentPair(QOvSdkTypedRecord(type, id), QOvSdkTypedRecord(parentType, parentId));
}

} // namespace

class QOvQueryFilesDsTaskTest : public QObject
{
    Q_OBJECT
private slots:
    // The caller, on a thread of its own, waits for the expansion while the
    // task loads its view; it gets folders before their members, depth
    // first. Every end releases it: a cancel while the view loads or before
    // the task ran gives nothing and false, a missing folder what was found
    // before it.
    void expansion_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<int>("results");
        QTest::newRow("expanded") << "deliver" << int(QOvTask::Completed) << true << 4;
        QTest::newRow("cancelled while loading") << "cancel" << int(QOvTask::Cancelled) << false << 0;
        QTest::newRow("cancelled before it ran") << "cancel first" << int(QOvTask::Cancelled) << false << 0;
        QTest::newRow("missing folder") << "missing" << int(QOvTask::Failed) << false << 4;
    }
    void expansion()
    {
        QFETCH(QString, ending);
        QFETCH(int, state);
        QFETCH(bool, complete);
        QFETCH(int, results);
        QOvTasksTestBed bed;
        bed.folders().addFolder(L"/d1", L"Top");
        bed.folders().addFolder(L"/d2", L"Inner", L"/d1");
        bed.folders().addFile(L"/f1", L"deep.txt", L"/d2");
        bed.folders().addFile(L"/f9", L"loose.txt");
        QList<QOvSdkRecordParentPair> pairs{queryPair(5, "/d1", 5, "/p"), queryPair(4, "/f9", 5, "/p")};
        // No folder with this id is added to the bed. It comes last, so the four records from the
        // first two pairs are already found when the task fails.
        if (ending == "missing")
            pairs << queryPair(5, "/gone", 5, "/p");
        auto* task = new QOvQueryFilesDsTask(pairs, bed.taskManager(), "Querying");
        auto ended = QOvTasksTestBed::watchEnd(task);
        if (ending == "cancel first")
            task->cancel();

        QList<QOvSdkRecordParentPair> taken;
        // Starts true, so the rows that expect false pass only if takeResults itself returned
        // false.
        bool takenComplete = true;
        bool returned = false;
        bed.taskManager()->addTask(task);
        // takeResults can block for up to 20 seconds, and this thread must stay free to deliver
        // the view. The captured locals are plain variables, so they are read only after the join.
        std::thread caller([&] {
            takenComplete = task->takeResults(&taken, 20000);
            returned = true;
        });
        // A task cancelled before it was added is not expected to make a view, so there is none to
        // wait for.
        if (ending != "cancel first") {
            OV::OvView* view = bed.waitForView();
            QVERIFY(view);
            // The completion below is still delivered after the cancel and must not bring any
            // results back.
            if (ending == "cancel")
                task->cancel();
            bed.folders().announceComplete(view);
            bed.deliver();
        }
        caller.join();
        QVERIFY(returned);
        QVERIFY(QOvTasksTestBed::waitFor(ended));
        QCOMPARE(task->statusSnapshot().state, state);
        QCOMPARE(takenComplete, complete);
        QCOMPARE(taken.size(), results);
        if (results > 0) {
            // /d1 keeps the parent the caller gave, /d2 and /f1 get the folder they were found in,
            // and /f9 follows only once all of /d1 is expanded.
            QCOMPARE(taken, QList<QOvSdkRecordParentPair>({queryPair(5, "/d1", 5, "/p"), queryPair(5, "/d2", 5, "/d1"),
                                                           queryPair(4, "/f1", 5, "/d2"),
                                                           queryPair(4, "/f9", 5, "/p")}));
        }
        QCOMPARE(bed.taskViews(), 0);
        QCOMPARE(bed.livePolicies.load(), 0);
    }

    // A caller that stopped waiting is not waited for: the task still ends.
    void abandonedCallerDoesNotHoldTheTask()
    {
        QOvTasksTestBed bed;
        bed.folders().addFolder(L"/d1", L"Top");
        auto* task = new QOvQueryFilesDsTask({queryPair(5, "/d1", 8, "")}, bed.taskManager(), "Querying");
        auto ended = QOvTasksTestBed::watchEnd(task);
        bed.taskManager()->addTask(task);
        OV::OvView* view = bed.waitForView();
        QVERIFY(view);
        QList<QOvSdkRecordParentPair> taken;
        // With a timeout of 0 and the view not yet announced complete, the call gives up at once
        // with false.
        QVERIFY(!task->takeResults(&taken, 0));
        bed.folders().announceComplete(view);
        bed.deliver();
        QVERIFY(QOvTasksTestBed::waitFor(ended));
        QCOMPARE(task->statusSnapshot().state, int(QOvTask::Completed));
    }
};

OV1_GUI_TEST(QOvQueryFilesDsTaskTest)
#include "QOvQueryFilesDsTaskTest.moc"
