/*
 * Checks the digests, hex text and salted password hashing of the shared OvHash instance against
 * known values. md5Hex is the common path: it hashes two byte ranges as one message and turns the
 * digest into text, so that tests can compare strings. Where a test must show what was not
 * written, it fills the output with marker bytes first. The last test ties hashString to the same
 * helper by giving it the salt and the expected single-byte form of the password.
 */
#include "OvHash.h"

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "OvBinary.h"

namespace {

// Both sizes are passed explicitly, so NUL bytes inside either string are hashed too. The checks
// are EXPECT_ because ASSERT_ leaves with a bare return, which does not compile in a function that
// returns a string.
std::string md5Hex(const std::string& first, const std::string& second)
{
    uint8_t digest[16];
    EXPECT_TRUE(OvHash::instance().computeHash(OvHash::HASH_MD5, first.data(),
                                               static_cast<uint32_t>(first.size()), second.data(),
                                               static_cast<uint32_t>(second.size()), digest));
    // 16 bytes become 32 digits plus the terminator; the 32 that toHex returns leaves the
    // terminator out.
    char hex[33];
    EXPECT_EQ(32u, OvHash::toHex(hex, digest, 16));
    return hex;
}

} // namespace

// The rows for "abc" split it three ways and expect one digest, so the boundary between the inputs
// must leave no trace. The 80-digit row is longer than MD5's 64-byte block and so takes the hash
// across a block boundary.
TEST(OvHashTest, Md5MatchesReferenceVectorsWhereverTheInputIsSplit)
{
    struct Case {
        std::string first, second, hex;
    };
    const std::vector<Case> cases = {
        {"", "", "D41D8CD98F00B204E9800998ECF8427E"},
        {"", "abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"a", "bc", "900150983CD24FB0D6963F7D28E17F72"},
        {"abc", "", "900150983CD24FB0D6963F7D28E17F72"},
        {"", "a", "0CC175B9C0F1B6A831C399E269772661"},
        {"message ", "digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklm", "nopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890", "",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.hex, md5Hex(c.first, c.second)) << "'" << c.first << "' + '" << c.second << "'";
}

TEST(OvHashTest, DigestCoversBinaryInputWithEmbeddedNul)
{
    // The leading NUL would make the salt look empty to code that measures it up to a terminator.
    const uint8_t salt[4] = {0x00, 0xFF, 0x00, 0x7F};
    const std::string whole(reinterpret_cast<const char*>(salt), 4);
    EXPECT_EQ(md5Hex(whole + "pw", ""), md5Hex(whole, "pw"));
    // Dropping 0x7F, the byte behind both NULs, must change the digest, which shows that it was
    // hashed.
    EXPECT_NE(md5Hex(whole.substr(0, 3) + "pw", ""), md5Hex(whole, "pw"));
}

TEST(OvHashTest, NoHashTypeWritesZeroTextWhateverTheInput)
{
    // The result takes two bytes, '0' and a terminator, so the marker in out[2] has to survive.
    uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_TRUE(OvHash::instance().computeHash(OvHash::HASH_NONE, "salt", 4, "password", 8, out));
    EXPECT_EQ('0', out[0]);
    EXPECT_EQ('\0', out[1]);
    EXPECT_EQ(0xEE, out[2]) << "wrote past the hash length";
}

TEST(OvHashTest, UnknownTypeHasNoLengthAndWritesNothing)
{
    struct Case {
        int32_t type;
        uint32_t length;
        bool known;
    };
    // 0 and 3 lie directly beside the accepted types 1 and 2, and -1 covers a negative value.
    const std::vector<Case> cases = {{1, 2, true}, {2, 16, true}, {0, 0, false}, {3, 0, false}, {-1, 0, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.length, OvHash::getHashLength(c.type)) << c.type;
        uint8_t out[16];
        std::memset(out, 0xEE, sizeof out);
        EXPECT_EQ(c.known, OvHash::instance().computeHash(c.type, "a", 1, "b", 1, out)) << c.type;
        if (!c.known) {
            for (uint8_t b : out)
                ASSERT_EQ(0xEE, b) << "type " << c.type << " wrote output";
        }
    }
}

TEST(OvHashTest, ToHexWritesUpperCaseHighNibbleFirstAndTerminates)
{
    struct Case {
        std::vector<uint8_t> bytes;
        std::string hex;
    };
    const std::vector<Case> cases = {
        {{}, ""},
        {{0x00, 0xAB, 0xFF}, "00ABFF"},
        {{0x0F, 0xF0, 0x12, 0x9C}, "0FF0129C"},
        {{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}, "0123456789ABCDEF"},
    };
    for (const Case& c : cases) {
        // Room for the digits, the terminator and one marker: three bytes need 8 characters, with
        // digits at 0 to 5, the NUL at 6 and an 'x' at 7 that must stay.
        std::vector<char> out(2 * c.bytes.size() + 2, 'x');
        EXPECT_EQ(c.hex.size(), OvHash::toHex(out.data(), c.bytes.data(), static_cast<uint32_t>(c.bytes.size())));
        EXPECT_EQ(c.hex, std::string(out.data()));
        EXPECT_EQ('\0', out[c.hex.size()]);
        EXPECT_EQ('x', out[c.hex.size() + 1]) << "wrote past the terminator";
    }
}

TEST(OvHashTest, ConcurrentCallersGetIndependentDigests)
{
    std::vector<std::thread> threads;
    // Sized before the threads start, so the vector does not reallocate and each thread writes its
    // own element without a lock.
    std::vector<std::string> results(8);
    for (size_t i = 0; i < results.size(); ++i) {
        // The index is captured by value, because the loop variable changes while the thread runs.
        threads.emplace_back([i, &results] {
            std::string last;
            for (int n = 0; n < 200; ++n)
                last = md5Hex(i % 2 ? "a" : "", i % 2 ? "bc" : "abc");
            results[i] = last;
        });
    }
    // Joining comes before the results are read, and destroying a thread that is still joinable
    // would end the process.
    for (auto& t : threads)
        t.join();
    for (const auto& r : results)
        EXPECT_EQ("900150983CD24FB0D6963F7D28E17F72", r);
}

TEST(OvHashTest, HashStringDigestsSaltThenPasswordInTheSingleByteCodePage)
{
    const uint8_t salt[4] = {0x12, 0x00, 0xAB, 0x7F};
    const std::string saltBytes(reinterpret_cast<const char*>(salt), 4);
    struct Case {
        std::wstring password;
        std::string ansi;
    };
    // The accented letter and the euro sign become the single bytes 0xE9 and 0x80, as in
    // Windows-1252. The expected digest is computed from these bytes, so a UTF-8 conversion would
    // fail here.
    const std::vector<Case> cases = {
        {L"", ""},
        {L"secret", "secret"},
        {L"caf\u00E9\u20AC", "caf\xE9\x80"},
        {L"a\u0101", "a?"}, // unrepresentable characters hash as the default character
    };
    for (const Case& c : cases) {
        uint8_t digest[16];
        ASSERT_TRUE(OvHash::instance().hashString(c.password, OvBinary(salt, 4), OvHash::HASH_MD5, digest));
        char hex[33];
        OvHash::toHex(hex, digest, 16);
        EXPECT_EQ(md5Hex(saltBytes, c.ansi), std::string(hex));
    }
    // Two bytes are enough for HASH_NONE, and the unknown type 7 below is refused.
    uint8_t none[2];
    EXPECT_TRUE(OvHash::instance().hashString(L"secret", OvBinary(salt, 4), OvHash::HASH_NONE, none));
    EXPECT_EQ('0', none[0]);
    EXPECT_FALSE(OvHash::instance().hashString(L"secret", OvBinary(salt, 4), 7, none));
}
