// The process's one way to end itself on a fatal condition (a stored schema it
// cannot read, a teardown that deadlocked, a listener that cannot bind). Every
// such place calls ovFatal, so that tests can replace what happens and observe
// it instead of losing the test process.
#pragma once

#include <functional>

#include "OvString.h"

using OvFatalHandler = std::function<void(const OvString& message, int exitCode)>;

// Logs the message at level 1 ("framework.fatal") and calls the installed
// handler. The default handler ends the process with the exit code. A replaced
// handler must not return (a test handler records the call and throws); if it
// does, the process aborts.
[[noreturn]] void ovFatal(const OvString& message, int exitCode);

// Installs a handler (null: the default one) and returns the previous one.
// Any thread may call it; ovFatal uses the handler installed when it starts.
OvFatalHandler setFatalHandler(OvFatalHandler handler);
