#include "QOvShellManager.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QMenu>
#include <QMetaObject>
#include <QMessageBox>
#include <QPixmap>
#include <QPluginLoader>
#include <QPointer>
#include <QSaveFile>
#include <QSettings>
#include <QTime>
#include <QWidget>

#include <algorithm>

#include "QOvActionManager.h"
#include "QOvBoxSeam.h"
#include "QOvMainWindow.h"
#include "QOvModuleInterface.h"
#include "QOvModuleProxy.h"
#include "QOvSdkManager.h"
#include "QOvShellApplication.h"
#include "QOvShellUrlActivator.h"
#include "QOvSplashScreen.h"
#include "QOvQuotaStatusWidget.h"
#include "QOvStatusBar.h"
#include "QOvStatusManager.h"
#include "QOvTaskManager.h"
#include "QOvTrayManager.h"
#include "QOvUiUtil.h"
#include "QOvWebUtil.h"

namespace {

QOvShellManager* g_shellManager = nullptr;

// How long quitting waits for cancelled tasks before it ends the process.
constexpr int kQuitTaskWaitMs = 5000;

// sdk.conf files written before this moment carry a configuration the core
// no longer reads well; later ones may hold the user's own edits.
QDateTime sdkConfCutoff()
{
    return QDateTime(QDate(2008, 4, 19), QTime(0, 0), Qt::LocalTime);
}

// A name from the "modules" argument becomes one file of the plug-in folder;
// a separator or a parent step would let the argument choose a library
// anywhere on the disk to run inside the shell.
bool isPlainModuleName(const QString& name)
{
    return !name.contains(QLatin1Char('/')) && !name.contains(QLatin1String(".."));
}

} // namespace

QOvShellManager::QOvShellManager(QObject* application, const QHash<QString, QString>& arguments,
                                 const QString& dataDirectory)
    : QObject(application), m_arguments(arguments), m_dataDirectory(dataDirectory)
{
    m_statusManager = new QOvStatusManager(this);
    m_trayManager = new QOvTrayManager(this);
    m_urlActivator = new QOvShellUrlActivator(this);

    // No icon of this name is built in; a module sets the real one when it
    // initialises.
    m_icon = QIcon(QStringLiteral(":/images/one.bmp"));
    m_title = tr("Orvantide One");
    g_shellManager = this;
    QApplication::setWindowIcon(m_icon);

    m_actionManager = new QOvActionManager(this);

    connect(qApp, &QCoreApplication::aboutToQuit, this, &QOvShellManager::slot_aboutToQuit);
    if (auto* gui = qobject_cast<QApplication*>(QCoreApplication::instance()))
        connect(gui, &QApplication::focusChanged, this, &QOvShellManager::slot_focusChanged);
}

QOvShellManager::~QOvShellManager()
{
    // The SDK manager goes with this object, after this body.
    if (m_sdkManager && uiLogger == static_cast<QOvLoggerInterface*>(m_sdkManager))
        uiLogger = nullptr;
    // The main window has no parent; the task manager goes with it.
    delete m_mainWindow;
    delete m_trayManager;
    delete m_sharedObjectsCache;
    closeSplash();
    if (g_shellManager == this)
        g_shellManager = nullptr;
}

QOvShellManager* QOvShellManager::instance()
{
    return g_shellManager;
}

bool QOvShellManager::start()
{
    if (!loadPlugins())
        return false;
    // The splash repaints by running the event loop, so the core's first
    // session can arrive in the middle of start: it waits for the end,
    // when the modules are initialised and the first one active.
    m_starting = true;
    if (!hasArgument(QStringLiteral("startInTray")))
        showSplash();
    seedSdkConf();

    m_mainWindow = new QOvMainWindow(this);
    m_mainWindow->hide();
    m_mainWindow->setMainWindowHidden(true);

    m_taskManager = new QOvTaskManager(m_mainWindow);
    m_taskManager->startThreads(QThread::NormalPriority);

    QOvStatusBar* statusBar = m_mainWindow->ovStatusBar();
    // By signature: the task type is only declared here, and a typed
    // connection would need all of it.
    connect(m_taskManager, SIGNAL(sig_updateStatusBar(QOvTask*)), statusBar, SLOT(slot_updateStatusBar(QOvTask*)));
    connect(statusBar, &QOvStatusBar::sig_stopTaskButtonClicked, m_taskManager, &QOvTaskManager::slot_cancelStatusBarTask);
    connect(statusBar, &QOvStatusBar::sig_webLinkActivated, this, &QOvShellManager::slot_webLinkActivated);
    connect(statusBar, &QOvStatusBar::sig_quotaLinkActivated, this, &QOvShellManager::slot_quotaLinkActivated);

    m_actionManager->createMenus(nullptr, m_mainWindow);

    createSdkManager();
    if (m_splash)
        m_splash->setVersion(m_sdkManager->clientVersion());

    connect(m_sdkManager, &QOvSdkManager::sig_quotaUpdated, statusBar, &QOvStatusBar::slot_updateQuotaStatus);
    connect(m_sdkManager, &QOvSdkManager::sig_connected, statusBar, &QOvStatusBar::slot_connected);
    connect(m_sdkManager, &QOvSdkManager::sig_disconnected, statusBar, &QOvStatusBar::slot_disconnected);
    connect(m_sdkManager, &QOvSdkManager::sig_connected, this, [this] { m_sdkManager->log(6, QStringLiteral("QOvShellManager: connected")); });
    connect(m_sdkManager, &QOvSdkManager::sig_disconnected, this, [this] { m_sdkManager->log(6, QStringLiteral("QOvShellManager: disconnected")); });
    connect(m_statusManager, &QOvStatusManager::sig_syncStart, statusBar, &QOvStatusBar::slot_syncStart);
    connect(m_statusManager, &QOvStatusManager::sig_syncComplete, statusBar, &QOvStatusBar::slot_syncComplete);
    connect(m_statusManager, &QOvStatusManager::sig_syncStatusChange, statusBar, &QOvStatusBar::slot_syncStatusChange);

    for (QOvModuleProxy* proxy : qAsConst(m_modules))
        proxy->module()->initialize();

    // The tray's tooltip and quota balloon say what the status bar says.
    // The main window goes first at shut-down: the texts read nothing then.
    QPointer<QOvStatusBar> bar(statusBar);
    m_trayManager->setStatusTexts([bar] { return bar ? bar->summaryText() : QString(); },
                                  [bar] { return bar ? bar->quotaWarningText() : QString(); });
    connect(statusBar->quotaWidget(), &QOvQuotaStatusWidget::sig_quotaStatusUpdated, m_trayManager,
            &QOvTrayManager::slot_quotaStatusUpdated);
    m_trayManager->setupTray();
    restoreWindowSize();
    m_webUtil = new QOvWebUtil(m_activeModule, this);
    m_starting = false;
    if (m_sessionPending) {
        m_sessionPending = false;
        QMetaObject::invokeMethod(this, &QOvShellManager::slot_sessionCreated, Qt::QueuedConnection);
    }
    return true;
}

void QOvShellManager::setPluginDirectory(const QString& path)
{
    m_pluginDirectory = path;
}

bool QOvShellManager::loadPlugins()
{
    const QDir dir(m_pluginDirectory.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/plugins")
                                               : m_pluginDirectory);
    QStringList files;
    QString error;
    if (hasArgument(QStringLiteral("modules"))) {
        const QStringList names = argument(QStringLiteral("modules")).split(QLatin1Char(','));
        for (const QString& name : names) {
            if (isPlainModuleName(name))
                files << QStringLiteral("lib%1.so").arg(name);
            else
                error = tr("Module name '%1' refused: a module is named without \"/\" or \"..\".").arg(name);
        }
    } else {
        files = dir.entryList({QStringLiteral("lib*.so")}, QDir::Files, QDir::Name);
        if (files.isEmpty())
            error = tr("No files found in plugin directory.");
    }

    const QString moduleIid = QStringLiteral(QOvModuleInterface_iid);
    for (const QString& file : qAsConst(files)) {
        QPluginLoader loader(dir.absoluteFilePath(file));
        // The interface id comes from the library's metadata, read without
        // running any of its code: a library of another interface is never loaded.
        const QJsonObject meta = loader.metaData();
        if (meta.isEmpty()) {
            error = loader.errorString();
            continue;
        }
        const QString iid = meta.value(QStringLiteral("IID")).toString();
        if (iid != moduleIid) {
            error = tr("The plug-in '%1' provides \"%2\", not a module.").arg(loader.fileName(), iid);
            continue;
        }
        QOvModuleInterface* module = qobject_cast<QOvModuleInterface*>(loader.instance());
        if (!module) {
            error = loader.errorString();
            continue;
        }
        addModule(module);
    }

    if (!m_modules.isEmpty())
        return true;
    const QString title = QString::fromLatin1(QOvShellApplication::kApplicationTitle);
    QString text;
    if (error.isEmpty())
        text = tr("%1 failed to load any modules.").arg(title);
    else
        text = tr("%1 failed to load any modules and reported error:").arg(title) + QStringLiteral("\n\n\"%1\"").arg(error);
    QOvBoxSeam::show(QOvBoxSeam::Critical, nullptr, tr("Could not load module"), text);
    return false;
}

QOvModuleProxy* QOvShellManager::addModule(QOvModuleInterface* module)
{
    auto* proxy = new QOvModuleProxy(module, this);
    m_modules.append(proxy);
    m_modulesByName.insert(module->name(), proxy);
    return proxy;
}

void QOvShellManager::activateModule(QOvModuleProxy* module, const QStringList& args)
{
    const bool other = module != m_activeModule || !module;
    if (other && (!m_activeModule || m_activeModule->module()->canDeactivate())) {
        if (m_activeModule) {
            if (m_sdkManager && m_sdkManager->logLevel() >= 6)
                m_sdkManager->log(6, QStringLiteral("QOvShellManager: deactivating '%1' module").arg(m_activeModule->module()->name()));
            m_activeModule->module()->deactivate();
            m_activeModule->setModuleActive(false);
        }
        m_activeModule = module;
        if (module) {
            if (m_sdkManager && m_sdkManager->logLevel() >= 6)
                m_sdkManager->log(6, QStringLiteral("QOvShellManager: activating '%1' module").arg(module->module()->name()));
            module->activate(args);
        }
    }
    updateWindowTitle();
    for (QOvModuleProxy* proxy : qAsConst(m_modules))
        proxy->switchAction()->setChecked(proxy == m_activeModule);
}

void QOvShellManager::updateWindowTitle()
{
    if (!m_mainWindow)
        return;
    const auto named = std::count_if(m_modules.cbegin(), m_modules.cend(),
                                     [](QOvModuleProxy* p) { return !p->switchAction()->text().isEmpty(); });
    if (named > 1) {
        const QString active = m_activeModule ? m_activeModule->switchAction()->text().remove(QLatin1Char('&')) : tr("Home");
        m_mainWindow->setWindowTitle(tr("%1 - %2").arg(m_title, active));
    } else {
        m_mainWindow->setWindowTitle(m_title);
    }
}

bool QOvShellManager::dispatchSdkEvent(int event)
{
    if (m_eventModule)
        return m_eventModule->module()->handleSdkEvent(event);
    for (QOvModuleProxy* proxy : qAsConst(m_modules)) {
        m_eventModule = proxy;
        if (proxy->module()->handleSdkEvent(event))
            return true;
    }
    m_eventModule = nullptr;
    return false;
}

void QOvShellManager::seedSdkConf()
{
    const QString path = dataDirectory();
    if (path.isEmpty() || !QDir().mkpath(path))
        return;
    // The data directory and its configuration are the user's alone from the
    // first start, whatever the umask gives a new folder or file.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString confPath = QDir(path).filePath(QStringLiteral("sdk.conf"));
    const QFileInfo info(confPath);
    if (info.exists() && info.lastModified() >= sdkConfCutoff())
        return;
    QFile builtIn(QStringLiteral(":/sdk.conf"));
    if (!builtIn.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    // Written aside and renamed over the old file: a start that dies while
    // writing leaves the previous configuration, never half of the new one.
    QSaveFile out(confPath);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return;
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    out.write(builtIn.readAll());
    out.commit();
}

void QOvShellManager::restoreWindowSize()
{
    if (!m_modules.isEmpty())
        activateModule(m_modules.first(), {});
    QSettings settings;
    settings.beginGroup(QStringLiteral("AppPrefs"));
    const int width = settings.value(QStringLiteral("WindowWidth"), 0).toInt();
    if (width < 0) {
        m_mainWindow->setWindowState(m_mainWindow->windowState() | Qt::WindowMaximized);
    } else if (width == 0) {
        m_mainWindow->resize(1040, 700);
    } else {
        const int height = settings.value(QStringLiteral("WindowHeight"), 0).toInt();
        m_mainWindow->resize(qBound(100, width, 5000), qBound(100, height, 5000));
    }
}

void QOvShellManager::storeWindowSize()
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("AppPrefs"));
    const int width = m_mainWindow->isMaximized() ? -1 : m_mainWindow->width();
    settings.setValue(QStringLiteral("WindowWidth"), width);
    // A maximised window keeps the height it had when it was last normal.
    if (width >= 0)
        settings.setValue(QStringLiteral("WindowHeight"), m_mainWindow->height());
    settings.endGroup();
    // The process ends without destructors; the file must be written now.
    settings.sync();
}

void QOvShellManager::showSplash()
{
    m_splash = new QOvSplashScreen(QPixmap(QStringLiteral(":/images/splashscreen.png")), QString());
    // The splash stands on top of every window: it must not outlive the
    // first dialog or window of the program, whichever part shows it (a
    // proxy or connection question before any session, a module's own).
    qApp->installEventFilter(this);
    m_splash->show();
}

void QOvShellManager::closeSplash()
{
    if (!m_splash)
        return;
    if (QCoreApplication::instance())
        qApp->removeEventFilter(this);
    m_splash->close();
    delete m_splash;
    m_splash = nullptr;
}

bool QOvShellManager::eventFilter(QObject* watched, QEvent* event)
{
    if (m_splash && event->type() == QEvent::Show && watched != m_splash && watched->isWidgetType()) {
        const auto* widget = static_cast<QWidget*>(watched);
        const Qt::WindowType type = widget->windowType();
        // Menus, tool tips and the tray's icon (which no window manager
        // places) are no window the user reads the program in.
        if (widget->isWindow() && (type == Qt::Window || type == Qt::Dialog) &&
            !widget->windowFlags().testFlag(Qt::BypassWindowManagerHint))
            closeSplash();
    }
    return QObject::eventFilter(watched, event);
}

void QOvShellManager::showMainWindow()
{
    if (m_mainWindow)
        m_mainWindow->showMainWindow();
}

void QOvShellManager::quit()
{
    // The quit handler ends the process at once, so running tasks are asked
    // to stop first and given a few seconds to finish what they write; the
    // wait runs in the event loop, which keeps the window painting.
    if (!m_taskManager) {
        QCoreApplication::quit();
        return;
    }
    m_taskManager->cancelAllTasks(kQuitTaskWaitMs, [] { QCoreApplication::quit(); });
}

void QOvShellManager::quitFromAnyLoop()
{
    if (!m_taskManager) {
        slot_aboutToQuit();
        return;
    }
    m_taskManager->cancelAllTasks(kQuitTaskWaitMs, [this] { slot_aboutToQuit(); });
}

bool QOvShellManager::hasModule(const QString& name) const
{
    return m_modulesByName.contains(name);
}

QOvModuleProxy* QOvShellManager::module(const QString& name) const
{
    return m_modulesByName.value(name);
}

const QList<QOvModuleProxy*>& QOvShellManager::modules() const
{
    return m_modules;
}

QOvModuleProxy* QOvShellManager::activeModule() const
{
    return m_activeModule;
}

QList<OV::OvModule*> QOvShellManager::allSdkModules() const
{
    QList<OV::OvModule*> all;
    for (QOvModuleProxy* proxy : m_modules)
        all += proxy->module()->sdkModules();
    return all;
}

QList<QObject*> QOvShellManager::allSharedObjects()
{
    if (!m_sharedObjectsCache) {
        m_sharedObjectsCache = new QList<QObject*>;
        for (QOvModuleProxy* proxy : qAsConst(m_modules))
            *m_sharedObjectsCache += proxy->module()->sharedObjects();
    }
    return *m_sharedObjectsCache;
}

QString QOvShellManager::argument(const QString& key) const
{
    return m_arguments.value(key);
}

bool QOvShellManager::hasArgument(const QString& key) const
{
    return m_arguments.contains(key);
}

QString QOvShellManager::adminHostName() const
{
    return argument(QStringLiteral("adminHostName"));
}

QString QOvShellManager::redirectUrl(const QString& page) const
{
    return tr("http://%1/redirect/%2/%3/%4").arg(adminHostName(), QStringLiteral("files"), tr("1.0"), page);
}

QString QOvShellManager::userName() const
{
    return m_sdkManager ? m_sdkManager->userName() : QString();
}

QString QOvShellManager::dataDirectory() const
{
    return m_dataDirectory;
}

QIcon QOvShellManager::windowIcon() const
{
    return m_icon;
}

void QOvShellManager::setWindowIcon(const QIcon& icon)
{
    m_icon = icon;
    QApplication::setWindowIcon(icon);
    if (m_mainWindow)
        m_mainWindow->setWindowIcon(icon);
}

QString QOvShellManager::applicationTitle() const
{
    return m_title;
}

void QOvShellManager::setApplicationTitle(const QString& title)
{
    m_title = title;
}

int QOvShellManager::reservedObject() const
{
    return m_reservedObject;
}

QOvActionManager* QOvShellManager::actionManager() const { return m_actionManager; }
QOvMainWindow* QOvShellManager::mainWindow() const { return m_mainWindow; }
QOvSdkManager* QOvShellManager::sdkManager() const { return m_sdkManager; }
QOvSplashScreen* QOvShellManager::splash() const { return m_splash; }
QOvStatusManager* QOvShellManager::statusManager() const { return m_statusManager; }
QOvTaskManager* QOvShellManager::taskManager() const { return m_taskManager; }
QOvTrayManager* QOvShellManager::trayManager() const { return m_trayManager; }
QOvShellUrlActivator* QOvShellManager::urlActivator() const { return m_urlActivator; }
QOvWebUtil* QOvShellManager::webUtil() const { return m_webUtil; }

void QOvShellManager::createSdkManager()
{
    m_sdkManager = new QOvSdkManager(this, m_dataDirectory);
    connect(m_sdkManager, &QOvSdkManager::sig_sessionCreated, this, &QOvShellManager::slot_sessionCreated);
    m_taskManager->setLogger(m_sdkManager);
    // The shared utilities log through the shell's log until a module sets
    // its own.
    if (!uiLogger)
        uiLogger = m_sdkManager;
    m_sdkManager->start();
}

void QOvShellManager::slot_aboutToQuit()
{
    if (m_mainWindow)
        storeWindowSize();
    m_trayManager->hideTrayIcon();
    // No module is deactivated and nothing is destroyed: the checkpoint, not
    // an orderly stop, leaves the core's databases consistent.
    if (m_sdkManager) {
        m_sdkManager->checkpointDatabases();
        m_sdkManager->closeLog();
    }
    QOvBoxSeam::current().endProcess(0);
}

void QOvShellManager::slot_focusChanged(QWidget*, QWidget* now)
{
    // The focus left the program for another one: nothing the user can
    // reach here changed, and the rules would read a program without focus
    // or active window (the tool bar greyed while another program is used).
    if (!now && !QApplication::activeWindow())
        return;
    if (m_activeModule)
        m_activeModule->module()->focusChanged();
    if (!isMenuFocus(QApplication::focusWidget()))
        m_actionManager->updateStandardActions();
}

void QOvShellManager::slot_quotaLinkActivated(const QString&)
{
    if (m_sdkManager && m_sdkManager->connected()) {
        if (m_webUtil)
            m_webUtil->gotoWeb(nullptr, QStringLiteral("accountupgrade"));
        return;
    }
    QOvBoxSeam::show(QOvBoxSeam::Warning, m_mainWindow, tr("Currently Offline"),
                     tr("Please try again to upgrade once you are back online."));
}

void QOvShellManager::slot_sessionCreated()
{
    if (m_starting) {
        m_sessionPending = true;
        return;
    }
    closeSplash();
    if (!m_eventModule && m_mainWindow) {
        m_mainWindow->setMainWindowHidden(false);
        m_trayManager->showTrayIcon();
        if (!m_mainWindow->inTray() && !m_mainWindow->windowHidden())
            m_mainWindow->restoreMainWindow();
    }
    for (QOvModuleProxy* proxy : qAsConst(m_modules))
        proxy->module()->sessionCreated();
}

void QOvShellManager::slot_webLinkActivated(const QString& strUrl)
{
    m_urlActivator->activate(QUrl(strUrl));
}
