#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include "QOvShellInterface.h"

class QOvModuleInterface;
class QOvShellManager;

// The shell as one plug-in module sees it: one proxy per loaded module,
// child of the shell manager, living as long as it. It places the module's
// widgets, inserts its menu items and shows or hides the ones registered as
// "hide when inactive" with the module's activation. GUI thread only,
// except log/logLevel and session.
class QOvModuleProxy : public QObject, public QOvShellInterface
{
    Q_OBJECT
    Q_INTERFACES(QOvShellInterface)
public:
    // Sets the module's shell to this proxy before anything else reaches the
    // module, then lets the module dress its switch action.
    QOvModuleProxy(QOvModuleInterface* module, QOvShellManager* shellManager);

    QOvModuleInterface* module() const;
    QAction* switchAction() const;
    // Creates the module's widgets on the first call only, places them and
    // shows its registered items, then calls the module's activate.
    void activate(const QStringList& args);
    void setModuleActive(bool active);

    int logLevel() override;
    void log(int level, const QString& text) override;
    QList<QObject*> allSharedObjects() override;
    void quit() override;
    QString argument(const QString& key) override;
    bool hasArgument(const QString& key) override;
    QString adminHostName() override;
    OV::OvSession* session() override;
    int reservedObject() override;
    QString userName() override;
    OV::OvQuotaModule* quotaModule() override;
    QOvWebUtil* webUtil() override;
    QMainWindow* mainWindow() override;
    QIcon windowIcon() override;
    QString applicationTitle() override;
    void setWindowIcon(const QIcon& icon) override;
    void setApplicationTitle(const QString& title) override;
    QOvStatusManager* statusManager() override;
    QOvUrlActivator* urlActivator() override;
    bool addMenu(QMenu* menu, QString path, int mode, bool hideWhenInactive) override;
    bool addAction(QAction* action, QString path, int mode, bool hideWhenInactive) override;
    bool addSeparator(QString path, int mode, bool hideWhenInactive) override;
    bool addToolBar(QToolBar* toolBar, bool hideWhenInactive) override;
    bool addWindowAction(QAction* action, QString path, int mode, bool hideWhenInactive) override;
    bool isActiveModule(QOvModuleInterface* module) override;
    bool hasModule(const QString& name) override;
    void setOptionsChanged() override;
    void showMainWindow() override;
    void restoreMainWindow() override;
    bool isMainWindowActive() override;
    bool isMainWindowHidden() override;
    void setMainWindowHidden(bool hidden) override;
    void setPendingDialog(QWidget* dialog) override;
    QString dataDirectory() override;
    QString applicationDirectory() override;
    void quotaUsage(qint64* limit, qint64* usage) override;
    QString clientVersion() override;
    QAction* standardAction(int type) override;
    QString webSiteName() override;
    QString webPageUrl(const QString& seed, const QString& pageKey, const QString& extraQuery) override;
    QString redirectUrl(const QString& page) override;
    bool isConnected() override;
    bool isOverQuota() override;
    void submitCredentials(const QString& user, const QString& password) override;
    void showShell() override;
    void showStatusMessage(const QString& text, int timeoutMs) override;
    void showTrayMessage(const QString& title, const QString& message, int timeoutMs, int icon) override;
    void setUpgradeLinkVisible(bool visible) override;
    void addTask(QOvTask* task) override;
    void updateStandardActions() override;
    void stopSync() override;

private slots:
    void slot_moduleActionTriggered();

private:
    bool insertAction(QAction* action, QWidget* root, const QString& path, int mode, bool hideWhenInactive);

    bool m_widgetsCreated = false;
    QList<QPointer<QObject>> m_registeredItems;
    QWidget* m_contentWidget = nullptr;
    QWidget* m_navigationWidget = nullptr;
    QOvModuleInterface* m_module;
    QAction* m_switchAction;
    QOvShellManager* m_shellManager;
};
