// ovserver stopped (SIGSTOP) while fifty clients have work outstanding on it,
// each client giving up on its requests after a second and closing its
// connection, then resumed: the answers, notifications and transfers of the
// connections that went are dropped, the service serves a new client, keeps
// every save it acknowledged and ends cleanly. The sanitizer builds build
// the server with the sanitizers too; a report fails its exit code and is
// looked for in its output.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "OvAuthToken.h"
#include "OvBucketChidMsg.h"
#include "OvConnection.h"
#include "OvConnectionRef.h"
#include "OvDatastoreMsg.h"
#include "OvDatastoreObject.h"
#include "OvFileChannelTestServer.h"
#include "OvFileMsg.h"
#include "OvMessage.h"
#include "OvPathMsg.h"
#include "OvQuery.h"
#include "OvQueryMsg.h"
#include "OvRecord.h"
#include "OvRelayServerTestUtil.h"
#include "OvTestOp.h"
#include "OvTestServer.h"
#include "OvTestServerClient.h"

namespace {

constexpr size_t kThawClients = 50;
// Each client's request time-out: it closes its connection once its
// outstanding requests have waited this long.
constexpr std::chrono::milliseconds kThawRequestTimeout{1000};
// Saves a "batch" client has on its way: half sent before the freeze (some
// are then in the service's hands), half while it is stopped.
constexpr uint32_t kThawBatch = 8;
constexpr int kThawSeededNotes = 60;
constexpr int64_t kThawFileBytes = 256 * 1024;

enum class ThawWork { Saves, Batches, OpenQueries, BucketChid, GetFile, PushFile };

struct ThawCase {
    const char* name;
    ThawWork work;
};

// A raw channel to the service's file channel.
class OvRawFileChannelClient : public OvRawRelayClient {
public:
    OvString getPeerObjectType() const override { return L"OvFileChannel"; }
    // The payload of a GetFile answer is not kept.
    void handleFileChunk(OvMessage&, OvConnection&, OvBufCursor&, uint64_t, uint64_t) override {}
};

// One client computer: its own connection and one channel on it.
struct ThawClient {
    OvConnectionRef connection;
    std::unique_ptr<OvRawRelayClient> channel;
    // Message ids of the saves sent, with their paths.
    std::map<uint32_t, OvString> saves;
    uint32_t sent = 0;
};

OvAuthToken thawToken()
{
    OvAuthToken token;
    token.setUserId(kFileTestDemoId);
    token.setRoles(OvAuthToken::ROLE_REGISTERED);
    return token;
}

OvString thawPath(const wchar_t* folder, size_t client, uint32_t n)
{
    return OvString(L"/ov/40/") + folder + L"_c" + std::to_wstring(client) + L"n" + std::to_wstring(n);
}

std::unique_ptr<OvQuery> thawNotesQuery()
{
    auto query = std::make_unique<OvQuery>();
    query->setPath(OvPath(L"/ov/40"));
    query->addTypeTestSpec(OvDatastoreObject::getObjectType(), nullptr, -1, 0);
    return query;
}

// Resumes the server however the test ends: a stopped server would take
// its fixture's whole patience to stop.
struct OvThawOnExit {
    OvTestServer& server;
    ~OvThawOnExit() { server.thaw(); }
};

// Text a sanitizer runtime writes when it reports.
bool thawSanitizerReported(const std::string& output)
{
    for (const char* mark : {"AddressSanitizer", "LeakSanitizer", "ThreadSanitizer", "runtime error:"})
        if (output.find(mark) != std::string::npos)
            return true;
    return false;
}

class OvThawedServiceTest : public ::testing::TestWithParam<ThawCase>, public OvFileChannelTestServer {
protected:
    // The versions the file cases ask for or push, one group a client, and
    // the notes the open queries start with.
    void seedFor(ThawWork work)
    {
        std::vector<std::pair<OvString, std::vector<OvSeededVersion>>> groups;
        std::vector<std::wstring> names;
        for (size_t i = 0; i < kThawClients; ++i) {
            if (work == ThawWork::GetFile)
                groups.push_back({L"/ov/40/g" + std::to_wstring(i),
                                  {{L"!1_1", kThawFileBytes, kThawFileBytes, true, false, true}}});
            if (work == ThawWork::PushFile)
                groups.push_back({L"/ov/40/p" + std::to_wstring(i), {{L"!1_1", -1, kThawFileBytes, false}}});
        }
        seed(groups);
        std::vector<std::unique_ptr<OvDatastoreObject>> notes;
        std::vector<OvDatastoreObject*> objects;
        for (int i = 0; i < kThawSeededNotes; ++i) {
            notes.push_back(std::make_unique<OvDatastoreObject>());
            notes.back()->setPath(OvPath(L"/ov/40/seeded" + std::to_wstring(i)));
            notes.back()->setDn(L"note");
            objects.push_back(notes.back().get());
        }
        seedObjects(objects);
    }

    // Logged in, its channel open; false (with the reason added) otherwise.
    bool open(ThawClient& client, bool file)
    {
        client.channel = file ? std::make_unique<OvRawFileChannelClient>() : std::make_unique<OvRawRelayClient>();
        client.connection = m_client.openChannel(server(), m_client.makeLogin(server().login()), *client.channel);
        if (!client.connection || !client.channel->waitOpened()) {
            ADD_FAILURE() << "a client could not open its channel\n" << server().output();
            return false;
        }
        return true;
    }

    void save(ThawClient& client, size_t index, const wchar_t* folder)
    {
        const uint32_t id = ++client.sent + 100;
        const OvString path = thawPath(folder, index, id);
        client.saves[id] = path;
        client.channel->request(L"SaveObject", OvDatastoreMsg(thawToken(), ovRelayNote(path.c_str()), 0), id);
    }

    // What a client has outstanding while the service is stopped.
    void sendWork(ThawWork work, ThawClient& client, size_t index)
    {
        switch (work) {
        case ThawWork::Saves:
            save(client, index, L"saves");
            break;
        case ThawWork::Batches:
            for (uint32_t i = 0; i < kThawBatch / 2; ++i)
                save(client, index, L"batches");
            break;
        case ThawWork::OpenQueries:
            // Its own query's first results and the changes the others'
            // saves bring it.
            client.channel->request(L"OpenQuery", OvQueryMsg(thawNotesQuery(), thawToken()), ++client.sent + 100);
            save(client, index, L"notes");
            break;
        case ThawWork::BucketChid:
            for (int i = 0; i < 4; ++i)
                client.channel->request(L"BucketChid", OvBucketChidMsg(thawToken(), kFileTestDemoId, 0),
                                        ++client.sent + 100);
            break;
        case ThawWork::GetFile:
            client.channel->request(
                L"GetFile", OvFileMsg(OvPath(L"/ov/40/g" + std::to_wstring(index)), L"!1_1", 0, kThawFileBytes, nullptr),
                ++client.sent + 100);
            break;
        case ThawWork::PushFile:
            client.channel->request(L"PushFile",
                                    OvFileMsg(OvPath(L"/ov/40/p" + std::to_wstring(index)), L"!1_1", 0, kThawFileBytes,
                                              ovFilePatternHash(kThawFileBytes)),
                                    ++client.sent + 100);
            break;
        }
    }

    // The paths of the saves answered with success so far.
    static void collectAcknowledged(ThawClient& client, std::vector<OvString>& acknowledged)
    {
        for (const OvRawRelayClient::Received& received : client.channel->received()) {
            auto found = client.saves.find(received.header.m_msgID);
            if (found == client.saves.end())
                continue;
            auto reply = OvRawRelayClient::decode<OvDatastoreMsg>(received.body);
            if (reply && reply->getStatus() == 0)
                acknowledged.push_back(found->second);
            client.saves.erase(found);
        }
    }

    OvTestServerClient m_client;
};

TEST_P(OvThawedServiceTest, WorkOfClientsThatGaveUpIsDroppedAndTheServiceGoesOn)
{
    const ThawWork work = GetParam().work;
    const bool file = work == ThawWork::GetFile || work == ThawWork::PushFile;
    seedFor(work);
    ASSERT_TRUE(server().start()) << server().output();
    std::vector<ThawClient> clients(kThawClients);
    for (ThawClient& client : clients)
        ASSERT_TRUE(open(client, file));

    // Saves acknowledged before the stop must still be there after it.
    if (!file) {
        for (size_t i = 0; i < clients.size(); ++i)
            save(clients[i], i, L"acknowledged");
        for (ThawClient& client : clients)
            ASSERT_TRUE(client.channel->waitForCount(client.sent + 1)) << server().output();
    }
    // A batch is under way when the service stops: some of it read and being
    // saved, some still on its way.
    if (work == ThawWork::Batches) {
        for (size_t i = 0; i < clients.size(); ++i)
            for (uint32_t n = 0; n < kThawBatch / 2; ++n)
                save(clients[i], i, L"batches");
    }
    OvThawOnExit thawAtLast{server()};
    ASSERT_TRUE(server().freeze());
    for (size_t i = 0; i < clients.size(); ++i)
        sendWork(work, clients[i], i);
    // Each client waits for its answers as long as its time-out allows (all
    // of them wait together), then closes its connection.
    const auto deadline = std::chrono::steady_clock::now() + kThawRequestTimeout;
    std::vector<OvString> acknowledged;
    size_t answeredAll = 0;
    for (ThawClient& client : clients) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The schema the channel's opening sent comes first.
        if (client.channel->waitForCount(client.sent + 1, std::max(left, std::chrono::milliseconds(0))))
            ++answeredAll;
        collectAcknowledged(client, acknowledged);
        client.connection->close(0);
    }
    // Nothing can have answered everything: the service is stopped.
    EXPECT_EQ(0u, answeredAll);
    server().thaw();

    // A client that comes now is served.
    ThawClient late;
    ASSERT_TRUE(open(late, false)) << server().output();
    late.channel->request(L"SaveObject", OvDatastoreMsg(thawToken(), ovRelayNote(L"/ov/40/late"), 0), 1);
    auto saved = OvRawRelayClient::decode<OvDatastoreMsg>(late.channel->reply(1).body);
    ASSERT_TRUE(saved) << server().output();
    EXPECT_EQ(0u, saved->getStatus()) << server().output();
    acknowledged.push_back(L"/ov/40/late");
    // Every save acknowledged to anyone is there to read.
    EXPECT_GE(acknowledged.size(), file ? 1u : kThawClients + 1);
    for (uint32_t i = 0; i < acknowledged.size(); ++i)
        late.channel->request(L"GetObject", OvPathMsg(thawToken(), OvPath(acknowledged[i]), 0, 0), i + 2);
    for (uint32_t i = 0; i < acknowledged.size(); ++i) {
        auto read = OvRawRelayClient::decode<OvDatastoreMsg>(late.channel->reply(i + 2).body);
        ASSERT_TRUE(read) << ovToOsString(acknowledged[i]);
        EXPECT_EQ(0u, read->getStatus()) << ovToOsString(acknowledged[i]);
    }
    late.connection->close(0);
    EXPECT_EQ(0, server().stop()) << server().output();
    EXPECT_FALSE(thawSanitizerReported(server().output())) << server().output();
}

// A relay channel that stops reading its connection once the reply to
// kDeafAfter has come: a peer that logged in and then never reads.
class OvDeafRelayClient : public OvRawRelayClient {
public:
    static constexpr uint32_t kDeafAfter = 1;
    void recvMessage(OvMessage& message, OvConnection& connection) override
    {
        if (message.getHeader().m_msgID == kDeafAfter)
            connection.pauseInput();
        OvRawRelayClient::recvMessage(message, connection);
    }
};

// A connection that never says a word (a socket, connected, not closed).
class OvSilentPeer {
public:
    explicit OvSilentPeer(uint16_t port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
        m_connected = m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
    }
    ~OvSilentPeer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    OvSilentPeer(const OvSilentPeer&) = delete;
    OvSilentPeer& operator=(const OvSilentPeer&) = delete;
    bool connected() const { return m_connected; }

private:
    int m_fd = -1;
    bool m_connected = false;
};

// What the service holds for a peer that does not read before it drops it.
constexpr uint32_t kThawOutputBound = 8 * 1024 * 1024;

// Under ThreadSanitizer the service takes longer to build the replies that
// fill a deaf peer's queue than a test may run: that peer is left out there.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThawDeafPeer = false;
#else
constexpr bool kThawDeafPeer = true;
#endif

// Waits until the server holds count connections; false after the patience.
bool thawConnectionsDropTo(const OvTestServer& server, size_t count)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (server.connectionCount() != count) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

} // namespace

// Peers that connect and never log in, one that logs in and then never
// reads while its replies pile up, and ones that close in the middle of a
// message, all while the service is stopped: once it resumes it serves
// the others, drops each of them (the silent ones at the login deadline)
// and keeps none of what they held.
TEST(OvThawedServiceBadPeersTest, PeersThatNeverLogInNeverReadOrCloseMidMessageAreDroppedAndOthersServed)
{
    OvTestServer::Options options = OvFileChannelTestServer::options();
    // A peer that stops reading is dropped past 8 MiB of waiting output
    // here, so that a few dozen replies reach the bound rather than hundreds.
    options.extraConfig +=
        "  <peer_limits login_deadline_seconds=\"2\" max_pending_output_bytes=\"" + std::to_string(kThawOutputBound) + "\"/>\n";
    OvTestServer server(options);
    ASSERT_TRUE(server.start()) << server.output();
    OvTestServerClient client;
    // A record near the size limit: replies of a few hundred of them pass
    // what the service holds for a peer that does not read.
    const OvString big(200000, L'x');
    const OvRecord bigNote = ovRelayNote(L"/ov/40/big", big.c_str());

    OvDeafRelayClient deaf;
    OvConnectionRef deafConnection = client.openChannel(server, client.makeLogin(server.login()), deaf);
    ASSERT_TRUE(deafConnection && deaf.waitOpened()) << server.output();
    deaf.request(L"SaveObject", OvDatastoreMsg(thawToken(), bigNote, 0), OvDeafRelayClient::kDeafAfter);
    auto saved = OvRawRelayClient::decode<OvDatastoreMsg>(deaf.reply(OvDeafRelayClient::kDeafAfter).body);
    ASSERT_TRUE(saved && saved->getStatus() == 0) << server.output();
    if (!kThawDeafPeer)
        deafConnection->close(0);

    constexpr size_t kCutShort = 5;
    std::vector<std::unique_ptr<OvRawRelayClient>> cutShort;
    std::vector<OvConnectionRef> cutShortConnections;
    for (size_t i = 0; i < kCutShort; ++i) {
        cutShort.push_back(std::make_unique<OvRawRelayClient>());
        cutShortConnections.push_back(client.openChannel(server, client.makeLogin(server.login()), *cutShort.back()));
        ASSERT_TRUE(cutShortConnections.back() && cutShort.back()->waitOpened()) << server.output();
    }

    OvThawOnExit thawAtLast{server};
    ASSERT_TRUE(server.freeze());
    std::vector<std::unique_ptr<OvSilentPeer>> silent;
    for (int i = 0; i < 5; ++i) {
        silent.push_back(std::make_unique<OvSilentPeer>(server.port()));
        ASSERT_TRUE(silent.back()->connected());
    }
    // Closed with part of a large save still unsent: the stopped service
    // takes no more than its socket's buffer.
    for (size_t i = 0; i < kCutShort; ++i) {
        for (uint32_t n = 0; n < 8; ++n)
            cutShort[i]->request(L"SaveObject", OvDatastoreMsg(thawToken(), bigNote, 0), 10 + n);
        cutShortConnections[i]->close(0);
    }
    // Three times the bound in replies for a peer that reads none of them:
    // it has stopped reading at the answer to its first save, and still
    // sends.
    if (kThawDeafPeer) {
        for (uint32_t n = 0; n < 3 * kThawOutputBound / big.size(); ++n)
            deaf.request(L"GetObject", OvPathMsg(thawToken(), OvPath(L"/ov/40/big"), 0, 0), 100 + n);
    }
    server.thaw();

    // Served meanwhile.
    OvRawRelayClient lateRelay;
    OvConnectionRef lateConnection = client.openChannel(server, client.makeLogin(server.login()), lateRelay);
    ASSERT_TRUE(lateConnection && lateRelay.waitOpened()) << server.output();
    lateRelay.request(L"GetObject", OvPathMsg(thawToken(), OvPath(L"/ov/40/big"), 0, 0), 1);
    auto read = OvRawRelayClient::decode<OvDatastoreMsg>(lateRelay.reply(1).body);
    ASSERT_TRUE(read) << server.output();
    EXPECT_EQ(0u, read->getStatus());

    if (kThawDeafPeer) {
        EXPECT_TRUE(server.waitForOutput("does not take its output", std::chrono::seconds(30))) << server.output();
    }
    // The silent ones go at their deadline, the others as they are found
    // gone: only the late client is left.
    EXPECT_TRUE(thawConnectionsDropTo(server, 1)) << server.connectionCount() << "\n" << server.output();
    lateConnection->close(0);
    deafConnection->close(0);
    EXPECT_EQ(0, server.stop()) << server.output();
    EXPECT_FALSE(thawSanitizerReported(server.output())) << server.output();
}

namespace {

INSTANTIATE_TEST_SUITE_P(Outstanding, OvThawedServiceTest,
                         ::testing::Values(ThawCase{"Saves", ThawWork::Saves}, ThawCase{"Batches", ThawWork::Batches},
                                           ThawCase{"OpenQueries", ThawWork::OpenQueries},
                                           ThawCase{"BucketChangeId", ThawWork::BucketChid},
                                           ThawCase{"GetFile", ThawWork::GetFile},
                                           ThawCase{"PushFile", ThawWork::PushFile}),
                         [](const ::testing::TestParamInfo<ThawCase>& info) { return info.param.name; });

} // namespace
