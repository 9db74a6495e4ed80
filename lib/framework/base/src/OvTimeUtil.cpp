#include "OvTimeUtil.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "OvPlatformCodePage.h"
#include "OvPlatformTime.h"

namespace {

// Nearly every pattern fits the first buffer; the limit only stops a pattern
// whose output is empty from growing the buffer forever.
const size_t kFirstBuffer = 64;
const size_t kLargestBuffer = 4096;

OvString formatLocal(int64_t seconds, const char* pattern)
{
    std::tm local{};
    if (!pattern || !*pattern || !ovplatform::toLocalTime(seconds, local))
        return OvString();
    for (size_t size = kFirstBuffer; size <= kLargestBuffer; size *= 2) {
        std::vector<char> buffer(size);
        const size_t n = std::strftime(buffer.data(), buffer.size(), pattern, &local);
        if (n > 0)
            return ovplatform::fromAnsiCodePage(std::string(buffer.data(), n));
    }
    return OvString();
}

int64_t systemClockMillis()
{
    return ovplatform::systemTimeMillis();
}

// Read on every thread that asks for the time, set by a test's thread.
std::atomic<OvMillisClock> s_millisClock{&systemClockMillis};

} // namespace

int64_t currentTimeMillis()
{
    return s_millisClock.load(std::memory_order_acquire)();
}

void setCurrentTimeMillisClock(OvMillisClock clock)
{
    s_millisClock.store(clock ? clock : &systemClockMillis, std::memory_order_release);
}

OvString formatTime(int64_t value, const char* pattern, bool milliseconds)
{
    if (value == 0)
        return OvString();
    if (!milliseconds)
        return formatLocal(value, pattern);

    // Floor division keeps a time before 1970 on the second it lies in, with
    // a millisecond part of 000..999.
    int64_t seconds = value / 1000;
    int64_t millis = value % 1000;
    if (millis < 0) {
        millis += 1000;
        seconds -= 1;
    }
    OvString text = formatLocal(seconds, pattern);
    if (text.empty())
        return text;
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, ":%03d", static_cast<int>(millis));
    return text + ovWiden(suffix);
}

OvString formatCurrentTime(const char* pattern)
{
    return formatTime(currentTimeMillis() / 1000, pattern, false);
}
