#include "OvPlatformSystem.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include <sys/syscall.h>
#include <unistd.h>

namespace ovplatform {

unsigned processorCount()
{
    long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(n) : 1u;
}

uint32_t currentThreadId()
{
    thread_local uint32_t tid = static_cast<uint32_t>(::syscall(SYS_gettid));
    return tid;
}

void debuggerOutput(const std::wstring&) {}

void terminateProcess(int exitCode)
{
    // Lines already handed to stdio must not be lost with the process.
    std::fflush(nullptr);
    std::_Exit(exitCode);
}

bool setEnglishLocale()
{
    return std::setlocale(LC_ALL, "en_US.UTF-8") != nullptr || std::setlocale(LC_ALL, "C.UTF-8") != nullptr;
}

std::wstring hostName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof(name) - 1) != 0)
        return std::wstring();
    std::wstring result;
    for (const char* p = name; *p; ++p)
        result.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*p)));
    return result;
}

} // namespace ovplatform
