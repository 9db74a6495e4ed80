#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include <QIcon>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include "QOvModuleInterface.h"
#include "QOvShellInterface.h"

class QOvRecordingUrlActivator;
class QThread;
class QOvWebUtil;

// The shell as a shared widget or a plug-in module sees it, for the GUI's
// tests: an admin host, arguments, a session and a main window (neither
// owned; null for none), a web utility made on first use from that host,
// every log line kept, and the calls that change the shell recorded in
// order ("quit()", "submitCredentials(user)", "showShell()",
// "activate(<url>)" of its URL activator ...). A task added runs as the
// shell's queues run it: a foreground task from the GUI thread's loop, a
// datastore or local task on one worker thread of its kind; each is kept and
// deleted with the shell, after its workers ended. A task of another kind is
// dropped. The rest answers nothing.
class QOvFakeShell : public QOvShellInterface
{
public:
    QOvFakeShell();
    ~QOvFakeShell() override;

    QString adminHost;
    // Present keys with their values; a key mapped to an empty value is
    // present without one.
    QMap<QString, QString> arguments;
    OV::OvSession* fakeSession = nullptr;
    QMainWindow* window = nullptr;
    QStringList logLines;
    int level = 8;
    // What isActiveModule answers.
    bool activeModule = true;
    QStringList calls;
    QString title = QStringLiteral("Brimwater Manager");
    // What userName answers.
    QString signedInUser;
    // The password of the last submitCredentials, kept apart from calls so
    // that a test can check it went as typed.
    QString submittedPassword;
    QList<QOvTask*> tasks;
    QString dataDir;
    QString appDir;
    // What isOverQuota answers.
    bool overQuota = false;
    // What isMainWindowActive answers.
    bool mainWindowActive = false;
    // How many times updateStandardActions was called; when a module is
    // set, each call asks it about Cut, Copy and Paste as the shell does,
    // and keeps the answers.
    int standardActionUpdates = 0;
    QOvModuleInterface* standardActionsModule = nullptr;
    QList<bool> standardActionStates;
    // What standardAction answers, by type (not owned).
    QMap<int, QAction*> standardActions;
    // What statusManager answers (not owned).
    QOvStatusManager* fakeStatusManager = nullptr;
    // A task added for which this answers true is kept in tasks but not
    // run: the test ends it itself.
    std::function<bool(QOvTask*)> holdTask;
    // A holdTask that ends the task cancelled, without running it, once
    // the event loop turns: a progress dialog waiting for it closes.
    static bool endCancelled(QOvTask* task);

    // logLines as they are now, safe while another thread logs.
    QStringList loggedLines();
    // Turns the GUI thread's loop until every task the shell set running
    // has emitted its end, as the shell does before the modules go at a
    // quit: a task's state can read Cancelled while its last steps still
    // reach the module that made it. False when one is still running at the
    // deadline.
    bool waitForRunningTasks(int timeoutMs = 30000);

    int logLevel() override { return level; }
    void log(int level, const QString& text) override;

    QList<QObject*> allSharedObjects() override { return {}; }
    void quit() override { calls << QStringLiteral("quit()"); }
    QString argument(const QString& key) override;
    bool hasArgument(const QString& key) override;
    QString adminHostName() override { return adminHost; }
    OV::OvSession* session() override { return fakeSession; }
    int reservedObject() override { return 0; }
    QString userName() override { return signedInUser; }
    OV::OvQuotaModule* quotaModule() override { return nullptr; }
    QOvWebUtil* webUtil() override;
    QMainWindow* mainWindow() override { return window; }
    QIcon windowIcon() override { return {}; }
    QString applicationTitle() override { return title; }
    void setWindowIcon(const QIcon&) override { calls << QStringLiteral("setWindowIcon()"); }
    void setApplicationTitle(const QString& text) override;
    QOvStatusManager* statusManager() override { return fakeStatusManager; }
    QOvUrlActivator* urlActivator() override;
    bool addMenu(QMenu*, QString, int, bool) override { return false; }
    bool addAction(QAction*, QString, int, bool) override { return false; }
    bool addSeparator(QString, int, bool) override { return false; }
    bool addToolBar(QToolBar*, bool) override { return false; }
    bool addWindowAction(QAction*, QString, int, bool) override { return false; }
    bool isActiveModule(QOvModuleInterface*) override { return activeModule; }
    bool hasModule(const QString&) override { return false; }
    void setOptionsChanged() override {}
    void showMainWindow() override {}
    void restoreMainWindow() override { calls << QStringLiteral("restoreMainWindow()"); }
    bool isMainWindowActive() override { return mainWindowActive; }
    bool isMainWindowHidden() override { return true; }
    void setMainWindowHidden(bool) override {}
    void setPendingDialog(QWidget*) override {}
    QString dataDirectory() override { return dataDir; }
    QString applicationDirectory() override { return appDir; }
    void quotaUsage(qint64* limit, qint64* usage) override
    {
        *limit = quotaLimit;
        *usage = quotaUsed;
    }
    // What quotaUsage answers.
    qint64 quotaLimit = 0;
    qint64 quotaUsed = 0;
    QString clientVersion() override { return QStringLiteral("1.0"); }
    QAction* standardAction(int type) override { return standardActions.value(type); }
    QString webSiteName() override { return {}; }
    QString webPageUrl(const QString& seed, const QString& pageKey, const QString& extraQuery) override;
    QString redirectUrl(const QString& page) override;
    bool isConnected() override { return fakeSession != nullptr; }
    bool isOverQuota() override { return overQuota; }
    // The password stays out of the record, as out of every log.
    void submitCredentials(const QString& user, const QString& password) override;
    void showShell() override { calls << QStringLiteral("showShell()"); }
    void showStatusMessage(const QString&, int) override {}
    void showTrayMessage(const QString&, const QString&, int, int) override {}
    void setUpgradeLinkVisible(bool) override {}
    void addTask(QOvTask* task) override;
    void updateStandardActions() override
    {
        ++standardActionUpdates;
        if (!standardActionsModule)
            return;
        standardActionStates.clear();
        for (int type = 0; type <= 2; ++type)
            standardActionStates << standardActionsModule->isStandardActionEnabled(type);
    }
    void stopSync() override { calls << QStringLiteral("stopSync()"); }

private:
    // log is called from worker threads too (the log sender's).
    std::mutex m_logMutex;
    std::unique_ptr<QOvWebUtil> m_webUtil;
    std::unique_ptr<QOvRecordingUrlActivator> m_urlActivator;
    // The worker of each background kind, made on first use.
    QThread* m_workers[3] = {nullptr, nullptr, nullptr};
    QObject* m_workerContexts[3] = {nullptr, nullptr, nullptr};
    // Tasks set running that have not emitted their end yet; they end on
    // the workers' threads.
    std::mutex m_runningMutex;
    QSet<QOvTask*> m_running;
};
