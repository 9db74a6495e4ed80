#include "OvHttpURLDevice.h"

#include <string>

#include <gtest/gtest.h>

TEST(OvHttpURLDeviceTest, BodyBlocksLieInCallOrder)
{
    OvHttpURLDevice::ResponseBody body;
    EXPECT_EQ("", body.text());
    std::string first = "HASH ";
    std::string big(9000, 'x'); // spans segments
    std::string last = "MISMATCH";
    EXPECT_EQ(5u, OvHttpURLDevice::writeResponseBody(&first[0], 1, first.size(), &body));
    EXPECT_EQ(0u, OvHttpURLDevice::writeResponseBody(&first[0], 1, 0, &body));
    EXPECT_EQ(9000u, OvHttpURLDevice::writeResponseBody(&big[0], 100, 90, &body));
    EXPECT_EQ(8u, OvHttpURLDevice::writeResponseBody(&last[0], 8, 1, &body));
    EXPECT_EQ(first + big + last, body.text());
}

TEST(OvHttpURLDeviceTest, ABodyPastItsCapEndsTheTransfer)
{
    OvHttpURLDevice::ResponseBody body(10);
    std::string data = "0123456789AB";
    EXPECT_EQ(6u, OvHttpURLDevice::writeResponseBody(&data[0], 1, 6, &body));
    // A block that would pass the cap is refused whole: the library then
    // ends the transfer with a write error.
    EXPECT_EQ(0u, OvHttpURLDevice::writeResponseBody(&data[6], 1, 6, &body));
    EXPECT_TRUE(body.isOverflowed());
    EXPECT_EQ("012345", body.text());
    // Sizes whose product overflows are refused, not wrapped.
    OvHttpURLDevice::ResponseBody other;
    EXPECT_EQ(0u, OvHttpURLDevice::writeResponseBody(&data[0], SIZE_MAX / 2, 4, &other));
    EXPECT_EQ(0u, other.size());
}
