// The system clock and the system's time zone.
#pragma once

#include <cstdint>
#include <ctime>

namespace ovplatform {

// Wall-clock time in milliseconds since 1 January 1970 UTC.
int64_t systemTimeMillis();

// seconds since 1 January 1970 UTC as broken-down local time in the system's
// time zone (the TZ environment variable when set, read anew on each call).
// False when the time cannot be represented.
bool toLocalTime(int64_t seconds, std::tm& out);

} // namespace ovplatform
