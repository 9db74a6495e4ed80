#pragma once

#include <QDir>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QOvActionManager;
class QOvMainWindow;
class QOvModuleInterface;
class QOvModuleProxy;
class QOvSdkManager;
class QOvShellUrlActivator;
class QOvSplashScreen;
class QOvStatusManager;
class QOvTaskManager;
class QOvTrayManager;
class QOvWebUtil;
class QWidget;

namespace OV {
class OvModule;
}

// The shell's central object: loads the plug-in modules, builds the shell's
// services in a fixed order, switches modules, hands core events to them
// before the shell's own dialogs, and ends the process when the application
// quits. One instance, created by the application and reachable through
// instance(); GUI thread only.
class QOvShellManager : public QObject
{
    Q_OBJECT
public:
    // arguments: the application's finished argument table (a key present
    // without a value maps to a null string). dataDirectory: the per-user data folder.
    QOvShellManager(QObject* application, const QHash<QString, QString>& arguments, const QString& dataDirectory);
    ~QOvShellManager() override;

    static QOvShellManager* instance();

    // Loads the modules and builds the shell; false when no module loaded
    // (the program then ends with exit code 1 without running its event loop).
    bool start();

    bool loadPlugins();
    // The folder searched: the program's own "plugins" folder, unless a
    // caller (the tests) names another before start.
    void setPluginDirectory(const QString& path);
    // Takes a module, after those already loaded, behind a proxy of its own
    // (loadPlugins adds each library's module this way); a caller may add
    // one before start.
    QOvModuleProxy* addModule(QOvModuleInterface* module);
    void activateModule(QOvModuleProxy* module, const QStringList& args);
    // Offers a core event (0..7) to the modules; false when none takes it
    // and the shell should show its own dialog.
    bool dispatchSdkEvent(int event);
    void seedSdkConf();
    void restoreWindowSize();
    void showSplash();
    void closeSplash();
    // A second start asked for the window: as the shell interface's showMainWindow.
    void showMainWindow();
    // Ends the program through the application's quit, hence the quit handler.
    void quit();
    // Ends the program from wherever it is called, a nested dialog's loop or
    // before the main loop runs: running tasks are cancelled and waited for
    // (in the event loop) as quit does, then the quit handler runs itself
    // rather than through the application's quit.
    void quitFromAnyLoop();

    bool hasModule(const QString& name) const;
    QOvModuleProxy* module(const QString& name) const;
    const QList<QOvModuleProxy*>& modules() const;
    QOvModuleProxy* activeModule() const;
    QList<OV::OvModule*> allSdkModules() const;
    QList<QObject*> allSharedObjects();

    QString argument(const QString& key) const;
    bool hasArgument(const QString& key) const;
    QString adminHostName() const;
    QString redirectUrl(const QString& page) const;
    QString userName() const;
    QString dataDirectory() const;

    QIcon windowIcon() const;
    void setWindowIcon(const QIcon& icon);
    QString applicationTitle() const;
    void setApplicationTitle(const QString& title);
    int reservedObject() const;

    QOvActionManager* actionManager() const;
    QOvMainWindow* mainWindow() const;
    QOvSdkManager* sdkManager() const;
    QOvSplashScreen* splash() const;
    QOvStatusManager* statusManager() const;
    QOvTaskManager* taskManager() const;
    QOvTrayManager* trayManager() const;
    QOvShellUrlActivator* urlActivator() const;
    QOvWebUtil* webUtil() const;

    // Closes the splash as the first dialog or window of the program shows.
    bool eventFilter(QObject* watched, QEvent* event) override;

public slots:
    void slot_aboutToQuit();
    void slot_focusChanged(QWidget* old, QWidget* now);
    void slot_quotaLinkActivated(const QString& strUrl);
    void slot_sessionCreated();
    void slot_webLinkActivated(const QString& strUrl);

private:
    void createSdkManager();
    void storeWindowSize();
    void updateWindowTitle();

    QHash<QString, QOvModuleProxy*> m_modulesByName;
    QList<QOvModuleProxy*> m_modules;
    QOvActionManager* m_actionManager = nullptr;
    QOvModuleProxy* m_activeModule = nullptr;
    QHash<QString, QString> m_arguments;
    QString m_dataDirectory;
    QString m_pluginDirectory;
    QList<QObject*>* m_sharedObjectsCache = nullptr;
    QOvModuleProxy* m_eventModule = nullptr;
    QOvMainWindow* m_mainWindow = nullptr;
    QOvSdkManager* m_sdkManager = nullptr;
    QOvSplashScreen* m_splash = nullptr;
    QOvStatusManager* m_statusManager = nullptr;
    QOvTaskManager* m_taskManager = nullptr;
    QOvTrayManager* m_trayManager = nullptr;
    QOvShellUrlActivator* m_urlActivator = nullptr;
    QOvWebUtil* m_webUtil = nullptr;
    QIcon m_icon;
    QString m_title;
    int m_reservedObject = 0;
    bool m_starting = false;
    bool m_sessionPending = false;
};
