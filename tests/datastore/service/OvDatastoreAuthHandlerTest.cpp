/*
 * Checks the handler that stores user accounts and authenticates against them: creation with the
 * records in the user's bucket, lookup, update, deletion and login. The tests read the records
 * back through a datastore session at the paths given by newUserRecordPaths(), so they see what
 * was really written and not just what a call returned. The fixture provides a root volume and
 * starts the handler; counter ids begin at 10000 in each of its tests, so the expected ids depend
 * on the order of creation. The last test mounts its own volumes and does its own clean-up.
 */
#include "OvDatastoreAuthHandler.h"

#include <map>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "OvAcl.h"
#include "OvAuthManager.h"
#include "OvAuthToken.h"
#include "OvContactGroup.h"
#include "OvDatastoreAllocator.h"
#include "OvDsIdManager.h"
#include "OvException.h"
#include "OvLoginManager.h"
#include "OvResourceMetrics.h"
#include "OvServiceTestUtil.h"
#include "OvUserBootstrap.h"
#include "OvUserBootstrapManager.h"

namespace {

class OvDatastoreAuthHandlerTest : public ::testing::Test {
protected:
    void SetUp() override { handler().start(); }
    void TearDown() override
    {
        handler().cleanup();
        // One test switches the server type to proxy, which changes who may log in, so it is set
        // back for the tests that follow.
        ovTestServerType(L"volume");
    }

    static OvDatastoreAuthHandler& handler() { return OvDatastoreAuthHandler::instance(); }

    // Creates the user and returns its id (-1 when the creation failed).
    int32_t create(std::unique_ptr<OvUser> user) { return handler().createUser(*user) ? user->getUserId() : -1; }

    // Reads the user from the store and not from the object the test holds, so a change shows up
    // only once it has been written. Null means that no such user is stored.
    std::unique_ptr<OvUser> storedUser(uint32_t id)
    {
        OvObject* found = nullptr;
        if (!handler().getUserById(id, found))
            return nullptr;
        return std::unique_ptr<OvUser>(dynamic_cast<OvUser*>(found));
    }

    // The stored object at path, null when there is none.
    std::unique_ptr<OvDatastoreObject> stored(const OvPath& path)
    {
        // Any result other than 0 becomes null, so a failed read looks the same as a missing
        // object.
        std::unique_ptr<OvDatastoreObject> object;
        return m_session->getObject(object, path) == 0 ? std::move(object) : nullptr;
    }

    // Uses the handler's own list of paths, so checks for complete or removed records follow it
    // when it changes.
    static std::vector<OvDsId> newUserPaths(int32_t id) { return OvDatastoreAuthHandler::newUserRecordPaths(id); }

    OvServiceTestVolume m_volume;
    std::unique_ptr<OvDatastoreSession> m_session = ovServiceTestSession();
};

// Fails the creation after every real step has written its records.
class FailingBootstrap : public OvUserBootstrap {
public:
    void bootstrap(OvUser&) override { throw OvDatastoreException(L"test step failed"); }
};

TEST_F(OvDatastoreAuthHandlerTest, NewUsersTakeCounterIdsAndGetTheirBucketRecords)
{
    ASSERT_EQ(10000, create(ovTestUser(L"first@example.org", L"pw1")));
    ASSERT_EQ(10001, create(ovTestUser(L"second@example.org", L"pw2")));

    for (int32_t id : {10000, 10001}) {
        // Adds the id to failure messages, since both rounds fail on the same source lines.
        SCOPED_TRACE(id);
        std::unique_ptr<OvUser> user = storedUser(id);
        ASSERT_TRUE(user);
        EXPECT_EQ(kTestRootVolumeId, user->getVolumeId()) << "no user volumes: the root volume";

        const OvDsIdManager& ids = OvDsIdManager::instance();
        OvDsId path;
        struct Group {
            OvDsId path;
            const wchar_t* name;
        };
        // Every call fills the same path variable, so Group stores its path by value. The entries
        // are built from left to right, and each copy is taken before the next call overwrites the
        // variable.
        for (const Group& g : {Group{ids.getAcceptedSharesDsId(id, path), L"Accepted Shares"},
                               Group{ids.getPendingSharesDsId(id, path), L"Pending Shares"},
                               Group{ids.getBlockedSharesDsId(id, path), L"Blocked Shares"}}) {
            std::unique_ptr<OvDatastoreObject> group = stored(g.path);
            // The cast gives null for a missing object as well as for one of another type, so this
            // covers both.
            ASSERT_TRUE(dynamic_cast<OvContactGroup*>(group.get())) << ovToOsString(g.path.getPath());
            EXPECT_EQ(OvString(g.name), group->getDn());
        }
        std::unique_ptr<OvDatastoreObject> anonymous = stored(OvAcl::getAnonPrincipal(id));
        std::unique_ptr<OvDatastoreObject> everyone = stored(OvAcl::getPublicPrincipal(id));
        ASSERT_TRUE(dynamic_cast<OvAcl*>(anonymous.get()));
        ASSERT_TRUE(dynamic_cast<OvAcl*>(everyone.get()));
        EXPECT_EQ(L"anonymous", anonymous->getDn());
        EXPECT_EQ(L"public", everyone->getDn());
        EXPECT_TRUE(dynamic_cast<OvAcl*>(anonymous.get())->getElems().empty());

        std::unique_ptr<OvDatastoreObject> quota = stored(ids.getQuotaDsId(id, path));
        auto* metrics = dynamic_cast<OvResourceMetrics*>(quota.get());
        ASSERT_TRUE(metrics);
        // The default given to a user created without a quota of its own; the configuration
        // loader's test sees its fileQuota in this place instead.
        EXPECT_EQ(1073741824, metrics->getValue(OvResourceMetrics::kDefaultFileStorage));
    }

    // Names are matched whatever their letter case.
    OvObject* found = nullptr;
    ASSERT_TRUE(handler().getUser(L"Second@Example.ORG", found));
    std::unique_ptr<OvObject> owned(found);
    EXPECT_EQ(10001, dynamic_cast<OvUser*>(found)->getUserId());
    // The earlier object already belongs to owned, so found can be reused without losing it.
    EXPECT_FALSE(handler().getUser(L"nobody@example.org", found));
}

TEST_F(OvDatastoreAuthHandlerTest, DuplicatesAreRefusedBeforeTheCounterMoves)
{
    // An id of -1 asks for the next counter value, while any other free id, such as 12, is kept.
    // Each refused user shares a single identifying value with this one: the display name, the
    // user name in other letter case, or the id 10000. As none of them moves the counter, the next
    // automatic id is 10001.
    ASSERT_EQ(10000, create(ovTestUser(L"first@example.org", L"pw", 1, -1, L"Shown")));
    EXPECT_EQ(-1, create(ovTestUser(L"other@example.org", L"pw", 1, -1, L"Shown"))) << "display name in use";
    EXPECT_EQ(-1, create(ovTestUser(L"FIRST@example.org", L"pw", 1, -1, L"Another"))) << "user name in use";
    EXPECT_EQ(-1, create(ovTestUser(L"third@example.org", L"pw", 1, 10000, L"Third"))) << "user id in use";
    EXPECT_EQ(12, create(ovTestUser(L"twelve@example.org", L"pw", 1, 12, L"Twelve"))) << "a free id is kept";
    EXPECT_EQ(10001, create(ovTestUser(L"fourth@example.org", L"pw", 1, -1, L"Fourth")))
        << "the refusals took no counter value";
    // The refused creation of an id in use left that user's records alone.
    for (const OvDsId& path : newUserPaths(10000))
        EXPECT_TRUE(stored(path)) << ovToOsString(path.getPath());
}

TEST_F(OvDatastoreAuthHandlerTest, AHalfFailedCreationLeavesNoPartOfTheUser)
{
    FailingBootstrap failing;
    OvUserBootstrapManager::instance().registerBootstrap(L"zz_fail", &failing);
    EXPECT_EQ(-1, create(ovTestUser(L"half@example.org", L"pw")));
    // The step is a local object registered by address, so it must be removed before it goes out
    // of scope, and the second creation below can succeed only without it.
    OvUserBootstrapManager::instance().unregisterBootstrap(L"zz_fail", &failing);

    EXPECT_FALSE(storedUser(10000));
    OvObject* found = nullptr;
    EXPECT_FALSE(handler().getUser(L"half@example.org", found));
    for (const OvDsId& path : newUserPaths(10000))
        EXPECT_FALSE(stored(path)) << "left behind: " << ovToOsString(path.getPath());

    // The same user can be created afterwards, whole.
    const int32_t id = create(ovTestUser(L"half@example.org", L"pw"));
    // The failed attempt used up 10000 and the counter is not wound back. This differs from a
    // refused duplicate, which takes no value.
    ASSERT_EQ(10001, id);
    for (const OvDsId& path : newUserPaths(id))
        EXPECT_TRUE(stored(path)) << ovToOsString(path.getPath());
}

TEST_F(OvDatastoreAuthHandlerTest, AuthenticationResultsFollowRolesAddressesAndHash)
{
    using Token = OvAuthToken;
    ASSERT_NE(-1, create(ovTestUser(L"plain@example.org", L"secret", Token::ROLE_REGISTERED)));
    ASSERT_NE(-1, create(ovTestUser(L"disabled@example.org", L"secret", Token::ROLE_REGISTERED | Token::ROLE_DISABLED)));
    // Carries the disabled role too, yet is expected to log in: the superuser role outweighs it,
    // whereas the user above gets 3.
    ASSERT_NE(-1, create(ovTestUser(L"root@example.org", L"secret", Token::ROLE_SUPERUSER | Token::ROLE_DISABLED)));
    ASSERT_NE(-1, create(ovTestUser(L"guest@example.org", L"secret", 0)));
    std::unique_ptr<OvUser> twoAddresses = ovTestUser(L"main@example.org", L"secret");
    twoAddresses->addEmailAddr(L"second@example.org", false);
    ASSERT_TRUE(handler().createUser(*twoAddresses));
    // The second address is not verified yet.
    OvEmailAddrRecord& record = const_cast<OvEmailAddrRecord&>(twoAddresses->getEmailAddrRecord(L"second@example.org"));
    // Changes the record inside twoAddresses through the const_cast reference. The store learns of
    // it only through updateUser() below.
    record.setVerified(false);
    handler().updateUser(*twoAddresses);

    struct Case {
        const wchar_t* user;
        const wchar_t* password;
        int32_t algorithm;
        int32_t expected;
    };
    // By these rows 0 is a login, 1 an unknown name, 2 a wrong password, 3 a disabled account, 4 a
    // hash type that is not accepted, and 7 either a user without the registered role or a login
    // by an unverified address. The main address of the same user still works, so verification
    // counts per address and not per user.
    const std::vector<Case> cases = {
        {L"plain@example.org", L"secret", OvHash::HASH_MD5, 0},
        {L"PLAIN@Example.org", L"secret", OvHash::HASH_MD5, 0},
        {L"plain@example.org", L"wrong", OvHash::HASH_MD5, 2},
        {L"nobody@example.org", L"secret", OvHash::HASH_MD5, 1},
        {L"disabled@example.org", L"secret", OvHash::HASH_MD5, 3},
        {L"root@example.org", L"secret", OvHash::HASH_MD5, 0},
        {L"guest@example.org", L"secret", OvHash::HASH_MD5, 7},
        {L"main@example.org", L"secret", OvHash::HASH_MD5, 0},
        {L"second@example.org", L"secret", OvHash::HASH_MD5, 7},
        // The "no hash" type would accept a constant whatever the password.
        {L"plain@example.org", L"secret", OvHash::HASH_NONE, 4},
    };
    for (const Case& c : cases) {
        // A new token for each row, so that nothing from an earlier login carries over.
        Token token;
        EXPECT_EQ(c.expected, handler().authenticate(ovTestCredentials(c.user, c.password, c.algorithm), token))
            << ovToOsString(c.user) << " / " << ovToOsString(c.password);
    }

    // Sends such a constant itself with the "no hash" type, so the refusal has to come from the
    // type and not from a mismatch of the bytes.
    OvAuthCredentials constant = ovTestCredentials(L"plain@example.org", L"secret", OvHash::HASH_NONE);
    constant.hash = std::make_shared<std::vector<uint8_t>>(std::vector<uint8_t>{'0', 0});
    Token token;
    EXPECT_EQ(4, handler().authenticate(constant, token));
    // Three bytes are fewer than the digest has. The expected 4, and not the 2 of a wrong
    // password, shows that the length is checked apart from the content.
    OvAuthCredentials shortHash = ovTestCredentials(L"plain@example.org", L"secret");
    shortHash.hash = std::make_shared<std::vector<uint8_t>>(std::vector<uint8_t>{1, 2, 3});
    EXPECT_EQ(4, handler().authenticate(shortHash, token)) << "never compared past its end";

    // Success fills the token.
    token.setAgentName(L"agent A");
    ASSERT_EQ(0, handler().authenticate(ovTestCredentials(L"plain@example.org", L"secret"), token));
    EXPECT_EQ(OvString(OvDatastoreAuthHandler::kDefaultUserDomain), token.getDomain());
    EXPECT_EQ(10000u, token.getUserId());
    EXPECT_EQ(L"plain@example.org", token.getDisplayName());
    EXPECT_EQ(Token::ROLE_REGISTERED, token.getRoles());
    EXPECT_EQ(L"agent A", token.getAgentName());

    // A superuser may not log in through a proxy server, even with the right hash.
    ovTestServerType(L"proxy");
    // The same credentials gave 0 in the table above, so the 3 comes from the server type alone.
    // The ordinary user still gets in on the next line.
    EXPECT_EQ(3, handler().authenticate(ovTestCredentials(L"root@example.org", L"secret"), token));
    EXPECT_EQ(0, handler().authenticate(ovTestCredentials(L"plain@example.org", L"secret"), token));

    // The authentication manager reaches the handler for its domain.
    EXPECT_EQ(0, OvAuthManager::instance().authenticate(token, ovTestCredentials(L"plain@example.org", L"secret")));
}

TEST_F(OvDatastoreAuthHandlerTest, AUserOnAVolumeNotMountedHereIsNotLetIn)
{
    std::unique_ptr<OvUser> user = ovTestUser(L"elsewhere@example.org", L"pw");
    ASSERT_TRUE(handler().createUser(*user));
    // The volume is changed after creation because createUser() refuses a volume that is not
    // mounted, as the end of this test shows.
    user->setVolumeId(99);
    handler().updateUser(*user);
    // Makes sure the new volume id reached the store; otherwise the login below would be tested
    // against the old one.
    ASSERT_EQ(99u, storedUser(user->getUserId())->getVolumeId());

    OvAuthToken token;
    // The password is right, so the 4 is due to the volume.
    EXPECT_EQ(4, handler().authenticate(ovTestCredentials(L"elsewhere@example.org", L"pw"), token));
    // Naming a volume that is not here fails the creation.
    std::unique_ptr<OvUser> onMissing = ovTestUser(L"missing@example.org", L"pw");
    onMissing->setVolumeId(99);
    EXPECT_FALSE(handler().createUser(*onMissing));
}

TEST_F(OvDatastoreAuthHandlerTest, UpdatesNeedTheStoredUserAndDeleteRemovesTheBucket)
{
    std::unique_ptr<OvUser> user = ovTestUser(L"changing@example.org", L"pw");
    ASSERT_TRUE(handler().createUser(*user));
    user->setFirstName(L"Ada");
    handler().updateUser(*user);
    EXPECT_EQ(L"Ada", storedUser(user->getUserId())->getFirstName());

    // A record that is not the stored user's is not written.
    std::unique_ptr<OvUser> stranger = ovTestUser(L"changing@example.org", L"pw", 1, user->getUserId());
    // The name and id are those of the stored user, but the path is not. updateUser() returns
    // nothing to check, so the refusal is seen by reading the first name back.
    stranger->setPath(OvPath(L"/elsewhere/1"));
    stranger->setFirstName(L"Eve");
    handler().updateUser(*stranger);
    EXPECT_EQ(L"Ada", storedUser(user->getUserId())->getFirstName());

    handler().deleteUser(*user, true);
    EXPECT_FALSE(storedUser(user->getUserId()));
    // The object held by the test keeps its id after the deletion, so the paths can still be
    // worked out from it.
    for (const OvDsId& path : newUserPaths(user->getUserId()))
        EXPECT_FALSE(stored(path)) << ovToOsString(path.getPath());

    // The record left behind marked deleted neither logs in nor holds the name.
    OvAuthToken token;
    // The answer is 1, the same as for a name that never existed, and not the 3 of a disabled
    // account.
    EXPECT_EQ(1, handler().authenticate(ovTestCredentials(L"changing@example.org", L"pw"), token));
    EXPECT_EQ(10001, create(ovTestUser(L"changing@example.org", L"pw")));
    EXPECT_EQ(0, handler().authenticate(ovTestCredentials(L"changing@example.org", L"pw"), token));
    // Two records now carry this name, and the id shows that the login found the new one and not
    // the deleted 10000.
    EXPECT_EQ(10001u, token.getUserId());
}

TEST_F(OvDatastoreAuthHandlerTest, PassthroughNeedsTheTestOnlySetting)
{
    // The passthrough setting alone makes configure() throw and leaves the mode off; both settings
    // together are needed to turn it on.
    EXPECT_THROW(handler().configure(*ovTestConfigRoot({L"auth_handler", {{L"passthrough", L"true"}}, {}})),
                 OvConfigElementException);
    EXPECT_FALSE(handler().isPassthrough());

    handler().configure(*ovTestConfigRoot(
        {L"auth_handler", {{L"passthrough", L"true"}, {L"passthrough_for_tests", L"true"}}, {}}));
    ASSERT_TRUE(handler().isPassthrough());
    OvAuthToken token;
    // Starts from roles other than 0, so that the 0 expected below proves that passthrough clears
    // them and grants none.
    token.setRoles(7);
    EXPECT_EQ(0, handler().authenticate(ovTestCredentials(L"anyone@example.org", L"anything"), token));
    EXPECT_EQ(0u, token.getRoles());
    EXPECT_EQ(OvLoginManager::instance().getDisplayName(), token.getDisplayName());

    // A configuration without an auth_handler element turns the mode off again. The same
    // credentials then give 1, because this user was never created and only passthrough let it in.
    handler().configure(*ovTestConfigRoot({L"other", {}, {}}));
    EXPECT_FALSE(handler().isPassthrough());
    EXPECT_EQ(1, handler().authenticate(ovTestCredentials(L"anyone@example.org", L"anything"), token));
}

// Users spread over two user volumes in turn; each user's records land in
// its own volume and nowhere else.
TEST(OvDatastoreAuthHandlerUserVolumesTest, NewUsersAlternateOverTheUserVolumesAndTheirRecordsFollow)
{
    OvServiceTestVolume root;
    OvTempDir dirA, dirB;
    OvVolumeManager* manager = OvVolumeManager::instance();
    OvDatastoreAllocator& allocator = OvDatastoreAllocator::instance();
    // Set before the volumes are mounted, so that the manager can report them to the allocator.
    // The test never adds them itself; the check after the loop shows that 11 and 12 arrived this
    // way.
    manager->setUserVolumeAssignment(&allocator);
    std::map<uint32_t, OvLocalVolume*> volumes;
    for (auto entry : {std::make_pair(11u, &dirA), std::make_pair(12u, &dirB)}) {
        auto volume = ovOpenTestVolume(OvTestDbKind::Sqlite, *entry.second, entry.first, true);
        volume->setAssignNewUsers(true);
        // The manager takes ownership of the volumes further down. These plain pointers are kept
        // to read each volume directly later, without going through a session.
        volumes[entry.first] = volume.get();
        OvLocalVolume* raw = volume.get();
        manager->addVolume(std::move(volume), OvVolumeManager::usersMountPoint());
        manager->activateVolume(raw, OvVolumeManager::usersMountPoint());
    }
    ASSERT_EQ((std::vector<uint32_t>{11, 12}), allocator.getVolumes());

    OvDatastoreAuthHandler& handler = OvDatastoreAuthHandler::instance();
    handler.start();
    std::vector<uint32_t> placed;
    for (const wchar_t* name : {L"a@example.org", L"b@example.org", L"c@example.org"}) {
        std::unique_ptr<OvUser> user = ovTestUser(name, L"pw");
        ASSERT_TRUE(handler.createUser(*user)) << ovToOsString(name);
        placed.push_back(user->getVolumeId());

        OvAuthToken super;
        // Reads with the superuser role, so that access rights do not decide whether a record is
        // found.
        super.setRoles(OvAuthToken::ROLE_SUPERUSER);
        for (const auto& volume : volumes) {
            std::unique_ptr<OvRecord> record;
            OvDsId quota;
            OvDsIdManager::instance().getQuotaDsId(user->getUserId(), quota);
            // The user's own volume must return the quota record (0) and the other must not have
            // it (1). For the first user, placed on 12, volume 12 gives 0 and volume 11 gives 1.
            EXPECT_EQ(volume.first == user->getVolumeId() ? 0 : 1, volume.second->getRecord(super, quota, record))
                << ovToOsString(name) << " in volume " << volume.first;
        }
        OvAuthToken token;
        EXPECT_EQ(0, handler.authenticate(ovTestCredentials(name, L"pw"), token));
    }
    // The allocator's cursor starts on 11 and moves before it picks, so the first user goes to 12,
    // the next to 11 and the third to 12 again.
    EXPECT_EQ((std::vector<uint32_t>{12, 11, 12}), placed);

    // There is no fixture here, so the shared singletons are put back by hand: the handler first,
    // then the allocator's list, then the manager's link to the allocator.
    handler.cleanup();
    for (uint32_t id : allocator.getVolumes())
        allocator.removeVolume(id);
    manager->setUserVolumeAssignment(nullptr);
}

} // namespace
