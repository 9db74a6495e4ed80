#include "OvPlatformTime.h"

#include <limits>

#include <time.h>

namespace ovplatform {

int64_t systemTimeMillis()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool toLocalTime(int64_t seconds, std::tm& out)
{
    if (seconds < std::numeric_limits<time_t>::min() || seconds > std::numeric_limits<time_t>::max())
        return false;
    const time_t t = static_cast<time_t>(seconds);
    // localtime_r need not look at TZ again; tzset makes a changed zone count.
    tzset();
    return localtime_r(&t, &out) != nullptr;
}

} // namespace ovplatform
