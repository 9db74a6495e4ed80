#include "OvPlatformSystem.h"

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

} // namespace ovplatform
