#include <gtest/gtest.h>

#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "OvPlatformError.h"
#include "OvPlatformProcessLock.h"
#include "OvTempDir.h"

namespace {

// Whether a forked child can take the lock (it only opens and locks a file,
// so it needs nothing of the parent's other threads).
bool childCanLock(const std::string& file)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ovplatform::ProcessLock lock(file);
        ::_exit(lock.tryLock() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

TEST(OvPlatformProcessLockTest, OneHolderAtATime)
{
    OvTempDir dir;
    const std::string file = dir.file("env.lock");
    ovplatform::ProcessLock first(file);
    ASSERT_TRUE(first.tryLock());
    EXPECT_TRUE(first.tryLock()); // already held by this object

    ovplatform::ProcessLock second(file);
    EXPECT_FALSE(second.tryLock());
    EXPECT_EQ(ovplatform::kErrBusy, ovplatform::getLastError());
    EXPECT_FALSE(childCanLock(file));

    first.unlock();
    EXPECT_TRUE(childCanLock(file));
    EXPECT_TRUE(second.tryLock());
}

// A holder that dies leaves nothing behind: the next one takes the lock.
TEST(OvPlatformProcessLockTest, DeadHolderReleasesTheLock)
{
    OvTempDir dir;
    const std::string file = dir.file("env.lock");
    int ready[2];
    ASSERT_EQ(0, ::pipe(ready));
    const pid_t pid = ::fork();
    if (pid == 0) {
        ovplatform::ProcessLock lock(file);
        const char ok = lock.tryLock() ? 1 : 0;
        (void)!::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(1, ::read(ready[0], &ok, 1));
    ASSERT_EQ(1, ok);
    ovplatform::ProcessLock lock(file);
    EXPECT_FALSE(lock.tryLock());
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_TRUE(lock.tryLock());
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST(OvPlatformProcessLockTest, UnopenableFileReportsTheError)
{
    ovplatform::ProcessLock lock("/nonexistent-dir-for-test/env.lock");
    EXPECT_FALSE(lock.tryLock());
    EXPECT_EQ(ovplatform::kErrFileNotFound, ovplatform::getLastError());
    EXPECT_FALSE(lock.isLocked());
}
