// The machine identity from machine-id files laid out by each test.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "OvPlatformError.h"
#include "OvPlatformSystem.h"
#include "OvTempDir.h"

namespace {

// Uses a temporary folder as the root of a small file system, so that machineIdUnder() finds only
// the machine-id files written by the test. Both files are absent at the start of each test.
class OvPlatformMachineIdTest : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdir makes one level at a time, so each parent has to come before its children.
        for (const char* dir : {"/etc", "/var", "/var/lib", "/var/lib/dbus"})
            ASSERT_EQ(0, ::mkdir((m_temp.path() + dir).c_str(), 0700));
    }
    void writeEtc(const std::string& text) { ovTestWriteFile(m_temp.path() + "/etc/machine-id", text); }
    void writeDbus(const std::string& text) { ovTestWriteFile(m_temp.path() + "/var/lib/dbus/machine-id", text); }
    bool read(uint64_t& id) { return ovplatform::machineIdUnder(m_temp.path(), id); }

    OvTempDir m_temp;
};

// 32 hexadecimal digits and a newline, the form that the tests below vary.
const char* const kMachineIdA = "0123456789abcdef0123456789abcdef\n";
const char* const kMachineIdB = "fedcba9876543210fedcba9876543210\n";

} // namespace

TEST_F(OvPlatformMachineIdTest, AnIdIsStableNonZeroAndNotTheRawId)
{
    writeEtc(kMachineIdA);
    uint64_t first = 0, second = 0;
    ASSERT_TRUE(read(first));
    ASSERT_TRUE(read(second));
    EXPECT_NE(0u, first);
    EXPECT_EQ(first, second);
    // Neither half of the file's id leaves the machine as it is.
    EXPECT_NE(0x0123456789abcdefULL, first);
    writeEtc(kMachineIdB);
    uint64_t other = 0;
    ASSERT_TRUE(read(other));
    // A constant result would pass the checks above; a different file has to give a different id.
    EXPECT_NE(first, other);
    // Upper-case digits and no newline read the same.
    writeEtc("0123456789ABCDEF0123456789ABCDEF");
    ASSERT_TRUE(read(second));
    EXPECT_EQ(first, second);
}

TEST_F(OvPlatformMachineIdTest, TheSecondFileStandsInForAMissingOrMalformedFirst)
{
    writeEtc(kMachineIdA);
    uint64_t fromEtc = 0;
    ASSERT_TRUE(read(fromEtc));
    ASSERT_EQ(0, ::unlink((m_temp.path() + "/etc/machine-id").c_str()));
    writeDbus(kMachineIdA);
    uint64_t fromDbus = 0;
    ASSERT_TRUE(read(fromDbus));
    EXPECT_EQ(fromEtc, fromDbus);
    // Now both files exist, but the first holds no id, so the lookup must go on to the second
    // instead of stopping at the first file it can open.
    writeEtc("uninitialized\n");
    ASSERT_TRUE(read(fromDbus));
    EXPECT_EQ(fromEtc, fromDbus);
}

TEST_F(OvPlatformMachineIdTest, MissingIsAnErrorAndMalformedIsNoId)
{
    // 7 is a marker: a failed read must leave the caller's variable untouched, which is checked
    // after each failure.
    uint64_t id = 7;
    EXPECT_FALSE(read(id));
    EXPECT_EQ(ovplatform::kErrFileNotFound, ovplatform::getLastError());
    EXPECT_EQ(7u, id);

    // Wrong in length or in characters, such as a "g" or a blank among the digits. The second file
    // is missing throughout, yet the error expected is invalid data and not file-not-found: a
    // malformed first file decides the code.
    const std::vector<std::string> malformed = {
        "",
        "uninitialized\n",
        "0123456789abcdef0123456789abcde\n",    // 31 digits
        "0123456789abcdef0123456789abcdef0\n",  // 33
        "0123456789abcdef0123456789abcdeg\n",
        "0123456789abcdef 123456789abcdef\n",
        "00000000000000000000000000000000\n",
    };
    for (const std::string& text : malformed) {
        writeEtc(text);
        EXPECT_FALSE(read(id)) << text;
        EXPECT_EQ(ovplatform::kErrInvalidData, ovplatform::getLastError()) << text;
        EXPECT_EQ(7u, id);
    }
}

// Reads the real machine, which may have no usable id. Either outcome passes, as long as success
// brings a non-zero id and failure leaves an error code.
TEST(OvPlatformMachineIdSystemTest, ThisMachinesIdIsNeverZero)
{
    uint64_t id = 0;
    if (ovplatform::machineId(id))
        EXPECT_NE(0u, id);
    else
        EXPECT_NE(ovplatform::kErrSuccess, ovplatform::getLastError());
}
