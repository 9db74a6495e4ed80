/*
 * Registers stub handlers under domain names with the process-wide authentication manager and
 * checks how logins and user lookups are routed, refused, logged and turned into exceptions.
 * FixedHandler stands in for a user directory: it returns a preset code, counts its calls and can
 * be told to fail or to block. Each test uses domain names of its own, because the manager is
 * shared between them. Log messages are checked through a capture on the manager's logger.
 */
#include "OvAuthManager.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "OvAuthCredentials.h"
#include "OvAuthException.h"
#include "OvAuthHandler.h"
#include "OvAuthToken.h"
#include "OvHash.h"
#include "OvLog.h"
#include "OvLoginResult.h"
#include "OvTestException.h"
#include "OvTestLogCapture.h"
#include "OvVersion.h"

namespace {

// A directory that answers with a fixed code and knows one user, "ann".
class FixedHandler : public OvAuthHandler {
public:
    // The code is returned for every login without looking at the credentials. The user id is
    // written into the token on success and is the only id that getUserById knows.
    explicit FixedHandler(int32_t code, uint32_t userId = 7) : m_code(code), m_userId(userId) {}

    // Counts the call before the gate runs, so a call that is held open is already visible. The
    // token is filled in only for LOGIN_SUCCESS; with other codes it stays as the caller passed
    // it.
    int32_t authenticate(const OvAuthCredentials& credentials, OvAuthToken& token) override
    {
        ++calls;
        if (gate)
            gate(); // lets a test hold the call open
        if (m_code == LOGIN_SUCCESS) {
            token.setDomain(credentials.domain);
            token.setUserId(m_userId);
            token.setDisplayName(L"Ann");
            token.setRoles(OvAuthToken::ROLE_REGISTERED);
        }
        return m_code;
    }
    // On success the caller receives a new object and must delete it. For an unknown name the
    // pointer is left unchanged, and with failLookups set the call throws before it looks at the
    // name.
    bool getUser(const OvString& name, OvObject*& user) override
    {
        if (failLookups)
            OV_THROW_L(ovGetLogger(L"test"), OvDatastoreException(L"database unavailable"));
        if (name != L"ann")
            return false;
        // Any OvObject will do as a user record here; the tests look only at the pointer and the
        // answer.
        user = new OvVersion(1, 2);
        return true;
    }
    bool getUserById(uint32_t id, OvObject*& user) override
    {
        if (failLookups)
            OV_THROW_L(ovGetLogger(L"test"), OvDatastoreException(L"database unavailable"));
        // The id is compared first, so a wrong id returns false without creating an object.
        return id == m_userId && getUser(L"ann", user);
    }
    bool getUserByDisplayName(const OvString&, OvObject*&) override { return false; }
    bool createUser(OvObject&) override { return createAnswer; }
    void updateUser(OvObject&) override {}
    void deleteUser(OvObject&, bool) override {}

    // Atomic because the parallel test enters authenticate from two threads.
    std::atomic<int> calls{0};
    bool failLookups = false;
    bool createAnswer = true;
    // Empty by default, in which case authenticate skips it.
    std::function<void()> gate;

private:
    int32_t m_code;
    uint32_t m_userId;
};

// Builds a login for "ann" with a nonce of 8 bytes and a hash of 16 bytes. The byte values are
// arbitrary, as FixedHandler checks neither; the domain and the algorithm are what the tests vary.
OvAuthCredentials credentials(const OvString& domain, int32_t algorithm = OvHash::HASH_MD5)
{
    OvAuthCredentials c;
    c.userName = L"ann";
    c.domain = domain;
    c.nonce = std::make_shared<const std::vector<uint8_t>>(8, 1);
    c.hash = std::make_shared<const std::vector<uint8_t>>(16, 2);
    c.hashAlgorithm = algorithm;
    return c;
}

OvLogger* authLog() { return ovGetLogger(L"framework.auth_manager"); }

} // namespace

// An unknown domain is reported in two ways: a login returns LOGIN_ERROR, while lookups and user
// creation throw.
TEST(OvAuthManagerTest, DomainWithoutHandlerFailsLoginAndRefusesLookups)
{
    OvAuthManager& mgr = OvAuthManager::instance();
    OvTestLogCapture capture(authLog(), 8);
    OvAuthToken token;
    EXPECT_EQ(LOGIN_ERROR, mgr.authenticate(token, credentials(L"nowhere")));
    EXPECT_TRUE(capture.contains(L"Authenticating user ann at domain nowhere"));
    // The expected text stops before the number of handlers, which depends on the tests that ran
    // earlier in the process.
    EXPECT_TRUE(capture.contains(L"No handler found for domain nowhere among the "));
    EXPECT_TRUE(capture.contains(L"Authentication failure - no handler registered for domain nowhere"));
    EXPECT_EQ(0u, token.getUserId());

    OvObject* user = nullptr;
    EXPECT_EQ(OvString(L"invalid domain"),
              ovTestMessageOf<OvAuthException>([&] { mgr.getUser(L"nowhere", L"ann", user); }));
    EXPECT_EQ(OvString(L"invalid domain"),
              ovTestMessageOf<OvAuthException>([&] { mgr.getUserById(L"nowhere", 7, user); }));
    OvVersion record;
    EXPECT_EQ(OvString(L"invalid domain"),
              ovTestMessageOf<OvAuthException>([&] { mgr.createUser(L"nowhere", record); }));
    EXPECT_EQ(nullptr, user);
}

TEST(OvAuthManagerTest, RoutesByExactDomainAndLaterHandlerReplacesEarlier)
{
    OvAuthManager& mgr = OvAuthManager::instance();
    FixedHandler refusing(LOGIN_WRONG_HASH);
    FixedHandler accepting(LOGIN_SUCCESS, 42);
    FixedHandler other(LOGIN_UNVERIFIED);
    mgr.addHandler(L"route.users", &refusing);
    mgr.addHandler(L"route.Users", &other);

    OvAuthToken token;
    EXPECT_EQ(LOGIN_WRONG_HASH, mgr.authenticate(token, credentials(L"route.users")));
    EXPECT_EQ(LOGIN_UNVERIFIED, mgr.authenticate(token, credentials(L"route.Users")));
    // Upper case and a trailing space both miss, so names are compared without folding or
    // trimming.
    EXPECT_EQ(LOGIN_ERROR, mgr.authenticate(token, credentials(L"ROUTE.USERS")));
    EXPECT_EQ(LOGIN_ERROR, mgr.authenticate(token, credentials(L"route.users ")));

    {
        // The inner block ends the capture before the logins that follow.
        OvTestLogCapture capture(authLog(), 8);
        mgr.addHandler(L"route.users", &accepting);
        EXPECT_TRUE(capture.contains(L"Adding handler for domain route.users"));
    }
    // The handler does not set an agent name, so finding "desktop" afterwards shows that a
    // successful login keeps what the caller had put into the token.
    token.setAgentName(L"desktop");
    EXPECT_EQ(LOGIN_SUCCESS, mgr.authenticate(token, credentials(L"route.users")));
    // The one call is the login made before the replacement; the later login went to the accepting
    // handler only.
    EXPECT_EQ(1, refusing.calls.load());
    EXPECT_EQ(1, accepting.calls.load());
    EXPECT_EQ(42u, token.getUserId());
    EXPECT_EQ(OvString(L"route.users"), token.getDomain());
    EXPECT_EQ(OvString(L"Ann"), token.getDisplayName());
    EXPECT_EQ(OvString(L"desktop"), token.getAgentName());
}

TEST(OvAuthManagerTest, NoHashCredentialsNeverReachAHandler)
{
    OvAuthManager& mgr = OvAuthManager::instance();
    FixedHandler accepting(LOGIN_SUCCESS);
    mgr.addHandler(L"nohash.users", &accepting);
    OvTestLogCapture capture(authLog(), 5);
    // The cast gives the list a single element type, which the loop needs to deduce it.
    for (int32_t algorithm : {int32_t(OvHash::HASH_NONE), 0, 3}) {
        OvAuthToken token;
        EXPECT_EQ(LOGIN_ERROR, mgr.authenticate(token, credentials(L"nohash.users", algorithm))) << algorithm;
        EXPECT_EQ(0u, token.getUserId());
    }
    // The handler would have accepted, so zero calls show that the manager refuses the algorithm
    // before it looks to the handler.
    EXPECT_EQ(0, accepting.calls.load());
    // The 1 is HASH_NONE, as the other two values tried are 0 and 3.
    EXPECT_TRUE(capture.contains(L"Authentication failure - hash algorithm 1 not accepted"));
}

TEST(OvAuthManagerTest, LookupsPassAnswersOnAndTurnHandlerFailuresIntoAuthExceptions)
{
    OvAuthManager& mgr = OvAuthManager::instance();
    FixedHandler handler(LOGIN_SUCCESS, 9);
    mgr.addHandler(L"lookup.users", &handler);

    OvObject* user = nullptr;
    EXPECT_TRUE(mgr.getUser(L"lookup.users", L"ann", user));
    // Takes ownership at once, so the object is freed even if a later assertion leaves the test.
    std::unique_ptr<OvObject> owned(user);
    ASSERT_NE(nullptr, owned);
    // Cleared so that the null check after the failed lookup cannot see the earlier pointer.
    user = nullptr;
    EXPECT_FALSE(mgr.getUser(L"lookup.users", L"bob", user));
    EXPECT_EQ(nullptr, user);
    EXPECT_TRUE(mgr.getUserById(L"lookup.users", 9, user));
    // Frees the first object and takes over the second.
    owned.reset(user);
    EXPECT_FALSE(mgr.getUserById(L"lookup.users", 10, user));

    handler.failLookups = true;
    OvTestLogCapture capture(authLog(), 5);
    // The handler throws an OvDatastoreException; the caller sees an OvAuthException with the same
    // text.
    EXPECT_EQ(OvString(L"database unavailable"),
              ovTestMessageOf<OvAuthException>([&] { mgr.getUser(L"lookup.users", L"ann", user); }));
    EXPECT_EQ(OvString(L"database unavailable"),
              ovTestMessageOf<OvAuthException>([&] { mgr.getUserById(L"lookup.users", 9, user); }));
    EXPECT_TRUE(capture.contains(L"user lookup failed with exception database unavailable"));

    // Created after the lookups, so it holds just the two messages of the createUser calls. Only
    // their beginnings are compared.
    OvTestLogCapture info(authLog(), 6);
    OvVersion record(3, 4);
    EXPECT_TRUE(mgr.createUser(L"lookup.users", record));
    handler.createAnswer = false;
    EXPECT_FALSE(mgr.createUser(L"lookup.users", record));
    const std::vector<OvString> lines = info.messages();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(0u, lines[0].find(L"Created user "));
    EXPECT_EQ(0u, lines[1].find(L"Could not create user "));
}

// Lookups share the lock: two authentications are inside one handler at once.
TEST(OvAuthManagerTest, AuthenticationsRunInParallel)
{
    OvAuthManager& mgr = OvAuthManager::instance();
    FixedHandler handler(LOGIN_SUCCESS);
    std::mutex m;
    std::condition_variable cv;
    int inside = 0;
    bool bothInside = false;
    handler.gate = [&] {
        std::unique_lock<std::mutex> lock(m);
        ++inside;
        cv.notify_all();
        // Waiting releases m, so the second thread can enter the gate and raise the count to 2,
        // which wakes the first. The time limit keeps the test from hanging if nobody else
        // arrives.
        bothInside = cv.wait_for(lock, std::chrono::seconds(30), [&] { return inside == 2; }) || bothInside;
    };
    mgr.addHandler(L"parallel.users", &handler);
    int32_t codes[2] = {-1, -1};
    // Each thread has its own token and writes its own element of codes, so they need no lock
    // between them; the results are read only after both joins.
    std::thread a([&] {
        OvAuthToken t;
        codes[0] = mgr.authenticate(t, credentials(L"parallel.users"));
    });
    std::thread b([&] {
        OvAuthToken t;
        codes[1] = mgr.authenticate(t, credentials(L"parallel.users"));
    });
    a.join();
    b.join();
    EXPECT_TRUE(bothInside);
    EXPECT_EQ(LOGIN_SUCCESS, codes[0]);
    EXPECT_EQ(LOGIN_SUCCESS, codes[1]);
}
