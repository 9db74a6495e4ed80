/*
 * Runs a whole shell against a fake core and a scripted box seam, and checks what the manager
 * between them sends to the core and does with the codes coming back. A test stores settings if it
 * needs them, calls startShell(), raises status codes from a core thread and waits on the GUI
 * event loop for the outcome. A code is turned into an event number and offered to the loaded test
 * module first, except the database error; what the module leaves alone ends in a box, a dialog or
 * a quit. The fakes record calls, boxes and exit codes, and the assertions read those records.
 */
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPluginLoader>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSettings>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "QOvBoxSeam.h"
#include "QOvFakeSdkCore.h"
#include "QOvGuiTest.h"
#include "QOvLoginDialog.h"
#include "QOvMainWindow.h"
#include "QOvModalDriver.h"
#include "QOvModuleInterface.h"
#include "QOvModuleProxy.h"
#include "QOvProxyDialog.h"
#include "QOvProxySettings.h"
#include "QOvScriptedBoxSeam.h"
#include "QOvSdkTestSetup.h"
#include "QOvSdkManager.h"
#include "QOvShellManager.h"
#include "QOvStatusBar.h"
#include "QOvStrings.h"
#include "QOvTaskManager.h"
#include "QOvTestTask.h"
#include "QOvUpdateHandler.h"

namespace {

using SdkArguments = QHash<QString, QString>;

} // namespace

class QOvSdkManagerTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startRegistersThenConnectsLast();
    void applySettings_data();
    void applySettings();
    void proxySettings_data();
    void proxySettings();
    void detectedProxyIsSavedWithPasswordApart();
    void codesFromTwoCoreThreadsRunInOrderOnGuiThread();
    void unhandledCodesAreOnlyLogged_data();
    void unhandledCodesAreOnlyLogged();
    void moduleTakingSignInSuppressesDialog();
    void fatalBoxes_data();
    void fatalBoxes();
    void authRequestEndsOpenBoxWithoutQuitting();
    void secondErrorWhileBoxIsOpenIsDropped();
    void databaseBoxQuitsWithItsOwnButton();
    void signInSubmitsCredentialsOrQuits_data();
    void signInSubmitsCredentialsOrQuits();
    void proxyDialogOutcomes_data();
    void proxyDialogOutcomes();
    void quitsWaitForRunningTasks_data();
    void quitsWaitForRunningTasks();
    void sessionAndWebAddress();
    void loggerPassesLinesOnlyUpToTheCoreLevel();

private:
    QOvShellManager* startShell(const SdkArguments& extra = {});
    QOvSdkManager* sdk() const { return m_shell->sdkManager(); }
    QStringList moduleCalls() const;
    void acceptEvents(const QVariantList& events);
    // Sends the code from a core thread of its own, as the core does.
    void raiseFromCoreThread(int code);
    bool quitOnce() const;

    // Declared in this order so that destruction, which runs backwards, also takes the shell down
    // first and the directory last, as cleanup() does.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QOvScriptedBoxSeam> m_boxes;
    std::unique_ptr<QOvFakeSdkCore> m_core;
    std::unique_ptr<QOvShellManager> m_shell;
};

// The shell is not made here: several tests must first write settings or prepare the fake core,
// because the shell acts on them while it starts.
void QOvSdkManagerTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_boxes = std::make_unique<QOvScriptedBoxSeam>();
    m_core = std::make_unique<QOvFakeSdkCore>();
    QVERIFY(resetSdkTestState());
}

// The shell goes first, while the core, the box seam and the data directory it was started with
// still exist.
void QOvSdkManagerTest::cleanup()
{
    m_shell.reset();
    m_core.reset();
    m_boxes.reset();
    m_dir.reset();
}

// Starts the shell with one module and in the tray; an entry in extra replaces a default of the
// same key. A failed start gives null, which the callers' QVERIFY turns into a failure, and
// m_shell still owns the object until cleanup().
QOvShellManager* QOvSdkManagerTest::startShell(const SdkArguments& extra)
{
    SdkArguments arguments{{QStringLiteral("modules"), QStringLiteral("goodone")}, {QStringLiteral("startInTray"), QString()}};
    for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
        arguments.insert(it.key(), it.value());
    m_shell = std::make_unique<QOvShellManager>(nullptr, arguments, m_dir->path() + QStringLiteral("/Brimwater"));
    if (!m_shell->start())
        return nullptr;
    return m_shell.get();
}

// A copy of the module's record at this moment, so a test that waits has to call this again on
// each try. Entries for core events read "handleSdkEvent:" and the event number.
QStringList QOvSdkManagerTest::moduleCalls() const
{
    return sdkTestModule("libgoodone.so")->property("calls").toStringList();
}

// Takes event numbers, not the core's status codes: code 100 arrives as event 2 and code 2 as
// event 7. Each call replaces the former list, so an empty one makes the module decline everything
// again.
void QOvSdkManagerTest::acceptEvents(const QVariantList& events)
{
    sdkTestModule("libgoodone.so")->setProperty("acceptEvents", events);
}

// The join means only that the code has been handed over. The manager handles it later on the GUI
// thread, so callers have to let the event loop run before they look for a result.
void QOvSdkManagerTest::raiseFromCoreThread(int code)
{
    QOvFakeClient* client = m_core->client;
    std::thread([client, code] { client->raiseConnectionStatus(code); }).join();
}

// True for exactly one exit, with code 0, and exactly one checkpoint of the databases. A quit that
// ran twice fails here as surely as one that never came.
bool QOvSdkManagerTest::quitOnce() const
{
    return m_boxes->exitCodes() == QList<int>{0} && m_core->calls.callsTo(QStringLiteral("checkpointDatabases")).size() == 1;
}

void QOvSdkManagerTest::startRegistersThenConnectsLast()
{
    QVERIFY(startShell());
    const QStringList calls = m_core->calls.calls();
    // These calls must appear in this order, but others may lie between them.
    const QStringList wanted{QStringLiteral("addConnectionListener()"), QStringLiteral("setSessionListener()"),
                             QStringLiteral("setStatusListener()"),     QStringLiteral("setAuthHandler()"),
                             QStringLiteral("setUpdateHandler()"),
                             QStringLiteral("addModule()"),            QStringLiteral("addQuotaListener()"),
                             QStringLiteral("addModule()"),            QStringLiteral("requestSyncOnConnect()"),
                             QStringLiteral("setStartMode(0)"),        QStringLiteral("connect()")};
    // Each search starts one past the last match, so the name addModule() listed twice needs two
    // separate calls, one on either side of addQuotaListener().
    int from = 0;
    for (const QString& call : wanted) {
        const int at = calls.indexOf(call, from);
        QVERIFY2(at >= 0, qPrintable(call + QStringLiteral(" missing or out of order in: ") + calls.join(QLatin1Char(' '))));
        from = at + 1;
    }
    // The ordered search would accept more calls after connect(); this does not. Everything has to
    // be registered before the core can begin to send codes.
    QCOMPARE(calls.last(), QStringLiteral("connect()"));
    QCOMPARE(m_core->client->modules().size(), size_t(2));
    QCOMPARE(m_core->quotaModule->listeners().size(), size_t(1));
    // The core asks the shell's handler about updates.
    QVERIFY(sdk()->updateHandler());
    // Both sides are compared as pointers to the core's interface type, since a pointer to the
    // derived object may hold another address.
    QCOMPARE(m_core->client->updateHandler(), static_cast<OV::OvUpdateHandler*>(sdk()->updateHandler()));
    QCOMPARE(sdk()->clientVersion(), QStringLiteral("2.1.0.7.20260101"));
    // Nothing of the core is read before its first code: the level stays 0.
    QCOMPARE(sdk()->logLevel(), 0);
}

// An entry in "present" is the full text of a recorded call with its arguments, while one in
// "absent" is a bare method name that must not have been called with any arguments.
void QOvSdkManagerTest::applySettings_data()
{
    QTest::addColumn<SdkArguments>("arguments");
    QTest::addColumn<bool>("throttleSetting");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");

    // The connection parameters end with the name of the system the test runs on, so the expected
    // text is completed at run time.
    const QString os = QSysInfo::prettyProductName();
    QTest::newRow("defaults") << SdkArguments{} << true
                              << QStringList{QStringLiteral("setBandwidthLimit(75)"), QStringLiteral("setThrottleEnabled(true)"),
                                             QStringLiteral("setConnectionParams(localhost,22010,false,BrimwaterManager_Win32,1,0,%1)").arg(os),
                                             QStringLiteral("setCacheSizes(0,0,0)")}
                              << QStringList{QStringLiteral("setSslCertificate"), QStringLiteral("setUpdateCheck"), QStringLiteral("setProxy")};
    QTest::newRow("port 8443, ssl false")
        << SdkArguments{{QStringLiteral("host"), QStringLiteral("files.example.org")}, {QStringLiteral("port"), QStringLiteral("8443")}, {QStringLiteral("ssl"), QStringLiteral("false")}}
        << true << QStringList{QStringLiteral("setConnectionParams(files.example.org,8443,false,BrimwaterManager_Win32,1,0,%1)").arg(os)}
        << QStringList{QStringLiteral("setSslCertificate")};
    // The value is matched without regard to case: FALSE turns ssl off just as false does in the
    // row above.
    QTest::newRow("ssl=FALSE") << SdkArguments{{QStringLiteral("ssl"), QStringLiteral("FALSE")}} << true
                               << QStringList{QStringLiteral("setConnectionParams(localhost,22010,false,BrimwaterManager_Win32,1,0,%1)").arg(os)}
                               << QStringList{QStringLiteral("setSslCertificate")};
    QTest::newRow("ssl=0") << SdkArguments{{QStringLiteral("ssl"), QStringLiteral("0")}} << true << QStringList{}
                           << QStringList{QStringLiteral("setSslCertificate")};
    QTest::newRow("ssl=true") << SdkArguments{{QStringLiteral("ssl"), QStringLiteral("true")}} << true
                              << QStringList{QStringLiteral("setConnectionParams(localhost,22010,true,BrimwaterManager_Win32,1,0,%1)").arg(os)}
                              << QStringList{};
    // A throttle outside the accepted range falls back to the default of 75 and is not clamped: 0
    // and 101 both give 75, while 100 is still taken as it stands.
    QTest::newRow("throttle 0") << SdkArguments{{QStringLiteral("throttle"), QStringLiteral("0")}} << true
                                << QStringList{QStringLiteral("setBandwidthLimit(75)")} << QStringList{};
    QTest::newRow("throttle 101") << SdkArguments{{QStringLiteral("throttle"), QStringLiteral("101")}} << true
                                  << QStringList{QStringLiteral("setBandwidthLimit(75)")} << QStringList{};
    QTest::newRow("throttle 100") << SdkArguments{{QStringLiteral("throttle"), QStringLiteral("100")}} << true
                                  << QStringList{QStringLiteral("setBandwidthLimit(100)")} << QStringList{};
    // The whole text has to be a number: "9x" gives the default 75, not 9.
    QTest::newRow("throttle junk") << SdkArguments{{QStringLiteral("throttle"), QStringLiteral("9x")}} << true
                                   << QStringList{QStringLiteral("setBandwidthLimit(75)")} << QStringList{};
    // With turbo on, no limit is sent at all, even though a valid throttle of 50 is given. The
    // next row shows that it is the value that counts and not the mere presence of the argument:
    // turbo=false leaves the 50 in force.
    QTest::newRow("turbo") << SdkArguments{{QStringLiteral("turbo"), QStringLiteral("true")}, {QStringLiteral("throttle"), QStringLiteral("50")}} << true
                           << QStringList{} << QStringList{QStringLiteral("setBandwidthLimit")};
    QTest::newRow("turbo false") << SdkArguments{{QStringLiteral("turbo"), QStringLiteral("false")}, {QStringLiteral("throttle"), QStringLiteral("50")}} << true
                                 << QStringList{QStringLiteral("setBandwidthLimit(50)")} << QStringList{};
    QTest::newRow("autoupdate") << SdkArguments{{QStringLiteral("autoupdate"), QStringLiteral("https://example.org/v.xml")}} << true
                                << QStringList{QStringLiteral("setUpdateCheck(https://example.org/v.xml,7200)")} << QStringList{};
    // An argument that is there but empty counts as no address, so no update check is set up.
    QTest::newRow("autoupdate present but empty") << SdkArguments{{QStringLiteral("autoupdate"), QString()}} << true
                                                  << QStringList{} << QStringList{QStringLiteral("setUpdateCheck")};
    // 8589934592 is 2 to the power of 33, which doesn't fit in 32 bits, so the size has to stay a
    // 64-bit number all the way to the core.
    QTest::newRow("cache sizes")
        << SdkArguments{{QStringLiteral("smallCacheSize"), QStringLiteral("1")}, {QStringLiteral("largeCacheSize"), QStringLiteral("8589934592")}, {QStringLiteral("mappedCacheSize"), QStringLiteral("3")}}
        << true << QStringList{QStringLiteral("setCacheSizes(1,8589934592,3)")} << QStringList{};
    // This switch comes from the stored settings and not from the arguments, hence its own column.
    QTest::newRow("throttle switched off") << SdkArguments{} << false << QStringList{QStringLiteral("setThrottleEnabled(false)")}
                                           << QStringList{};
}

void QOvSdkManagerTest::applySettings()
{
    // The alias is needed here: the comma in QHash<QString, QString> would split the type into two
    // macro arguments.
    QFETCH(SdkArguments, arguments);
    QFETCH(bool, throttleSetting);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);

    // Stored before the shell starts, because the value is sent to the core during the start. Rows
    // with true store nothing and so check what is sent by default.
    if (!throttleSetting)
        QSettings().setValue(QStringLiteral("Connection/Throttle"), false);
    QVERIFY(startShell(arguments));
    const QStringList calls = m_core->calls.calls();
    for (const QString& call : present)
        QVERIFY2(calls.contains(call), qPrintable(call + QStringLiteral(" not in: ") + calls.join(QLatin1Char(' '))));
    for (const QString& name : absent)
        QVERIFY2(m_core->calls.callsTo(name).isEmpty(), qPrintable(name + QStringLiteral(" called: ") + calls.join(QLatin1Char(' '))));
    // Comparing the whole list also proves that the directory is set exactly once.
    QCOMPARE(m_core->calls.callsTo(QStringLiteral("setDataDirectory")),
             QStringList{QStringLiteral("setDataDirectory(%1)").arg(m_dir->path() + QStringLiteral("/Brimwater"))});
    // Set when ssl is on: a bundle that exists, beside the program or the system's.
    for (const QString& call : m_core->calls.callsTo(QStringLiteral("setSslCertificate"))) {
        // Everything after the first comma is the path and the closing bracket, which chopped(1)
        // removes: "setSslCertificate(true,/etc/ca.pem)" gives "/etc/ca.pem". A path with commas
        // of its own stays whole, because section() runs to the end of the text.
        const QString path = call.section(QLatin1Char(','), 1).chopped(1);
        QVERIFY2(call.startsWith(QLatin1String("setSslCertificate(true,")) && QFileInfo(path).isAbsolute(), qPrintable(call));
    }
}

// The column "setProxy" holds the one call expected, or an empty string when there must be none.
// "warned" tells whether the log has to explain why no proxy was used.
void QOvSdkManagerTest::proxySettings_data()
{
    QTest::addColumn<QVariantMap>("stored");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("setProxy");
    QTest::addColumn<bool>("warned");

    // A proxy switched off is no mistake in the settings, so nothing is logged although a host is
    // stored.
    QTest::newRow("off") << QVariantMap{{QStringLiteral("Enabled"), false}, {QStringLiteral("Hostname"), QStringLiteral("p")}}
                         << QString() << QString() << false;
    // The recorded call shows the literal text <password> where the password was passed, so the
    // expected text never contains s3cret.
    QTest::newRow("manual") << QVariantMap{{QStringLiteral("Enabled"), true}, {QStringLiteral("Auto"), false}, {QStringLiteral("Hostname"), QStringLiteral("proxy.lan")}, {QStringLiteral("Port"), QStringLiteral("3128")}, {QStringLiteral("Username"), QStringLiteral("u")}, {QStringLiteral("Domain"), QStringLiteral("d")}}
                            << QStringLiteral("s3cret") << QStringLiteral("setProxy(proxy.lan,3128,u,<password>,d)") << false;
    QTest::newRow("port abc") << QVariantMap{{QStringLiteral("Enabled"), true}, {QStringLiteral("Auto"), false}, {QStringLiteral("Hostname"), QStringLiteral("proxy.lan")}, {QStringLiteral("Port"), QStringLiteral("abc")}}
                              << QString() << QString() << true;
    // 70000 is numeric but above 65535, the highest port there is, so it is refused in the same
    // way as "abc".
    QTest::newRow("port 70000") << QVariantMap{{QStringLiteral("Enabled"), true}, {QStringLiteral("Auto"), false}, {QStringLiteral("Hostname"), QStringLiteral("proxy.lan")}, {QStringLiteral("Port"), QStringLiteral("70000")}}
                                << QString() << QString() << true;
    QTest::newRow("empty host") << QVariantMap{{QStringLiteral("Enabled"), true}, {QStringLiteral("Auto"), false}, {QStringLiteral("Hostname"), QString()}, {QStringLiteral("Port"), QStringLiteral("3128")}}
                                << QString() << QString() << true;
    // When detection finds nothing, the stored host and port are used instead. The three empty
    // places at the end are the user name, the password and the domain.
    QTest::newRow("automatic, nothing detected") << QVariantMap{{QStringLiteral("Enabled"), true}, {QStringLiteral("Auto"), true}, {QStringLiteral("Hostname"), QStringLiteral("stored.lan")}, {QStringLiteral("Port"), QStringLiteral("8000")}}
                                                 << QString() << QStringLiteral("setProxy(stored.lan,8000,,,)") << false;
}

void QOvSdkManagerTest::proxySettings()
{
    QFETCH(QVariantMap, stored);
    QFETCH(QString, password);
    QFETCH(QString, setProxy);
    QFETCH(bool, warned);

    {
        // The values are stored one by one as plain keys, which lets a row hold a port such as
        // "abc" that a record with a numeric port could not carry. The block closes the group
        // before the settings are read elsewhere.
        QSettings settings;
        settings.beginGroup(QStringLiteral("HttpProxy"));
        for (auto it = stored.constBegin(); it != stored.constEnd(); ++it)
            settings.setValue(it.key(), it.value());
    }
    // The password is not among the plain keys; it goes through the record. The record is read
    // first so that writing it back keeps the other values, and rows without a password leave
    // their raw text untouched.
    if (!password.isEmpty()) {
        QOvProxySettings record = readProxySettings();
        record.password = password;
        QVERIFY(writeProxySettings(record));
    }
    QVERIFY(startShell());
    // The list is compared whole: one call with exactly these arguments, or none.
    QCOMPARE(m_core->calls.callsTo(QStringLiteral("setProxy")), setProxy.isEmpty() ? QStringList() : QStringList{setProxy});
    QStringList warnings;
    for (const QString& line : m_core->client->logLines())
        if (line.startsWith(QLatin1String("QOvSdkManager: no proxy used")))
            warnings << line;
    QCOMPARE(warnings.size(), warned ? 1 : 0);
    // Covers every line logged during the start, not just the warnings picked out above.
    for (const QString& line : m_core->client->logLines())
        QVERIFY(password.isEmpty() || !line.contains(password));
}

void QOvSdkManagerTest::detectedProxyIsSavedWithPasswordApart()
{
    QOvProxySettings record;
    record.enabled = true;
    record.automatic = true;
    record.hostname = QStringLiteral("old.lan");
    record.port = 8000;
    record.username = QStringLiteral("u");
    record.password = QStringLiteral("pr0xy-pass");
    QVERIFY(writeProxySettings(record));
    // Detection gives an address other than the stored old.lan and port 8000, so the checks below
    // can tell which of the two was used.
    m_core->detectedProxyHost = L"wpad.lan";
    m_core->detectedProxyPort = 8081;

    QVERIFY(startShell());
    QCOMPARE(m_core->calls.callsTo(QStringLiteral("setProxy")), QStringList{QStringLiteral("setProxy(wpad.lan,8081,u,<password>,)")});
    // The detected address has replaced the stored one on disk as well, while the password has
    // survived the rewrite.
    const QOvProxySettings saved = readProxySettings();
    QCOMPARE(saved.hostname, QStringLiteral("wpad.lan"));
    QCOMPARE(saved.port, 8081);
    QCOMPARE(saved.password, QStringLiteral("pr0xy-pass"));
    // The raw bytes of the file are searched, so the password would be found under whatever key it
    // had been written.
    QFile settingsFile(QSettings().fileName());
    QVERIFY(settingsFile.open(QIODevice::ReadOnly));
    QVERIFY(!settingsFile.readAll().contains("pr0xy-pass"));
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(proxyPasswordFilePath()).constData(), &info), 0);
    // st_mode also carries the file type, which the mask removes. What is left must be 0600: read
    // and write for the owner and nothing for anybody else.
    QCOMPARE(info.st_mode & 0777, mode_t(0600));
}

void QOvSdkManagerTest::codesFromTwoCoreThreadsRunInOrderOnGuiThread()
{
    QVERIFY(startShell());
    // The module takes every event it is offered, so no box or dialog runs.
    acceptEvents({0, 1, 2, 3, 4, 5, 6, 7});
    QStringList heard;
    QList<QThread*> threads;
    // Makes one slot for each signal. The name is captured by value because the parameter is gone
    // once note() returns; the two lists belong to the test and are shared by reference.
    const auto note = [&](const char* name) {
        return [&heard, &threads, name] {
            heard << QLatin1String(name);
            threads << QThread::currentThread();
        };
    };
    connect(sdk(), &QOvSdkManager::sig_connected, this, note("connected"));
    connect(sdk(), &QOvSdkManager::sig_disconnected, this, note("disconnected"));
    connect(sdk(), &QOvSdkManager::sig_authRequired, this, note("authRequired"));
    connect(sdk(), &QOvSdkManager::sig_connectError, this, note("connectError"));
    connect(sdk(), &QOvSdkManager::sig_userUnverified, this, note("userUnverified"));
    connect(sdk(), &QOvSdkManager::sig_netUnavailable, this, note("netUnavailable"));
    connect(sdk(), &QOvSdkManager::sig_needProxyInfo, this, note("needProxyInfo"));
    connect(sdk(), &QOvSdkManager::sig_userDisabled, this, note("userDisabled"));

    // Ten codes go in and nine signals come out: 102 is passing and raises none, while 100 and 109
    // both raise connectError.
    const std::vector<int> first{0, 100, 102, 105, 107};
    const std::vector<int> second{108, 109, 111, 1, 2};
    QOvFakeClient* client = m_core->client;
    // One thread after the other, so the order sent is known; neither waits
    // on the GUI thread, which runs nothing until both are done.
    std::thread([&] { for (int code : first) client->raiseConnectionStatus(code); }).join();
    std::thread([&] { for (int code : second) client->raiseConnectionStatus(code); }).join();
    // The event loop has not run since the codes were raised. A signal heard by now would mean
    // that a code had been handled directly in the core's thread.
    QVERIFY(heard.isEmpty());

    const QStringList wanted{QStringLiteral("connected"),     QStringLiteral("connectError"),  QStringLiteral("userUnverified"),
                             QStringLiteral("netUnavailable"), QStringLiteral("needProxyInfo"), QStringLiteral("connectError"),
                             QStringLiteral("userDisabled"),  QStringLiteral("disconnected"),  QStringLiteral("authRequired")};
    QTRY_COMPARE_WITH_TIMEOUT(heard.size(), wanted.size(), 10000);
    QCOMPARE(heard, wanted);
    for (QThread* thread : threads)
        QCOMPARE(thread, QThread::currentThread());
    // Each reached the module as its event code, in the same order.
    QStringList offered;
    // "handleSdkEvent:" is 15 characters long, so mid(15) leaves the event number alone.
    for (const QString& call : moduleCalls())
        if (call.startsWith(QLatin1String("handleSdkEvent:")))
            offered << call.mid(15);
    // In the order sent, without 102: 0 gives 0, 100 gives 2, 105 gives 5, 107 gives 3, 108 gives
    // 4, 109 gives 2, 111 gives 6, 1 gives 1 and 2 gives 7.
    QCOMPARE(offered.join(QLatin1Char(',')), QStringLiteral("0,2,5,3,4,2,6,1,7"));
    QVERIFY(m_boxes->boxes().isEmpty());
    QVERIFY(m_boxes->exitCodes().isEmpty());
    // The level was read once, on the GUI thread, at the first code.
    QCOMPARE(m_core->calls.callsTo(QStringLiteral("getLogLevel")).size(), 1);
    QCOMPARE(sdk()->logLevel(), 6);
}

void QOvSdkManagerTest::unhandledCodesAreOnlyLogged_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("line");
    // An empty line means that this code must not even be logged, unlike the others here.
    QTest::newRow("102 transient") << 102 << QString();
    QTest::newRow("103") << 103 << QStringLiteral("QOvSdkManager: unhandled connection status 103");
    QTest::newRow("104") << 104 << QStringLiteral("QOvSdkManager: unhandled connection status 104");
    QTest::newRow("outside the table") << 4242 << QStringLiteral("QOvSdkManager: unhandled connection status 4242");
    QTest::newRow("negative") << -1 << QStringLiteral("QOvSdkManager: unhandled connection status -1");
}

void QOvSdkManagerTest::unhandledCodesAreOnlyLogged()
{
    QFETCH(int, code);
    QFETCH(QString, line);
    QVERIFY(startShell());
    QSignalSpy anySignal(sdk(), &QOvSdkManager::sig_connectError);
    raiseFromCoreThread(code);
    // A known code behind it marks the end of the handling.
    acceptEvents({0});
    // Codes are handled in the order they were raised, so once event 0 has reached the module, the
    // code before it has been dealt with too and the absence checks below mean something.
    raiseFromCoreThread(0);
    QTRY_VERIFY_WITH_TIMEOUT(moduleCalls().contains(QStringLiteral("handleSdkEvent:0")), 10000);
    QStringList lines;
    // Picks up any line about a connection status, so an extra or differently worded one fails the
    // comparison as well.
    for (const QString& logged : m_core->client->logLines())
        if (logged.contains(QLatin1String("connection status")))
            lines << logged;
    QCOMPARE(lines, line.isEmpty() ? QStringList() : QStringList{line});
    // The marker is the only event the module saw, so the code under test was never offered to it.
    QCOMPARE(moduleCalls().filter(QStringLiteral("handleSdkEvent")), QStringList{QStringLiteral("handleSdkEvent:0")});
    QVERIFY(anySignal.isEmpty());
    QVERIFY(m_boxes->boxes().isEmpty());
}

void QOvSdkManagerTest::moduleTakingSignInSuppressesDialog()
{
    QVERIFY(startShell());
    // Event 7 is the sign-in request, raised by status code 2.
    acceptEvents({7});
    raiseFromCoreThread(2);
    QTRY_VERIFY_WITH_TIMEOUT(moduleCalls().contains(QStringLiteral("handleSdkEvent:7")), 10000);
    // The module was offered the event before any dialog could open, and by taking it has kept the
    // login dialog away.
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(m_core->calls.callsTo(QStringLiteral("setCredentials")).isEmpty());
    // Having taken one, the module hears later events before the shell:
    // a connection error it does not take still reaches it first.
    raiseFromCoreThread(100);
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes->boxes().size(), 1, 10000);
    QVERIFY(moduleCalls().contains(QStringLiteral("handleSdkEvent:2")));
    QVERIFY(m_boxes->exitCodes() == QList<int>{0});
}

// "event" is the number under which the module is offered the code. Codes 100 and 109 share event
// 2 and therefore the same box.
void QOvSdkManagerTest::fatalBoxes_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("event");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");

    QTest::newRow("connect error 100") << 100 << 2 << QStringLiteral("Unable to Connect to Server")
                                       << QStringLiteral("Although your network connection is available, we were unable to reach the Brimwater servers.  There may be a configuration or server error.  Contact support for assistance.");
    QTest::newRow("connection lost 109") << 109 << 2 << QStringLiteral("Unable to Connect to Server")
                                         << QStringLiteral("Although your network connection is available, we were unable to reach the Brimwater servers.  There may be a configuration or server error.  Contact support for assistance.");
    QTest::newRow("network 107") << 107 << 3 << QStringLiteral("Internet Connection Required")
                                 << QStringLiteral("An Internet connection is required to setup Brimwater.  Please connect to the Internet and restart the application to continue.");
    QTest::newRow("unverified 105") << 105 << 5 << QStringLiteral("Unverified Email Address")
                                    << QStringLiteral("This email address has not been verified.  Please check your email for instructions.");
    QTest::newRow("disabled 111") << 111 << 6 << QStringLiteral("Disabled Account")
                                  << QStringLiteral("This account has been disabled.  Please contact customer service.");
}

void QOvSdkManagerTest::fatalBoxes()
{
    QFETCH(int, code);
    QFETCH(int, event);
    QFETCH(QString, title);
    QFETCH(QString, text);

    // Taken by a module: no box, no quit.
    QVERIFY(startShell());
    // Both halves run in one shell with the same code, so the second also shows that an event
    // taken once by a module is still handled by the shell when it comes again.
    acceptEvents({event});
    raiseFromCoreThread(code);
    QTRY_VERIFY_WITH_TIMEOUT(moduleCalls().contains(QStringLiteral("handleSdkEvent:%1").arg(event)), 10000);
    QVERIFY(m_boxes->boxes().isEmpty());
    QVERIFY(m_boxes->exitCodes().isEmpty());

    // Left to the shell: the box, and OK quits through the quit handler.
    acceptEvents({});
    raiseFromCoreThread(code);
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes->boxes().size(), 1, 10000);
    const QOvScriptedBoxSeam::Box box = m_boxes->boxes().first();
    QCOMPARE(box.kind, QOvBoxSeam::Warning);
    QCOMPARE(box.title, title);
    QCOMPARE(box.text, text);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    // Counts since the start of the shell, so it also confirms that the first half did not quit.
    QVERIFY(quitOnce());
}

void QOvSdkManagerTest::authRequestEndsOpenBoxWithoutQuitting()
{
    QVERIFY(startShell());
    bool dialogShown = false;
    // The callback runs with the box open, so the sign-in request is handled inside the box's own
    // event loop.
    m_boxes->holdNextOpen([this] { raiseFromCoreThread(2); });
    // Has to be set before the code is raised: the modal loops that follow run on this same
    // thread, and only the watch can act within them. It waits for a login dialog, so the error
    // box opening first does not trigger it.
    whenModal<QOvLoginDialog>([&dialogShown](QOvLoginDialog* dialog) {
        dialogShown = true;
        signIn(dialog, QStringLiteral("dana@example.com"), QStringLiteral("pw-123"));
    });
    raiseFromCoreThread(100);
    QTRY_VERIFY_WITH_TIMEOUT(!m_core->calls.callsTo(QStringLiteral("setCredentials")).isEmpty(), 10000);
    QVERIFY(dialogShown);
    QCOMPARE(m_boxes->boxes().size(), 1);
    QCOMPARE(m_boxes->boxes().first().title, QStringLiteral("Unable to Connect to Server"));
    // Let the box's own loop unwind; it ended with -1, which does not quit.
    QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), 10000);
    // Gives a quit that was wrongly queued the chance to run, so that the empty list of exit codes
    // is real evidence.
    QCoreApplication::processEvents();
    QVERIFY(m_boxes->exitCodes().isEmpty());
    QCOMPARE(m_core->calls.callsTo(QStringLiteral("setCredentials")),
             QStringList{QStringLiteral("setCredentials(orvantide.com,dana@example.com)")});
    // The recorded call names only the account, so the password is checked through the handler.
    QCOMPARE(ovQString(m_core->authHandler->lastCredentials().getPassword()), QStringLiteral("pw-123"));
}

void QOvSdkManagerTest::secondErrorWhileBoxIsOpenIsDropped()
{
    QVERIFY(startShell());
    QSignalSpy second(sdk(), &QOvSdkManager::sig_netUnavailable);
    // Raises 107 while the box for 100 is open. The callback returns before the box is answered,
    // so a timer running in the box's loop has to press the button later.
    m_boxes->holdNextOpen([this, &second] {
        raiseFromCoreThread(107);
        // The second error is handled inside the first box's loop; then OK.
        auto* timer = new QTimer;
        connect(timer, &QTimer::timeout, [timer, &second] {
            // Polls every 5 ms until the signal for 107 has been heard. Pressing OK sooner would
            // close the first box before the second error was handled, and nothing would have been
            // tested.
            if (second.isEmpty())
                return;
            timer->deleteLater();
            // Stopped before the click, so it can't fire again in whatever loop runs after the box
            // has closed. The timer lives on the heap because the callback that made it returned
            // long before.
            timer->stop();
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                box->button(QMessageBox::Ok)->click();
        });
        timer->start(5);
    });
    raiseFromCoreThread(100);
    QTRY_VERIFY_WITH_TIMEOUT(!m_boxes->exitCodes().isEmpty(), 10000);
    // The second error did raise its signal; only its box was left out.
    QCOMPARE(second.size(), 1);
    QCOMPARE(m_boxes->boxes().size(), 1);
    QCOMPARE(m_boxes->boxes().first().title, QStringLiteral("Unable to Connect to Server"));
    QVERIFY(quitOnce());
}

void QOvSdkManagerTest::databaseBoxQuitsWithItsOwnButton()
{
    QVERIFY(startShell());
    // Never offered to the modules, even one that takes everything.
    acceptEvents({0, 1, 2, 3, 4, 5, 6, 7});
    // Code 110 is the one for which the module must see no event, although its list would accept
    // them all.
    raiseFromCoreThread(110);
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes->boxes().size(), 1, 10000);
    const QOvScriptedBoxSeam::Box box = m_boxes->boxes().first();
    QCOMPARE(box.kind, QOvBoxSeam::Critical);
    QCOMPARE(box.title, QStringLiteral("Error Opening Brimwater Database"));
    QCOMPARE(box.text, QStringLiteral("A problem occurred while opening your Brimwater database. All of the files on your computer, as well as the files backed up on Brimwater servers, are safe and sound.\n\nPlease restart your computer and relaunch Brimwater Manager. If this problem continues, please contact Brimwater support."));
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Close));
    // The standard Close button is kept and only its label is changed; the ampersand marks the
    // shortcut letter.
    QCOMPARE(box.buttonTexts.value(QMessageBox::Close), QStringLiteral("&Quit Brimwater"));
    QVERIFY(moduleCalls().filter(QStringLiteral("handleSdkEvent")).isEmpty());
    QVERIFY(quitOnce());
}

void QOvSdkManagerTest::signInSubmitsCredentialsOrQuits_data()
{
    // 1 signs in, 0 is the user's Cancel, -1 a dialog the program ended.
    QTest::addColumn<int>("answer");
    QTest::newRow("accepted") << 1;
    QTest::newRow("escape") << 0;
    QTest::newRow("ended by the program: neither signs in nor quits") << -1;
}

void QOvSdkManagerTest::signInSubmitsCredentialsOrQuits()
{
    QFETCH(int, answer);
    QVERIFY(startShell());
    bool ended = false;
    // Set before the code is raised, since the dialog blocks in its own loop once it opens. The
    // three answers stand for the three ways the dialog can end: signing in, Escape and done(-1).
    whenModal<QOvLoginDialog>([answer, &ended](QOvLoginDialog* dialog) {
        if (answer == 1)
            signIn(dialog, QStringLiteral("dana@example.com"), QStringLiteral("Secret#42"));
        else if (answer == 0)
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            dialog->done(-1);
        ended = true;
    });
    raiseFromCoreThread(2);
    if (answer == 1) {
        QTRY_VERIFY_WITH_TIMEOUT(!m_core->calls.callsTo(QStringLiteral("setCredentials")).isEmpty(), 10000);
        QCOMPARE(m_core->calls.callsTo(QStringLiteral("setCredentials")),
                 QStringList{QStringLiteral("setCredentials(orvantide.com,dana@example.com)")});
        QCOMPARE(ovQString(m_core->authHandler->lastCredentials().getPassword()), QStringLiteral("Secret#42"));
        QVERIFY(m_boxes->exitCodes().isEmpty());
    } else if (answer == 0) {
        QTRY_VERIFY_WITH_TIMEOUT(!m_core->calls.callsTo(QStringLiteral("checkpointDatabases")).isEmpty(), 10000);
        QVERIFY(m_core->calls.callsTo(QStringLiteral("setCredentials")).isEmpty());
        // Escape is the user's refusal, so it has to lead to the full quit with its checkpoint and
        // exit code 0.
        QVERIFY(quitOnce());
    } else {
        // Without "ended" the condition would already hold before the dialog had opened, because
        // there is no modal widget then either.
        QTRY_VERIFY_WITH_TIMEOUT(ended && !QApplication::activeModalWidget(), 10000);
        QCoreApplication::processEvents();
        QVERIFY(m_core->calls.callsTo(QStringLiteral("setCredentials")).isEmpty());
        QVERIFY(m_boxes->exitCodes().isEmpty());
        QVERIFY(m_core->calls.callsTo(QStringLiteral("checkpointDatabases")).isEmpty());
    }
    // Checked for all three answers, though the password is typed only in the first.
    for (const QString& line : m_core->client->logLines())
        QVERIFY2(!line.contains(QLatin1String("Secret#42")), qPrintable(line));
}

void QOvSdkManagerTest::proxyDialogOutcomes_data()
{
    QTest::addColumn<bool>("accept");
    QTest::newRow("accepted: restart box, quit") << true;
    QTest::newRow("cancelled: quit") << false;
}

void QOvSdkManagerTest::proxyDialogOutcomes()
{
    QFETCH(bool, accept);
    QVERIFY(startShell());
    // The dialog is ended directly and none of its fields are filled in, because only what the
    // manager does with the outcome is tested here.
    whenModal<QOvProxyDialog>([accept](QOvProxyDialog* dialog) {
        if (accept)
            dialog->accept();
        else
            dialog->reject();
    });
    raiseFromCoreThread(108);
    QTRY_VERIFY_WITH_TIMEOUT(!m_boxes->exitCodes().isEmpty(), 10000);
    // Both outcomes quit. Only the accepted one first tells the user why, in a box that names the
    // application by the title the shell gives it.
    if (accept) {
        QCOMPARE(m_boxes->boxes().size(), 1);
        QCOMPARE(m_boxes->boxes().first().kind, QOvBoxSeam::Information);
        QCOMPARE(m_boxes->boxes().first().title, QStringLiteral("Application Restart Needed"));
        QCOMPARE(m_boxes->boxes().first().text,
                 QStringLiteral("%1 will now exit.  Restart the application to use the new proxy settings.").arg(m_shell->applicationTitle()));
    } else {
        QVERIFY(m_boxes->boxes().isEmpty());
    }
    QVERIFY(quitOnce());
}

void QOvSdkManagerTest::quitsWaitForRunningTasks_data()
{
    // Each code reaches the quit by another route: 100 through the warning box, 110 through the
    // database box, and 2 and 108 through a dialog that is turned down.
    QTest::addColumn<int>("code");
    QTest::newRow("fatal box") << 100;
    QTest::newRow("database error") << 110;
    QTest::newRow("sign-in refused by the user") << 2;
    QTest::newRow("proxy dialog cancelled") << 108;
}

// Every quit of the manager cancels the running tasks and ends the process
// only once they have ended, whichever dialog or box it came from.
void QOvSdkManagerTest::quitsWaitForRunningTasks()
{
    QFETCH(int, code);
    QVERIFY(startShell());
    // Held until the test lets it go, cancelled or not: the quit must wait.
    // Shared with the task, which may outlive a case that fails: the gate
    // opens on every way out, so the task never waits on a frame gone.
    struct Held
    {
        QSemaphore gate;
        std::atomic<bool> cancelSeen{false};
        std::atomic<int> endState{-1};
    };
    const auto held = std::make_shared<Held>();
    // A failing QVERIFY returns from the function at once, and this still opens the gate. On the
    // normal way out it releases a second time, which does no harm as nobody waits any more.
    const auto openGate = qScopeGuard([held] { held->gate.release(); });
    auto* task = new QOvTestTask(QStringLiteral("QuitTask"), QOvTask::Datastore, [held](QOvTestTask& self) {
        // The wait ends after 30 seconds at the latest, so a gate that stays shut can't block the
        // task's thread for good. The cancellation is looked at only afterwards, which keeps the
        // task running although it has been cancelled.
        held->gate.tryAcquire(1, 30000);
        self.checkCancelled();
        self.finish();
    });
    const QPointer<QOvTask> taskGuard(task);
    // Direct connections run in whichever thread emits the signal and need no event loop, so the
    // flags are set even while the GUI thread is busy. That is why they are atomic.
    connect(task, &QOvTask::sig_taskCancelled, task, [held] { held->cancelSeen = true; }, Qt::DirectConnection);
    connect(task, &QOvTask::sig_taskCompleted, task, [task, held] { held->endState = task->statusSnapshot().state; },
            Qt::DirectConnection);
    m_shell->taskManager()->addTask(task);
    // The task must be running and not merely queued when the quit begins, or there would be
    // nothing to wait for.
    QTRY_VERIFY_WITH_TIMEOUT(task->runs.load() == 1, 10000);

    // Only one of the two shows; both watches go with the case.
    QObject watches;
    whenModal<QOvLoginDialog>([](QOvLoginDialog* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); }, &watches);
    whenModal<QOvProxyDialog>([](QOvProxyDialog* dialog) { dialog->reject(); }, &watches);
    raiseFromCoreThread(code);
    // The cancellation shows that the quit has begun. Only from here on does the absence of an
    // exit code and a checkpoint prove that it is waiting.
    QTRY_VERIFY_WITH_TIMEOUT(held->cancelSeen.load(), 10000);
    QCoreApplication::processEvents();
    QVERIFY2(m_boxes->exitCodes().isEmpty(), "the process ended while a task still ran");
    QVERIFY(m_core->calls.callsTo(QStringLiteral("checkpointDatabases")).isEmpty());
    // A later code during the wait shows nothing more.
    raiseFromCoreThread(107);
    held->gate.release();
    QTRY_VERIFY_WITH_TIMEOUT(!m_boxes->exitCodes().isEmpty(), 10000);
    QVERIFY(quitOnce());
    // The task ended as cancelled and not as completed, so the quit's request reached it while it
    // was held.
    QCOMPARE(held->endState.load(), int(QOvTask::Cancelled));
    // The finished task is the manager's to delete, and it does.
    QTRY_VERIFY_WITH_TIMEOUT(taskGuard.isNull(), 10000);
    // The two error codes show their own box and the two dialog codes show none. The 107 raised
    // during the wait must not have added one.
    QCOMPARE(m_boxes->boxes().size(), code == 100 || code == 110 ? 1 : 0);
}

void QOvSdkManagerTest::sessionAndWebAddress()
{
    QVERIFY(startShell({{QStringLiteral("adminHostName"), QStringLiteral("www.example.org")}}));
    QOvStatusBar* bar = m_shell->mainWindow()->ovStatusBar();
    // Connected before any session: the address waits for the session.
    m_core->client->raiseStatus(QOvFakeStatusEvent().connected(true));
    QVERIFY(sdk()->connected());
    QVERIFY(bar->webSiteName().isEmpty());
    m_core->client->raiseSessionCreated(m_core->session.get());
    QCOMPARE(sdk()->session(), static_cast<OV::OvSession*>(m_core->session.get()));
    QCOMPARE(bar->webSiteName(), QStringLiteral("Dana.example.org"));
    QCOMPARE(bar->webLink(), QStringLiteral("command=gotoWeb"));

    m_core->client->raiseSessionEnded(m_core->session.get());
    // The manager must let go of the session as soon as the core reports its end, and not only
    // when the connection is lost.
    QCOMPARE(sdk()->session(), static_cast<OV::OvSession*>(nullptr));
    m_core->client->raiseStatus(QOvFakeStatusEvent().connected(false));
    QVERIFY(!sdk()->connected());

    // Before the quota record, and with it: a module asking the shell gets
    // the quota module's figures, as the bar does.
    QOvModuleProxy* proxy = m_shell->modules().value(0);
    QVERIFY(proxy);
    // Starts from -5, a value no quota would have, so the zeros below prove that both places were
    // written.
    qint64 limit = -5;
    qint64 usage = -5;
    proxy->quotaUsage(&limit, &usage);
    QCOMPARE(limit, 0);
    QCOMPARE(usage, 0);
    QSignalSpy quota(sdk(), &QOvSdkManager::sig_quotaUpdated);
    // The limit comes first and the usage second; 1000 and 250 differ so that a swap would be
    // noticed.
    m_core->quotaModule->announce(1000, 250);
    QCOMPARE(quota.size(), 1);
    QCOMPARE(quota.first().at(0).toLongLong(), 1000);
    QCOMPARE(quota.first().at(1).toLongLong(), 250);
    proxy->quotaUsage(&limit, &usage);
    QCOMPARE(limit, 1000);
    QCOMPARE(usage, 250);
    // Both places may be null, and the call then has only to return.
    proxy->quotaUsage(nullptr, nullptr);
}

void QOvSdkManagerTest::loggerPassesLinesOnlyUpToTheCoreLevel()
{
    QVERIFY(startShell());
    // The level is still 0 before the first code, so even a line that passes later is dropped now,
    // and it is not kept for later either.
    sdk()->log(6, QStringLiteral("too early"));
    acceptEvents({0});
    raiseFromCoreThread(0);
    QTRY_COMPARE_WITH_TIMEOUT(sdk()->logLevel(), 6, 10000);
    // With the core's level at 6, a line passes when its own level is 6 or lower: 6 goes through
    // and 7 does not.
    sdk()->log(6, QStringLiteral("informational"));
    sdk()->log(7, QStringLiteral("too detailed"));
    // Level 3 would pass, so it is the empty text alone that keeps this line out.
    sdk()->log(3, QString());
    // Logging is allowed from any thread. The join makes sure the line has been handed over before
    // the log is read.
    std::thread([this] { sdk()->log(3, QStringLiteral("from a worker")); }).join();
    const QStringList lines = m_core->client->logLines();
    QVERIFY(!lines.contains(QStringLiteral("too early")));
    QVERIFY(lines.contains(QStringLiteral("informational")));
    QVERIFY(!lines.contains(QStringLiteral("too detailed")));
    QVERIFY(!lines.contains(QString()));
    QVERIFY(lines.contains(QStringLiteral("from a worker")));
    sdk()->closeLog();
    // The same level passed a moment ago, so closing the log is what stops this line.
    sdk()->log(3, QStringLiteral("after close"));
    QVERIFY(!m_core->client->logLines().contains(QStringLiteral("after close")));
}

OV1_GUI_TEST(QOvSdkManagerTest)
#include "QOvSdkManagerTest.moc"
