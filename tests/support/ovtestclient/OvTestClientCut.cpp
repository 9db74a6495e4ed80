#include "OvTestClientCut.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

enum CutStep { kCutNone = 0, kCutRelease, kCutLink, kCutRename };

std::atomic<int> g_cutStep{kCutNone};
std::mutex g_cutLock;
std::string g_cutFolder;  // with a trailing '/'

// The engine's temporaries are hidden names of this prefix.
bool cutIsTemporary(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return std::strncmp(slash ? slash + 1 : path, ".~ov", 4) == 0;
}

bool cutInFolder(const char* path)
{
    std::lock_guard<std::mutex> guard(g_cutLock);
    return !g_cutFolder.empty() && std::strncmp(path, g_cutFolder.c_str(), g_cutFolder.size()) == 0 &&
           std::strchr(path + g_cutFolder.size(), '/') == nullptr;
}

// After a call that succeeded: ends the process when it completed the armed
// step. The release lands the content under a temporary's name, from the
// cache or from a copy's own temporary; the link gives the old file a
// temporary's name too, from the file's own; the rename puts a temporary
// over the file's name.
void cutAfter(int step, const char* from, const char* to)
{
    if (g_cutStep.load() != step || !cutInFolder(to))
        return;
    const bool fromTemporary = cutIsTemporary(from);
    const bool toTemporary = cutIsTemporary(to);
    const bool release = step == kCutRelease && toTemporary && (fromTemporary || !cutInFolder(from));
    const bool link = step == kCutLink && toTemporary && !fromTemporary && cutInFolder(from);
    const bool rename = step == kCutRename && fromTemporary && !toTemporary;
    if (release || link || rename) {
        static const char line[] = "cut: ending the process as armed\n";
        (void)!::write(2, line, sizeof(line) - 1);
        ::kill(::getpid(), SIGKILL);
    }
}

template <typename Function>
Function cutNext(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

} // namespace

namespace ovtestclient {

bool armCut(const std::string& step, const std::string& folder)
{
    const int chosen = step == "release" ? kCutRelease : step == "link" ? kCutLink : step == "rename" ? kCutRename
                                                                                                      : kCutNone;
    if (chosen == kCutNone)
        return false;
    {
        std::lock_guard<std::mutex> guard(g_cutLock);
        g_cutFolder = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    }
    g_cutStep.store(chosen);
    return true;
}

} // namespace ovtestclient

// What a rename that succeeded may complete.
static int cutAfterRename(int result, const char* from, const char* to)
{
    if (result == 0) {
        const int saved = errno;
        cutAfter(kCutRelease, from, to);
        cutAfter(kCutRename, from, to);
        errno = saved;
    }
    return result;
}

// The program's own definitions come before the C library's for every call
// the core makes. A release lands by rename, by renameat2 or, where that is
// refused, by a link; each is passed on unchanged.
extern "C" int rename(const char* from, const char* to)
{
    static const auto next = cutNext<int (*)(const char*, const char*)>("rename");
    return cutAfterRename(next(from, to), from, to);
}

extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags)
{
    static const auto next = cutNext<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    const int result = next(fromDir, from, toDir, to, flags);
    // The core names whole paths; a call relative to a folder is not its.
    return fromDir == AT_FDCWD && toDir == AT_FDCWD ? cutAfterRename(result, from, to) : result;
}

extern "C" int link(const char* from, const char* to)
{
    static const auto next = cutNext<int (*)(const char*, const char*)>("link");
    const int result = next(from, to);
    if (result == 0) {
        const int saved = errno;
        cutAfter(kCutRelease, from, to);
        cutAfter(kCutLink, from, to);
        errno = saved;
    }
    return result;
}
