/*
 * Tests a typed value that is stored as a block inside a shared byte buffer. Values are built from
 * numbers, texts, paths and binaries, then read back, compared, printed and copied. Some tests
 * assemble the block by hand, by beginning it, appending raw bytes and ending it, to feed the
 * readers data that the constructors would not produce. Reads are typed: a getter for another type
 * reports failure. Copies share a buffer until one of them is changed.
 */
#include "OvValue.h"

#include <cstring>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "OvBlock.h"
#include "OvContigBuf.h"
#include "OvPath.h"
#include "OvUtf8.h"

namespace {

// Returns the stored bytes without the block's header, copied so that they can be compared after
// the value is gone.
std::vector<uint8_t> dataOf(const OvValue& v)
{
    OvBinary b;
    v.getBinary(b);
    return std::vector<uint8_t>(b.pb, b.pb + b.cb);
}

// Serves the checks on printed forms and also labels failing rows in the other tests.
OvString textOf(const OvValue& v)
{
    std::wostringstream os;
    os << v;
    return os.str();
}

} // namespace

TEST(OvValueTest, IntegersTakeTheShortestBigEndianWidth)
{
    struct Case {
        OvValue value;
        std::vector<uint8_t> data;
    };
    // Widths are 0, 1, 2, 4 or 8 bytes, so 65536 takes four although three would hold it. Negative
    // numbers get no short form: -1 fills all eight bytes, while the unsigned 0xFFFFFFFF needs
    // four. Zero is stored as no data at all.
    const std::vector<Case> cases = {
        {OvValue(0), {}},
        {OvValue(255), {0xFF}},
        {OvValue(256), {0x01, 0x00}},
        {OvValue(65535), {0xFF, 0xFF}},
        {OvValue(65536), {0x00, 0x01, 0x00, 0x00}},
        {OvValue(-1), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {OvValue(0xFFFFFFFFu), {0xFF, 0xFF, 0xFF, 0xFF}},
        {OvValue(0x100000000ull), {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.data, dataOf(c.value)) << textOf(c.value);
}

TEST(OvValueTest, NumbersReadOnlyAsTheirOwnSignedness)
{
    int64_t s;
    uint64_t u;
    EXPECT_TRUE(OvValue(-1).getNumber(s, OV_BLOCK_INT));
    EXPECT_EQ(-1, s);
    // A refused read also sets the output to 0, so the caller does not see an old or uninitialised
    // number.
    EXPECT_FALSE(OvValue(-1).getNumber(u, OV_BLOCK_UINT));
    EXPECT_EQ(0u, u);
    EXPECT_TRUE(OvValue(70000u).getNumber(u, OV_BLOCK_UINT));
    EXPECT_EQ(70000u, u);

    // Data of 3 bytes is no integer width.
    auto buf = std::make_shared<OvContigBuf>();
    // A block is built in this order: begin with its type, append the data, end. Ending returns
    // the block's position, which together with the shared buffer identifies the value.
    OvBlock::beginBlock(*buf, OV_BLOCK_INT);
    buf->appendBytes("\x01\x02\x03", 3);
    const OvValue odd(buf, OvBlock::endBlock(*buf));
    EXPECT_FALSE(odd.getNumber(s, OV_BLOCK_INT));
    EXPECT_EQ(0, s);
}

TEST(OvValueTest, TextsKeepTheirTerminatorInTheBlock)
{
    const OvValue abc(OvString(L"abc"));
    // The stored size counts the terminating zero, so three characters make four bytes.
    EXPECT_EQ((std::vector<uint8_t>{0x61, 0x62, 0x63, 0x00}), dataOf(abc));
    OvString wide;
    EXPECT_TRUE(abc.getString(wide));
    EXPECT_EQ(L"abc", wide);

    // Stored as UTF-8 whichever string type is used, so a value made from wide text reads into a
    // narrow string as its UTF-8 bytes.
    const OvValue accented(OvString(L"caf\u00e9 \u20ac"));
    std::string narrow;
    EXPECT_TRUE(accented.getString(narrow));
    EXPECT_EQ("caf\xC3\xA9 \xE2\x82\xAC", narrow);

    OvPath path;
    EXPECT_FALSE(accented.getPath(path)) << "a string is not a path";
    const OvValue p(OvPath(L"/a/b"));
    EXPECT_TRUE(p.getPath(path));
    EXPECT_EQ(L"/a/b", path.getPath());
    EXPECT_EQ(OvValue::TYPE_PATH, p.getType());
}

// Paths read back as they were stored, ASCII or not; the text ends at a NUL,
// as it always has.
TEST(OvValueTest, PathsReadBackWhateverTheirCharacters)
{
    const struct {
        const wchar_t* stored;
        const wchar_t* read;
    } cases[] = {
        {L"/ov/7/r12", L"/ov/7/r12"},
        {L"/ov/7/caf\u00e9/\u65e5\u672c", L"/ov/7/caf\u00e9/\u65e5\u672c"},
        {L"/\u00e9", L"/\u00e9"},
        {L"/a/./b/", L"/a/b"},
        {L"", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ovToOsString(c.stored));
        // Starts with other content so that a read which leaves the output alone, notably for the
        // empty path, fails the check.
        OvPath path(L"/old");
        EXPECT_TRUE(OvValue(OvPath(c.stored)).getPath(path));
        EXPECT_EQ(OvString(c.read), path.getPath());
    }
    OvPath path;
    // The explicit length 6 carries the embedded NUL into the path; a plain literal would already
    // end there. The value gives back just "/a".
    EXPECT_TRUE(OvValue(OvPath(OvString(L"/a\0b/c", 6))).getPath(path));
    EXPECT_EQ(OvString(L"/a"), path.getPath());
    EXPECT_TRUE(OvValue(OvPath(OvString(L"/\u00e9\0b", 4))).getPath(path));
    EXPECT_EQ(OvString(L"/\u00e9"), path.getPath());
}

// A path read into one that held another (longer text, other separator,
// other component count) keeps nothing of it, the stored text being in
// normal form or not.
TEST(OvValueTest, APathReadIntoAnotherKeepsNothingOfItsOldContent)
{
    // Raw bytes are put into the block, so texts such as "a//b/./c/../d/" reach the reader without
    // having been normalised by a path constructor first.
    const char* const stored[] = {"/ov/7/a-group-name-longer-than-the-next/!7_1", "/b", "a//b/./c/../d/", "/",
                                  "/caf\xc3\xa9/x", ""};
    // Declared outside the loop on purpose: each read lands in the path left by the row before,
    // and the first one in a long path with a backslash separator.
    OvPath path(OvString(L"\\old\\text\\with\\many\\components\\and\\more"), L'\\');
    for (const char* text : stored) {
        SCOPED_TRACE(text);
        auto buf = std::make_shared<OvContigBuf>();
        OvBlock::beginBlock(*buf, OV_BLOCK_PATH);
        // The extra byte is the terminator that stored texts carry.
        buf->appendBytes(text, static_cast<uint32_t>(std::strlen(text) + 1));
        const uint32_t at = OvBlock::endBlock(*buf);
        ASSERT_TRUE(OvValue(buf, at).getPath(path));
        OvString wide;
        fromUtf8(text, wide);
        // A fresh path built from the same text is the reference. The component count is compared
        // as well, since a stale count could hide behind a correct text.
        const OvPath expected(wide);
        EXPECT_EQ(expected.getPath(), path.getPath());
        EXPECT_EQ(expected.getComponentCount(), path.getComponentCount());
        EXPECT_EQ(L'/', path.getSeparator());
    }
}

// Texts are widened and tested for bytes above 0x7F in one pass; a text
// whose only such byte is its first, a middle or its last still goes to the
// codec, and a string that held a longer text keeps nothing of it.
TEST(OvValueTest, TextsReadIntoAReusedStringDecodeWhereverTheirFirstNonAsciiByteLies)
{
    const struct {
        const char* stored;
        bool terminated;
    } cases[] = {
        {"plain ascii text, longer than the next ones", true},
        {"Ã©tÃ©", true},
        {"abcdefghâ¬" "ijklmnop", true},
        {"abcdefghijklmnopqÃ©", true},
        {"short", true},
        {"", true},
        {"xyzÃ©", false},
        {"abcdefghijklmnop", false},
    };
    // Shared by all rows, so a shorter text is read over a longer one and leftovers would show.
    OvString wide(L"a previous text that is longer than every one of the cases");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        auto buf = std::make_shared<OvContigBuf>();
        OvBlock::beginBlock(*buf, OV_BLOCK_STRING);
        const uint32_t length = static_cast<uint32_t>(std::strlen(c.stored));
        buf->appendBytes(c.stored, length + (c.terminated ? 1 : 0));
        const uint32_t at = OvBlock::endBlock(*buf);
        // Bytes right behind the block: an unterminated text that was read too far would pick up
        // "tail".
        buf->appendBytes("tail", 5);
        ASSERT_TRUE(OvValue(buf, at).getString(wide));
        OvString expected;
        fromUtf8(c.stored, expected);
        EXPECT_EQ(expected, wide);
    }
}

TEST(OvValueTest, TextWithoutTerminatorIsReadWithinItsBlock)
{
    // A block from outside whose text has no NUL: reading stops at the block.
    auto buf = std::make_shared<OvContigBuf>();
    // Three bytes are appended without their NUL, so the block's length is the only thing that
    // ends the text.
    OvBlock::beginBlock(*buf, OV_BLOCK_STRING);
    buf->appendBytes("xyz", 3);
    const uint32_t at = OvBlock::endBlock(*buf);
    buf->appendBytes("tail!", 6);
    std::string s;
    EXPECT_TRUE(OvValue(buf, at).getString(s));
    EXPECT_EQ("xyz", s);
}

TEST(OvValueTest, EqualityNeedsTypeAndBytes)
{
    struct Case {
        OvValue a, b;
        bool equal, typesMatch, differs;
    };
    // The integer 1 and the unsigned 1 are neither equal nor different: with unlike types both ==
    // style equality and != give false, so one can't be used as the negation of the other. Narrow
    // "a" and wide L"a" are equal because both are stored as the same bytes.
    const std::vector<Case> cases = {
        {OvValue(), OvValue(), true, true, false},
        {OvValue(1), OvValue(1u), false, false, false},
        {OvValue(1), OvValue(1), true, true, false},
        {OvValue(1), OvValue(2), false, true, true},
        {OvValue("a"), OvValue(OvString(L"a")), true, true, false},
        {OvValue(true), OvValue(false), false, true, true},
    };
    for (const Case& c : cases) {
        // Set to the opposite of the expected answer, so the check passes only if the call really
        // writes it.
        bool typesMatch = !c.typesMatch;
        EXPECT_EQ(c.equal, OvValue::isEqual(c.a, c.b, typesMatch)) << textOf(c.a) << textOf(c.b);
        EXPECT_EQ(c.typesMatch, typesMatch) << textOf(c.a) << textOf(c.b);
        EXPECT_EQ(c.differs, c.a != c.b) << textOf(c.a) << textOf(c.b);
    }
}

TEST(OvValueTest, OrderingOnlyBetweenValuesOfOneType)
{
    struct Case {
        OvValue a, b;
        bool greater, comparable;
    };
    const uint8_t x[] = {1, 2}, y[] = {1, 2, 3};
    // Signed values must be compared as numbers: by raw bytes, -5 (FF FF ...) would rank above 3.
    // For binaries with a common start the longer one is greater.
    const std::vector<Case> cases = {
        {OvValue("b"), OvValue("a"), true, true},
        {OvValue("b"), OvValue(1), false, false},
        {OvValue(-5), OvValue(3), false, true},
        {OvValue(5u), OvValue(3u), true, true},
        {OvValue(true), OvValue(false), true, true},
        {OvValue(OvBinary(y, 3)), OvValue(OvBinary(x, 2)), true, true},
        {OvValue(1), OvValue(), false, false},
    };
    for (const Case& c : cases) {
        bool comparable = !c.comparable;
        EXPECT_EQ(c.greater, OvValue::greaterThan(c.a, c.b, comparable)) << textOf(c.a) << textOf(c.b);
        EXPECT_EQ(c.comparable, comparable) << textOf(c.a) << textOf(c.b);
        EXPECT_EQ(c.comparable && c.greater, c.a > c.b);
        // Values of unlike types make both > and <= false, so "not greater" does not imply "less
        // or equal" and sorting mixed types by these operators gives no order.
        EXPECT_EQ(c.comparable && !c.greater, c.a <= c.b);
    }
    // The sign is the reverse of memcmp's: 1 means that the second argument is the greater one.
    EXPECT_EQ(1, OvBinary::compare(OvBinary(x, 2), OvBinary(y, 3)));
    EXPECT_EQ(-1, OvBinary::compare(OvBinary(y, 3), OvBinary(x, 2)));
    EXPECT_EQ(0, OvBinary::compare(OvBinary(x, 2), OvBinary(x, 2)));
}

TEST(OvValueTest, TextForms)
{
    const uint8_t bytes[] = {0x0A, 0xFF, 0x00};
    std::vector<uint8_t> big(200, 7);
    EXPECT_EQ(L"[value int 5]", textOf(OvValue(5)));
    EXPECT_EQ(L"[value uint 7]", textOf(OvValue(7u)));
    EXPECT_EQ(L"[value bool 1]", textOf(OvValue(true)));
    EXPECT_EQ(L"[value string 'abc']", textOf(OvValue("abc")));
    EXPECT_EQ(L"[value path '/a/b']", textOf(OvValue(OvPath(L"/a/b"))));
    EXPECT_EQ(L"[value null]", textOf(OvValue()));
    // Bytes are printed in hex without padding: 0A, FF and 00 become "a", "ff" and "0".
    EXPECT_EQ(L"[value binary 'cb=3,data=[aff0]']", textOf(OvValue(OvBinary(bytes, 3))));
    // A large binary is shown by its address and size instead of its content. The 12 written
    // afterwards would come out as "c" if the stream were left in hex.
    std::wostringstream os;
    os << OvBinary(big.data(), 200) << L' ' << 12;
    EXPECT_EQ(0u, os.str().find(L"p="));
    EXPECT_NE(OvString::npos, os.str().find(L" cb=200 12")) << "the stream is back to decimal";
}

TEST(OvValueTest, CopiesShareAndSettersReuseTheirOwnBuffer)
{
    OvValue a(5);
    const OvValue b = a;
    EXPECT_EQ(a.getBuffer(), b.getBuffer());
    a.setInt32(6); // shared: a gets a new buffer, b keeps 5
    int64_t v;
    b.getNumber(v, OV_BLOCK_INT);
    EXPECT_EQ(5, v);
    // Kept only to compare addresses. After the change above, b alone holds the old buffer and a
    // is the sole holder of the new one, which lets the next setter write into it.
    const OvContigBuf* own = a.getBuffer().get();
    a.setString(OvString(L"now a string"));
    EXPECT_EQ(own, a.getBuffer().get()) << "sole holder reuses its buffer";

    // appendTo copies the whole block; detach leaves an exact buffer.
    OvContigBuf other;
    // One byte in front means the appended block does not start at 0, so the read below works only
    // with the returned position.
    other.appendU8(0x99);
    const uint32_t at = a.appendTo(other);
    OvString s;
    EXPECT_TRUE(OvValue(std::make_shared<OvContigBuf>(other), at).getString(s));
    EXPECT_EQ(L"now a string", s);
    OvValue shared(a);
    // Gives this value a buffer of its own that begins with its block, hence position 0; a keeps
    // the previous buffer.
    shared.detach();
    EXPECT_NE(a.getBuffer(), shared.getBuffer());
    EXPECT_EQ(0u, shared.getBlock());
    EXPECT_EQ(OvValue::TYPE_NULL, OvValue().getType());
    OvContigBuf nulls;
    // Even a default-constructed value appends a real block, three bytes long, and returns its
    // position, here 0 in an empty buffer.
    EXPECT_EQ(0u, OvValue().appendTo(nulls));
    EXPECT_EQ((std::vector<uint8_t>{0x02, OV_BLOCK_NULL, 0x00}),
              std::vector<uint8_t>(nulls.getData(), nulls.getData() + nulls.getSize()));
}
