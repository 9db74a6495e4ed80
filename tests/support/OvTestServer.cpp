#include "OvTestServer.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "OvTestCertificate.h"
#include "OvTestPort.h"

extern char** environ;

#ifndef OV_SERVER_PROGRAM
#error "OV_SERVER_PROGRAM must name the ovserver program under test"
#endif

const char* const OvTestServer::kDomain = "orvantide.com";
const char* const OvTestServer::kUserName = "demo@orvantide.com";
const char* const OvTestServer::kPassword = "test-password-3141";
const char* const OvTestServer::kDisplayName = "Demo User";

namespace {

// What ovserver writes to standard output once it listens.
const char* const kReadyLine = "ovserver: ready";

void replaceAll(std::string& text, const std::string& token, const std::string& value)
{
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
        text.replace(at, token.size(), value);
}

} // namespace

std::string OvTestServer::xmlEscaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}


OvTestServer::OvTestServer() : OvTestServer(Options()) {}

OvTestServer::OvTestServer(Options options) : m_options(std::move(options))
{
    if (m_options.accounts.empty())
        m_options.accounts.push_back({kUserName, kPassword, kDisplayName});
    pickPorts();
}

void OvTestServer::pickPorts()
{
    m_port = ovTestFreeLoopbackPort();
    do {
        m_sslPort = ovTestFreeLoopbackPort();
    } while (m_sslPort == m_port && m_port != 0);
}

OvTestServer::~OvTestServer()
{
    // A server the test left running must still end cleanly: a crash or a
    // hang at stop is a fault of the service, whatever the test checked.
    if (m_pid > 0) {
        const int code = stop();
        if (code != 0)
            ADD_FAILURE() << "ovserver ended with exit code " << code << " when stopped:\n" << output();
    }
    if (m_reader.joinable())
        m_reader.join();
}

OvTestServer::Options OvTestServer::clientService()
{
    Options options;
    options.ssl = false;
    options.extraConfig = "  <served_channels>\n"
                          "    <channel type=\"OvVolumeRelayServer\" role=\"server\"/>\n"
                          "    <channel type=\"OvVolumeBootstrapChannel\" role=\"server\"/>\n"
                          "    <channel type=\"OvFileChannel\" role=\"server\"/>\n"
                          "  </served_channels>\n";
    return options;
}

std::string OvTestServer::program() { return OV_SERVER_PROGRAM; }

OvServerAddr OvTestServer::address(bool ssl) const
{
    m_portsShown = true;
    return OvServerAddr(L"127.0.0.1", ssl ? m_sslPort : m_port, ssl);
}

OvLoginInfo OvTestServer::login(size_t account) const
{
    OvLoginInfo login;
    login.setDomain(ovFromOsString(kDomain));
    login.setUsername(ovFromOsString(m_options.accounts.at(account).userName));
    login.setPassword(ovFromOsString(m_options.accounts.at(account).password));
    return login;
}

std::string OvTestServer::generatedConfig() const
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ovserver>\n";
    xml += "  <log_manager level=\"" + xmlEscaped(m_options.logLevel) + "\" include_name=\"true\">\n"
           "    <appender type=\"stderr\"/>\n"
           "  </log_manager>\n";
    xml += "  <listen address=\"127.0.0.1\" port=\"@PORT@\"/>\n";
    if (m_options.ssl) {
        xml += "  <listen address=\"127.0.0.1\" port=\"@SSL_PORT@\" ssl=\"true\"/>\n";
        xml += "  <ssl cert=\"@CERT@\" key=\"@KEY@\"/>\n";
    }
    // Test programs announce agents of their own choosing.
    xml += "  <capabilities>\n"
           "    <capability key=\"orvantide.agent\" name=\"*\" majorVersion=\"1\" minorVersion=\"0\"/>\n"
           "  </capabilities>\n";
    // The user records live in a server volume over SQLite in the data
    // directory, unless the test configures volumes of its own.
    if (m_options.extraConfig.find("<volume_manager") == std::string::npos)
        xml += "  <volume_manager server_type=\"volume\">\n"
               "    <local_volume mount_point=\"/\" id=\"1\" server=\"true\">\n"
               "      <database type=\"Sqlite\" path=\"@DATA_DIR@\"/>\n"
               "    </local_volume>\n"
               "  </volume_manager>\n";
    xml += std::string("  <user_database domain=\"") + kDomain + "\">\n";
    for (const Account& account : m_options.accounts) {
        xml += "    <user username=\"" + xmlEscaped(account.userName) + "\" password=\"" +
               xmlEscaped(account.password) + "\" displayname=\"" + xmlEscaped(account.displayName) +
               "\" roles=\"" + std::to_string(account.roles) + "\" fileQuota=\"" +
               std::to_string(account.fileQuota) + "\"";
        if (account.userId != 0)
            xml += " id=\"" + std::to_string(account.userId) + "\"";
        xml += "/>\n";
    }
    xml += "  </user_database>\n";
    xml += m_options.extraConfig;
    xml += "</ovserver>\n";
    return xml;
}

std::string OvTestServer::configText() const
{
    std::string text = m_options.configText.empty() ? generatedConfig() : m_options.configText;
    replaceAll(text, "@PORT@", std::to_string(m_port));
    replaceAll(text, "@SSL_PORT@", std::to_string(m_sslPort));
    replaceAll(text, "@DATA_DIR@", dataDirectory());
    replaceAll(text, "@CERT@", OvTestCertificate::instance().certificateFile());
    replaceAll(text, "@KEY@", OvTestCertificate::instance().privateKeyFile());
    return text;
}

bool OvTestServer::start()
{
    // The ports were free when they were picked, but until the server binds
    // them any other process on the machine (parallel tests) may take one,
    // and the server then ends with "listen failed". While the test has not
    // seen the ports, nothing depends on them: the start is tried again on
    // fresh ones. A test that has read them (to hold one, or to tell a client
    // before the start) gets the failure as it is.
    constexpr int kPortAttempts = 5;
    for (int attempt = 1;; ++attempt) {
        if (startOnce())
            return true;
        if (m_portsShown || m_pid > 0 || attempt == kPortAttempts ||
            output().find("listen failed") == std::string::npos)
            return false;
        pickPorts();
    }
}

bool OvTestServer::startOnce()
{
    if (m_pid > 0 || m_port == 0 || m_sslPort == 0)
        return false;
    {
        // The configuration holds passwords: private from the first byte.
        const int fd = ::open(configFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0)
            return false;
        const std::string text = configText();
        const bool written = ::fchmod(fd, m_options.configMode) == 0 &&
                             ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fd);
        if (!written)
            return false;
    }

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    // Everything exec needs is built before fork: the child makes system
    // calls only.
    std::string exe = program();
    std::string dataOption = "--data-dir";
    std::string data = dataDirectory();
    std::string config = configFile();
    char* argv[] = {exe.data(), dataOption.data(), data.data(), config.data(), nullptr};
    struct rlimit fileLimit = {};
    if (m_options.fileLimit != 0) {
        ::getrlimit(RLIMIT_NOFILE, &fileLimit);
        // Soft and hard, as the shell's ulimit -n: the event loop raises a
        // soft limit to the hard one.
        fileLimit.rlim_cur = fileLimit.rlim_max = std::min<rlim_t>(m_options.fileLimit, fileLimit.rlim_max);
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A test process that dies leaves no server behind.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        // The test's own sockets and files stay with the test.
        ::close_range(3, ~0U, 0);
        // The test process may block or ignore signals on its threads; the
        // server starts from the defaults.
        for (int signal : {SIGTERM, SIGINT, SIGPIPE})
            ::signal(signal, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (fileLimit.rlim_cur != 0 && ::setrlimit(RLIMIT_NOFILE, &fileLimit) != 0)
            ::_exit(126);
        ::execve(argv[0], argv, environ);
        ::_exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return false;
    }
    m_pid = pid;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_output.clear();
        m_outputClosed = false;
    }
    if (m_reader.joinable())
        m_reader.join();
    const int readFd = fds[0];
    m_reader = std::thread([this, readFd] { drain(readFd); });

    std::unique_lock<std::mutex> guard(m_lock);
    m_changed.wait_for(guard, kPatience,
                       [&] { return m_outputClosed || m_output.find(kReadyLine) != std::string::npos; });
    if (m_output.find(kReadyLine) != std::string::npos)
        return true;
    const bool ended = m_outputClosed;
    guard.unlock();
    if (ended)
        reap(false);
    return false;
}

void OvTestServer::drain(int fd)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        std::lock_guard<std::mutex> guard(m_lock);
        m_output.append(buffer, static_cast<size_t>(n));
        m_changed.notify_all();
    }
    ::close(fd);
    std::lock_guard<std::mutex> guard(m_lock);
    m_outputClosed = true;
    m_changed.notify_all();
}

int OvTestServer::reap(bool kill)
{
    if (m_pid <= 0)
        return m_exitCode;
    if (kill)
        ::kill(m_pid, SIGKILL);
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_exitCode = (!kill && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    m_pid = -1;
    if (m_reader.joinable())
        m_reader.join();
    return m_exitCode;
}

bool OvTestServer::freeze()
{
    if (m_pid <= 0 || ::kill(m_pid, SIGSTOP) != 0)
        return false;
    int status = 0;
    pid_t seen;
    while ((seen = ::waitpid(m_pid, &status, WUNTRACED)) < 0 && errno == EINTR) {
    }
    return seen == m_pid && WIFSTOPPED(status);
}

void OvTestServer::thaw()
{
    if (m_pid > 0)
        ::kill(m_pid, SIGCONT);
}

int OvTestServer::waitForExit()
{
    if (m_pid <= 0)
        return m_exitCode;
    bool ended;
    {
        std::unique_lock<std::mutex> guard(m_lock);
        ended = m_changed.wait_for(guard, kPatience, [&] { return m_outputClosed; });
    }
    return reap(!ended);
}

int OvTestServer::stop(int signal)
{
    if (m_pid <= 0)
        return m_exitCode;
    ::kill(m_pid, signal);
    return waitForExit();
}

size_t OvTestServer::connectionCount() const
{
    // Lines of "sl local_address rem_address st ...": the address as hex
    // IP and port, state 01 established. The server's end of a connection
    // has the port it listens on as its local port.
    size_t count = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            if (!(fields >> slot >> local >> remote >> state) || state != "01")
                continue;
            const size_t colon = local.rfind(':');
            if (colon == std::string::npos)
                continue;
            const unsigned long port = std::stoul(local.substr(colon + 1), nullptr, 16);
            if (port == m_port || (m_options.ssl && port == m_sslPort))
                ++count;
        }
    }
    return count;
}

std::string OvTestServer::output()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_output;
}

bool OvTestServer::waitForOutput(const std::string& text, std::chrono::seconds patience)
{
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, patience, [&] { return m_output.find(text) != std::string::npos; });
}

bool OvTestServer::waitForOutputTimes(const std::string& text, size_t times, std::chrono::seconds patience)
{
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, patience, [&] {
        size_t found = 0;
        for (size_t at = m_output.find(text); at != std::string::npos && found < times; at = m_output.find(text, at + 1))
            ++found;
        return found >= times;
    });
}
