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

// This computer's stable identity: 64 bits derived from the system's machine
// id, /etc/machine-id, else /var/lib/dbus/machine-id (32 hex digits). The raw
// id must not leave the machine, so what is returned is a keyed hash of it,
// the same on every call and for every process of this product on the
// computer. Never 0. False when there is none, with the last error set:
// kErrFileNotFound when neither file can be read, kErrInvalidData when what
// they hold is no id (malformed, or all zeros).
bool machineId(uint64_t& id);
// The same with both files looked up below root ("" is the real root).
bool machineIdUnder(const std::string& root, uint64_t& id);

// The machine's host name as the system reports it (narrow bytes widened one
// to one); empty when it cannot be had.
std::wstring hostName();

} // namespace ovplatform
