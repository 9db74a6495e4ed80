/*
 * Checks how a user_database configuration section becomes stored accounts. A test builds the
 * section with userElement() and database() and gives it to configure(), which fills the loader's
 * user list; start() then creates the accounts that are not stored yet. Logins go through
 * OvAuthManager with a hash built on the salt read back from the stored user, so they work only
 * after start(). The loader is a singleton, so the fixture starts the auth handler before each
 * test and empties the loader's list after it.
 */
#include "OvConfigUserLoader.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "OvAuthManager.h"
#include "OvDsIdManager.h"
#include "OvException.h"
#include "OvLogManager.h"
#include "OvResourceMetrics.h"
#include "OvServiceTestUtil.h"
#include "OvTestLogCapture.h"

namespace {

using UserAttributes = std::vector<std::pair<OvString, OvString>>;

// Entries in more replace a default of the same name and are otherwise appended, so no attribute
// name occurs twice. For example, {fileQuota, lots} overwrites 5000000000, while {id, 12} becomes
// a fifth attribute.
OvTestElement userElement(const OvString& name, const OvString& password, UserAttributes more = {})
{
    UserAttributes attributes = {{L"username", name},
                             {L"password", password},
                             {L"displayname", name},
                             {L"fileQuota", L"5000000000"}};
    for (const auto& a : more) {
        bool replaced = false;
        for (auto& existing : attributes)
            if (existing.first == a.first) {
                existing.second = a.second;
                replaced = true;
            }
        if (!replaced)
            attributes.push_back(a);
    }
    return {L"user", attributes, {}};
}

std::unique_ptr<OvConfigElement> database(std::vector<OvTestElement> users)
{
    return ovTestConfigRoot({L"user_database", {}, std::move(users)});
}

// The stored user's salt, as the hello hands it to a client.
std::vector<uint8_t> saltOf(const OvString& userName)
{
    OvObject* found = nullptr;
    // An unknown user gives an empty salt instead of a failure, so a login attempt can still be
    // built for it.
    if (!OvAuthManager::instance().getUser(OvDatastoreAuthHandler::kDefaultUserDomain, userName, found))
        return {};
    // Takes ownership before the reference cast below, which throws on a wrong type and would
    // otherwise leak the object.
    std::unique_ptr<OvObject> owned(found);
    OvBinary salt;
    dynamic_cast<OvUser&>(*found).getPasswordSalt().getBinary(salt);
    return std::vector<uint8_t>(salt.pb, salt.pb + salt.cb);
}

// The salt is looked up on each call, so the user has to be stored before this is called.
OvAuthCredentials authCredentials(const OvString& userName, const OvString& password)
{
    return ovTestCredentials(userName, password, OvHash::HASH_MD5, saltOf(userName));
}

class OvConfigUserLoaderTest : public ::testing::Test {
protected:
    void SetUp() override { OvDatastoreAuthHandler::instance().start(); }
    void TearDown() override
    {
        // An element without a user_database section empties the list, so no user is carried into
        // the next test.
        loader().configure(OvConfigElement());
        OvDatastoreAuthHandler::instance().cleanup();
    }

    static OvConfigUserLoader& loader() { return OvConfigUserLoader::instance(); }

    // Declared before the session, so the volume exists when the session is made and outlives it.
    OvServiceTestVolume m_volume;
    std::unique_ptr<OvDatastoreSession> m_session = ovServiceTestSession();
};

TEST_F(OvConfigUserLoaderTest, ConfiguredUsersAreCreatedOnceAndCanLogIn)
{
    // The third entry repeats the first name in other letter case. All three are loaded, which
    // gives the count of 3, but start() creates only two accounts: the password of the third is
    // refused below.
    loader().configure(*database({
        userElement(L"demo@example.org", L"demo-pass"),
        userElement(L"twelve@example.org", L"twelve-pass", {{L"id", L"12"}, {L"email2", L"Alias@Example.org"}}),
        userElement(L"DEMO@example.org", L"other-pass", {{L"displayname", L"Second Demo"}}),
    }));
    ASSERT_EQ(3u, loader().getUserCount());
    EXPECT_EQ(OvString(OvDatastoreAuthHandler::kDefaultUserDomain), loader().getDomain());
    EXPECT_NE(0u, loader().getUser(0).getCreationDate()) << "0 becomes the current time";
    // The quota is larger than 4294967295, so it would not survive being held in 32 bits.
    EXPECT_EQ(5000000000, loader().getFileQuota(0));
    loader().start();

    OvAuthToken token;
    struct Case {
        const wchar_t* user;
        const wchar_t* password;
        int32_t expected;
        uint32_t id;
    };
    // The first user names no id and gets the first counter value, 10000; the second keeps its
    // configured 12, also when it logs in by its second address in lower case. A wrong password
    // gives 2, and then the id column is not checked.
    for (const Case& c : std::vector<Case>{{L"demo@example.org", L"demo-pass", 0, 10000},
                                           {L"twelve@example.org", L"twelve-pass", 0, 12},
                                           {L"alias@example.org", L"twelve-pass", 0, 12},
                                           {L"demo@example.org", L"other-pass", 2, 0},
                                           {L"demo@example.org", L"wrong", 2, 0}}) {
        token.clear();
        EXPECT_EQ(c.expected, OvAuthManager::instance().authenticate(token, authCredentials(c.user, c.password)))
            << ovToOsString(c.user) << " / " << ovToOsString(c.password);
        if (c.expected == 0)
            EXPECT_EQ(c.id, token.getUserId());
    }

    // The configured quota replaces the new-user default.
    OvDsId path;
    std::unique_ptr<OvDatastoreObject> quota;
    ASSERT_EQ(0, m_session->getObject(quota, OvDsIdManager::instance().getQuotaDsId(10000, path)));
    EXPECT_EQ(5000000000, dynamic_cast<OvResourceMetrics&>(*quota).getValue(OvResourceMetrics::kDefaultFileStorage));

    // A restart creates nothing twice; a user added since is created.
    loader().configure(*database({userElement(L"demo@example.org", L"demo-pass"),
                                  userElement(L"late@example.org", L"late-pass")}));
    // Only the late user is new here. It gets 10001, the value right after the first user's, so
    // neither the repeated name nor the second load used up a counter value.
    loader().start();
    EXPECT_EQ(0, OvAuthManager::instance().authenticate(token, authCredentials(L"late@example.org", L"late-pass")));
    EXPECT_EQ(10001u, token.getUserId());
}

TEST_F(OvConfigUserLoaderTest, PasswordsAreHashedWithFreshSaltsAndNeverLogged)
{
    // The capture has to exist before configure(), because the plain password passes through both
    // configure() and start().
    OvTestLogCapture capture(nullptr, 10);
    loader().configure(*database({userElement(L"a@example.org", L"same-secret-7"),
                                  userElement(L"b@example.org", L"same-secret-7")}));
    loader().start();
    EXPECT_FALSE(capture.contains(L"same-secret-7"));

    OvBinary saltA, saltB, hashA, hashB;
    loader().getUser(0).getPasswordSalt().getBinary(saltA);
    loader().getUser(1).getPasswordSalt().getBinary(saltB);
    loader().getUser(0).getPasswordHash().getBinary(hashA);
    loader().getUser(1).getPasswordHash().getBinary(hashB);
    // Four salt bytes allow 2^32 values, which is where the odds below come from; 16 bytes is the
    // length of an MD5 digest.
    ASSERT_EQ(4u, saltA.cb);
    ASSERT_EQ(16u, hashA.cb);
    // Equal passwords do not give equal stored hashes (the salts differ
    // except with odds of one in four billion).
    EXPECT_NE(0, OvBinary::compare(hashA, hashB));
}

TEST_F(OvConfigUserLoaderTest, BadEntriesFailTheWholeConfiguration)
{
    const OvString share = OvConfigUserLoader::kUnresolvedShareUser;
    const OvString contact = OvConfigUserLoader::kUnresolvedContactUser;
    // Taken from the id manager as decimal text, since a placeholder entry loads only when its vid
    // is the root bucket.
    const OvString root = std::to_wstring(OvDsIdManager::instance().getRootBucket());
    struct Case {
        const char* what;
        OvTestElement user;
        bool loads;
    };
    // The share placeholder loads with id 2 and the contact placeholder with id 3. Each failing
    // row differs from a loadable entry in one attribute. The quota 12abc matters because a parser
    // that stops at the first non-digit would accept it as 12. The last row is spelled out because
    // userElement() always adds a password.
    const std::vector<Case> cases = {
        {"share placeholder", userElement(share, L"x", {{L"id", L"2"}, {L"vid", root}}), true},
        {"share placeholder, other id", userElement(share, L"x", {{L"id", L"5"}, {L"vid", root}}), false},
        {"share placeholder, other volume", userElement(share, L"x", {{L"id", L"2"}, {L"vid", L"77"}}), false},
        {"contact placeholder", userElement(contact, L"x", {{L"id", L"3"}, {L"vid", root}}), true},
        {"contact placeholder, other id", userElement(contact, L"x", {{L"id", L"2"}, {L"vid", root}}), false},
        {"quota not a number", userElement(L"q@example.org", L"x", {{L"fileQuota", L"lots"}}), false},
        {"quota with a tail", userElement(L"q@example.org", L"x", {{L"fileQuota", L"12abc"}}), false},
        {"id not a number", userElement(L"q@example.org", L"x", {{L"id", L"twelve"}}), false},
        {"no password", {L"user", {{L"username", L"q@example.org"}, {L"displayname", L"Q"}, {L"fileQuota", L"1"}}, {}},
         false},
    };
    for (const Case& c : cases) {
        // Each case starts from a known list of one user. A successful load must then give 2 and
        // not 3, which shows that configure() replaces the list and does not add to it.
        loader().configure(*database({userElement(L"kept@example.org", L"x")}));
        ASSERT_EQ(1u, loader().getUserCount());
        bool loaded = true;
        try {
            // A valid entry stands before the one under test, so a bad entry must fail the call
            // even after a good one. Another exception type is not caught here and fails the test.
            loader().configure(*database({userElement(L"first@example.org", L"x"), c.user}));
        } catch (const OvConfigException&) {
            loaded = false;
        }
        EXPECT_EQ(c.loads, loaded) << c.what;
        if (loaded)
            EXPECT_EQ(2u, loader().getUserCount()) << c.what;
    }

    // Without the section nothing is loaded or created.
    loader().configure(OvConfigElement());
    EXPECT_EQ(0u, loader().getUserCount());
}

} // namespace
