/*
 * Picks an ordinary user and runs work as that user, in a forked child or behind a setpriv command
 * line. unprivilegedUser() makes the choice for the other methods: the current user unless root,
 * else nobody. Tests check whyUnavailable() first, then hand over their files while still root,
 * then run the work.
 */
#include "OvTestUnprivileged.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include <ftw.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char* kSetpriv = "/usr/bin/setpriv";

struct UnprivilegedUser {
    bool found = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

UnprivilegedUser unprivilegedUser()
{
    UnprivilegedUser user;
    if (::geteuid() != 0) {
        user.found = true;
        user.uid = ::geteuid();
        user.gid = ::getegid();
        return user;
    }
    const passwd* nobody = ::getpwnam("nobody");
    // A nobody with uid 0 counts as missing, since switching to it would drop nothing.
    if (!nobody || nobody->pw_uid == 0)
        return user;
    user.found = true;
    user.uid = nobody->pw_uid;
    // nogroup where it exists, else nobody's own group.
    const group* nogroup = ::getgrnam("nogroup");
    user.gid = nogroup ? nogroup->gr_gid : nobody->pw_gid;
    return user;
}

// nftw passes its callback no argument of the caller's, so handOver() leaves the owner here and
// reads the failures back; calls must not overlap.
uid_t s_handOverUid = 0;
gid_t s_handOverGid = 0;
int s_handOverFailures = 0;

int handOverEntry(const char* path, const struct stat*, int, struct FTW*)
{
    if (::lchown(path, s_handOverUid, s_handOverGid) != 0)
        ++s_handOverFailures;
    // Returning 0 keeps the walk going after a failure, so one bad entry does not leave the rest
    // unchanged.
    return 0;
}

} // namespace

bool OvTestUnprivileged::isRoot() { return ::geteuid() == 0; }

std::string OvTestUnprivileged::whyUnavailable()
{
    if (!isRoot())
        return std::string();
    if (!unprivilegedUser().found)
        return "running as root, and there is no user \"nobody\" to drop to";
    if (::access(kSetpriv, X_OK) != 0)
        return std::string("running as root, and ") + kSetpriv + " is missing";
    return std::string();
}

uid_t OvTestUnprivileged::uid() { return unprivilegedUser().uid; }

gid_t OvTestUnprivileged::gid() { return unprivilegedUser().gid; }

bool OvTestUnprivileged::handOver(const std::string& path)
{
    if (!isRoot())
        return true;
    const UnprivilegedUser user = unprivilegedUser();
    if (!user.found)
        return false;
    s_handOverUid = user.uid;
    s_handOverGid = user.gid;
    s_handOverFailures = 0;
    // FTW_PHYS reports links without following them, so nothing outside the tree changes owner.
    if (::nftw(path.c_str(), handOverEntry, 16, FTW_PHYS) != 0)
        return false;
    return s_handOverFailures == 0;
}

int OvTestUnprivileged::runInChild(const std::function<int()>& body, int timeoutSeconds)
{
    const UnprivilegedUser user = unprivilegedUser();
    if (!user.found)
        return 126;
    const bool drop = isRoot();
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        // The group first: once the user is dropped nothing else may change.
        if (drop && (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0))
            ::_exit(126);
        // Keep body's result within 0 to 255, as an exit status carries only eight bits: 256 would
        // arrive as 0. Leaving through _exit skips the exit handlers and stream buffers copied
        // from the parent.
        int result = 125;
        try {
            result = body();
        } catch (...) {
            result = 125;
        }
        ::_exit(result);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR)
            return -1;
        if (std::chrono::steady_clock::now() > end) {
            ::kill(pid, SIGKILL);
            // The killed child is still waited for, so that it does not remain as a zombie.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return -1;
        }
        // A child's exit wakes nothing here a test could wait on.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> OvTestUnprivileged::programPrefix()
{
    if (!isRoot())
        return {};
    const UnprivilegedUser user = unprivilegedUser();
    // The closing "--" ends setpriv's own options, so those of the program that follows are left
    // to it.
    return {kSetpriv, "--reuid=" + std::to_string(user.uid), "--regid=" + std::to_string(user.gid), "--clear-groups",
            "--"};
}
