/*
 * Exercises a log appender that moves its file to ".1" once the counted size has reached a limit.
 * The check comes before a line is written, so the line that reaches the limit stays in the old
 * file and the next one opens the new file. The tests look at both files, at the markers written
 * around a rotation and at the size counter. They also cover a rotation that fails while its own
 * messages come back to the appender, and a file that can't be opened.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "OvFileAppender.h"
#include "OvLog.h"
#include "OvTempDir.h"
#include "OvTestLogCapture.h"

namespace {

// Text after the last newline is kept as a line of its own, while a newline at the very end adds
// nothing.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

bool exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace

TEST(OvFileAppenderTest, OversizedExistingFileRotatesBeforeFirstLine)
{
    OvTempDir dir;
    const std::string log = dir.file("ov1.log");
    const std::string old(150, 'o');
    ovTestWriteFile(log, old);
    ovTestWriteFile(log + ".1", "older generation\n");
    {
        OvFileAppender appender(dir.wfile("ov1.log"), 100);
        // The length of a file that already exists counts from the start: 150 is past the limit of
        // 100, so the very first append rotates.
        EXPECT_EQ(appender.getCountedSize(), 150);
        appender.append(L"first line\n");
        // The new file's counted size starts from its length, 0; the marker
        // that opens it is not counted.
        EXPECT_EQ(appender.getCountedSize(), 11);
    }
    // The existing ".1" is replaced by the rotated file, which ends with the marker.
    EXPECT_EQ(ovTestReadFile(log + ".1"), old + "[Rotating log]");
    EXPECT_EQ(ovTestReadFile(log), "[Log rotated]first line\n");
}

TEST(OvFileAppenderTest, RotationLosesNothingFromTheCurrentFile)
{
    OvTempDir dir;
    const std::string log = dir.file("ov1.log");
    ovTestWriteFile(log + ".1", "stale\n");
    std::vector<std::string> written;
    {
        OvFileAppender appender(dir.wfile("ov1.log"), 100);
        for (int i = 0; i < 40; ++i) {
            std::string line = "line " + std::to_string(i) + " of the rotation test";
            written.push_back(line);
            appender.append(ovFromOsString(line + "\n"));
        }
    }
    const std::string current = ovTestReadFile(log);
    const std::string previous = ovTestReadFile(log + ".1");
    // This marker is 13 characters long, which is the number cut from the front of both files
    // below. Finding it in ".1" too shows that at least two rotations took place and that "stale"
    // was replaced.
    ASSERT_EQ(current.rfind("[Log rotated]", 0), 0u) << current;
    ASSERT_EQ(previous.rfind("[Log rotated]", 0), 0u) << previous;
    const std::string tail = "[Rotating log]";
    ASSERT_GE(previous.size(), tail.size());
    ASSERT_EQ(previous.substr(previous.size() - tail.size()), tail);

    // Both generations together hold an unbroken run of the last lines.
    std::string joined = previous.substr(13, previous.size() - 13 - tail.size()) + current.substr(13);
    std::vector<std::string> lines = splitLines(joined);
    ASSERT_FALSE(lines.empty());
    ASSERT_LE(lines.size(), written.size());
    const size_t first = written.size() - lines.size();
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], written[first + i]);
    // The current file holds at most one line past the threshold.
    EXPECT_LT(current.size(), 100u + 13u + 40u);
}

TEST(OvFileAppenderTest, SizeCountsSixteenBitUnitsAndZeroDisablesRotation)
{
    OvTempDir dir;
    {
        OvFileAppender appender(dir.wfile("wide.log"), 10);
        appender.append(L"\u00e9\u00e9\u00e9\u00e9\u00e9"); // 5 units, 10 bytes
        appender.append(L"\u4e2d\u4e2d\u4e2d\u4e2d");       // 4 units, 12 bytes
        // In UTF-8 the text already takes 22 bytes, so a count of bytes would have rotated before
        // the second append; in units it's 5 + 4 = 9, still below 10.
        EXPECT_EQ(appender.getCountedSize(), 9);
        EXPECT_FALSE(exists(dir.file("wide.log.1")));
        appender.append(L"x");
        appender.append(L"y"); // the count reached 10: rotate first
        EXPECT_TRUE(exists(dir.file("wide.log.1")));
    }
    EXPECT_EQ(ovTestReadFile(dir.file("wide.log")), "[Log rotated]y");

    ovTestWriteFile(dir.file("big.log"), std::string(5000, 'b'));
    {
        // A limit of 0 turns rotation off, so the 5 new bytes simply follow the 5000 that are
        // there.
        OvFileAppender appender(dir.wfile("big.log"), 0);
        appender.append(L"kept\n");
        appender.flush();
    }
    EXPECT_FALSE(exists(dir.file("big.log.1")));
    EXPECT_EQ(ovTestReadFile(dir.file("big.log")).size(), 5005u);
}

TEST(OvFileAppenderTest, FailedRotationKeepsWritingWithoutRecursing)
{
    OvTempDir dir;
    // A non-empty directory in the way of ".1" makes every rotation fail.
    ASSERT_EQ(::mkdir(dir.file("ov1.log.1").c_str(), 0700), 0);
    ovTestWriteFile(dir.file("ov1.log.1/keep"), "x");
    // The file is exactly as long as the limit used below, so the first logged line tries to
    // rotate.
    ovTestWriteFile(dir.file("ov1.log"), std::string(1000, 'a'));

    OvLogger* root = OvLogManager::instance().getRoot();
    // The rotation's own failure lines go through the tree back into this
    // appender; they must land in the current file, not rotate again.
    OvTestLogCapture bare(root, 5);
    auto owned = std::make_unique<OvFileAppender>(dir.wfile("ov1.log"), 1000);
    // Ownership moves to the root logger, and this pointer is kept only to name the appender when
    // it's removed.
    OvFileAppender* appender = owned.get();
    root->addAppender(std::move(owned));
    OV_LOG_NOPOS(root, 5, L"after failure");
    // The next attempt waits for another max_size of text.
    OV_LOG_NOPOS(root, 5, L"below raised threshold");
    // Removing the appender hands it back, and reset destroys it before the file is read.
    root->removeAppender(appender).reset();

    const std::string text = ovTestReadFile(dir.file("ov1.log"));
    const size_t rotating = text.find("[Rotating log]");
    const size_t failed = text.find("[Log rotate failed]");
    const size_t line = text.find("[after failure]\n");
    ASSERT_NE(rotating, std::string::npos) << text;
    ASSERT_NE(failed, std::string::npos) << text;
    ASSERT_NE(line, std::string::npos) << text;
    EXPECT_LT(rotating, failed);
    EXPECT_LT(failed, line);
    // One marker for two logged lines shows that neither the failure messages nor the second line
    // started another attempt.
    EXPECT_EQ(text.find("[Rotating log]", rotating + 1), std::string::npos) << "rotated twice: " << text;
    EXPECT_NE(text.find("[below raised threshold]\n"), std::string::npos);
    // The directory in the way must be untouched: a failed rotation may not delete what it can't
    // replace.
    EXPECT_EQ(ovTestReadFile(dir.file("ov1.log.1/keep")), "x");
}

TEST(OvFileAppenderTest, UnopenableFileWritesNothingAndIsLogged)
{
    OvTempDir dir;
    // The capture must be in place before the appender is built, or a message logged while opening
    // the file would be missed.
    OvTestLogCapture fileop(ovGetLogger(L"framework.fileop"), 5);
    OvFileAppender appender(dir.wfile("missing/dir/ov1.log"), 100);
    appender.append(L"lost\n");
    // The appender doesn't create missing directories, and the append on the unopened file is
    // dropped.
    EXPECT_FALSE(exists(dir.file("missing")));
    // Exactly one message: the failed open and the append together must not log twice.
    ASSERT_EQ(fileop.messages().size(), 1u);
    EXPECT_NE(fileop.messages()[0].find(L"missing/dir/ov1.log"), OvString::npos);
}
