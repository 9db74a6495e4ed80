/*
 * Runs the embedding program as a child and talks to it line by line. start() writes the
 * configuration, then launches the program on it; command() and ok() pass straight through to
 * m_program, while heard() builds on command() and gathers event lines in m_seen, which carries
 * over from one call to the next.
 */
#include "OvTestEmbed.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#ifndef OV_EMBED_PROGRAM
#error "OV_EMBED_PROGRAM names the ovembed program of this build"
#endif

OvTestEmbed::OvTestEmbed(std::string host, int port) : m_host(std::move(host)), m_port(port) {}

bool OvTestEmbed::start()
{
    if (m_program.isRunning())
        return false;
    const std::string data = dataDirectory();
    std::filesystem::create_directories(data);
    {
        // The inner block closes the stream, so the file is completely written before the program
        // starts.
        std::ofstream out(data + "/sdk.conf", std::ios::trunc);
        out << "<sdk>\n"
               "  <log_manager level=\"info\" include_name=\"true\"><appender type=\"stderr\"/></log_manager>\n"
            << m_extraConfig << "</sdk>\n";
    }
    return m_program.start(OV_EMBED_PROGRAM, {data, m_host, std::to_string(m_port), std::to_string(m_startMode)},
                           m_dir.file("embed.log"));
}

std::vector<std::string> OvTestEmbed::command(const std::string& line, int timeoutSeconds)
{
    return m_program.command(line, timeoutSeconds);
}

bool OvTestEmbed::ok(const std::string& line, int timeoutSeconds) { return m_program.ok(line, timeoutSeconds); }

bool OvTestEmbed::heard(const std::string& event, int seconds)
{
    // The program's own rule: the whole line, or its first words.
    const auto matches = [&](const std::string& line) {
        // The added space keeps whole words: "connection 2" matches "connection 2 up" but not
        // "connection 20".
        return line == event || line.compare(0, event.size() + 1, event + " ") == 0;
    };
    if (std::any_of(m_seen.begin(), m_seen.end(), matches))
        return true;
    // The command gets 120 seconds more than the wait itself (140 for a wait of 20), so the
    // program's own time-out answers first.
    const std::vector<std::string> answer =
        command("wait " + event + " " + std::to_string(seconds), seconds + kCommandTimeoutSeconds);
    // The last line is the command's status, not an event, so it is left out.
    m_seen.insert(m_seen.end(), answer.begin(), answer.end() - 1);
    return answer.back() == "ok" && std::any_of(m_seen.begin(), m_seen.end(), matches);
}

std::string OvTestEmbed::seen() const
{
    std::string text;
    for (const std::string& line : m_seen)
        text += line + "\n";
    return text;
}

std::string OvTestEmbed::log() const
{
    std::ifstream in(m_dir.file("embed.log"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
