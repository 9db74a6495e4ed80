#include <sys/stat.h>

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
        bed.core.fsSync->setTempMonitoredArea(temp.path().toStdWString());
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

    // The temporary path carries a name any computer of the account can
    // set: only a regular file below the temporary area, reached without a
    // link, loses its execute bits and opens. Anything else fails the task
    // and leaves every file as it was: a path that climbs out, a link at the
    // end or on the way (also one swapped in while the task waited), a pipe
    // (without waiting on it), no area known.
    void refusesTemporaryCopiesOutsideTheArea_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("climbs out of the area") << "climbs";
        QTest::newRow("link at the end") << "link";
        QTest::newRow("link on the way") << "folder link";
        QTest::newRow("swapped for a link while waiting") << "swapped";
        QTest::newRow("pipe") << "pipe";
        QTest::newRow("no area") << "no area";
    }
    void refusesTemporaryCopiesOutsideTheArea()
    {
        QFETCH(QString, kind);
        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        const QString area = temp.path() + "/area";
        const QString victim = temp.path() + "/victim.sh";
        const QFile::Permissions executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
        QVERIFY(QDir().mkpath(area + "/7"));
        QVERIFY(QDir().mkpath(temp.path() + "/elsewhere"));
        QVERIFY(openWriteFile(victim, executable));
        QVERIFY(openWriteFile(temp.path() + "/elsewhere/run.sh", executable));
        QString local = area + "/7/run.sh";
        if (kind == "climbs")
            local = area + "/7/../../victim.sh";
        else if (kind == "link")
            QVERIFY(QFile::link(victim, local));
        else if (kind == "folder link") {
            QVERIFY(QDir(area + "/7").removeRecursively());
            QVERIFY(QFile::link(temp.path() + "/elsewhere", area + "/7"));
        } else if (kind == "pipe")
            QCOMPARE(::mkfifo(QFile::encodeName(local).constData(), 0700), 0);
        else
            QVERIFY(openWriteFile(local, executable));
        QOvOpenedFiles files;
        QOvTasksTestBed bed;
        bed.taskManager()->downloadWaitThread.setInterval(kind == "swapped" ? 5 : 60000);
        bed.folders().addFile(L"/f1", L"run.sh");
        bed.core.fsSync->setTempMonitoredPath(L"/f1", local.toStdWString());
        if (kind != "no area")
            bed.core.fsSync->setTempMonitoredArea(area.toStdWString());
        bed.core.fsSync->setDownloadComplete(local.toStdWString(), kind != "swapped");
        auto* task = new QOvOpenFileDsTask(QOvSdkTypedRecord(QOvSdkTypedRecord::OvFileGroup, "/f1"),
                                           bed.taskManager(), "Open file");
        auto ended = QOvTasksTestBed::watchEnd(task);
        bed.taskManager()->addTask(task);
        if (kind == "swapped") {
            QVERIFY(QTest::qWaitFor([&] { return bed.core.fsSync->completenessQueries() >= 1; }, 10000));
            QVERIFY(QFile::remove(local));
            QVERIFY(QFile::link(victim, local));
            bed.core.fsSync->setDownloadComplete(local.toStdWString(), true);
        }
        QVERIFY(QOvTasksTestBed::waitFor(ended, 20000));
        QCOMPARE(task->statusSnapshot().state, int(QOvTask::Failed));
        QVERIFY(files.urls().isEmpty());
        QVERIFY(QFileInfo(victim).permissions() & QFile::ExeOwner);
        QVERIFY(QFileInfo(temp.path() + "/elsewhere/run.sh").permissions() & QFile::ExeOwner);
        if (kind == "no area")
            QVERIFY(QFileInfo(local).permissions() & QFile::ExeOwner);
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
