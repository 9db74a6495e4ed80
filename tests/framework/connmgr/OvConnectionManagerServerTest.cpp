// The connection manager as the client of the server host program on
// 127.0.0.1: which requests share a connection, and logins over plain and SSL
// connections.
#include "OvConnectionManager.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvEventLoop.h"
#include "OvLoginHandler.h"
#include "OvLoginInfo.h"
#include "OvLoginResult.h"
#include "OvMessageChannel.h"
#include "OvProtoChannel.h"
#include "OvTestCertificate.h"
#include "OvTestServer.h"
#include "OvThreadTaskManager.h"

namespace {

// Answers every login with the server's account and records the results.
class AccountLogin : public OvLoginHandler {
public:
    explicit AccountLogin(const OvLoginInfo& account) : m_account(account) {}

    // Gives out the same account and returns true at each call, so one object can serve several
    // channels at once.
    bool getLogin(OvLoginInfo& login, int32_t, const OvString&) override
    {
        login = m_account;
        return true;
    }
    void loginResult(const OvLoginInfo&, int32_t code) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_results.push_back(code);
        m_changed.notify_all();
    }
    void versionIncompatible(const OvCapability&) override {}

    // Waits until n results arrived; all of them.
    std::vector<int32_t> waitForResults(size_t n)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        // The wait gives up after 60 seconds and its outcome is not checked: the caller then gets
        // a list that is too short, and its comparison fails instead of the test hanging. Results
        // beyond n are returned as well, so a login too many also shows.
        m_changed.wait_for(guard, std::chrono::seconds(60), [&] { return m_results.size() >= n; });
        return m_results;
    }

private:
    OvLoginInfo m_account;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<int32_t> m_results;
};

// Each test gets its own server process and manager. The thread tasks and the event loop run
// before the manager starts, and TearDown takes them down in the reverse order.
class ConnectToServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.start()) << m_server.output();
        // The factory that was set before is kept so that TearDown can put it back for the tests
        // that follow.
        m_previousFactory = OvProtoChannel::install();
        OvThreadTaskManager::instance()->start();
        OvEventLoop::instance()->setNumThreads(2);
        OvEventLoop::instance()->start();
        m_manager = std::make_unique<OvConnectionManager>(false);
        const std::string ca = OvTestCertificate::instance().certificateFile();
        m_manager->loadTrustedCAs(OvString(ca.begin(), ca.end()));
        m_manager->start();
    }

    void TearDown() override
    {
        // The manager is null when the server did not start, because the ASSERT above leaves SetUp
        // early and TearDown still runs.
        if (m_manager) {
            m_manager->stop();
            m_manager.reset();
        }
        OvEventLoop::instance()->close();
        OvThreadTaskManager::instance()->stop();
        OvConnection::setProtoChannelFactory(m_previousFactory);
        // A test may have stopped the server itself to check its exit code, as the sharing test
        // does.
        if (m_server.isRunning())
            EXPECT_EQ(0, m_server.stop()) << m_server.output();
    }

    OvTestServer m_server;
    std::unique_ptr<OvConnectionManager> m_manager;
    OvConnection::ProtoChannelFactory m_previousFactory;
};

} // namespace

TEST_F(ConnectToServerTest, SharingFollowsTheRequestAndEveryConnectionLogsIn)
{
    struct Request {
        bool ssl;
        bool shared;
    };
    struct Case {
        const char* what;
        std::vector<Request> requests;
        // How many connections the requests must end up on, not how many channels there are: two
        // shared plain requests make one, while a shared SSL and a shared plain request make two,
        // since they cannot use the same connection.
        size_t shared, unshared;
    };
    const Case cases[] = {
        {"two shared", {{false, true}, {false, true}}, 1, 0},
        {"two unshared", {{false, false}, {false, false}}, 0, 2},
        {"one SSL and one plain", {{false, true}, {true, true}}, 2, 0},
        {"two shared SSL", {{true, true}, {true, true}}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new object for each case starts with no results. It is declared before the channels,
        // which hold its address, so it outlives them.
        AccountLogin login(m_server.login());
        std::vector<std::unique_ptr<OvMessageChannel>> channels;
        for (const Request& request : c.requests) {
            const OvServerAddr address = m_server.address(request.ssl);
            channels.push_back(std::make_unique<OvMessageChannel>());
            channels.back()->setLoginOverride(&login);
            channels.back()->connect(address, false, request.shared, 0);
        }
        // A login belongs to a connection, not to a channel: the two channels of "two shared"
        // yield a single result.
        const std::vector<int32_t> results = login.waitForResults(c.shared + c.unshared);
        EXPECT_EQ(std::vector<int32_t>(c.shared + c.unshared, LOGIN_SUCCESS), results);
        EXPECT_EQ(c.shared, m_manager->getSharedConnectionCount());
        EXPECT_EQ(c.unshared, m_manager->getUnsharedConnectionCount());
        channels.clear();
        m_manager->stop();
        EXPECT_EQ(0u, m_manager->getSharedConnectionCount() + m_manager->getUnsharedConnectionCount());
    }
    EXPECT_EQ(0, m_server.stop()) << m_server.output();
}

// A start after a stop in the same process, with the event loop closed and
// started in between as the lifecycle does: the event loop's reactor is a new
// one, and every connection of the new run must be made on it.
TEST_F(ConnectToServerTest, ServesAgainAfterTheEventLoopAndTheManagerStartedAnew)
{
    for (const bool ssl : {false, true}) {
        SCOPED_TRACE(ssl ? "ssl" : "plain");
        AccountLogin login(m_server.login());
        for (size_t run = 1; run <= 3; ++run) {
            SCOPED_TRACE(run);
            OvMessageChannel channel;
            channel.setLoginOverride(&login);
            channel.connect(m_server.address(ssl), false, true, 0);
            // The results add up over the runs, so run 3 expects three successes. A run that did
            // not log in again would leave the list one short.
            EXPECT_EQ(std::vector<int32_t>(run, LOGIN_SUCCESS), login.waitForResults(run));
            // The manager stops while its event loop still runs, and starts only once the new loop
            // is up.
            m_manager->stop();
            OvEventLoop::instance()->close();
            OvEventLoop::instance()->start();
            m_manager->start();
        }
    }
}
