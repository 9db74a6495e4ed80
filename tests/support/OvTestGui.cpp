/*
 * Runs the built GUI program as a child process inside a temporary folder and steers it over a
 * local socket. start brings up the server first, because prepare writes its port into the
 * program's files, then launches the copy and waits in connectDriver until a ping is answered.
 * startAgain reuses the prepared folder, and startRunClient replaces the direct launch with a
 * script. Driver requests go through command, which sends one line and reads one back, while close
 * and quit use the program's own instance socket.
 */
#include "OvTestGui.h"

#include <utility>

#include <signal.h>
#include <sys/types.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcessEnvironment>

#include "QOvTestShellRun.h"

namespace {

const char* const kGuiProgramName = "BrimwaterManager";

// Encoding each word keeps spaces and line breaks inside it from being read as separators: the
// words "type", "name=user" and "a b" become "type name%3Duser a%20b".
QByteArray encodedLine(const QStringList& words)
{
    QByteArray line;
    for (const QString& word : words) {
        if (!line.isEmpty())
            line += ' ';
        line += word.toUtf8().toPercentEncoding();
    }
    return line;
}

// Also succeeds on a folder that already exists, and leaves it open to the owner alone, as XDG
// asks of the runtime folder. Parents made on the way keep their default permissions.
bool privateFolder(const QString& path)
{
    return QDir().mkpath(path) &&
           QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

OvTestServer::Options guiServerOptions(const OvTestGui::Options& options)
{
    OvTestServer::Options server = OvTestServer::clientService();
    // A quota of 0 leaves the accounts alone. Otherwise the first account gets it, and one must
    // exist before front() is used.
    if (options.fileQuota != 0) {
        // The server's one account, as it makes it when given none.
        if (server.accounts.empty())
            server.accounts.push_back({OvTestServer::kUserName, OvTestServer::kPassword, OvTestServer::kDisplayName});
        server.accounts.front().fileQuota = options.fileQuota;
    }
    server.extraConfig += options.serverConfig;
    return server;
}

} // namespace

// m_server is built from m_options, not from the moved-from parameter, so m_options must stay
// declared before m_server.
OvTestGui::OvTestGui(Options options)
    : m_options(std::move(options)), m_server(guiServerOptions(m_options))
{
}

OvTestGui::~OvTestGui()
{
    m_socket.reset();
    // Killed and waited for before the members go: the QProcess is then not running when
    // destroyed, and the temporary folder still exists for the search by path below.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
    // What a launcher started from the private folder (its program and
    // service) outlives a launcher killed by a failed test: it ends here,
    // by its id.
    if (m_dir.isValid())
        for (const QString& process : processesMentioning(m_dir.path()))
            ::kill(static_cast<pid_t>(process.section(QLatin1Char(' '), 0, 0).toInt()), SIGKILL);
}

QString OvTestGui::programCopy() const
{
    return m_dir.path() + QStringLiteral("/client/") + QLatin1String(kGuiProgramName);
}

// The server must have been started, as its port is written here. QFile::copy does not overwrite,
// so a second call on the same folder fails; startAgain therefore skips this step.
bool OvTestGui::prepare(QString* error)
{
    const QString root = m_dir.path();
    const QString client = root + QStringLiteral("/client");
    const QString program = programCopy();
    if (!m_dir.isValid() || !QDir().mkpath(client + QStringLiteral("/plugins")) ||
        !QFile::copy(m_options.program, program)) {
        *error = QStringLiteral("cannot copy the program ") + m_options.program;
        return false;
    }
    QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    for (const QString& module : m_options.modules) {
        if (!QFile::copy(module, client + QStringLiteral("/plugins/") + QFileInfo(module).fileName())) {
            *error = QStringLiteral("cannot copy the module ") + module;
            return false;
        }
    }
    // Qt looks for generic plug-ins in a "generic" folder of its plug-in path.
    const QString driverFolder = root + QStringLiteral("/qtplugins/generic");
    if (!QDir().mkpath(driverFolder) ||
        !QFile::copy(m_options.driver, driverFolder + QLatin1Char('/') + QFileInfo(m_options.driver).fileName())) {
        *error = QStringLiteral("cannot copy the driver ") + m_options.driver;
        return false;
    }

    for (const QString& folder : {QStringLiteral("/home/.config"), QStringLiteral("/home/.cache"),
                                  QStringLiteral("/home/.local/share"), QStringLiteral("/runtime"),
                                  QStringLiteral("/driver")}) {
        if (!privateFolder(root + folder)) {
            *error = QStringLiteral("cannot make ") + root + folder;
            return false;
        }
    }
    if (!writeCoreConf(error))
        return false;
    // Names and values alternate in this list. With the default computer name it ends in
    // restoreWksp, TRUE, localWksp, Gui Test Computer; an empty name adds none of the four.
    QStringList more = m_options.arguments;
    if (!m_options.computerName.isEmpty())
        more << QStringLiteral("restoreWksp") << QStringLiteral("TRUE") << QStringLiteral("localWksp")
             << m_options.computerName;
    if (!ov1WriteShellArguments(root + QStringLiteral("/arguments.xml"), m_server.port(),
                                m_options.signIn ? QString::fromLatin1(OvTestServer::kUserName) : QString(),
                                m_options.signIn ? QString::fromLatin1(OvTestServer::kPassword) : QString(), more)) {
        *error = QStringLiteral("cannot write the arguments file");
        return false;
    }
    return true;
}

QProcessEnvironment OvTestGui::environment() const
{
    const QString root = m_dir.path();
    // Starting from the test's own environment keeps what is not replaced below, such as the
    // DISPLAY the program needs.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/home/.config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/home/.cache"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
    env.insert(QStringLiteral("QT_PLUGIN_PATH"), root + QStringLiteral("/qtplugins"));
    env.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("ovguidriver"));
    // connectDriver reads this value back, so the program and the test agree on the socket's path.
    env.insert(QStringLiteral("OV_GUI_DRIVER_SOCKET"), root + QStringLiteral("/driver/driver.socket"));
    return env;
}

bool OvTestGui::start(QString* error)
{
    if (!m_server.start()) {
        *error = QStringLiteral("ovserver did not start: ") + QString::fromStdString(m_server.output());
        return false;
    }
    if (!prepare(error))
        return false;
    return startProgram(error);
}

bool OvTestGui::startAgain(QString* error)
{
    if (m_process.state() != QProcess::NotRunning) {
        *error = QStringLiteral("the program still runs");
        return false;
    }
    return writeCoreConf(error) && startProgram(error);
}

bool OvTestGui::writeCoreConf(QString* error)
{
    const QString thisComputer = QStringLiteral("    <this_computer id=\"%1\"/>\n").arg(m_options.computerId);
    if (!ov1WriteServiceCoreConf(dataHome(), m_server.port(), thisComputer, m_options.networkCheckDelayMs)) {
        *error = QStringLiteral("cannot write the core's configuration");
        return false;
    }
    return true;
}

bool OvTestGui::startProgram(QString* error)
{
    m_process.setProcessEnvironment(environment());
    // Its output goes to the test's own: nothing here reads it while the
    // test waits on the driver, and a full pipe would stop the program.
    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
    m_process.start(programCopy(), {QStringLiteral("-xmlfile=") + m_dir.path() + QStringLiteral("/arguments.xml")});
    if (!m_process.waitForStarted(10000)) {
        *error = QStringLiteral("the program did not start: ") + m_process.errorString();
        return false;
    }
    return connectDriver(m_process, error);
}

uint16_t OvTestGui::startRunClient(QProcess& script, const QString& scriptPath, const QProcessEnvironment& extra,
                                   const std::function<bool(const QString& build, uint16_t port)>& beforeStart, QString* error)
{
    // The script runs a service of its own: the fixture's configuration,
    // written by a start, on ports free now.
    if (!m_server.start()) {
        *error = QStringLiteral("the service did not start: ") + QString::fromStdString(m_server.output());
        return 0;
    }
    const uint16_t port = m_server.port();
    if (m_server.stop() != 0) {
        *error = QStringLiteral("the service did not stop");
        return 0;
    }
    if (!prepare(error))
        return 0;
    const QString build = runClientBuild();
    // QFile::link makes a symbolic link and fails if the name is already taken, so this works once
    // per fixture.
    if (!QDir().mkpath(build + QStringLiteral("/app/ovserver")) ||
        !QFile::link(QString::fromStdString(OvTestServer::program()), build + QStringLiteral("/app/ovserver/ovserver"))) {
        *error = QStringLiteral("cannot link the service into ") + build;
        return 0;
    }
    if (beforeStart && !beforeStart(build, port)) {
        *error = QStringLiteral("cannot prepare ") + build;
        return 0;
    }
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("RUN_CONFIG"), QString::fromStdString(m_server.configFile()));
    env.insert(QStringLiteral("RUN_DATA"), m_dir.path() + QStringLiteral("/service-data"));
    env.insert(QStringLiteral("RUN_PROGRAM"), programCopy());
    // Inserted last, so a test's extra variables win over the ones set above.
    env.insert(extra);
    script.setProcessChannelMode(QProcess::ForwardedChannels);
    script.setProcessEnvironment(env);
    // The script gets the build folder as its first argument. The QProcess belongs to the caller,
    // who also has to wait for its end.
    script.start(QStringLiteral("bash"), {scriptPath, build});
    if (!script.waitForStarted(10000)) {
        *error = QStringLiteral("the script did not start");
        return 0;
    }
    return connectDriver(script, error) ? port : 0;
}

bool OvTestGui::connectDriver(QProcess& process, QString* error)
{
    // The driver listens once the application object is built.
    const QString socketPath = environment().value(QStringLiteral("OV_GUI_DRIVER_SOCKET"));
    m_socket = std::make_unique<QLocalSocket>();
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        m_socket->connectToServer(socketPath);
        if (m_socket->waitForConnected(1000))
            break;
        m_socket->abort();
        // Gives up as soon as the process ends rather than after the full minute. The 100 ms are
        // also the pause between tries, since connecting to a socket that does not exist yet fails
        // at once.
        if (process.state() == QProcess::NotRunning || process.waitForFinished(100)) {
            *error = QStringLiteral("the program ended with %1").arg(process.exitCode());
            return false;
        }
    }
    // The loop also ends when time runs out, hence the state check. The ping shows that the driver
    // answers commands, not just that the connection was accepted.
    if (m_socket->state() != QLocalSocket::ConnectedState || command({QStringLiteral("ping")}) != "ok") {
        *error = QStringLiteral("the driver did not answer");
        return false;
    }
    return true;
}

QByteArray OvTestGui::command(const QStringList& words, int timeoutMs)
{
    if (!m_socket || m_socket->state() != QLocalSocket::ConnectedState)
        return "error no answer";
    m_socket->write(encodedLine(words) + '\n');
    QDeadlineTimer deadline(timeoutMs);
    // An answer may arrive in pieces, so waiting goes on until a whole line is there. The waits
    // share one deadline: with 60000 ms given and 20000 used, the next lasts at most 40000.
    while (!m_socket->canReadLine()) {
        const qint64 left = deadline.remainingTime();
        if (left == 0 || !m_socket->waitForReadyRead(static_cast<int>(left)))
            break;
    }
    if (!m_socket->canReadLine())
        return "error no answer";
    return m_socket->readLine().trimmed();
}

QStringList OvTestGui::values(const QStringList& words, int timeoutMs)
{
    const QByteArray answer = command(words, timeoutMs);
    if (!answer.startsWith("ok"))
        return {};
    QStringList found;
    // Split before decoding, so an encoded space stays inside its word: "ok 3 a%20b" gives "3" and
    // "a b", index 0 being the ok itself. A bare "ok" and an error both give an empty list; ok()
    // tells them apart.
    const QList<QByteArray> parts = answer.split(' ');
    for (int i = 1; i < parts.size(); ++i)
        found << QString::fromUtf8(QByteArray::fromPercentEncoding(parts[i]));
    return found;
}

bool OvTestGui::typeInto(const QString& target, const QString& text)
{
    if (!ok({QStringLiteral("click"), target}))
        return false;
    constexpr int kTries = 3;
    for (int tries = 0; tries < kTries; ++tries) {
        // Ctrl+A selects what is there, so typing replaces it and a retry does not append. A
        // failed command returns at once; only a field that reads back differently is tried again,
        // three times in all.
        if (!ok({QStringLiteral("key"), target, QStringLiteral("Ctrl+A")}) ||
            !ok({QStringLiteral("type"), target, text}))
            return false;
        if (values({QStringLiteral("text"), target}).value(0) == text)
            return true;
    }
    return false;
}

QString OvTestGui::grab(const QString& target, const QString& name)
{
    if (!QDir().mkpath(m_options.artifacts))
        return QString();
    const QString path = m_options.artifacts + QLatin1Char('/') + name + QStringLiteral(".png");
    return ok({QStringLiteral("grab"), target, path}) ? path : QString();
}

bool OvTestGui::close()
{
    // The driver connection is dropped first, so command returns "error no answer" from here until
    // connectDriver succeeds again.
    m_socket.reset();
    return sendInstanceLineTo(runtimeDir() + QStringLiteral("/Brimwater/Brimwater.socket"), "CloseMainWidget");
}

int OvTestGui::quit()
{
    // A run that has already ended reports its code without a close line. After startRunClient
    // this path is taken too, as m_process was never started: there, call close and wait for the
    // script.
    if (m_process.state() == QProcess::NotRunning)
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    close();
    // The result of close is not needed: if the line was not taken, the wait runs out and the
    // program is killed. A crash also gives -1, which keeps it apart from an ordinary exit.
    if (!m_process.waitForFinished(30000)) {
        m_process.kill();
        m_process.waitForFinished(10000);
        return -1;
    }
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

