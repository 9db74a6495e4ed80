// Saves that share commits survive a crash: many clients save at once through
// ovserver's relay while the process is killed (SIGKILL) at a random moment
// and started again on the same data, round after round. What a save
// acknowledged is stored with its content, no change id is handed out twice,
// and another client's open query hears each acknowledged change once, in
// commit order.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "OvCompOp.h"
#include "OvDatastoreMsg.h"
#include "OvDatastoreObject.h"
#include "OvException.h"
#include "OvMessage.h"
#include "OvMessageChannel.h"
#include "OvObjectManager.h"
#include "OvPathMsg.h"
#include "OvProtoChannel.h"
#include "OvQuery.h"
#include "OvQueryMsg.h"
#include "OvRelayProtocol.h"
#include "OvRelayServerTestUtil.h"
#include "OvRemoteQueryResult.h"
#include "OvTestServer.h"
#include "OvTestServerClient.h"
#include "OvValue.h"

namespace {

// Ten kills everywhere. The sanitizer builds, where both ovserver and the
// clients run several times slower, save with fewer clients and make fewer
// saves in a round before its kill: a round's time there is mostly the
// restart and the wave of logins, which grows with the clients, and a group
// of eight saves still commits saves that a kill can catch half-answered.
constexpr int kCrashRounds = 10;
#if defined(OV_SANITIZER_BUILD)
constexpr int kCrashClients = 8;
// Acknowledged saves the watcher must have heard before the kill is armed,
// and the most further acknowledgements before it lands.
constexpr size_t kCrashHeardFirst = 5;
constexpr size_t kCrashKillWithin = 20;
#else
constexpr int kCrashClients = 20;
constexpr size_t kCrashHeardFirst = 50;
constexpr size_t kCrashKillWithin = 200;
#endif
constexpr uint32_t kCrashWatchQueryId = 17;
constexpr auto kCrashPatience = std::chrono::seconds(60);

OvAuthToken crashToken()
{
    OvAuthToken token;
    token.setUserId(7);
    token.setRoles(OvAuthToken::ROLE_REGISTERED);
    return token;
}

OvString textOf(const OvRecord& record)
{
    OvString text;
    record.getStringField("v", text);
    return text;
}

OvString pathOf(const OvRecord& record)
{
    bool found = false;
    return OvDatastoreObject::getRecordPathIfAny(record, found).getPath();
}

int64_t savedChid(const OvRecord& record)
{
    bool found = false;
    return OvDatastoreObject::getRecordChid(record, found);
}

// A relay channel that hands each reply to the waiter for its message id,
// keeps the results of its standing query, and stops every wait once its
// connection is gone.
class OvCrashRelay : public OvMessageChannel {
public:
    struct Heard {
        OvString path;
        OvString text;
        int64_t chid = 0;
    };

    ~OvCrashRelay() override { close(nullptr, true); }
    OvString getPeerObjectType() const override { return OvRelayProtocol::kServerChannelType; }

    void recvMessage(OvMessage& message, OvConnection&) override
    {
        const uint32_t id = message.getHeader().m_msgID;
        if (!message.getBody())
            return;
        std::unique_ptr<OvObject> object;
        try {
            object.reset(OvObjectManager::instance().createObject(*message.getBody()));
        } catch (const OvException&) {
            return;
        }
        std::lock_guard<std::mutex> guard(m_lock);
        if (auto* result = dynamic_cast<OvRemoteQueryResult*>(object.get())) {
            if (id == kCrashWatchQueryId) {
                if (result->getKind() == OvRelayProtocol::RESULT_UPDATES_COMPLETE)
                    m_initialDone = true;
                else if (m_initialDone && result->getRecord())
                    m_heard.push_back({pathOf(*result->getRecord()), textOf(*result->getRecord()),
                                       result->getChid()});
            }
        } else if (auto* reply = dynamic_cast<OvDatastoreMsg*>(object.get())) {
            object.release();
            m_replies[id].reset(reply);
        }
        m_changed.notify_all();
    }
    void handleOpened(OvConnection& connection) override
    {
        OvMessageChannel::handleOpened(connection);
        std::lock_guard<std::mutex> guard(m_lock);
        m_opened = true;
        m_changed.notify_all();
    }
    void handleLostConnection() override
    {
        OvMessageChannel::handleLostConnection();
        std::lock_guard<std::mutex> guard(m_lock);
        m_lost = true;
        m_changed.notify_all();
    }

    // Until the connection's teardown has told an opened channel it is gone:
    // the teardown runs on another thread, which must be done with the
    // channel before it is destroyed.
    bool waitLost()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, kCrashPatience, [&] { return m_lost || !m_opened; });
    }
    bool waitOpened()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, kCrashPatience, [&] { return m_opened || m_lost; }) && m_opened;
    }
    void request(const OvString& type, const OvObject& body, uint32_t msgId)
    {
        sendMessage(makeMessage(body, type, 0, msgId), nullptr, true);
    }
    // The reply to msgId; null once the connection is lost without one.
    std::unique_ptr<OvDatastoreMsg> waitReply(uint32_t msgId)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait_for(guard, kCrashPatience, [&] { return m_replies.count(msgId) || m_lost; });
        auto it = m_replies.find(msgId);
        if (it == m_replies.end())
            return nullptr;
        std::unique_ptr<OvDatastoreMsg> reply = std::move(it->second);
        m_replies.erase(it);
        return reply;
    }
    bool waitInitialResults()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, kCrashPatience, [&] { return m_initialDone; });
    }
    // Waits until the query heard every path; false after the patience.
    bool waitHeard(const std::set<OvString>& paths)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, kCrashPatience, [&] {
            std::set<OvString> heard;
            for (const Heard& h : m_heard)
                heard.insert(h.path);
            return std::includes(heard.begin(), heard.end(), paths.begin(), paths.end());
        });
    }
    std::vector<Heard> heard()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_heard;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_opened = false;
    bool m_lost = false;
    bool m_initialDone = false;
    std::map<uint32_t, std::unique_ptr<OvDatastoreMsg>> m_replies;
    std::vector<Heard> m_heard;
};

// One logged-in connection of user 7 with a relay channel open on it. The
// constructor only connects; open() waits for the login and opens the
// channel, so that many peers log in at once.
struct OvCrashPeer {
    OvCrashPeer(OvTestServerClient& client, const OvTestServer& server) : login(client.makeLogin(server.login()))
    {
        connection = client.connect(server, login);
    }
    // Asks for the channel once logged in; false when the login failed.
    bool requestChannel()
    {
        if (!connection || login.waitForResult() != 0)
            return false;
        relay.setInitiator(true);
        connection->addChannel(&relay);
        relay.setConnection(connection.get());
        static_cast<OvProtoChannel*>(connection->getProtoChannel())->connectChannel(relay);
        return true;
    }
    bool open()
    {
        opened = requestChannel() && relay.waitOpened();
        return opened;
    }

    OvTestServerClient::Login& login;
    OvConnectionRef connection;
    OvCrashRelay relay;
    bool opened = false;
};

// Connects the peers first and then waits for them, so that the server
// serves their logins and channel openings together.
std::vector<std::unique_ptr<OvCrashPeer>> openPeers(OvTestServerClient& client, const OvTestServer& server, int count)
{
    std::vector<std::unique_ptr<OvCrashPeer>> peers;
    for (int c = 0; c < count; ++c)
        peers.push_back(std::make_unique<OvCrashPeer>(client, server));
    std::vector<bool> asked;
    for (auto& peer : peers)
        asked.push_back(peer->requestChannel());
    for (size_t c = 0; c < peers.size(); ++c)
        peers[c]->opened = asked[c] && peers[c]->relay.waitOpened();
    return peers;
}

// What the clients were told: every acknowledged save, in arrival order.
class OvCrashAcks {
public:
    void add(const OvString& path, const OvString& text, int64_t chid)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_acks.push_back({path, text, chid});
        m_changed.notify_all();
    }
    std::vector<OvCrashRelay::Heard> snapshot()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_acks;
    }
    // Waits until at least n saves were acknowledged; false when the clients
    // stopped first or after the patience.
    bool waitFor(size_t n, const std::atomic<int>& running)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, kCrashPatience, [&] { return m_acks.size() >= n || running == 0; }) &&
               m_acks.size() >= n;
    }
    void poke()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<OvCrashRelay::Heard> m_acks;
};

} // namespace

TEST(OvGroupCommitCrashTest, AcknowledgedSavesSurviveKillsWithUniqueChangeIdsHeardOnceInOrder)
{
    OvTestServer server(ovRelayServerProcess());
    ASSERT_TRUE(server.start()) << server.output();
    (void)server.port(); // the restarts keep the ports
    OvTestServerClient client;
    std::mt19937 random(20261213u);
    std::set<int64_t> chids;

    // Each server run needs one wave of logins: the clients of a round log in
    // together with its watcher, which after a restart is also the connection
    // that reads the last round back.
    std::vector<std::unique_ptr<OvCrashPeer>> peers = openPeers(client, server, kCrashClients + 1);
    std::unique_ptr<OvCrashPeer> watcher = std::move(peers.back());
    peers.pop_back();
    for (int round = 0; round < kCrashRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(watcher->opened) << server.output();
        for (const auto& peer : peers)
            ASSERT_TRUE(peer->opened) << server.output();
        // The watcher's standing query over the notes of the bucket.
        auto query = std::make_unique<OvQuery>();
        query->setPath(OvPath(L"/ov/7"));
        query->addTypeTestSpec(OvDatastoreObject::getObjectType(),
                               std::make_unique<OvEqualOp>("dn", OvValue(L"note"), false), -1, 0);
        watcher->relay.request(L"OpenQuery", OvQueryMsg(std::move(query), crashToken()), kCrashWatchQueryId);
        ASSERT_TRUE(watcher->relay.waitInitialResults());

        OvCrashAcks acks;
        std::atomic<int> running{kCrashClients};
        std::vector<std::thread> savers;
        for (int c = 0; c < kCrashClients; ++c) {
            savers.emplace_back([&, c] {
                OvCrashRelay& relay = peers[c]->relay;
                for (uint32_t i = 1;; ++i) {
                    const std::wstring name = L"r" + std::to_wstring(round) + L"c" + std::to_wstring(c) + L"n" +
                                              std::to_wstring(i);
                    const std::wstring path = L"/ov/7/" + name;
                    relay.request(L"SaveObject",
                                  OvDatastoreMsg(crashToken(), ovRelayNote(path.c_str(), name.c_str()), 0), i);
                    std::unique_ptr<OvDatastoreMsg> reply = relay.waitReply(i);
                    if (!reply)
                        break; // the server is gone
                    if (reply->getStatus() == 0 && reply->getRecord())
                        acks.add(path, textOf(*reply->getRecord()), savedChid(*reply->getRecord()));
                }
                --running;
                acks.poke();
            });
        }

        // The watcher must hear everything acknowledged up to a point while
        // the saves go on; the kill then comes after a random number of
        // further acknowledgements.
        ASSERT_TRUE(acks.waitFor(kCrashHeardFirst, running));
        std::set<OvString> early;
        for (const auto& ack : acks.snapshot())
            early.insert(ack.path);
        EXPECT_TRUE(watcher->relay.waitHeard(early));
        const size_t killAt = acks.snapshot().size() + std::uniform_int_distribution<size_t>(1, kCrashKillWithin)(random);
        EXPECT_TRUE(acks.waitFor(killAt, running));
        EXPECT_EQ(-1, server.stop(SIGKILL));
        for (std::thread& saver : savers)
            saver.join();
        const std::vector<OvCrashRelay::Heard> acked = acks.snapshot();
        const std::vector<OvCrashRelay::Heard> heard = watcher->relay.heard();
        // The server is gone: every channel hears so before it goes.
        for (const auto& peer : peers)
            EXPECT_TRUE(peer->relay.waitLost());
        EXPECT_TRUE(watcher->relay.waitLost());
        peers.clear();
        watcher.reset();

        // The query heard each change once, in commit order.
        std::set<OvString> heardPaths;
        for (size_t i = 0; i < heard.size(); ++i) {
            EXPECT_TRUE(heardPaths.insert(heard[i].path).second) << "heard twice: " << heard[i].path;
            if (i > 0) {
                EXPECT_LT(heard[i - 1].chid, heard[i].chid) << heard[i].path;
            }
        }
        std::map<OvString, int64_t> heardChid;
        for (const auto& h : heard)
            heardChid[h.path] = h.chid;
        for (const auto& ack : acked) {
            EXPECT_TRUE(chids.insert(ack.chid).second) << "change id " << ack.chid << " handed out twice";
            auto it = heardChid.find(ack.path);
            if (it != heardChid.end()) {
                EXPECT_EQ(ack.chid, it->second) << ack.path;
            }
        }

        // After the restart every acknowledged save reads back as sent.
        ASSERT_TRUE(server.start()) << server.output();
        const bool last = round + 1 == kCrashRounds;
        peers = openPeers(client, server, (last ? 0 : kCrashClients) + 1);
        std::unique_ptr<OvCrashPeer> reader = std::move(peers.back());
        peers.pop_back();
        ASSERT_TRUE(reader->opened) << server.output();
        // Every read is asked for at once; the replies are matched by id,
        // which never reaches the watch query's.
        uint32_t id = kCrashWatchQueryId + 1;
        for (const auto& ack : acked)
            reader->relay.request(L"GetObject", OvPathMsg(crashToken(), OvPath(ack.path), 0, 0), id++);
        id = kCrashWatchQueryId + 1;
        for (const auto& ack : acked) {
            std::unique_ptr<OvDatastoreMsg> read = reader->relay.waitReply(id++);
            ASSERT_TRUE(read) << ack.path;
            ASSERT_EQ(0u, read->getStatus()) << ack.path << " was acknowledged but is lost";
            ASSERT_TRUE(read->getRecord());
            EXPECT_EQ(ack.text, textOf(*read->getRecord())) << ack.path;
            EXPECT_EQ(ack.chid, savedChid(*read->getRecord())) << ack.path;
        }
        if (::testing::Test::HasFatalFailure())
            return;
        watcher = std::move(reader);
    }
    watcher.reset();
    EXPECT_EQ(0, server.stop()) << server.output();
}
