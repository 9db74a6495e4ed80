#include "OvPlatformSignals.h"

#include <cerrno>
#include <csignal>

#include <pthread.h>

namespace ovplatform {

namespace {

sigset_t terminationSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

} // namespace

void blockTerminationSignals()
{
    const sigset_t set = terminationSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int waitForTerminationSignal()
{
    const sigset_t set = terminationSignals();
    int signal = 0;
    // sigwait reports EINTR on some kernels when a debugger attaches.
    while (sigwait(&set, &signal) != 0) {
    }
    return signal;
}

const char* signalName(int signal)
{
    switch (signal) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    default:
        return "signal";
    }
}

} // namespace ovplatform
