#include <set>

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <QTest>

#include "QOvCalcFolderSizeDsTask.h"
#include "QOvGuiTest.h"
#include "QOvTasksTestBed.h"

namespace {

void sizeAddFile(QOvTasksTestBed& bed, const std::wstring& path, const std::wstring& parent, int64_t size)
{
    QOvFakeRecord& file = bed.folders().addFile(path, path.substr(1) + L".bin", parent);
    QOvFakeVersion version;
    version.key = L"v1";
    version.totalSize = size;
    file.versions.push_back(version);
}

bool sizeWriteFile(const QString& path, int size)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(QByteArray(size, 'x')) == size;
}

// The reports, kept from the task's thread.
struct QOvSizeReports {
    QMutex mutex;
    int count = 0;
    quint64 itemId = 0;
    QString folderId;
    quint64 ds = 0;
    quint64 excluded = 0;
    quint64 added = 0;
};

} // namespace

class QOvCalcFolderSizeDsTaskTest : public QObject
{
    Q_OBJECT
private slots:
    // A tree of the account measured folder by folder, one view each: a
    // sub-folder mapped to an excluded local path counts, with all below
    // it, in both sums; the local folders to add count their hidden files
    // and never follow a linked folder. The last report holds the totals.
    void measuresTree()
    {
        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        const QString added = temp.path() + "/added";
        QVERIFY(QDir().mkpath(added + "/sub"));
        QVERIFY(QDir().mkpath(temp.path() + "/elsewhere"));
        QVERIFY(sizeWriteFile(added + "/plain.txt", 20));
        QVERIFY(sizeWriteFile(added + "/.hidden", 10));
        QVERIFY(sizeWriteFile(added + "/sub/inner.txt", 5));
        QVERIFY(sizeWriteFile(temp.path() + "/elsewhere/big.bin", 100000));
        QVERIFY(QFile::link(temp.path() + "/elsewhere", added + "/linked"));

        QOvTasksTestBed bed;
        bed.folders().addFolder(L"/r", L"Root");
        sizeAddFile(bed, L"/a", L"/r", 100);
        bed.folders().addFolder(L"/s1", L"Skipped", L"/r");
        sizeAddFile(bed, L"/b", L"/s1", 200);
        bed.folders().addFolder(L"/s2", L"Deeper", L"/s1");
        sizeAddFile(bed, L"/c", L"/s2", 400);
        bed.folders().addFolder(L"/s3", L"Kept", L"/r");
        sizeAddFile(bed, L"/d", L"/s3", 800);
        bed.core.fsSync->setMappedPath(L"/s1", L"/home/dana/Skipped");

        auto* task = new QOvCalcFolderSizeDsTask(7, "/r", {"/home/dana/Skipped"}, {added}, bed.taskManager());
        QOvSizeReports reports;
        QObject::connect(task, &QOvCalcFolderSizeDsTask::sig_dsFolderSize, task,
                         [&reports](quint64 item, const QString& folder, quint64 ds, quint64 excluded, quint64 local) {
                             QMutexLocker lock(&reports.mutex);
                             ++reports.count;
                             reports.itemId = item;
                             reports.folderId = folder;
                             reports.ds = ds;
                             reports.excluded = excluded;
                             reports.added = local;
                         },
                         Qt::DirectConnection);
        auto ended = QOvTasksTestBed::watchEnd(task);
        bed.taskManager()->addTask(task);
        // One view at a time: each is answered once it appears.
        std::set<OV::OvView*> answered;
        for (int folder = 0; folder < 4; ++folder) {
            OV::OvView* view = nullptr;
            QVERIFY(QTest::qWaitFor(
                [&] {
                    const auto views = bed.folders().liveViews();
                    view = views.empty() ? nullptr : views.back();
                    return view && !answered.count(view) && bed.taskViews() == 1;
                },
                10000));
            answered.insert(view);
            bed.folders().announceComplete(view);
            bed.deliver();
        }
        QVERIFY(QOvTasksTestBed::waitFor(ended));
        QCOMPARE(task->statusSnapshot().state, int(QOvTask::Completed));
        QCOMPARE(bed.core.log.callsTo("files.openFolder"),
                 QStringList({"files.openFolder(/r,1)", "files.openFolder(/s1,1)", "files.openFolder(/s3,1)",
                              "files.openFolder(/s2,1)"}));
        QMutexLocker lock(&reports.mutex);
        // Four folders and two local directories.
        QCOMPARE(reports.count, 6);
        QCOMPARE(reports.itemId, quint64(7));
        QCOMPARE(reports.folderId, QStringLiteral("/r"));
        QCOMPARE(reports.ds, quint64(1500));
        QCOMPARE(reports.excluded, quint64(600));
        QCOMPARE(reports.added, quint64(35));
        QCOMPARE(bed.taskViews(), 0);
        QCOMPARE(bed.livePolicies.load(), 0);
        // Each folder's view goes after its notification has returned: the
        // core waits for a view's running notification before it removes
        // the view, so a removal from inside one hangs the datastore queue.
        const QStringList removals = bed.core.log.callsTo(QStringLiteral("removeFilesView"));
        QCOMPARE(removals.filter(QStringLiteral("inside its own notification")), QStringList());
        QCOMPARE(removals.size(), 4);
    }
};

OV1_GUI_TEST(QOvCalcFolderSizeDsTaskTest)
#include "QOvCalcFolderSizeDsTaskTest.moc"
