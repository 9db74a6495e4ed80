#include "OvPlatformSignals.h"

#include <csignal>

#include <pthread.h>

namespace ovplatform {

namespace {

// Fixed by blockTerminationSignals before any thread exists, read after.
sigset_t s_waited;

bool isIgnored(int signal)
{
    struct sigaction current = {};
    return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

} // namespace

void blockTerminationSignals()
{
    sigemptyset(&s_waited);
    sigaddset(&s_waited, SIGTERM);
    // A process started in the background by a shell has interrupts ignored
    // so that the terminal's Ctrl-C does not reach it; that stays so.
    if (!isIgnored(SIGINT))
        sigaddset(&s_waited, SIGINT);
    pthread_sigmask(SIG_BLOCK, &s_waited, nullptr);
}

int waitForTerminationSignal()
{
    int signal = 0;
    // sigwait reports EINTR on some kernels when a debugger attaches.
    while (sigwait(&s_waited, &signal) != 0) {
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
