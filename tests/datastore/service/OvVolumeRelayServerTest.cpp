// The relay server as a peer meets it: logged in over loopback, a raw relay
// channel, bare requests, and the replies and query results that come back.
#include "OvVolumeRelayServer.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvBucketChidMsg.h"
#include "OvChannelStatusListener.h"
#include "OvCounterMsg.h"
#include "OvDatastoreCounter.h"
#include "OvDatastoreMsg.h"
#include "OvPathMsg.h"
#include "OvQuery.h"
#include "OvQueryMsg.h"
#include "OvRelayServerTestUtil.h"
#include "OvRemoteQueryResult.h"
#include "OvSchemaMsg.h"
#include "OvTagManager.h"
#include "OvDatastoreSession.h"
#include "OvDsRelayListener.h"
#include "OvMembershipSpec.h"
#include "OvTestLogCapture.h"
#include "OvTestMemVolume.h"
#include "OvTestOp.h"

namespace {

OvAuthToken bodyToken(uint32_t userId, uint32_t roles = OvAuthToken::ROLE_REGISTERED)
{
    OvAuthToken token;
    token.setUserId(userId);
    token.setRoles(roles);
    return token;
}

std::unique_ptr<OvQuery> notesQuery(const wchar_t* path)
{
    auto query = std::make_unique<OvQuery>();
    query->setPath(OvPath(path));
    query->addTypeTestSpec(OvDatastoreObject::getObjectType(), nullptr, -1, 0);
    return query;
}

// The datastore reply under the id: its status and record.
std::unique_ptr<OvDatastoreMsg> datastoreReply(OvRawRelayClient& client, uint32_t msgId)
{
    return OvRawRelayClient::decode<OvDatastoreMsg>(client.reply(msgId).body);
}

class OvVolumeRelayServerTest : public OvRelayServerFixture {};

} // namespace

TEST_F(OvVolumeRelayServerTest, RecordRequestsAreAnsweredUnderTheirIdsWithTheVolumesStatus)
{
    OvRawRelayClient client;
    connect(client, L"seven", L"pw7");

    // The schema check comes first, as a request of its own.
    ASSERT_TRUE(client.waitForCount(1));
    const std::vector<OvRawRelayClient::Received> first = client.received();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(OvString(L"DevSchema"), first[0].header.m_strType);
    EXPECT_FALSE(first[0].header.isResponse());
    auto schema = OvRawRelayClient::decode<OvSchemaMsg>(first[0].body);
    ASSERT_TRUE(schema);
    EXPECT_EQ(32u, schema->getSchemaVersion());

    struct Step {
        const wchar_t* type;
        std::function<std::unique_ptr<OvObject>()> body;
        uint32_t msgId;
        uint32_t status;
        bool withRecord;
    };
    const OvAuthToken seven = bodyToken(kRelayUser7);
    const std::vector<Step> steps = {
        {L"SaveObject", [&] { return std::make_unique<OvDatastoreMsg>(seven, ovRelayNote(L"/ov/7/note_a"), 0); }, 5, 0,
         true},
        {L"GetObject", [&] { return std::make_unique<OvPathMsg>(seven, OvPath(L"/ov/7/note_a"), 0, 0); }, 6, 0, true},
        {L"GetObject", [&] { return std::make_unique<OvPathMsg>(seven, OvPath(L"/ov/7/missing"), 0, 0); }, 7, 1,
         false},
        {L"RemoveObject", [&] { return std::make_unique<OvPathMsg>(seven, OvPath(L"/ov/7/note_a"), 0, 0); }, 8, 0,
         true},
        {L"GetObject", [&] { return std::make_unique<OvPathMsg>(seven, OvPath(L"/ov/7/note_a"), 0, 0); }, 9, 1,
         false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::to_string(step.msgId));
        client.request(step.type, *step.body(), step.msgId);
        const OvRawRelayClient::Received reply = client.reply(step.msgId);
        EXPECT_EQ(OvString(step.type), reply.header.m_strType);
        EXPECT_TRUE(reply.header.isResponse());
        auto body = OvRawRelayClient::decode<OvDatastoreMsg>(reply.body);
        ASSERT_TRUE(body);
        EXPECT_EQ(step.status, body->getStatus());
        EXPECT_EQ(step.withRecord, body->getRecord() != nullptr);
        if (body->getRecord() && step.status == 0)
            EXPECT_EQ(OvDsId(L"/ov/7/note_a"), OvDatastoreObject::getRecordPath(*body->getRecord()));
    }

    client.request(L"BucketChid", OvBucketChidMsg(seven, 7, 0), 10);
    const OvRawRelayClient::Received chidReply = client.reply(10);
    EXPECT_EQ(OvString(L"BucketChid"), chidReply.header.m_strType);
    auto chid = OvRawRelayClient::decode<OvBucketChidMsg>(chidReply.body);
    ASSERT_TRUE(chid);
    EXPECT_EQ(7u, chid->getBucket());
    EXPECT_EQ(m_volume->getBucketChangeId(bodyToken(kRelayUser7), 7), chid->getChid());
    EXPECT_GT(chid->getChid(), 0);
}

TEST_F(OvVolumeRelayServerTest, AnEmptyBucketAnswersChangeIdZeroAndAnUnreadableOneFails)
{
    OvRawRelayClient client;
    connect(client, L"service", L"pws");
    const OvAuthToken service = bodyToken(kRelayService, OvAuthToken::ROLE_SUPERUSER);

    // Nothing was ever saved in bucket 9: 0 is its answer, not a failure.
    client.request(L"BucketChid", OvBucketChidMsg(service, 9, 0), 3);
    const OvRawRelayClient::Received empty = client.reply(3);
    EXPECT_EQ(0u, empty.header.m_iStatus);
    auto chid = OvRawRelayClient::decode<OvBucketChidMsg>(empty.body);
    ASSERT_TRUE(chid);
    EXPECT_EQ(9u, chid->getBucket());
    EXPECT_EQ(0, chid->getChid());

    // A volume that cannot read it answers with a failure status instead
    // of a change id the caller would take for an empty bucket.
    m_volume->close();
    client.request(L"BucketChid", OvBucketChidMsg(service, 9, 0), 4);
    const OvRawRelayClient::Received failed = client.reply(4);
    EXPECT_TRUE(failed.header.isResponse());
    EXPECT_EQ(3u, failed.header.m_iStatus);
    EXPECT_FALSE(OvRawRelayClient::decode<OvBucketChidMsg>(failed.body));
}

TEST_F(OvVolumeRelayServerTest, CountersAnswerTheirValueAndAFailedIncrementStillGetsItsReply)
{
    OvRawRelayClient client;
    connect(client, L"service", L"pws");
    const OvAuthToken service = bodyToken(kRelayService, OvAuthToken::ROLE_SUPERUSER);

    struct Step {
        uint32_t msgId;
        uint64_t increment;
        uint32_t status;
        uint64_t value;
    };
    for (const Step& step : std::vector<Step>{{20, 1, 0, 5}, {21, 1, 0, 6}, {22, static_cast<uint64_t>(-1), 3, 0}}) {
        SCOPED_TRACE(std::to_string(step.msgId));
        client.request(L"IncrCounter", OvCounterMsg(service, OvPath(L"/ov/7/counter"), 5, step.increment), step.msgId);
        const OvRawRelayClient::Received reply = client.reply(step.msgId);
        EXPECT_EQ(OvString(L"IncrCounter"), reply.header.m_strType);
        auto body = OvRawRelayClient::decode<OvDatastoreMsg>(reply.body);
        ASSERT_TRUE(body);
        EXPECT_EQ(step.status, body->getStatus());
        EXPECT_EQ(0xFFFFFFFFu, body->getAuthToken().getUserId());
        if (step.status != 0) {
            EXPECT_EQ(nullptr, body->getRecord());
            continue;
        }
        ASSERT_NE(nullptr, body->getRecord());
        OvDatastoreCounter counter;
        counter.load(*body->getRecord());
        EXPECT_EQ(step.value, counter.getValue());
    }
}

TEST_F(OvVolumeRelayServerTest, RequestsThatCannotRunAreAnsweredWithSystemError)
{
    OvRawRelayClient client;
    connect(client, L"seven", L"pw7");
    const OvAuthToken seven = bodyToken(kRelayUser7);
    OvRecord withoutPath = ovRelayNote(L"/ov/7/x");
    withoutPath.setValueField("p", OvValue());

    struct Case {
        const char* what;
        const wchar_t* type;
        std::function<std::unique_ptr<OvObject>()> body;
        uint32_t msgId;
    };
    const std::vector<Case> cases = {
        {"save without record", L"SaveObject", [&] { return std::make_unique<OvDatastoreMsg>(); }, 30},
        {"save of a record without path", L"SaveObject",
         [&] { return std::make_unique<OvDatastoreMsg>(seven, withoutPath, 0); }, 31},
        {"execute without query", L"ExecuteQuery", [&] { return std::make_unique<OvQueryMsg>(nullptr, seven); }, 32},
        {"open without query", L"OpenQuery", [&] { return std::make_unique<OvQueryMsg>(nullptr, seven); }, 33},
        {"count without query", L"QueryResultCount", [&] { return std::make_unique<OvQueryMsg>(nullptr, seven); },
         34},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        client.request(c.type, *c.body(), c.msgId);
        const OvRawRelayClient::Received reply = client.reply(c.msgId);
        EXPECT_TRUE(reply.header.isResponse());
        if (reply.header.m_iStatus == 3)
            continue; // refused as a request
        auto body = OvRawRelayClient::decode<OvDatastoreMsg>(reply.body);
        ASSERT_TRUE(body) << "neither a refusal nor a datastore reply";
        EXPECT_EQ(3u, body->getStatus());
    }
    // Each was answered exactly once.
    for (const Case& c : cases)
        EXPECT_EQ(1u, client.under(c.msgId).size()) << c.what;
}

TEST_F(OvVolumeRelayServerTest, ARecordOfTheMaximumSizeIsSavedAndOneByteMoreIsRefused)
{
    OvRawRelayClient client;
    connect(client, L"seven", L"pw7");
    // A record whose serialised form has exactly the size asked for.
    auto sized = [](const wchar_t* path, uint32_t size) {
        size_t length = size / 2;
        for (int round = 0; round < 20; ++round) {
            OvRecord record = ovRelayNote(path, OvString(length, L'x').c_str());
            OvRecord packed(record);
            packed.pack();
            const uint32_t actual = packed.getBuffer()->getSize();
            if (actual == size)
                return record;
            length += static_cast<int64_t>(size) - static_cast<int64_t>(actual);
        }
        ADD_FAILURE() << "no record of " << size << " bytes";
        return OvRecord();
    };
    const uint32_t maximum = OvVolumeManager::instance()->getMaxRecordSize();
    ASSERT_EQ(256000u, maximum);
    const OvAuthToken seven = bodyToken(kRelayUser7);
    client.request(L"SaveObject", OvDatastoreMsg(seven, sized(L"/ov/7/largest", maximum), 0), 40);
    client.request(L"SaveObject", OvDatastoreMsg(seven, sized(L"/ov/7/too_large", maximum + 1), 0), 41);

    auto saved = datastoreReply(client, 40);
    ASSERT_TRUE(saved);
    EXPECT_EQ(0u, saved->getStatus());
    ASSERT_NE(nullptr, saved->getRecord());
    EXPECT_EQ(OvDsId(L"/ov/7/largest"), OvDatastoreObject::getRecordPath(*saved->getRecord()));
    auto refused = datastoreReply(client, 41);
    ASSERT_TRUE(refused);
    EXPECT_EQ(3u, refused->getStatus());
    EXPECT_EQ(nullptr, refused->getRecord());
    EXPECT_FALSE(stored(L"/ov/7/too_large"));
}

TEST_F(OvVolumeRelayServerTest, RequestsOfAChannelAreAnsweredInArrivalOrder)
{
    OvRawRelayClient client;
    connect(client, L"seven", L"pw7");
    const OvAuthToken seven = bodyToken(kRelayUser7);
    client.request(L"SaveObject", OvDatastoreMsg(seven, ovRelayNote(L"/ov/7/ordered"), 0), 50);
    client.request(L"GetObject", OvPathMsg(seven, OvPath(L"/ov/7/ordered"), 0, 0), 51);
    client.request(L"GetObject", OvPathMsg(seven, OvPath(L"/ov/7/ordered"), 0, 0), 52);
    client.waitFor(52, 1);

    std::vector<uint32_t> order;
    for (const auto& r : client.received())
        if (r.header.isResponse())
            order.push_back(r.header.m_msgID);
    EXPECT_EQ((std::vector<uint32_t>{50, 51, 52}), order);
    for (uint32_t id : {51u, 52u}) {
        auto reply = datastoreReply(client, id);
        ASSERT_TRUE(reply);
        EXPECT_EQ(0u, reply->getStatus()) << "the save ran before the get " << id;
    }
}

TEST_F(OvVolumeRelayServerTest, APeerActsAsItsLoginWhateverItsBodiesClaimUnlessItIsTheSuperuser)
{
    OvRawRelayClient seven;
    connect(seven, L"seven", L"pw7");
    OvRawRelayClient service;
    connect(service, L"service", L"pws");
    EXPECT_EQ(kRelayUser7, serverEnd(0, seven)->getChannelToken().getUserId());
    EXPECT_EQ(0u, serverEnd(0, seven)->getChannelToken().getRoles() & OvAuthToken::ROLE_SUPERUSER);

    const OvAuthToken claimsSuperuser8 = bodyToken(kRelayUser8, OvAuthToken::ROLE_SUPERUSER);
    struct Case {
        const char* what;
        OvRawRelayClient* channel;
        OvAuthToken token;
        const wchar_t* path;
        uint32_t status;
    };
    const std::vector<Case> cases = {
        {"user 7 claiming to be a superuser user 8, in bucket 8", &seven, claimsSuperuser8, L"/ov/8/forged", 2},
        {"user 7 claiming to be user 8, in its own bucket", &seven, bodyToken(kRelayUser8), L"/ov/7/own", 0},
        {"the superuser acting for user 8, in bucket 8", &service, bodyToken(kRelayUser8), L"/ov/8/granted", 0},
        {"the superuser acting for user 7, in bucket 8", &service, bodyToken(kRelayUser7), L"/ov/8/refused", 2},
    };
    uint32_t id = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.channel->request(L"SaveObject", OvDatastoreMsg(c.token, ovRelayNote(c.path), 0), ++id);
        auto reply = datastoreReply(*c.channel, id);
        ASSERT_TRUE(reply);
        EXPECT_EQ(c.status, reply->getStatus());
        EXPECT_EQ(c.status == 0, stored(c.path) != nullptr);
    }
}

namespace {

// Holds every save of a record whose "v" is "hold" inside the volume until
// released.
class HoldingTagGenerator : public OvTagGenerator {
public:
    bool generate(OvRecord& record) override
    {
        OvString text;
        if (record.getStringField("v", text) == OvRecord::kFieldRead && text == L"hold") {
            entered.countDown();
            gate.wait();
        }
        return false;
    }
    OvCountdown entered{1};
    OvCountdown gate{1};
};

class ClosedListener : public OvChannelStatusListener {
public:
    ClosedListener() : OvChannelStatusListener(static_cast<OvTaskManager*>(nullptr)) {}
    ~ClosedListener() override { stopStatusDelivery(); }
    void handleChannelStatus(int state) override
    {
        if (state == OvMessageChannel::CHANSTATE_CLOSED)
            closed.countDown();
    }
    OvCountdown closed{1};
};

// A holding generator registered for the test's length; released and
// removed at its end.
struct HeldSaves {
    HeldSaves() { OvTagManager::instance().addGenerator(L"OvDatastoreObject", generator); }
    ~HeldSaves()
    {
        generator->gate.countDown();
        OvTagManager::instance().removeGenerator(generator);
    }
    std::shared_ptr<HoldingTagGenerator> generator = std::make_shared<HoldingTagGenerator>();
};

bool waitLatch(OvCountdown& latch) { return latch.timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(60)); }

} // namespace

TEST_F(OvVolumeRelayServerTest, ClosingWithASavePendingDropsItsListenerAndSendsNothingLater)
{
    HeldSaves held;
    HoldingTagGenerator* holding = held.generator.get();
    auto client = std::make_unique<OvRawRelayClient>();
    connect(*client, L"seven", L"pw7");
    OvVolumeRelayServer* server = serverEnd(0, *client);
    ASSERT_NE(nullptr, server);
    ClosedListener closed;
    server->registerStatusListener(&closed);

    client->request(L"SaveObject", OvDatastoreMsg(bodyToken(kRelayUser7), ovRelayNote(L"/ov/7/held", L"hold"), 0), 70);
    ASSERT_TRUE(waitLatch(holding->entered));
    EXPECT_EQ(1u, server->getPendingCount());

    // The peer closes its channel while the save is still inside the volume.
    client.reset();
    ASSERT_TRUE(waitLatch(closed.closed));
    holding->gate.countDown();
    // The connection stays up and answers. The closed channel, and with it
    // the listener of its pending save, is released once its close has
    // finished, so the server end is not touched again here; the leak
    // checker sees a listener the release left behind.
    ASSERT_TRUE(OvProtoTestPeers::roundTrip(m_clients[0]));
}

TEST_F(OvVolumeRelayServerTest, LosingTheConnectionWhileARequestIsAboutToReplyTearsDownCleanly)
{
    HeldSaves held;
    HoldingTagGenerator* holding = held.generator.get();
    auto client = std::make_unique<OvRawRelayClient>();
    connect(*client, L"seven", L"pw7");
    OvVolumeRelayServer* server = serverEnd(0, *client);
    ASSERT_NE(nullptr, server);
    ClosedListener closed;
    server->registerStatusListener(&closed);

    std::atomic<int> notices{0};
    OvCountdown noticed{1};
    server->setCloseObserver([&](OvMessageChannel&) {
        ++notices;
        noticed.countDown();
    });
    client->request(L"SaveObject", OvDatastoreMsg(bodyToken(kRelayUser7), ovRelayNote(L"/ov/7/lost", L"hold"), 0), 71);
    ASSERT_TRUE(waitLatch(holding->entered));

    // The server's connection goes while the save is inside the volume; the
    // save finishes only once the loss is being handled, so its reply is
    // sent while the channel is closing.
    m_servers[0]->closeWithoutRetry();
    ASSERT_TRUE(waitLatch(closed.closed));
    // Both ends' teardowns return with the save still inside the volume:
    // the server end's close does not wait for it.
    const bool tornDown = m_peers->supervisor().waitForTeardownsDone(2);
    const size_t pendingBeforeRelease = server->getPendingCount();
    holding->gate.countDown();
    EXPECT_TRUE(tornDown);
    EXPECT_EQ(1u, pendingBeforeRelease);
    // The channel's own teardown ends after the save; then the owner hears
    // of the close, once.
    ASSERT_TRUE(waitLatch(noticed));
    EXPECT_EQ(0u, server->getPendingCount());
    EXPECT_NE(nullptr, stored(L"/ov/7/lost"));
    EXPECT_EQ(1, notices.load());
    server->setCloseObserver(nullptr);
    server->removeStatusListener(&closed);
}

// The peer closes its channel while a save is inside the volume: the close,
// handled on the connection's input, does not hold up what comes next on it.
// The server end opened again on the same connection before that close's
// teardown has run answers its new requests once the teardown has.
TEST_F(OvVolumeRelayServerTest, AServerEndOpenedAgainBeforeItsCloseHasEndedAnswersItsRequests)
{
    HeldSaves held;
    HoldingTagGenerator* holding = held.generator.get();
    auto client = std::make_unique<OvRawRelayClient>();
    connect(*client, L"seven", L"pw7");
    const uint32_t id = client->getChannelID();
    OvVolumeRelayServer* server = serverEnd(0, *client);
    ASSERT_NE(nullptr, server);
    std::atomic<int> notices{0};
    OvCountdown noticed{1};
    // Replaces the protocol channel's observer, which would free the closed
    // server end.
    server->setCloseObserver([&](OvMessageChannel&) {
        ++notices;
        noticed.countDown();
    });
    client->request(L"SaveObject", OvDatastoreMsg(bodyToken(kRelayUser7), ovRelayNote(L"/ov/7/one", L"hold"), 0), 75);
    ASSERT_TRUE(waitLatch(holding->entered));
    client.reset();
    // Delivered after the close request on the same input: the close has
    // returned, with the save still held.
    ASSERT_TRUE(OvProtoTestPeers::roundTrip(m_clients[0]));
    EXPECT_EQ(0, notices.load());

    OvRawRelayClient again;
    again.initState(id, OvMessageChannel::CHANSTATE_OPEN);
    again.setInitiator(true);
    m_clients[0]->addChannel(&again);
    again.setConnection(m_clients[0].get());
    server->initState(id, OvMessageChannel::CHANSTATE_REQUESTED);
    m_servers[0]->addChannel(server);
    server->setConnection(m_servers[0].get());
    server->handleOpened(*m_servers[0]);
    again.request(L"SaveObject", OvDatastoreMsg(bodyToken(kRelayUser7), ovRelayNote(L"/ov/7/two", L"plain"), 0), 76);
    holding->gate.countDown();
    ASSERT_TRUE(waitLatch(noticed));
    EXPECT_EQ(0u, again.reply(76).header.m_iStatus);
    EXPECT_NE(nullptr, stored(L"/ov/7/one"));
    EXPECT_NE(nullptr, stored(L"/ov/7/two"));
    EXPECT_EQ(1, notices.load());
    server->setCloseObserver(nullptr);
}

TEST_F(OvVolumeRelayServerTest, AnOpenQueryStreamsUnderItsIdUntilClosedWhileAnotherGoesOn)
{
    OvRawRelayClient client;
    connect(client, L"seven", L"pw7");
    const OvAuthToken seven = bodyToken(kRelayUser7);
    client.request(L"SaveObject", OvDatastoreMsg(seven, ovRelayNote(L"/ov/7/first"), 0), 1);
    client.request(L"SaveObject", OvDatastoreMsg(seven, ovRelayNote(L"/ov/7/second"), 0), 2);
    client.waitFor(2, 1);

    client.request(L"OpenQuery", OvQueryMsg(notesQuery(L"/ov/7"), seven), 17);
    client.request(L"OpenQuery", OvQueryMsg(notesQuery(L"/ov/7"), seven), 18);
    std::vector<OvRawRelayClient::Received> initial = client.waitFor(17, 3);
    ASSERT_EQ(3u, initial.size());
    std::vector<int32_t> kinds;
    for (const auto& r : initial) {
        EXPECT_EQ(OvString(L"QueryResult"), r.header.m_strType);
        EXPECT_TRUE(r.header.isResponse());
        auto result = OvRawRelayClient::decode<OvRemoteQueryResult>(r.body);
        ASSERT_TRUE(result);
        kinds.push_back(result->getKind());
        if (result->getKind() == 1) {
            ASSERT_NE(nullptr, result->getRecord());
            EXPECT_EQ(OvDatastoreObject::getRecordChid(*result->getRecord()), result->getChid());
        }
    }
    EXPECT_EQ((std::vector<int32_t>{1, 1, 3}), kinds);
    ASSERT_EQ(3u, client.waitFor(18, 3).size());

    // A live change reaches both.
    client.request(L"SaveObject", OvDatastoreMsg(seven, ovRelayNote(L"/ov/7/third"), 0), 3);
    ASSERT_EQ(4u, client.waitFor(17, 4).size());
    ASSERT_EQ(4u, client.waitFor(18, 4).size());
    auto live = OvRawRelayClient::decode<OvRemoteQueryResult>(client.under(17).back().body);
    ASSERT_TRUE(live);
    EXPECT_EQ(1, live->getKind());
    ASSERT_NE(nullptr, live->getRecord());
    EXPECT_EQ(OvDsId(L"/ov/7/third"), OvDatastoreObject::getRecordPath(*live->getRecord()));

    // After 17 is closed only 18 hears of the next change. The close runs
    // before the save on the channel's one lane, so 17 can never see it.
    OvQuery close17;
    close17.setId(17);
    client.request(L"CloseQuery", close17, 90);
    client.request(L"SaveObject", OvDatastoreMsg(seven, ovRelayNote(L"/ov/7/fourth"), 0), 4);
    ASSERT_EQ(5u, client.waitFor(18, 5).size());
    client.waitFor(4, 1);
    EXPECT_EQ(4u, client.under(17).size());
    EXPECT_TRUE(client.under(90).empty()) << "a close is never answered";
    EXPECT_EQ(1u, serverEnd(0, client)->getOpenQueryCount());
}

TEST_F(OvVolumeRelayServerTest, ExecuteStreamsItsResultsThenCompletesAndCountAnswersKindEight)
{
    OvRawRelayClient client;
    connect(client, L"seven", L"pw7");
    const OvAuthToken seven = bodyToken(kRelayUser7);
    for (uint32_t i = 1; i <= 3; ++i)
        client.request(L"SaveObject",
                       OvDatastoreMsg(seven, ovRelayNote((L"/ov/7/n" + std::to_wstring(i)).c_str()), 0), i);
    client.waitFor(3, 1);

    client.request(L"ExecuteQuery", OvQueryMsg(notesQuery(L"/ov/7"), seven), 40);
    std::vector<OvRawRelayClient::Received> results = client.waitFor(40, 4);
    ASSERT_EQ(4u, results.size());
    auto last = OvRawRelayClient::decode<OvRemoteQueryResult>(results.back().body);
    ASSERT_TRUE(last);
    EXPECT_EQ(3, last->getKind());
    EXPECT_EQ(0u, serverEnd(0, client)->getOpenQueryCount());

    client.request(L"QueryResultCount", OvQueryMsg(notesQuery(L"/ov/7"), seven), 41);
    const OvRawRelayClient::Received countReply = client.reply(41);
    EXPECT_EQ(OvString(L"QueryResultCount"), countReply.header.m_strType);
    EXPECT_TRUE(countReply.header.isResponse());
    auto count = OvRawRelayClient::decode<OvRemoteQueryResult>(countReply.body);
    ASSERT_TRUE(count);
    EXPECT_EQ(8, count->getKind());
    EXPECT_EQ(0, count->getChid());
    EXPECT_EQ(0u, count->getStatus());
    EXPECT_EQ(3u, count->getResultCount());
    EXPECT_EQ(0u, serverEnd(0, client)->getOpenQueryCount());

    // Nothing more arrives for the executed query.
    client.request(L"SaveObject", OvDatastoreMsg(seven, ovRelayNote(L"/ov/7/n4"), 0), 42);
    client.waitFor(42, 1);
    EXPECT_EQ(4u, client.under(40).size());
}

// Results that follow one another leave together; none may be left behind
// unsent. The queries here have many more results than go out in one write,
// and nothing else is asked on their channel meanwhile (any reply would send
// what waits with it): each result and the "updates complete" must still
// arrive, in order, and for an open query so must a change saved over
// another connection afterwards, alone.
TEST_F(OvVolumeRelayServerTest, EveryResultOfALongStreamArrivesInOrderWithNothingElseOnItsChannel)
{
    constexpr uint32_t kNotes = 150;
    OvRawRelayClient writer;
    connect(writer, L"seven", L"pw7");
    const OvAuthToken seven = bodyToken(kRelayUser7);
    for (uint32_t i = 1; i <= kNotes; ++i)
        writer.request(L"SaveObject",
                       OvDatastoreMsg(seven, ovRelayNote((L"/ov/7/n" + std::to_wstring(i)).c_str()), 0), i);
    ASSERT_EQ(1u, writer.waitFor(kNotes, 1).size());

    struct Case {
        const char* name;
        const wchar_t* request;
        int32_t window; // 0: every match, in any order
        bool live;
    };
    const Case cases[] = {
        {"open, every match", L"OpenQuery", 0, true},
        {"open, a page in change-id order", L"OpenQuery", 100, true},
        {"execute, every match", L"ExecuteQuery", 0, false},
        {"execute, a page in change-id order", L"ExecuteQuery", 65, false},
    };
    // The notes saved so far: the live changes of earlier cases match too.
    uint32_t liveNote = kNotes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t results = c.window > 0 ? static_cast<size_t>(c.window) : liveNote;
        OvRawRelayClient reader;
        connect(reader, L"seven", L"pw7");
        auto query = std::make_unique<OvQuery>();
        query->setPath(OvPath(L"/ov/7"));
        if (c.window > 0)
            query->addTestSpec(OvDatastoreObject::getObjectType(), nullptr, nullptr, "ch", true, c.window, 0);
        else
            query->addTypeTestSpec(OvDatastoreObject::getObjectType(), nullptr, -1, 0);
        reader.request(c.request, OvQueryMsg(std::move(query), seven), 30);
        std::vector<OvRawRelayClient::Received> got = reader.waitFor(30, results + 1);
        ASSERT_EQ(results + 1, got.size());
        int64_t lastChid = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            auto result = OvRawRelayClient::decode<OvRemoteQueryResult>(got[i].body);
            ASSERT_TRUE(result);
            if (i + 1 == got.size()) {
                EXPECT_EQ(3, result->getKind()) << "updates complete comes last";
                break;
            }
            ASSERT_EQ(1, result->getKind()) << "result " << i;
            if (c.window > 0) {
                EXPECT_GT(result->getChid(), lastChid) << "result " << i;
                lastChid = result->getChid();
            }
        }
        if (!c.live)
            continue;
        ++liveNote;
        writer.request(L"SaveObject",
                       OvDatastoreMsg(seven, ovRelayNote((L"/ov/7/n" + std::to_wstring(liveNote)).c_str()), 0),
                       liveNote);
        got = reader.waitFor(30, results + 2);
        ASSERT_EQ(results + 2, got.size());
        auto live = OvRawRelayClient::decode<OvRemoteQueryResult>(got.back().body);
        ASSERT_TRUE(live);
        ASSERT_NE(nullptr, live->getRecord());
        EXPECT_EQ(OvDsId(L"/ov/7/n" + std::to_wstring(liveNote)), OvDatastoreObject::getRecordPath(*live->getRecord()));
    }
}

TEST_F(OvVolumeRelayServerTest, OnAConnectionThisProcessMadeTheChannelIsTheSuperusersAndHonoursBodyTokens)
{
    // The accepting end asks the end that logged in for the relay channel.
    OvServedChannels::instance().allow(true, OvRelayProtocol::kServerChannelType);
    OvRawRelayClient unused;
    connect(unused, L"seven", L"pw7");
    OvTestLogCapture capture(OvVolumeRelayServer::s_plog, 8);
    OvRawRelayClient fromServer;
    fromServer.setInitiator(true);
    m_servers[0]->addChannel(&fromServer);
    fromServer.setConnection(m_servers[0].get());
    OvProtoTestPeers::proto(m_servers[0]).connectChannel(fromServer);
    ASSERT_TRUE(fromServer.waitOpened());

    fromServer.request(L"SaveObject", OvDatastoreMsg(bodyToken(kRelayUser8), ovRelayNote(L"/ov/8/by_peer"), 0), 80);
    auto reply = datastoreReply(fromServer, 80);
    ASSERT_TRUE(reply);
    EXPECT_EQ(0u, reply->getStatus());
    // Answered, so the channel at the logged-in end has opened.
    EXPECT_TRUE(capture.contains(L"Opening with superuser auth token"));
    auto* relay = dynamic_cast<OvVolumeRelayServer*>(m_clients[0]->findChannel(fromServer.getChannelID()));
    ASSERT_NE(nullptr, relay);
    EXPECT_EQ(0u, relay->getChannelToken().getUserId());
    EXPECT_EQ(OvAuthToken::ROLE_SUPERUSER, relay->getChannelToken().getRoles());
    EXPECT_EQ(L"volumeRelayServer", relay->getChannelToken().getAgentName());
    fromServer.request(L"SaveObject", OvDatastoreMsg(bodyToken(kRelayUser7), ovRelayNote(L"/ov/8/not_7s"), 0), 81);
    reply = datastoreReply(fromServer, 81);
    ASSERT_TRUE(reply);
    EXPECT_EQ(2u, reply->getStatus());
}

// An answer relayed after its volume was dropped (the volumes go at stop
// while answers are still on their way) touches the volume no more: the
// request it answered has nothing left to cancel there.
TEST(OvDsRelayListenerTest, AnAnswerRelayedAfterItsVolumeWentLeavesTheVolumeAlone)
{
    OvVolumeRelayServer channel;
    for (bool counter : {false, true}) {
        auto volume = std::make_unique<OvTestMemVolume>(5);
        auto* listener = new OvDsRelayListener(L"GetObject", &channel, 9, nullptr);
        listener->setRequestSource(volume.get());
        EXPECT_EQ(1u, channel.getPendingCount());
        volume.reset();
        if (counter)
            listener->handleIncrCounterResponse(nullptr, OvVolume::VOL_STATUS_OK);
        else
            listener->relay(nullptr, OvVolume::VOL_STATUS_NOT_FOUND);
        EXPECT_EQ(0u, channel.getPendingCount());
    }
}

// A request still waiting for its answer when the volumes were dropped (at
// stop, before the connections close): the channel's close deletes its
// listener without reaching the freed volume.
TEST(OvDsRelayListenerTest, AWaitingListenerWhoseVolumeWentIsDroppedAtCloseWithoutTouchingIt)
{
    OvVolumeRelayServer channel;
    auto volume = std::make_unique<OvTestMemVolume>(5);
    auto* listener = new OvDsRelayListener(L"SaveObject", &channel, 11, nullptr);
    listener->setRequestSource(volume.get());
    ASSERT_EQ(1u, channel.getPendingCount());
    volume.reset();
    channel.closeAll();
    EXPECT_EQ(0u, channel.getPendingCount());
}

// Every standing query is offered each change of its buckets while the
// change commits. A channel holds a bounded number of them (a setting), and a
// query the volume refuses holds no place, neither on the channel nor in the
// volume.
TEST_F(OvVolumeRelayServerTest, AChannelsStandingQueriesAreBoundedAndARefusedOneHoldsNoPlace)
{
    OvRawRelayClient client;
    connect(client, L"seven", L"pw7");
    const OvAuthToken seven = bodyToken(kRelayUser7);
    const uint32_t limit = OvVolumeManager::instance()->getMaxChannelQueries();
    ASSERT_EQ(64u, limit) << "the default";
    auto lastKind = [&](uint32_t id, size_t count) {
        std::vector<OvRawRelayClient::Received> got = client.waitFor(id, count);
        if (got.size() < count)
            return -1;
        auto result = OvRawRelayClient::decode<OvRemoteQueryResult>(got[count - 1].body);
        return result ? result->getKind() : -1;
    };

    // A query the volume refuses is answered with an error and leaves
    // nothing registered, on the channel or in the volume.
    client.request(L"OpenQuery", OvQueryMsg(notesQuery(L"/"), seven), 500);
    EXPECT_EQ(OvRelayProtocol::RESULT_ERROR, lastKind(500, 1));
    // The request lane runs one task at a time: a count after the open has
    // seen it finish.
    client.request(L"QueryResultCount", OvQueryMsg(notesQuery(L"/ov/7"), seven), 600);
    client.reply(600);
    EXPECT_EQ(0u, m_volume->openQueryCount());
    EXPECT_EQ(0u, serverEnd(0, client)->getOpenQueryCount());

    for (uint32_t id = 1; id <= limit; ++id)
        client.request(L"OpenQuery", OvQueryMsg(notesQuery(L"/ov/7"), seven), id);
    for (uint32_t id = 1; id <= limit; ++id)
        ASSERT_EQ(OvRelayProtocol::RESULT_UPDATES_COMPLETE, lastKind(id, 1)) << id;
    // One more is refused with a status and a text; the channel goes on.
    client.request(L"OpenQuery", OvQueryMsg(notesQuery(L"/ov/7"), seven), 200);
    const OvRawRelayClient::Received refused = client.reply(200);
    EXPECT_EQ(OvVolume::VOL_STATUS_SYSTEM_ERROR, refused.header.m_iStatus);
    EXPECT_NE(std::wstring::npos, refused.header.m_strStatus.find(L"too many open queries")) << refused.header.m_strStatus;
    EXPECT_EQ(limit, serverEnd(0, client)->getOpenQueryCount());
    EXPECT_EQ(limit, m_volume->openQueryCount());

    // Closing one makes room for the next.
    OvQuery close1;
    close1.setId(1);
    client.request(L"CloseQuery", close1, 300);
    client.request(L"OpenQuery", OvQueryMsg(notesQuery(L"/ov/7"), seven), 201);
    EXPECT_EQ(OvRelayProtocol::RESULT_UPDATES_COMPLETE, lastKind(201, 1));
    EXPECT_EQ(limit, serverEnd(0, client)->getOpenQueryCount());

    // The limit is a setting.
    OvVolumeManager::instance()->setMaxChannelQueries(limit + 1);
    client.request(L"OpenQuery", OvQueryMsg(notesQuery(L"/ov/7"), seven), 202);
    EXPECT_EQ(OvRelayProtocol::RESULT_UPDATES_COMPLETE, lastKind(202, 1));
    OvVolumeManager::instance()->setMaxChannelQueries(OvVolumeManager::kDefaultMaxChannelQueries);
}
