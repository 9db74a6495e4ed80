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

// Ends the whole process at once with the given exit status: no destructors,
// no atexit handlers, no other thread runs on. Used where continuing would run
// on with a broken invariant.
[[noreturn]] void terminateProcess(int exitCode);

// Switches the process locale (all categories) to the English conventions the
// core formats and converts text by. Falls back to the portable UTF-8 locale
// when the English one is not installed; returns false when neither exists.
bool setEnglishLocale();

// The machine's host name as the system reports it (narrow bytes widened one
// to one); empty when it cannot be had.
std::wstring hostName();

} // namespace ovplatform
