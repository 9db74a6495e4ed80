// Test work run as a user whom file permissions bind: root reads and writes
// every folder whatever its mode, and the tests run as root in CI, so a test
// of what an unreadable folder or a read-only file does must drop to an
// ordinary user. As root the work runs as "nobody" and group "nogroup" (a
// forked child, or a program started through setpriv); as any other user it
// runs as that user, whom permissions bind already.
//
//     TEST(OvSomethingTest, AnUnreadableFolderIsLeftAlone)
//     {
//         OV_TEST_SKIP_UNLESS_UNPRIVILEGED();
//         OvTempDir temp;
//         ASSERT_TRUE(OvTestUnprivileged::handOver(temp.path()));  // the user's own
//         ::chmod(temp.file("folder").c_str(), 0);                 // done as root
//         EXPECT_EQ(0, OvTestUnprivileged::runInChild([&] { return tryToRead(temp) ? 1 : 0; }));
//     }
//
// A program (ovtestclient through OvTestClient::setUnprivileged) is started
// as that user by putting programPrefix() before its path and arguments.
// Files the work must reach have to be the user's or open to it: handOver
// the test's temporary folders (the folders above them as well, which a
// fresh OvTempDir is not).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

class OvTestUnprivileged {
public:
    // Empty when work can run unprivileged here; else why it cannot (root
    // without a "nobody" user or without setpriv). A test skips only then.
    static std::string whyUnavailable();
    // Whether this process runs as root (work then drops to nobody).
    static bool isRoot();
    // The user and group the work runs as.
    static uid_t uid();
    static gid_t gid();

    // Gives path and everything below it (links themselves, never their
    // targets) to that user; true when nothing failed. Does nothing, true,
    // when this process is not root: its files are the user's already.
    static bool handOver(const std::string& path);

    // Runs body in a forked child as that user (supplementary groups
    // cleared) and returns the child's exit code: body's result, or 126 when
    // the drop failed, 125 when body threw, -1 when the child was killed or
    // did not end within timeoutSeconds. body may make any call, but shares
    // nothing with the parent after the fork: report through the exit code
    // or through files.
    static int runInChild(const std::function<int()>& body, int timeoutSeconds = 30);

    // The words that start a program as that user, to put before the
    // program's path: setpriv and its options as root, none otherwise.
    static std::vector<std::string> programPrefix();
};

// Skips the test, with the reason, only when no unprivileged run is possible
// here; a test that can run never passes without running.
#define OV_TEST_SKIP_UNLESS_UNPRIVILEGED()                                          \
    do {                                                                            \
        const std::string ovUnprivilegedWhy = OvTestUnprivileged::whyUnavailable(); \
        if (!ovUnprivilegedWhy.empty())                                             \
            GTEST_SKIP() << ovUnprivilegedWhy;                                      \
    } while (false)
