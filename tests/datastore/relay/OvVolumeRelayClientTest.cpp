// The relay client and the remote volume against the service: ovserver runs
// as a child process with a server volume at "/", and this process's remote
// volumes reach it over loopback, logged in as the service's superuser
// account.
#include "OvVolumeRelayClient.h"

#include <csignal>
#include <memory>
#include <vector>

#include <signal.h>

#include <gtest/gtest.h>

#include <ace/OS_NS_sys_time.h>

#include "OvAuthToken.h"
#include "OvCompOp.h"
#include "OvConnection.h"
#include "OvCountdown.h"
#include "OvDatastoreMsg.h"
#include "OvDatastoreObject.h"
#include "OvDatastoreSession.h"
#include "OvDsId.h"
#include "OvLog.h"
#include "OvMessage.h"
#include "OvQuery.h"
#include "OvQueryMsg.h"
#include "OvRecord.h"
#include "OvRecordingQueryListener.h"
#include "OvRelayClientHandlers.h"
#include "OvRelayProtocol.h"
#include "OvRemoteVolume.h"
#include "OvTestOp.h"
#include "OvValue.h"
#include "OvTestLogCapture.h"
#include "OvTestOpenWatch.h"
#include "OvTestRelayConnector.h"
#include "OvTestServer.h"
#include "OvThreadTaskManager.h"
#include "OvVolumeContract.h"
#include "OvVolumeManager.h"

namespace {

// Runs the general volume contract, and then reconnect, replay, error-reply and time-out cases,
// against a real server process. RelayService starts the server, builds the connector from its
// login and only then connects volumes, waiting until their channels are open. In the fixture
// m_volume is the client under test, and m_other, where a case needs it, is a second client that
// makes changes while the first is cut off. Query callbacks are written down by a recording
// listener; the tests wait for a number of events and then compare the whole list, so order and
// duplicates both count. Channels are closed while the service is still there.
OvAuthToken serviceToken(int32_t sessionNumber = 1) { return OvTestRelayConnector::serviceToken(sessionNumber); }

// ovserver, the connector that reaches it, and a remote volume of this
// process connected to it.
struct RelayService {
    RelayService() : server(OvTestRelayConnector::relayServer()) {}

    bool start()
    {
        // The login and the connector both depend on a running server, so a failed start returns
        // before either is made and leaves connector empty.
        if (!server.start())
            return false;
        OvLoginInfo login = server.login();
        connector = std::make_unique<OvTestRelayConnector>(server, login);
        return true;
    }
    // A connected remote volume of channels channels, each open.
    std::unique_ptr<OvRemoteVolume> connectVolume(uint32_t channels = 1)
    {
        auto volume = std::make_unique<OvRemoteVolume>(channels);
        volume->setServerAddr(server.address());
        // The channels keep the address of each watch, so the watches are held by pointer and stay
        // put while the vector grows. They are registered before connect, or a quick opening could
        // be missed.
        std::vector<std::unique_ptr<OvTestOpenWatch>> watches;
        for (uint32_t i = 0; i < channels; ++i) {
            watches.push_back(std::make_unique<OvTestOpenWatch>());
            volume->getChannel(i).registerStatusListener(watches.back().get());
        }
        volume->connect(true, true, 0);
        bool opened = true;
        for (uint32_t i = 0; i < channels; ++i) {
            // After one failure the remaining channels are no longer waited for, but the loop goes
            // on so that every watch is taken off its channel before it is destroyed.
            opened = opened && watches[i]->wait();
            volume->getChannel(i).removeStatusListener(watches[i].get());
        }
        if (!opened) {
            ADD_FAILURE() << "relay channels did not open: " << server.output();
            return nullptr;
        }
        return volume;
    }

    // Declared before the connector, which was built from it, so the connector is destroyed first.
    OvTestServer server;
    std::unique_ptr<OvTestRelayConnector> connector;
};

// A remote volume that brings its service along, for the volume contract.
class ServedRemoteVolume : public OvRemoteVolume {
public:
    explicit ServedRemoteVolume(std::unique_ptr<RelayService> service)
        : OvRemoteVolume(1), m_service(std::move(service))
    {
    }
    // The channels leave their connections before the service goes.
    ~ServedRemoteVolume() override { closeChannels(); }

private:
    // Members of this class are destroyed before the base class destructor runs, so leaving the
    // closing of channels to the base would come too late. The destructor above closes them while
    // the service still exists.
    std::unique_ptr<RelayService> m_service;
};

struct OvServedRemoteVolumeFactory {
    static constexpr bool kSavesBatches = false;
    // The directory offered by the contract suite is not used, since the records live in the
    // service. Each call starts a service of its own, which the returned volume owns.
    static std::unique_ptr<OvVolume> create(const OvTempDir&)
    {
        auto service = std::make_unique<RelayService>();
        if (!service->start()) {
            ADD_FAILURE() << service->server.output();
            return nullptr;
        }
        // The address and the connector are taken before the service is moved into the volume,
        // because the local pointer is empty afterwards. The connector pointer stays good for as
        // long as the volume lives.
        const OvServerAddr address = service->server.address();
        OvTestRelayConnector* connector = service->connector.get();
        auto volume = std::make_unique<ServedRemoteVolume>(std::move(service));
        volume->setServerAddr(address);
        OvTestOpenWatch watch;
        volume->getChannel(0).registerStatusListener(&watch);
        volume->connect(true, true, 0);
        const bool opened = watch.wait();
        volume->getChannel(0).removeStatusListener(&watch);
        // One channel must have made exactly one connection. On failure the volume goes out of
        // scope here, closing its channel and then ending the service.
        if (!opened || connector->connectionCount() != 1)
            return nullptr;
        return volume;
    }
    static OvAuthToken token() { return serviceToken(); }
};

OvRecord note(const wchar_t* path, const wchar_t* text = L"note")
{
    return ovContractObject(path, text);
}

int64_t chidOf(const OvRecord& record) { return OvDatastoreObject::getRecordChid(record); }

// A query on the user's records of a volume, open with the mask, its
// listener writing down every callback; closed when it goes.
struct WatchedQuery {
    // The listener and the query are given the session's address, so the session is declared, and
    // thus built, before them and destroyed after them.
    WatchedQuery(OvVolume& volume, uint32_t mask) : session(&volume, nullptr), listener(&session), query(&session)
    {
        // The session is opened before the query that runs in it, and the destructor closes the
        // two in the opposite order.
        session.open(serviceToken(), 0);
        query.setPath(OvPath(L"/ov/7"));
        query.addTypeTestSpec(OvObjectType(L"OvDatastoreObject"), nullptr, -1, 0);
        query.open(&listener, mask, false);
    }
    ~WatchedQuery()
    {
        // A test may have closed the query itself already, so this can be the second close.
        query.close();
        session.close();
    }

    OvDatastoreSession session;
    OvRecordingQueryListener listener;
    OvQuery query;
};

class OvVolumeRelayClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_service.start()) << m_service.server.output();
        m_volume = m_service.connectVolume();
        ASSERT_TRUE(m_volume);
    }
    void TearDown() override
    {
        // This also runs when SetUp has failed, and many cases have no second client, so either
        // pointer may be null.
        for (OvRemoteVolume* volume : {m_volume.get(), m_other.get()})
            if (volume)
                volume->closeChannels();
        m_other.reset();
        m_volume.reset();
    }

    // Takes a copy and returns it after the save, which has put the new change id into it; callers
    // read that id with chidOf. A failed save is recorded but does not stop the test.
    OvRecord saved(OvRemoteVolume& volume, OvRecord record)
    {
        EXPECT_EQ(OvVolume::VOL_STATUS_OK, volume.saveRecord(serviceToken(), record, 0)) << ovContractPath(record);
        return record;
    }

    // Declared first so that it is destroyed last, after both volumes.
    RelayService m_service;
    std::unique_ptr<OvRemoteVolume> m_volume;
    std::unique_ptr<OvRemoteVolume> m_other;
};

} // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(RemoteOverRelay, OvVolumeContract, OvServedRemoteVolumeFactory);

TEST_F(OvVolumeRelayClientTest, CutConnectionReopensAboveTheLastChangeAndReplaysHeldResultsInChangeOrder)
{
    // Another client's changes while ours is away.
    m_other = m_service.connectVolume();
    ASSERT_TRUE(m_other);
    saved(*m_volume, note(L"/ov/7/a"));
    saved(*m_volume, note(L"/ov/7/b"));

    WatchedQuery watched(*m_volume, OvQuery::NOTIFY_LIVE);
    OvRecordingQueryListener& listener = watched.listener;
    OvQuery& query = watched.query;
    // Two initial updates and "complete" make three events. The save of c after that must arrive
    // live as the fourth, and its change id is the last one the query has heard of.
    ASSERT_TRUE(listener.waitFor(3));
    const OvRecord c = saved(*m_volume, note(L"/ov/7/c"));
    ASSERT_TRUE(listener.waitFor(4));

    // The connection goes; the reconnect waits until the others have saved,
    // so that their changes come with the reopened query's first results.
    OvTestLogCapture capture(OvVolumeRelayClient::s_plog, 8);
    // Taken before the cut, so that waiting for one more than this proves a new connection and not
    // an old one.
    const size_t before = m_service.connector->connectionCount();
    // The hold has to be in place before the connection closes, or the channel might reconnect
    // before the other client has saved anything.
    m_service.connector->hold();
    // Connection 0 belongs to m_volume, which SetUp connected first; the second client's
    // connection stays up.
    m_service.connector->connection(0)->close(0);
    ASSERT_TRUE(m_service.connector->waitForHeldConnect());
    const OvRecord z = saved(*m_other, note(L"/ov/7/z"));
    const OvRecord y = saved(*m_other, note(L"/ov/7/y"));
    // The expected order below means something only if z has the lower change id, since by path y
    // would come first.
    ASSERT_LT(chidOf(z), chidOf(y));
    m_service.connector->release();
    ASSERT_TRUE(m_service.connector->waitForConnections(before + 1));
    // The four earlier events, "error", "reopening" and the updates for z and y make eight. A
    // repeated "complete" would push the live update for w out of its place.
    ASSERT_TRUE(listener.waitFor(8)) << ::testing::PrintToString(listener.events());
    const OvRecord w = saved(*m_other, note(L"/ov/7/w"));
    ASSERT_TRUE(listener.waitFor(9));

    // The query reopens one above the last change it heard: if c was saved as change 12, it asks
    // from 13 on, and a, b and c are not sent again.
    EXPECT_TRUE(capture.contains(L"min chid will be " + std::to_wstring(chidOf(c) + 1)));
    // Held back until the new initial results were complete, then in change
    // order (z before y, against their path order); one "complete" only.
    const std::vector<OvString> expected = {L"update /ov/7/a", L"update /ov/7/b", L"complete",  L"update /ov/7/c",
                                            L"error",          L"reopening",      L"update /ov/7/z", L"update /ov/7/y",
                                            L"update /ov/7/w"};
    EXPECT_EQ(expected, listener.events());

    // Closed: nothing more arrives.
    query.close();
    // Closing the query must also remove it from the channel, or a later reconnect would open it
    // again.
    EXPECT_EQ(0u, m_volume->getChannel(0).getOpenQueryCount());
    saved(*m_other, note(L"/ov/7/v"));
    saved(*m_volume, note(L"/ov/7/u"));
    EXPECT_EQ(expected.size(), listener.events().size());
}

TEST_F(OvVolumeRelayClientTest, BlockingCallsReportWhatTheServiceAnswers)
{
    const OvAuthToken token = serviceToken();
    // A counter, then something that is not one.
    std::unique_ptr<OvRecord> counter;
    // Nothing is stored at this path yet, so the call has to create the counter as well as return
    // it.
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, m_volume->incrCounter(token, OvDsId(L"/ov/8/counter"), 10, 2, counter));
    ASSERT_TRUE(counter);
    EXPECT_TRUE(counter->getObjectType().isA(OvString(L"OvDatastoreCounter")));
    saved(*m_volume, note(L"/ov/7/plain"));
    std::unique_ptr<OvRecord> notCounter;
    EXPECT_EQ(OvVolume::VOL_STATUS_SYSTEM_ERROR,
              m_volume->incrCounter(token, OvDsId(L"/ov/7/plain"), 10, 2, notCounter));
    // A refused increment must leave the caller's pointer empty, not hand back the plain record.
    EXPECT_FALSE(notCounter);

    // Bucket change ids and counts come back; removal is seen.
    EXPECT_GT(m_volume->getBucketChangeId(token, 7), 0);
    EXPECT_EQ(0, m_volume->getBucketChangeId(token, 9)) << "an empty bucket is an answer, not a failure";
    OvQuery query;
    query.setPath(OvPath(L"/ov/7"));
    query.addTypeTestSpec(OvObjectType(L"OvDatastoreObject"), nullptr, -1, 0);
    uint32_t count = 0;
    EXPECT_EQ(OvVolume::VOL_STATUS_OK, m_volume->getQueryResultCount(token, query, count));
    // The counter lies under another bucket, so only the plain record matches.
    EXPECT_EQ(1u, count);
    EXPECT_EQ(OvVolume::VOL_STATUS_OK, m_volume->removeRecord(token, OvDsId(L"/ov/7/plain"), 0, 0));
    std::unique_ptr<OvRecord> gone;
    // Reading the record back shows that the removal took effect at the service and was not merely
    // acknowledged.
    EXPECT_EQ(OvVolume::VOL_STATUS_NOT_FOUND, m_volume->getRecord(token, OvDsId(L"/ov/7/plain"), gone));
}

TEST_F(OvVolumeRelayClientTest, ErrorRepliesReleaseTheWaitingRequestWithSystemError)
{
    OvVolumeRelayClient& channel = m_volume->getChannel(0);
    // Bodies the client's own calls never send, which the service refuses.
    auto wait = std::make_shared<OvRelayWait>();
    channel.sendRequest(channel.makeMessage(OvQueryMsg(nullptr, serviceToken()), OvRelayProtocol::kQueryResultCount,
                                            0, 0),
                        std::make_unique<OvQueryResultCountHdlr>(&channel, wait), nullptr, true);
    ASSERT_TRUE(wait->latch.timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(60)));
    EXPECT_EQ(3u, wait->status);
    // An error reply must not look like a count of zero.
    EXPECT_EQ(OvRemoteQueryResult::kNoCount, wait->count);

    // Declared before the listener that points to it, so it outlives the listener.
    OvThreadTaskManager manager(L"relay_test", nullptr);
    manager.setNumThreads(1);
    manager.start();
    OvContractListener listener(&manager);
    listener.getRequestLatch().countDown();
    channel.sendRequest(channel.makeMessage(OvDatastoreMsg(), OvRelayProtocol::kSaveObject, 0, 0),
                        std::make_unique<OvSaveObjectResponseHdlr>(&channel, &listener,
                                                                    std::make_shared<OvRelayAnswer>()),
                        nullptr, true);
    const auto reports = listener.waitFor(1);
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ(3u, reports[0].status);
    // Both error replies must have used up their handlers; one left behind would be a request that
    // waits for good.
    EXPECT_EQ(0u, channel.getResponseHandlerCount());
}

TEST_F(OvVolumeRelayClientTest, GetObjectWithTestRunsAOneOffQueryOnTheVolumeOfThePath)
{
    // This process reaches the service's records through a remote volume
    // mounted at "/".
    std::unique_ptr<OvRemoteVolume> mounted = m_service.connectVolume();
    ASSERT_TRUE(mounted);
    // Ownership passes to the volume manager two steps on, so a plain pointer is kept for mounting
    // the volume and for closing its channels at the end.
    OvRemoteVolume* remote = mounted.get();
    OvVolumeManager* volumes = OvVolumeManager::instance();
    // The manager is shared by the whole process, so volumes left by an earlier test are dropped
    // before this one takes "/".
    volumes->dropVolumes();
    volumes->addVolume(std::move(mounted), OvPath(L"/"));
    volumes->mountVolume(OvPath(L"/"), remote);
    saved(*m_volume, note(L"/ov/7/first", L"no"));
    saved(*m_volume, note(L"/ov/7/second", L"yes"));

    struct Case {
        const wchar_t* wanted;
        OvVolumeStatus status;
        const wchar_t* path;
    };
    // Only the second record has the text "yes", so the first case must return that one and not
    // just any record under the path. No record has "maybe", which must give not found and leave
    // the output empty.
    const std::vector<Case> cases = {{L"yes", OvVolume::VOL_STATUS_OK, L"/ov/7/second"},
                                     {L"maybe", OvVolume::VOL_STATUS_NOT_FOUND, nullptr}};
    for (const Case& c : cases) {
        std::unique_ptr<OvRecord> out;
        const OvEqualOp test("v", OvValue(OvString(c.wanted)), false);
        EXPECT_EQ(c.status, m_volume->getObjectWithTest(serviceToken(), OvObjectType(L"OvDatastoreObject"), test,
                                                         OvDsId(L"/ov/7"), out))
            << c.wanted;
        if (c.path) {
            ASSERT_TRUE(out) << c.wanted;
            EXPECT_EQ(OvString(c.path), ovContractPath(*out));
        } else {
            EXPECT_FALSE(out) << c.wanted;
        }
    }
    // The channels are closed while the volume still exists. Dropping the volumes then leaves the
    // shared manager empty for the next test.
    remote->closeChannels();
    volumes->dropVolumes();
}

TEST_F(OvVolumeRelayClientTest, ReopenedQueryHearsEveryRemovalAndChangeMadeWhileAwayOnceInChangeOrder)
{
    m_other = m_service.connectVolume();
    ASSERT_TRUE(m_other);
    for (const wchar_t* path : {L"/ov/7/a", L"/ov/7/b", L"/ov/7/c", L"/ov/7/d"})
        saved(*m_volume, note(path));

    // The second flag asks for removals too; without it the query in the first reconnect test
    // listens for live updates only.
    WatchedQuery watched(*m_volume, OvQuery::NOTIFY_LIVE | OvQuery::NOTIFY_DELETED_CHANGES);
    OvRecordingQueryListener& listener = watched.listener;
    // Four initial updates and "complete".
    ASSERT_TRUE(listener.waitFor(5));

    // While the connection is away another client removes two records,
    // changes one and adds one; the removals come first and last in change
    // order, against their path order.
    const size_t before = m_service.connector->connectionCount();
    // Held before the cut, so that the four changes below are all made before the query can
    // reopen.
    m_service.connector->hold();
    m_service.connector->connection(0)->close(0);
    ASSERT_TRUE(m_service.connector->waitForHeldConnect());
    const OvAuthToken token = serviceToken();
    // The changes run d, a, z, b. A replay sorted by path, or one that sent removals apart from
    // updates, would give a different list.
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, m_other->removeRecord(token, OvDsId(L"/ov/7/d"), 0, 0));
    saved(*m_other, note(L"/ov/7/a", L"edited"));
    saved(*m_other, note(L"/ov/7/z"));
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, m_other->removeRecord(token, OvDsId(L"/ov/7/b"), 0, 0));
    m_service.connector->release();
    ASSERT_TRUE(m_service.connector->waitForConnections(before + 1));
    // The five events so far, "error", "reopening" and the four changes made while away add up to
    // eleven.
    ASSERT_TRUE(listener.waitFor(11)) << ::testing::PrintToString(listener.events());
    // A later change arrives once, after the replay.
    saved(*m_other, note(L"/ov/7/w"));
    ASSERT_TRUE(listener.waitFor(12)) << ::testing::PrintToString(listener.events());

    // Record c did not change while the connection was away, so it appears once, among the initial
    // results.
    const std::vector<OvString> expected = {
        L"update /ov/7/a", L"update /ov/7/b", L"update /ov/7/c", L"update /ov/7/d", L"complete",
        L"error",          L"reopening",      L"remove /ov/7/d", L"update /ov/7/a", L"update /ov/7/z",
        L"remove /ov/7/b", L"update /ov/7/w"};
    EXPECT_EQ(expected, listener.events());
}

TEST_F(OvVolumeRelayClientTest, HeldResultsThatShareAChangeIdAreAllReplayed)
{
    // One access-list change can revoke several records at once: their
    // results carry one change id, and each must reach the listener.
    OvDatastoreSession session(m_volume.get(), nullptr);
    session.open(serviceToken(), 0);
    OvRecordingQueryListener listener(&session);
    OvQuery query(&session);
    // The listener is bound without opening the query, so the service sends nothing for it and the
    // results fed in by hand are the only ones.
    query.bindListener(&listener, OvQuery::NOTIFY_LIVE | OvQuery::NOTIFY_DELETED_CHANGES, false);
    auto relayQuery = std::make_shared<OvRelayQuery>(query, serviceToken());
    relayQuery->completedOnce = true; // reopened, its new results not complete yet
    // Built directly instead of by the channel, so that the test decides which results arrive and
    // in what order.
    OvOpenQueryResponseHdlr handler(&m_volume->getChannel(0), relayQuery);
    OvConnectionRef connection = m_service.connector->connection(0);
    ASSERT_TRUE(connection);

    // The change id is written into the record's "ch" field, which lets the test choose equal and
    // out-of-order ids.
    const auto record = [](const wchar_t* path, int64_t chid) {
        auto r = std::make_unique<OvRecord>(note(path));
        r->setInt64Field("ch", chid);
        return r;
    };
    // A revoked result has no record, so it carries the path and the change id itself.
    const auto revoked = [](const wchar_t* path, int64_t chid) {
        auto r = std::make_unique<OvRemoteQueryResult>(OvRelayProtocol::RESULT_ACCESS_REVOKED);
        r->setPath(OvPath(path));
        r->setChid(chid);
        return r;
    };
    const OvMessageHeader header;
    // Three results with change id 9 arrive as x, u, y, followed by one with id 4. Holding them by
    // change id alone would keep one of the three.
    handler.handle(header, revoked(L"/ov/7/x", 9), *connection);
    handler.handle(header,
                   std::make_unique<OvRemoteQueryResult>(OvRelayProtocol::RESULT_UPDATE, record(L"/ov/7/u", 9),
                                                         nullptr, false),
                   *connection);
    handler.handle(header, revoked(L"/ov/7/y", 9), *connection);
    handler.handle(header,
                   std::make_unique<OvRemoteQueryResult>(OvRelayProtocol::RESULT_REMOVE, record(L"/ov/7/v", 4),
                                                         nullptr, false),
                   *connection);
    EXPECT_TRUE(listener.events().empty()) << "held until the reopening completes";
    handler.handle(header, std::make_unique<OvRemoteQueryResult>(OvRelayProtocol::RESULT_UPDATES_COMPLETE),
                   *connection);
    // The completing result releases the held ones but adds no event itself, so four are expected,
    // not five.
    ASSERT_TRUE(listener.waitFor(4)) << ::testing::PrintToString(listener.events());

    // Change order first, then arrival order; no second "complete".
    const std::vector<OvString> expected = {L"remove /ov/7/v", L"revoked /ov/7/x 9", L"update /ov/7/u",
                                            L"revoked /ov/7/y 9"};
    // The 4 moves to the front, and the three 9s keep the order x, u, y in which they came, so the
    // sort must be stable across updates and revocations alike.
    EXPECT_EQ(expected, listener.events());
    // The listener and the session are locals, so the query lets go of the listener before the
    // session closes.
    query.unbindListener();
    session.close();
}

TEST_F(OvVolumeRelayClientTest, ABucketChangeIdThatIsNeverAnsweredGivesUpAfterTheReplyTimeOut)
{
    OvTestLogCapture capture(OvVolumeRelayClient::s_plog, 5);
    // The time-out is a static setting of the client class and so outlives this test; it is set
    // back to 0 right after the call.
    OvVolumeRelayClient::setReplyTimeoutMs(300);
    // The service stops answering; its connection stays up.
    ASSERT_TRUE(m_service.server.freeze());
    const int64_t chid = m_volume->getBucketChangeId(serviceToken(), 7);
    // Thawed before the checks, because the requests at the end of the test need a server that
    // answers.
    m_service.server.thaw();
    OvVolumeRelayClient::setReplyTimeoutMs(0);

    EXPECT_EQ(OvVolume::kUnknownChangeId, chid);
    EXPECT_TRUE(capture.contains(L"no answer from the server within 300 ms"));
    EXPECT_EQ(0u, m_volume->getChannel(0).getResponseHandlerCount()) << "the request is withdrawn";
    // The channel carries on: the next request is answered.
    saved(*m_volume, note(L"/ov/7/after"));
    // A late answer to the withdrawn request must not disturb this one, which has to return the id
    // left by the save just made.
    EXPECT_GT(m_volume->getBucketChangeId(serviceToken(), 7), 0);
}
