#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QPluginLoader>
#include <QSettings>
#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "OvTestPort.h"
#include "OvTestServer.h"
#include "QOvGuiTest.h"
#include "QOvLoginDialog.h"
#include "QOvModalDriver.h"
#include "QOvModuleInterface.h"
#include "QOvProxySettings.h"
#include "QOvScriptedBoxSeam.h"
#include "QOvSdkTestSetup.h"
#include "QOvSdkManager.h"
#include "QOvShellManager.h"

namespace {

// Every line Qt's message handler sees while a test runs, from any thread.
QMutex g_serverTestMessagesMutex;
QStringList g_serverTestMessages;
QtMessageHandler g_serverTestPreviousHandler = nullptr;

void keepServerTestMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    {
        QMutexLocker lock(&g_serverTestMessagesMutex);
        g_serverTestMessages.append(text);
    }
    if (g_serverTestPreviousHandler)
        g_serverTestPreviousHandler(type, context, text);
}

const char* const kWrongPassword = "not-the-password-2718";

} // namespace

// The SDK manager over the real core in this process, against ovserver on
// loopback: the sign-in dialog answered through its widgets, the connect
// error box, and the quit handler's checkpoint. The core logs everything
// to its file in the data directory, which must hold no password.
class QOvSdkManagerServerTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void signInThroughTheDialogCreatesTheSession();
    void wrongPasswordLeavesNoSessionAndAsksAgain();
    void serverStoppedBeforeTheStartShowsTheConnectErrorBox();

private:
    // Writes the core's configuration (full log to a file, the network
    // check aimed at a loopback port after the delay) and starts the shell
    // against the port. Against a running server the check waits long: one
    // that ran while a loaded machine still logs in would report the
    // service unreachable.
    bool startShell(uint16_t servicePort, uint16_t probePort, int checkDelayMs = 30000);
    QString dataDirectory() const { return m_dir->path() + QStringLiteral("/Brimwater"); }
    QString coreLog() const;
    QStringList boxTitles() const;
    // Ends the shell (the client and its threads with it) and checks that
    // no line of the core's log or of the shell's messages holds a password.
    void endShellAndCheckNoPasswordLogged();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QOvScriptedBoxSeam> m_boxes;
    std::unique_ptr<QOvShellManager> m_shell;
    // Parent of the dialog watches: a watch left over ends with its test.
    std::unique_ptr<QObject> m_watches;
};

void QOvSdkManagerServerTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_boxes = std::make_unique<QOvScriptedBoxSeam>();
    m_watches = std::make_unique<QObject>();
    QVERIFY(resetSdkTestState());
    {
        QMutexLocker lock(&g_serverTestMessagesMutex);
        g_serverTestMessages.clear();
    }
    g_serverTestPreviousHandler = qInstallMessageHandler(keepServerTestMessage);
}

void QOvSdkManagerServerTest::cleanup()
{
    m_watches.reset();
    m_shell.reset();
    qInstallMessageHandler(g_serverTestPreviousHandler);
    g_serverTestPreviousHandler = nullptr;
    m_boxes.reset();
    m_dir.reset();
}

bool QOvSdkManagerServerTest::startShell(uint16_t servicePort, uint16_t probePort, int checkDelayMs)
{
    if (!QDir().mkpath(dataDirectory()))
        return false;
    QFile conf(dataDirectory() + QStringLiteral("/sdk.conf"));
    if (!conf.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    conf.write(QStringLiteral("<conf>\n"
                              "    <log_manager level=\"debug3\" include_thread_id=\"true\">\n"
                              "        <appender type=\"file\" file_name=\"${DataDirectory}/ov1.log\"/>\n"
                              "    </log_manager>\n"
                              "    <network_check host=\"127.0.0.1\" port=\"%1\" delay_ms=\"%2\"/>\n"
                              "</conf>\n")
                   .arg(probePort)
                   .arg(checkDelayMs)
                   .toUtf8());
    conf.close();
    const QHash<QString, QString> arguments{{QStringLiteral("modules"), QStringLiteral("goodone")},
                                            {QStringLiteral("startInTray"), QString()},
                                            {QStringLiteral("host"), QStringLiteral("127.0.0.1")},
                                            {QStringLiteral("port"), QString::number(servicePort)}};
    m_shell = std::make_unique<QOvShellManager>(nullptr, arguments, dataDirectory());
    return m_shell->start();
}

QString QOvSdkManagerServerTest::coreLog() const
{
    QFile log(dataDirectory() + QStringLiteral("/ov1.log"));
    if (!log.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(log.readAll());
}

QStringList QOvSdkManagerServerTest::boxTitles() const
{
    QStringList titles;
    for (const QOvScriptedBoxSeam::Box& box : m_boxes->boxes())
        titles.append(box.title);
    return titles;
}

void QOvSdkManagerServerTest::endShellAndCheckNoPasswordLogged()
{
    m_shell.reset();
    const QString log = coreLog();
    // The shell's own lines reach the core's log: the check below reads
    // both.
    QVERIFY2(log.contains(QStringLiteral("QOvSdkManager: databases checkpointed")), qPrintable(log.right(4000)));
    QStringList messages;
    {
        QMutexLocker lock(&g_serverTestMessagesMutex);
        messages = g_serverTestMessages;
    }
    for (const char* password : {OvTestServer::kPassword, kWrongPassword}) {
        QVERIFY2(!log.contains(QLatin1String(password)), password);
        QVERIFY2(!messages.join(QLatin1Char('\n')).contains(QLatin1String(password)), password);
    }
}

void QOvSdkManagerServerTest::signInThroughTheDialogCreatesTheSession()
{
    OvTestServer server(OvTestServer::clientService());
    QVERIFY2(server.start(), server.output().c_str());
    int dialogs = 0;
    whenModal<QOvLoginDialog>(
        [&dialogs](QOvLoginDialog* dialog) {
            ++dialogs;
            signIn(dialog, QLatin1String(OvTestServer::kUserName), QLatin1String(OvTestServer::kPassword));
        },
        m_watches.get());
    QVERIFY(startShell(server.port(), server.port()));
    QOvSdkManager* sdk = m_shell->sdkManager();
    QSignalSpy sessions(sdk, &QOvSdkManager::sig_sessionCreated);
    QSignalSpy connected(sdk, &QOvSdkManager::sig_connected);
    QTRY_VERIFY_WITH_TIMEOUT(!sessions.isEmpty() && !connected.isEmpty(), 30000);
    QCOMPARE(dialogs, 1);
    QVERIFY(sdk->session());
    QVERIFY2(boxTitles().isEmpty(), qPrintable(boxTitles().join(QLatin1String(" | "))));

    // The quit handler checkpoints the core's databases and ends the
    // process (recorded by the seam).
    m_shell->slot_aboutToQuit();
    QCOMPARE(m_boxes->exitCodes(), QList<int>{0});
    endShellAndCheckNoPasswordLogged();
    QCOMPARE(server.stop(), 0);
}

void QOvSdkManagerServerTest::wrongPasswordLeavesNoSessionAndAsksAgain()
{
    OvTestServer server(OvTestServer::clientService());
    QVERIFY2(server.start(), server.output().c_str());
    int dialogs = 0;
    bool sessionBeforeSecondDialog = true;
    QSignalSpy* sessions = nullptr;
    // The second dialog only shows when the core asks again after the
    // refusal; it is answered with the right password.
    std::function<void(QOvLoginDialog*)> second = [&](QOvLoginDialog* dialog) {
        ++dialogs;
        sessionBeforeSecondDialog = !sessions->isEmpty() || m_shell->sdkManager()->session();
        signIn(dialog, QLatin1String(OvTestServer::kUserName), QLatin1String(OvTestServer::kPassword));
    };
    whenModal<QOvLoginDialog>(
        [&](QOvLoginDialog* dialog) {
            ++dialogs;
            signIn(dialog, QLatin1String(OvTestServer::kUserName), QLatin1String(kWrongPassword));
            whenModal<QOvLoginDialog>(second, m_watches.get());
        },
        m_watches.get());
    QVERIFY(startShell(server.port(), server.port()));
    QSignalSpy sessionSpy(m_shell->sdkManager(), &QOvSdkManager::sig_sessionCreated);
    sessions = &sessionSpy;
    QTRY_VERIFY_WITH_TIMEOUT(!sessionSpy.isEmpty(), 30000);
    QCOMPARE(dialogs, 2);
    QVERIFY(!sessionBeforeSecondDialog);
    QVERIFY2(boxTitles().isEmpty(), qPrintable(boxTitles().join(QLatin1String(" | "))));
    m_shell->slot_aboutToQuit();
    endShellAndCheckNoPasswordLogged();
    QCOMPARE(server.stop(), 0);
}

void QOvSdkManagerServerTest::serverStoppedBeforeTheStartShowsTheConnectErrorBox()
{
    OvTestServer server(OvTestServer::clientService());
    QVERIFY2(server.start(), server.output().c_str());
    const uint16_t port = server.port();
    QCOMPARE(server.stop(), 0);
    // The network check reaches its host: the fault is the service's.
    OvTestListeningLoopbackPort probe;
    QVERIFY(probe.port() != 0);
    // Whether the core asks for credentials before it tries the service is
    // its own affair; asked, the dialog is answered.
    whenModal<QOvLoginDialog>(
        [](QOvLoginDialog* dialog) {
            signIn(dialog, QLatin1String(OvTestServer::kUserName), QLatin1String(OvTestServer::kPassword));
        },
        m_watches.get());
    QVERIFY(startShell(port, probe.port(), 100));
    QTRY_VERIFY_WITH_TIMEOUT(!m_boxes->boxes().isEmpty(), 30000);
    QCOMPARE(m_boxes->boxes().first().title, QStringLiteral("Unable to Connect to Server"));
    QVERIFY(!m_shell->sdkManager()->session());
    // OK on the box quits through the quit handler.
    QCOMPARE(m_boxes->exitCodes(), QList<int>{0});
    endShellAndCheckNoPasswordLogged();
}

OV1_GUI_TEST(QOvSdkManagerServerTest)

#include "QOvSdkManagerServerTest.moc"
