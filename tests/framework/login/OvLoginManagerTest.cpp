#include "OvLoginManager.h"

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvConfigElement.h"
#include "OvLibraryVersion.h"
#include "OvLoginHandler.h"
#include "OvLoginInfo.h"
#include "OvLogManager.h"
#include "OvPath.h"
#include "OvRecord.h"
#include "OvSavedLoginStore.h"
#include "OvTestLogCapture.h"

namespace {

// Answers with a fixed login and records what it was told.
class ScriptedHandler : public OvLoginHandler {
public:
    bool getLogin(OvLoginInfo& login, int32_t, const OvString& domain) override
    {
        ++asked;
        offeredUser = login.getUsername();
        offeredDomain = domain;
        if (!answer)
            return false;
        login.setUsername(L"ann@example.org");
        login.setDomain(domain);
        return true;
    }
    void loginResult(const OvLoginInfo&, int32_t code) override { results.push_back(code); }
    void versionIncompatible(const OvCapability&) override {}

    bool answer = true;
    int asked = 0;
    OvString offeredUser;
    OvString offeredDomain;
    std::vector<int32_t> results;
};

// A saved-login store whose session calls, reads and writes check that
// another thread can use the login manager meanwhile (a sync thread that
// holds the local volume asks it for the user id; a volume being opened asks
// it for the login while the session's open waits for that volume).
class ReachableCheckingStore : public OvSavedLoginStore {
public:
    bool openSession() override
    {
        check();
        open = true;
        return true;
    }
    bool hasSession() override { return open; }
    void closeSession() override
    {
        check();
        open = false;
    }
    bool load(OvLoginInfo&) override
    {
        check();
        return false;
    }
    void save(const OvLoginInfo&) override { check(); }

    std::vector<bool> reachable;
    bool open = false;

private:
    void check()
    {
        auto other = std::async(std::launch::async, [] { return OvLoginManager::instance().isLoggedIn(); });
        reachable.push_back(other.wait_for(std::chrono::seconds(10)) == std::future_status::ready);
    }
};

} // namespace

// The login manager is process-wide and a known user id is never replaced,
// so its whole story runs as one test.
TEST(OvLoginManagerTest, LoginStoryFromFreshClientToRefusedLogin)
{
    OvLoginManager& mgr = OvLoginManager::instance();
    OvTestLogCapture capture(ovGetLogger(L"framework.login_manager"), 8);

    OvLoginInfo out;
    EXPECT_FALSE(mgr.getLoginInfo(out));
    EXPECT_EQ(-1, mgr.getUserId());
    EXPECT_TRUE(capture.contains(L"user id not available"));
    capture.clear();
    EXPECT_EQ(-1, mgr.getBucketId());
    EXPECT_TRUE(capture.contains(L"working path unavailable"));
    OvPath working(L"/untouched");
    EXPECT_FALSE(mgr.getWorkingPath(working));
    EXPECT_EQ(L"/untouched", working.getPath());
    EXPECT_FALSE(mgr.isLoggedIn());

    ScriptedHandler handler;
    handler.answer = false;
    mgr.setLoginHandler(&handler);
    mgr.setLoginDomain(L"users");
    EXPECT_FALSE(mgr.getLoginInfo(out));
    EXPECT_EQ(1, handler.asked);

    // The service accepts: the login, with its user id, becomes current.
    handler.answer = true;
    ASSERT_TRUE(mgr.getLoginInfo(out));
    EXPECT_EQ(OvString(L"users"), handler.offeredDomain);
    OvLoginInfo accepted = out;
    accepted.setUserId(42);
    accepted.setDisplayName(L"Ann");
    accepted.setPasswordHash({1, 2, 3});
    // The handler's answer carried no user id yet; the success does, and the
    // user id is the bucket from now on.
    EXPECT_FALSE(mgr.isLoggedIn());
    mgr.loginResult(accepted, 0);
    EXPECT_EQ((std::vector<int32_t>{0}), handler.results);
    EXPECT_TRUE(mgr.isLoggedIn());
    EXPECT_EQ(42, mgr.getBucketId());
    EXPECT_EQ(42, mgr.getUserId());
    ASSERT_TRUE(mgr.getWorkingPath(working));
    EXPECT_EQ(L"/ov/42", working.getPath());
    EXPECT_EQ(OvString(L"Ann"), mgr.getDisplayName());
    EXPECT_EQ(OvString(L"ann@example.org"), mgr.getUserName());

    // Cached now: the handler is not asked again; a lost connection (8)
    // keeps the cache.
    ASSERT_TRUE(mgr.getLoginInfo(out));
    EXPECT_EQ(2, handler.asked);
    EXPECT_EQ(std::vector<uint8_t>({1, 2, 3}), out.getPasswordHash());
    mgr.loginResult(accepted, 8);
    ASSERT_TRUE(mgr.getLoginInfo(out));
    EXPECT_EQ(2, handler.asked);

    // A wrong hash (2) invalidates the cached login: the handler is asked
    // again and is offered the last user name.
    mgr.loginResult(accepted, 2);
    ASSERT_TRUE(mgr.getLoginInfo(out));
    EXPECT_EQ(3, handler.asked);
    EXPECT_EQ(OvString(L"ann@example.org"), handler.offeredUser);
    EXPECT_EQ((std::vector<int32_t>{0, 8, 2}), handler.results);

    EXPECT_EQ(&handler, mgr.removeLoginHandler());
}

TEST(OvLoginManagerTest, LoginInfoRoundTripsAndNeverShowsSecrets)
{
    OvLoginInfo info;
    info.setDomain(L"users");
    info.setUsername(L"bob");
    info.setPasswordSalt({9, 8});
    info.setPasswordHash({0xAB, 0xCD, 0xEF});
    info.setDisplayName(L"Bob");
    info.setUserId(7);
    OvRecord record;
    info.save(record);
    OvLoginInfo back;
    back.load(record);
    EXPECT_EQ(info, back);
    back.setPasswordHash({0xAB});
    EXPECT_NE(info, back);
    EXPECT_EQ(OvString(L"(OvLoginInfo: domain='users' username='bob' passwordSalt=<not shown> "
                       L"passwordHash=<not shown> displayname='Bob')"),
              info.toString());
    EXPECT_EQ(0xFFFFFFFFu, OvLoginInfo().getUserId());
}

// The saved login is read and written with the manager's lock let go, however
// deeply the calling thread holds it.
TEST(OvLoginManagerTest, SavedLoginSessionReadsAndWritesRunWithTheLockReleased)
{
    OvLoginManager& mgr = OvLoginManager::instance();
    auto store = std::make_shared<ReachableCheckingStore>();
    mgr.setSavedLoginStore(store);
    mgr.enableDatastoreAccess();
    OvLoginInfo accepted;
    accepted.setUsername(L"ann@example.org");
    accepted.setUserId(42);
    // On the success the manager compares with the saved login (reads), finds
    // none and saves.
    mgr.loginResult(accepted, 0);
    // Opened on the first use, then closed as the volumes go.
    mgr.closeLocalSession();
    EXPECT_FALSE(store->open);
    ASSERT_GE(store->reachable.size(), 4u);
    EXPECT_EQ(std::vector<bool>(store->reachable.size(), true), store->reachable);
    mgr.setSavedLoginStore(nullptr);
}

// The configured agent numbers are kept; the build and its date are the
// library's own, the same that a local database records as its writer.
TEST(OvLoginManagerTest, AgentVersionCarriesTheLibraryBuild)
{
    OvLoginManager& mgr = OvLoginManager::instance();
    OvConfigElement root;
    auto agent = std::make_unique<OvConfigElement>();
    agent->setName(L"agent");
    agent->addAttribute(L"majorVersion", L"1");
    agent->addAttribute(L"minorVersion", L"5");
    root.addChild(std::move(agent));
    mgr.configure(root);
    const OvVersion& library = ovLibraryVersion();
    EXPECT_EQ(library, mgr.getAgentVersion());
    EXPECT_EQ(library.getBuildDate(), mgr.getAgentVersion().getBuildDate());
    EXPECT_EQ((OvVersion(1, 5, 0, 44676, 20090123)), library);
    EXPECT_EQ(20090123u, library.getBuildDate());
    OvLoginManager::resetInstance();
}
