// The back-off tables of failed uploads and of restarts after lost channels.
#include <gtest/gtest.h>

#include <vector>

#include "OvSyncBackoff.h"
#include "OvSyncManager.h"

TEST(OvSyncBackoffTest, DelaysDoubleUpToTheCeiling)
{
    const OvSyncTimings defaults;
    struct Case {
        const char* name;
        const OvSyncBackoff& backoff;
        std::vector<int64_t> expected; // attempts 1, 2, ...
    };
    // Attempt n waits the first delay times 2^(n-1), cut off at 300000 ms: upload attempt 8 gives
    // 2000 * 128 = 256000, while attempt 9 would give 512000 and is held at the ceiling. The
    // restart delays reach it at attempt 6, where 10000 * 32 = 320000.
    const Case cases[] = {
        {"UploadRetry", defaults.uploadRetry, {2000, 4000, 8000, 16000, 32000, 64000, 128000, 256000, 300000, 300000}},
        {"Restart", defaults.restart, {10000, 20000, 40000, 80000, 160000, 300000, 300000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(c.expected[i], c.backoff.delayMs(static_cast<uint32_t>(i + 1))) << "attempt " << i + 1;
    }
    EXPECT_EQ(60000, defaults.restartResetMs);
}

TEST(OvSyncBackoffTest, LongRunsStayAtTheCeilingAndAttemptZeroCountsAsTheFirst)
{
    const OvSyncBackoff backoff(2000, 300000);
    EXPECT_EQ(2000, backoff.delayMs(0));
    // Doubling 2000 sixty-three times does not fit in 64 bits, so the ceiling must hold without
    // relying on the full product.
    EXPECT_EQ(300000, backoff.delayMs(64));
    EXPECT_EQ(300000, backoff.delayMs(0xFFFFFFFFu));
}
