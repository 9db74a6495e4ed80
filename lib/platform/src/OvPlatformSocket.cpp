/*
 * Makes a write to a closed peer fail with EPIPE instead of ending the process; a SIGPIPE handler
 * already in place is kept.
 */
#include "OvPlatformSocket.h"

#include <mutex>

#include <signal.h>

namespace ovplatform {

void ignoreBrokenPipe()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        struct sigaction current = {};
        if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
            struct sigaction ignore = {};
            ignore.sa_handler = SIG_IGN;
            sigemptyset(&ignore.sa_mask);
            sigaction(SIGPIPE, &ignore, nullptr);
        }
    });
}

} // namespace ovplatform
