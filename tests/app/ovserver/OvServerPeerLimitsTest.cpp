// What a hostile peer can do to the service before and around its login,
// end to end against ovserver: hold connections without logging in, send
// large messages first, guess passwords over many connections (without
// locking anyone else out), and flood the service with connections until it
// runs out of descriptors.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "OvAuthenticationRequest.h"
#include "OvBuf.h"
#include "OvBufCursor.h"
#include "OvHash.h"
#include "OvHelloRequest.h"
#include "OvLoginResult.h"
#include "OvMessage.h"
#include "OvMessageChannel.h"
#include "OvMessageException.h"
#include "OvProtoChannel.h"
#include "OvProtoTestPeers.h"
#include "OvTestServer.h"
#include "OvTestServerClient.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kPatience{20000};

// Builds messages of channel 0 as a client's protocol channel would.
class FrameMaker : public OvMessageChannel {
public:
    FrameMaker() { initState(0, CHANSTATE_OPEN); }
};

std::vector<uint8_t> bytesOf(OvMessage& message)
{
    OvBuf buf(false, 65536);
    OvBufCursor writer(buf), reader(buf);
    message.write(writer);
    std::vector<uint8_t> out(static_cast<size_t>(reader.getAvailable()));
    reader.readExact(out.data(), static_cast<uint32_t>(out.size()));
    return out;
}

// A peer on a bare socket: sends frames, reads the service's frames, sees
// the service close.
class RawPeer {
public:
    ~RawPeer() { closeSocket(); }

    bool open(uint16_t port, const char* localHost = "127.0.0.1")
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            return false;
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, localHost, &local.sin_addr);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
        return ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
               ::connect(m_fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
    }

    void closeSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    // False when the service has closed meanwhile.
    bool send(std::unique_ptr<OvMessage> message)
    {
        const std::vector<uint8_t> bytes = bytesOf(*message);
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }

    bool heartbeat(uint32_t id) { return send(m_maker.makeStatusMessage(L"ov.heartbeat", 0, id, 0, OvString())); }

    // The next frame from the service; false at its close or after the
    // patience.
    bool next(OvMessageHeader& header, milliseconds patience = kPatience)
    {
        const Clock::time_point end = Clock::now() + patience;
        for (;;) {
            if (m_read.getAvailable() > 0) {
                m_in.read(m_read);
                if (m_in.isComplete()) {
                    header = m_in.getHeader();
                    m_in.reset();
                    return true;
                }
            }
            const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now()).count();
            if (left <= 0 || m_closed)
                return false;
            pollfd ready{m_fd, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(left)) <= 0)
                continue;
            const uint32_t room = m_write.getWriteChunk(65536);
            const ssize_t n = ::recv(m_fd, m_write.getPosition(), room, 0);
            if (n <= 0) {
                m_closed = true;
                continue;
            }
            m_write.commitWrite(static_cast<uint32_t>(n));
        }
    }

    // Reads to the service's close; the last "ov_proto_error" seen, if any.
    bool closedWith(OvMessageHeader& error, milliseconds patience = kPatience)
    {
        OvMessageHeader header;
        bool sawError = false;
        while (next(header, patience)) {
            if (header.m_strType == L"ov_proto_error") {
                error = header;
                sawError = true;
            }
        }
        return m_closed && sawError;
    }

    bool isClosed() const { return m_closed; }
    FrameMaker& maker() { return m_maker; }

private:
    int m_fd = -1;
    bool m_closed = false;
    FrameMaker m_maker;
    OvBuf m_buf{false, 65536};
    OvBufCursor m_write{m_buf};
    OvBufCursor m_read{m_buf};
    OvMessage m_in;
};

OvLoginInfo peerCredentials(const std::string& password, const std::string& user = OvTestServer::kUserName)
{
    OvLoginInfo login;
    login.setDomain(ovFromOsString(OvTestServer::kDomain));
    login.setUsername(ovFromOsString(user));
    login.setPassword(ovFromOsString(password));
    return login;
}

struct Timed {
    int32_t result;
    milliseconds took;
};

// One login on a new connection from the local address.
Timed timedLogIn(OvTestServerClient& client, const OvTestServer& server, const std::string& password,
                 const char* localHost, const std::string& user = OvTestServer::kUserName)
{
    const Clock::time_point start = Clock::now();
    OvTestServerClient::Login& handler = client.makeLogin(peerCredentials(password, user));
    OvConnectionRef connection = client.connect(server, handler, false, nullptr, localHost);
    if (!connection)
        return {-1, milliseconds(0)};
    const int32_t result = handler.waitForResult();
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    connection->close(0);
    return {result, took};
}

OvTestServer::Options withLimits(const std::string& attributes)
{
    OvTestServer::Options options;
    options.ssl = false;
    options.extraConfig = "  <peer_limits " + attributes + "/>\n";
    return options;
}

size_t occurrences(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// A second account beside the fixture's, for logins that must not suffer
// from the first one's failures.
const char* const kOtherUser = "other@orvantide.com";
const char* const kOtherPassword = "other-password-2718";

OvTestServer::Options withTwoAccounts(const std::string& limits)
{
    OvTestServer::Options options = withLimits(limits);
    options.accounts = {{OvTestServer::kUserName, OvTestServer::kPassword, OvTestServer::kDisplayName},
                        {kOtherUser, kOtherPassword, "Other"}};
    return options;
}

// A hello for the user, as a peer that guesses sends it.
std::unique_ptr<OvMessage> helloFor(RawPeer& peer, const std::string& user, uint32_t id)
{
    OvHelloRequest hello;
    hello.username = ovFromOsString(user);
    hello.domain = ovFromOsString(OvTestServer::kDomain);
    return peer.maker().makeMessage(hello, L"ov.hello", 0, id);
}

// A password answer of the right length that no password gives.
std::unique_ptr<OvMessage> wrongAnswer(RawPeer& peer, uint32_t id)
{
    OvAuthenticationRequest answer;
    answer.hash.assign(OvHash::getHashLength(OvHash::HASH_MD5), static_cast<uint8_t>(id));
    return peer.maker().makeMessage(answer, L"ov.auth", 0, id);
}

// The service's output up to now, once it has all been read: a login of an
// unknown name from a place of its own, whose refusal the service logs after
// everything before it.
std::string settledOutput(OvTestServer& server, OvTestServerClient& client)
{
    static int s_barriers = 0;
    const int n = ++s_barriers;
    const std::string name = "barrier-" + std::to_string(n) + "@orvantide.com";
    const std::string from = "127.0.1." + std::to_string(n);
    EXPECT_EQ(LOGIN_UNKNOWN_USER, timedLogIn(client, server, "any", from.c_str(), name).result);
    EXPECT_TRUE(server.waitForOutput("Login failed: " + name + "@" + from));
    return server.output();
}

// The waits the service logged for login steps from the address.
std::vector<long> loggedWaits(const std::string& output, const std::string& address)
{
    std::vector<long> waits;
    const std::regex line("Delaying login step from " + std::regex_replace(address, std::regex("\\."), "\\.") +
                          " by ([0-9]+) ms");
    for (std::sregex_iterator it(output.begin(), output.end(), line), end; it != end; ++it)
        waits.push_back(std::stol((*it)[1].str()));
    return waits;
}

} // namespace

// A peer that never logs in is closed at the login deadline, heartbeats or
// not, and is told why; a logged-in client on the same service stays.
TEST(OvServerPeerLimitsTest, APeerThatDoesNotLogInIsClosedAtTheDeadlineEvenWhileItSendsHeartbeats)
{
    OvTestServer server(withLimits("login_deadline_seconds=\"1\""));
    ASSERT_TRUE(server.start()) << server.output();
    OvTestServerClient client;
    OvTestServerClient::Login& login = client.makeLogin(peerCredentials(OvTestServer::kPassword));
    OvConnectionRef loggedIn = client.connect(server, login);
    ASSERT_TRUE(loggedIn);
    ASSERT_EQ(LOGIN_SUCCESS, login.waitForResult()) << server.output();

    RawPeer silent;
    ASSERT_TRUE(silent.open(server.port()));
    const Clock::time_point start = Clock::now();
    int answered = 0;
    OvMessageHeader header;
    OvMessageHeader error;
    // A heartbeat every 100 ms, each answered, until the service closes.
    for (uint32_t id = 1; !silent.isClosed() && Clock::now() - start < kPatience; ++id) {
        if (!silent.heartbeat(id))
            break;
        while (silent.next(header, milliseconds(100))) {
            if (header.m_strType == L"ov.heartbeat" && header.isResponse())
                ++answered;
            if (header.m_strType == L"ov_proto_error")
                error = header;
        }
    }
    const auto took = Clock::now() - start;
    EXPECT_TRUE(silent.isClosed());
    EXPECT_GE(answered, 3) << "heartbeats are answered until the deadline";
    EXPECT_GE(took, milliseconds(900));
    EXPECT_LT(took, milliseconds(10000));
    EXPECT_EQ(OvString(L"ov_proto_error"), error.m_strType);
    EXPECT_EQ(uint32_t(OvMessageException::kPeerLimit), error.m_iStatus);
    EXPECT_FALSE(error.m_strStatus.empty());

    EXPECT_TRUE(OvProtoTestPeers::roundTrip(loggedIn)) << "the logged-in client is served past the deadline";
    EXPECT_FALSE(loggedIn->isClosing());
}

// Until the login, a message may hold little: a larger one closes the
// connection with the reason before its body is read; after the login the
// same message is served.
TEST(OvServerPeerLimitsTest, ALargeMessageBeforeTheLoginClosesTheConnection)
{
    OvTestServer server(withLimits(""));
    ASSERT_TRUE(server.start()) << server.output();
    struct Case {
        const char* what;
        size_t userNameLength;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"1 KiB hello", 1024, false},
        {"60 KiB hello", 60 * 1024 / 3, false}, // three UTF-8 bytes per character below
        {"100 KiB hello", 100 * 1024, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawPeer peer;
        ASSERT_TRUE(peer.open(server.port()));
        OvHelloRequest hello;
        hello.username = OvString(c.userNameLength, c.userNameLength < 30000 ? L'\u20ac' : L'x');
        hello.domain = L"example.org";
        peer.send(peer.maker().makeMessage(hello, L"ov.hello", 0, 1));
        OvMessageHeader header;
        if (c.refused) {
            ASSERT_TRUE(peer.closedWith(header));
            EXPECT_EQ(uint32_t(OvMessageException::kPeerLimit), header.m_iStatus);
            EXPECT_NE(std::wstring::npos, header.m_strStatus.find(L"before login")) << header.m_strStatus;
        } else {
            ASSERT_TRUE(peer.next(header));
            EXPECT_EQ(OvString(L"ov.hello"), header.m_strType);
            EXPECT_TRUE(header.isResponse());
            // Still open: a heartbeat is answered.
            ASSERT_TRUE(peer.heartbeat(2));
            ASSERT_TRUE(peer.next(header));
            EXPECT_EQ(OvString(L"ov.heartbeat"), header.m_strType);
        }
    }

    // Logged in, a 100 KiB message is served like any other.
    OvTestServerClient client;
    OvTestServerClient::Login& login = client.makeLogin(peerCredentials(OvTestServer::kPassword));
    OvConnectionRef connection = client.connect(server, login);
    ASSERT_TRUE(connection);
    ASSERT_EQ(LOGIN_SUCCESS, login.waitForResult()) << server.output();
    OvProtoChannel& proto = OvProtoTestPeers::proto(connection);
    OvHelloRequest large;
    large.username = OvString(100 * 1024, L'x');
    large.domain = L"example.org";
    proto.sendMessage(proto.makeMessage(large, L"ov.hello", 0, 0), connection.get(), true);
    EXPECT_TRUE(OvProtoTestPeers::roundTrip(connection)) << server.output();
    EXPECT_FALSE(connection->isClosing());
}

// Failures count per account at each address: after the free ones that
// account's steps from that address wait, and nothing else does: not the
// account elsewhere, not another account there, not the account after a
// success or once the failures are forgotten.
TEST(OvServerPeerLimitsTest, FailedLoginsSlowOnlyTheirAccountAtTheirAddress)
{
    // A wait long beside a login's own time, even under the sanitizers,
    // and only one of them per case.
    constexpr long kWaitMs = 1500;
    const std::string wait = "\"" + std::to_string(kWaitMs) + "\"";
    OvTestServer server(withTwoAccounts("free_login_failures=\"2\" login_failure_delay_ms=" + wait +
                                        " login_failure_max_delay_ms=" + wait + " login_failure_forget_seconds=\"2\""));
    ASSERT_TRUE(server.start()) << server.output();
    OvTestServerClient client;
    struct Case {
        const char* what;
        const char* guessFrom;
        const char* loginFrom;
        const char* user;
        const char* password;
        // Before the login: a success of the guessed account there, or the
        // forget period passed.
        bool successFirst;
        bool forgotten;
        bool slowed;
    };
    const std::vector<Case> cases = {
        {"same account, same address", "127.0.0.2", "127.0.0.2", OvTestServer::kUserName, OvTestServer::kPassword,
         false, false, true},
        {"same account, other address", "127.0.0.3", "127.0.0.4", OvTestServer::kUserName, OvTestServer::kPassword,
         false, false, false},
        {"other account, same address", "127.0.0.5", "127.0.0.5", kOtherUser, kOtherPassword, false, false, false},
        {"after a success", "127.0.0.6", "127.0.0.6", OvTestServer::kUserName, OvTestServer::kPassword, true, false,
         false},
        {"after the forget period", "127.0.0.7", "127.0.0.7", OvTestServer::kUserName, OvTestServer::kPassword,
         false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(LOGIN_WRONG_HASH, timedLogIn(client, server, "wrong-password", c.guessFrom).result)
                << i << "\n" << server.output();
        if (c.successFirst)
            ASSERT_EQ(LOGIN_SUCCESS, timedLogIn(client, server, OvTestServer::kPassword, c.guessFrom).result);
        if (c.forgotten)
            std::this_thread::sleep_for(std::chrono::milliseconds(2100)); // the service's clock, not a thread
        const size_t waitsBefore = loggedWaits(settledOutput(server, client), c.loginFrom).size();
        const Timed login = timedLogIn(client, server, c.password, c.loginFrom, c.user);
        EXPECT_EQ(LOGIN_SUCCESS, login.result) << server.output();
        const std::vector<long> waits = loggedWaits(settledOutput(server, client), c.loginFrom);
        EXPECT_EQ(c.slowed, waits.size() > waitsBefore) << server.output();
        for (long wait : waits)
            EXPECT_LE(wait, kWaitMs) << "never beyond the cap";
    }
}

// A thousand wrong passwords for one account from one address, sent at
// once over a hundred connections, at the default limits (a cap of 30 s):
// while they are refused or wait, another account logs in from the same
// address at once, and so does the guessed one from another address.
TEST(OvServerPeerLimitsTest, AThousandGuessesForOneAccountLockNobodyElseOut)
{
    OvTestServer server(withTwoAccounts("max_connections_per_address=\"200\""));
    ASSERT_TRUE(server.start()) << server.output();
    std::vector<std::unique_ptr<RawPeer>> guessers;
    for (uint32_t c = 0; c < 100; ++c) {
        guessers.push_back(std::make_unique<RawPeer>());
        RawPeer& peer = *guessers.back();
        ASSERT_TRUE(peer.open(server.port())) << c;
        ASSERT_TRUE(peer.send(helloFor(peer, OvTestServer::kUserName, 1)));
        // Ten failures leave the connection open (the eleventh closes it).
        for (uint32_t id = 2; id < 12; ++id)
            ASSERT_TRUE(peer.send(wrongAnswer(peer, id))) << c << " " << id;
    }
    // Some answers have been checked and the rest are being refused.
    ASSERT_TRUE(server.waitForOutput("has another answer being checked", std::chrono::seconds(30)))
        << server.output().substr(0, 20000);

    OvTestServerClient client;
    for (const auto& [from, user, password] :
         {std::make_tuple("127.0.0.1", kOtherUser, kOtherPassword),
          std::make_tuple("127.0.0.2", OvTestServer::kUserName, OvTestServer::kPassword)}) {
        SCOPED_TRACE(std::string(user) + " from " + from);
        const Timed login = timedLogIn(client, server, password, from, user);
        EXPECT_EQ(LOGIN_SUCCESS, login.result) << server.output().substr(0, 20000);
        // Shared with the guessed account, a thousand failures would hold
        // this login at the 30 s cap; a loaded machine under the sanitizers
        // has taken 1.5 s for an unthrottled one.
        EXPECT_LT(login.took, milliseconds(5000));
    }
    // The guessed account waited, never beyond the cap.
    const std::vector<long> waits = loggedWaits(server.output(), "127.0.0.1");
    EXPECT_FALSE(waits.empty());
    for (long wait : waits)
        EXPECT_LE(wait, 30000);
    guessers.clear();
}

// Steps abandoned while they wait reserve nothing: after a hundred hellos
// whose connections closed at once, for the guessed account and for names
// that do not exist, and password answers that were waiting their turn, the
// next login is neither refused nor waits longer than the cap.
TEST(OvServerPeerLimitsTest, AnAbandonedFloodOfHellosLeavesTheNextLoginWaitingAtMostTheCap)
{
    constexpr long kCapMs = 1000;
    OvTestServer server(withLimits("free_login_failures=\"1\" free_login_failure_names=\"2\" "
                                   "login_failure_delay_ms=\"250\" login_failure_max_delay_ms=\"1000\" "
                                   "max_connections_per_address=\"200\""));
    ASSERT_TRUE(server.start()) << server.output();
    OvTestServerClient client;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(LOGIN_WRONG_HASH, timedLogIn(client, server, "wrong-password", "127.0.0.1").result) << i;

    std::vector<std::unique_ptr<RawPeer>> flood;
    for (int i = 0; i < 100; ++i) {
        flood.push_back(std::make_unique<RawPeer>());
        RawPeer& peer = *flood.back();
        ASSERT_TRUE(peer.open(server.port())) << i;
        const std::string user = i % 2 == 0 ? std::string(OvTestServer::kUserName)
                                            : "nobody" + std::to_string(i) + "@orvantide.com";
        ASSERT_TRUE(peer.send(helloFor(peer, user, 1))) << i;
        if (i % 10 == 0) {
            // The answer has its turn (or is refused) once the heartbeat
            // behind it is answered.
            ASSERT_TRUE(peer.send(wrongAnswer(peer, 2)));
            ASSERT_TRUE(peer.heartbeat(3));
            OvMessageHeader header;
            do
                ASSERT_TRUE(peer.next(header)) << i;
            while (header.m_strType != L"ov.heartbeat");
        }
    }
    flood.clear();

    const Timed login = timedLogIn(client, server, OvTestServer::kPassword, "127.0.0.1");
    EXPECT_EQ(LOGIN_SUCCESS, login.result) << server.output();
    // Twice the cap at most: a hello and an answer that each wait it in full.
    EXPECT_LT(login.took, milliseconds(2 * kCapMs + 2000));
    const std::vector<long> waits = loggedWaits(server.output(), "127.0.0.1");
    EXPECT_FALSE(waits.empty());
    for (long wait : waits)
        EXPECT_LE(wait, kCapMs);
}

// Connections are capped per address and in all; a refused peer is told why
// and the others are served.
TEST(OvServerPeerLimitsTest, ConnectionsBeyondTheCapsAreRefusedWithTheReason)
{
    struct Case {
        const char* what;
        const char* limits;
        const char* fourthFrom;
        const wchar_t* reason;
        const char* servedFrom; // a connection from there is still served
    };
    const std::vector<Case> cases = {
        {"per address", "max_connections_per_address=\"3\"", "127.0.0.1", L"Too many connections from 127.0.0.1",
         "127.0.0.2"},
        {"in all", "max_connections=\"3\"", "127.0.0.2", L"Too many connections to this service", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OvTestServer server(withLimits(c.limits));
        ASSERT_TRUE(server.start()) << server.output();
        std::vector<std::unique_ptr<RawPeer>> open;
        OvMessageHeader header;
        for (uint32_t i = 0; i < 3; ++i) {
            open.push_back(std::make_unique<RawPeer>());
            ASSERT_TRUE(open.back()->open(server.port()));
            ASSERT_TRUE(open.back()->heartbeat(i + 1));
            ASSERT_TRUE(open.back()->next(header)) << server.output();
            EXPECT_EQ(OvString(L"ov.heartbeat"), header.m_strType);
        }
        RawPeer refused;
        ASSERT_TRUE(refused.open(server.port(), c.fourthFrom));
        ASSERT_TRUE(refused.closedWith(header)) << server.output();
        EXPECT_EQ(uint32_t(OvMessageException::kPeerLimit), header.m_iStatus);
        EXPECT_EQ(OvString(c.reason), header.m_strStatus);
        if (c.servedFrom) {
            RawPeer other;
            ASSERT_TRUE(other.open(server.port(), c.servedFrom));
            ASSERT_TRUE(other.heartbeat(1));
            ASSERT_TRUE(other.next(header)) << server.output();
            EXPECT_EQ(OvString(L"ov.heartbeat"), header.m_strType);
        }
        for (auto& peer : open) {
            ASSERT_TRUE(peer->heartbeat(9));
            ASSERT_TRUE(peer->next(header)) << "an accepted connection stays served";
        }
    }
}

// Out of descriptors, the service stops accepting instead of spinning on the
// listening socket, says so once, keeps serving, and serves a new client as
// soon as connections close. The listening queue takes a burst of connects
// without retried handshakes.
TEST(OvServerPeerLimitsTest, OutOfDescriptorsTheServicePausesAcceptingAndServesAgainOnceConnectionsClose)
{
#ifdef OV_SANITIZER_BUILD
    // Out of descriptors, the undefined-behaviour checker's runtime reports
    // every type check it has not seen before as "invalid vptr" (it proves
    // the object's vtable readable through a pipe, which it then cannot
    // make), and ends the server at the first accept that fails: any sound
    // downcast does the same in a small program whose descriptors are used
    // up. Nothing here can be checked under that runtime.
    GTEST_SKIP() << "needs a server without sanitizer runtimes";
#endif
    OvTestServer::Options options = withLimits("max_connections=\"1000\" max_connections_per_address=\"1000\"");
    options.fileLimit = 128;
    OvTestServer server(options);
    ASSERT_TRUE(server.start()) << server.output();

    // 200 connects at once, none waiting: each completes well within the
    // one second a retried handshake would take.
    constexpr int kBurst = 200;
    std::vector<int> sockets;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(server.port());
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kBurst; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(fd, 0);
        sockets.push_back(fd);
        const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote);
        ASSERT_TRUE(rc == 0 || errno == EINPROGRESS) << std::strerror(errno);
    }
    int completed = 0;
    std::vector<pollfd> waiting;
    for (int fd : sockets)
        waiting.push_back({fd, POLLOUT, 0});
    while (completed < kBurst && Clock::now() - start < milliseconds(1000)) {
        ::poll(waiting.data(), waiting.size(), 50);
        for (pollfd& entry : waiting) {
            if (entry.fd >= 0 && (entry.revents & POLLOUT)) {
                int error = 0;
                socklen_t length = sizeof error;
                ::getsockopt(entry.fd, SOL_SOCKET, SO_ERROR, &error, &length);
                EXPECT_EQ(0, error);
                ++completed;
                entry.fd = -1;
            }
        }
    }
    EXPECT_EQ(kBurst, completed) << "connects still waiting after a second";

    ASSERT_TRUE(server.waitForOutput("Cannot accept connections", std::chrono::seconds(20))) << server.output();

    // Most go; the service takes the queued ones, sees them closed, and has
    // descriptors again.
    for (size_t i = 0; i < sockets.size(); ++i) {
        if (i % 10 != 0)
            ::close(sockets[i]);
    }
    {
        OvTestServerClient client;
        OvTestServerClient::Login& login = client.makeLogin(peerCredentials(OvTestServer::kPassword));
        OvConnectionRef connection = client.connect(server, login);
        ASSERT_TRUE(connection);
        EXPECT_EQ(LOGIN_SUCCESS, login.waitForResult()) << server.output().substr(0, 20000);
        EXPECT_TRUE(OvProtoTestPeers::roundTrip(connection));
    }
    for (size_t i = 0; i < sockets.size(); i += 10)
        ::close(sockets[i]);

    const std::string output = server.output();
    EXPECT_EQ(0u, occurrences(output, "removeConnection")) << output.substr(0, 20000);
    EXPECT_LE(occurrences(output, "Cannot accept connections"), 2u) << output.substr(0, 20000);
    EXPECT_LT(output.size(), 512u * 1024) << output.substr(0, 20000);
    EXPECT_EQ(0, server.stop()) << output.substr(0, 20000);
}
