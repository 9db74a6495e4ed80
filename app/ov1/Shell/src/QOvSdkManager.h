#pragma once

#include <QAtomicInt>
#include <QAtomicPointer>
#include <QMutex>
#include <QObject>
#include <QString>

#include <cstdint>

#include "OvConnectionListener.h"
#include "OvQuotaListener.h"
#include "OvSdkStatusListener.h"
#include "OvSessionListener.h"
#include "QOvLoggerInterface.h"

class QDialog;
class QOvShellManager;
class QOvUpdateHandler;

namespace OV {
class OvAuthInfo;
class OvClient;
class OvManualAuthHandler;
class OvQuotaModule;
class OvSession;
class OvSharingModule;
class OvStatusEvent;
class OvThreadNotificationHelper;
class OvThreadNotificationPolicy;
} // namespace OV

// Where the SDK manager gets its core objects: the core's own factory unless
// another is installed (the tests install a core of their own). Each creator
// returns a new object the manager owns.
class QOvSdkCoreFactory
{
public:
    virtual ~QOvSdkCoreFactory();

    virtual OV::OvThreadNotificationPolicy* createManualNotificationPolicy(OV::OvThreadNotificationHelper* helper);
    virtual OV::OvClient* createClient(OV::OvThreadNotificationPolicy* policy);
    virtual OV::OvManualAuthHandler* createManualAuthHandler();
    virtual OV::OvAuthInfo* createAuthInfo();
    virtual OV::OvQuotaModule* createQuotaModule();
    // Null while the core has no sharing feature.
    virtual OV::OvSharingModule* createSharingModule();

    // The installed factory (the core's until another is installed).
    static QOvSdkCoreFactory& current();
    // Installs a factory the caller keeps alive while installed; null puts
    // the core's back.
    static void install(QOvSdkCoreFactory* factory);
};

// The shell's owner of the core's client: it creates the client and the
// objects it needs, passes the arguments' and the user's connection
// settings, starts it, and turns its callbacks into signals whose slots
// hand each event to the modules or show the shell's dialog for it. Also
// the logger every shell and plug-in component writes to.
//
// Threads: connection codes arrive on core threads while the core holds its
// locks, so connectionStatusChanged only queues the code to the GUI thread;
// the other callbacks arrive on the GUI thread through the notification
// policy. No box or dialog ever runs inside a core callback. log and
// logLevel may be called from any thread; everything else is GUI-thread.
class QOvSdkManager : public QObject,
                      public QOvLoggerInterface,
                      public OV::OvConnectionListener,
                      public OV::OvSessionListener,
                      public OV::OvStatusListener,
                      public OV::OvQuotaListener
{
    Q_OBJECT
public:
    // Codes the modules are offered (their handleSdkEvent).
    enum SdkEvent {
        EventConnected = 0,
        EventDisconnected = 1,
        EventConnectError = 2,
        EventNetUnavailable = 3,
        EventNeedProxyInfo = 4,
        EventUserUnverified = 5,
        EventUserDisabled = 6,
        EventAuthRequired = 7,
    };

    // The domain every sign-in names: the one the core's login uses.
    static const wchar_t* const kLoginDomain;
    // The status bar's web address when no adminHostName argument names one.
    static const char* const kDefaultAdminHost;

    QOvSdkManager(QOvShellManager* shellManager, const QString& dataDirectory);
    // Checkpoints the core's databases and deletes what it owns: the client
    // first, so that no callback reaches a deleted object.
    ~QOvSdkManager() override;

    void start();
    void applySettings();
    void applyProxySettings();
    // The share of the bandwidth the network limit leaves the core, in
    // percent: the "throttle" argument's value when it is 1..100, else 75.
    static int bandwidthLimit(const QString& throttleArgument);
    // Switches the network limit at once; nothing before the client exists.
    void setThrottleEnabled(bool enabled);

    int logLevel() override;
    void log(int level, const QString& text) override;
    // No line reaches the core's log after this; the quit handler calls it
    // just before the process ends.
    void closeLog();

    void checkpointDatabases();
    bool connected() const;
    QString userName() const;
    QString clientVersion() const;
    QString dataDirectory() const;
    OV::OvSession* session() const;
    OV::OvQuotaModule* quotaModule() const;
    // The handler the core asks about updates; null before start.
    QOvUpdateHandler* updateHandler() const;
    void submitCredentials(const QString& user, const QString& password);
    void stopSync();
    void updateWebAddress();

    // Runs the dialog modally unless one of the manager's dialogs or boxes
    // is open already: then -1 at once, nothing shown.
    int execDialog(QDialog* dialog);

    // Core callbacks.
    void connectionStatusChanged(int code) override;
    void sessionCreated(OV::OvSession* session) override;
    void sessionEnded(OV::OvSession* session) override;
    void statusChanged(const OV::OvStatusEvent* event) override;
    void quotaAvailable() override;
    void quotaUpdated(int64_t limit, int64_t usage) override;

signals:
    void sig_connected();
    void sig_disconnected();
    void sig_authRequired();
    void sig_connectError();
    void sig_fsdbError();
    void sig_netUnavailable();
    void sig_needProxyInfo();
    void sig_userUnverified();
    void sig_userDisabled();
    void sig_sessionCreated();
    void sig_quotaUpdated(qint64 limit, qint64 usage);

public slots:
    void slot_connected();
    void slot_disconnected();
    void slot_authRequired();
    void slot_netUnavailable();
    void slot_needProxyInfo();
    void slot_userUnverified();
    void slot_userDisabled();
    void slot_connectError();
    void slot_fsdbError();
    void slot_sessionCreated();
    void slot_updatePromptResult(bool bAccepted);

private:
    // The GUI thread's half of connectionStatusChanged.
    void handleConnectionStatus(int code);
    // A fatal box through the seam, one at a time: the button, or -1 when
    // another was open or an authentication request ended it.
    int execBox(int kind, const QString& title, const QString& text);
    // Quits when a module did not take the event and the user acknowledged
    // the box.
    void fatalBox(int event, const QString& title, const QString& text);
    bool offer(int event);
    void quitProgram();
    bool dialogOpen() const;

    bool m_connected = false;
    // A quit is under way: the connection codes that still arrive show
    // nothing.
    bool m_quitting = false;
    bool m_logLevelRead = false;
    bool m_webAddressShown = false;
    bool m_webAddressPending = false;
    QAtomicInt m_logLevel{0};
    QAtomicInt m_logClosed{0};
    QMutex m_sessionMutex;
    OV::OvClient* m_client = nullptr;
    // The client as other threads' log lines reach it.
    QAtomicPointer<OV::OvClient> m_logClient;
    QDialog* m_openDialog = nullptr;
    // A box of the seam is open (it is no QDialog the manager holds); each
    // box has a serial, and the last one an authentication request ended.
    bool m_boxOpen = false;
    int m_boxSerial = 0;
    int m_endedBoxSerial = 0;
    OV::OvManualAuthHandler* m_authHandler = nullptr;
    OV::OvQuotaModule* m_quotaModule = nullptr;
    OV::OvSharingModule* m_sharingModule = nullptr;
    QOvUpdateHandler* m_updateHandler = nullptr;
    QOvShellManager* m_shellManager;
    QString m_dataDirectory;
    OV::OvThreadNotificationPolicy* m_notificationPolicy = nullptr;
    QAtomicPointer<OV::OvSession> m_session;
};
