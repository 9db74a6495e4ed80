// A test's child program that answers commands line by line (ovtestclient,
// ovembed): started with its arguments, it prints "ready", then answers each
// command line on standard input with data lines and a last line that begins
// with "ok" or "error". Standard error goes to a log file. The fixtures of
// the programs (OvTestClient, OvTestEmbed) build their arguments on it.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

class OvTestLineProgram {
public:
    OvTestLineProgram() = default;
    // Kills a running program.
    ~OvTestLineProgram();
    OvTestLineProgram(const OvTestLineProgram&) = delete;
    OvTestLineProgram& operator=(const OvTestLineProgram&) = delete;

    // Runs program with args (without the program's own name), standard
    // error appended to logFile, and waits until it prints "ready"; false
    // when it ended or stayed silent for a minute (it is killed then).
    bool start(const std::string& program, const std::vector<std::string>& args, const std::string& logFile);
    // The command's answer, every line; the last is "error no answer" when
    // none came within the time-out (seconds) or the program ended.
    std::vector<std::string> command(const std::string& line, int timeoutSeconds);
    // True when the command's last line begins with "ok".
    bool ok(const std::string& line, int timeoutSeconds);
    // "quit", then the exit code; -1 when it had not answered and ended
    // within timeoutMs in all, and was killed.
    int quit(int timeoutMs);
    // SIGKILL, at once.
    void kill();
    // Sends the signal (SIGSTOP, SIGCONT) to the running program.
    void signal(int signal);
    bool isRunning() const { return m_pid > 0; }
    // The running program's process id (its /proc entry); -1 when none runs.
    pid_t pid() const { return m_pid; }

private:
    bool readLine(std::string& line, int timeoutMs);
    void closePipes();
    int waitExit(int timeoutMs);

    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_buffer;
};
