/*
 * Runs the delete task against a fake account whose session can refuse a removal by path, then
 * checks what is gone, what stays and what the task reports. A row makes a bed, fills the account,
 * runs the task through the bed and compares its final status with the removals the session
 * recorded. Refusals and recorded removals are static, so the bed clears them when it is made and
 * again when it is destroyed.
 */
#include <QTest>

#include "QOvChangeTasksTestBed.h"
#include "QOvDeleteFilesDsTask.h"
#include "QOvGuiTest.h"

class QOvDeleteFilesDsTaskTest : public QObject
{
    Q_OBJECT
private slots:
    // A folder goes only after its members, deepest first. A removal the
    // core refuses ends the task with a reason naming the item; the folder
    // and the members not reached stay. (The session refuses, as the core
    // refuses a record the session may not remove.)
    void folderDelete_data()
    {
        QTest::addColumn<QString>("refused");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QStringList>("removed");
        QTest::addColumn<QStringList>("left");
        // Docs lists a, s and c in that order, so a goes first, then s is emptied of x before it
        // goes itself, then c, and /d last.
        QTest::newRow("all removed") << QString() << QString()
                                     << QStringList{"/d/a", "/d/s/x", "/d/s", "/d/c", "/d"} << QStringList{};
        // The walk stops at x.txt after one removal: Sub still holds x.txt and Docs still lists
        // c.txt.
        QTest::newRow("member refused")
            << "/d/s/x" << "Unable to delete file: 'x.txt'" << QStringList{"/d/a"} << QStringList{"c.txt", "x.txt"};
        QTest::newRow("folder refused") << "/d"
                                        << "Unable to delete folder: 'Docs'"
                                        << QStringList{"/d/a", "/d/s/x", "/d/s", "/d/c"} << QStringList{};
    }
    void folderDelete()
    {
        QFETCH(QString, refused);
        QFETCH(QString, reason);
        QFETCH(QStringList, removed);
        QFETCH(QStringList, left);
        QOvChangeTasksTestBed bed;
        bed.folders().addFolder(L"/p", L"Parent");
        bed.folders().addFolder(L"/d", L"Docs", L"/p");
        bed.folders().addFile(L"/d/a", L"a.txt", L"/d");
        bed.folders().addFolder(L"/d/s", L"Sub", L"/d");
        bed.folders().addFile(L"/d/s/x", L"x.txt", L"/d/s");
        bed.folders().addFile(L"/d/c", L"c.txt", L"/d");
        // This must follow the making of the bed, whose constructor clears the refusals.
        if (!refused.isEmpty())
            QOvRefusingSession::refusedRemovals().insert(ovWString(refused));
        auto* task = new QOvDeleteFilesDsTask({QOvSdkTypedRecord(QOvSdkTypedRecord::OvFolder, "/d")}, "/p",
                                              bed.taskManager());
        // The folder makes the task wait on one view, which run() announces as complete; the plain
        // files of progressLines() need none.
        QVERIFY(bed.run(task, 1));
        const QOvTaskStatus status = task->statusSnapshot();
        QCOMPARE(status.state, int(reason.isEmpty() ? QOvTask::Completed : QOvTask::Failed));
        QCOMPARE(status.errorText, reason);
        QCOMPARE(QOvChangeTasksTestBed::removedPaths(), removed);
        QCOMPARE(bed.memberNames(L"/p").contains("Docs"), !refused.isEmpty());
        // Docs is read before Sub, which gives the order c.txt, x.txt; Sub itself is dropped so
        // that just files are compared.
        QStringList remaining = bed.memberNames(L"/d") + bed.memberNames(L"/d/s");
        remaining.removeAll("Sub");
        QCOMPARE(remaining, left);
        QCOMPARE(bed.taskViews(), 0);
        QCOMPARE(bed.livePolicies.load(), 0);
    }

    // Files of a folder show "From 'folder'"; root folders (no parent) are
    // counted without status lines.
    void progressLines_data()
    {
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("text2");
        QTest::newRow("in a folder") << "/p" << "b.txt" << "From 'Parent'";
        QTest::newRow("root folders") << QString() << QString() << QString();
    }
    void progressLines()
    {
        QFETCH(QString, parent);
        QFETCH(QString, text);
        QFETCH(QString, text2);
        QOvChangeTasksTestBed bed;
        bed.folders().addFolder(L"/p", L"Parent");
        bed.folders().addFile(L"/p/a", L"a.txt", L"/p");
        bed.folders().addFile(L"/p/b", L"b.txt", L"/p");
        auto* task = new QOvDeleteFilesDsTask({QOvSdkTypedRecord(QOvSdkTypedRecord::OvFileGroup, "/p/a"),
                                               QOvSdkTypedRecord(QOvSdkTypedRecord::OvFileGroup, "/p/b")},
                                              parent, bed.taskManager());
        QVERIFY(bed.run(task));
        const QOvTaskStatus status = task->statusSnapshot();
        QCOMPARE(status.state, int(QOvTask::Completed));
        // The status lines left at the end are those of the last file, b.txt.
        QCOMPARE(status.text, text);
        QCOMPARE(status.text2, text2);
        QCOMPARE(status.total, 2);
        QCOMPARE(status.progress, 2);
        // Both rows empty /p, as the session finds the parent through the file's own record and
        // not through the parent id given to the task.
        QCOMPARE(bed.memberNames(L"/p"), QStringList());
    }
};

OV1_GUI_TEST(QOvDeleteFilesDsTaskTest)
#include "QOvDeleteFilesDsTaskTest.moc"
