#include "OvTestTinyproxy.h"

#include <chrono>
#include <csignal>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "OvTempDir.h"
#include "OvTestPort.h"

namespace {

bool accepts(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

} // namespace

OvTestTinyproxy::OvTestTinyproxy(const std::string& user, const std::string& password)
    : m_dir(std::make_unique<OvTempDir>())
{
    // The port was free when picked, but another process (parallel tests)
    // may take it before the proxy binds it; the proxy then ends, and is
    // started again on a fresh port.
    for (int attempt = 0; attempt < 5 && m_pid <= 0; ++attempt) {
        m_port = ovTestFreeLoopbackPort();
        if (m_port == 0 || !launch(user, password))
            break;
    }
    if (m_pid <= 0)
        m_port = 0;
}

bool OvTestTinyproxy::launch(const std::string& user, const std::string& password)
{
    const std::string config = m_dir->file("tinyproxy.conf");
    ovTestWriteFile(config, "Port " + std::to_string(m_port) +
                                "\n"
                                "Listen 127.0.0.1\n"
                                "Timeout 60\n"
                                "MaxClients 20\n"
                                "LogFile \"" + m_dir->file("tinyproxy.log") + "\"\n"
                                "LogLevel Info\n"
                                "PidFile \"" + m_dir->file("tinyproxy.pid") + "\"\n"
                                "Allow 127.0.0.1\n"
                                "BasicAuth " + user + " " + password + "\n");
    m_pid = ::fork();
    if (m_pid == 0) {
        // -d: stay in the foreground, so that this pid is the proxy's.
        ::execlp("tinyproxy", "tinyproxy", "-d", "-c", config.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (m_pid < 0)
        return false;
    // A process of its own has no latch to wait on: try its port until it
    // answers, or it died.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!accepts(m_port)) {
        int status = 0;
        const bool ended = ::waitpid(m_pid, &status, WNOHANG) == m_pid;
        if (ended || std::chrono::steady_clock::now() > deadline) {
            if (!ended) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
            }
            m_pid = -1;
            // Worth another port only when the proxy ran and ended by itself.
            return ended && !(WIFEXITED(status) && WEXITSTATUS(status) == 127);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The port answers; it is the proxy's only while the proxy still runs.
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
        m_pid = -1;
    return true;
}

OvTestTinyproxy::~OvTestTinyproxy()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
}

std::string OvTestTinyproxy::log() const
{
    return ovTestReadFile(m_dir->file("tinyproxy.log"));
}
