#include <QTest>

#include "QOvChangeTasksTestBed.h"
#include "QOvCopyFilesDsTask.h"
#include "QOvGuiTest.h"

namespace {

QOvSdkTypedRecord fileRecord(const QString& id)
{
    return QOvSdkTypedRecord(QOvSdkTypedRecord::OvFileGroup, id);
}

QOvSdkTypedRecord folderRecord(const QString& id)
{
    return QOvSdkTypedRecord(QOvSdkTypedRecord::OvFolder, id);
}

} // namespace

class QOvCopyFilesDsTaskTest : public QObject
{
    Q_OBJECT
private slots:
    // Duplicating inside one folder names each copy after what the folder
    // holds, compared in lower case; a copy's own name counts as taken for
    // the next item, so two items whose names differ only in case get
    // distinct copies. Names are text, never paths or lengths to trim.
    void sameFolderCopyNames_data()
    {
        QTest::addColumn<QStringList>("members");
        QTest::addColumn<QList<int>>("copied");
        QTest::addColumn<QStringList>("expected");
        const QString longName(300, QLatin1Char('x'));
        QTest::newRow("first copy") << QStringList{"Report.doc"} << QList<int>{0}
                                    << QStringList{"Report.doc", "Copy of Report.doc"};
        QTest::newRow("lower-case copy taken")
            << QStringList{"Report.doc", "copy of report.doc"} << QList<int>{0}
            << QStringList{"Report.doc", "copy of report.doc", "Copy (2) of Report.doc"};
        QTest::newRow("names differing in case")
            << QStringList{"Report.doc", "REPORT.DOC"} << QList<int>{0, 1}
            << QStringList{"Report.doc", "REPORT.DOC", "Copy of Report.doc", "Copy (2) of REPORT.DOC"};
        QTest::newRow("slash in name") << QStringList{"a/b"} << QList<int>{0} << QStringList{"a/b", "Copy of a/b"};
        QTest::newRow("300 characters") << QStringList{longName} << QList<int>{0}
                                        << QStringList{longName, "Copy of " + longName};
    }
    void sameFolderCopyNames()
    {
        QFETCH(QStringList, members);
        QFETCH(QList<int>, copied);
        QFETCH(QStringList, expected);
        QOvChangeTasksTestBed bed;
        bed.folders().addFolder(L"/p", L"Papers");
        QList<QOvSdkTypedRecord> records;
        for (int i = 0; i < members.size(); ++i) {
            const QString id = QStringLiteral("/p/%1").arg(i);
            bed.folders().addFile(ovWString(id), ovWString(members.at(i)), L"/p");
            if (copied.contains(i))
                records << fileRecord(id);
        }
        auto* task = new QOvCopyFilesDsTask(records, "/p", "/p", bed.taskManager());
        // The names view only: files alone need no wait on the copy's view.
        QVERIFY(bed.run(task, 1));
        QCOMPARE(task->statusSnapshot().errorText, QString());
        QCOMPARE(task->statusSnapshot().state, int(QOvTask::Completed));
        QCOMPARE(bed.memberNames(L"/p"), expected);
        // Each copy was saved, and its source after it.
        QCOMPARE(bed.core.log.callsTo("saveRecord").size(), 2 * copied.size());
        QCOMPARE(bed.taskViews(), 0);
        QCOMPARE(bed.livePolicies.load(), 0);
    }

    // Two successive duplications of one file: the second sees the first.
    void successiveCopiesCount()
    {
        QOvChangeTasksTestBed bed;
        bed.folders().addFolder(L"/p", L"Papers");
        bed.folders().addFile(L"/p/r", L"Report.doc", L"/p");
        QVERIFY(bed.run(new QOvCopyFilesDsTask({fileRecord("/p/r")}, "/p", "/p", bed.taskManager()), 1));
        QVERIFY(QTest::qWaitFor([&] { return bed.livePolicies.load() == 0; }, 10000));
        auto* second = new QOvCopyFilesDsTask({fileRecord("/p/r")}, "/p", "/p", bed.taskManager());
        QVERIFY(bed.run(second, 2));
        QCOMPARE(second->statusSnapshot().state, int(QOvTask::Completed));
        QCOMPARE(bed.memberNames(L"/p"), (QStringList{"Report.doc", "Copy of Report.doc", "Copy (2) of Report.doc"}));
    }

    // Into another folder: of two items whose names differ only in case the
    // first is copied; a folder is copied whole, keeping its bundle flag,
    // its members under their own names (no copy-name rule below the top).
    void copyIntoOtherFolder()
    {
        QOvChangeTasksTestBed bed;
        bed.folders().addFolder(L"/src", L"Source");
        bed.folders().addFolder(L"/dst", L"Target");
        bed.folders().addFile(L"/src/a", L"a.txt", L"/src");
        bed.folders().addFile(L"/src/A", L"A.TXT", L"/src");
        bed.folders().addFolder(L"/src/d", L"Docs", L"/src").bundle = true;
        bed.folders().addFile(L"/src/d/i", L"inner.txt", L"/src/d");
        bed.folders().addFolder(L"/src/d/s", L"Sub", L"/src/d");
        bed.folders().addFile(L"/src/d/s/c", L"Copy of x", L"/src/d/s");
        auto* task = new QOvCopyFilesDsTask({fileRecord("/src/a"), fileRecord("/src/A"), folderRecord("/src/d")},
                                            "/src", "/dst", bed.taskManager());
        QVERIFY(bed.run(task, 1));
        QCOMPARE(task->statusSnapshot().state, int(QOvTask::Completed));
        QCOMPARE(bed.memberNames(L"/dst"), (QStringList{"a.txt", "Docs"}));
        const std::wstring docs = bed.folders().record(L"/dst")->members.at(1);
        QVERIFY(bed.folders().record(docs)->bundle);
        QCOMPARE(bed.memberNames(docs), (QStringList{"inner.txt", "Sub"}));
        QCOMPARE(bed.memberNames(bed.folders().record(docs)->members.at(1)), QStringList{"Copy of x"});
        QCOMPARE(bed.memberNames(L"/src"), (QStringList{"a.txt", "A.TXT", "Docs"}));
    }

    // A copy the core refuses, or a save refused for the copy or for its
    // source, fails the task naming the file; nothing after it is copied.
    void refusalsFail_data()
    {
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QString>("reason");
        QTest::newRow("replication") << "replicate" << "Unable to copy file: 'a.txt'";
        QTest::newRow("save of the copy") << "copy" << "Unable to copy file: 'a.txt'";
        QTest::newRow("save of the source") << "source" << "Unable to copy file: 'a.txt'";
        QTest::newRow("save of a folder") << "folder" << "Unable to copy folder: 'Docs'";
    }
    void refusalsFail()
    {
        QFETCH(QString, refusal);
        QFETCH(QString, reason);
        QOvChangeTasksTestBed bed;
        bed.folders().addFolder(L"/src", L"Source");
        bed.folders().addFolder(L"/dst", L"Target");
        bed.folders().addFolder(L"/src/d", L"Docs", L"/src");
        bed.folders().addFile(L"/src/a", L"a.txt", L"/src");
        bed.folders().addFile(L"/src/b", L"b.txt", L"/src");
        QList<QOvSdkTypedRecord> records{fileRecord("/src/a"), fileRecord("/src/b")};
        if (refusal == "replicate") {
            bed.core.file->replicate = nullptr;
        } else if (refusal == "copy") {
            // The copy carries the source's name; the source itself saves.
            auto replicate = bed.core.file->replicate;
            bed.core.file->replicate = [&bed, replicate](OV::OvFileGroup* f, OV::OvFolder* d, bool s) {
                OV::OvFileGroup* copy = replicate(f, d, s);
                bed.folders().record(copy->getPath())->saves = false;
                return copy;
            };
        } else if (refusal == "source") {
            bed.folders().record(L"/src/a")->saves = false;
        } else {
            QOvRefusingSession::refusedSaves().insert(L"Docs");
            records = {folderRecord("/src/d"), fileRecord("/src/b")};
        }
        auto* task = new QOvCopyFilesDsTask(records, "/src", "/dst", bed.taskManager());
        QVERIFY(bed.run(task, refusal == "folder" ? 1 : 0));
        QCOMPARE(task->statusSnapshot().state, int(QOvTask::Failed));
        QCOMPARE(task->statusSnapshot().errorText, reason);
        QVERIFY(!bed.memberNames(L"/dst").contains("b.txt"));
        QCOMPARE(bed.taskViews(), 0);
    }
};

OV1_GUI_TEST(QOvCopyFilesDsTaskTest)
#include "QOvCopyFilesDsTaskTest.moc"
