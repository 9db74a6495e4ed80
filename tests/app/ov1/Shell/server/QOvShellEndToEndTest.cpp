#include <signal.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <memory>
#include <string>

#include "OvTestServer.h"
#include "QOvGuiTest.h"
#include "QOvShellProcessTest.h"
#include "QOvTestShellRun.h"

namespace {

const char* const kProgramName = "BrimwaterManager";

// The setup wizard's default name for this computer: the host name up to a
// "." that is not its first character, first letter upper case, the rest
// lower case.
QString defaultComputerName(const QString& host)
{
    if (host.isEmpty())
        return QStringLiteral("Untitled Computer");
    const int dot = host.indexOf(QLatin1Char('.'));
    const QString name = (dot > 0 ? host.left(dot) : host).toLower();
    return name.left(1).toUpper() + name.mid(1);
}

// Collects a process's standard output as it comes.
class QOvOutputReader
{
public:
    explicit QOvOutputReader(QProcess& process) : m_process(process) {}
    const QString& text()
    {
        m_text += QString::fromUtf8(m_process.readAllStandardOutput());
        return m_text;
    }
    bool contains(const QString& part) { return text().contains(part); }

private:
    QProcess& m_process;
    QString m_text;
};

} // namespace

// The built shell as a real process against ovserver on loopback, driven by
// the test module beside it (it answers the sign-in dialog through its
// widgets and writes the status bar's texts to its standard output), and
// the launcher script that starts the two together.
class QOvShellEndToEndTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void signsInShowsConnectedAndClosesThroughTheInstanceSocket();
    void runClientStartsBothAndQuittingTheClientStopsTheService();
    void runClientWithoutDisplayOrModuleRunsTheServiceAlone_data();
    void runClientWithoutDisplayOrModuleRunsTheServiceAlone();

private:
    // The program copied into the test's folder, with "plugins" beside it
    // holding the test module, or nothing.
    QString copyProgram(bool withModule);
    struct ScriptRun {
        QString program;
        // A build folder for the script: the service program where a build
        // has it; everything the script writes lands here.
        QString build;
        // A configuration for the script's service on a port free now: the
        // fixture's own, written by a start and a stop.
        QString config;
        uint16_t port = 0;
    };
    bool prepareScriptRun(bool withModule, ScriptRun* run);
    QProcessEnvironment scriptEnvironment(const ScriptRun& run) const;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<OvTestServer> m_generated;
};

void QOvShellEndToEndTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void QOvShellEndToEndTest::cleanup()
{
    // A failed case can leave the processes it started (the script's client
    // and service outlive a killed script): they end here, by their ids.
    for (const QString& process : processesMentioning(m_dir->path()))
        ::kill(static_cast<pid_t>(process.section(QLatin1Char(' '), 0, 0).toInt()), SIGKILL);
    m_generated.reset();
    m_dir.reset();
}

QString QOvShellEndToEndTest::copyProgram(bool withModule)
{
    const QString folder = m_dir->path() + QStringLiteral("/client");
    const QString program = folder + QLatin1Char('/') + QLatin1String(kProgramName);
    if (!QDir().mkpath(folder + QStringLiteral("/plugins")) || !QFile::copy(QStringLiteral(OV1_SHELL_PROGRAM), program))
        return QString();
    QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (withModule &&
        !QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/plugins/libgoodone.so"),
                     folder + QStringLiteral("/plugins/libgoodone.so")))
        return QString();
    return program;
}

bool QOvShellEndToEndTest::prepareScriptRun(bool withModule, ScriptRun* run)
{
    m_generated = std::make_unique<OvTestServer>(OvTestServer::clientService());
    if (!m_generated->start())
        return false;
    run->port = m_generated->port();
    run->config = QString::fromStdString(m_generated->configFile());
    if (m_generated->stop() != 0)
        return false;
    run->program = copyProgram(withModule);
    run->build = m_dir->path() + QStringLiteral("/build");
    return !run->program.isEmpty() && QDir().mkpath(run->build + QStringLiteral("/app/ovserver")) &&
           QFile::link(QString::fromStdString(OvTestServer::program()),
                       run->build + QStringLiteral("/app/ovserver/ovserver"));
}

QProcessEnvironment QOvShellEndToEndTest::scriptEnvironment(const ScriptRun& run) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("RUN_CONFIG"), run.config);
    env.insert(QStringLiteral("RUN_DATA"), m_dir->path() + QStringLiteral("/service-data"));
    env.insert(QStringLiteral("RUN_PROGRAM"), run.program);
    env.insert(QStringLiteral("RUN_USER"), QLatin1String(OvTestServer::kUserName));
    env.insert(QStringLiteral("RUN_PASSWORD"), QLatin1String(OvTestServer::kPassword));
    return env;
}

void QOvShellEndToEndTest::signsInShowsConnectedAndClosesThroughTheInstanceSocket()
{
    OvTestServer server(OvTestServer::clientService());
    QVERIFY2(server.start(), server.output().c_str());
    const QString program = copyProgram(true);
    QVERIFY(!program.isEmpty());
    QVERIFY(ov1WriteServiceCoreConf(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation), server.port()));
    const QString arguments = m_dir->path() + QStringLiteral("/arguments.xml");
    QVERIFY(ov1WriteShellArguments(arguments, server.port(), QString::fromLatin1(OvTestServer::kUserName),
                                   QString::fromLatin1(OvTestServer::kPassword)));

    QProcess client;
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.start(program, {QStringLiteral("-xmlfile=") + arguments});
    QVERIFY(client.waitForStarted(10000));
    QOvOutputReader output(client);
    QTRY_VERIFY2_WITH_TIMEOUT(output.contains(QStringLiteral("Connected")), qPrintable(output.text()), 20000);
    QVERIFY2(output.contains(QStringLiteral("sign-in dialog answered")), qPrintable(output.text()));
    QVERIFY(!ov1SaveScreenScreenshot(QStringLiteral("shell-end-to-end-connected")).isEmpty());

    QVERIFY(sendInstanceLine("CloseMainWidget"));
    QVERIFY(client.waitForFinished(10000));
    QCOMPARE(client.exitStatus(), QProcess::NormalExit);
    QCOMPARE(client.exitCode(), 0);
    QVERIFY2(server.waitForOutput(std::string("Login succeeded: ") + OvTestServer::kUserName, std::chrono::seconds(5)),
             server.output().c_str());
    QVERIFY2(processesMentioning(m_dir->path()).isEmpty(), qPrintable(processesMentioning(m_dir->path()).join('\n')));
    QCOMPARE(server.stop(), 0);
}

void QOvShellEndToEndTest::runClientStartsBothAndQuittingTheClientStopsTheService()
{
    ScriptRun run;
    QVERIFY(prepareScriptRun(true, &run));
    const QString& build = run.build;
    const uint16_t port = run.port;
    // The script puts the client's data home here.
    QVERIFY(ov1WriteServiceCoreConf(build + QStringLiteral("/run-client/data"), port));

    QProcess script;
    script.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    script.setProcessEnvironment(scriptEnvironment(run));
    script.start(QStringLiteral("bash"), {QStringLiteral(OV_RUN_CLIENT_SCRIPT), build});
    QVERIFY(script.waitForStarted(10000));
    QOvOutputReader output(script);
    // The service's start comes first.
    QTRY_VERIFY2_WITH_TIMEOUT(output.contains(QStringLiteral("Connected")), qPrintable(output.text()), 30000);
    QVERIFY2(output.contains(QStringLiteral("sign-in dialog answered")), qPrintable(output.text()));
    QFile log(build + QStringLiteral("/run-client/ovserver.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray serviceOutput = log.readAll();
    QVERIFY2(serviceOutput.contains(QByteArray("Login succeeded: ") + OvTestServer::kUserName), serviceOutput.constData());
    QVERIFY2(serviceOutput.contains(QByteArray("listening on port ") + QByteArray::number(port)),
             serviceOutput.constData());
    // The client's settings stay in the build folder, its arguments file
    // private.
    QVERIFY(QFileInfo::exists(build + QStringLiteral("/run-client/config")));
    QCOMPARE(QFile::permissions(build + QStringLiteral("/run-client/arguments.xml")) & 0x0077, 0);
    // A first start goes on unattended: this computer is taken back or made
    // under the name the setup wizard would offer for this host.
    QFile arguments(build + QStringLiteral("/run-client/arguments.xml"));
    QVERIFY(arguments.open(QIODevice::ReadOnly));
    const QString argumentText = QString::fromUtf8(arguments.readAll());
    QVERIFY2(argumentText.contains(QStringLiteral("<arg key=\"restoreWksp\" value=\"TRUE\"/>")), qPrintable(argumentText));
    QVERIFY2(argumentText.contains(QStringLiteral("<arg key=\"localWksp\" value=\"%1\"/>")
                                       .arg(defaultComputerName(QHostInfo::localHostName()).toHtmlEscaped())),
             qPrintable(argumentText));

    QVERIFY(sendInstanceLine("CloseMainWidget"));
    QVERIFY(script.waitForFinished(20000));
    QCOMPARE(script.exitStatus(), QProcess::NormalExit);
    QCOMPARE(script.exitCode(), 0);
    QVERIFY2(processesMentioning(m_dir->path()).isEmpty(), qPrintable(processesMentioning(m_dir->path()).join('\n')));
}

void QOvShellEndToEndTest::runClientWithoutDisplayOrModuleRunsTheServiceAlone_data()
{
    QTest::addColumn<bool>("display");
    QTest::addColumn<bool>("module");
    QTest::addColumn<QString>("line");
    QTest::newRow("no display") << false << true
                                << QStringLiteral("run-client: no display (DISPLAY and WAYLAND_DISPLAY are unset); "
                                                  "running the service alone");
    QTest::newRow("no module") << true << false << QStringLiteral("/client/plugins; running the service alone");
}

void QOvShellEndToEndTest::runClientWithoutDisplayOrModuleRunsTheServiceAlone()
{
    QFETCH(bool, display);
    QFETCH(bool, module);
    QFETCH(QString, line);
    ScriptRun run;
    QVERIFY(prepareScriptRun(module, &run));
    const QString& program = run.program;
    const QString& build = run.build;
    const uint16_t port = run.port;

    QProcess script;
    QProcessEnvironment env = scriptEnvironment(run);
    if (!display) {
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    }
    script.setProcessEnvironment(env);
    script.start(QStringLiteral("bash"), {QStringLiteral(OV_RUN_CLIENT_SCRIPT), build});
    QVERIFY(script.waitForStarted(10000));
    QString out;
    QString err;
    const auto readBoth = [&] {
        out += QString::fromUtf8(script.readAllStandardOutput());
        err += QString::fromUtf8(script.readAllStandardError());
        return out.contains(QStringLiteral("ovserver: ready, listening on port %1").arg(port));
    };
    QTRY_VERIFY2_WITH_TIMEOUT(readBoth(), qPrintable(out + err), 30000);
    QVERIFY2(err.contains(line), qPrintable(err));
    QCOMPARE(err.count(QStringLiteral("run-client:")), 1);
    // The service in the foreground is the script's own process (no client
    // beside it); SIGTERM ends it cleanly.
    QCOMPARE(processesMentioning(program).size(), 0);
    QCOMPARE(::kill(static_cast<pid_t>(script.processId()), SIGTERM), 0);
    QVERIFY(script.waitForFinished(20000));
    QCOMPARE(script.exitCode(), 0);
    QVERIFY2(processesMentioning(m_dir->path()).isEmpty(), qPrintable(processesMentioning(m_dir->path()).join('\n')));
}

OV1_GUI_TEST(QOvShellEndToEndTest)

#include "QOvShellEndToEndTest.moc"
