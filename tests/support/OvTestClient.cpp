/*
 * Runs one client program as a child and talks to it line by line. start() turns the fixture's
 * settings into a fresh client.xml and an argument list, then launches the program through
 * m_program, directly or behind the unprivileged prefix. After that, command(), ok(), quit(),
 * kill() and signal() pass straight to m_program, and records() parses the answer to one command.
 * Settings are read only in start(), so a change takes effect at the next launch.
 */
#include "OvTestClient.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "OvTestServer.h"
#include "OvTestUnprivileged.h"

#ifndef OV_TEST_CLIENT_PROGRAM
#error "OV_TEST_CLIENT_PROGRAM names the ovtestclient program of this build"
#endif

OvTestClient::OvTestClient(const OvTestServer& server, int restartDelayMs, std::string logLevel)
    : m_server(server), m_restartDelayMs(restartDelayMs), m_logLevel(std::move(logLevel))
{
}

bool OvTestClient::start()
{
    if (m_program.isRunning())
        return false;
    // An index past the end of the server's list falls back to the server's fixed user name and
    // password: with two accounts, index 2 does so.
    const OvTestServer::Account* account =
        m_account < m_server.accounts().size() ? &m_server.accounts()[m_account] : nullptr;
    const std::string domain = OvTestServer::kDomain;
    const std::string user = account ? account->userName : OvTestServer::kUserName;
    const std::string password = account ? account->password : OvTestServer::kPassword;
    const std::string config = m_dir.file("client.xml");
    {
        // The inner scope closes the stream, so the whole configuration is on disk before the
        // program is started to read it.
        std::ofstream out(config, std::ios::trunc);
        out << "<ovtestclient>\n"
               "  <log_manager level=\"" << OvTestServer::xmlEscaped(m_logLevel)
            << "\" include_name=\"true\"><appender type=\"stderr\"/></log_manager>\n"
               "  <login domain=\"" << OvTestServer::xmlEscaped(domain) << "\" username=\"" << OvTestServer::xmlEscaped(user)
            << "\" password=\"" << OvTestServer::xmlEscaped(password) << "\"/>\n";
        // The desktop program's configuration names no local volume: its
        // start sets the volume up.
        if (!m_desktopVolume)
            out << "  <volume_manager>\n"
                   "    <local_volume mount_point=\"/\">\n"
                   "      <database type=\"Sqlite\" path=\"${DataDirectory}\" name=\"client.sqlite\"/>\n"
                   "    </local_volume>\n"
                   "  </volume_manager>\n";
        // A port set by the test replaces only the number; the host is still the server's, so a
        // relay has to listen there.
        out << "  <sync_manager><sync_server hostname=\"" << m_server.host() << "\" port=\"" << (m_serverPort ? m_serverPort : m_server.port())
            << "\" ssl=\"false\"/></sync_manager>\n"
            << m_extraConfig << "</ovtestclient>\n";
    }
    ::chmod(config.c_str(), 0600);

    const std::string logFile = m_dir.file("client.log");
    std::vector<std::string> args = {"--restart-delay-ms", std::to_string(m_restartDelayMs), "--download-page-size",
                                     std::to_string(m_downloadPageSize)};
    if (m_desktopVolume)
        args.push_back("--desktop-volume");
    if (m_powerLossLog)
        args.push_back("--power-loss-log");
    // Without a home, the data directory is passed as a second positional argument after the
    // configuration. With one, only the configuration is positional and the directories go in as
    // options.
    if (m_home.empty()) {
        args.insert(args.end(), {config, dataDirectory()});
    } else {
        args.insert(args.end(), {"--home", m_home});
        if (!m_dataHome.empty())
            args.insert(args.end(), {"--data-home", m_dataHome});
        args.push_back(config);
    }
    if (!m_unprivileged)
        return m_program.start(OV_TEST_CLIENT_PROGRAM, args, logFile);
    // The program reads its configuration and keeps its data here: both
    // must be the user's it runs as.
    {
        // Opening in append mode creates the log if it is absent and keeps earlier content. It
        // must exist before the folder is handed over, so that it is handed over along with the
        // rest.
        std::ofstream touch(logFile, std::ios::app);
    }
    if (!m_dataHome.empty()) {
        std::error_code error;
        std::filesystem::create_directories(m_dataHome, error);
    }
    // Hand-over comes after the configuration, log and data home have been created, since files
    // made later by this process would still belong to its own user.
    if (!OvTestUnprivileged::handOver(m_dir.path()) || (!m_home.empty() && !OvTestUnprivileged::handOver(m_home)) ||
        (!m_dataHome.empty() && !OvTestUnprivileged::handOver(m_dataHome)))
        return false;
    // The prefix command becomes the program to start, and the client's path and arguments follow
    // as its arguments. The first word is therefore split off, because start() takes the program
    // separately.
    std::vector<std::string> words = OvTestUnprivileged::programPrefix();
    words.push_back(OV_TEST_CLIENT_PROGRAM);
    words.insert(words.end(), args.begin(), args.end());
    const std::string program = words.front();
    words.erase(words.begin());
    return m_program.start(program, words, logFile);
}

std::vector<std::string> OvTestClient::command(const std::string& line, int timeoutSeconds)
{
    return m_program.command(line, timeoutSeconds);
}

bool OvTestClient::ok(const std::string& line, int timeoutSeconds) { return m_program.ok(line, timeoutSeconds); }

std::map<std::string, std::string> OvTestClient::records()
{
    std::map<std::string, std::string> found;
    std::vector<std::string> answer = command("list");
    // The last line is the status, not a record. It is dropped unread, so an "error" answer with
    // no data lines gives an empty map.
    answer.pop_back();
    for (const std::string& entry : answer) {
        // Only the first space separates: "note hello world" maps note to "hello world", and a
        // line without a space becomes a name with an empty value. A repeated name keeps its last
        // value.
        const size_t space = entry.find(' ');
        found[entry.substr(0, space)] = space == std::string::npos ? "" : entry.substr(space + 1);
    }
    return found;
}

// The limit is in milliseconds, unlike the seconds of command(): (300 + 60) * 1000 = 360000.
int OvTestClient::quit()
{
    // The answer may take as long as any command; the exit a minute more.
    return m_program.quit((kCommandTimeoutSeconds + 60) * 1000);
}

void OvTestClient::kill() { m_program.kill(); }

void OvTestClient::signal(int signal) { m_program.signal(signal); }

// Reads the file afresh on each call, so it also works while the client runs or after it was
// killed, and shows what has reached the file by then.
std::string OvTestClient::log() const
{
    std::ifstream in(m_dir.file("client.log"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
