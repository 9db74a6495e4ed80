#include "OvPlatformProcess.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "OvPlatformError.h"
#include "OvPlatformKnownFolders.h"

extern char** environ;

namespace ovplatform {

namespace {

bool writeAllToSealable(int fd, const char* data, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

constexpr unsigned kAllSeals = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

} // namespace

std::string userCacheFolder()
{
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && cache[0] == '/')
        return cache;
    const std::string home = homeFolder();
    return home.empty() ? std::string() : home + "/.cache";
}

std::string makePrivateFolder(const std::string& parent, const std::string& prefix)
{
    if (parent.empty() || prefix.find('/') != std::string::npos) {
        setLastError(kErrInvalidParameter);
        return std::string();
    }
    if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) {
        setLastErrorFromErrno();
        return std::string();
    }
    std::string templ = parent + "/" + prefix + "XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    // mkdtemp makes the folder with mode 0700 and fails rather than reuse a
    // name that exists, so nobody can have prepared it for us.
    if (!::mkdtemp(buf.data())) {
        setLastErrorFromErrno();
        return std::string();
    }
    return std::string(buf.data());
}

int makeSealedCopy(int fd, const std::string& name) { return makeSealedCopy(fd, name, nullptr); }

int makeSealedCopy(int fd, const std::string& name, const std::function<bool(const char*, size_t)>& observe)
{
    const int mem = ::memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (mem < 0) {
        setLastErrorFromErrno();
        return -1;
    }
    // Unobserved, the kernel copies from file to file without a pass through
    // this process; read and write stand in where it cannot.
    off_t offset = 0;
    bool copied = false;
    while (!observe) {
        const ssize_t n = ::sendfile(mem, fd, &offset, 1 << 30);
        if (n > 0)
            continue;
        if (n == 0) {
            copied = true;
            break;
        }
        if (errno == EINTR)
            continue;
        if (errno != EINVAL && errno != ENOSYS) {
            setLastErrorFromErrno();
            ::close(mem);
            return -1;
        }
        break;
    }
    std::vector<char> buf(copied ? 0 : 1 << 20);
    while (!copied) {
        const ssize_t r = ::pread(fd, buf.data(), buf.size(), offset);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            setLastErrorFromErrno();
            ::close(mem);
            return -1;
        }
        if (r == 0)
            break;
        if (observe && !observe(buf.data(), static_cast<size_t>(r))) {
            setLastError(kErrInvalidData);
            ::close(mem);
            return -1;
        }
        if (!writeAllToSealable(mem, buf.data(), static_cast<size_t>(r))) {
            setLastErrorFromErrno();
            ::close(mem);
            return -1;
        }
        offset += r;
    }
    // A writable shared mapping would let the bytes change after sealing;
    // none exists, as the copy was written with write alone.
    if (::fcntl(mem, F_ADD_SEALS, kAllSeals) != 0 || ::lseek(mem, 0, SEEK_SET) != 0) {
        setLastErrorFromErrno();
        ::close(mem);
        return -1;
    }
    return mem;
}

bool isSealed(int fd)
{
    const int seals = ::fcntl(fd, F_GET_SEALS);
    if (seals < 0)
        return false;
    const unsigned need = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
    return (static_cast<unsigned>(seals) & need) == need;
}

bool startFromDescriptor(int fd, const std::string& name, const std::vector<std::string>& args, pid_t& pid)
{
    // Everything the child needs is made before the fork: between fork and
    // exec a threaded process may only make async-signal-safe calls.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(name.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        setLastErrorFromErrno();
        return false;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        setLastErrorFromErrno();
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (child == 0) {
        ::close(report[0]);
        // A "#!" script is handed to its interpreter as /dev/fd/<fd>, which
        // must still be open after the exec.
        ::fcntl(fd, F_SETFD, 0);
        ::syscall(SYS_execveat, fd, "", argv.data(), environ, AT_EMPTY_PATH);
        const int err = errno;
        ssize_t ignored = ::write(report[1], &err, sizeof err);
        (void)ignored;
        ::_exit(127);
    }
    ::close(report[1]);
    // The report pipe closes without a word when the exec succeeded.
    int err = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &err, sizeof err);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof err)) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        setLastError(errnoToError(err));
        return false;
    }
    pid = child;
    return true;
}

} // namespace ovplatform
