#pragma once

#include <memory>

#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>

#include "QOvShellInterface.h"

class QOvWebUtil;

// The shell as a shared widget sees it, for the GUI library's tests: an
// admin host, a session (not owned; null for none), a web utility made on
// first use from that host, and every log line kept. The rest answers
// nothing.
class QOvFakeShell : public QOvShellInterface
{
public:
    QOvFakeShell();
    ~QOvFakeShell() override;

    QString adminHost;
    OV::OvSession* fakeSession = nullptr;
    QStringList logLines;

    int logLevel() override { return 8; }
    void log(int level, const QString& text) override;

    QList<QObject*> allSharedObjects() override { return {}; }
    void quit() override {}
    QString argument(const QString& key) override;
    bool hasArgument(const QString& key) override { return key == QLatin1String("adminHostName"); }
    QString adminHostName() override { return adminHost; }
    OV::OvSession* session() override { return fakeSession; }
    int reservedObject() override { return 0; }
    QString userName() override { return {}; }
    OV::OvQuotaModule* quotaModule() override { return nullptr; }
    QOvWebUtil* webUtil() override;
    QMainWindow* mainWindow() override { return nullptr; }
    QIcon windowIcon() override { return {}; }
    QString applicationTitle() override { return QStringLiteral("Brimwater Manager"); }
    void setWindowIcon(const QIcon&) override {}
    void setApplicationTitle(const QString&) override {}
    QOvStatusManager* statusManager() override { return nullptr; }
    QOvUrlActivator* urlActivator() override { return nullptr; }
    bool addMenu(QMenu*, QString, int, bool) override { return false; }
    bool addAction(QAction*, QString, int, bool) override { return false; }
    bool addSeparator(QString, int, bool) override { return false; }
    bool addToolBar(QToolBar*, bool) override { return false; }
    bool addWindowAction(QAction*, QString, int, bool) override { return false; }
    bool isActiveModule(QOvModuleInterface*) override { return true; }
    bool hasModule(const QString&) override { return false; }
    void setOptionsChanged() override {}
    void showMainWindow() override {}
    void restoreMainWindow() override {}
    bool isMainWindowActive() override { return false; }
    bool isMainWindowHidden() override { return true; }
    void setMainWindowHidden(bool) override {}
    void setPendingDialog(QWidget*) override {}
    QString dataDirectory() override { return {}; }
    QString applicationDirectory() override { return {}; }
    void quotaUsage(qint64* limit, qint64* usage) override { *limit = *usage = 0; }
    QString clientVersion() override { return QStringLiteral("1.0"); }
    QAction* standardAction(int) override { return nullptr; }
    QString webSiteName() override { return {}; }
    QString webPageUrl(const QString& seed, const QString& pageKey, const QString& extraQuery) override;
    QString redirectUrl(const QString& page) override;
    bool isConnected() override { return fakeSession != nullptr; }
    bool isOverQuota() override { return false; }
    void submitCredentials(const QString&, const QString&) override {}
    void showShell() override {}
    void showStatusMessage(const QString&, int) override {}
    void showTrayMessage(const QString&, const QString&, int, int) override {}
    void setUpgradeLinkVisible(bool) override {}
    void addTask(QOvTask*) override {}
    void updateStandardActions() override {}
    void stopSync() override {}

private:
    std::unique_ptr<QOvWebUtil> m_webUtil;
};
