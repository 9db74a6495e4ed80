/*
 * Runs a child program over two pipes and talks to it in lines. start() forks and execs it, then
 * reads until the line "ready"; command() writes one line and gathers the answer through
 * readLine(), which keeps whatever it read past the current line in m_buffer for the next call.
 * m_pid is above zero from a successful fork until the child is reaped, and the pipes are closed
 * right after the reaping, so the object can start another program.
 */
#include "OvTestLineProgram.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

OvTestLineProgram::~OvTestLineProgram()
{
    if (m_pid > 0)
        kill();
}

bool OvTestLineProgram::start(const std::string& program, const std::vector<std::string>& args,
                              const std::string& logFile)
{
    if (m_pid > 0)
        return false;
    // A program that died must not take the test with it on the next write.
    ::signal(SIGPIPE, SIG_IGN);
    // O_CLOEXEC closes these ends at the exec, while the copies dup2 makes on 0 and 1 stay open. A
    // child that inherited toChild[1] would hold its own input open and never see its end.
    int toChild[2];
    int fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
        ::close(toChild[0]);
        ::close(toChild[1]);
        return false;
    }
    // Built before the fork: the child may only make async-signal-safe calls.
    std::vector<const char*> argv = {program.c_str()};
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls until exec.
        const int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::dup2(toChild[0], 0);
        ::dup2(fromChild[1], 1);
        // When the log cannot be opened the child keeps the test's own standard error.
        if (log >= 0)
            ::dup2(log, 2);
        ::execv(argv[0], const_cast<char* const*>(argv.data()));
        ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    // Both child ends are closed by now, fork or no fork. If the parent still held fromChild[1], a
    // dead child would never show as end of file in readLine().
    if (pid < 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        return false;
    }
    m_pid = pid;
    m_in = toChild[1];
    m_out = fromChild[0];
    m_buffer.clear();
    std::string line;
    // Other lines before "ready" are dropped, and each one starts a new minute. A failed exec
    // leaves through _exit(127), which closes the pipe and ends this loop at once.
    while (readLine(line, 60000)) {
        if (line == "ready")
            return true;
    }
    kill();
    return false;
}

bool OvTestLineProgram::readLine(std::string& line, int timeoutMs)
{
    // One deadline covers the whole call, so an interrupted poll or a line that arrives in pieces
    // does not start the time anew.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The buffer is searched before the clock and the pipe are looked at: after a read of
        // "a\nok\n" this call returns "a", and the next returns "ok" even with no time left.
        const size_t newline = m_buffer.find('\n');
        if (newline != std::string::npos) {
            line = m_buffer.substr(0, newline);
            m_buffer.erase(0, newline + 1);
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (m_out < 0 || left <= 0)
            return false;
        pollfd fd{m_out, POLLIN, 0};
        const int ready = ::poll(&fd, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char chunk[4096];
        const ssize_t n = ::read(m_out, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero is end of file: the other end is closed. A last piece without a line feed is not
        // handed out as a line.
        if (n <= 0)
            return false;
        m_buffer.append(chunk, static_cast<size_t>(n));
    }
}

std::vector<std::string> OvTestLineProgram::command(const std::string& line, int timeoutSeconds)
{
    std::vector<std::string> answer;
    const std::string text = line + "\n";
    // With SIGPIPE ignored, writing to a program that has ended fails here with an error and
    // becomes an ordinary "error" answer.
    if (m_in < 0 || ::write(m_in, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        answer.push_back("error no answer");
        return answer;
    }
    std::string got;
    while (readLine(got, timeoutSeconds * 1000)) {
        answer.push_back(got);
        // Only the beginning is compared, so a data line must not start with either word: it would
        // end the answer early and leave the rest in the buffer for the next command.
        if (got.compare(0, 2, "ok") == 0 || got.compare(0, 5, "error") == 0)
            return answer;
    }
    // Lines received so far stay in front. The answer is therefore never empty, which ok() relies
    // on when it takes back().
    answer.push_back("error no answer");
    return answer;
}

bool OvTestLineProgram::ok(const std::string& line, int timeoutSeconds)
{
    const std::vector<std::string> answer = command(line, timeoutSeconds);
    return answer.back().compare(0, 2, "ok") == 0;
}

int OvTestLineProgram::waitExit(int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    for (;;) {
        // WNOHANG gives 0 while the child still runs, which falls through to the deadline check.
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid)
            break;
        if (done < 0 && errno != EINTR)
            return -1;
        if (std::chrono::steady_clock::now() > end) {
            ::kill(m_pid, SIGKILL);
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
            m_pid = -1;
            closePipes();
            return -1;
        }
        // A child's exit wakes no one here that a test could wait on.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Once reaped, the process id may be given to another process, so it must not be kept for a
    // later signal.
    m_pid = -1;
    closePipes();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int OvTestLineProgram::quit(int timeoutMs)
{
    if (m_pid <= 0)
        return -1;
    const auto start = std::chrono::steady_clock::now();
    // Rounded up to whole seconds, so 1500 ms waits 2 s and 1 ms does not become 0. The answer
    // itself is not looked at.
    command("quit", (timeoutMs + 999) / 1000);
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // Of 5000 ms with 1200 spent on the answer, 3800 remain for the exit. Even with 0 left,
    // waitExit() asks once before it kills.
    return waitExit(std::max(0, timeoutMs - static_cast<int>(spent)));
}

void OvTestLineProgram::kill()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    closePipes();
}

void OvTestLineProgram::signal(int signal)
{
    // The check matters: to kill(2) a process id of -1 means every process the caller may signal.
    if (m_pid > 0)
        ::kill(m_pid, signal);
}

void OvTestLineProgram::closePipes()
{
    if (m_in >= 0)
        ::close(m_in);
    if (m_out >= 0)
        ::close(m_out);
    // The buffer goes too, or leftover lines of this program would be read as answers of the next.
    m_in = m_out = -1;
    m_buffer.clear();
}
