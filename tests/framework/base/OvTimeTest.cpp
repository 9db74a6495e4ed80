#include "OvTimeUtil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "OvTestMillisClock.h"

namespace {

// Pins the time zone for a test and restores the previous one.
class TimeZone {
public:
    explicit TimeZone(const char* zone)
    {
        const char* old = std::getenv("TZ");
        m_had = old != nullptr;
        if (old)
            m_saved = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZone()
    {
        if (m_had)
            setenv("TZ", m_saved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_had;
    std::string m_saved;
};

// 7 December 2008, 14:05:09 UTC (a Sunday).
const int64_t kSunday = 1228658709;
// The day after, a Monday.
const int64_t kMonday = kSunday + 86400;

TEST(OvTimeTest, FormatTime)
{
    TimeZone utc("UTC");
    struct Case {
        int64_t value;
        const char* pattern;
        bool milliseconds;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {kSunday, "%m/%d/%y %H:%M:%S", false, L"12/07/08 14:05:09"},
        {kSunday * 1000 + 7, "%m/%d/%y %H:%M:%S", true, L"12/07/08 14:05:09:007"},
        {kSunday * 1000 + 999, "%H:%M:%S", true, L"14:05:09:999"},
        {kSunday * 1000, "%H:%M:%S", true, L"14:05:09:000"},
        {0, "%m/%d/%y %H:%M:%S", false, L""},
        {0, "%m/%d/%y %H:%M:%S", true, L""},
        // Weekday and day of year are those of the date itself.
        {kMonday, "%a %A %j", false, L"Mon Monday 343"},
        // A millisecond before 1970 lies in the last second of 1969.
        {-1, "%m/%d/%y %H:%M:%S", true, L"12/31/69 23:59:59:999"},
        {kSunday, "", false, L""},
        // Larger than the years the local-time conversion can hold.
        {INT64_MAX, "%Y", false, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " '" << c.pattern << "' ms " << c.milliseconds);
        EXPECT_EQ(formatTime(c.value, c.pattern, c.milliseconds), c.expected);
    }
}

TEST(OvTimeTest, FormatTimeUsesTheLocalZone)
{
    TimeZone eastern("EST5");
    EXPECT_EQ(formatTime(kSunday, "%m/%d/%y %H:%M:%S"), L"12/07/08 09:05:09");
    EXPECT_EQ(formatTime(kSunday * 1000 + 42, "%H:%M:%S", true), L"09:05:09:042");
}

TEST(OvTimeTest, FormatTimeFormatsLongPatternsWhole)
{
    TimeZone utc("UTC");
    const std::string pattern = "%Y-%m-%d %H:%M:%S and once more %Y-%m-%d %H:%M:%S and again %Y-%m-%d";
    const OvString text = formatTime(kSunday, pattern.c_str());
    EXPECT_EQ(text, L"2008-12-07 14:05:09 and once more 2008-12-07 14:05:09 and again 2008-12-07");
}

TEST(OvTimeTest, CurrentTimeFollowsTheWallClock)
{
    TimeZone utc("UTC");
    // Bracket with the fine wall clock: time() reads a coarse clock that can
    // still show the last second a millisecond after the fine one has moved on.
    const auto wallSeconds = [] {
        return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
    };
    const int64_t before = wallSeconds();
    const int64_t millis = currentTimeMillis();
    const OvString formatted = formatCurrentTime("%Y-%m-%d %H:%M:%S");
    const int64_t after = wallSeconds();

    EXPECT_GE(millis, before * 1000);
    EXPECT_LT(millis, (after + 1) * 1000);
    // The formatted time is one of the seconds the call may have straddled.
    bool matched = false;
    for (int64_t s = before; s <= after + 1 && !matched; ++s)
        matched = formatted == formatTime(s, "%Y-%m-%d %H:%M:%S");
    EXPECT_TRUE(matched) << ovToOsString(formatted);
}

TEST(OvTimeTest, InstalledClockReplacesTheWallClockUntilRemoved)
{
    {
        OvTestMillisClock clock(5000);
        EXPECT_EQ(5000, currentTimeMillis());
        clock.advance(250);
        EXPECT_EQ(5250, currentTimeMillis());
        clock.set(-1000);
        EXPECT_EQ(-1000, currentTimeMillis());
    }
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    EXPECT_GE(currentTimeMillis(), before * 1000);
}

} // namespace
