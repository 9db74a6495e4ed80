/*
 * Compares packed records, byte for byte, with fixed expected bytes written as hex text. A record
 * is filled through its fields, packed, and then read through its contiguous buffer, so pack()
 * must run before the bytes are taken.
 */
#include "OvRecord.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvBlock.h"
#include "OvException.h"
#include "OvIncompatibleVersionException.h"
#include "OvRecordField.h"

namespace {

std::vector<uint8_t> bytesOf(const OvRecord& r)
{
    const OvContigBuf* b = r.getBuffer();
    return std::vector<uint8_t>(b->getData(), b->getData() + b->getSize());
}

// Spaces may stand between bytes but not inside one: each step takes two digits and moves on by
// two, so "00 1F" gives 0x00 and 0x1F.
std::vector<uint8_t> hexBytes(const char* hex)
{
    std::vector<uint8_t> out;
    for (const char* p = hex; *p;) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoul(std::string(p, 2), nullptr, 16)));
        p += 2;
    }
    return out;
}

} // namespace

TEST(OvRecordTest, EmptyRecordPacksToGoldenBytes)
{
    OvRecord r;
    r.pack();
    EXPECT_EQ(bytesOf(r), hexBytes("00 00 00 1F 4F 56 00 05 02 00 00 00 0D 0A 01 02 00 00 00 18 00 00 00 00 06 02 00 00 00 00 00"));
}

TEST(OvRecordTest, SingleIntFieldPacksToGoldenBytes)
{
    OvRecord r;
    r.getOrAddField("a").setInt32(5, OvRecordField::FLAG_KEEP);
    r.pack();
    EXPECT_EQ(bytesOf(r), hexBytes("00 00 00 3C 4F 56 00 05 02 00 00 00 0D 0A 01 02 00 00 00 18 00 00 00 00 0A 02 01 00 00 00 23 "
                                   "00 00 00 01 0F 03 03 00 00 00 33 00 00 00 38 00 00 00 00 00 04 15 00 61 00 03 12 00 05"));
}
