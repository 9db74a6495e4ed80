/*
 * Starts the running test binary a second time with one test selected and gives the parent a pipe
 * from it. ovSpawnTestChild() prepares everything, forks and execs; the child finds its pipe end
 * through ovTestChildFd() and reports with ovTestWriteAll(), while the parent collects with
 * ovTestReadSome() and reaps with ovTestWaitExit(). The two run helpers wrap spawn, wait and close
 * for tests that need only the outcome.
 */
#include "OvTestChildProcess.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {
const char* const kFdVar = "OV_TEST_CHILD_FD";

// In the forked child: only open, write and close, which are safe there.
bool writeChildProcFile(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The kernel takes an id map in a single write, so a short write counts as failure and is not
    // continued.
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}
} // namespace

OvTestChild ovSpawnTestChild(const std::string& testFilter,
                             const std::vector<std::pair<std::string, std::string>>& variables,
                             bool ownNamespaces)
{
    // Only the read end is marked close-on-exec. The write end has to survive execve, because the
    // child is told its number.
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    // Everything exec needs is built before fork: the child only calls execve.
    std::vector<std::string> env;
    // An entry inherited from a parent that is itself such a child is dropped, so the new
    // descriptor number is the only one the child sees.
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, kFdVar, std::strlen(kFdVar)) != 0)
            env.emplace_back(*e);
    }
    for (const auto& variable : variables)
        env.push_back(variable.first + "=" + variable.second);
    env.push_back(std::string(kFdVar) + "=" + std::to_string(fds[1]));
    // These pointers refer into the strings of env, so env must not change from here on. execve
    // needs the closing null.
    std::vector<char*> envp;
    for (std::string& s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string exe = "/proc/self/exe";
    std::string filter = "--gtest_filter=" + testFilter;
    char* argv[] = {exe.data(), filter.data(), nullptr};

    // The ids are read before the fork because, inside a new user namespace with no map yet,
    // getuid() no longer gives the real one. User 1000 yields "0 1000 1": one id, inside 0,
    // outside 1000.
    const std::string uidMap = "0 " + std::to_string(::getuid()) + " 1\n";
    const std::string gidMap = "0 " + std::to_string(::getgid()) + " 1\n";

    const pid_t pid = ::fork();
    if (pid == 0) {
        // The order matters: an unprivileged process may write gid_map only after setgroups is set
        // to "deny".
        if (ownNamespaces
            && (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !writeChildProcFile("/proc/self/uid_map", uidMap)
                || !writeChildProcFile("/proc/self/setgroups", "deny")
                || !writeChildProcFile("/proc/self/gid_map", gidMap)))
            ::_exit(kOvTestChildRefused);
        ::execve(argv[0], argv, envp.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    // With the parent's copy of the write end closed, reading reaches end of file once the child's
    // side is closed too.
    return {pid, fds[0]};
}

int ovTestChildFd()
{
    const char* fd = std::getenv(kFdVar);
    return fd ? std::atoi(fd) : -1;
}

bool ovTestWriteAll(int fd, const void* data, size_t n)
{
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

size_t ovTestReadSome(int fd, void* out, size_t n, int timeoutMs)
{
    size_t got = 0;
    while (got < n) {
        pollfd p{fd, POLLIN, 0};
        // The time-out starts anew for each wait, so it limits the silence between pieces, not the
        // total time.
        const int ready = ::poll(&p, 1, timeoutMs);
        if (ready <= 0)
            break;
        const ssize_t r = ::read(fd, static_cast<char*>(out) + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += static_cast<size_t>(r);
    }
    return got;
}

int ovTestWaitExit(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

bool ovTestRunChild(const std::string& testFilter,
                    const std::vector<std::pair<std::string, std::string>>& variables)
{
    const OvTestChild child = ovSpawnTestChild(testFilter, variables);
    if (child.pid <= 0)
        return false;
    const int status = ovTestWaitExit(child.pid);
    if (child.fd >= 0)
        ::close(child.fd);
    // A child ended by a signal fails the first test, so a crash counts as failure like a nonzero
    // exit.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int ovTestRunChildInNamespaces(const std::string& testFilter,
                               const std::vector<std::pair<std::string, std::string>>& variables)
{
    const OvTestChild child = ovSpawnTestChild(testFilter, variables, true);
    if (child.pid <= 0)
        return 1;
    const int status = ovTestWaitExit(child.pid);
    if (child.fd >= 0)
        ::close(child.fd);
    if (!WIFEXITED(status))
        return 1;
    // Statuses 0 and 77 pass through and the rest collapse to 1, so an exec failure (127) reads as
    // a failed test, not as a refusal.
    return WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == kOvTestChildRefused ? WEXITSTATUS(status) : 1;
}
