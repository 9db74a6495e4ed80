#include <string>
#include <thread>

#include <QTest>
#include <QTimer>

#include "OvSdkFsSyncStatusEvent.h"
#include "QOvGuiTest.h"
#include "QOvScriptedBoxSeam.h"
#include "QOvStrings.h"
#include "QOvTasksTestBed.h"
#include "QOvUnsyncFolderFgTask.h"

namespace {

class QOvStatusEvent : public OV::OvFsSyncStatusEvent
{
public:
    QOvStatusEvent(int status, const QString& path) : m_status(status), m_path(ovWString(path)) {}
    const wchar_t* getPath() const override { return m_path.c_str(); }
    int getStatus() const override { return m_status; }

private:
    int m_status;
    std::wstring m_path;
};

// The engine's report, from the GUI thread or from a thread of its own.
void report(QOvUnsyncFolderFgTask* task, int status, const QString& path, bool ownThread)
{
    if (!ownThread) {
        const QOvStatusEvent event(status, path);
        task->statusChanged(&event);
        return;
    }
    std::thread engine([task, status, path] {
        const QOvStatusEvent event(status, path);
        task->statusChanged(&event);
    });
    engine.join();
}

} // namespace

class QOvUnsyncFolderFgTaskTest : public QObject
{
    Q_OBJECT
private slots:
    // The stop is asked of the engine for the root; the task shows the
    // preparing text until the first report, whose count becomes the
    // total; each later report is one item done; 0 ends it. Reports may
    // come from the engine's own thread.
    void followsTheEngine_data()
    {
        QTest::addColumn<bool>("ownThread");
        QTest::newRow("reports on the GUI thread") << false;
        QTest::newRow("reports from the engine's thread") << true;
    }
    void followsTheEngine()
    {
        QFETCH(bool, ownThread);
        QOvTasksTestBed bed;
        auto* task = new QOvUnsyncFolderFgTask("/home/dana/Photos", bed.taskManager(), "/ws/photos");
        QVERIFY(!task->cancellable);
        QCOMPARE(ovQString(task->getRootPath()), QString("/ws/photos"));
        const auto ends = QOvTasksTestBed::watchEnd(task);
        bed.taskManager()->addTask(task);
        QTRY_VERIFY_WITH_TIMEOUT(bed.core.log.calls().contains("stopSyncingRoot(/ws/photos,/home/dana/Photos)"),
                                 10000);
        QOvTaskStatus status = task->statusSnapshot();
        QVERIFY(status.textSet);
        QCOMPARE(status.text, QString("Preparing to stop syncing") + QChar(0x2026));

        report(task, 3, "/home/dana/Photos/a.jpg", ownThread);
        QTRY_VERIFY_WITH_TIMEOUT(!task->statusSnapshot().textSet, 10000);
        QCOMPARE(task->statusSnapshot().total, 3);
        report(task, 2, "/home/dana/Photos/b.jpg", ownThread);
        report(task, 1, "/home/dana/Photos/c.jpg", ownThread);
        QTRY_COMPARE_WITH_TIMEOUT(task->statusSnapshot().progress, 2, 10000);
        QCOMPARE(task->statusSnapshot().text, QString("/home/dana/Photos/c.jpg"));
        QCOMPARE(ends->load(), 0);

        report(task, 0, QString(), ownThread);
        QVERIFY(QOvTasksTestBed::waitFor(ends));
        QCOMPARE(task->statusSnapshot().state, int(QOvTask::Completed));
        QCOMPARE(ends->load(), 1);
    }

    // An engine that never answers, or stops answering, does not keep the
    // user waiting for ever: after the bound the task fails naming the
    // folder, once, and a late report changes nothing.
    void silentEngineFails_data()
    {
        QTest::addColumn<bool>("firstReport");
        QTest::newRow("no report at all") << false;
        QTest::newRow("silent after the first report") << true;
    }
    void silentEngineFails()
    {
        QFETCH(bool, firstReport);
        QOvTasksTestBed bed;
        auto* task = new QOvUnsyncFolderFgTask("/home/dana/Photos", bed.taskManager(), "/ws/photos");
        task->silenceLimitMs = 300;
        const auto ends = QOvTasksTestBed::watchEnd(task);
        bed.taskManager()->addTask(task);
        if (firstReport) {
            QTRY_VERIFY_WITH_TIMEOUT(task->statusSnapshot().state == QOvTask::Started, 10000);
            report(task, 5, "/home/dana/Photos/a.jpg", false);
        }
        QVERIFY(QOvTasksTestBed::waitFor(ends));
        QCOMPARE(task->statusSnapshot().state, int(QOvTask::Failed));
        QCOMPARE(task->statusSnapshot().errorText,
                 QString("The sync folder '/home/dana/Photos' could not be stopped: the sync engine did not answer.  "
                         "Please try again later."));
        QCOMPARE(task->errorTitle(), QString("Error During Stop Sync"));
        report(task, 0, QString(), false);
        QTest::qWait(50);
        QCOMPARE(ends->load(), 1);
        QCOMPARE(task->statusSnapshot().state, int(QOvTask::Failed));
    }

    // The entry point runs the task in the progress dialog and answers
    // whether the stop completed.
    void unsyncFolderRunsInTheDialog()
    {
        QOvTasksTestBed bed;
        QOvScriptedBoxSeam boxes;
        QTimer engine;
        connect(&engine, &QTimer::timeout, &engine, [&bed] {
            for (QOvTask* task : bed.shell.tasks) {
                auto* unsync = qobject_cast<QOvUnsyncFolderFgTask*>(task);
                if (unsync && unsync->statusSnapshot().state == QOvTask::Started)
                    report(unsync, 0, QString(), false);
            }
        });
        engine.start(10);
        QVERIFY(bed.taskManager()->unsyncFolder("/home/dana/Photos", "/ws/photos"));
        QCOMPARE(bed.shell.calls.filter("addTask"), QStringList({"addTask(QOvUnsyncFolderFgTask)"}));
    }
};

OV1_GUI_TEST(QOvUnsyncFolderFgTaskTest)
#include "QOvUnsyncFolderFgTaskTest.moc"
