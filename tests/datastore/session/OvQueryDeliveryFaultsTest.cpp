// What a query's listeners get when things go wrong on the way: a session
// that refuses the query, records that do not load as objects, and queries
// closed while the volume reports changes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "OvAuthToken.h"
#include "OvCountdown.h"
#include "OvDatastoreSession.h"
#include "OvException.h"
#include "OvQuery.h"
#include "OvQueryListener.h"
#include "OvResultAggregator.h"
#include "OvResultSet.h"
#include "OvResultSetTestUtil.h"
#include "OvRsQueryListener.h"
#include "OvSessionTestUtil.h"
#include "OvTestLogCapture.h"
#include "OvMustReturn.h"
#include "OvTestTokens.h"
#include "OvThreadTaskManager.h"

namespace {

// Counts handleError; errors() falls to zero on the first.
class OvErrorListener : public OvQueryListener {
public:
    explicit OvErrorListener(OvTaskManagerProvider* session) : OvQueryListener(session) {}
    ~OvErrorListener() override { cancel(); }
    void handleError() override { m_errors.countDown(); }
    OvCountdown& errors() { return m_errors; }

private:
    OvCountdown m_errors{1};
};

class OvQueryDeliveryFaultsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_manager = std::make_unique<OvThreadTaskManager>(L"query_faults_test", nullptr);
        m_manager->setNumThreads(2);
        m_manager->start();
        m_layout = std::make_unique<OvTestVolumeLayout>();
        m_session = std::make_unique<OvDatastoreSession>(m_manager.get());
        m_session->open(ovTestUserToken(7), 1);
    }
    void TearDown() override
    {
        m_session.reset();
        m_layout.reset();
        m_manager.reset();
    }

    std::unique_ptr<OvThreadTaskManager> m_manager;
    std::unique_ptr<OvTestVolumeLayout> m_layout;
    std::unique_ptr<OvDatastoreSession> m_session;
};

} // namespace

// A query the session cannot hand to a volume (no bucket in its path, a
// bucket of no known user, a volume that refuses it) reports an error to its
// listener, whether executed or opened; before, the aggregator and the result
// set waited for ever for an end that never came.
TEST_F(OvQueryDeliveryFaultsTest, RefusedQueriesReportAnErrorToTheirListeners)
{
    struct Case {
        const wchar_t* path;
        bool volumeRefuses;
    };
    for (const Case& c : {Case{L"/x/y", false}, Case{L"/ov/11/x", false}, Case{L"/ov/7", true}}) {
        SCOPED_TRACE(std::string(c.path, c.path + wcslen(c.path)));
        m_layout->userVolume->failWith(c.volumeRefuses ? 3 : 0);

        OvQuery executed(m_session.get(), OvPath(c.path), 0);
        OvResultAggregator<OvDatastoreObject> aggregator(m_session.get());
        executed.execute(&aggregator, 3);
        ovMustReturnWithin(std::chrono::seconds(30), "getResults of a refused query",
                         [&] { EXPECT_THROW(aggregator.getResults(), OvQueryException); });

        OvQuery opened(m_session.get(), OvPath(c.path), 0);
        OvErrorListener listener(m_session.get());
        opened.open(&listener, OvQuery::NOTIFY_LIVE, false);
        EXPECT_TRUE(ovWaitLatch(listener.errors(), 30)) << "open: no handleError";
        opened.close();

        OvResultSet set(m_session.get());
        OvRsRecordingListener recorder(1);
        set.addListener(&recorder);
        OvQuery feeding(m_session.get(), OvPath(c.path), 0);
        feeding.open(set.getQueryListener(), OvQuery::NOTIFY_LIVE, false);
        EXPECT_TRUE(ovWaitLatch(recorder.events(), 30)) << "result set: no callback";
        EXPECT_EQ(std::vector<std::string>{"error"}, recorder.lines());
        feeding.close();
        set.removeListener(&recorder);
    }
    m_layout->userVolume->failWith(0);
}

// Records that do not load as their objects (a required field missing, a
// field of the wrong type, a type that is no datastore object) are logged
// with their paths and skipped by query listeners and result sets. Before,
// the exception left the listener's task and the task runner ended the
// process.
TEST_F(OvQueryDeliveryFaultsTest, RecordsThatDoNotLoadAreSkippedNotFatal)
{
    OvTestNote good;
    good.setPath(OvPath(L"/ov/7/good"));
    good.setDn(L"good");
    ASSERT_EQ(0, m_session->saveObject(good, 0));
    std::vector<OvRecord> bad(3);
    bad[0].setObjectType(OvTestNote::type()); // no "dn", no "d"
    bad[0].setPathField("p", OvPath(L"/ov/7/missing"));
    bad[1] = good.getRecord(); // "d" is not a bool
    bad[1].setPathField("p", OvPath(L"/ov/7/damaged"));
    bad[1].setStringField("d", OvString(L"yes"));
    bad[2].setObjectType(OvObjectType(L"OvNoSuchType")); // not a datastore object
    bad[2].setPathField("p", OvPath(L"/ov/7/alien"));
    for (OvRecord& record : bad) {
        record.pack();
        ASSERT_EQ(0, m_session->saveRecord(record, 0));
    }

    OvTestLogCapture queryLog(OvQuery::s_plog, 9);
    OvQuery query(m_session.get(), OvPath(L"/ov/7"), 0);
    OvResultAggregator<OvDatastoreObject> aggregator(m_session.get());
    query.execute(&aggregator, 3);
    auto& results = aggregator.getResults();
    ASSERT_EQ(1u, results.size());
    EXPECT_EQ(OvString(L"/ov/7/good"), results[0]->getPath().getPath());
    for (const wchar_t* path : {L"/ov/7/missing", L"/ov/7/damaged", L"/ov/7/alien"})
        EXPECT_TRUE(queryLog.contains(OvString(L"record at ") + path + L" skipped")) << path;

    OvTestLogCapture setLog(OvResultSet::s_plog, 9);
    OvResultSet set(m_session.get());
    OvRsRecordingListener recorder(2);
    set.addListener(&recorder);
    OvQuery feeding(m_session.get(), OvPath(L"/ov/7"), 0);
    feeding.open(set.getQueryListener(), OvQuery::NOTIFY_LIVE, false);
    ASSERT_TRUE(ovWaitLatch(recorder.events(), 30));
    EXPECT_EQ((std::vector<std::string>{"added /ov/7/good more=0", "complete"}), recorder.lines());
    for (const wchar_t* path : {L"/ov/7/missing", L"/ov/7/damaged", L"/ov/7/alien"})
        EXPECT_TRUE(setLog.contains(OvString(L"update of ") + path + L" skipped")) << path;
    EXPECT_NE(nullptr, set.getObject(OvPath(L"/ov/7/good")));
    EXPECT_EQ(nullptr, set.getObject(OvPath(L"/ov/7/damaged")));
    feeding.close();
    set.removeListener(&recorder);
}

// Queries opened and closed again and again while another thread saves into
// their path: the volume's change notification must never reach a query that
// was closed and destroyed meanwhile.
TEST_F(OvQueryDeliveryFaultsTest, QueriesClosedWhileChangesArriveAreNotUsedAfterwards)
{
    std::atomic<bool> stop{false};
    std::vector<std::thread> savers;
    for (int s = 0; s < 3; ++s) {
        savers.emplace_back([&, s] {
            OvDatastoreSession session(m_manager.get());
            session.open(ovTestUserToken(7), 2 + s);
            for (int i = 0; !stop.load(); ++i) {
                OvTestNote note;
                note.setPath(OvPath(L"/ov/7/n" + std::to_wstring(s) + L"-" + std::to_wstring(i % 10)));
                note.setDn(L"n");
                session.saveObject(note, 0);
            }
        });
    }
    for (int i = 0; i < 1000; ++i) {
        auto listener = std::make_unique<OvResultAggregator<OvDatastoreObject>>(m_session.get());
        auto query = std::make_unique<OvQuery>(m_session.get(), OvPath(L"/ov/7"), 0);
        query->open(listener.get(), OvQuery::NOTIFY_LIVE, false);
        query->close();
        query.reset();
        listener.reset();
    }
    stop = true;
    for (auto& t : savers)
        t.join();
    EXPECT_EQ(0u, m_layout->userVolume->openQueryCount());
}

// The answer to an asynchronous increment is the counter's record, as for
// every other asynchronous call; the object form is built from it.
TEST_F(OvQueryDeliveryFaultsTest, IncrementAnswersWithTheCounterRecord)
{
    class CounterListener : public OvDatastoreResponseListener {
    public:
        explicit CounterListener(OvTaskManager* manager) : OvDatastoreResponseListener(manager) {}
        ~CounterListener() override { cancel(); }
        void handleIncrResponse(std::unique_ptr<OvRecord> record, uint32_t status) override
        {
            m_status = status;
            if (record)
                record->getInt64Field("count", m_count);
            OvDatastoreResponseListener::handleIncrResponse(std::move(record), status);
        }
        void handleIncrObject(std::unique_ptr<OvDatastoreObject> object, uint32_t) override
        {
            if (object)
                m_path = object->getPath().getPath();
            m_done.countDown();
        }
        OvCountdown m_done{1};
        uint32_t m_status = 99;
        int64_t m_count = 0;
        OvString m_path;
    } listener(m_manager.get());
    m_session->incrCounterAsync(&listener, OvPath(L"/ov/7/counter"), 5, 1);
    ASSERT_TRUE(ovWaitLatch(listener.m_done, 30));
    EXPECT_EQ(0u, listener.m_status);
    EXPECT_EQ(5, listener.m_count);
    EXPECT_EQ(OvString(L"/ov/7/counter"), listener.m_path);
}
