// The core's start on a temporary data directory with no service behind the
// host: which databases it makes, which codes its failures report and where
// the session arrives; and the login handler's and sync events' codes.
// The services are process-wide, so each start runs in a process of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "OvAuthInfo.h"
#include "OvConnectionListener.h"
#include "OvDatabase.h"
#include "OvDatastoreImpl.h"
#include "OvFsDb.h"
#include "OvFsDbSchemaInfo.h"
#include "OvFsSyncEngineDbSchema.h"
#include "OvLibraryVersion.h"
#include "OvLifecycleManager.h"
#include "OvLoginInfo.h"
#include "OvLoginManager.h"
#include "OvLoginResult.h"
#include "OvManualAuthHandler.h"
#include "OvManualNotificationPolicy.h"
#include "OvPath.h"
#include "OvPlatformEventManager.h"
#include "OvPlatformEventTypes.h"
#include "OvSession.h"
#include "OvSessionImpl.h"
#include "OvSessionListener.h"
#include "OvSyncStatus.h"
#include "OvTempDir.h"
#include "OvTestLogCapture.h"
#include "OvTestOwnerThreadHelper.h"
#include "OvTestPort.h"
#include "OvTestServer.h"

namespace fs = std::filesystem;

namespace {

// Codes come on core threads: each wakes the drain, as a program's
// listener hands it to its own thread.
class DsCodeRecorder : public OV::OvConnectionListener {
public:
    explicit DsCodeRecorder(OvTestOwnerThreadHelper* wake) : m_wake(wake) {}
    void connectionStatusChanged(int code) override
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_codes.push_back(code);
        }
        m_wake->notificationsPending(nullptr);
    }
    std::vector<int> codes()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_codes;
    }

private:
    OvTestOwnerThreadHelper* m_wake;
    std::mutex m_lock;
    std::vector<int> m_codes;
};

class DsSessionRecorder : public OV::OvSessionListener {
public:
    void sessionCreated(OV::OvSession* session) override
    {
        created = session;
        thread = std::this_thread::get_id();
    }
    void sessionEnded(OV::OvSession*) override {}

    OV::OvSession* created = nullptr;
    std::thread::id thread;
};

// Answers every request at once, with fixed credentials or a refusal.
class DsFixedAuthHandler : public OV::OvAuthHandler {
public:
    bool authRequested(OV::OvAuthInfo* info) override
    {
        ++asked;
        if (!answer)
            return false;
        info->setUserName(ovFromOsString(OvTestServer::kUserName).c_str());
        const bool wrong = wrongFirst > 0;
        if (wrong)
            --wrongFirst;
        info->setPassword(wrong ? L"not the password" : ovFromOsString(OvTestServer::kPassword).c_str());
        return true;
    }
    std::atomic<bool> answer{false};
    // How many requests get a wrong password before the right one.
    std::atomic<int> wrongFirst{0};
    std::atomic<int> asked{0};
};

class OvDatastoreImplTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_facade = std::make_unique<OVIMPL::OvDatastoreImpl>(&m_policy);
        m_facade->addConnectionListener(&m_codes);
        m_facade->addListener(&m_sessions);
    }
    void TearDown() override { m_facade.reset(); }

    void start(const wchar_t* dataDirectory, const wchar_t* host = L"127.0.0.1", int port = 1)
    {
        m_facade->start(dataDirectory, host, port, false, L"ovtest", OV::OvVersion(1, 5), L"linux", &m_auth);
    }
    void start() { start(ovFromOsString(m_dir.path()).c_str()); }

    // Drains on this thread, the notification thread, until done holds.
    bool drainUntil(const std::function<bool()>& done) { return m_helper->drainUntil(m_policy, done); }
    bool drainUntilSession()
    {
        return drainUntil([this] { return m_sessions.created != nullptr; });
    }

    bool exists(const std::string& name) const { return fs::exists(m_dir.file(name)); }
    void write(const std::string& name, const std::string& text) const { std::ofstream(m_dir.file(name)) << text; }

    OvTempDir m_dir;
    OvTestOwnerThreadHelper* m_helper = new OvTestOwnerThreadHelper;
    OVIMPL::OvManualNotificationPolicy m_policy{m_helper};
    DsCodeRecorder m_codes{m_helper};
    DsSessionRecorder m_sessions;
    DsFixedAuthHandler m_auth;
    std::unique_ptr<OVIMPL::OvDatastoreImpl> m_facade;
};

TEST_F(OvDatastoreImplTest, MissingSettingsReportConfigurationErrorAndStartNothing)
{
    const std::wstring dir = ovFromOsString(m_dir.path());
    start(nullptr);
    start(dir.c_str(), nullptr);
    start(dir.c_str(), L"127.0.0.1", 0);
    EXPECT_EQ((std::vector<int>{104, 104, 104}), m_codes.codes());
    EXPECT_FALSE(exists("lvol.db"));
    EXPECT_EQ(nullptr, m_facade->getSession());
}

TEST_F(OvDatastoreImplTest, UnknownStartModeReportsConfigurationError)
{
    m_facade->setStartMode(2);
    start();
    EXPECT_EQ((std::vector<int>{104}), m_codes.codes());
    EXPECT_FALSE(exists("lvol.db"));
    EXPECT_EQ(nullptr, m_facade->getSession());
}

TEST_F(OvDatastoreImplTest, ADataDirectoryThatCannotBeMadeReportsConfigurationError)
{
    write("a-file", "not a folder");
    start(ovFromOsString(m_dir.file("a-file/data")).c_str());
    EXPECT_EQ((std::vector<int>{104}), m_codes.codes());
    EXPECT_EQ(nullptr, m_facade->getSession());
}

TEST_F(OvDatastoreImplTest, BrokenConfigurationReportsConfigurationError)
{
    write("sdk.conf", "<sdk><volume_manager");
    start();
    EXPECT_EQ((std::vector<int>{104}), m_codes.codes());
    EXPECT_EQ(nullptr, m_facade->getSession());
}

TEST_F(OvDatastoreImplTest, NewerLocalFileDatabaseReportsLocalDatabaseError)
{
    {
        std::unique_ptr<OvDatabase> db = OvFsSyncEngineDbSchema::openDb(OvPath(m_dir.wfile("fslink.db")));
        OvFsDb::saveSchemaInfo(OvFsDbSchemaInfo(3, ovLibraryVersion()), *db);
        db->close();
    }
    start();
    EXPECT_EQ((std::vector<int>{110}), m_codes.codes());
    EXPECT_EQ(nullptr, m_facade->getSession());
}

// A first start makes its volume with the service's help: these run against
// a real server on loopback, the start on a thread of its own as the client
// runs it.
TEST_F(OvDatastoreImplTest, DefaultStartBuildsTheLocalVolumeAsksAgainAfterARefusalAndDeliversTheSessionOnTheDrainThread)
{
    OvTestServer server{OvTestServer::clientService()};
    ASSERT_TRUE(server.start()) << server.output();
    m_auth.answer = true;
    m_auth.wrongFirst = 1;
    // Refused by the connection manager: logged, and the start goes on.
    m_facade->setBandwidthLimit(150);
    OvTestLogCapture log(nullptr, 5);
    std::thread starter([&] {
        start(ovFromOsString(m_dir.path()).c_str(), L"127.0.0.1", server.port());
    });
    const bool created = drainUntilSession();
    starter.join();
    ASSERT_TRUE(created) << testing::PrintToString(m_codes.codes());
    // A refused password is reported and asked for again.
    const std::vector<int> codes = m_codes.codes();
    ASSERT_GE(codes.size(), 3u);
    EXPECT_EQ((std::vector<int>{2, 102, 2}), std::vector<int>(codes.begin(), codes.begin() + 3));
    EXPECT_EQ(2, m_auth.asked);
    EXPECT_EQ(std::this_thread::get_id(), m_sessions.thread);
    EXPECT_EQ(m_facade->getSession(), m_sessions.created);
    EXPECT_EQ(ovFromOsString(OvTestServer::kUserName), std::wstring(m_sessions.created->getUserName()));
    for (const char* name : {"index_fs_dn_parent.db", "index_fs_parent.db", "index_temp_mon.db",
                             "index_over_quota.db", "index_client_chid.db", "index_sync.db", "index_download.db",
                             "index_otype.db", "default_db.bdb"})
        EXPECT_TRUE(exists(std::string("lvol.db/") + name)) << name;
    EXPECT_TRUE(exists("filecache.db"));
    EXPECT_TRUE(exists("fslink.db"));
    EXPECT_TRUE(log.contains(L"bandwidth limit 150 refused"));
    m_facade.reset();
    EXPECT_EQ(0, server.stop()) << server.output();
}

// A second start (the program's second connect) changes nothing: no code,
// the services' listeners registered once, the session kept.
TEST_F(OvDatastoreImplTest, ASecondStartChangesNothing)
{
    OvTestServer server{OvTestServer::clientService()};
    ASSERT_TRUE(server.start()) << server.output();
    m_auth.answer = true;
    std::thread starter([&] {
        start(ovFromOsString(m_dir.path()).c_str(), L"127.0.0.1", server.port());
    });
    const bool created = drainUntilSession();
    starter.join();
    ASSERT_TRUE(created) << testing::PrintToString(m_codes.codes());
    const size_t listeners = OvLifecycleManager::instance()->getListenerCount();
    const std::vector<int> codes = m_codes.codes();
    OV::OvSession* session = m_facade->getSession();

    start(ovFromOsString(m_dir.path()).c_str(), L"127.0.0.1", server.port());
    EXPECT_EQ(listeners, OvLifecycleManager::instance()->getListenerCount());
    EXPECT_EQ(codes, m_codes.codes());
    EXPECT_EQ(session, m_facade->getSession());
    EXPECT_EQ(1, m_auth.asked);
    m_facade.reset();
    EXPECT_EQ(0, server.stop()) << server.output();
}

TEST_F(OvDatastoreImplTest, OverrideConfigurationDescribesTheStorageItself)
{
    OvTestServer server{OvTestServer::clientService()};
    ASSERT_TRUE(server.start()) << server.output();
    m_auth.answer = true;
    write("sdk_override.conf", "<sdk>\n"
                               "  <volume_manager>\n"
                               "    <local_volume mount_point=\"/\">\n"
                               "      <database type=\"Sqlite\" path=\"${DataDirectory}\" name=\"override.sqlite\"/>\n"
                               "    </local_volume>\n"
                               "  </volume_manager>\n"
                               "  <sync_manager><sync_server hostname=\"127.0.0.1\" port=\"" +
                                   std::to_string(server.port()) +
                                   "\" ssl=\"false\"/></sync_manager>\n"
                                   "</sdk>\n");
    // Not read: the override wins.
    write("sdk.conf", "<sdk><volume_manager");
    std::thread starter([&] {
        start(ovFromOsString(m_dir.path()).c_str(), L"127.0.0.1", server.port());
    });
    const bool created = drainUntilSession();
    starter.join();
    ASSERT_TRUE(created) << testing::PrintToString(m_codes.codes());
    EXPECT_TRUE(exists("override.sqlite"));
    EXPECT_FALSE(exists("lvol.db"));
    EXPECT_FALSE(exists("fslink.db"));
    EXPECT_FALSE(exists("filecache.db"));
    m_facade.reset();
    EXPECT_EQ(0, server.stop()) << server.output();
}

// With no service behind the host, a first start waits in its volume's
// bootstrap for one; the network check tells the program why, and giving
// the start up (as the client's deletion does) ends the wait.
class OvDatastoreImplNoServerTest : public OvDatastoreImplTest {
protected:
    void run(bool probeHostListens, int expected)
    {
        OvTestClosedLoopbackPort service;
        OvTestClosedLoopbackPort closedProbe;
        OvTestListeningLoopbackPort listening;
        const int probePort = probeHostListens ? listening.port() : closedProbe.port();
        ASSERT_NE(0, probePort);
        m_facade->setProbeHost("127.0.0.1", probePort);
        m_facade->setProbeDelay(std::chrono::milliseconds(50));
        m_auth.answer = true;
        std::thread starter([&] {
            start(ovFromOsString(m_dir.path()).c_str(), L"127.0.0.1", service.port());
        });
        const bool reported = drainUntil([&] {
            const std::vector<int> codes = m_codes.codes();
            return std::find(codes.begin(), codes.end(), expected) != codes.end();
        });
        EXPECT_TRUE(reported) << testing::PrintToString(m_codes.codes());
        const std::vector<int> before = m_codes.codes();
        m_facade->abandonStart();
        starter.join();
        EXPECT_EQ(nullptr, m_facade->getSession());
        // The given-up start's failure is not the program's news.
        EXPECT_EQ(before, m_codes.codes());
    }
};

TEST_F(OvDatastoreImplNoServerTest, AnUnreachableProbeHostAsksForAProxy) { run(false, 108); }

TEST_F(OvDatastoreImplNoServerTest, AReachableProbeHostReportsAConnectError) { run(true, 100); }

// Without a start: the login handler's and sync events' codes.
TEST_F(OvDatastoreImplTest, LoginResultsMapToConnectionCodes)
{
    const OvLoginInfo login;
    for (int result : std::vector<int>{LOGIN_SUCCESS, LOGIN_UNKNOWN_USER, LOGIN_WRONG_HASH, LOGIN_REFUSED, LOGIN_ERROR,
                       LOGIN_UPDATE_REQUIRED, LOGIN_UNVERIFIED, LOGIN_CONNECTION_LOST, LOGIN_PROXY_CONNECTION_LOST,
                       LOGIN_PROXY_AUTH_BASIC, LOGIN_PROXY_AUTH_NTLM, 12})
        m_facade->loginResult(login, result);
    // Nobody signed in yet: failed connections report too.
    EXPECT_EQ((std::vector<int>{102, 102, 111, 100, 103, 105, 109, 108, 108, 108, 100}), m_codes.codes());
}

// Before a start there is no handler to ask: the program still hears that
// credentials are wanted, and the login goes without.
TEST_F(OvDatastoreImplTest, GetLoginWithoutAHandlerReportsAndRefuses)
{
    OvLoginInfo login;
    EXPECT_FALSE(m_facade->getLogin(login, 0, L"example.test"));
    EXPECT_EQ((std::vector<int>{2}), m_codes.codes());
    EXPECT_EQ(0, m_auth.asked);
}

TEST_F(OvDatastoreImplTest, SyncEventsReportOnlyChangesOfTheConnectedFlag)
{
    for (bool connected : {true, true, false, false, true}) {
        OvSyncStatus status;
        status.connected = connected;
        OvPlatformEventManager::instance()->publish(new OvSyncEvent(L"sync", status));
    }
    EXPECT_TRUE(drainUntil([this] { return m_codes.codes().size() >= 3; }));
    EXPECT_EQ((std::vector<int>{0, 1, 0}), m_codes.codes());
}

} // namespace
