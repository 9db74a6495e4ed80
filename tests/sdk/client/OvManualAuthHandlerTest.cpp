/*
 * Covers the object that holds login credentials and the handler that blocks a login thread until
 * credentials arrive. The tests run authRequested on the test thread or through std::async, feed
 * it with setCredentials, or end it with abandonRequest or shutdown, then check the returned bool
 * and the filled-in object. A 50 ms wait that must time out shows that a request is still blocked,
 * while a 30 s wait bounds one that must finish. A ticket from openRequest ties an abandon to one
 * request, so much of the checking is about which request an early or late call affects.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>

#include "OvAuthInfoImpl.h"
#include "OvLogManager.h"
#include "OvManualAuthHandlerImpl.h"
#include "OvTestLogCapture.h"

namespace {

using OVIMPL::OvAuthInfoImpl;
using OVIMPL::OvManualAuthHandlerImpl;

// Upper bound for waits that are expected to succeed. They return as soon as the future is ready,
// so the length costs time only when a test fails.
constexpr auto kAuthGenerous = std::chrono::seconds(30);

// The domain is the same for every caller, so tests tell answers apart by user name and password.
OvAuthInfoImpl credentials(const wchar_t* user, const wchar_t* password)
{
    OvAuthInfoImpl info;
    info.setDomain(L"users");
    info.setUserName(user);
    info.setPassword(password);
    return info;
}

// Building a std::wstring from a null pointer is undefined, so null becomes a visible marker and
// an unexpected null shows up as a failed comparison.
std::wstring text(const wchar_t* s)
{
    return s ? s : L"<null>";
}

TEST(OvAuthInfoImplTest, GettersGiveNullForEmptyAndSettersCopy)
{
    OvAuthInfoImpl info;
    EXPECT_EQ(info.getDomain(), nullptr);
    EXPECT_EQ(info.getUserName(), nullptr);
    EXPECT_EQ(info.getPassword(), nullptr);
    std::wstring user = L"ann";
    info.setUserName(user.c_str());
    // Changing the caller's buffer after the call shows that the object made a copy; had it kept
    // the pointer, the getter would now give "Xnn".
    user[0] = L'X';
    EXPECT_EQ(text(info.getUserName()), L"ann");
    info.setUserName(nullptr);
    EXPECT_EQ(info.getUserName(), nullptr);
}

class OvManualAuthHandlerTest : public ::testing::Test {
protected:
    // Runs authRequested on a login thread of its own.
    std::future<bool> ask(OvAuthInfoImpl& into)
    {
        // The async policy forces a real thread, since a deferred call would never start while the
        // test only waits with a timeout. The object passed in must outlive the call, and the
        // future's destructor blocks until the call has returned.
        return std::async(std::launch::async, [this, &into] { return m_handler.authRequested(&into); });
    }

    OvManualAuthHandlerImpl m_handler;
};

TEST_F(OvManualAuthHandlerTest, CredentialsSuppliedFirstAnswerTheNextRequestAtOnceAndOnlyIt)
{
    const OvAuthInfoImpl supplied = credentials(L"ann", L"secret-1");
    m_handler.setCredentials(&supplied);
    OvAuthInfoImpl got;
    EXPECT_TRUE(m_handler.authRequested(&got));
    EXPECT_EQ(text(got.getDomain()), L"users");
    EXPECT_EQ(text(got.getUserName()), L"ann");
    EXPECT_EQ(text(got.getPassword()), L"secret-1");

    // Taken: the next request waits for the user again.
    OvAuthInfoImpl next;
    std::future<bool> waiting = ask(next);
    // A timeout here shows that the first request used up the stored credentials; otherwise this
    // one would have returned at once with "ann".
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    const OvAuthInfoImpl later = credentials(L"bob", L"secret-2");
    m_handler.setCredentials(&later);
    // This must be fatal: get() on a request that never ended would block without limit.
    ASSERT_EQ(waiting.wait_for(kAuthGenerous), std::future_status::ready);
    EXPECT_TRUE(waiting.get());
    EXPECT_EQ(text(next.getUserName()), L"bob");
}

TEST_F(OvManualAuthHandlerTest, SuppliedTwiceLogsOneErrorWithoutThePasswordAndTheSecondWins)
{
    OvTestLogCapture capture(OvManualAuthHandlerImpl::log(), 9);
    const OvAuthInfoImpl first = credentials(L"ann", L"first-password");
    const OvAuthInfoImpl second = credentials(L"bob", L"second-password");
    m_handler.setCredentials(&first);
    // The first supply logs nothing, so the single line counted below comes from the second call.
    EXPECT_TRUE(capture.messages().empty());
    m_handler.setCredentials(&second);

    const std::vector<OvString> lines = capture.messages();
    ASSERT_EQ(lines.size(), 1u);
    // Searching backwards from position 0 can match only at index 0, which makes this a test for
    // the prefix.
    EXPECT_EQ(lines[0].rfind(L"OvClientImpl:", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(L"setCredentials() called more than once per authRequested()!"), OvString::npos);
    // Both passwords contain this word, so one search catches either of them in the log.
    EXPECT_FALSE(capture.contains(L"password"));

    OvAuthInfoImpl got;
    EXPECT_TRUE(m_handler.authRequested(&got));
    EXPECT_EQ(text(got.getUserName()), L"bob");
    EXPECT_EQ(text(got.getPassword()), L"second-password");
    // Still one line: handing out the credentials adds no message of its own.
    EXPECT_EQ(capture.messages().size(), 1u);
}

TEST_F(OvManualAuthHandlerTest, AbandonedOrShutDownRequestsReturnFalse)
{
    // Each case gives a way to end a request and the result expected from a request made
    // afterwards. The lambdas capture nothing, which lets them convert to plain function pointers.
    struct Case {
        const char* name;
        void (*end)(OvManualAuthHandlerImpl&, uint64_t ticket);
        bool laterRequestWaits;
    };
    const Case cases[] = {
        {"abandoned", [](OvManualAuthHandlerImpl& h, uint64_t ticket) { h.abandonRequest(ticket); }, true},
        {"shut down", [](OvManualAuthHandlerImpl& h, uint64_t) { h.shutdown(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OvManualAuthHandlerImpl handler;
        OvAuthInfoImpl got;
        // The ticket is taken before the thread starts, so the request can be named even if
        // authRequested has not been entered yet.
        const uint64_t ticket = handler.openRequest();
        std::future<bool> waiting =
            std::async(std::launch::async, [&] { return handler.authRequested(&got); });
        // Whether the request waits already or not, it ends.
        c.end(handler, ticket);
        ASSERT_EQ(waiting.wait_for(kAuthGenerous), std::future_status::ready);
        EXPECT_FALSE(waiting.get());
        // A request that ends without an answer leaves the caller's object empty.
        EXPECT_EQ(got.getUserName(), nullptr);

        // Credentials supplied afterwards: a later request gets them unless
        // the handler was shut down.
        const OvAuthInfoImpl supplied = credentials(L"ann", L"pw");
        // Supplying before asking means the next call has its answer waiting and need not block:
        // it returns true after an abandon and false after a shutdown.
        handler.setCredentials(&supplied);
        EXPECT_EQ(handler.authRequested(&got), c.laterRequestWaits);
    }
}

// An abandon that comes after its request returned (the connection went
// while the answer was on its way) leaves the next request alone: it waits
// for the user and takes what they give. So does an abandon of an older
// request's ticket, and one of a request that opened no ticket.
TEST_F(OvManualAuthHandlerTest, LateAbandonLeavesTheNextRequestWaiting)
{
    struct Case {
        const char* name;
        // Returns the ticket abandoned after the first request returned.
        uint64_t (*first)(OvManualAuthHandlerImpl&, OvAuthInfoImpl&);
    };
    const Case cases[] = {
        {"answered, then abandoned",
         [](OvManualAuthHandlerImpl& h, OvAuthInfoImpl& got) {
             const uint64_t ticket = h.openRequest();
             const OvAuthInfoImpl first = credentials(L"ann", L"pw-1");
             h.setCredentials(&first);
             EXPECT_TRUE(h.authRequested(&got));
             return ticket;
         }},
        {"abandoned twice",
         [](OvManualAuthHandlerImpl& h, OvAuthInfoImpl& got) {
             // The abandon comes before the request is even made, so authRequested returns false
             // without waiting. The loop below then abandons the same ticket a second time.
             const uint64_t ticket = h.openRequest();
             h.abandonRequest(ticket);
             EXPECT_FALSE(h.authRequested(&got));
             return ticket;
         }},
        {"no ticket opened",
         [](OvManualAuthHandlerImpl& h, OvAuthInfoImpl& got) {
             const OvAuthInfoImpl first = credentials(L"ann", L"pw-1");
             h.setCredentials(&first);
             EXPECT_TRUE(h.authRequested(&got));
             // With no ticket to return, zero is used, so the loop abandons 0 and 1 although
             // nothing was opened.
             return uint64_t{0};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OvManualAuthHandlerImpl handler;
        OvAuthInfoImpl got;
        const uint64_t late = c.first(handler, got);
        handler.abandonRequest(late);
        // The following number is abandoned too, before the next request is opened. An abandon
        // must not be remembered and applied to a request that comes later.
        handler.abandonRequest(late + 1);

        // The ticket is not kept because credentials, not an abandon, end this request.
        handler.openRequest();
        OvAuthInfoImpl next;
        std::future<bool> waiting =
            std::async(std::launch::async, [&] { return handler.authRequested(&next); });
        EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        const OvAuthInfoImpl answer = credentials(L"bob", L"pw-2");
        handler.setCredentials(&answer);
        ASSERT_EQ(waiting.wait_for(kAuthGenerous), std::future_status::ready);
        EXPECT_TRUE(waiting.get());
        EXPECT_EQ(text(next.getUserName()), L"bob");
    }
}

} // namespace
