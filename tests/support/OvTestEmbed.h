// The client API's embedding program (the ovembed of this build) as a child
// process: a program that sees the core only through the API's headers,
// driven like OvTestClient. Its commands and event lines are the program's
// own (tests/sdk/ovembed):
//
//     OvTestServer server;  ASSERT_TRUE(server.start());
//     OvTestEmbed embed("127.0.0.1", server.port());
//     ASSERT_TRUE(embed.start()) << embed.log();
//     ASSERT_TRUE(embed.ok("connect"));
//     std::vector<std::string> seen = embed.command("wait connection 2 20");
//
// Its data directory is a temporary folder of the fixture, with an
// "sdk.conf" that sends the core's log to log() and holds the test's own
// elements.
#pragma once

#include <string>
#include <vector>

#include "OvTempDir.h"
#include "OvTestLineProgram.h"

class OvTestEmbed {
public:
    static constexpr int kCommandTimeoutSeconds = 120;

    OvTestEmbed(std::string host, int port);

    // XML elements added inside the configuration's root, from the next
    // start on.
    void setExtraConfig(const std::string& xml) { m_extraConfig = xml; }
    // The client's start mode (0 Berkeley DB databases, 1 in-memory ones),
    // from the next start on.
    void setStartMode(int mode) { m_startMode = mode; }

    // Starts the program; false when it ended or stayed silent for a minute.
    bool start();
    // The command's answer, every line; the last is "error no answer" when
    // none came within the time-out or the program ended.
    std::vector<std::string> command(const std::string& line, int timeoutSeconds = kCommandTimeoutSeconds);
    // True when the command's last line begins with "ok".
    bool ok(const std::string& line, int timeoutSeconds = kCommandTimeoutSeconds);
    // True once an event line that begins with the words of event has been
    // printed: one seen by an earlier wait counts at once, else the program
    // waits up to seconds for it. Every event line printed is kept (seen()).
    bool heard(const std::string& event, int seconds);
    // The event lines printed so far, one a line.
    std::string seen() const;
    // "quit", then the exit code; -1 when it had not ended within timeoutMs
    // and was killed.
    int quit(int timeoutMs = 60000) { return m_program.quit(timeoutMs); }
    void kill() { m_program.kill(); }
    bool isRunning() const { return m_program.isRunning(); }

    std::string log() const;
    std::string dataDirectory() const { return m_dir.file("data"); }

private:
    std::string m_host;
    int m_port;
    std::string m_extraConfig;
    int m_startMode = 0;
    OvTempDir m_dir;
    OvTestLineProgram m_program;
    std::vector<std::string> m_seen;
};
