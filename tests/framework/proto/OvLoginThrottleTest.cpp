// The login throttle's rule on a hand-set clock: who waits how long after
// whose failures, one password check at a time per account and address,
// nothing held by abandoned or refused steps, and bounded tables.
#include "OvLoginThrottle.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvLoginResult.h"
#include "OvPeerLimits.h"

namespace {

int64_t s_throttleNow = 0;
int64_t throttleTestClock() { return s_throttleNow; }

const OvString kDomain = L"example.org";

class LoginThrottleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_saved = OvPeerLimits::get();
        OvPeerLimits::Values limits;
        limits.freeLoginFailures = 2;
        limits.freeLoginFailureNames = 2;
        limits.loginFailureDelayMs = 100;
        limits.loginFailureMaxDelayMs = 400;
        limits.loginFailureForgetSeconds = 10;
        OvPeerLimits::set(limits);
        s_throttleNow = 1000000;
    }
    void TearDown() override { OvPeerLimits::set(m_saved); }

    // A wrong password for user from address, checked at once.
    static void fail(OvLoginThrottle& throttle, const OvString& address, const OvString& user, int times = 1)
    {
        for (int i = 0; i < times; ++i)
            throttle.admit(address, kDomain, user, OvLoginThrottle::ANSWER).finish(LOGIN_WRONG_HASH);
    }
    static void succeed(OvLoginThrottle& throttle, const OvString& address, const OvString& user)
    {
        throttle.admit(address, kDomain, user, OvLoginThrottle::ANSWER).finish(LOGIN_SUCCESS);
    }
    static int64_t waitOf(OvLoginThrottle& throttle, const OvString& address, const OvString& user,
                          OvLoginThrottle::Step step = OvLoginThrottle::HELLO)
    {
        return throttle.admit(address, kDomain, user, step).getDelayMs();
    }

private:
    OvPeerLimits::Values m_saved;
};

// Failures of one account from one address slow only that account there,
// on a doubling curve from its last failure up to the cap, until a success
// or the forget period; many failing names from one address slow the names
// without a success there. Unknown names count as known ones do.
TEST_F(LoginThrottleTest, TheWaitFollowsTheRule)
{
    using Setup = std::function<void(OvLoginThrottle&)>;
    struct Case {
        const char* what;
        Setup before;
        const wchar_t* address;
        const wchar_t* user;
        int64_t waitMs;
    };
    const std::vector<Case> cases = {
        {"free failures", [](OvLoginThrottle& t) { fail(t, L"10.0.0.1", L"x", 2); }, L"10.0.0.1", L"x", 0},
        {"first slowed step", [](OvLoginThrottle& t) { fail(t, L"10.0.0.1", L"x", 3); }, L"10.0.0.1", L"x", 100},
        {"doubled", [](OvLoginThrottle& t) { fail(t, L"10.0.0.1", L"x", 4); }, L"10.0.0.1", L"x", 200},
        {"capped", [](OvLoginThrottle& t) { fail(t, L"10.0.0.1", L"x", 1000); }, L"10.0.0.1", L"x", 400},
        {"counted from the last failure",
         [](OvLoginThrottle& t) {
             fail(t, L"10.0.0.1", L"x", 4);
             s_throttleNow += 150;
         },
         L"10.0.0.1", L"x", 50},
        {"name case and domain case are one account",
         [](OvLoginThrottle& t) {
             fail(t, L"10.0.0.1", L"X", 2);
             t.admit(L"10.0.0.1", L"EXAMPLE.org", L"x", OvLoginThrottle::ANSWER).finish(LOGIN_WRONG_HASH);
         },
         L"10.0.0.1", L"x", 100},
        {"unknown names like known ones",
         [](OvLoginThrottle& t) {
             for (int i = 0; i < 3; ++i)
                 t.admit(L"10.0.0.1", kDomain, L"nobody", OvLoginThrottle::HELLO).finish(LOGIN_UNKNOWN_USER);
         },
         L"10.0.0.1", L"nobody", 100},
        {"same account, other address", [](OvLoginThrottle& t) { fail(t, L"10.0.0.1", L"x", 1000); }, L"10.0.0.2",
         L"x", 0},
        {"same address, other account", [](OvLoginThrottle& t) { fail(t, L"10.0.0.1", L"x", 1000); }, L"10.0.0.1",
         L"y", 0},
        {"after a success",
         [](OvLoginThrottle& t) {
             fail(t, L"10.0.0.1", L"x", 1000);
             s_throttleNow += 400;
             succeed(t, L"10.0.0.1", L"x");
         },
         L"10.0.0.1", L"x", 0},
        {"after the forget period",
         [](OvLoginThrottle& t) {
             fail(t, L"10.0.0.1", L"x", 1000);
             s_throttleNow += 10000;
         },
         L"10.0.0.1", L"x", 0},
        {"service errors count nothing",
         [](OvLoginThrottle& t) {
             for (int i = 0; i < 10; ++i)
                 t.admit(L"10.0.0.1", kDomain, L"x", OvLoginThrottle::ANSWER).finish(LOGIN_ERROR);
         },
         L"10.0.0.1", L"x", 0},
        {"many names from one address slow a new name there",
         [](OvLoginThrottle& t) {
             for (const wchar_t* name : {L"a", L"b", L"c", L"d"})
                 fail(t, L"10.0.0.1", name);
         },
         L"10.0.0.1", L"new", 200},
        {"but not a name that logged in there",
         [](OvLoginThrottle& t) {
             fail(t, L"10.0.0.1", L"a");
             succeed(t, L"10.0.0.1", L"y");
             for (const wchar_t* name : {L"b", L"c", L"d"})
                 fail(t, L"10.0.0.1", name);
             fail(t, L"10.0.0.1", L"y");
         },
         L"10.0.0.1", L"y", 0},
        {"nor a name elsewhere",
         [](OvLoginThrottle& t) {
             for (const wchar_t* name : {L"a", L"b", L"c", L"d"})
                 fail(t, L"10.0.0.1", name);
         },
         L"10.0.0.2", L"new", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OvLoginThrottle throttle(&throttleTestClock);
        c.before(throttle);
        EXPECT_EQ(c.waitMs, waitOf(throttle, c.address, c.user, OvLoginThrottle::HELLO));
        EXPECT_EQ(c.waitMs, waitOf(throttle, c.address, c.user, OvLoginThrottle::ANSWER));
    }
}

// Once an account has failed from an address, one password answer of it is
// checked at a time there: another one meanwhile is refused; refused and
// abandoned steps count nothing and hold nothing, and the wait never grows
// with them.
TEST_F(LoginThrottleTest, AnswersAreCheckedOneAtATimeAndAbandonedOnesHoldNothing)
{
    OvLoginThrottle throttle(&throttleTestClock);
    {
        // Never failed: logins of one account run side by side.
        OvLoginThrottle::Turn first = throttle.admit(L"10.0.0.1", kDomain, L"x", OvLoginThrottle::ANSWER);
        OvLoginThrottle::Turn second = throttle.admit(L"10.0.0.1", kDomain, L"x", OvLoginThrottle::ANSWER);
        EXPECT_FALSE(first.isRefused());
        EXPECT_FALSE(second.isRefused());
    }
    fail(throttle, L"10.0.0.1", L"x", 5);
    EXPECT_EQ(5u, throttle.getFailures(L"10.0.0.1", kDomain, L"x"));

    OvLoginThrottle::Turn waiting = throttle.admit(L"10.0.0.1", kDomain, L"x", OvLoginThrottle::ANSWER);
    EXPECT_FALSE(waiting.isRefused());
    EXPECT_EQ(400, waiting.getDelayMs());
    for (int i = 0; i < 100; ++i) {
        OvLoginThrottle::Turn refused = throttle.admit(L"10.0.0.1", kDomain, L"x", OvLoginThrottle::ANSWER);
        EXPECT_TRUE(refused.isRefused());
        refused.finish(LOGIN_WRONG_HASH);
        // Hellos wait their due time, never refused; another account and
        // another address are not held up.
        EXPECT_FALSE(throttle.admit(L"10.0.0.1", kDomain, L"x", OvLoginThrottle::HELLO).isRefused());
        EXPECT_FALSE(throttle.admit(L"10.0.0.1", kDomain, L"y", OvLoginThrottle::ANSWER).isRefused());
        EXPECT_FALSE(throttle.admit(L"10.0.0.2", kDomain, L"x", OvLoginThrottle::ANSWER).isRefused());
    }
    EXPECT_EQ(5u, throttle.getFailures(L"10.0.0.1", kDomain, L"x"));

    // Abandoned while it waits (its connection closed): the claim is given
    // back and nothing is counted.
    waiting = OvLoginThrottle::Turn();
    EXPECT_EQ(5u, throttle.getFailures(L"10.0.0.1", kDomain, L"x"));
    for (int i = 0; i < 100; ++i) {
        OvLoginThrottle::Turn abandoned = throttle.admit(L"10.0.0.1", kDomain, L"x", OvLoginThrottle::ANSWER);
        EXPECT_FALSE(abandoned.isRefused());
        EXPECT_EQ(400, abandoned.getDelayMs());
    }
    EXPECT_EQ(5u, throttle.getFailures(L"10.0.0.1", kDomain, L"x"));

    // A checked answer counts and lets the next one in.
    OvLoginThrottle::Turn checked = throttle.admit(L"10.0.0.1", kDomain, L"x", OvLoginThrottle::ANSWER);
    s_throttleNow += checked.getDelayMs();
    checked.finish(LOGIN_WRONG_HASH);
    EXPECT_EQ(6u, throttle.getFailures(L"10.0.0.1", kDomain, L"x"));
    EXPECT_FALSE(throttle.admit(L"10.0.0.1", kDomain, L"x", OvLoginThrottle::ANSWER).isRefused());
}

// No setting makes a wait longer than the ceiling.
TEST_F(LoginThrottleTest, NoWaitIsLongerThanTheCeiling)
{
    OvPeerLimits::Values limits = OvPeerLimits::get();
    limits.loginFailureDelayMs = 4000000000u;
    limits.loginFailureMaxDelayMs = 4000000000u;
    OvPeerLimits::set(limits);
    OvLoginThrottle throttle(&throttleTestClock);
    fail(throttle, L"10.0.0.1", L"x", 200);
    EXPECT_EQ(OvLoginThrottle::kMaxDelayCeilingMs, waitOf(throttle, L"10.0.0.1", L"x"));
}

// The tables stay within their capacity however many addresses and names
// fail; a failure that finds no room still slows its address, and a heavy
// guesser's count is not pushed out by a crowd of single failures.
TEST_F(LoginThrottleTest, TheTablesStayBoundedAndStillSlowGuessers)
{
    OvLoginThrottle::Capacity capacity;
    capacity.addresses = 8;
    capacity.namesPerAddress = 4;
    capacity.names = 16;
    OvLoginThrottle throttle(&throttleTestClock, capacity);
    fail(throttle, L"10.0.0.1", L"x", 10);
    for (int i = 0; i < 1000; ++i) {
        const OvString address = L"10.1." + std::to_wstring(i / 250) + L"." + std::to_wstring(i % 250);
        fail(throttle, address, L"name" + std::to_wstring(i));
        if (i % 200 == 0)
            s_throttleNow += 1000; // a sweep may run again
        ASSERT_LE(throttle.getEntryCount(), capacity.addresses + capacity.names) << i;
    }
    EXPECT_EQ(10u, throttle.getFailures(L"10.0.0.1", kDomain, L"x"));

    // One address trying more names than it may hold.
    for (int i = 0; i < 50; ++i)
        fail(throttle, L"10.0.0.1", L"other" + std::to_wstring(i));
    EXPECT_LE(throttle.getEntryCount(), capacity.addresses + capacity.names);
    EXPECT_EQ(400, waitOf(throttle, L"10.0.0.1", L"someone-new"));
}

} // namespace
