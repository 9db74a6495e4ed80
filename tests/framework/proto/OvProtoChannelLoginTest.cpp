// Logins of a client end against the core's own server end over 127.0.0.1.
#include "OvProtoChannel.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <mutex>
#include <optional>

#include <gtest/gtest.h>

#include "OvAuthResponse.h"
#include "OvAuthenticationRequest.h"
#include "OvConnectionSetupState.h"
#include "OvLoginManager.h"
#include "OvLoginRecording.h"
#include "OvLoginResult.h"
#include "OvProtoTestPeers.h"
#include "OvProtocolManager.h"
#include "OvRequestHandler.h"
#include "OvResponseHandlerT.h"
#include "OvServedChannels.h"
#include "OvTaskGroup.h"
#include "OvTempDir.h"
#include "OvTestChildProcess.h"
#include "OvTestPatience.h"
#include "OvTestSavedLoginClient.h"
#include "OvTestLogCapture.h"
#include "OvTestSecretForms.h"

namespace {

const Bytes kLoginSalt = {0x01, 0x02, 0x03, 0x04};
const Bytes kNonce = {0x0A, 0x0B, 0x0C, 0x0D};
const wchar_t* const kLoginAgent = L"ProtoTestAgent";

// Catches the one reply to a request sent by hand.
struct AuthReply {
    OvCountdown done{1};
    uint32_t result = 99;
};

class AuthReplyHandler : public OvResponseHandlerT<OvProtoChannel, OvAuthResponse> {
public:
    AuthReplyHandler(OvProtoChannel* channel, AuthReply* reply) : OvResponseHandlerT(L"ov.auth", channel), m_reply(reply)
    {
    }
    void handle(const OvMessageHeader&, std::unique_ptr<OvAuthResponse> message, OvConnection&) override
    {
        m_reply->result = message->authenticationResult;
        m_reply->done.countDown();
    }

private:
    AuthReply* m_reply;
};

class ProtoLoginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ovProtoTestPrepareServer(kLoginAgent, kLoginSalt);
        m_previousNonce = OvProtoChannel::setNonceSource([](uint8_t* out, size_t n) {
            std::copy_n(kNonce.begin(), std::min(n, kNonce.size()), out);
            return true;
        });
    }
    void TearDown() override
    {
        OvProtoChannel::setNonceSource(m_previousNonce);
        OvServedChannels::instance().clear();
        OvProtocolManager::instance().setAgentVersion(OvVersion(1, 5));
    }

    static OvProtoTestAuthHandler& auth() { return OvProtoTestAuthHandler::instance(); }

    // Puts a client-side channel on the connection and asks for its creation.
    static void request(OvProtoTestChannel& channel, const OvConnectionRef& client)
    {
        channel.setInitiator(true);
        client->addChannel(&channel);
        channel.setConnection(client.get());
        OvProtoTestPeers::proto(client).connectChannel(channel);
    }

    OvProtoChannel::NonceSource m_previousNonce;
};

TEST_F(ProtoLoginTest, LoginSendsTheChallengeAnswerAndOpensQueuedChannelsInOrder)
{
    OvProtoTestChannel first, second, later;
    OvProtoTestPeers peers;
    OvProtoTestLoginHandler login({{L"alice", L"secret"}});
    login.hold();
    OvConnectionRef client = peers.connect(&login);
    ASSERT_TRUE(client);
    OvConnectionRef server = peers.accept();
    ASSERT_TRUE(server);
    ASSERT_TRUE(login.asked().timedWait(testDeadline()));

    request(first, client);
    request(second, client);
    EXPECT_EQ(OvMessageChannel::CHANSTATE_PENDING, first.getState());
    EXPECT_EQ(OvMessageChannel::CHANSTATE_PENDING, second.getState());
    login.release();

    ASSERT_TRUE(login.waitForResults(1));
    EXPECT_EQ(std::vector<int32_t>{LOGIN_SUCCESS}, login.results());
    ASSERT_EQ(1u, auth().receivedHashes().size());
    EXPECT_EQ("e8d4c800531b0385d54ca471ab059b0f", hexOf(auth().receivedHashes()[0]));

    ASSERT_TRUE(first.waitOpened());
    ASSERT_TRUE(second.waitOpened());
    EXPECT_EQ(1u, first.getChannelID());
    EXPECT_EQ(2u, second.getChannelID());
    EXPECT_EQ(OvMessageChannel::CHANSTATE_OPEN, first.getState());
    EXPECT_NE(nullptr, server->findChannel(1));
    EXPECT_NE(nullptr, server->findChannel(2));

    // After the login a creation goes out at once with the next id.
    request(later, client);
    ASSERT_TRUE(later.waitOpened());
    EXPECT_EQ(3u, later.getChannelID());

    OvProtoChannel& serverProto = OvProtoTestPeers::proto(server);
    EXPECT_TRUE(serverProto.isAuthenticated());
    EXPECT_EQ(42u, serverProto.getAuthToken().getUserId());
    EXPECT_EQ(kLoginAgent, serverProto.getAuthToken().getAgentName());
    const OvLoginInfo reported = login.lastLogin();
    EXPECT_EQ(42u, reported.getUserId());
    EXPECT_EQ(L"Alice A", reported.getDisplayName());
    EXPECT_TRUE(reported.getPassword().empty());
    EXPECT_EQ(md5Of(kLoginSalt, {'s', 'e', 'c', 'r', 'e', 't'}), reported.getPasswordHash());
}

TEST_F(ProtoLoginTest, ADebugLogOfAFullLoginShowsNoSecret)
{
    OvTestLogCapture capture(nullptr, 9);
    {
        OvProtoTestPeers peers;
        OvProtoTestLoginHandler login({{L"alice", L"secret"}});
        OvConnectionRef client = peers.connect(&login);
        OvConnectionRef server = peers.accept();
        ASSERT_TRUE(login.waitForResults(1));
        EXPECT_EQ(LOGIN_SUCCESS, login.results()[0]);
    }
    const Bytes passwordHash = md5Of(kLoginSalt, {'s', 'e', 'c', 'r', 'e', 't'});
    const Bytes answer = md5Of(kNonce, passwordHash);
    // Every form the log could carry them in: binary values are dumped as
    // hex without zero padding, so padded hex alone would miss them.
    std::vector<std::string> secrets = {hexOf(kLoginSalt), hexOf(kNonce), hexOf(passwordHash), hexOf(answer)};
    for (std::string hex : std::vector<std::string>(secrets)) {
        std::transform(hex.begin(), hex.end(), hex.begin(), ::toupper);
        secrets.push_back(hex);
    }
    for (const Bytes& secret : {kLoginSalt, kNonce, passwordHash, answer})
        for (const std::string& form : ovSecretForms(secret))
            secrets.push_back(form);
    EXPECT_TRUE(capture.contains(L"Login success"));
    EXPECT_TRUE(capture.contains(L"<not shown>"));
    for (const OvString& line : capture.lines()) {
        EXPECT_EQ(OvString::npos, line.find(L"secret")) << std::string(line.begin(), line.end());
        const std::string narrow(line.begin(), line.end());
        for (const std::string& secret : secrets)
            EXPECT_EQ(std::string::npos, narrow.find(secret)) << secret << " in " << narrow;
    }
}

TEST_F(ProtoLoginTest, UnknownUserGetsOneAndANewHello)
{
    OvProtoTestPeers peers;
    OvProtoTestLoginHandler login({{L"nobody", L"secret"}, {L"alice", L"secret"}});
    OvConnectionRef client = peers.connect(&login);
    OvConnectionRef server = peers.accept();
    ASSERT_TRUE(login.waitForResults(2));
    EXPECT_EQ((std::vector<int32_t>{LOGIN_UNKNOWN_USER, LOGIN_SUCCESS}), login.results());
    EXPECT_EQ(2, login.getLoginCalls());
    EXPECT_EQ(1u, OvProtoTestPeers::proto(server).getFailureCount());
    EXPECT_EQ(1, auth().authenticateCalls()); // the unknown user never reached it
}

TEST_F(ProtoLoginTest, WrongHashGetsTwoAndTheHandlerIsAskedAgain)
{
    OvProtoTestPeers peers;
    OvProtoTestLoginHandler login({{L"alice", L"wrong"}, {L"alice", L"secret"}});
    OvConnectionRef client = peers.connect(&login);
    OvConnectionRef server = peers.accept();
    ASSERT_TRUE(login.waitForResults(2));
    EXPECT_EQ((std::vector<int32_t>{LOGIN_WRONG_HASH, LOGIN_SUCCESS}), login.results());
    EXPECT_EQ(2, login.getLoginCalls());
}

// Keeps what the accepting end reported while it is installed.
class RecordedLogins : public OvLoginRecording {
public:
    struct Entry {
        uint32_t userId;
        OvString agentName;
        OvString agentHostInfo;
    };
    RecordedLogins() { m_previous = OvLoginRecording::install(this); }
    ~RecordedLogins() override { OvLoginRecording::install(m_previous); }
    void recordLogin(uint32_t userId, const OvString& agentName, const OvString& agentHostInfo) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_entries.push_back({userId, agentName, agentHostInfo});
    }
    std::vector<Entry> entries()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_entries;
    }

private:
    std::mutex m_lock;
    std::vector<Entry> m_entries;
    OvLoginRecording* m_previous;
};

TEST_F(ProtoLoginTest, OnlyTheSuccessfulLoginIsRecordedWithTheAgentItCameFrom)
{
    OvProtocolManager::instance().setHostInfo(L"test host 1");
    RecordedLogins recorded;
    OvProtoTestPeers peers;
    OvProtoTestLoginHandler login({{L"alice", L"wrong"}, {L"alice", L"secret"}});
    OvConnectionRef client = peers.connect(&login);
    OvConnectionRef server = peers.accept();
    // The server records before it answers: the client's second result
    // means the recording is done.
    ASSERT_TRUE(login.waitForResults(2));
    ASSERT_EQ((std::vector<int32_t>{LOGIN_WRONG_HASH, LOGIN_SUCCESS}), login.results());
    const std::vector<RecordedLogins::Entry> entries = recorded.entries();
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ(42u, entries[0].userId);
    EXPECT_EQ(OvString(kLoginAgent), entries[0].agentName);
    EXPECT_EQ(OvString(L"test host 1"), entries[0].agentHostInfo);
}

TEST_F(ProtoLoginTest, TheEleventhFailureClosesTheConnectionWithoutReply)
{
    OvProtoTestLoginEvents events;
    OvProtoTestPeers peers;
    OvProtoTestLoginHandler login({{L"alice", L"wrong"}});
    OvConnectionRef client = peers.connect(&login);
    OvConnectionRef server = peers.accept();
    ASSERT_TRUE(peers.supervisor().waitForTeardownsDone(2));
    EXPECT_TRUE(events.waitFor(LOGIN_TOO_MANY_FAILURES));
    EXPECT_EQ(11u, OvProtoTestPeers::proto(server).getFailureCount());
    // Ten answered failures; the eleventh had no reply, and a connection
    // lost after a reported result reports nothing more.
    EXPECT_EQ(std::vector<int32_t>(10, LOGIN_WRONG_HASH), login.results());
    EXPECT_EQ(11, login.getLoginCalls());
}

TEST_F(ProtoLoginTest, AHashOfFifteenBytesGetsFourWithoutAskingTheHandler)
{
    OvProtoTestPeers peers;
    OvProtoTestLoginHandler login({{L"alice", L"secret"}});
    OvConnectionRef client = peers.connect(&login);
    OvConnectionRef server = peers.accept();
    ASSERT_TRUE(login.waitForResults(1));
    ASSERT_EQ(1, auth().authenticateCalls());

    OvProtoChannel& proto = OvProtoTestPeers::proto(client);
    OvAuthenticationRequest shortHash;
    shortHash.hash.assign(15, 0x55);
    AuthReply reply;
    proto.sendRequest(proto.makeMessage(shortHash, L"ov.auth", 0, 0), std::make_unique<AuthReplyHandler>(&proto, &reply),
                      client.get(), true);
    ASSERT_TRUE(reply.done.timedWait(testDeadline()));
    EXPECT_EQ(static_cast<uint32_t>(LOGIN_ERROR), reply.result);
    EXPECT_EQ(1, auth().authenticateCalls());
}

TEST_F(ProtoLoginTest, AMandatoryUpdateReportsSixClosesAndStopsConnecting)
{
    OvProtocolManager::instance().setAgentVersion(OvVersion(2, 0));
    OvProtoTestPeers peers;
    OvProtoTestLoginHandler login({{L"alice", L"secret"}});
    OvConnectionRef client = peers.connect(&login);
    OvConnectionRef server = peers.accept();
    ASSERT_TRUE(login.waitForResults(1));
    EXPECT_EQ(std::vector<int32_t>{LOGIN_UPDATE_REQUIRED}, login.results());
    EXPECT_EQ(1, login.versionCalls());
    EXPECT_TRUE(peers.supervisor().versionIncompatible());
    ASSERT_TRUE(peers.supervisor().waitForTeardownsDone(2));
    EXPECT_EQ(0, auth().authenticateCalls());
}

TEST_F(ProtoLoginTest, ADropAfterTheHelloResponseReportsEight)
{
    OvProtoTestPeers peers;
    OvProtoTestLoginHandler login({{L"alice", L"secret"}});
    auth().holdNextAuthentication();
    OvConnectionRef client = peers.connect(&login);
    OvConnectionRef server = peers.accept();
    ASSERT_TRUE(auth().entered().timedWait(testDeadline()));
    client->close(0);
    ASSERT_TRUE(login.waitForResults(1));
    auth().release();
    EXPECT_EQ(std::vector<int32_t>{LOGIN_CONNECTION_LOST}, login.results());
}

TEST_F(ProtoLoginTest, ALossBeforeTheHelloReplyReportsWhatTheProxyAskedFor)
{
    using State = OvConnectionSetupState;
    const int32_t kNothing = -1;
    struct Case {
        bool throughProxy;
        bool authFailed;
        State::ProxyAuthScheme scheme;
        int32_t expected;
    } cases[] = {
        {true, true, State::PROXY_AUTH_BASIC, LOGIN_PROXY_AUTH_BASIC},
        {true, true, State::PROXY_AUTH_NTLM, LOGIN_PROXY_AUTH_NTLM},
        {true, true, State::PROXY_AUTH_NONE, LOGIN_PROXY_CONNECTION_LOST},
        {true, false, State::PROXY_AUTH_NTLM, LOGIN_PROXY_CONNECTION_LOST},
        // Direct: the connection manager's retries deal with it.
        {false, false, State::PROXY_AUTH_NONE, kNothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        OvProtoTestPeers peers;
        OvProtoTestLoginHandler login({{L"alice", L"secret"}});
        login.hold(); // no hello goes out, so none is answered
        OvConnectionRef client = peers.connect(&login);
        OvConnectionRef server = peers.accept();
        ASSERT_TRUE(client && server);
        ASSERT_TRUE(login.asked().timedWait(testDeadline()));
        auto state = std::make_unique<State>();
        state->m_throughProxy = c.throughProxy;
        state->m_proxyAuthorizationFailed = c.authFailed;
        state->m_proxyAuthScheme = c.scheme;
        client->setSetupState(std::move(state));
        client->close(0);
        login.release();
        ASSERT_TRUE(peers.supervisor().waitForTeardownsDone(2));
        if (c.expected == kNothing) {
            EXPECT_TRUE(login.results().empty());
        } else {
            ASSERT_TRUE(login.waitForResults(1));
            EXPECT_EQ(std::vector<int32_t>{c.expected}, login.results());
        }
    }
}

const char* const kSavedLoginDirVar = "OV_PROTO_SAVED_LOGIN_DIR";

// A client's first run over a new local volume: the user is asked once, the
// connection logs in through the login manager, and the login is saved.
TEST_F(ProtoLoginTest, SavedLoginChildFirstRun)
{
    const char* dir = std::getenv(kSavedLoginDirVar);
    if (!dir)
        GTEST_SKIP() << "runs only as the child of another test";
    OvProtoTestLoginHandler asked({{L"alice", L"secret"}});
    ovTestStartSavedLoginClient(dir, asked);
    {
        OvProtoTestPeers peers;
        OvConnectionRef client = peers.connect(nullptr);
        OvConnectionRef server = peers.accept();
        ASSERT_TRUE(asked.waitForResults(1));
        EXPECT_EQ(std::vector<int32_t>{LOGIN_SUCCESS}, asked.results());
    }
    EXPECT_EQ(1, asked.getLoginCalls());
    ovTestStopSavedLoginClient();
}

// The restart: the hello carries the saved user and the challenge is
// answered from the saved hash; nobody is asked.
TEST_F(ProtoLoginTest, SavedLoginChildRestart)
{
    const char* dir = std::getenv(kSavedLoginDirVar);
    if (!dir)
        GTEST_SKIP() << "runs only as the child of another test";
    OvProtoTestLoginHandler asked({{L"mallory", L"other"}});
    ovTestStartSavedLoginClient(dir, asked);
    EXPECT_EQ(42, OvLoginManager::instance().getUserId());
    {
        OvProtoTestPeers peers;
        OvConnectionRef client = peers.connect(nullptr);
        OvConnectionRef server = peers.accept();
        ASSERT_TRUE(asked.waitForResults(1));
        EXPECT_EQ(std::vector<int32_t>{LOGIN_SUCCESS}, asked.results());
        EXPECT_EQ(42u, OvProtoTestPeers::proto(server).getAuthToken().getUserId());
    }
    EXPECT_EQ(0, asked.getLoginCalls());
    ASSERT_EQ(1u, auth().receivedHashes().size());
    EXPECT_EQ("e8d4c800531b0385d54ca471ab059b0f", hexOf(auth().receivedHashes()[0]));
    ovTestStopSavedLoginClient();
}

TEST_F(ProtoLoginTest, ARestartedClientLogsInWithTheSavedHashWithoutAsking)
{
    OvTempDir dir;
    const std::string envDir = dir.file("lvol.db");
    ASSERT_TRUE(ovTestRunChild("ProtoLoginTest.SavedLoginChildFirstRun", {{kSavedLoginDirVar, envDir}}));
    ASSERT_TRUE(ovTestRunChild("ProtoLoginTest.SavedLoginChildRestart", {{kSavedLoginDirVar, envDir}}));
}

TEST_F(ProtoLoginTest, APasswordOutsideAsciiHashesTheSameOnBothEnds)
{
    auth().addUser(L"bob", kLoginSalt, L"gr\u00fc\u00dfe", 7, L"Bob");
    OvProtoTestPeers peers;
    OvProtoTestLoginHandler login({{L"bob", L"gr\u00fc\u00dfe"}});
    OvConnectionRef client = peers.connect(&login);
    OvConnectionRef server = peers.accept();
    ASSERT_TRUE(login.waitForResults(1));
    EXPECT_EQ(std::vector<int32_t>{LOGIN_SUCCESS}, login.results());
}

TEST_F(ProtoLoginTest, AWaitingLoginHandlerHoldsUpNoOtherConnection)
{
    OvProtoTestPeers peers(1); // one event-loop thread, as on the client
    OvProtoTestLoginHandler slow({{L"alice", L"secret"}});
    slow.hold();
    OvConnectionRef waiting = peers.connect(&slow);
    OvConnectionRef waitingServer = peers.accept();
    ASSERT_TRUE(slow.asked().timedWait(testDeadline()));

    OvProtoTestLoginHandler quick({{L"alice", L"secret"}});
    OvConnectionRef client = peers.connect(&quick);
    OvConnectionRef server = peers.accept();
    ASSERT_TRUE(quick.waitForResults(1));
    EXPECT_EQ(std::vector<int32_t>{LOGIN_SUCCESS}, quick.results());
    EXPECT_TRUE(slow.results().empty());

    slow.release();
    ASSERT_TRUE(slow.waitForResults(1));
    EXPECT_EQ(std::vector<int32_t>{LOGIN_SUCCESS}, slow.results());
}

TEST_F(ProtoLoginTest, NoCredentialsFailTheChannelsAndCloseTheConnection)
{
    OvProtoTestChannel waiting;
    OvProtoTestPeers peers;
    OvProtoTestLoginHandler none{};
    none.hold();
    OvConnectionRef client = peers.connect(&none);
    OvConnectionRef server = peers.accept();
    ASSERT_TRUE(none.asked().timedWait(testDeadline()));
    request(waiting, client);
    none.release();
    ASSERT_TRUE(peers.supervisor().waitForTeardownsDone(2));
    EXPECT_TRUE(none.results().empty());
    EXPECT_NE(OvMessageChannel::CHANSTATE_OPEN, waiting.getState());
}

// Answers every request of its type with an error status, as a server that
// fails to process it does, and keeps the connection up.
class ErrorReplier : public OvRequestHandler {
public:
    explicit ErrorReplier(const OvString& type) : OvRequestHandler(type) {}
    void setChannel(OvProtoChannel* channel) { m_channel = channel; }
    void handleRequest(OvMessage& message, OvConnection& connection) override
    {
        const OvMessageHeader& header = message.getHeader();
        m_channel->sendMessage(m_channel->makeStatusMessage(header.m_strType, OvMessageHeader::kFlagResponse,
                                                            header.m_msgID, 7, L"An error occurred while processing."),
                               &connection, true);
    }

private:
    OvProtoChannel* m_channel = nullptr;
};

// Heartbeats would keep such a connection up for good, with the login
// stalled and the queued channels waiting: the login fails with a clear
// result and the connection ends, without a new ask on it.
TEST_F(ProtoLoginTest, AnErrorReplyToTheHelloOrTheAnswerFailsTheLoginAndEndsTheConnection)
{
    for (const wchar_t* type : {L"ov.hello", L"ov.auth"}) {
        SCOPED_TRACE(std::string(type, type + wcslen(type)));
        OvTestLogCapture capture(OvProtoChannel::s_plog, 5);
        ErrorReplier replier(type);
        OvProtoTestChannel waiting;
        OvProtoTestPeers peers;
        OvProtoTestLoginHandler login({{L"alice", L"secret"}});
        login.hold();
        OvConnectionRef client = peers.connect(&login);
        OvConnectionRef server = peers.accept();
        ASSERT_TRUE(client && server);
        ASSERT_TRUE(login.asked().timedWait(testDeadline()));
        replier.setChannel(&OvProtoTestPeers::proto(server));
        OvProtoTestPeers::proto(server).registerRequestHandler(&replier);
        request(waiting, client);
        login.release();
        ASSERT_TRUE(login.waitForResults(1));
        ASSERT_TRUE(peers.supervisor().waitForTeardownsDone(2));
        EXPECT_EQ(std::vector<int32_t>{LOGIN_ERROR}, login.results());
        EXPECT_EQ(1, login.getLoginCalls());
        EXPECT_NE(OvMessageChannel::CHANSTATE_OPEN, waiting.getState());
        EXPECT_TRUE(capture.contains(L"Login failed: "));
    }
}

// A person at the login dialog may take as long as they like: a connection
// lost meanwhile is torn down at both ends at once, the handler hears that
// nobody waits for its answer, and the answer, when it comes, is dropped
// (no hello goes out, nothing is reported, the login manager caches
// nothing).
TEST_F(ProtoLoginTest, ALossWhileTheHandlerIsAskedNeverWaitsForItsAnswer)
{
    for (const bool throughManager : {false, true}) {
        SCOPED_TRACE(throughManager ? "login manager" : "login override");
        OvTestLogCapture capture(OvProtoChannel::s_plog, 8);
        OvProtoTestPeers peers;
        OvProtoTestLoginHandler login({{L"alice", L"secret"}});
        login.hold();
        OvLoginHandler* previous = nullptr;
        if (throughManager) {
            // A refusal makes the manager ask its handler, whatever an
            // earlier test of this process left cached.
            OvLoginManager& manager = OvLoginManager::instance();
            previous = manager.removeLoginHandler();
            manager.loginResult(OvLoginInfo(), LOGIN_WRONG_HASH);
            manager.setLoginHandler(&login);
        }
        OvConnectionRef client = peers.connect(throughManager ? nullptr : &login);
        OvConnectionRef server = peers.accept();
        ASSERT_TRUE(client && server);
        ASSERT_TRUE(login.asked().timedWait(testDeadline()));
        client->close(0);
        const bool tornDown = peers.supervisor().waitForTeardownsDone(2, std::chrono::seconds(5));
        const int abandoned = login.abandonedCalls();
        login.release();
        EXPECT_TRUE(tornDown) << "a teardown waited for the login handler";
        EXPECT_EQ(1, abandoned);
        ASSERT_TRUE(capture.waitForCount(L"Login answer dropped", 1));
        ASSERT_TRUE(peers.supervisor().waitForTeardownsDone(2));
        EXPECT_FALSE(capture.contains(L"Sending hello request"));
        EXPECT_TRUE(login.results().empty());
        EXPECT_EQ(1, login.getLoginCalls());
        if (throughManager) {
            // Nothing of the dropped answer was cached: the next ask goes to
            // the handler again.
            OvLoginManager& manager = OvLoginManager::instance();
            OvLoginInfo next;
            EXPECT_TRUE(manager.getLoginInfo(next));
            EXPECT_EQ(2, login.getLoginCalls());
            EXPECT_EQ(&login, manager.removeLoginHandler());
            manager.loginResult(OvLoginInfo(), LOGIN_WRONG_HASH);
            manager.setLoginHandler(previous);
        }
    }
}

// Closes its connection from inside the first result it hears and returns
// only once that connection's teardown has begun, as a caller that gives up
// on a refused login does while the refusal is still being handled.
class CloseOnFirstResult : public OvProtoTestLoginHandler {
public:
    CloseOnFirstResult(OvTestSupervisor& supervisor, std::initializer_list<Credentials> script)
        : OvProtoTestLoginHandler(script), m_supervisor(supervisor)
    {
    }
    void setConnection(OvConnection* connection) { m_connection = connection; }
    void loginResult(const OvLoginInfo& login, int32_t code) override
    {
        OvProtoTestLoginHandler::loginResult(login, code);
        if (m_closed.exchange(true))
            return;
        m_connection->close(0);
        m_teardownBegan = m_supervisor.waitForTeardowns(1);
    }
    bool teardownBegan() const { return m_teardownBegan; }

private:
    OvTestSupervisor& m_supervisor;
    OvConnection* m_connection = nullptr;
    std::atomic<bool> m_closed{false};
    std::atomic<bool> m_teardownBegan{false};
};

// The protocol channel greets again after a refusal while the connection is
// already being torn down: nothing may be left queued on its stopped tasks,
// where it would hold the connection, which would then never be freed.
TEST_F(ProtoLoginTest, ARefusalHeardDuringTheTeardownLeavesNoTaskHoldingTheConnection)
{
    // The handler outlives the peers, whose end stops the task threads: the
    // greeting sent again during the teardown runs on a task nobody waits
    // for, which may still be on its way into the handler when the test
    // body ends.
    std::optional<CloseOnFirstResult> login;
    OvProtoTestPeers peers;
    login.emplace(peers.supervisor(),
                  std::initializer_list<OvProtoTestLoginHandler::Credentials>{{L"nobody", L"secret"}});
    login->hold();
    OvConnectionRef client = peers.connect(&*login);
    OvConnectionRef server = peers.accept();
    login->setConnection(client.get());
    login->release();
    ASSERT_TRUE(login->waitForResults(1));
    // Both ends: the accepting one ends as the client's stream closes, and
    // may finish its teardown before the client's has returned.
    ASSERT_TRUE(peers.supervisor().waitForTeardownsDone(2));
    EXPECT_TRUE(login->teardownBegan());
    EXPECT_EQ(std::vector<int32_t>{LOGIN_UNKNOWN_USER}, login->results());
    EXPECT_EQ(0u, OvProtoTestPeers::proto(client).getTaskGroup()->getNumTasks());
}

} // namespace
