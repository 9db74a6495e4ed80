// The client roles of the core as a child process (the ovtestclient program
// of this build), for end-to-end tests with more than one client computer on
// one account: each client's services are process-wide, so each runs alone.
//
//     OvTestServer server;  ASSERT_TRUE(server.start());
//     OvTestClient a(server);
//     ASSERT_TRUE(a.start()) << a.log();
//     ASSERT_TRUE(a.ok("save note hello"));
//     std::map<std::string, std::string> records = a.records();
//
// The client logs in with the server's first account (or the one set), keeps
// its records on SQLite in a data directory of its own (or, when told, on the
// desktop program's volume there; the directory outlives kill and start, so a
// killed client can be started again on its data) and writes
// its log to a file (log()). Commands and answers are those of the program:
// one line in, data lines and a last line that begins with "ok" or "error"
// out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <sys/types.h>

#include "OvTempDir.h"
#include "OvTestLineProgram.h"

class OvTestServer;

class OvTestClient {
public:
    static constexpr int kCommandTimeoutSeconds = 300;

    // restartDelayMs: the sync manager's first restart delay (0: its own).
    // logLevel: the level of the log (log()), "info" unless told.
    explicit OvTestClient(const OvTestServer& server, int restartDelayMs = 0, std::string logLevel = "info");
    // A running client is killed with the fixture.
    OvTestClient(const OvTestClient&) = delete;
    OvTestClient& operator=(const OvTestClient&) = delete;

    // Records per page of a download (0: the sync manager's own), from the
    // next start on.
    void setDownloadPageSize(int records) { m_downloadPageSize = records; }
    // The account of the server's list the client logs in with (the first
    // unless told), from the next start on.
    void setAccount(size_t index) { m_account = index; }
    // XML elements added inside the configuration's root, from the next
    // start on (a role's own sections).
    void setExtraConfig(const std::string& xml) { m_extraConfig = xml; }
    // A home of the client's own (HOME, XDG_CONFIG_HOME and XDG_DATA_HOME
    // inside dir), with its data directory at dir/.local/share/ovtest as a
    // user's would be, from the next start on; empty: the fixture's "data"
    // folder and the test's own environment.
    void setHome(const std::string& dir) { m_home = dir; }
    // With a home: the application's data under dir instead (XDG_DATA_HOME
    // set there, the data directory dir/ovtest), from the next start on;
    // empty: inside the home.
    void setDataHome(const std::string& dir) { m_dataHome = dir; }
    // The port of 127.0.0.1 the client connects to from the next start on,
    // in place of the server's (a relay in between); 0: the server's.
    void setServerPort(uint16_t port) { m_serverPort = port; }
    // From the next start on, the local volume is set up as the desktop
    // program sets up its own (Berkeley DB, commits not synced one by one)
    // instead of the tests' SQLite volume (a rollback journal synced at every
    // commit). A data directory holds one or the other: set before the first
    // start.
    void setDesktopVolume(bool desktop) { m_desktopVolume = desktop; }
    // With the desktop volume, from the next start on: its commits stay in
    // the process's log buffer until a flush (and no checkpoint writes
    // them), so that kill() loses what a power loss would lose.
    void setPowerLossLog(bool powerLoss) { m_powerLossLog = powerLoss; }
    // From the next start on, the program runs as the unprivileged user of
    // OvTestUnprivileged (when the test runs as root), so that file
    // permissions bind its engine. start() hands the fixture's folder and
    // the home to that user; the folders above the home must be open to it
    // (OvTestUnprivileged::handOver the test's own temporary folder).
    void setUnprivileged(bool unprivileged) { m_unprivileged = unprivileged; }

    // Starts the program and waits until it reports its services started;
    // false when it ended or stayed silent for a minute.
    bool start();
    // The command's answer, every line; the last is "error no answer" when
    // none came within the time-out (seconds) or the client ended. The
    // time-out only bounds a hung client: a command that does much work (a
    // few thousand saves) can take minutes on a slow, loaded machine, and the
    // wait commands carry the time limits a test means to check.
    std::vector<std::string> command(const std::string& line, int timeoutSeconds = kCommandTimeoutSeconds);
    // True when the command's last line begins with "ok".
    bool ok(const std::string& line, int timeoutSeconds = kCommandTimeoutSeconds);
    // The records of the "list" command: name to value.
    std::map<std::string, std::string> records();
    // "quit", then the exit code (-1 when it had to be killed).
    int quit();
    // SIGKILL, at once.
    void kill();
    // Sends the signal (SIGSTOP, SIGCONT) to the running client.
    void signal(int signal);
    bool isRunning() const { return m_program.isRunning(); }
    // The running program's process id; -1 when it does not run.
    pid_t pid() const { return m_program.pid(); }

    std::string log() const;
    std::string dataDirectory() const
    {
        return m_home.empty() ? m_dir.file("data") : (m_dataHome.empty() ? m_home + "/.local/share" : m_dataHome) + "/ovtest";
    }

private:
    const OvTestServer& m_server;
    int m_restartDelayMs;
    int m_downloadPageSize = 0;
    size_t m_account = 0;
    uint16_t m_serverPort = 0;
    std::string m_extraConfig;
    std::string m_home;
    std::string m_dataHome;
    bool m_unprivileged = false;
    bool m_desktopVolume = false;
    bool m_powerLossLog = false;
    std::string m_logLevel;
    OvTempDir m_dir;
    OvTestLineProgram m_program;
};
