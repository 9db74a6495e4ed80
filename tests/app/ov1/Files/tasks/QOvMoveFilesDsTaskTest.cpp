#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "QOvChangeTasksTestBed.h"
#include "QOvFilesTask.h"
#include "QOvGuiTest.h"
#include "QOvMoveFilesDsTask.h"

namespace {

// Source "/src" with a folder and a file, each beside one whose name
// differs only in case; "Deleted Files" at "/bin" and another folder.
void addMoveAccount(QOvFakeFolderModule& folders)
{
    folders.addFolder(L"/src", L"Source");
    folders.addFolder(L"/bin", L"Deleted Files");
    folders.addFolder(L"/other", L"Other");
    folders.setRecycleBinFolderId(L"/bin");
    folders.addFolder(L"/src/d", L"Docs", L"/src");
    folders.addFolder(L"/src/D", L"DOCS", L"/src");
    folders.addFile(L"/src/f", L"report.txt", L"/src");
    folders.addFile(L"/src/F", L"REPORT.TXT", L"/src");
}

QList<QOvSdkTypedRecord> moveRecords()
{
    return {QOvSdkTypedRecord(QOvSdkTypedRecord::OvFolder, "/src/d"),
            QOvSdkTypedRecord(QOvSdkTypedRecord::OvFolder, "/src/D"),
            QOvSdkTypedRecord(QOvSdkTypedRecord::OvFileGroup, "/src/f"),
            QOvSdkTypedRecord(QOvSdkTypedRecord::OvFileGroup, "/src/F")};
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class QOvMoveFilesDsTaskTest : public QObject
{
    Q_OBJECT
private slots:
    // A move into 'Deleted Files' stamps the date deleted on what it moves;
    // elsewhere not. Of two names that differ only in case the first goes,
    // the second stays untouched without an error.
    void moveStampsOnlyIntoDeletedFiles_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("stamped");
        QTest::newRow("into Deleted Files") << "/bin" << true;
        QTest::newRow("elsewhere") << "/other" << false;
    }
    void moveStampsOnlyIntoDeletedFiles()
    {
        QFETCH(QString, target);
        QFETCH(bool, stamped);
        QOvChangeTasksTestBed bed;
        addMoveAccount(bed.folders());
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        auto* task = new QOvMoveFilesDsTask(moveRecords(), "/src", target, {}, bed.taskManager());
        QVERIFY(bed.run(task));
        const qint64 after = QDateTime::currentSecsSinceEpoch();
        QCOMPARE(task->statusSnapshot().state, int(QOvTask::Completed));
        QCOMPARE(bed.memberNames(ovWString(target)), (QStringList{"Docs", "report.txt"}));
        for (const wchar_t* moved : {L"/src/d", L"/src/f"}) {
            const qint64 date = bed.folders().record(moved)->dateDeleted;
            QVERIFY2(stamped ? (date >= before && date <= after) : date == 0, qPrintable(QString::number(date)));
        }
        for (const wchar_t* stayed : {L"/src/D", L"/src/F"})
            QCOMPARE(bed.folders().record(stayed)->dateDeleted, qint64(0));
        QCOMPARE(bed.core.log.callsTo("moveFolder"), QStringList{QStringLiteral("moveFolder(%1,/src/d,/src)").arg(target)});
        QCOMPARE(bed.core.log.callsTo("moveFile"), QStringList{QStringLiteral("moveFile(%1,/src/f,/src)").arg(target)});
        QCOMPARE(bed.core.log.callsTo("saveRecord").size(), 2);
    }

    // A file of a synced folder going to 'Deleted Files' while that folder
    // exists here is renamed into it on disk; its record is left to the
    // sync engine. A file of that name already there is never overwritten:
    // the task fails and both files stay as they were.
    void localFileIntoDeletedFiles_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("reason");
        QTest::newRow("renamed") << "" << "";
        QTest::newRow("target exists") << "existing" << "Unable to move file: '%1' to '%2'";
        QTest::newRow("local file gone")
            << "missing" << "Unable to find one of the specified files (%1).  It may have been recently moved or removed.";
    }
    void localFileIntoDeletedFiles()
    {
        QFETCH(QString, setup);
        QFETCH(QString, reason);
        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        QVERIFY(QDir(temp.path()).mkpath("synced"));
        QVERIFY(QDir(temp.path()).mkpath("deleted"));
        const QString source = temp.path() + "/synced/report.txt";
        const QString target = temp.path() + "/deleted/report.txt";
        if (setup != "missing")
            QVERIFY(writeFile(source, "new"));
        if (setup == "existing")
            QVERIFY(writeFile(target, "old"));

        QOvChangeTasksTestBed bed;
        addMoveAccount(bed.folders());
        bed.core.fsSync->setMappedPath(L"/bin", ovWString(temp.path() + "/deleted"));
        auto* task = new QOvMoveFilesDsTask({QOvSdkTypedRecord(QOvSdkTypedRecord::OvFileGroup, "/src/f")}, "/src",
                                            "/bin", {source}, bed.taskManager());
        QVERIFY(bed.run(task));
        const QOvTaskStatus status = task->statusSnapshot();
        const QString expected =
            setup.isEmpty() ? QString() : setup == "missing" ? reason.arg(source) : reason.arg(source, target);
        QCOMPARE(status.errorText, expected);
        QCOMPARE(status.state, int(reason.isEmpty() ? QOvTask::Completed : QOvTask::Failed));
        if (setup.isEmpty()) {
            QVERIFY(!QFile::exists(source));
            QCOMPARE(readFile(target), QByteArray("new"));
        } else if (setup == "existing") {
            QCOMPARE(readFile(source), QByteArray("new"));
            QCOMPARE(readFile(target), QByteArray("old"));
        }
        // The record itself is not touched.
        QCOMPARE(bed.folders().record(L"/src/f")->dateDeleted, qint64(0));
        QCOMPARE(bed.core.log.callsTo("saveRecord").size(), 0);
        QCOMPARE(bed.memberNames(L"/bin"), QStringList());
    }

    // A refused save fails the task naming the item; a folder missing from
    // the view fails it with the missing-folder message.
    void failures_data()
    {
        QTest::addColumn<QString>("refusedName");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("reason");
        QTest::newRow("folder save refused") << "Docs" << "/other" << "Unable to move folder: 'Docs'";
        QTest::newRow("file save refused") << "report.txt" << "/other" << "Unable to move file: 'report.txt'";
        QTest::newRow("target missing") << "" << "/gone" << QOvFilesTask::missingFolderMessage("/gone");
    }
    void failures()
    {
        QFETCH(QString, refusedName);
        QFETCH(QString, target);
        QFETCH(QString, reason);
        QOvChangeTasksTestBed bed;
        addMoveAccount(bed.folders());
        if (!refusedName.isEmpty())
            QOvRefusingSession::refusedSaves().insert(ovWString(refusedName));
        auto* task = new QOvMoveFilesDsTask(moveRecords(), "/src", target, {}, bed.taskManager());
        QVERIFY(bed.run(task));
        QCOMPARE(task->statusSnapshot().state, int(QOvTask::Failed));
        QCOMPARE(task->statusSnapshot().errorText, reason);
        QCOMPARE(bed.taskViews(), 0);
    }
};

OV1_GUI_TEST(QOvMoveFilesDsTaskTest)
#include "QOvMoveFilesDsTaskTest.moc"
