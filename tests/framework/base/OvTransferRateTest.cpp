/*
 * Checks the text shown for a transfer rate, including that the output string is replaced, not
 * appended to.
 */
#include <gtest/gtest.h>

#include "OvTransferRate.h"

TEST(OvTransferRateTest, KilobytesBelowTheThresholdMegabytesAbove)
{
    struct Case {
        uint32_t rate;
        const wchar_t* text;
    };
    // Eight rate units make one KB, rounded down: 8199 / 8 gives 1024. From 8200 the text switches
    // to megabytes: 20480 / 8 / 1024 = 2.5.
    const Case cases[] = {
        {0, L"0 KB/s"},          {7, L"0 KB/s"},          {8192, L"1024 KB/s"},      {8199, L"1024 KB/s"},
        {8200, L"1 MB/s"},       {20480, L"2.5 MB/s"},
        // Two significant digits, never in exponent form, however large.
        {81510, L"9.9 MB/s"},    {81920, L"10 MB/s"},     {815104, L"100 MB/s"},     {811008, L"99 MB/s"},
        {83886080, L"10000 MB/s"}, {4294967295u, L"520000 MB/s"},
    };
    for (const Case& c : cases) {
        OvString text = L"previous";
        formatTransferRate(c.rate, text);
        EXPECT_EQ(text, c.text) << c.rate;
    }
}
