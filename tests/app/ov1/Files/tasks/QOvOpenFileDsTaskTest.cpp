#include <QDesktopServices>
#include <QDir>
#include <QMutex>
#include <QMutexLocker>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "QOvGuiTest.h"
#include "QOvOpenFileDsTask.h"
#include "QOvTasksTestBed.h"

namespace {

// Files opened through the desktop's handler, from whichever thread opened
// them.
class QOvOpenedFiles : public QObject
{
    Q_OBJECT
public:
    QOvOpenedFiles() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~QOvOpenedFiles() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> urls() const
    {
        QMutexLocker lock(&m_mutex);
        return m_urls;
    }

public slots:
    void open(const QUrl& url)
    {
        QMutexLocker lock(&m_mutex);
        m_urls.append(url);
    }

private:
    mutable QMutex m_mutex;
    QList<QUrl> m_urls;
};

bool openWriteFile(const QString& path, QFile::Permissions permissions)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("content") != 7)
        return false;
    file.close();
    return file.setPermissions(permissions);
}

} // namespace

class QOvOpenFileDsTaskTest : public QObject
{
    Q_OBJECT
private slots:
    // A file whose local copy is complete opens on the wait thread's first
    // poll (a long interval shows no second one was needed): the synced
    // copy, or the monitored temporary copy the core fetches for a file
    // outside the sync folders (marked so, and never executable). A
    // desktop entry shows its folder instead of running; no local path at
    // all fails.
    void opens_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("opened");
        QTest::addColumn<QString>("reason");
        QTest::newRow("synced copy") << "synced" << "report.pdf" << "report.pdf" << "";
        QTest::newRow("temporary copy") << "temporary" << "report.pdf" << "report.pdf" << "";
        QTest::newRow("desktop entry") << "synced" << "launcher.desktop" << "." << "";
        QTest::newRow("no local path") << "nowhere" << "report.pdf" << ""
                                       << "Cannot open the file.  It no longer exists.";
    }
    void opens()
    {
        QFETCH(QString, where);
        QFETCH(QString, name);
        QFETCH(QString, opened);
        QFETCH(QString, reason);
        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        const QString local = temp.path() + "/" + name;
        QVERIFY(openWriteFile(local, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QOvOpenedFiles files;
        QOvTasksTestBed bed;
        bed.taskManager()->downloadWaitThread.setInterval(60000);
        bed.folders().addFile(L"/f1", name.toStdWString());
        if (where == "synced")
            bed.core.fsSync->setMappedPath(L"/f1", local.toStdWString());
        else if (where == "temporary")
            bed.core.fsSync->setTempMonitoredPath(L"/f1", local.toStdWString());
        bed.core.fsSync->setDownloadComplete(local.toStdWString(), true);
        auto* task = new QOvOpenFileDsTask(QOvSdkTypedRecord(QOvSdkTypedRecord::OvFileGroup, "/f1"),
                                           bed.taskManager(), "Open file");
        QCOMPARE(task->title(), QStringLiteral("Opening File"));
        QCOMPARE(task->errorTitle(), QStringLiteral("Cannot Open File"));
        auto ended = QOvTasksTestBed::watchEnd(task);
        bed.taskManager()->addTask(task);
        QVERIFY(QOvTasksTestBed::waitFor(ended, 20000));
        const QOvTaskStatus status = task->statusSnapshot();
        if (!reason.isEmpty()) {
            QCOMPARE(status.state, int(QOvTask::Failed));
            QCOMPARE(status.errorText, reason);
            QVERIFY(files.urls().isEmpty());
            return;
        }
        QCOMPARE(status.state, int(QOvTask::Completed));
        QCOMPARE(files.urls(), QList<QUrl>({QUrl::fromLocalFile(QDir::cleanPath(temp.path() + "/" + opened))}));
        QCOMPARE(bed.folders().record(L"/f1")->monitoredTemp, where == "temporary");
        QCOMPARE(bool(QFileInfo(local).permissions() & QFile::ExeOwner), where != "temporary");
        QCOMPARE(bed.taskManager()->downloadWaitThread.waitingCount(), 0);
    }

    // A file that is not complete yet is polled for until it is; a cancel
    // while it waits takes the task off the wait at once and opens nothing.
    void waitsUntilCompleteOrCancelled_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("completed later") << false;
        QTest::newRow("cancelled while waiting") << true;
    }
    void waitsUntilCompleteOrCancelled()
    {
        QFETCH(bool, cancel);
        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        const QString local = temp.path() + "/slow.txt";
        QVERIFY(openWriteFile(local, QFile::ReadOwner | QFile::WriteOwner));
        QOvOpenedFiles files;
        QOvTasksTestBed bed;
        bed.taskManager()->downloadWaitThread.setInterval(5);
        bed.folders().addFile(L"/f1", L"slow.txt");
        bed.core.fsSync->setMappedPath(L"/f1", local.toStdWString());
        auto* task = new QOvOpenFileDsTask(QOvSdkTypedRecord(QOvSdkTypedRecord::OvFileGroup, "/f1"),
                                           bed.taskManager(), "Open file");
        auto ended = QOvTasksTestBed::watchEnd(task);
        bed.taskManager()->addTask(task);
        QVERIFY(QTest::qWaitFor([&] { return bed.core.fsSync->completenessQueries() >= 2; }, 10000));
        QCOMPARE(bed.taskManager()->downloadWaitThread.waitingCount(), 1);
        if (cancel)
            task->cancel();
        else
            bed.core.fsSync->setDownloadComplete(local.toStdWString(), true);
        QVERIFY(QOvTasksTestBed::waitFor(ended));
        QCOMPARE(task->statusSnapshot().state, int(cancel ? QOvTask::Cancelled : QOvTask::Completed));
        QCOMPARE(files.urls().size(), cancel ? 0 : 1);
        QCOMPARE(bed.taskManager()->downloadWaitThread.waitingCount(), 0);
        // The thread ends by itself once nobody waits.
        QVERIFY(QTest::qWaitFor([&] { return !bed.taskManager()->downloadWaitThread.isRunning(); }, 10000));
    }
};

OV1_GUI_TEST(QOvOpenFileDsTaskTest)
#include "QOvOpenFileDsTaskTest.moc"
