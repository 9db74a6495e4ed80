/*
 * Logs a fatal message and ends the process, through a replaceable handler if one is installed;
 * abort follows if that handler returns.
 */
#include "OvFatal.h"

#include <cstdlib>
#include <mutex>

#include "OvLog.h"
#include "OvPlatformProcess.h"

namespace {

OvLogger* s_plog = ovGetLogger(L"framework.fatal");

std::mutex& handlerLock()
{
    static std::mutex lock;
    return lock;
}

OvFatalHandler& installedHandler()
{
    static OvFatalHandler handler;
    return handler;
}

} // namespace

void ovFatal(const OvString& message, int exitCode)
{
    OV_LOG(s_plog, 1, message);
    OvFatalHandler handler;
    {
        // The handler is copied under the lock but called outside it, so it may itself call
        // setFatalHandler without deadlocking.
        std::lock_guard<std::mutex> guard(handlerLock());
        handler = installedHandler();
    }
    if (!handler)
        terminateCurrentProcess(exitCode);
    handler(message, exitCode);
    std::abort();
}

OvFatalHandler setFatalHandler(OvFatalHandler handler)
{
    std::lock_guard<std::mutex> guard(handlerLock());
    OvFatalHandler previous = std::move(installedHandler());
    installedHandler() = std::move(handler);
    return previous;
}
