// A doubling delay with a ceiling: the wait before the n-th attempt after a
// failure. Used where a failed step must be tried again without hammering
// the sync server (record uploads, restarts after a lost channel). A value.
#pragma once

#include <cstdint>

#include <ace/Time_Value.h>

class OvSyncBackoff {
public:
    OvSyncBackoff(int64_t firstMs, int64_t maxMs) : m_firstMs(firstMs), m_maxMs(maxMs) {}

    // Attempt 1 waits the first delay, each later one twice the one before,
    // never more than the ceiling; attempts below 1 count as 1.
    int64_t delayMs(uint32_t attempt) const;

    int64_t getFirstMs() const { return m_firstMs; }
    // A delay in milliseconds as a task delay.
    static ACE_Time_Value toTimeValue(int64_t ms)
    {
        return ACE_Time_Value(static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000));
    }
    int64_t getMaxMs() const { return m_maxMs; }

private:
    int64_t m_firstMs;
    int64_t m_maxMs;
};
