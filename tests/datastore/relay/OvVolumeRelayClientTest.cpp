// The relay client and the remote volume against the service: ovserver runs
// as a child process with a server volume at "/", and this process's remote
// volumes reach it over loopback, logged in as the service's superuser
// account.
#include "OvVolumeRelayClient.h"

#include <chrono>
#include <csignal>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <ace/OS_NS_sys_time.h>

#include "OvAuthToken.h"
#include "OvConnection.h"
#include "OvCountdown.h"
#include "OvDatastoreMsg.h"
#include "OvDatastoreObject.h"
#include "OvDatastoreSession.h"
#include "OvDsId.h"
#include "OvLog.h"
#include "OvMessage.h"
#include "OvPlatformMonitorAgent.h"
#include "OvQuery.h"
#include "OvQueryMsg.h"
#include "OvRecord.h"
#include "OvRecordingQueryListener.h"
#include "OvRelayClientHandlers.h"
#include "OvRelayProtocol.h"
#include "OvRemoteVolume.h"
#include "OvSchemaMsg.h"
#include "OvTestOp.h"
#include "OvTestLogCapture.h"
#include "OvTestOpenWatch.h"
#include "OvTestRelayConnector.h"
#include "OvTestServer.h"
#include "OvThreadTaskManager.h"
#include "OvVolumeContract.h"

namespace {

OvAuthToken serviceToken(int32_t sessionNumber = 1) { return OvTestRelayConnector::serviceToken(sessionNumber); }

// ovserver, the connector that reaches it, and a remote volume of this
// process connected to it.
struct RelayService {
    RelayService() : server(OvTestRelayConnector::relayServer()) {}

    bool start()
    {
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
        std::vector<std::unique_ptr<OvTestOpenWatch>> watches;
        for (uint32_t i = 0; i < channels; ++i) {
            watches.push_back(std::make_unique<OvTestOpenWatch>());
            volume->getChannel(i).registerStatusListener(watches.back().get());
        }
        volume->connect(true, true, 0);
        bool opened = true;
        for (uint32_t i = 0; i < channels; ++i) {
            opened = opened && watches[i]->wait();
            volume->getChannel(i).removeStatusListener(watches[i].get());
        }
        if (!opened) {
            ADD_FAILURE() << "relay channels did not open: " << server.output();
            return nullptr;
        }
        return volume;
    }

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
    std::unique_ptr<RelayService> m_service;
};

struct OvServedRemoteVolumeFactory {
    static constexpr bool kSavesBatches = false;
    static std::unique_ptr<OvVolume> create(const OvTempDir&)
    {
        auto service = std::make_unique<RelayService>();
        if (!service->start()) {
            ADD_FAILURE() << service->server.output();
            return nullptr;
        }
        const OvServerAddr address = service->server.address();
        OvTestRelayConnector* connector = service->connector.get();
        auto volume = std::make_unique<ServedRemoteVolume>(std::move(service));
        volume->setServerAddr(address);
        OvTestOpenWatch watch;
        volume->getChannel(0).registerStatusListener(&watch);
        volume->connect(true, true, 0);
        const bool opened = watch.wait();
        volume->getChannel(0).removeStatusListener(&watch);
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
        for (OvRemoteVolume* volume : {m_volume.get(), m_other.get()})
            if (volume)
                volume->closeChannels();
        m_other.reset();
        m_volume.reset();
    }

    OvRecord saved(OvRemoteVolume& volume, OvRecord record)
    {
        EXPECT_EQ(OvVolume::VOL_STATUS_OK, volume.saveRecord(serviceToken(), record, 0)) << ovContractPath(record);
        return record;
    }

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

    OvDatastoreSession session(m_volume.get(), nullptr);
    session.open(serviceToken(), 0);
    OvRecordingQueryListener listener(&session);
    OvQuery query(&session);
    query.setPath(OvPath(L"/ov/7"));
    query.addTypeTestSpec(OvObjectType(L"OvDatastoreObject"), nullptr, -1, 0);
    query.open(&listener, OvQuery::NOTIFY_LIVE, false);
    ASSERT_TRUE(listener.waitFor(3));
    const OvRecord c = saved(*m_volume, note(L"/ov/7/c"));
    ASSERT_TRUE(listener.waitFor(4));

    // The connection goes; the reconnect waits until the others have saved,
    // so that their changes come with the reopened query's first results.
    OvTestLogCapture capture(OvVolumeRelayClient::s_plog, 8);
    const size_t before = m_service.connector->connectionCount();
    m_service.connector->hold();
    m_service.connector->connection(0)->close(0);
    ASSERT_TRUE(m_service.connector->waitForHeldConnect());
    const OvRecord z = saved(*m_other, note(L"/ov/7/z"));
    const OvRecord y = saved(*m_other, note(L"/ov/7/y"));
    ASSERT_LT(chidOf(z), chidOf(y));
    m_service.connector->release();
    ASSERT_TRUE(m_service.connector->waitForConnections(before + 1));
    ASSERT_TRUE(listener.waitFor(8)) << ::testing::PrintToString(listener.events());
    const OvRecord w = saved(*m_other, note(L"/ov/7/w"));
    ASSERT_TRUE(listener.waitFor(9));

    EXPECT_TRUE(capture.contains(L"min chid will be " + std::to_wstring(chidOf(c) + 1)));
    // Held back until the new initial results were complete, then in change
    // order (z before y, against their path order); one "complete" only.
    const std::vector<OvString> expected = {L"update /ov/7/a", L"update /ov/7/b", L"complete",  L"update /ov/7/c",
                                            L"error",          L"reopening",      L"update /ov/7/z", L"update /ov/7/y",
                                            L"update /ov/7/w"};
    EXPECT_EQ(expected, listener.events());

    // Closed: nothing more arrives.
    query.close();
    EXPECT_EQ(0u, m_volume->getChannel(0).getOpenQueryCount());
    saved(*m_other, note(L"/ov/7/v"));
    saved(*m_volume, note(L"/ov/7/u"));
    EXPECT_EQ(expected.size(), listener.events().size());
    session.close();
}

TEST_F(OvVolumeRelayClientTest, BlockingCallsReportWhatTheServiceAnswers)
{
    const OvAuthToken token = serviceToken();
    // A counter, then something that is not one.
    std::unique_ptr<OvRecord> counter;
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, m_volume->incrCounter(token, OvDsId(L"/ov/8/counter"), 10, 2, counter));
    ASSERT_TRUE(counter);
    EXPECT_TRUE(counter->getObjectType().isA(OvString(L"OvDatastoreCounter")));
    saved(*m_volume, note(L"/ov/7/plain"));
    std::unique_ptr<OvRecord> notCounter;
    EXPECT_EQ(OvVolume::VOL_STATUS_SYSTEM_ERROR,
              m_volume->incrCounter(token, OvDsId(L"/ov/7/plain"), 10, 2, notCounter));
    EXPECT_FALSE(notCounter);

    // Bucket change ids and counts come back; removal is seen.
    EXPECT_GT(m_volume->getBucketChangeId(token, 7), 0);
    OvQuery query;
    query.setPath(OvPath(L"/ov/7"));
    query.addTypeTestSpec(OvObjectType(L"OvDatastoreObject"), nullptr, -1, 0);
    uint32_t count = 0;
    EXPECT_EQ(OvVolume::VOL_STATUS_OK, m_volume->getQueryResultCount(token, query, count));
    EXPECT_EQ(1u, count);
    EXPECT_EQ(OvVolume::VOL_STATUS_OK, m_volume->removeRecord(token, OvDsId(L"/ov/7/plain"), 0, 0));
    std::unique_ptr<OvRecord> gone;
    EXPECT_EQ(OvVolume::VOL_STATUS_NOT_FOUND, m_volume->getRecord(token, OvDsId(L"/ov/7/plain"), gone));
}

TEST_F(OvVolumeRelayClientTest, ServerOfAnotherSchemaClosesThatChannelOnly)
{
    OvVolumeRelayClient& channel = m_volume->getChannel(0);
    OvTestLogCapture capture(OvVolumeRelayClient::s_plog, 5);
    OvConnectionRef connection = channel.getConnection();
    ASSERT_TRUE(connection);
    // As the server would announce itself.
    auto announcement = channel.makeMessage(OvSchemaMsg(31), OvRelayProtocol::kDevSchema, 0, 0);
    channel.recvMessage(*announcement, *connection);

    EXPECT_TRUE(channel.isSchemaRejected());
    EXPECT_EQ(OvMessageChannel::CHANSTATE_CLOSED, channel.getState());
    EXPECT_TRUE(capture.contains(L"remote volume schema 31 not compatible with app schema 32"));
    EXPECT_GE(OvPlatformMonitorAgent::instance().getMetricValue(L"/fatal/remote volume"), 1);
    // Requests on it are refused at once instead of waiting for ever.
    std::unique_ptr<OvRecord> out;
    EXPECT_EQ(OvVolume::VOL_STATUS_SYSTEM_ERROR, m_volume->getRecord(serviceToken(), OvDsId(L"/ov/7/a"), out));
    OvRecord record = note(L"/ov/7/kept");
    const OvRecord before = record;
    EXPECT_EQ(OvVolume::VOL_STATUS_SYSTEM_ERROR, m_volume->saveRecord(serviceToken(), record, 0));
    EXPECT_TRUE(record.isEqual(before));

    // The same announcement with our schema changes nothing.
    m_other = m_service.connectVolume();
    ASSERT_TRUE(m_other);
    OvConnectionRef otherConnection = m_other->getChannel(0).getConnection();
    auto ours = m_other->getChannel(0).makeMessage(OvSchemaMsg(32), OvRelayProtocol::kDevSchema, 0, 0);
    m_other->getChannel(0).recvMessage(*ours, *otherConnection);
    EXPECT_FALSE(m_other->getChannel(0).isSchemaRejected());
    EXPECT_EQ(OvVolume::VOL_STATUS_NOT_FOUND, m_other->getRecord(serviceToken(), OvDsId(L"/ov/7/a"), out));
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
    EXPECT_EQ(OvRemoteQueryResult::kNoCount, wait->count);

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
    EXPECT_EQ(0u, channel.getResponseHandlerCount());
}

TEST_F(OvVolumeRelayClientTest, ALostConnectionReleasesEveryWaitingRequestWithSystemError)
{
    OvThreadTaskManager manager(L"relay_test", nullptr);
    manager.setNumThreads(1);
    manager.start();
    OvContractListener listener(&manager);
    listener.getRequestLatch().countDown();
    saved(*m_volume, note(L"/ov/7/a"));
    // The service stops answering: requests stay pending. It runs again
    // whatever happens below.
    const pid_t server = m_service.server.pid();
    ASSERT_EQ(0, ::kill(server, SIGSTOP));
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{server};
    m_volume->getRecord(serviceToken(), OvDsId(L"/ov/7/a"), &listener);
    uint32_t count = 0;
    OvVolumeStatus countStatus = 99;
    int64_t chid = -1;
    std::thread blocked([&] {
        OvQuery query;
        query.setPath(OvPath(L"/ov/7"));
        countStatus = m_volume->getQueryResultCount(serviceToken(), query, count);
        chid = m_volume->getBucketChangeId(serviceToken(), 7);
    });
    OvVolumeRelayClient& channel = m_volume->getChannel(0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (channel.getResponseHandlerCount() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(2u, channel.getResponseHandlerCount());

    // Ours goes; the reconnect waits until the service runs again.
    m_service.connector->hold();
    m_service.connector->connection(0)->close(0);
    const auto reports = listener.waitFor(1);
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ(3u, reports[0].status);
    ASSERT_TRUE(m_service.connector->waitForHeldConnect());
    // The count was released; the change id asked for next is answered on
    // the new connection.
    ::kill(server, SIGCONT);
    m_service.connector->release();
    blocked.join();
    EXPECT_EQ(3u, countStatus);
    EXPECT_EQ(OvRemoteQueryResult::kNoCount, count);
    EXPECT_GT(chid, 0);
}
