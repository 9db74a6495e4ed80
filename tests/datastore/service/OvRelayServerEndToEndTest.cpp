// The relay server inside the server host program: ovserver mounts a server
// local volume on SQLite from its volume_manager section, serves relay
// channels, and a raw relay client in this process talks to it over loopback.
#include <cstdint>
#include <fstream>
#include <memory>
#include <set>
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
#include "OvFileGroup.h"
#include "OvFileInfo.h"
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
#include "OvTestWireRecord.h"
#include "OvUtf8.h"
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
    explicit OvserverRelay(const OvTestServer& server) : OvserverRelay(server, nullptr, 0) {}
    // Logged in as the account at that index of the server's options, over
    // the test's one client when it has one (null: a client of its own).
    OvserverRelay(const OvTestServer& server, OvTestServerClient* shared, size_t account)
        : own(shared ? nullptr : std::make_unique<OvTestServerClient>()), client(shared ? *shared : *own),
          login(server.login(account))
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

    std::unique_ptr<OvTestServerClient> own;
    OvTestServerClient& client;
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

namespace {

// Accounts A (user 7) and B (user 8), and the service's own superuser, as
// the service's storage role reaches the volume.
OvTestServer::Options twoAccountRelayServer()
{
    OvTestServer::Options options = ovRelayServerProcess();
    options.accounts.push_back({"eight@orvantide.local", "pw-eight", "Eight", 8, 1});
    options.accounts.push_back({"service@orvantide.local", "pw-service", "Service", 2,
                                OvAuthToken::ROLE_REGISTERED | OvAuthToken::ROLE_SUPERUSER});
    return options;
}

constexpr size_t kLocalFieldsAccountB = 1;
constexpr size_t kLocalFieldsService = 2;
constexpr const char* kPeerVersionKey = "!8_1";

// B's file group with one version as a peer sends it: the fields that
// describe a computer's own storage all set, none flagged local.
OvRecord peerFileGroup(const OvString& path, const OvString& storageKey)
{
    OvFileGroup group;
    group.setPath(OvPath(path));
    group.setDn(L"report");
    group.setTempMonitored(true);
    group.setLfn(L"peer_name");
    OvFileInfo version;
    version.setTotalSize(5);
    version.setPresentOnServer(true);
    version.setStorageKey(storageKey);
    version.setStorageClass(L"peer");
    version.setHaveLocalCopy(true);
    version.setLocalSize(999);
    version.setCacheName(OvFileInfo::kCachePendingUpload);
    version.setDownloadRequested(true);
    group.getGlobalMap()[utf8ToWide(kPeerVersionKey)] = version;
    OvRecord record = group.getRecord();
    ovTestUnflagged(record);
    return record;
}

// The same group as the service's storage role records its own copy.
OvRecord serviceFileGroup(const OvString& path, const OvString& storageKey)
{
    OvFileGroup group;
    group.setPath(OvPath(path));
    group.setDn(L"report");
    OvFileInfo version;
    version.setTotalSize(5);
    version.setPresentOnServer(true);
    version.setStorageKey(storageKey);
    version.setHaveLocalCopy(true);
    version.setLocalSize(5);
    group.getGlobalMap()[utf8ToWide(kPeerVersionKey)] = version;
    return group.getRecord();
}

OvRecord versionIn(const OvRecord* group)
{
    OvRecord map(nullptr);
    OvRecord version(nullptr);
    if (!group || !group->findField("global_map").getRecord(map) ||
        !map.findField(kPeerVersionKey).getRecord(version))
        return OvRecord();
    return version;
}

// The local fields of the version and of its group that the record holds;
// the current key too where the service's own must not show.
std::set<std::string> localFieldsIn(const OvRecord* group, bool withCurrentKey = false)
{
    std::set<std::string> found;
    if (!group)
        return {"<no record>"};
    if (withCurrentKey && group->findField("last_key").isValid())
        found.insert("last_key");
    for (const char* name : {"mon_tmp", "lfn", "local_map"})
        if (group->findField(name).isValid())
            found.insert(name);
    const OvRecord version = versionIn(group);
    for (const std::string& name : OvFileInfo::localFieldNames())
        if (version.findField(name.c_str()).isValid())
            found.insert("version." + name);
    return found;
}

} // namespace

TEST(OvRelayServerEndToEndTest, APeerNeverSetsTheServicesLocalFieldsAndNeverReadsThem)
{
    OvTestServer server(twoAccountRelayServer());
    ASSERT_TRUE(server.start()) << server.output();
    OvTestServerClient client;
    OvserverRelay b(server, &client, kLocalFieldsAccountB);
    OvserverRelay service(server, &client, kLocalFieldsService);
    ASSERT_TRUE(b.opened && service.opened) << server.output();

    const OvString data = ovFromOsString(server.dataDirectory());
    struct Case {
        const char* what;
        OvString storageKey;
    };
    const std::vector<Case> cases = {
        {"A's stored file", L"file://" + data + L"/files/7/report"},
        {"a file outside the data directory", L"file:///etc/passwd"},
        {"a key that climbs out of B's folder", L"file://" + data + L"/files/8/../7/report"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const OvString path = L"/ov/8/report" + std::to_wstring(n++);
        const OvPathMsg read(anyToken(), OvPath(path), 0, 0);

        // A new group: stored without any of B's local fields, the rest as sent.
        ASSERT_EQ(0u, b.status(L"SaveObject", OvDatastoreMsg(anyToken(), peerFileGroup(path, c.storageKey), 0)));
        auto stored = service.ask(L"GetObject", read);
        ASSERT_TRUE(stored && stored->getRecord()) << server.output();
        EXPECT_EQ(std::set<std::string>(), localFieldsIn(stored->getRecord()));
        int64_t total = 0;
        EXPECT_EQ(OvRecord::kFieldRead, versionIn(stored->getRecord()).getInt64Field("total_size", total));
        EXPECT_EQ(5, total);

        // The service records its own copy; B saving the group again changes
        // none of it, and no answer to B shows it.
        const OvString own = L"file://" + data + L"/files/8/" + std::to_wstring(n);
        ASSERT_EQ(0u, service.status(L"SaveObject", OvDatastoreMsg(anyToken(), serviceFileGroup(path, own), 0)));
        auto saved = b.ask(L"SaveObject", OvDatastoreMsg(anyToken(), peerFileGroup(path, c.storageKey), 0));
        ASSERT_TRUE(saved);
        EXPECT_EQ(0u, saved->getStatus());
        EXPECT_EQ(std::set<std::string>(), localFieldsIn(saved->getRecord(), true)) << "B's save answer";
        stored = service.ask(L"GetObject", read);
        ASSERT_TRUE(stored && stored->getRecord());
        const OvRecord version = versionIn(stored->getRecord());
        OvString key;
        int64_t size = 0;
        bool have = false;
        EXPECT_EQ(OvRecord::kFieldRead, version.getStringField("storage_key", key));
        EXPECT_EQ(own, key);
        version.getInt64Field("local_size", size);
        EXPECT_EQ(5, size);
        version.getBoolField("have_local_copy", have);
        EXPECT_TRUE(have);
        EXPECT_FALSE(version.findField("storage_class").isValid());
        EXPECT_FALSE(stored->getRecord()->findField("mon_tmp").isValid());

        auto mine = b.ask(L"GetObject", read);
        ASSERT_TRUE(mine);
        EXPECT_EQ(std::set<std::string>(), localFieldsIn(mine->getRecord(), true)) << "B's read";
    }

    // Query results to B carry none of them either.
    auto query = std::make_unique<OvQuery>();
    query->setPath(OvPath(L"/ov/8"));
    query->addTypeTestSpec(OvDatastoreObject::getObjectType(),
                           std::make_unique<OvEqualOp>("dn", OvValue(L"report"), false), -1, 0);
    b.relay.request(L"ExecuteQuery", OvQueryMsg(std::move(query), anyToken()), 90);
    const std::vector<OvRawRelayClient::Received> executed = b.relay.waitFor(90, cases.size() + 1);
    ASSERT_EQ(cases.size() + 1, executed.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        auto result = OvRawRelayClient::decode<OvRemoteQueryResult>(executed[i].body);
        ASSERT_TRUE(result);
        EXPECT_EQ(std::set<std::string>(), localFieldsIn(result->getRecord(), true)) << "query result " << i;
    }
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
