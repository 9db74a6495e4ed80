/*
 * Publishes platform events through the process-wide event manager and checks who receives them,
 * on which thread, in what order and when the event is freed. Listeners run their handlers as
 * tasks on a pool, so the tests use countdowns both to hold a handler back and to wait for its
 * result. Because the manager is shared by all tests in the process, a listener has to detach
 * before its test ends. The events file is tested in child processes, and the last tests save
 * events to records and load them back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "OvAuthToken.h"
#include "OvConfigElement.h"
#include "OvCountdown.h"
#include "OvException.h"
#include "OvFileEventAppender.h"
#include "OvLog.h"
#include "OvObjectManager.h"
#include "OvPlatformEvent.h"
#include "OvPlatformEventListener.h"
#include "OvPlatformEventManager.h"
#include "OvPlatformEventTypes.h"
#include "OvRecord.h"
#include "OvTaskGroup.h"
#include "OvTaskTestUtil.h"
#include "OvTempDir.h"
#include "OvTestLogCapture.h"
#include "OvThreadTaskManager.h"

namespace {

// An event that reports its own deletion.
class TracedEvent : public OvPlatformEvent {
public:
    // The countdown is not owned and must outlive the event, which may be deleted on a pool thread
    // after publish has returned.
    TracedEvent(const OvString& name, OvCountdown* deleted) : OvPlatformEvent(name), m_deleted(deleted) {}
    ~TracedEvent() override { m_deleted->countDown(); }

private:
    OvCountdown* m_deleted;
};

// Accepts one kind; records the thread and whether the event was still alive.
class KindListener : public OvPlatformEventListener {
public:
    // attach() runs in the body, once m_kind and the other members are built, since the manager
    // may ask acceptsEvent from then on. The destructor detaches here and not in the base, while
    // acceptsEvent and handleEvent still resolve to this class.
    KindListener(OvTaskManager* manager, const OvString& kind) : OvPlatformEventListener(manager), m_kind(kind) { attach(); }
    ~KindListener() override { detach(); }
    bool acceptsEvent(OvPlatformEvent* e) override { return e->getName() == m_kind; }
    void handleEvent(OvPlatformEvent* e) override
    {
        // A test can set a gate to hold the handler until it chooses; null means no wait. The
        // deadline keeps a failed test from blocking the pool for good.
        if (m_gate)
            EXPECT_TRUE(m_gate->timedWait(ovTestDeadline()));
        m_thread = std::this_thread::get_id();
        m_refsSeen = e->getRefs();
        ++m_handled;
        // Counts down last: m_thread is a plain field, and the tests read it only after waiting
        // for m_done.
        m_done.countDown();
    }
    OvString m_kind;
    OvCountdown* m_gate = nullptr;
    OvCountdown m_done{1};
    std::atomic<int> m_handled{0};
    std::atomic<int32_t> m_refsSeen{0};
    std::thread::id m_thread;
};

// Gives each test two running pools of one thread each, so listeners on different pools are
// handled by different threads. Listeners are locals of the test body and so are detached before
// TearDown stops the pools.
class OvPlatformEventTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_poolA.setNumThreads(1);
        m_poolB.setNumThreads(1);
        m_poolA.start();
        m_poolB.start();
    }
    void TearDown() override
    {
        m_poolA.stop();
        m_poolB.stop();
    }
    OvThreadTaskManager m_poolA{L"ListenerPoolA", nullptr};
    OvThreadTaskManager m_poolB{L"ListenerPoolB", nullptr};
};

TEST_F(OvPlatformEventTest, EventReachesBothListenersOnTheirOwnGroupsAndIsFreedAfterTheLast)
{
    KindListener a(&m_poolA, L"test_two"), b(&m_poolB, L"test_two"), other(&m_poolB, L"test_other");
    OvCountdown gateA(1), gateB(1), deleted(1);
    // With A held until gateA opens, B is sure to finish first, which makes the moment between the
    // two deliveries observable.
    a.m_gate = &gateA;
    // B counts the references only once publish has let go of its own hold,
    // which it keeps until every listener's task is queued.
    b.m_gate = &gateB;

    OvPlatformEventManager::instance()->publish(new TracedEvent(L"test_two", &deleted), 1);
    gateB.countDown();
    ASSERT_TRUE(b.m_done.timedWait(ovTestDeadline()));
    // B is done, A still holds its reference: the event lives on.
    EXPECT_EQ(deleted.getCount(), 1);
    gateA.countDown();
    ASSERT_TRUE(a.m_done.timedWait(ovTestDeadline()));
    // m_done falls while the handler is still running, so the deletion may come a little later and
    // needs its own wait.
    ASSERT_TRUE(deleted.timedWait(ovTestDeadline()));

    EXPECT_NE(a.m_thread, b.m_thread);
    EXPECT_NE(a.m_thread, std::this_thread::get_id());
    EXPECT_EQ(b.m_refsSeen.load(), 2); // A's and B's delivery references
    // This listener shares pool B but refuses the name, so running on the same pool must not bring
    // it the event.
    EXPECT_EQ(other.m_handled.load(), 0);
}

TEST_F(OvPlatformEventTest, EventNobodyAcceptsIsDeletedBeforePublishReturns)
{
    KindListener a(&m_poolA, L"test_nobody_wants_this_not");
    OvCountdown deleted(1);
    OvPlatformEventManager::instance()->publish(new TracedEvent(L"test_unwanted", &deleted));
    // Read without waiting: with no delivery holding a reference, the event must be gone when
    // publish returns, so the count is already 0.
    EXPECT_EQ(deleted.getCount(), 0);
}

TEST_F(OvPlatformEventTest, ListenerSeesItsEventsOneAtATimeInPublishOrder)
{
    // The handler keeps no lock around seen; the vector relies on the very rule under test, that
    // one listener's events never overlap. If two handlers did overlap, the second would raise
    // active to 2 and maxActive would keep that value.
    struct Ordered : OvPlatformEventListener {
        explicit Ordered(OvTaskManager* m) : OvPlatformEventListener(m) { attach(); }
        ~Ordered() override { detach(); }
        // rfind with position 0 can match only at the start, so this is a prefix test.
        bool acceptsEvent(OvPlatformEvent* e) override { return e->getName().rfind(L"test_seq_", 0) == 0; }
        void handleEvent(OvPlatformEvent* e) override
        {
            const int now = ++active;
            maxActive = std::max(maxActive.load(), now);
            seen.push_back(e->getName());
            --active;
            done.countDown();
        }
        std::atomic<int> active{0}, maxActive{0};
        std::vector<OvString> seen;
        // Must equal the number of events published below, or the wait ends too early or not at
        // all.
        OvCountdown done{50};
    };
    OvThreadTaskManager wide(L"WidePool", nullptr);
    // Four threads could run the tasks side by side, so the order seen comes from the listener's
    // delivery and not from a pool with a single thread.
    wide.setNumThreads(4);
    wide.start();
    {
        // The inner scope destroys, and so detaches, the listener before its pool is stopped.
        Ordered listener(&wide);
        std::vector<OvString> published;
        for (int i = 0; i < 50; ++i) {
            published.push_back(L"test_seq_" + std::to_wstring(i));
            OvPlatformEventManager::instance()->publish(new OvPlatformEvent(published.back()));
        }
        ASSERT_TRUE(listener.done.timedWait(ovTestDeadline()));
        EXPECT_EQ(listener.seen, published);
        EXPECT_EQ(listener.maxActive.load(), 1);
    }
    wide.stop();
}

// Connections build a network event for every read and write only while
// some listener would take one; a listener of other kinds must not count,
// and a detached one must stop counting, or the events would be built for
// nobody (or, worse, skipped while someone waits for them).
TEST_F(OvPlatformEventTest, NetworkEventsCountAsListenedToOnlyWhileAListenerTakesThem)
{
    struct ByType : OvPlatformEventListener {
        explicit ByType(OvTaskManager* m) : OvPlatformEventListener(m) { attach(); }
        ~ByType() override { detach(); }
        bool acceptsEvent(OvPlatformEvent* e) override { return dynamic_cast<OvNetworkEvent*>(e) != nullptr; }
        void handleEvent(OvPlatformEvent*) override {}
    };
    // Refuses incoming events but still has to count as a network listener; asking it about an
    // incoming event alone would miss it.
    struct OutgoingOnly : OvPlatformEventListener {
        explicit OutgoingOnly(OvTaskManager* m) : OvPlatformEventListener(m) { attach(); }
        ~OutgoingOnly() override { detach(); }
        bool acceptsEvent(OvPlatformEvent* e) override
        {
            auto* network = dynamic_cast<OvNetworkEvent*>(e);
            return network && !network->isIncoming();
        }
        void handleEvent(OvPlatformEvent*) override {}
    };
    OvPlatformEventManager* events = OvPlatformEventManager::instance();
    // The checks below read a process-wide answer, so they mean something only if no network
    // listener is attached at the start.
    ASSERT_FALSE(events->hasNetworkListeners()) << "a listener of an earlier test is still attached";

    struct Case {
        const char* what;
        // Each call makes a new listener on the given pool, already attached by its constructor.
        std::function<std::unique_ptr<OvPlatformEventListener>(OvTaskManager*)> make;
        bool network;
    };
    const std::vector<Case> cases = {
        {"another kind by name", [](OvTaskManager* m) { return std::make_unique<KindListener>(m, L"login"); }, false},
        {"the kind by name", [](OvTaskManager* m) { return std::make_unique<KindListener>(m, L"network"); }, true},
        {"the type", [](OvTaskManager* m) { return std::make_unique<ByType>(m); }, true},
        {"one direction only", [](OvTaskManager* m) { return std::make_unique<OutgoingOnly>(m); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto listener = c.make(&m_poolA);
        EXPECT_EQ(c.network, events->hasNetworkListeners());
        // A second listener leaving must not take the first one's count.
        auto other = c.make(&m_poolB);
        other->detach();
        EXPECT_EQ(c.network, events->hasNetworkListeners());
        listener->detach();
        EXPECT_FALSE(events->hasNetworkListeners());
        // Detaching again (the destructor does) must not count down twice.
        listener.reset();
        other.reset();
        // Both listeners have now been detached twice. Were all four counted, a count of network
        // listeners would stand at -2 and this new one would bring it only to -1, so it would go
        // unnoticed.
        auto again = c.make(&m_poolA);
        EXPECT_EQ(c.network, events->hasNetworkListeners());
    }
    EXPECT_FALSE(events->hasNetworkListeners());
}

TEST_F(OvPlatformEventTest, RemovingAListenerTwiceIsLogged)
{
    KindListener a(&m_poolA, L"test_remove");
    OvTestLogCapture capture(ovGetLogger(L"framework.event_manager"), 8);
    // The first removal finds the listener and must stay silent; the direct call after it finds
    // nothing and must log.
    a.detach();
    EXPECT_FALSE(capture.contains(L"removeListener: listener not found"));
    OvPlatformEventManager::instance()->removeListener(&a);
    EXPECT_TRUE(capture.contains(L"removeListener: listener not found"));
}

// Builds the tree root > events > logger, with the file name on the logger and one event child per
// name. It is filled from the inside out, because a moved element's pointer is null and can no
// longer be used to add anything.
std::unique_ptr<OvConfigElement> eventsConfig(const OvString& fileName, std::initializer_list<const wchar_t*> names)
{
    auto root = std::make_unique<OvConfigElement>();
    auto events = std::make_unique<OvConfigElement>();
    events->setName(L"events");
    auto logger = std::make_unique<OvConfigElement>();
    logger->setName(L"logger");
    logger->addAttribute(L"filename", fileName);
    for (const wchar_t* n : names) {
        auto e = std::make_unique<OvConfigElement>();
        e->setName(L"event");
        e->addAttribute(L"name", n);
        logger->addChild(std::move(e));
    }
    events->addChild(std::move(logger));
    root->addChild(std::move(events));
    return root;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t countOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// One process run with an events file: the event manager is process-wide
// and keeps its appender, so each run happens in a child process.
void runWithEventsFile(const OvString& file)
{
    // The task manager must run before events are published, and the event manager is configured
    // before it starts, since the configuration names the file and the kinds to write.
    OvThreadTaskManager::instance()->start();
    OvPlatformEventManager* manager = OvPlatformEventManager::instance();
    manager->configure(*eventsConfig(file, {L"login", L"network"}));
    manager->start();
    OvAuthToken token;
    token.setDisplayName(L"Ada");
    manager->publish(new OvLoginEvent(token, L"ada@example.org", 0));
    manager->publish(new OvNetworkEvent(token, 4096, true));
    // A kind the configuration does not name; the parent checks that its key "k1" never reaches
    // the file.
    manager->publish(new OvFileProgressEvent(L"k1", 10, 20));
    // Events are written by tasks of the appender's group, so the queue is drained before the stop
    // and the exit; otherwise the file could lack the last events.
    manager->getAppender()->getGroup()->waitForAllTasks();
    manager->stop();
    OvThreadTaskManager::instance()->stop();
    std::exit(0);
}

// Runs in a child process and reports through the exit code: 3 when start throws OvFileException,
// 0 when it wrongly succeeds.
void startWithUnopenableFile(const OvString& file)
{
    OvPlatformEventManager* manager = OvPlatformEventManager::instance();
    manager->configure(*eventsConfig(file, {L"login"}));
    try {
        manager->start();
    } catch (const OvFileException&) {
        std::exit(3);
    }
    std::exit(0);
}

TEST(OvPlatformEventDeathTest, EventsFileHoldsTheChosenKindsAppendedAcrossRuns)
{
    // The child runs this body again from the start (re-executed binary), so
    // it takes the parent's directory from the environment.
    static const char* const kDirVariable = "OV_TEST_EVENTS_DIR";
    std::unique_ptr<OvTempDir> dir;
    std::string path;
    // The parent finds the variable unset, makes the directory and exports its path. The child
    // finds it set, leaves dir null and uses the same path, so both look at one file.
    if (const char* inherited = std::getenv(kDirVariable)) {
        path = inherited;
    } else {
        dir = std::make_unique<OvTempDir>();
        path = dir->path();
        setenv(kDirVariable, path.c_str(), 1);
    }
    const OvString file = ovFromOsString(path + "/events.xml");
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        EXPECT_EXIT(runWithEventsFile(file), ::testing::ExitedWithCode(0), "");
        const std::string text = ovTestReadFile(path + "/events.xml");
        // The file is kept between the runs: one login after the first and two after the second. A
        // run that truncated the file would leave one both times.
        EXPECT_EQ(countOf(text, "ada@example.org"), static_cast<size_t>(run));
        EXPECT_EQ(countOf(text, "4096"), static_cast<size_t>(run));
        EXPECT_EQ(countOf(text, "k1"), 0u);
    }
    // A file that cannot be opened fails the start.
    EXPECT_EXIT(startWithUnopenableFile(ovFromOsString(path + "/missing/dir/events.xml")),
                ::testing::ExitedWithCode(3), "");
    // Left set, the variable would make a repeat of this test in the same process take the old
    // directory for an inherited one.
    unsetenv(kDirVariable);
}

// Saves an event and loads it back through the registry.
template <class T>
std::unique_ptr<T> roundTrip(const OvPlatformEvent& event, OvRecord& record)
{
    // The record belongs to the caller, who can look at the saved fields afterwards.
    event.save(record);
    std::unique_ptr<OvObject> loaded(OvObjectManager::instance().createObject(record));
    T* typed = dynamic_cast<T*>(loaded.get());
    // Ownership moves to the typed pointer only when the cast succeeds. On a wrong type, loaded
    // still owns the object and deletes it, and the caller gets null.
    if (typed)
        loaded.release();
    return std::unique_ptr<T>(typed);
}

TEST(OvPlatformEventTypesTest, KindsRoundTripThroughTheRegistry)
{
    OvAuthToken token;
    token.setUserId(77);
    OvLoginEvent login(token, L"grace", 3);
    OvRecord rec;
    auto back = roundTrip<OvLoginEvent>(login, rec);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->getName(), L"login");
    EXPECT_EQ(back->getUsername(), L"grace");
    EXPECT_EQ(back->getAuthResult(), 3u);
    EXPECT_EQ(back->getAuthToken().getUserId(), 77u);
    // Shows that the load restores the saved time rather than keeping one set when the new object
    // was made.
    EXPECT_EQ(back->getTimestamp(), login.getTimestamp());
    for (const char* f : {"name", "authToken", "timestamp", "username", "authResult"})
        EXPECT_TRUE(rec.findField(f).isValid()) << f;

    OvSyncStatus status;
    status.connected = true;
    status.pendingDownloads = 4;
    status.changeMask = 64;
    OvRecord syncRec;
    auto sync = roundTrip<OvSyncEvent>(OvSyncEvent(L"sync", status), syncRec);
    ASSERT_TRUE(sync);
    EXPECT_TRUE(sync->getStatus().connected);
    EXPECT_EQ(sync->getStatus().pendingDownloads, 4u);
    EXPECT_EQ(sync->getStatus().changeMask, 64u);

    OvRecord progRec;
    auto prog = roundTrip<OvFileTransferStatusEvent>(
        OvFileTransferStatusEvent(OvPath(L"/1/2/3"), L"key", 2, 100, 1000), progRec);
    ASSERT_TRUE(prog);
    EXPECT_EQ(prog->getName(), L"file_upload_status");
    EXPECT_EQ(prog->getKey(), L"key");
    EXPECT_EQ(prog->getCurrent(), 100);
    EXPECT_EQ(prog->getTotal(), 1000);
}

// Contrasts an optional field with a required one: an empty dir is not saved, and its absence
// loads as an empty string, while a bucket event without in_progress must throw.
TEST(OvPlatformEventTypesTest, EmptyDirIsLeftOutAndMissingRequiredFieldFailsTheLoad)
{
    OvFileSystemWatchEvent watch;
    OvRecord rec;
    watch.save(rec);
    EXPECT_FALSE(rec.findField("dir").isValid());
    auto back = roundTrip<OvFileSystemWatchEvent>(watch, rec);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->getDir(), L"");
    EXPECT_EQ(back->getName(), L"fs_watch");

    OvRecord bucket;
    // Saved only to learn the object type. The broken record then gets that type, the name and the
    // bucket but no in_progress, so the load passes the first fields and fails at the one the
    // message names.
    OvBucketSyncEvent(5, true, false, true).save(bucket);
    OvRecord broken;
    broken.setObjectType(bucket.getObjectType());
    broken.setStringField("name", L"bucket_sync");
    broken.setUIntField("bucket", 5);
    OvBucketSyncEvent target;
    try {
        target.load(broken);
        // Reached only if load does not throw; without it the test would pass with the catch never
        // entered.
        ADD_FAILURE() << "load must fail";
    } catch (const OvRecordException& e) {
        EXPECT_EQ(e.getMessage(), L"exchange of in_progress failed with status 2");
    }
}

// Fields are saved even at their default values, unlike the empty dir of the watch event. The
// printed form is shorter and shows three of them, including a pending count of 0.
TEST(OvSyncStatusTest, FreshRecordSavesAllSevenFieldsAndPrints)
{
    OvSyncStatus status;
    OvRecord rec;
    status.save(rec);
    for (const char* f :
         {"pendingDownloads", "completedUploads", "sync_started", "connected", "changeMask", "upload_bw", "download_bw"})
        EXPECT_TRUE(rec.findField(f).isValid()) << f;
    status.connected = true;
    status.completedUploads = 2;
    std::wostringstream os;
    os << status;
    EXPECT_EQ(os.str(), L"connected=true completed_uploads=2 pending_downloads=0");
}

} // namespace
