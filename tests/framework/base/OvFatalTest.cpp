/*
 * Checks that a fatal error goes to a replaceable handler and that control does not come back to
 * the caller. Cases that end the process run in a forked child, whose exit status the parent
 * inspects.
 */
#include "OvFatal.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <sys/wait.h>
#include <unistd.h>

namespace {

struct FatalCalled : std::runtime_error {
    FatalCalled() : std::runtime_error("fatal") {}
};

} // namespace

TEST(OvFatalTest, ReplacedHandlerSeesMessageAndCodeAndIsRestored)
{
    OvString seenMessage;
    int seenCode = -1;
    OvFatalHandler previous = setFatalHandler([&](const OvString& message, int code) {
        seenMessage = message;
        seenCode = code;
        // Throwing is the way out of ovFatal that keeps the test process alive.
        throw FatalCalled();
    });
    EXPECT_THROW(ovFatal(L"schema 31 is not readable", 3), FatalCalled);
    EXPECT_EQ(L"schema 31 is not readable", seenMessage);
    EXPECT_EQ(3, seenCode);
    // Handlers are process-wide, and this one refers to local variables, so it must be replaced
    // before they go away.
    setFatalHandler(previous);
}

TEST(OvFatalTest, DefaultHandlerEndsTheProcessWithTheCode)
{
    const pid_t pid = ::fork();
    ASSERT_NE(-1, pid);
    if (pid == 0) {
        setFatalHandler(nullptr);
        ovFatal(L"child ends", 42);
    }
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(42, WEXITSTATUS(status));
}

TEST(OvFatalTest, HandlerThatReturnsAborts)
{
    const pid_t pid = ::fork();
    ASSERT_NE(-1, pid);
    if (pid == 0) {
        // This handler neither exits nor throws, so the child must die by SIGABRT.
        setFatalHandler([](const OvString&, int) {});
        ovFatal(L"handler returns", 1);
    }
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(SIGABRT, WTERMSIG(status));
}
