// The wall clock in milliseconds and local-time formatting with strftime
// patterns (the audit dumps print every time with "%m/%d/%y %H:%M:%S").
#pragma once

#include <cstdint>

#include "OvString.h"

// Milliseconds since 1 January 1970 UTC, from the clock source in place.
int64_t currentTimeMillis();

// Where currentTimeMillis reads the time: tests that must step through hold
// times and expiries install a clock of their own; null puts the system clock
// back. Task delays do not read it: they stay in real time.
using OvMillisClock = int64_t (*)();
void setCurrentTimeMillisClock(OvMillisClock clock);

// The local time of value (seconds, or milliseconds with the flag) formatted
// by the narrow strftime pattern; with milliseconds, ":" and the three-digit
// millisecond follow. A value of 0, or one the local-time conversion cannot
// represent, gives the empty string.
OvString formatTime(int64_t value, const char* pattern, bool milliseconds = false);

// formatTime of the current time in whole seconds.
OvString formatCurrentTime(const char* pattern);
