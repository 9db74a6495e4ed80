// Process and machine facts the core asks the system for.
#pragma once

#include <cstdint>
#include <string>

namespace ovplatform {

// Number of processors available to this process (at least 1).
unsigned processorCount();

// The calling thread's numeric id as logged and compared by the core.
uint32_t currentThreadId();

// Debugger output. There is no attached-debugger channel on Linux: the text
// is accepted and dropped so that the debugger appender is a harmless no-op.
void debuggerOutput(const std::wstring& text);

} // namespace ovplatform
