#include <atomic>
#include <memory>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "OvFileModule.h"
#include "QOvDownloadFilesDsTask.h"
#include "QOvGuiTest.h"
#include "QOvScriptedBoxSeam.h"
#include "QOvTasksTestBed.h"

namespace {

// Files "/f1", "/f2" ... named "file1.txt" ..., each by its spec: "ok" and
// "fail" are requested and answered so, "local" has a copy here already,
// "refuse<N>" is refused by the core with the out value N (-1: untouched),
// "none" has no version, "gone" is not in the account.
QList<QOvSdkTypedRecord> downloadAddFiles(QOvTasksTestBed& bed, const QStringList& specs)
{
    QList<QOvSdkTypedRecord> records;
    for (int i = 0; i < specs.size(); ++i) {
        const std::wstring path = L"/f" + std::to_wstring(i + 1);
        records.append(QOvSdkTypedRecord(QOvSdkTypedRecord::OvFileGroup, QString::fromStdWString(path)));
        const QString spec = specs.at(i);
        if (spec == QLatin1String("gone"))
            continue;
        QOvFakeRecord& file = bed.folders().addFile(path, L"file" + std::to_wstring(i + 1) + L".txt");
        if (spec == QLatin1String("none"))
            continue;
        QOvFakeVersion version;
        version.key = L"v1";
        version.totalSize = 4096;
        if (spec == QLatin1String("local")) {
            version.localCopy = true;
            version.cachePath = L"/cache/" + path.substr(1);
        }
        file.versions.push_back(version);
        if (spec.startsWith(QLatin1String("refuse")))
            bed.core.file->refuseRequests(path, spec.mid(6).toInt());
    }
    return records;
}

// Answers every request the specs expect, in order, once all are made; the
// first record the task cannot ask for stops it.
bool downloadAnswer(QOvTasksTestBed& bed, const QStringList& specs)
{
    int expected = 0;
    for (const QString& spec : specs) {
        if (spec != QLatin1String("ok") && spec != QLatin1String("fail") && spec != QLatin1String("local"))
            break;
        expected += spec != QLatin1String("local");
    }
    if (!QTest::qWaitFor([&] { return int(bed.core.file->pendingRequests().size()) == expected; }, 10000))
        return false;
    for (int i = 0; i < specs.size(); ++i) {
        const std::wstring path = L"/f" + std::to_wstring(i + 1);
        if (i < expected + specs.count("local") &&
            (specs.at(i) == QLatin1String("ok") || specs.at(i) == QLatin1String("fail")))
            bed.core.file->answer(path, specs.at(i) == QLatin1String("ok"), L"/cache" + path);
    }
    return true;
}

} // namespace

class QOvDownloadFilesDsTaskTest : public QObject
{
    Q_OBJECT
private slots:
    void init() { m_live = ov1FakeCoreLiveObjects().load(); }
    void cleanup() { QCOMPARE(ov1FakeCoreLiveObjects().load(), m_live); }

    // What a download in place ends with: a file with a local copy is not
    // asked for; failures after all answers make one summary; a refusal or
    // a record the task cannot use stops it with its own text.
    void outcomes_data()
    {
        QTest::addColumn<QStringList>("specs");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("reason");
        // How often the core was asked, refusals included.
        QTest::addColumn<int>("requests");
        const int failed = QOvTask::Failed;
        QTest::newRow("all fetched") << QStringList{"ok", "local", "ok"} << int(QOvTask::Completed) << "" << 2;
        QTest::newRow("one of two fails") << QStringList{"local", "ok", "fail"} << failed
                                          << "Unable to download 1 of the 2 files." << 2;
        QTest::newRow("both fail") << QStringList{"fail", "fail"} << failed << "Unable to download any of the 2 files."
                                   << 2;
        QTest::newRow("the one fails") << QStringList{"fail"} << failed << "Unable to download the specified file."
                                       << 1;
        QTest::newRow("too large (4 GiB on a small cache)")
            << QStringList{"refuse0"} << failed
            << "'file1.txt' is too big to download in lite sync mode since it is larger than 2 GB.\nIf you full sync "
               "the folder, you will be able to download the file to this computer."
            << 1;
        QTest::newRow("refused otherwise") << QStringList{"refuse1"} << failed << "Unable to download file 'file1.txt'"
                                           << 1;
        QTest::newRow("refused, value untouched") << QStringList{"refuse-1"} << failed
                                                  << "Unable to download file 'file1.txt'" << 1;
        // A refusal stops further requests, but the one accepted before it
        // is still answered; the refusal's text stays.
        QTest::newRow("refusal after a request") << QStringList{"ok", "refuse1", "ok"} << failed
                                                 << "Unable to download file 'file2.txt'" << 2;
        QTest::newRow("record without versions") << QStringList{"none"} << failed
                                                 << "Could not find file details for file 'file1.txt'" << 0;
        QTest::newRow("record gone")
            << QStringList{"gone"} << failed
            << "Unable to find one of the specified files (id=/f1).  It may have been recently moved or removed." << 0;
    }
    void outcomes()
    {
        QFETCH(QStringList, specs);
        QFETCH(int, state);
        QFETCH(QString, reason);
        QFETCH(int, requests);
        QOvTasksTestBed bed;
        const QList<QOvSdkTypedRecord> records = downloadAddFiles(bed, specs);
        // The end is watched from before the task runs: a task with nothing
        // to ask the core may end on its worker before the call below
        // returns.
        std::shared_ptr<std::atomic<int>> ended;
        bed.shell.holdTask = [&ended](QOvTask* added) {
            ended = QOvTasksTestBed::watchEnd(added);
            return false;
        };
        bed.taskManager()->downloadFiles(records, "Download");
        QCOMPARE(bed.shell.tasks.size(), 1);
        QOvTask* task = bed.shell.tasks.last();
        QVERIFY(ended);
        QCOMPARE(task->title(), QStringLiteral("Downloading"));
        QCOMPARE(task->errorTitle(), QStringLiteral("Cannot Download File"));
        QCOMPARE(task->name(), QStringLiteral("Download"));
        QCOMPARE(task->statusBarPriority, -1);
        QVERIFY(downloadAnswer(bed, specs));
        QVERIFY(QOvTasksTestBed::waitFor(ended));
        const QOvTaskStatus status = task->statusSnapshot();
        QCOMPARE(status.state, state);
        if (!reason.isEmpty())
            QCOMPARE(status.errorText, reason);
        QCOMPARE(bed.core.log.callsTo(QStringLiteral("requestFile")).size(), requests);
        // Every request went to the cache: a download in place names no
        // target.
        for (const QString& call : bed.core.log.callsTo(QStringLiteral("requestFile")))
            QVERIFY2(call.endsWith(QLatin1String(",v1,)")), qPrintable(call));
        QCOMPARE(bed.taskViews(), 0);
        QCOMPARE(bed.livePolicies.load(), 0);
    }

    // A cancel asks the core to drop every pending request; with all of
    // them dropped the task ends Cancelled at once, with no summary.
    void cancelDropsPendingRequests()
    {
        QOvTasksTestBed bed;
        bed.core.file->setCancelAnswer(true);
        const QList<QOvSdkTypedRecord> records = downloadAddFiles(bed, {"ok", "ok"});
        bed.taskManager()->downloadFiles(records, "Download");
        QOvTask* task = bed.shell.tasks.last();
        auto ended = QOvTasksTestBed::watchEnd(task);
        QVERIFY(QTest::qWaitFor([&] { return bed.core.file->pendingRequests().size() == 2; }, 10000));
        task->cancel();
        QVERIFY(QOvTasksTestBed::waitFor(ended));
        const QOvTaskStatus status = task->statusSnapshot();
        QCOMPARE(status.state, int(QOvTask::Cancelled));
        QCOMPARE(status.errorText, QStringLiteral("User cancelled the task"));
        QStringList cancels = bed.core.log.callsTo(QStringLiteral("cancelFileRequest"));
        cancels.sort();
        QCOMPARE(cancels, QStringList({"cancelFileRequest(/f1,v1)", "cancelFileRequest(/f2,v1)"}));
        QVERIFY(bed.core.file->pendingRequests().empty());
    }

    // A request the core could not drop is still answered, and its failure
    // then makes no summary: the task stays Cancelled.
    void cancelledRequestAnsweredLaterKeepsCancelled()
    {
        QOvTasksTestBed bed;
        const QList<QOvSdkTypedRecord> records = downloadAddFiles(bed, {"fail"});
        bed.taskManager()->downloadFiles(records, "Download");
        QOvTask* task = bed.shell.tasks.last();
        auto ended = QOvTasksTestBed::watchEnd(task);
        QVERIFY(QTest::qWaitFor([&] { return bed.core.file->pendingRequests().size() == 1; }, 10000));
        task->cancel();
        QVERIFY(QTest::qWaitFor([&] { return bed.core.log.callsTo("cancelFileRequest").size() == 1; }, 10000));
        QVERIFY(ended->load() == 0);
        QVERIFY(bed.core.file->answer(L"/f1", false));
        QVERIFY(QOvTasksTestBed::waitFor(ended));
        QCOMPARE(task->statusSnapshot().state, int(QOvTask::Cancelled));
        QCOMPARE(task->statusSnapshot().errorText, QStringLiteral("User cancelled the task"));
    }

    // The dialog's download of one file shows 1 of 2 with "Please wait."
    // while it runs, and 2 of 2 at its end.
    void singleFileProgress()
    {
        QOvTasksTestBed bed;
        const QList<QOvSdkTypedRecord> records = downloadAddFiles(bed, {"ok"});
        auto* task = new QOvDownloadFilesDsTask(records, bed.taskManager(), "Downloading", "Cannot Download File",
                                                QString(), true);
        auto ended = QOvTasksTestBed::watchEnd(task);
        bed.taskManager()->addTask(task);
        QVERIFY(QTest::qWaitFor([&] { return bed.core.file->pendingRequests().size() == 1; }, 10000));
        QOvTaskStatus status = task->statusSnapshot();
        QCOMPARE(status.progress, 1);
        QCOMPARE(status.total, 2);
        QCOMPARE(status.text, QStringLiteral("Downloading: 'file1.txt'"));
        QCOMPARE(status.text2, QStringLiteral("Please wait."));
        QVERIFY(bed.core.file->answer(L"/f1", true, L"/cache/f1"));
        QVERIFY(QOvTasksTestBed::waitFor(ended));
        status = task->statusSnapshot();
        QCOMPARE(status.progress, 2);
        QCOMPARE(status.state, int(QOvTask::Completed));
    }

    // Offline, nothing is queued and the user is told why.
    void offlineQueuesNothing()
    {
        QOvTasksTestBed bed;
        QOvScriptedBoxSeam boxes;
        bed.shell.fakeSession = nullptr;
        const QList<QOvSdkTypedRecord> records = downloadAddFiles(bed, {"ok"});
        bed.taskManager()->downloadFiles(records, "Download");
        QVERIFY(!bed.taskManager()->downloadFilesAndWait(records, "User Double Clicked On File"));
        QVERIFY(bed.shell.tasks.isEmpty());
        QCOMPARE(boxes.boxes().size(), 2);
        QCOMPARE(boxes.boxes().first().title, QStringLiteral("Cannot Download"));
        QCOMPARE(boxes.boxes().first().text,
                 QStringLiteral("Sorry, cannot download the file(s).  The application is currently offline.  Please "
                                "try again later when the application is back online."));
    }

private:
    int m_live = 0;
};

OV1_GUI_TEST(QOvDownloadFilesDsTaskTest)
#include "QOvDownloadFilesDsTaskTest.moc"
