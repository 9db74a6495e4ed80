/*
 * Runs the sync core for the shell: it creates the core's client and helper objects through a
 * replaceable factory, configures them from the program's arguments and stored settings, and
 * starts the connection. Connection codes arrive from core threads, are queued to the GUI thread
 * and become signals whose slots first offer most events to the modules, then show a box or dialog
 * and possibly quit. One slot for an open dialog or box keeps these from stacking, and an
 * authentication request may end whatever occupies it. The session pointer is shared between
 * threads under a mutex, and logging goes through atomic copies. start() must run before anything
 * can connect, and the destructor takes the objects down in a fixed order.
 */
#include "QOvSdkManager.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QMetaObject>
#include <QMutexLocker>
#include <QSettings>
#include <QSysInfo>

#include <algorithm>
#include <string>

#include "OvAuthInfo.h"
#include "OvClient.h"
#include "OvFactory.h"
#include "OvManualAuthHandler.h"
#include "OvModule.h"
#include "OvQuotaModule.h"
#include "OvSdkStatusEvent.h"
#include "OvSdkVersion.h"
#include "OvSession.h"
#include "OvSharingModule.h"
#include "OvThreadNotificationPolicy.h"
#include "QOvBoxSeam.h"
#include "QOvLoginDialog.h"
#include "QOvMainWindow.h"
#include "QOvModuleInterface.h"
#include "QOvModuleProxy.h"
#include "QOvProxyDialog.h"
#include "QOvProxySettings.h"
#include "QOvSdkThreadNotifHelper.h"
#include "QOvShellApplication.h"
#include "QOvShellManager.h"
#include "QOvStatusBar.h"
#include "QOvStatusManager.h"
#include "QOvStrings.h"
#include "QOvUpdateHandler.h"

namespace {

// Set by install() and not owned here; null means the built-in factory. It is consulted again for
// each set of credentials, so an installed factory has to outlive its use by the manager, not just
// start().
QOvSdkCoreFactory* g_installedCoreFactory = nullptr;

// The agent name the servers know the shell by, whatever the platform.
const wchar_t* const kSdkManagerClientName = L"BrimwaterManager_Win32";

// Where the distribution keeps its bundle of trusted authorities, tried in
// this order when none ships beside the program.
const char* const kSystemCaBundles[] = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/cert.pem",
};

// Only "0" and "false" in any case mean off; "no" counts as on. An empty text would count as on
// too, which is why callers test first that the argument is present.
bool sdkArgumentFlag(const QString& text)
{
    return text.compare(QLatin1String("0")) != 0 && text.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0;
}

// A bundle beside the program wins over the system ones. When none exists, the path beside the
// program is returned all the same, so the result is never empty and does not prove that the file
// is there.
QString sdkCaFilePath()
{
    const QString beside = QDir::cleanPath(QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("cacert.pem")));
    if (QFileInfo::exists(beside))
        return QDir::toNativeSeparators(beside);
    for (const char* bundle : kSystemCaBundles) {
        if (QFileInfo::exists(QLatin1String(bundle)))
            return QString::fromLatin1(bundle);
    }
    return QDir::toNativeSeparators(beside);
}

// A secret's copy is overwritten before its memory goes back to the heap.
void wipeText(std::wstring& text)
{
    std::fill(text.begin(), text.end(), L'\0');
}

} // namespace

QOvSdkCoreFactory::~QOvSdkCoreFactory() = default;

OV::OvThreadNotificationPolicy* QOvSdkCoreFactory::createManualNotificationPolicy(OV::OvThreadNotificationHelper* helper)
{
    return OV::OvFactory::createManualNotificationPolicy(helper);
}

OV::OvClient* QOvSdkCoreFactory::createClient(OV::OvThreadNotificationPolicy* policy)
{
    return OV::OvFactory::createClient(policy);
}

OV::OvManualAuthHandler* QOvSdkCoreFactory::createManualAuthHandler()
{
    return OV::OvFactory::createManualAuthHandler();
}

OV::OvAuthInfo* QOvSdkCoreFactory::createAuthInfo()
{
    return OV::OvFactory::createAuthInfo();
}

OV::OvQuotaModule* QOvSdkCoreFactory::createQuotaModule()
{
    return OV::OvFactory::createQuotaModule();
}

OV::OvSharingModule* QOvSdkCoreFactory::createSharingModule()
{
    return OV::OvFactory::createSharingModule();
}

// The built-in factory is made on the first call and lives until the program ends. Installing null
// goes back to it.
QOvSdkCoreFactory& QOvSdkCoreFactory::current()
{
    static QOvSdkCoreFactory coreFactory;
    return g_installedCoreFactory ? *g_installedCoreFactory : coreFactory;
}

void QOvSdkCoreFactory::install(QOvSdkCoreFactory* factory)
{
    g_installedCoreFactory = factory;
}

// The core's login sends this domain; the servers know no other.
const wchar_t* const QOvSdkManager::kLoginDomain = L"orvantide.com";
const char* const QOvSdkManager::kDefaultAdminHost = "www.orvantide.com";

// Only stores its arguments and becomes a child of the shell manager; no core object exists until
// start().
QOvSdkManager::QOvSdkManager(QOvShellManager* shellManager, const QString& dataDirectory)
    : QObject(shellManager), m_shellManager(shellManager), m_dataDirectory(dataDirectory)
{
    setObjectName(QStringLiteral("QOvSdkManager"));
}

QOvSdkManager::~QOvSdkManager()
{
    if (m_client)
        m_client->checkpointDatabases();
    // Logging is closed before the client pointer is withdrawn, so that log() calls made from here
    // on return early instead of reaching a client about to be deleted.
    m_logClosed.storeRelease(1);
    m_logClient.storeRelease(nullptr);
    // The modules close their queries while the core still runs: the
    // client's deletion takes the core's task managers with it.
    if (m_quotaModule)
        m_quotaModule->stop();
    if (m_sharingModule)
        m_sharingModule->stop();
    // The client first: its threads may still call into the objects below.
    delete m_client;
    m_client = nullptr;
    delete m_authHandler;
    delete m_notificationPolicy;
    delete m_quotaModule;
    delete m_sharingModule;
    delete m_updateHandler;
}

void QOvSdkManager::start()
{
    // Connected before the client exists, so that no signal raised by its callbacks goes unheard.
    // The connections are of the automatic kind: a signal emitted on a core thread is queued to
    // this object's thread, one emitted on the GUI thread runs its slot at once.
    connect(this, &QOvSdkManager::sig_connected, this, &QOvSdkManager::slot_connected);
    connect(this, &QOvSdkManager::sig_disconnected, this, &QOvSdkManager::slot_disconnected);
    connect(this, &QOvSdkManager::sig_authRequired, this, &QOvSdkManager::slot_authRequired);
    connect(this, &QOvSdkManager::sig_netUnavailable, this, &QOvSdkManager::slot_netUnavailable);
    connect(this, &QOvSdkManager::sig_needProxyInfo, this, &QOvSdkManager::slot_needProxyInfo);
    connect(this, &QOvSdkManager::sig_userUnverified, this, &QOvSdkManager::slot_userUnverified);
    connect(this, &QOvSdkManager::sig_userDisabled, this, &QOvSdkManager::slot_userDisabled);
    connect(this, &QOvSdkManager::sig_connectError, this, &QOvSdkManager::slot_connectError);
    connect(this, &QOvSdkManager::sig_fsdbError, this, &QOvSdkManager::slot_fsdbError);
    connect(this, &QOvSdkManager::sig_sessionCreated, this, &QOvSdkManager::slot_sessionCreated);

    QOvSdkCoreFactory& factory = QOvSdkCoreFactory::current();
    // The policy owns the helper.
    m_notificationPolicy = factory.createManualNotificationPolicy(new QOvSdkThreadNotifHelper);
    m_client = factory.createClient(m_notificationPolicy);
    // From here on the methods that test m_client do nothing or return empty values, so the shell
    // can still run without a core.
    if (!m_client) {
        qWarning("QOvSdkManager: the core made no client; nothing connects");
        return;
    }

    // log() reads this atomic copy rather than m_client, so logging reaches the core only from
    // this point on.
    m_logClient.storeRelease(m_client);
    m_client->addConnectionListener(this);
    m_client->setSessionListener(this);
    m_client->setStatusListener(this);

    m_authHandler = factory.createManualAuthHandler();
    m_client->setAuthHandler(m_authHandler);

    // The user's answer to an update prompt travels back from the handler through
    // slot_updatePromptResult to the client.
    m_updateHandler = new QOvUpdateHandler(m_shellManager);
    connect(m_updateHandler, &QOvUpdateHandler::sig_updatePromptResult, this, &QOvSdkManager::slot_updatePromptResult);
    m_client->setUpdateHandler(m_updateHandler);

    // The factory may return null; the client then runs without that module, and quotaModule()
    // returns null to its callers.
    m_quotaModule = factory.createQuotaModule();
    if (m_quotaModule) {
        m_client->addModule(m_quotaModule);
        m_quotaModule->addQuotaListener(this);
    }
    m_sharingModule = factory.createSharingModule();
    if (m_sharingModule)
        m_client->addModule(m_sharingModule);

    // The modules' own core modules are added last to first, after the quota and sharing modules.
    const QList<OV::OvModule*> modules = m_shellManager->allSdkModules();
    for (auto it = modules.crbegin(); it != modules.crend(); ++it)
        m_client->addModule(*it);

    // Everything the connection depends on, such as the host, port, proxy and data directory, is
    // handed over before connect() below.
    applySettings();
    m_client->setStartMode(0);
    // Its code only says whether the start was queued; what becomes of the
    // start arrives as connection codes.
    m_client->connect();
}

void QOvSdkManager::applySettings()
{
    // An argument given without a value counts as absent, so the defaults below apply to it as
    // well.
    const auto present = [this](const char* key) { return !m_shellManager->argument(QLatin1String(key)).isEmpty(); };
    const auto value = [this](const char* key) { return m_shellManager->argument(QLatin1String(key)); };

    const QString host = present("host") ? value("host") : QStringLiteral("localhost");
    const int port = present("port") ? value("port").toInt() : 22010;
    const bool ssl = present("ssl") && sdkArgumentFlag(value("ssl"));
    const QString updateUrl = value("autoupdate");
    const bool updateChecks = !updateUrl.isEmpty();
    const bool turbo = present("turbo") && sdkArgumentFlag(value("turbo"));
    const int throttle = bandwidthLimit(value("throttle"));
    const qint64 smallCache = present("smallCacheSize") ? value("smallCacheSize").toLongLong() : 0;
    const qint64 largeCache = present("largeCacheSize") ? value("largeCacheSize").toLongLong() : 0;
    const qint64 mappedCache = present("mappedCacheSize") ? value("mappedCacheSize").toLongLong() : 0;
    const QString osName = QSysInfo::prettyProductName();

    // With turbo on, no bandwidth share is passed to the core, although the stored throttle switch
    // further down is still applied.
    if (!turbo)
        m_client->setBandwidthLimit(throttle);
    if (ssl)
        m_client->setSslCertificate(true, ovWString(sdkCaFilePath()).c_str());
    applyProxySettings();
    // Defaults to on when the user has never stored a choice.
    m_client->setThrottleEnabled(QSettings().value(QStringLiteral("Connection/Throttle"), true).toBool());
    m_client->requestSyncOnConnect();

    OV::OvVersion version = m_client->getVersion();
    // A core that reports 0.0 is announced as 1.0; a version such as 0.5 is left as it is.
    if (version.major == 0 && version.minor == 0)
        version.major = 1;
    m_client->setConnectionParams(ovWString(host).c_str(), port, ssl, kSdkManagerClientName, version.major,
                                  version.minor, ovWString(osName).c_str());
    m_client->setDataDirectory(ovWString(m_dataDirectory).c_str());
    if (updateChecks)
        m_client->setUpdateCheck(ovWString(updateUrl).c_str(), 7200);
    m_client->setCacheSizes(smallCache, largeCache, mappedCache);
}

// Hands the stored proxy to the core, or none when it is disabled or unusable. In automatic mode a
// detected host and port replace the stored ones and are saved. If detection finds nothing, the
// values stored earlier are kept and judged by unusableReason() like a manual entry.
void QOvSdkManager::applyProxySettings()
{
    QOvProxySettings proxy = readProxySettings();
    if (!proxy.enabled)
        return;
    if (proxy.automatic) {
        QOvNewString detectedHost;
        int detectedPort = 0;
        if (m_client->detectProxy(detectedHost.receive(), detectedPort) && !detectedHost.isNull()) {
            proxy.hostname = detectedHost.toQString();
            proxy.port = detectedPort;
            writeProxySettings(proxy);
        }
    }
    const QString reason = proxy.unusableReason();
    if (!reason.isEmpty()) {
        // Straight to the core's log, whose level gates it: the shell's own
        // level is read only at the first connection code.
        m_client->log(3, ovWString(QStringLiteral("QOvSdkManager: no proxy used: ") + reason).c_str());
        return;
    }
    std::wstring password = ovWString(proxy.password);
    m_client->setProxy(ovWString(proxy.hostname).c_str(), proxy.port, ovWString(proxy.username).c_str(),
                       password.c_str(), ovWString(proxy.domain).c_str());
    wipeText(password);
}

// Accepts whole numbers from 1 to 100 and falls back to 75 otherwise: "40" gives 40, while "0",
// "101", "abc" and an empty text give 75. The options dialog calls this too, so its text and the
// core's limit agree.
int QOvSdkManager::bandwidthLimit(const QString& throttleArgument)
{
    bool ok = false;
    const int percent = throttleArgument.toInt(&ok);
    return ok && percent >= 1 && percent <= 100 ? percent : 75;
}

void QOvSdkManager::setThrottleEnabled(bool enabled)
{
    if (m_client)
        m_client->setThrottleEnabled(enabled);
}

int QOvSdkManager::logLevel()
{
    return m_logLevel.loadAcquire();
}

void QOvSdkManager::log(int level, const QString& text)
{
    // Levels above the current one are dropped, so a higher number means more detail: with the
    // level at 3, a message of level 6 is not written.
    if (text.isEmpty() || level > m_logLevel.loadAcquire() || m_logClosed.loadAcquire())
        return;
    // Workers log too, so they reach the client through its atomic copy.
    if (OV::OvClient* client = m_logClient.loadAcquire())
        client->log(level, ovWString(text).c_str());
}

void QOvSdkManager::closeLog()
{
    m_logClosed.storeRelease(1);
}

void QOvSdkManager::checkpointDatabases()
{
    if (!m_client)
        return;
    m_client->checkpointDatabases();
    if (logLevel() >= 6)
        log(6, QStringLiteral("QOvSdkManager: databases checkpointed"));
}

// Follows the last status event, not the connection codes handled in handleConnectionStatus.
bool QOvSdkManager::connected() const
{
    return m_connected;
}

QString QOvSdkManager::userName() const
{
    return m_client ? QOvNewString(m_client->getUserName()).toQString() : QString();
}

QString QOvSdkManager::clientVersion() const
{
    return m_client ? QOvNewString(m_client->getVersionString()).toQString() : QString();
}

QString QOvSdkManager::dataDirectory() const
{
    return m_dataDirectory;
}

OV::OvSession* QOvSdkManager::session() const
{
    return m_session.loadAcquire();
}

OV::OvQuotaModule* QOvSdkManager::quotaModule() const
{
    return m_quotaModule;
}

// Does nothing before start() has made the authentication handler. The info object remains this
// method's to delete once the handler has been given it, and the wide copy of the password is
// wiped before it goes out of scope.
void QOvSdkManager::submitCredentials(const QString& user, const QString& password)
{
    if (!m_authHandler)
        return;
    OV::OvAuthInfo* info = QOvSdkCoreFactory::current().createAuthInfo();
    if (!info)
        return;
    std::wstring userText = ovWString(user);
    std::wstring passwordText = ovWString(password);
    info->setDomain(kLoginDomain);
    info->setUserName(userText.c_str());
    info->setPassword(passwordText.c_str());
    m_authHandler->setCredentials(info);
    delete info;
    wipeText(passwordText);
}

void QOvSdkManager::stopSync()
{
    if (m_client)
        m_client->stopSync();
}

void QOvSdkManager::updateWebAddress()
{
    QString displayName;
    {
        // sessionEnded takes the same mutex, so the pointer cannot be cleared between the test and
        // the reading of the name. The lock ends before the window is touched.
        QMutexLocker lock(&m_sessionMutex);
        OV::OvSession* current = m_session.loadAcquire();
        if (!current) {
            m_webAddressPending = true;
            return;
        }
        displayName = ovQString(current->getDisplayName());
    }
    QString host = m_shellManager->adminHostName();
    QString text;
    if (!host.isEmpty()) {
        const QString prefix = tr("www.");
        if (host.startsWith(prefix, Qt::CaseSensitive))
            host.remove(0, prefix.size());
        // Both values go into one arg call, so a "%2" inside the display name is not taken for a
        // placeholder.
        text = tr("%1.%2").arg(displayName, host);
    } else {
        text = QString::fromLatin1(kDefaultAdminHost);
    }
    if (QOvMainWindow* window = m_shellManager->mainWindow())
        window->ovStatusBar()->setWebLink(QStringLiteral("command=gotoWeb"), text);
}

// Returns the dialog's result, or -1 without showing it when another dialog or box is open.
// QDialog's own codes are 0 for Rejected and 1 for Accepted, so callers can tell -1 from a user's
// answer.
int QOvSdkManager::execDialog(QDialog* dialog)
{
    if (dialogOpen())
        return -1;
    m_openDialog = dialog;
    const int result = dialog->exec();
    // An authentication request may have ended it and cleared the slot.
    if (m_openDialog == dialog)
        m_openDialog = nullptr;
    return result;
}

bool QOvSdkManager::dialogOpen() const
{
    return m_openDialog || m_boxOpen;
}

// Returns the button pressed, or -1 when the box was not shown or was ended by the program.
int QOvSdkManager::execBox(int kind, const QString& title, const QString& text)
{
    if (dialogOpen())
        return -1;
    m_boxOpen = true;
    // The serial tells this box from later ones. If box 1 is ended by an authentication request,
    // m_endedBoxSerial becomes 1 and box 2 may open before this call returns; it must then leave
    // m_boxOpen alone, since that flag may belong to box 2.
    const int serial = ++m_boxSerial;
    const QMessageBox::StandardButton button =
        QOvBoxSeam::show(static_cast<QOvBoxSeam::Kind>(kind), m_shellManager->mainWindow(), title, text);
    // Ended by an authentication request, which let other boxes open
    // meanwhile: this box's answer no longer counts.
    if (m_endedBoxSerial == serial)
        return -1;
    m_boxOpen = false;
    return static_cast<int>(button);
}

void QOvSdkManager::connectionStatusChanged(int code)
{
    // A core thread, holding core locks: only queue. The mapping, the log
    // level read and the slots (which run boxes) follow on the GUI thread.
    QMetaObject::invokeMethod(this, [this, code] { handleConnectionStatus(code); }, Qt::QueuedConnection);
}

void QOvSdkManager::handleConnectionStatus(int code)
{
    // Codes queued before the quit began still arrive here and are dropped, so no box opens while
    // the program is ending.
    if (m_quitting)
        return;
    // The level is taken over before the first code is handled, so that the log lines below are
    // already filtered by the core's setting.
    if (!m_logLevelRead && m_client) {
        m_logLevel.storeRelease(m_client->getLogLevel());
        m_logLevelRead = true;
    }
    switch (code) {
    case 0:
        emit sig_connected();
        break;
    case 1:
        emit sig_disconnected();
        break;
    case 2:
        emit sig_authRequired();
        break;
    case 100:
    case 109:
        emit sig_connectError();
        break;
    case 102:
        break;
    case 105:
        emit sig_userUnverified();
        break;
    case 107:
        emit sig_netUnavailable();
        break;
    case 108:
        emit sig_needProxyInfo();
        break;
    case 110:
        emit sig_fsdbError();
        break;
    case 111:
        emit sig_userDisabled();
        break;
    default:
        if (logLevel() >= 6)
            log(6, QStringLiteral("QOvSdkManager: unhandled connection status %1").arg(code));
        break;
    }
}

void QOvSdkManager::sessionCreated(OV::OvSession* newSession)
{
    {
        QMutexLocker lock(&m_sessionMutex);
        m_session.storeRelease(newSession);
    }
    // Emitted after the mutex is released, because a slot run directly would take it again in
    // updateWebAddress.
    emit sig_sessionCreated();
}

void QOvSdkManager::sessionEnded(OV::OvSession*)
{
    QMutexLocker lock(&m_sessionMutex);
    m_session.storeRelease(nullptr);
}

// Passes the event to the status manager, then to the active module, and only then updates
// m_connected, so code called from either still sees the previous value in connected().
void QOvSdkManager::statusChanged(const OV::OvStatusEvent* event)
{
    if (QOvStatusManager* status = m_shellManager->statusManager())
        status->handleStatusEvent(event);
    if (QOvModuleProxy* active = m_shellManager->activeModule())
        active->module()->statusEvent(event);
    m_connected = event->isConnected();
    // Only the first connected event sets the address; later reconnects leave it as it is.
    if (!m_webAddressShown && m_connected) {
        m_webAddressShown = true;
        updateWebAddress();
    }
}

void QOvSdkManager::quotaAvailable()
{
}

void QOvSdkManager::quotaUpdated(int64_t limit, int64_t usage)
{
    emit sig_quotaUpdated(limit, usage);
}

// True means that a module has dealt with the event, and the callers then show nothing of their
// own.
bool QOvSdkManager::offer(int event)
{
    return m_shellManager->dispatchSdkEvent(event);
}

void QOvSdkManager::quitProgram()
{
    // Not the application's quit: that one does nothing before the event
    // loop runs and, from a nested loop, leaves the outer frames to run on
    // first. The running tasks are still cancelled and waited for; what
    // the core reports meanwhile shows nothing more.
    m_quitting = true;
    m_shellManager->quitFromAnyLoop();
}

// Quits once the user has answered the box with any button. It does not quit on -1, that is, when
// another dialog kept the box from showing or an authentication request ended it.
void QOvSdkManager::fatalBox(int event, const QString& title, const QString& text)
{
    if (offer(event))
        return;
    if (execBox(QOvBoxSeam::Warning, title, text) >= 0)
        quitProgram();
}

void QOvSdkManager::slot_connected()
{
    offer(EventConnected);
}

void QOvSdkManager::slot_disconnected()
{
    offer(EventDisconnected);
}

// Clears away whatever is open, offers the request to the modules and otherwise asks for the login
// itself.
void QOvSdkManager::slot_authRequired()
{
    m_shellManager->closeSplash();
    if (m_openDialog) {
        QDialog* open = m_openDialog;
        // The slot is emptied before the dialog is ended, so execDialog finds it no longer its own
        // and leaves it alone. The -1 is neither Accepted nor Rejected, so slot_needProxyInfo does
        // not quit over it.
        m_openDialog = nullptr;
        open->done(-1);
    }
    if (m_boxOpen) {
        // Freed before the box is ended, so that boxes may open while the old one's call is still
        // returning; the recorded serial makes that call return -1.
        m_boxOpen = false;
        m_endedBoxSerial = m_boxSerial;
        QOvBoxSeam::current().endOpenBox();
    }
    if (offer(EventAuthRequired))
        return;
    QOvLoginDialog dialog(m_shellManager->mainWindow(), m_shellManager);
    const int result = dialog.exec();
    if (result == QDialog::Accepted)
        submitCredentials(dialog.email(), dialog.password());
    // Only the user's Cancel quits: a dialog the program ended (-1, as a
    // window moving on closes the modal dialog over it) asks nothing.
    else if (result == QDialog::Rejected)
        quitProgram();
}

void QOvSdkManager::slot_netUnavailable()
{
    fatalBox(EventNetUnavailable, tr("Internet Connection Required"),
             tr("An Internet connection is required to setup %1.  Please connect to the Internet and restart the "
                "application to continue.")
                 .arg(QLatin1String(QOvShellApplication::kProductName)));
}

void QOvSdkManager::slot_needProxyInfo()
{
    if (offer(EventNeedProxyInfo))
        return;
    const QIcon icon = m_shellManager->windowIcon();
    QOvProxyDialog dialog(m_shellManager->mainWindow(), &icon);
    const int result = execDialog(&dialog);
    // Both answers lead to quitting: new settings after a notice that the program will exit,
    // Cancel at once. A result of -1 does neither and leaves the program running.
    if (result == QDialog::Accepted) {
        if (execBox(QOvBoxSeam::Information, tr("Application Restart Needed"),
                    tr("%1 will now exit.  Restart the application to use the new proxy settings.")
                        .arg(m_shellManager->applicationTitle())) >= 0)
            quitProgram();
    } else if (result == QDialog::Rejected) {
        quitProgram();
    }
}

void QOvSdkManager::slot_userUnverified()
{
    fatalBox(EventUserUnverified, tr("Unverified Email Address"),
             tr("This email address has not been verified.  Please check your email for instructions."));
}

void QOvSdkManager::slot_userDisabled()
{
    fatalBox(EventUserDisabled, tr("Disabled Account"),
             tr("This account has been disabled.  Please contact customer service."));
}

void QOvSdkManager::slot_connectError()
{
    // Closed before the event is offered, so the splash also goes away when a module handles the
    // error itself.
    m_shellManager->closeSplash();
    fatalBox(EventConnectError, tr("Unable to Connect to Server"),
             tr("Although your network connection is available, we were unable to reach the %1 servers.  There "
                "may be a configuration or server error.  Contact support for assistance.")
                 .arg(QLatin1String(QOvShellApplication::kProductName)));
}

// Unlike the other errors this one is not offered to the modules and does not go through execBox,
// so it appears even over an open dialog, and the program quits whatever the box returns.
void QOvSdkManager::slot_fsdbError()
{
    const QString product = QLatin1String(QOvShellApplication::kProductName);
    QOvBoxSeam::current().showLabelledBox(
        QOvBoxSeam::Critical, m_shellManager->mainWindow(), tr("Error Opening %1 Database").arg(product),
        tr("A problem occurred while opening your %1 database. All of the files on your computer, as well as the "
           "files backed up on %1 servers, are safe and sound.\n\nPlease restart your computer and relaunch %2. If "
           "this problem continues, please contact %1 support.")
            .arg(product, QLatin1String(QOvShellApplication::kApplicationTitle)),
        QMessageBox::Close, QMessageBox::Close, {{QMessageBox::Close, tr("&Quit %1").arg(product)}});
    quitProgram();
}

void QOvSdkManager::slot_sessionCreated()
{
    // An earlier updateWebAddress found no session and left this mark. It is cleared first,
    // because the call sets it again if the session has ended meanwhile.
    if (m_webAddressPending) {
        m_webAddressPending = false;
        updateWebAddress();
    }
    // Read again for each new session, so a level changed in the core since the first connection
    // code takes effect.
    if (m_client)
        m_logLevel.storeRelease(m_client->getLogLevel());
    if (logLevel() >= 6)
        log(6, QStringLiteral("QOvSdkManager: sessionCreated"));
}

QOvUpdateHandler* QOvSdkManager::updateHandler() const
{
    return m_updateHandler;
}

void QOvSdkManager::slot_updatePromptResult(bool bAccepted)
{
    if (m_client)
        m_client->setUpdatePromptResult(bAccepted);
}
