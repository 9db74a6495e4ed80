#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "OvCountdown.h"
#include "OvFakeQuerySession.h"
#include "OvLog.h"
#include "OvQuery.h"
#include "OvQueryListener.h"
#include "OvQueryTestUtil.h"
#include "OvRecordingQueryListener.h"
#include "OvTaskGroup.h"
#include "OvTestLogCapture.h"
#include "OvThreadTaskManager.h"

#include <ace/OS_NS_sys_time.h>

namespace {

const wchar_t* const kType = L"OvTestFolder.OvDatastoreObject";

ACE_Time_Value deadline(int seconds = 30) { return ACE_OS::gettimeofday() + ACE_Time_Value(seconds); }

std::unique_ptr<OvRecord> recordAt(const OvString& path, int64_t chid = 1)
{
    return std::make_unique<OvRecord>(ovDatastoreRecord(kType, path.c_str(), chid, false));
}

class OvQueryListenerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_manager = std::make_unique<OvThreadTaskManager>(L"listener_test", nullptr);
        m_manager->setNumThreads(4);
        m_manager->start();
        m_session = std::make_unique<OvFakeQuerySession>(m_manager.get());
    }
    void TearDown() override
    {
        m_session.reset();
        m_manager->stop();
    }

    std::unique_ptr<OvThreadTaskManager> m_manager;
    std::unique_ptr<OvFakeQuerySession> m_session;
};

// Notifications from several threads reach the listener one at a time, on
// workers, in exactly the order the query received them.
TEST_F(OvQueryListenerFixture, CallbacksArriveInOrderOneAtATimeOnWorkers)
{
    OvRecordingQueryListener listener(m_session.get());
    OvQuery query(m_session.get(), OvPath(L"/ov/5"), 0);
    query.setName(L"ordered");
    query.open(&listener, 0x80, false); // no initial scan: only what is sent below
    ASSERT_TRUE(listener.waitFor(1));   // the open's updatesComplete

    std::mutex orderMutex;
    std::vector<OvString> sent{L"complete"};
    std::vector<std::thread> notifiers;
    const std::thread::id testThread = std::this_thread::get_id();
    for (int t = 0; t < 4; ++t) {
        notifiers.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                const OvString path = L"/ov/5/t" + std::to_wstring(t) + L"_" + std::to_wstring(i);
                // The query's order is the order of its lock; record it the same way.
                std::lock_guard<std::mutex> guard(orderMutex);
                if (i % 10 == 9) {
                    query.handleRemove(recordAt(path), false);
                    sent.push_back(L"remove " + path);
                } else {
                    query.handleUpdate(recordAt(path), nullptr, i < 49);
                    sent.push_back(L"update " + path);
                }
            }
        });
    }
    for (auto& t : notifiers)
        t.join();
    query.handleAccessRevoked(OvPath(L"/ov/5/t0_0"), 99, false);
    query.handleAclUpdate();
    query.notifyReopening();
    query.notifyError();
    query.updatesComplete();
    for (const wchar_t* e : {L"revoked /ov/5/t0_0 99", L"acl", L"reopening", L"error", L"complete"})
        sent.push_back(e);

    ASSERT_TRUE(listener.waitFor(sent.size()));
    EXPECT_EQ(sent, listener.events());
    EXPECT_EQ(1, listener.maxConcurrent());
    for (const std::thread::id& id : listener.threads())
        EXPECT_NE(testThread, id);
    query.close();
}

// Everything an execution finds has reached the listener when execute
// returns, even callbacks still queued at the end of the scan; the callbacks
// may use the query's getters meanwhile; nothing arrives afterwards.
TEST_F(OvQueryListenerFixture, ExecuteReturnsAfterEveryResultAndDeliversNothingLater)
{
    for (int i = 0; i < 20; ++i)
        m_session->store(ovDatastoreRecord(kType, (L"/ov/5/r" + std::to_wstring(100 + i)).c_str(), 1, false));
    OvRecordingQueryListener listener(m_session.get());
    OvQuery query(m_session.get(), OvPath(L"/ov/5"), 0);
    query.setName(L"once");

    // The first callback holds the queue until the scan has finished, so the
    // whole result is still queued when the session's execute returns.
    OvCountdown scanDone(1);
    std::atomic<bool> first{true};
    std::atomic<int> getterCalls{0};
    listener.m_onCallback = [&](const OvString&) {
        if (first.exchange(false))
            EXPECT_TRUE(scanDone.timedWait(deadline()));
        if (query.getName() == L"once" && query.getPath() == OvPath(L"/ov/5"))
            ++getterCalls;
    };
    m_session->m_afterExecute = [&] { scanDone.countDown(); };

    query.execute(&listener, 3);
    const std::vector<OvString> atReturn = listener.events();
    ASSERT_EQ(21u, atReturn.size());
    EXPECT_EQ(OvString(L"complete"), atReturn.back());
    EXPECT_EQ(21, getterCalls.load());
    EXPECT_EQ(OvQuery::STATE_CLOSED, query.getState());
    EXPECT_EQ(nullptr, listener.getQuery());
    EXPECT_FALSE(listener.getTaskGroup()->isStarted());

    // Late notifications of that run find no listener.
    query.handleUpdate(recordAt(L"/ov/5/late"), nullptr, false);
    query.updatesComplete();
    EXPECT_EQ(0u, listener.getTaskGroup()->getNumTasks());
    EXPECT_EQ(atReturn, listener.events());
}

// Closing a query while one of its callbacks runs waits for that callback
// (and those queued before the close) without deadlocking, and drops every
// notification that comes after the listener was unbound.
class CancelSignallingListener : public OvRecordingQueryListener {
public:
    using OvRecordingQueryListener::OvRecordingQueryListener;
    OvCountdown cancelEntered{1};
    void cancel() override
    {
        cancelEntered.countDown();
        OvRecordingQueryListener::cancel();
    }
};

TEST_F(OvQueryListenerFixture, UnbindingWhileCallbacksRunNeitherDeadlocksNorDeliversLater)
{
    CancelSignallingListener listener(m_session.get());
    OvQuery query(m_session.get(), OvPath(L"/ov/5"), 0);
    query.open(&listener, 0x80, false);
    ASSERT_TRUE(listener.waitFor(1));

    OvCountdown inCallback(1), release(1);
    listener.m_onCallback = [&](const OvString& event) {
        if (event == L"update /ov/5/slow") {
            inCallback.countDown();
            EXPECT_TRUE(release.timedWait(deadline()));
            // A callback may still read its query while it is being closed.
            EXPECT_EQ(OvPath(L"/ov/5"), query.getPath());
        }
    };
    query.handleUpdate(recordAt(L"/ov/5/slow"), nullptr, false);
    query.handleUpdate(recordAt(L"/ov/5/queued"), nullptr, false);
    ASSERT_TRUE(inCallback.timedWait(deadline()));

    std::thread closer([&] { query.close(); });
    ASSERT_TRUE(listener.cancelEntered.timedWait(deadline())); // unbound, now waiting
    EXPECT_EQ(nullptr, query.getListener());
    query.handleUpdate(recordAt(L"/ov/5/after"), nullptr, false);
    query.updatesComplete();
    release.countDown();
    closer.join();

    EXPECT_EQ((std::vector<OvString>{L"complete", L"update /ov/5/slow", L"update /ov/5/queued"}), listener.events());
    EXPECT_EQ(OvQuery::STATE_CLOSED, query.getState());
    EXPECT_EQ(0u, listener.getTaskGroup()->getNumTasks());
}

// The listener's own cancel and destructor close the query they are bound to.
TEST_F(OvQueryListenerFixture, ListenerCancelAndDestructionCloseTheQuery)
{
    OvQuery query(m_session.get(), OvPath(L"/ov/5"), 0);
    {
        OvRecordingQueryListener listener(m_session.get());
        query.open(&listener, 3, false);
        EXPECT_EQ(&query, listener.getQuery());
        listener.cancel();
        EXPECT_EQ(OvQuery::STATE_CLOSED, query.getState());
        EXPECT_EQ(nullptr, listener.getQuery());
    }
    query.setSession(m_session.get());
    {
        OvRecordingQueryListener listener(m_session.get());
        query.open(&listener, 3, false);
    }
    EXPECT_EQ(OvQuery::STATE_CLOSED, query.getState());
    EXPECT_EQ(0u, m_session->openCount());

    // An owned listener goes with the query's close.
    query.setSession(m_session.get());
    query.open(new OvRecordingQueryListener(m_session.get()), 3, true);
    query.close();
    EXPECT_EQ(nullptr, query.getListener());
}

// A listener that delays its dispatch gets what was queued meanwhile, in
// order, once dispatch starts.
class DeferredListener : public OvRecordingQueryListener {
public:
    using OvRecordingQueryListener::OvRecordingQueryListener;
    void startDispatch() override {}
    void reallyStart() { OvQueryListener::startDispatch(); }
};

TEST_F(OvQueryListenerFixture, CallbacksQueuedBeforeDispatchStartsArriveInOrder)
{
    DeferredListener listener(m_session.get());
    OvQuery query(m_session.get(), OvPath(L"/ov/5"), 0);
    query.open(&listener, 0x80, false);
    query.handleUpdate(recordAt(L"/ov/5/a"), nullptr, true);
    query.handleUpdate(recordAt(L"/ov/5/b"), nullptr, false);
    EXPECT_EQ(3u, listener.getTaskGroup()->getNumTasks());
    EXPECT_TRUE(listener.events().empty());
    listener.reallyStart();
    ASSERT_TRUE(listener.waitFor(3));
    EXPECT_EQ((std::vector<OvString>{L"complete", L"update /ov/5/a", L"update /ov/5/b"}), listener.events());
    query.close();
}

// The default callbacks free what they are given; a sanitizer build shows a
// leak here as a failure.
TEST_F(OvQueryListenerFixture, DefaultCallbacksFreeEverything)
{
    OvQueryListener listener(m_session.get());
    OvQuery query(m_session.get(), OvPath(L"/ov/5"), 0);
    query.open(&listener, 0x180, false);
    query.handleUpdate(recordAt(L"/ov/5/a"), std::make_unique<OvRecordChanges>(std::vector<OvString>{L"dn"}), false);
    query.notifyFailTestSpec(recordAt(L"/ov/5/b"), std::make_unique<OvRecordChanges>());
    query.handleRemove(recordAt(L"/ov/5/c"), false);
    OvRecord notStored;
    notStored.setObjectType(OvObjectType(L"OvMediaType"));
    query.handleUpdate(std::make_unique<OvRecord>(notStored), nullptr, false); // converts to no object
    query.handleAccessRevoked(OvPath(L"/ov/5"), 3, false);
    query.handleAclUpdate();
    query.notifyReopening();
    query.notifyError();
    query.updatesComplete();
    query.close(); // waits for all of them
    EXPECT_EQ(0u, listener.getTaskGroup()->getNumTasks());
}

TEST(OvQueryNotification, WithoutListenerLogsAndFrees)
{
    OvQuery query(nullptr, OvPath(L"/ov/5"), 0);
    OvTestLogCapture capture(ovGetLogger(L"datastore.query"), 8);
    query.handleUpdate(recordAt(L"/ov/5/a"), std::make_unique<OvRecordChanges>(), false);
    query.handleRemove(recordAt(L"/ov/5/b"), false);
    query.handleAccessRevoked(OvPath(L"/ov/5/c"), 4, false);
    query.updatesComplete();
    const std::vector<OvString> lines = capture.messages();
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ(0u, lines[0].find(L"handleUpdate [record"));
    EXPECT_EQ(0u, lines[1].find(L"handleRemove [record"));
    EXPECT_EQ(OvString(L"handleAccessRevoked /ov/5/c"), lines[2]);
    EXPECT_EQ(OvString(L"updatesComplete"), lines[3]);
}

TEST_F(OvQueryListenerFixture, PerfLinesNameTheQueryAndTheRecordPath)
{
    OvRecordingQueryListener listener(m_session.get());
    OvQuery query(m_session.get(), OvPath(L"/ov/5"), 0);
    query.setName(L"perfq");
    OvTestLogCapture capture(ovGetLogger(L"perf.datastore.query"), 9);
    query.open(&listener, 0x80, false);
    query.handleUpdate(recordAt(L"/ov/5/a"), nullptr, false);
    query.handleAccessRevoked(OvPath(L"/ov/5/x"), 1, false);
    ASSERT_TRUE(listener.waitFor(3));
    query.close();
    EXPECT_EQ((std::vector<OvString>{L"perfq updatesComplete", L"perfq handleUpdate /ov/5/a",
                                     L"perfq handleAccessRevoked"}),
              capture.messages());
}

TEST(OvResponseListener, CancelDeliversWhatWasQueuedThenStops)
{
    OvThreadTaskManager manager(L"response_test", nullptr);
    manager.setNumThreads(2);
    manager.start();
    struct Provider : OvTaskManagerProvider {
        OvTaskManager* m;
        OvTaskManager* getTaskManager() override { return m; }
    } provider;
    provider.m = &manager;

    struct CountTask : OvTask {
        std::atomic<int>& runs;
        OvCountdown* gate;
        CountTask(std::atomic<int>& r, OvCountdown* g, OvTaskManager* m) : OvTask(0, m), runs(r), gate(g) {}
        void execute() override
        {
            if (gate)
                gate->timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(30));
            ++runs;
        }
    };
    std::atomic<int> runs{0};
    OvCountdown gate(1);
    {
        OvResponseListener listener(&provider, true);
        EXPECT_TRUE(listener.ownsTaskGroup());
        listener.getTaskGroup()->addTask(new CountTask(runs, &gate, &manager));
        listener.getTaskGroup()->addTask(new CountTask(runs, nullptr, &manager));
        std::thread opener([&] { gate.countDown(); });
        listener.cancel(); // both queued callbacks are delivered first
        opener.join();
        EXPECT_EQ(2, runs.load());
        EXPECT_FALSE(listener.getTaskGroup()->isStarted());
    }
    {
        // Not started: cancel does not wait, and the queued task is dropped.
        OvResponseListener listener(&provider, false);
        listener.getTaskGroup()->addTask(new CountTask(runs, nullptr, &manager));
        listener.cancel();
        EXPECT_EQ(0u, listener.getTaskGroup()->getNumTasks());
        EXPECT_EQ(2, runs.load());
    }
    manager.stop();
}

} // namespace
