/*
 * Starting builds a temporary folder tree, points the XDG variables at it, forks Xvfb and waits on
 * a pipe for the display number, which then goes into DISPLAY. All of this changes the environment
 * of the calling process, so it has to happen before the Qt application object is made. Stopping
 * ends the server first and then deletes the folders; the destructor does the same.
 */
#include "QOvTestXvfb.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace {

// Mode 0700 keeps other users out. A path that already exists counts as success and keeps the mode
// it has.
bool ov1MakePrivateDir(const std::string& path)
{
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

} // namespace

QOvTestXvfb::~QOvTestXvfb()
{
    stop();
}

bool QOvTestXvfb::start(QString* error)
{
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/ov1gui-XXXXXX";
    if (!::mkdtemp(tmpl)) {
        *error = QStringLiteral("mkdtemp: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    m_tempRoot = QString::fromLocal8Bit(tmpl);
    const std::string root(tmpl);
    const struct { const char* variable; const char* folder; } folders[] = {
        {"XDG_RUNTIME_DIR", "/runtime"}, {"XDG_CONFIG_HOME", "/config"},
        {"XDG_DATA_HOME", "/data"},      {"XDG_CACHE_HOME", "/cache"},
    };
    for (const auto& f : folders) {
        const std::string path = root + f.folder;
        if (!ov1MakePrivateDir(path)) {
            *error = QStringLiteral("mkdir %1 failed").arg(QString::fromStdString(path));
            return false;
        }
        ::setenv(f.variable, path.c_str(), 1);
    }

    int fds[2];
    // Close-on-exec on both ends keeps the pipe out of Xvfb, apart from the duplicate made for it
    // below.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        *error = QStringLiteral("pipe failed");
        return false;
    }
    // Taken before the fork, so that the child can tell whether its parent is still the same
    // process.
    const pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid < 0) {
        *error = QStringLiteral("fork failed");
        return false;
    }
    if (m_pid == 0) {
        // The server ends with the test program, however that ends.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent ended before prctl took effect, no death signal will come; the changed
        // parent id shows it.
        if (::getppid() != parent)
            ::_exit(127);
        ::setpgid(0, 0);
        const int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        }
        const int writeFd = ::dup(fds[1]); // without close-on-exec
        const std::string fdText = std::to_string(writeFd);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fdText.c_str(), "-nolisten", "tcp", "-screen", "0", "1280x1024x24",
                 "-noreset", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);

    // Xvfb writes the display number and a newline once it accepts clients.
    std::string number;
    bool done = false;
    while (!done) {
        pollfd p{fds[0], POLLIN, 0};
        // The 30 seconds apply to each byte, not to the whole wait.
        const int ready = ::poll(&p, 1, 30000);
        if (ready <= 0)
            break;
        char c;
        const ssize_t n = ::read(fds[0], &c, 1);
        // The parent has closed its write end, so a child that exits early, or finds no Xvfb to
        // run, gives 0 here at once instead of a timeout.
        if (n <= 0)
            break;
        if (c == '\n')
            done = true;
        else
            number += c;
    }
    ::close(fds[0]);
    if (!done || number.empty()) {
        *error = QStringLiteral("Xvfb did not report a display");
        stop();
        return false;
    }
    // The bytes "99" and a newline become ":99".
    m_display = QStringLiteral(":") + QString::fromStdString(number);
    ::setenv("DISPLAY", m_display.toLocal8Bit().constData(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // Widgets need no OpenGL; loading the software GL driver cost each GUI
    // process most of a second.
    ::setenv("QT_XCB_GL_INTEGRATION", "none", 1);
    // No desktop's platform theme: the style and font are the fixture's.
    ::unsetenv("QT_QPA_PLATFORMTHEME");
    ::unsetenv("QT_STYLE_OVERRIDE");
    ::unsetenv("WAYLAND_DISPLAY");
    return true;
}

void QOvTestXvfb::stop()
{
    // The test matters: kill with -1 would signal every process the user may signal, and with 0
    // the own process group. Resetting the id after the wait lets stop run again without touching
    // a reused pid.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }
    if (!m_tempRoot.isEmpty()) {
        QDir(m_tempRoot).removeRecursively();
        m_tempRoot.clear();
    }
}

// Call it after QOvTestXvfb::start, because the generic data location follows XDG_DATA_HOME;
// earlier, the file would land in the user's own data folder.
bool ov1WriteServerlessCoreConf()
{
    const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Brimwater");
    if (!QDir().mkpath(dataDir))
        return false;
    QFile conf(dataDir + QStringLiteral("/sdk_override.conf"));
    if (!conf.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray text = "<conf>\n    <log_manager level=\"info\">\n"
                            "        <appender type=\"file\" file_name=\"${DataDirectory}/ov1.log\"/>\n"
                            "    </log_manager>\n</conf>\n";
    return conf.write(text) == text.size();
}
