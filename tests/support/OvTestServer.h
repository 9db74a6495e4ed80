// The server host program (ovserver) as a child process on 127.0.0.1, for
// end-to-end tests that need the service on the other end of a real
// connection.
//
//     OvTestServer server;                       // a demo account, plain + SSL
//     ASSERT_TRUE(server.start()) << server.output();
//     ... connect to server.host():server.port() (or sslPort()), log in with
//         server.login() ...
//     EXPECT_EQ(0, server.stop());               // SIGTERM, then its exit code
//
// The server ends with the test process (and with the thread that called
// start, so call it on the test's own thread). It inherits none of the test
// process's descriptors.
//
// The constructor picks two free loopback ports and makes a temporary
// directory (the configuration file, the data directory "data" and the test
// certificate live there; everything goes with the fixture). start() writes
// the configuration, starts ovserver and waits until it reports that it
// listens, or until it ends (a refused start); a port taken meanwhile by
// another process makes it try fresh ones, unless the test has read the
// ports already. stop() sends SIGTERM and
// waits for the exit; a server that does not end within the patience is
// killed (stop then reports -1). The destructor stops a running server and
// fails the test unless it exits with 0.
//
// The generated configuration listens on both ports (the SSL one with the
// process's test certificate), logs at info level (Options::logLevel) to
// standard error, accepts
// every client agent, keeps its records in a server volume over SQLite at
// "/" in the data directory (unless Options::extraConfig has a
// "volume_manager" section of its own) and lists the accounts in
// "user_database", which the server creates as users at its start. A role's
// own sections go in Options::extraConfig. Options::configText replaces the
// whole configuration (its tokens @PORT@, @SSL_PORT@, @DATA_DIR@, @CERT@ and
// @KEY@ are replaced by the fixture's values).
//
// Everything the server writes (standard output and error) is kept and can
// be read or waited for. One thread of the fixture drains it; nothing else
// runs in the test process on the fixture's behalf.
#pragma once

#include <atomic>
#include <chrono>
#include <csignal>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

#include "OvLoginInfo.h"
#include "OvServerAddr.h"
#include "OvTempDir.h"

class OvTestServer {
public:
    struct Account {
        std::string userName;
        std::string password;
        std::string displayName;
        // 0: assigned by the server.
        uint32_t userId = 0;
        uint32_t roles = 1;
        // Bytes of file storage; -1 is unlimited.
        int64_t fileQuota = 1073741824;
    };

    struct Options {
        // Also listen with SSL on sslPort().
        bool ssl = true;
        // Empty: one account, kUserName / kPassword.
        std::vector<Account> accounts;
        // XML elements added inside the generated configuration's root.
        std::string extraConfig;
        // Non-empty: the whole configuration instead of the generated one.
        std::string configText;
        // The configuration file's permissions.
        mode_t configMode = 0600;
        // The log level of the generated configuration ("debug3" logs all).
        std::string logLevel = "info";
        // Non-zero: the server's limit of open descriptors (RLIMIT_NOFILE,
        // soft and hard).
        unsigned fileLimit = 0;
        // Non-empty: the data directory passed to the server instead of one
        // in the fixture's directory.
        std::string dataDirectory;
    };

    static const char* const kDomain;
    static const char* const kUserName;
    static const char* const kPassword;
    static const char* const kDisplayName;
    // How long start waits to hear that the server listens, and stop for
    // the exit.
    static constexpr std::chrono::seconds kPatience{60};

    // Plain only, serving the channels a client of the service opens: the
    // volume relay, new volume ids and file content.
    static Options clientService();

    OvTestServer();
    explicit OvTestServer(Options options);
    ~OvTestServer();
    OvTestServer(const OvTestServer&) = delete;
    OvTestServer& operator=(const OvTestServer&) = delete;

    // True once the server listens; false when it ended first or did not
    // report within the patience (output() tells why).
    bool start();
    // SIGTERM (or the signal given) and the exit code (-1: killed by a
    // signal or after the patience). Without a running server: the code it
    // ended with.
    int stop(int signal = SIGTERM);
    // Waits for the server to end by itself; its exit code (-1 as above).
    int waitForExit();
    bool isRunning() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    // SIGSTOP, returning once every thread of the server has stopped: the
    // kernel wakes a single thread to take a stop, so until it has run the
    // others can still answer a request sent after kill() returned. False
    // when the server is not running or ended instead.
    bool freeze();
    // SIGCONT.
    void thaw();

    const char* host() const { return "127.0.0.1"; }
    // Once a test has read the ports, start() keeps them (see start).
    uint16_t port() const { m_portsShown = true; return m_port; }
    uint16_t sslPort() const { m_portsShown = true; return m_sslPort; }
    OvServerAddr address(bool ssl = false) const;

    // Text as an XML attribute value.
    static std::string xmlEscaped(const std::string& text);

    // An account's credentials (the first account's by default), for a
    // client's login handler.
    OvLoginInfo login(size_t account = 0) const;
    const std::vector<Account>& accounts() const { return m_options.accounts; }

    const std::string& directory() const { return m_dir.path(); }
    std::string dataDirectory() const
    {
        return m_options.dataDirectory.empty() ? m_dir.file("data") : m_options.dataDirectory;
    }
    std::string configFile() const { return m_dir.file("ovserver.xml"); }
    // The configuration as written by start.
    std::string configText() const;

    // The connections the server holds on its plain and SSL ports now, as the
    // system's socket table shows them (established TCP on 127.0.0.1).
    size_t connectionCount() const;

    // What the server wrote so far.
    std::string output();
    // Waits until the output holds the text.
    bool waitForOutput(const std::string& text, std::chrono::seconds patience = kPatience);
    // Until the output holds the text at least that many times: a line the
    // service logs after its reply may reach the output after the reply.
    bool waitForOutputTimes(const std::string& text, size_t times, std::chrono::seconds patience = kPatience);

    // The path of the ovserver program under test.
    static std::string program();

private:
    std::string generatedConfig() const;
    void pickPorts();
    bool startOnce();
    void drain(int fd);
    int reap(bool kill);

    Options m_options;
    OvTempDir m_dir;
    uint16_t m_port = 0;
    uint16_t m_sslPort = 0;
    // Clients on several threads read the ports at once.
    mutable std::atomic<bool> m_portsShown{false};
    pid_t m_pid = -1;
    int m_exitCode = -1;
    std::thread m_reader;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::string m_output;
    bool m_outputClosed = false;
};
