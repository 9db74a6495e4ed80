/*
 * Checks a growable byte buffer held in one block of memory. Appending extends the size, while
 * positional access works inside the size already set and throws when it would leave it. Integers
 * are stored big-endian, text ends with a NUL, and readers given a position by reference move it
 * past what they consumed. Memory can also be taken over from a malloc array.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "OvCompactCases.h"
#include "OvContigBuf.h"
#include "OvException.h"
#include "OvLogManager.h"
#include "OvTestLogCapture.h"

namespace {

std::vector<uint8_t> contents(const OvContigBuf& buf)
{
    return std::vector<uint8_t>(buf.getData(), buf.getData() + buf.getSize());
}

} // namespace

TEST(OvContigBufTest, CompactIntegerUsesShortestFormAndReadsBack)
{
    for (const OvCompactCase& c : ovCompactCases()) {
        OvContigBuf buf;
        // Positional writes do not extend the buffer, so the size must be set first.
        buf.setSize(static_cast<uint32_t>(c.encoded.size()));
        uint32_t pos = 0;
        buf.writeCompactAt(pos, c.value);
        EXPECT_EQ(pos, c.encoded.size()) << c.value;
        EXPECT_EQ(contents(buf), c.encoded) << c.value;
        EXPECT_EQ(OvContigBuf::compactSize(c.value), c.encoded.size()) << c.value;
        pos = 0;
        EXPECT_EQ(buf.readCompactAt(pos), c.value);
        EXPECT_EQ(pos, c.encoded.size());
    }
}

TEST(OvContigBufTest, CompactReaderAcceptsLongerForms)
{
    // Four values in different forms: 07 alone, FE with four bytes, FF with two and FD with eight.
    // The position therefore goes 1, 6, 9, 18.
    const std::vector<uint8_t> in = {0x07, 0xFE, 0x00, 0x00, 0x00, 0x05, 0xFF, 0x00, 0x01,
                                     0xFD, 0, 0, 0, 0, 0, 0, 0, 0x02};
    OvContigBuf buf;
    buf.appendBytes(in.data(), static_cast<uint32_t>(in.size()));
    uint32_t pos = 0;
    EXPECT_EQ(buf.readCompactAt(pos), 7u);
    EXPECT_EQ(buf.readCompactAt(pos), 5u);
    EXPECT_EQ(pos, 6u);
    EXPECT_EQ(buf.readCompactAt(pos), 1u);
    EXPECT_EQ(buf.readCompactAt(pos), 2u);
    EXPECT_EQ(pos, in.size());
}

TEST(OvContigBufTest, GrowthDoublesWithThirtyTwoByteFloorAndKeepsBytes)
{
    OvContigBuf fresh;
    EXPECT_EQ(fresh.getData(), nullptr);
    fresh.reserve(10);
    EXPECT_EQ(fresh.getCapacity(), 32u);

    OvContigBuf buf;
    // reallocate sets the capacity exactly, whereas reserve grows it: from 40, a need of 41
    // doubles to 80, and a need of 500 exceeds the next doubling to 160 and is taken as it is.
    buf.reallocate(40);
    for (int i = 0; i < 40; ++i)
        buf.appendU8(static_cast<uint8_t>(i));
    EXPECT_EQ(buf.getCapacity(), 40u);
    buf.reserve(41);
    EXPECT_EQ(buf.getCapacity(), 80u);
    buf.reserve(500);
    EXPECT_EQ(buf.getCapacity(), 500u);
    ASSERT_EQ(buf.getSize(), 40u);
    for (uint32_t i = 0; i < 40; ++i)
        EXPECT_EQ(buf.readU8At(i), i);

    // Shrinking below the current size cuts the data: 40 bytes become 16, the last of them being
    // 15.
    buf.reallocate(16);
    EXPECT_EQ(buf.getSize(), 16u);
    EXPECT_EQ(buf.readU8At(15), 15);
}

TEST(OvContigBufTest, AppendersWriteBigEndianAndNulTerminatedText)
{
    OvContigBuf buf;
    buf.appendU8(0xAB);
    buf.appendU32(0x01020304);
    buf.appendCString("hi");
    buf.appendString(OvString(L"\u00e9\u20ac"));
    const std::vector<uint8_t> expected = {0xAB, 0x01, 0x02, 0x03, 0x04, 'h', 'i', 0x00,
                                           0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0x00};
    EXPECT_EQ(contents(buf), expected);

    // The text starts after one byte and a 32-bit value, at 1 + 4 = 5. Reading "hi" and its NUL
    // moves the position to 8.
    uint32_t pos = 5;
    EXPECT_STREQ(buf.readCString(pos), "hi");
    EXPECT_EQ(pos, 8u);
    EXPECT_EQ(buf.readStringAt(pos), OvString(L"\u00e9\u20ac"));
}

TEST(OvContigBufTest, PositionalAccessIsBigEndian)
{
    OvContigBuf buf;
    buf.setSize(15);
    buf.writeU8At(0, 0x11);
    buf.writeU16At(1, 0x2233);
    buf.writeU32At(3, 0x44556677);
    buf.writeU64At(7, 0x8899AABBCCDDEEFFULL);
    const std::vector<uint8_t> expected = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                           0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    EXPECT_EQ(contents(buf), expected);
    EXPECT_EQ(buf.readU16At(1), 0x2233);
    EXPECT_EQ(buf.readU32At(3), 0x44556677u);
    EXPECT_EQ(buf.readU64At(7), 0x8899AABBCCDDEEFFULL);
}

TEST(OvContigBufTest, RangeErrorsThrowTheirTwoTextsAndChangeNothing)
{
    OvContigBuf buf;
    buf.appendBytes("abcdefgh", 8);
    const uint32_t size = buf.getSize();
    const std::wstring past = L"offset is past the end of buffer";
    const std::wstring passed = L"offset is passed the end of buffer";

    struct Case {
        const char* name;
        std::function<void()> op;
        // A reference to one of the two strings above, which must outlive the table.
        const std::wstring& message;
    };
    // The wrap case matters because 0xFFFFFFFC + 8 is 4 in 32 bits, which would pass a simple
    // comparison with the size of 8. The cut compact value has its 0xFE at offset 6, with one byte
    // behind it instead of four.
    const std::vector<Case> table = {
        {"readU32At size-3", [&] { buf.readU32At(size - 3); }, past},
        {"readU8At size", [&] { buf.readU8At(size); }, past},
        {"writeU16At size-1", [&] { buf.writeU16At(size - 1, 1); }, past},
        {"writeU64At wrap", [&] { buf.writeU64At(0xFFFFFFFCu, 1); }, past},
        {"readU64At size-7", [&] { buf.readU64At(size - 7); }, past},
        {"readCompactAt cut", [&] { buf.writeU8At(size - 2, 0xFE); uint32_t p = size - 2; buf.readCompactAt(p); }, past},
        {"getPointer size", [&] { buf.getPointer(size); }, passed},
        {"pointerAt size+1", [&] { buf.pointerAt(size + 1); }, passed},
        {"readCString without NUL", [&] { uint32_t p = 0; buf.readCString(p); }, passed},
        {"readCString at size", [&] { uint32_t p = size; buf.readCString(p); }, passed},
        {"readStringAt without NUL", [&] { buf.readStringAt(2); }, passed},
    };
    for (const Case& c : table) {
        OvTestLogCapture cap(ovGetLogger(L"framework.contigbuf"), 5);
        try {
            c.op();
            ADD_FAILURE() << c.name << " did not throw";
        } catch (const OvContigBufException& e) {
            EXPECT_EQ(e.getMessage(), c.message) << c.name;
        }
        EXPECT_TRUE(cap.contains(L"THROW: OvContigBufException: " + c.message)) << c.name;
        EXPECT_EQ(buf.getSize(), size) << c.name;
    }
    // pointerAt accepts the position just behind the last byte, as an end pointer; getPointer must
    // point at an existing byte.
    EXPECT_EQ(buf.pointerAt(size), buf.getData() + size);
    EXPECT_EQ(buf.getPointer(size - 1), buf.getData() + size - 1);
}

TEST(OvContigBufTest, AdoptTakesOverMallocArray)
{
    OvContigBuf buf;
    buf.appendBytes("old", 3);

    auto* array = static_cast<uint8_t*>(std::malloc(16));
    std::memcpy(array, "0123456789", 10);
    // The buffer now owns the array and the test must not free it. The earlier contents are
    // replaced.
    buf.adopt(array, 10, 16);
    EXPECT_EQ(buf.getData(), array);
    EXPECT_EQ(buf.getSize(), 10u);
    EXPECT_EQ(buf.getCapacity(), 16u);

    // Re-adopting the same array with a size beyond its capacity clamps.
    buf.adopt(array, 99, 12);
    // The size is limited to the capacity, min(99, 12) = 12. Since the array is the one already
    // held, it must not be freed while being adopted again.
    EXPECT_EQ(buf.getSize(), 12u);

    try {
        buf.adopt(nullptr, 0, 0);
        ADD_FAILURE() << "null array accepted over existing capacity";
    } catch (const OvContigBufException& e) {
        EXPECT_EQ(e.getMessage(), L"invalid data");
    }
    // The refused call must leave the buffer as it was, still holding its array.
    EXPECT_EQ(buf.getData(), array);

    OvContigBuf empty;
    // Without existing capacity a null array is accepted, and the stated size and capacity of 5
    // are ignored.
    empty.adopt(nullptr, 5, 5);
    EXPECT_EQ(empty.getSize(), 0u);
    EXPECT_EQ(empty.getCapacity(), 0u);
}

TEST(OvContigBufTest, CopyIsIndependent)
{
    OvContigBuf a;
    a.appendCString("shared");
    a.setOpenBlock(3);
    OvContigBuf b(a);
    b.writeU8At(0, 'S');
    EXPECT_EQ(a.readU8At(0), 's');
    EXPECT_EQ(b.readU8At(0), 'S');
    // The copy takes over the open block value as well as the bytes.
    EXPECT_EQ(b.getOpenBlock(), 3u);
}
