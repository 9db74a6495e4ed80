#include <algorithm>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "QOvChangeTasksTestBed.h"
#include "QOvGuiTest.h"
#include "QOvImportFilesDsTask.h"

namespace {

// top/ {a.txt, Thumbs.db, .DS_Store, desktop.ini, loop -> top,
// sub/ {b.txt, ehthumbs.db, EHTHUMBS_VISTA.DB}} and loose.txt beside it.
bool writeImportTree(const QString& root)
{
    if (!QDir(root).mkpath("top/sub"))
        return false;
    for (const char* name : {"top/a.txt", "top/Thumbs.db", "top/.DS_Store", "top/desktop.ini", "top/sub/b.txt",
                             "top/sub/ehthumbs.db", "top/sub/EHTHUMBS_VISTA.DB", "loose.txt"}) {
        QFile file(root + "/" + name);
        if (!file.open(QIODevice::WriteOnly) || file.write("x") != 1)
            return false;
    }
    // A link back up the tree: followed as a folder it would never end.
    return QFile::link(root + "/top", root + "/top/loop");
}

QStringList sorted(QStringList names)
{
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

class QOvImportFilesDsTaskTest : public QObject
{
    Q_OBJECT
private slots:
    // A folder is imported with everything in it but the names never
    // imported; a link is imported as a file, never entered. Every local
    // entry counts towards the progress, ignored ones included.
    void importTree()
    {
        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        QVERIFY(writeImportTree(temp.path()));
        QOvChangeTasksTestBed bed;
        bed.folders().addFolder(L"/t", L"Target");
        auto* task = new QOvImportFilesDsTask({temp.path() + "/top", temp.path() + "/loose.txt"}, "/t", false,
                                              bed.taskManager());
        QVERIFY(bed.run(task));
        const QOvTaskStatus status = task->statusSnapshot();
        QCOMPARE(status.errorText, QString());
        QCOMPARE(status.state, int(QOvTask::Completed));
        QCOMPARE(bed.memberNames(L"/t"), (QStringList{"top", "loose.txt"}));
        const std::wstring top = bed.folders().record(L"/t")->members.at(0);
        QCOMPARE(sorted(bed.memberNames(top)), (QStringList{"a.txt", "loop", "sub"}));
        std::wstring sub;
        for (const std::wstring& member : bed.folders().record(top)->members) {
            if (bed.folders().record(member)->displayName == L"sub")
                sub = member;
        }
        QCOMPARE(bed.memberNames(sub), QStringList{"b.txt"});
        QCOMPARE(bed.core.log.callsTo("files.createFile").size(), 4);
        QCOMPARE(bed.core.log.callsTo("files.newFolder").size(), 2);
        QCOMPARE(status.total, 11);
        QCOMPARE(status.progress, 11);
        QCOMPARE(bed.taskViews(), 0);
        QCOMPARE(bed.livePolicies.load(), 0);
    }

    // A file the core does not make, or a refused save of a file or folder
    // record, fails the task naming the item; nothing after it is imported.
    void refusalsFail_data()
    {
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QString>("reason");
        QTest::newRow("file not made") << "make" << "Unable to create file: a.txt";
        QTest::newRow("file save refused") << "a.txt" << "Unable to create file: a.txt";
        QTest::newRow("folder save refused") << "top" << "Unable to create folder: top";
    }
    void refusalsFail()
    {
        QFETCH(QString, refusal);
        QFETCH(QString, reason);
        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        QVERIFY(QDir(temp.path()).mkpath("top"));
        for (const char* name : {"top/a.txt", "loose.txt"}) {
            QFile file(temp.path() + "/" + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QOvChangeTasksTestBed bed;
        bed.folders().addFolder(L"/t", L"Target");
        if (refusal == "make")
            bed.folders().createsFiles = false;
        else
            QOvRefusingSession::refusedSaves().insert(ovWString(refusal));
        auto* task = new QOvImportFilesDsTask({temp.path() + "/top", temp.path() + "/loose.txt"}, "/t", true,
                                              bed.taskManager());
        QVERIFY(bed.run(task));
        QCOMPARE(task->statusSnapshot().state, int(QOvTask::Failed));
        QCOMPARE(task->statusSnapshot().errorText, reason);
        QVERIFY(!bed.memberNames(L"/t").contains("loose.txt"));
        QCOMPARE(bed.taskViews(), 0);
    }
};

OV1_GUI_TEST(QOvImportFilesDsTaskTest)
#include "QOvImportFilesDsTaskTest.moc"
