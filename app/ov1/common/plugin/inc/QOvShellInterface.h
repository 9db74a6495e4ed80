#pragma once

#include <QIcon>
#include <QList>
#include <QString>
#include <QtPlugin>

#include "QOvLoggerInterface.h"

class QAction;
class QMainWindow;
class QMenu;
class QObject;
class QOvModuleInterface;
class QOvStatusManager;
class QOvTask;
class QOvUrlActivator;
class QOvWebUtil;
class QToolBar;
class QWidget;

namespace OV {
class OvQuotaModule;
class OvSession;
}

// What the shell offers one plug-in module: the shell gives each module its
// own implementation (the module proxy), which is the only shell object the
// module ever sees. The order of the operations is the contract between
// separately built files; append, never reorder. GUI thread only, except
// log/logLevel (worker threads too) and session (any thread).
class QOvShellInterface : public QOvLoggerInterface
{
public:
    virtual QList<QObject*> allSharedObjects() = 0;
    virtual void quit() = 0;
    // Null when the argument is absent, empty when it is present without a value.
    virtual QString argument(const QString& key) = 0;
    virtual bool hasArgument(const QString& key) = 0;
    virtual QString adminHostName() = 0;
    virtual OV::OvSession* session() = 0;
    virtual int reservedObject() = 0;
    virtual QString userName() = 0;
    virtual OV::OvQuotaModule* quotaModule() = 0;
    virtual QOvWebUtil* webUtil() = 0;
    virtual QMainWindow* mainWindow() = 0;
    virtual QIcon windowIcon() = 0;
    virtual QString applicationTitle() = 0;
    virtual void setWindowIcon(const QIcon& icon) = 0;
    virtual void setApplicationTitle(const QString& title) = 0;
    virtual QOvStatusManager* statusManager() = 0;
    virtual QOvUrlActivator* urlActivator() = 0;
    // Menu insertion: path elements separated by "/", mode 0 before the
    // anchor (the last element), 1 after it, 2 at the beginning of the
    // container. A leading "ToolBarContextMenu" starts at the tool-bar
    // context menu. False, and nothing inserted, when the path does not resolve.
    virtual bool addMenu(QMenu* menu, QString path, int mode, bool hideWhenInactive) = 0;
    virtual bool addAction(QAction* action, QString path, int mode, bool hideWhenInactive) = 0;
    virtual bool addSeparator(QString path, int mode, bool hideWhenInactive) = 0;
    virtual bool addToolBar(QToolBar* toolBar, bool hideWhenInactive) = 0;
    virtual bool addWindowAction(QAction* action, QString path, int mode, bool hideWhenInactive) = 0;
    // Answers for the calling module; the argument is not consulted.
    virtual bool isActiveModule(QOvModuleInterface* module) = 0;
    virtual bool hasModule(const QString& name) = 0;
    virtual void setOptionsChanged() = 0;
    virtual void showMainWindow() = 0;
    virtual void restoreMainWindow() = 0;
    virtual bool isMainWindowActive() = 0;
    virtual bool isMainWindowHidden() = 0;
    virtual void setMainWindowHidden(bool hidden) = 0;
    virtual void setPendingDialog(QWidget* dialog) = 0;
    virtual QString dataDirectory() = 0;
    virtual QString applicationDirectory() = 0;
    virtual void quotaUsage(qint64* limit, qint64* usage) = 0;
    virtual QString clientVersion() = 0;
    // 0 Cut, 1 Copy, 2 Paste, 3 About, 4 Manage Quota; null for any other type.
    virtual QAction* standardAction(int type) = 0;
    virtual QString webSiteName() = 0;
    virtual QString webPageUrl(const QString& seed, const QString& pageKey, const QString& extraQuery) = 0;
    virtual QString redirectUrl(const QString& page) = 0;
    virtual bool isConnected() = 0;
    virtual bool isOverQuota() = 0;
    virtual void submitCredentials(const QString& user, const QString& password) = 0;
    virtual void showShell() = 0;
    virtual void showStatusMessage(const QString& text, int timeoutMs) = 0;
    virtual void showTrayMessage(const QString& title, const QString& message, int timeoutMs, int icon) = 0;
    virtual void setUpgradeLinkVisible(bool visible) = 0;
    // The shell takes the task; a task of unknown kind is dropped.
    virtual void addTask(QOvTask* task) = 0;
    virtual void updateStandardActions() = 0;
    virtual void stopSync() = 0;

protected:
    ~QOvShellInterface() override = default;
};

#define QOvShellInterface_iid "com.orvantide.Interfaces.QOvShellInterface/1.0"
Q_DECLARE_INTERFACE(QOvShellInterface, QOvShellInterface_iid)
