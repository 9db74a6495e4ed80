// The relay server inside the server host program: ovserver mounts a server
// local volume on SQLite from its volume_manager section, serves relay
// channels, and a raw relay client in this process talks to it over loopback.
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "OvBinary.h"
#include "OvBlock.h"
#include "OvBucketChidMsg.h"
#include "OvCompOp.h"
#include "OvContigBuf.h"
#include "OvDatastoreMsg.h"
#include "OvPlatformSystem.h"
#include "OvObjectFactory.h"
#include "OvPathMsg.h"
#include "OvProtoChannel.h"
#include "OvQuery.h"
#include "OvQueryMsg.h"
#include "OvRecordField.h"
#include "OvRelayServerTestUtil.h"
#include "OvRemoteQueryResult.h"
#include "OvTestServer.h"
#include "OvTestOp.h"
#include "OvTestServerClient.h"
#include "OvValue.h"

namespace {

OvAuthToken anyToken()
{
    OvAuthToken token;
    token.setUserId(8);
    token.setRoles(OvAuthToken::ROLE_REGISTERED | OvAuthToken::ROLE_SUPERUSER);
    return token;
}

int32_t kindOf(const OvRawRelayClient::Received& received)
{
    auto result = OvRawRelayClient::decode<OvRemoteQueryResult>(received.body);
    return result ? result->getKind() : -1;
}

OvTestServer::Options relayServer() { return ovRelayServerProcess(); }

// A raw relay channel that tells when its connection went away.
class OvLosingRelay : public OvRawRelayClient {
public:
    void handleLostConnection() override
    {
        // Counted down while the loss is still under way: a close waits for
        // the loss to end (and the owner closes before this channel goes),
        // but not for anything after it, so the teardown thread must be done
        // with this object once the base's handling returns.
        m_lost.countDown();
        OvRawRelayClient::handleLostConnection();
    }
    bool waitLost() { return m_lost.timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(60)); }

private:
    OvCountdown m_lost{1};
};

// A connection to the server, logged in as its first account, with a raw
// relay channel open on it.
struct OvserverRelay {
    explicit OvserverRelay(const OvTestServer& server) : login(server.login())
    {
        connection = client.connect(server, login);
        if (!connection || login.waitForResult() != 0)
            return;
        relay.setInitiator(true);
        connection->addChannel(&relay);
        relay.setConnection(connection.get());
        static_cast<OvProtoChannel*>(connection->getProtoChannel())->connectChannel(relay);
        opened = relay.waitOpened();
    }
    ~OvserverRelay() { relay.close(nullptr, true); }

    // Sends the request under the next message id and waits for its reply;
    // null (and a failed expectation) without one.
    std::unique_ptr<OvDatastoreMsg> ask(const OvString& type, const OvObject& body)
    {
        const uint32_t id = m_nextId++;
        relay.request(type, body, id);
        return OvRawRelayClient::decode<OvDatastoreMsg>(relay.reply(id).body);
    }
    // The reply's status; 99 without a reply.
    uint32_t status(const OvString& type, const OvObject& body)
    {
        auto reply = ask(type, body);
        return reply ? reply->getStatus() : 99;
    }

    OvTestServerClient client;
    OvTestServerClient::Login login;
    OvConnectionRef connection;
    OvLosingRelay relay;
    bool opened = false;

private:
    uint32_t m_nextId = 1;
};

// The number of threads the process runs now (from /proc); -1 when unknown.
int threadCountOf(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    return -1;
}

std::vector<uint8_t> valueBytes(const OvValue& value)
{
    OvBinary b;
    value.getBinary(b);
    return std::vector<uint8_t>(b.pb, b.pb + b.cb);
}

// A note saved as the body's "DsObjRec" would carry it: the packed tree of
// the record without a header.
std::vector<uint8_t> embeddedNote(const wchar_t* path)
{
    OvRecord holder;
    holder.getOrAddField("x").setRecord(ovRelayNote(path), OvRecordField::FLAG_EMBED);
    OvValue value;
    holder.findField("x").getValue(value);
    return valueBytes(value);
}

void putU32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v >> 24), b[at + 1] = uint8_t(v >> 16), b[at + 2] = uint8_t(v >> 8), b[at + 3] = uint8_t(v);
}

// Damaged forms of a good embedded tree, each refused when it is read.
std::vector<std::pair<std::string, std::vector<uint8_t>>> damagedTrees(const std::vector<uint8_t>& good)
{
    OvContigBuf buf;
    buf.appendBytes(good.data(), static_cast<uint32_t>(good.size()));
    const OvBlockHeader root = OvBlock::decode(buf, 0);
    const uint32_t tocAt = OvBlock::getSubBlock(buf, root, 0);
    const OvBlockHeader toc = OvBlock::decode(buf, tocAt);
    const uint32_t fieldAt = OvBlock::getSubBlock(buf, toc, 0);
    const OvBlockHeader field = OvBlock::decode(buf, fieldAt);
    const uint32_t size = static_cast<uint32_t>(good.size());

    std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
    auto damage = [&](const char* what, auto change) {
        std::vector<uint8_t> b = good;
        change(b);
        out.emplace_back(what, std::move(b));
    };
    damage("empty", [](std::vector<uint8_t>& b) { b.clear(); });
    damage("cut in half", [](std::vector<uint8_t>& b) { b.resize(b.size() / 2); });
    damage("cut just past the root block", [&](std::vector<uint8_t>& b) { b.resize(root.totalSize() + 2); });
    damage("root is not a record", [&](std::vector<uint8_t>& b) { b[1] = OV_BLOCK_TOC; });
    damage("no table of contents", [&](std::vector<uint8_t>& b) { putU32(b, root.slots, 0); });
    damage("table at the end", [&](std::vector<uint8_t>& b) { putU32(b, root.slots, size); });
    damage("table past the end", [&](std::vector<uint8_t>& b) { putU32(b, root.slots, size + 1); });
    damage("used count above the slots", [&](std::vector<uint8_t>& b) { putU32(b, toc.dataStart, toc.count + 1); });
    damage("fields out of order", [&](std::vector<uint8_t>& b) {
        const uint32_t first = OvBlock::getSubBlock(buf, toc, 0);
        putU32(b, toc.slots, OvBlock::getSubBlock(buf, toc, 1));
        putU32(b, toc.slots + 4, first);
    });
    damage("field without data", [&](std::vector<uint8_t>& b) { putU32(b, field.slots + 4, 0); });
    damage("field holds itself", [&](std::vector<uint8_t>& b) { putU32(b, field.slots + 4, fieldAt); });
    damage("revision slot holds the name", [&](std::vector<uint8_t>& b) {
        putU32(b, field.slots + 8, OvBlock::getSubBlock(buf, field, 0));
    });
    return out;
}

// A save request whose "DsObjRec" holds the given bytes as they are.
class OvRawSave : public OvDatastoreMsg {
public:
    OvRawSave(const OvAuthToken& token, std::vector<uint8_t> tree)
        : OvDatastoreMsg(token, ovRelayNote(L"/ov/7/raw"), 0), m_tree(std::move(tree))
    {
    }
    void exchange(OvExchangeContext& context) override
    {
        OvDatastoreMsg::exchange(context);
        if (context.isLoad())
            return;
        context.record->setObjectType(OvObjectManager::instance().findFactory(L"OvDatastoreMsg")->getType());
        context.record->getOrAddField("DsObjRec")
            .setValue(OvValue(OvBinary(m_tree.data(), static_cast<uint32_t>(m_tree.size()))), OvRecordField::FLAG_KEEP);
    }

private:
    std::vector<uint8_t> m_tree;
};

// A note whose serialised form (with its 13-byte header) is exactly size
// bytes.
OvRecord noteOfSize(const wchar_t* path, uint32_t size)
{
    size_t length = 0;
    for (int i = 0; i < 8; ++i) {
        OvRecord note = ovRelayNote(path, OvString(length, L'n').c_str());
        OvRecord packed(note);
        packed.pack();
        const uint32_t got = packed.getBuffer()->getSize();
        if (got == size)
            return note;
        length = length + size - got;
    }
    ADD_FAILURE() << "no note of " << size << " bytes";
    return OvRecord();
}

// The record without the named field (values only, as a note has).
OvRecord without(const OvRecord& record, const char* name)
{
    OvRecord out;
    out.setObjectType(record.getObjectType());
    for (uint32_t i = 0; i < record.getUsedCount(); ++i) {
        const OvRecordField field = record.getFieldAt(i);
        OvValue value;
        if (std::string(field.getName()) != name && field.getValue(value))
            out.getOrAddField(field.getName()).setValue(value, field.getFlags());
    }
    return out;
}

} // namespace

TEST(OvRelayServerEndToEndTest, OvserverAnswersARelayClientFromItsConfiguredVolume)
{
    OvTestServer::Options options;
    options.ssl = false;
    options.accounts = {{"seven@orvantide.local", "pw-seven", "Seven", 7, 1}};
    options.extraConfig = kOvRelayServerConfig;
    OvTestServer server(options);
    ASSERT_TRUE(server.start()) << server.output();

    OvTestServerClient client;
    OvTestServerClient::Login login(server.login());
    OvConnectionRef connection = client.connect(server, login);
    ASSERT_TRUE(connection);
    ASSERT_EQ(0, login.waitForResult());

    OvRawRelayClient relay;
    relay.setInitiator(true);
    connection->addChannel(&relay);
    relay.setConnection(connection.get());
    static_cast<OvProtoChannel*>(connection->getProtoChannel())->connectChannel(relay);
    ASSERT_TRUE(relay.waitOpened()) << server.output();

    // The body's token claims another user with the superuser bit; the
    // server acts as the login (user 7) all the same.
    relay.request(L"SaveObject", OvDatastoreMsg(anyToken(), ovRelayNote(L"/ov/7/e2e"), 0), 1);
    relay.request(L"SaveObject", OvDatastoreMsg(anyToken(), ovRelayNote(L"/ov/8/e2e"), 0), 2);
    relay.request(L"GetObject", OvPathMsg(anyToken(), OvPath(L"/ov/7/e2e"), 0, 0), 3);
    relay.request(L"BucketChid", OvBucketChidMsg(anyToken(), 7, 0), 4);
    struct Expected {
        uint32_t msgId;
        uint32_t status;
    };
    for (const Expected& e : std::vector<Expected>{{1, 0}, {2, 2}, {3, 0}}) {
        auto reply = OvRawRelayClient::decode<OvDatastoreMsg>(relay.reply(e.msgId).body);
        ASSERT_TRUE(reply) << e.msgId;
        EXPECT_EQ(e.status, reply->getStatus()) << e.msgId;
    }
    auto chid = OvRawRelayClient::decode<OvBucketChidMsg>(relay.reply(4).body);
    ASSERT_TRUE(chid);
    EXPECT_GT(chid->getChid(), 0);

    auto query = [] {
        auto q = std::make_unique<OvQuery>();
        q->setPath(OvPath(L"/ov/7"));
        // The notes only: the user's bucket also holds its new-user records.
        q->addTypeTestSpec(OvDatastoreObject::getObjectType(),
                           std::make_unique<OvEqualOp>("dn", OvValue(L"note"), false), -1, 0);
        return q;
    };
    relay.request(L"OpenQuery", OvQueryMsg(query(), anyToken()), 17);
    std::vector<OvRawRelayClient::Received> opened = relay.waitFor(17, 2);
    ASSERT_EQ(2u, opened.size());
    EXPECT_EQ(1, kindOf(opened[0]));
    EXPECT_EQ(3, kindOf(opened[1]));
    relay.request(L"SaveObject", OvDatastoreMsg(anyToken(), ovRelayNote(L"/ov/7/live"), 0), 5);
    ASSERT_EQ(3u, relay.waitFor(17, 3).size());
    EXPECT_EQ(1, kindOf(relay.under(17).back()));
    OvQuery close17;
    close17.setId(17);
    relay.request(L"CloseQuery", close17, 6);

    relay.request(L"ExecuteQuery", OvQueryMsg(query(), anyToken()), 18);
    std::vector<OvRawRelayClient::Received> executed = relay.waitFor(18, 3);
    ASSERT_EQ(3u, executed.size());
    EXPECT_EQ(3, kindOf(executed.back()));
    relay.request(L"QueryResultCount", OvQueryMsg(query(), anyToken()), 19);
    auto count = OvRawRelayClient::decode<OvRemoteQueryResult>(relay.reply(19).body);
    ASSERT_TRUE(count);
    EXPECT_EQ(8, count->getKind());
    EXPECT_EQ(2u, count->getResultCount());
    EXPECT_EQ(3u, relay.under(17).size()) << "nothing after the close";

    relay.close(nullptr, true);
    EXPECT_EQ(0, server.stop()) << server.output();
}

TEST(OvRelayServerEndToEndTest, DamagedRecordBodiesAreEachRefusedAndLeaveNothingBehind)
{
    // Each damaged tree ends its connection (the body cannot be decoded);
    // the server logs why, keeps serving, and under the leak checker still
    // ends with 0: a refused tree leaves no record allocated.
    OvTestServer server(relayServer());
    ASSERT_TRUE(server.start()) << server.output();
    const auto damaged = damagedTrees(embeddedNote(L"/ov/7/raw"));
    ASSERT_EQ(12u, damaged.size());
    for (const auto& tree : damaged) {
        OvserverRelay peer(server);
        ASSERT_TRUE(peer.opened) << tree.first << server.output();
        peer.relay.request(L"SaveObject", OvRawSave(anyToken(), tree.second), 1);
        ASSERT_TRUE(peer.relay.waitLost()) << tree.first << ": the server ends the connection";
        EXPECT_TRUE(peer.relay.under(1).empty()) << tree.first << ": no reply to an undecodable body";
    }
    // Still serving, and nothing of the damaged saves was stored.
    OvserverRelay peer(server);
    ASSERT_TRUE(peer.opened) << server.output();
    EXPECT_EQ(0u, peer.status(L"SaveObject", OvDatastoreMsg(anyToken(), ovRelayNote(L"/ov/7/good"), 0)));
    EXPECT_EQ(1u, peer.status(L"GetObject", OvPathMsg(anyToken(), OvPath(L"/ov/7/raw"), 0, 0)));
    EXPECT_EQ(0, server.stop()) << server.output();
}

TEST(OvRelayServerEndToEndTest, ASaveAcknowledgedNearTheSizeLimitCanBeReadBack)
{
    // A record of the maximum size is saved, one byte more refused; the
    // stored form, with the change id, creator and stamps the service adds,
    // is larger, and reads allow for that: what a save acknowledges, a read
    // returns; what it refuses (3) was not stored.
    OvTestServer server(relayServer());
    ASSERT_TRUE(server.start()) << server.output();
    OvserverRelay peer(server);
    ASSERT_TRUE(peer.opened) << server.output();
    struct Case {
        uint32_t size;
        uint32_t expected;
    };
    const std::vector<Case> cases = {{255800, 0}, {255900, 0}, {255999, 0}, {256000, 0}, {256001, 3}};
    for (const Case& c : cases) {
        const std::wstring path = L"/ov/7/size" + std::to_wstring(c.size);
        const OvRecord note = noteOfSize(path.c_str(), c.size);
        const uint32_t saved = peer.status(L"SaveObject", OvDatastoreMsg(anyToken(), note, 0));
        EXPECT_EQ(c.expected, saved) << c.size;
        auto read = peer.ask(L"GetObject", OvPathMsg(anyToken(), OvPath(path), 0, 0));
        ASSERT_TRUE(read) << c.size;
        if (saved == 0) {
            EXPECT_EQ(0u, read->getStatus()) << c.size << ": acknowledged, so readable";
            ASSERT_TRUE(read->getRecord()) << c.size;
            OvString v;
            read->getRecord()->getStringField("v", v);
            OvString sent;
            note.getStringField("v", sent);
            EXPECT_EQ(sent, v) << c.size;
        } else {
            EXPECT_EQ(3u, saved) << c.size;
            EXPECT_EQ(1u, read->getStatus()) << c.size << ": refused, so not stored";
        }
    }
    EXPECT_EQ(0, server.stop()) << server.output();
}

TEST(OvRelayServerEndToEndTest, ARecordWithoutAFieldItsTypeRequiresIsRefusedAndTheBucketStaysUsable)
{
    OvTestServer server(relayServer());
    ASSERT_TRUE(server.start()) << server.output();
    OvserverRelay peer(server);
    ASSERT_TRUE(peer.opened) << server.output();

    struct Case {
        const char* field;
        const wchar_t* path;
    };
    for (const Case& c : std::vector<Case>{{"d", L"/ov/7/nodeleted"}, {"dn", L"/ov/7/noname"}}) {
        const OvRecord note = without(ovRelayNote(c.path), c.field);
        EXPECT_EQ(3u, peer.status(L"SaveObject", OvDatastoreMsg(anyToken(), note, 0))) << c.field;
        EXPECT_TRUE(server.waitForOutput(std::string("exchange of ") + c.field + " failed")) << server.output();
        EXPECT_EQ(1u, peer.status(L"GetObject", OvPathMsg(anyToken(), OvPath(c.path), 0, 0))) << c.field;
        EXPECT_EQ(1u, peer.status(L"RemoveObject", OvPathMsg(anyToken(), OvPath(c.path), 0, 0))) << c.field;
    }

    // The owner's queries over the bucket go on working.
    EXPECT_EQ(0u, peer.status(L"SaveObject", OvDatastoreMsg(anyToken(), ovRelayNote(L"/ov/7/whole"), 0)));
    auto query = std::make_unique<OvQuery>();
    query->setPath(OvPath(L"/ov/7"));
    query->addTypeTestSpec(OvDatastoreObject::getObjectType(),
                           std::make_unique<OvEqualOp>("dn", OvValue(L"note"), false), -1, 0);
    peer.relay.request(L"ExecuteQuery", OvQueryMsg(std::move(query), anyToken()), 90);
    std::vector<OvRawRelayClient::Received> executed = peer.relay.waitFor(90, 2);
    ASSERT_EQ(2u, executed.size());
    EXPECT_EQ(1, kindOf(executed[0]));
    EXPECT_EQ(3, kindOf(executed[1]));
    EXPECT_EQ(0, server.stop()) << server.output();
}

// Starting a worker pool waits for each of its threads. The relay's pools
// run before the service accepts anyone: the first relay channel starts
// none, so its creation holds up no other connection's input.
TEST(OvRelayServerEndToEndTest, TheFirstRelayChannelStartsNoWorkerPool)
{
    OvTestServer server(relayServer());
    ASSERT_TRUE(server.start()) << server.output();
    const int before = threadCountOf(server.pid());
    ASSERT_GT(before, 0);

    OvserverRelay peer(server);
    ASSERT_TRUE(peer.opened) << server.output();
    EXPECT_EQ(0u, peer.status(L"SaveObject", OvDatastoreMsg(anyToken(), ovRelayNote(L"/ov/7/first"), 0)));
    EXPECT_EQ(0u, peer.status(L"GetObject", OvPathMsg(anyToken(), OvPath(L"/ov/7/first"), 0, 0)));

    // Either pool has one thread more than the machine has processors.
    const int pool = static_cast<int>(ovplatform::processorCount()) + 1;
    EXPECT_LT(threadCountOf(server.pid()) - before, pool) << "threads before the first channel: " << before;
    EXPECT_EQ(0, server.stop()) << server.output();
}
