/*
 * Checks how the files task manager answers calls it must refuse and one it must accept. The
 * refusal rows each name a call; one shared body runs it on a fresh test bed, then compares the
 * box shown with the row and checks that no task was added. The accepted open is followed further,
 * until its task has failed and its session is released.
 */
#include <QTest>

#include "QOvGuiTest.h"
#include "QOvScriptedBoxSeam.h"
#include "QOvTasksTestBed.h"

class QOvFilesTaskManagerTest : public QObject
{
    Q_OBJECT
private slots:
    // Entry points that refuse show their box and start nothing.
    void refusals_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("move within one folder")
            << "move" << "Error Moving File or Folder" << "The file or folder already exists in this directory.";
        QTest::newRow("import the root")
            << "import /" << "Cannot import /"
            << "You cannot import '/' since it may contain important system files.  Please choose a subfolder "
               "instead.";
        QTest::newRow("import a mount point")
            << "import /proc" << "Cannot import /proc"
            << "You cannot import '/proc' since it may contain important system files.  Please choose a subfolder "
               "instead.";
        QTest::newRow("open a remote file offline")
            << "open offline" << "Cannot Download"
            << "Sorry, cannot download the file.  The application is currently offline.  Please try again later when "
               "the application is back online.";
        QTest::newRow("export into a missing folder")
            << "export" << "Error in Export" << "Specified directory (/nonexistent/x) does not exist";
    }
    // The row's "call" string picks the branch; a string that matches none runs nothing and fails
    // at the box count.
    void refusals()
    {
        QFETCH(QString, call);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QOvTasksTestBed bed;
        QOvScriptedBoxSeam boxes;
        QOvFilesTaskManager* manager = bed.taskManager();
        const QOvSdkTypedRecord file(QOvSdkTypedRecord::OvFileGroup, "/f1");
        if (call == "move") {
            QVERIFY(!manager->moveFiles({file}, "/d1", "/d1", "Move: Dragged files"));
        } else if (call.startsWith("import")) {
            // mid(7) drops "import ", so "import /proc" gives "/proc". An ordinary folder goes
            // first in the list, so a check of the first path alone would miss the refused one.
            manager->importFiles({"/home/dana/Data", call.mid(7)}, "/d1", "Import Files", false);
        } else if (call == "open offline") {
            bed.shell.fakeSession = nullptr;
            manager->openFile(file, false);
        } else if (call == "export") {
            manager->exportFiles({file}, "/nonexistent/x", "Export");
        }
        // A failed QCOMPARE returns from the test, so first() below is never reached with an empty
        // list.
        QCOMPARE(boxes.boxes().size(), 1);
        QCOMPARE(boxes.boxes().first().title, title);
        QCOMPARE(boxes.boxes().first().text, text);
        QVERIFY(bed.shell.tasks.isEmpty());
    }

    // A file with a local copy opens at once through an open-file task; a
    // path that is not a drive root is not refused.
    void openLocalFileStartsOpenTask()
    {
        QOvTasksTestBed bed;
        QOvScriptedBoxSeam boxes;
        bed.taskManager()->openFile(QOvSdkTypedRecord(QOvSdkTypedRecord::OvFileGroup, "/f1"), true);
        // filter() keeps each call containing "addTask", so this also proves that only one task
        // was added.
        QCOMPARE(bed.shell.calls.filter("addTask"), QStringList({"addTask(Open file)"}));
        QVERIFY(!bed.taskManager()->refuseDriveRoots({"C:/Data", "/home/dana"}));
        QVERIFY(boxes.boxes().isEmpty());
        // The fake knows no local path for it: the task fails and ends,
        // its session gone.
        QOvTask* task = bed.shell.tasks.last();
        // The task ends later than openFile() returns, so both conditions are polled, for at most
        // 10 seconds.
        QVERIFY(QTest::qWaitFor(
            [&] { return task->statusSnapshot().state == QOvTask::Failed && bed.livePolicies.load() == 0; }, 10000));
    }
};

OV1_GUI_TEST(QOvFilesTaskManagerTest)
#include "QOvFilesTaskManagerTest.moc"
