#include <chrono>
#include <cstdint>
#include <string>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QtTest>

#include "OvTestGui.h"
#include "OvTestServer.h"
#include "QOvGuiTest.h"
#include "QOvTestShellRun.h"

namespace {

OvTestGui::Options shellOptions()
{
    OvTestGui::Options options;
    options.program = QStringLiteral(OV1_SHELL_PROGRAM);
    options.modules = QStringList{QStringLiteral(OV1_TEST_MODULE)};
    options.driver = QStringLiteral(OV1_GUI_DRIVER);
    options.artifacts = QStringLiteral(OV1_TEST_ARTIFACTS_DIR);
    return options;
}

OvTestGui::Options filesOptions()
{
    OvTestGui::Options options = shellOptions();
    options.modules = QStringList{QStringLiteral(OV1_FILES_MODULE)};
    return options;
}

} // namespace

// The built program as a real process against ovserver, driven and read
// from outside through the test-only driver plug-in.
class QOvGuiProcessTest : public QObject
{
    Q_OBJECT

private slots:
    void shellAloneAnswersSignsInAndIsGrabbed();
    void filesModuleLoadsAndSignsInFromTheArguments();
    void runClientStartsTheFilesModuleAndQuittingStopsTheService();
};

void QOvGuiProcessTest::shellAloneAnswersSignsInAndIsGrabbed()
{
    OvTestGui gui(shellOptions());
    QString error;
    QVERIFY2(gui.start(&error), qPrintable(error));

    QVERIFY2(gui.ok({"wait", "30000", "find", "name=mainWindow"}), gui.command({"windows"}).constData());
    QVERIFY(gui.values({"windows"}).join(QLatin1Char(' ')).contains(QStringLiteral("QOvMainWindow|mainWindow|")));
    // Signed in: the status bar reports the account's state.
    const QByteArray inSync = gui.command({"wait", "30000", "contains", "name=statusText", "in sync"});
    QVERIFY2(inSync == "ok", inSync.constData());
    QCOMPARE(gui.values({"text", "name=statusText"}).value(0), QStringLiteral("All files are backed up and in sync."));
    QVERIFY2(gui.server().waitForOutput(std::string("Login succeeded: ") + OvTestServer::kUserName,
                                        std::chrono::seconds(5)),
             gui.server().output().c_str());

    const QString window = gui.grab(QStringLiteral("name=mainWindow"), QStringLiteral("gui-process-main-window"));
    QVERIFY(!window.isEmpty());
    QVERIFY(!QImage(window).isNull());
    QVERIFY(!gui.grab(QStringLiteral("screen"), QStringLiteral("gui-process-screen")).isEmpty());

    QCOMPARE(gui.quit(), 0);
}

void QOvGuiProcessTest::filesModuleLoadsAndSignsInFromTheArguments()
{
    OvTestGui gui(filesOptions());
    QString error;
    QVERIFY2(gui.start(&error), qPrintable(error));

    // The module signs in from the arguments: a sign-in dialog waiting for
    // a person would keep the status from ever reporting the account.
    const QByteArray inSync = gui.command({"wait", "30000", "contains", "name=statusText", "in sync"});
    QVERIFY2(inSync == "ok", (inSync + ' ' + gui.command({"windows"})).constData());
    QVERIFY2(gui.ok({"find", "title=Brimwater Manager"}), gui.command({"windows"}).constData());
    QVERIFY2(gui.server().waitForOutput(std::string("Login succeeded: ") + OvTestServer::kUserName,
                                        std::chrono::seconds(5)),
             gui.server().output().c_str());
    QVERIFY(!gui.grab(QStringLiteral("name=mainWindow"), QStringLiteral("gui-process-files")).isEmpty());

    QCOMPARE(gui.quit(), 0);
}

void QOvGuiProcessTest::runClientStartsTheFilesModuleAndQuittingStopsTheService()
{
    OvTestGui gui(filesOptions());
    // The script runs a service of its own: the fixture's configuration,
    // written by a start, on ports free now.
    OvTestServer& fixtureServer = gui.server();
    QVERIFY2(fixtureServer.start(), fixtureServer.output().c_str());
    const uint16_t port = fixtureServer.port();
    QCOMPARE(fixtureServer.stop(), 0);
    QString error;
    QVERIFY2(gui.prepare(&error), qPrintable(error));
    const QString build = gui.folder() + QStringLiteral("/build");
    QVERIFY(QDir().mkpath(build + QStringLiteral("/app/ovserver")));
    QVERIFY(QFile::link(QString::fromStdString(OvTestServer::program()), build + QStringLiteral("/app/ovserver/ovserver")));
    // The script keeps the client's data home in the build folder.
    QVERIFY(ov1WriteServiceCoreConf(build + QStringLiteral("/run-client/data"), port,
                                    QStringLiteral("<this_computer id=\"7002\"/>\n")));

    QProcessEnvironment env = gui.environment();
    env.insert(QStringLiteral("RUN_CONFIG"), QString::fromStdString(fixtureServer.configFile()));
    env.insert(QStringLiteral("RUN_DATA"), gui.folder() + QStringLiteral("/service-data"));
    env.insert(QStringLiteral("RUN_PROGRAM"), gui.programCopy());
    env.insert(QStringLiteral("RUN_USER"), QLatin1String(OvTestServer::kUserName));
    env.insert(QStringLiteral("RUN_PASSWORD"), QLatin1String(OvTestServer::kPassword));
    QProcess script;
    script.setProcessChannelMode(QProcess::ForwardedChannels);
    script.setProcessEnvironment(env);
    script.start(QStringLiteral("bash"), {QStringLiteral(OV_RUN_CLIENT_SCRIPT), build});
    QVERIFY(script.waitForStarted(10000));
    QVERIFY2(gui.connectDriver(script, &error), qPrintable(error));

    // Unattended: signed in from the arguments the script wrote.
    const QByteArray inSync = gui.command({"wait", "30000", "contains", "name=statusText", "in sync"});
    QVERIFY2(inSync == "ok", (inSync + ' ' + gui.command({"windows"})).constData());
    QVERIFY2(gui.ok({"find", "title=Brimwater Manager"}), gui.command({"windows"}).constData());
    QVERIFY(!gui.grab(QStringLiteral("name=mainWindow"), QStringLiteral("gui-process-run-client")).isEmpty());
    QFile log(build + QStringLiteral("/run-client/ovserver.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray serviceOutput = log.readAll();
    QVERIFY2(serviceOutput.contains(QByteArray("Login succeeded: ") + OvTestServer::kUserName), serviceOutput.constData());

    QVERIFY(gui.close());
    QVERIFY(script.waitForFinished(30000));
    QCOMPARE(script.exitStatus(), QProcess::NormalExit);
    QCOMPARE(script.exitCode(), 0);
    // The script waited for its service: nothing listens on its port.
    QTcpSocket probe;
    probe.connectToHost(QStringLiteral("127.0.0.1"), port);
    QVERIFY(!probe.waitForConnected(2000));
}

OV1_GUI_TEST(QOvGuiProcessTest)

#include "QOvGuiProcessTest.moc"
