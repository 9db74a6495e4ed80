/*
 * Drives OvSyncStatusManager through the status events it publishes, with the clock, the sync
 * status and the bucket id supplied by the test. Groups saved through a separate writer session
 * reach the manager by its query, and upload progress reaches it as published transfer events.
 * Both arrive asynchronously, so a test fires the timer by hand and repeats until a recorded
 * status shows the effect. Canary events published after an action are used to show that no status
 * came before them. A second fixture replaces only the timer and runs the manager beside the
 * in-process sync manager.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "OvAuditDump.h"
#include "OvDatastoreSession.h"
#include "OvDsIdManager.h"
#include "OvException.h"
#include "OvFileGroup.h"
#include "OvPlatformEventListener.h"
#include "OvPlatformEventManager.h"
#include "OvPlatformEventTypes.h"
#include "OvStatusEvent.h"
#include "OvTempDir.h"
#include "OvTestException.h"
#include "OvTestLogCapture.h"
#include "OvSyncStatusManager.h"
#include "OvSyncTestUtil.h"
#include "OvTestMemVolume.h"
#include "OvThreadTaskManager.h"

namespace {

// What a test reads of one published status.
struct Status {
    bool connected = false;
    uint32_t uploadCount = 0;
    int64_t uploadBytes = 0;
    std::vector<OvFileTransferStatus> uploads;
};

// Keeps every "sync_status" event and the canary events it is sent.
class StatusRecorder : public OvPlatformEventListener {
public:
    // Attaches in the body, when the lock and the lists below are already built, because events
    // may arrive from that moment on.
    explicit StatusRecorder(OvTaskManager* tasks) : OvPlatformEventListener(tasks) { attach(); }
    // Detaches while the members still exist, since handleEvent uses them.
    ~StatusRecorder() override { detach(); }
    bool acceptsEvent(OvPlatformEvent* e) override
    {
        return dynamic_cast<OvStatusEvent*>(e) || dynamic_cast<OvFileSystemScanEvent*>(e);
    }
    void handleEvent(OvPlatformEvent* e) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // acceptsEvent lets only two types through, so whatever is not a status here is a scan
        // event and counts as a canary.
        if (auto* status = dynamic_cast<OvStatusEvent*>(e))
            m_events.push_back(Status{status->isConnected(), status->getUploadCount(), status->getUploadBytes(),
                                      status->getUploads()});
        else
            ++m_canaries;
        m_changed.notify_all();
    }
    size_t count()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_events.size();
    }
    // n is a total since the recorder was made, not a number of further events. Gives up after 10
    // seconds and returns false, so a caller has to check the result.
    bool waitForCount(size_t n)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::seconds(10), [&] { return m_events.size() >= n; });
    }
    bool waitForCanaries(int n)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::seconds(10), [&] { return m_canaries >= n; });
    }
    // Needs at least one recorded status, as back() on an empty vector is undefined; wait for a
    // count first.
    Status last()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_events.back();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Status> m_events;
    int m_canaries = 0;
};

// A session that counts the ones alive, so a test sees that one was freed.
class CountedSession : public OvDatastoreSession {
public:
    // Keeps a reference to the counter, so the counter must outlive the session.
    CountedSession(OvVolume* volume, OvTaskManager* tasks, std::atomic<int>& alive)
        : OvDatastoreSession(volume, tasks), m_alive(alive)
    {
        ++m_alive;
    }
    ~CountedSession() override { --m_alive; }

private:
    std::atomic<int>& m_alive;
};

// Runs the manager on an in-memory volume with every environment hook replaced. The hooks read the
// fixture's fields when they are called, so a test can change an answer between two starts of the
// same manager.
class OvSyncStatusManagerTest : public ::testing::Test {
protected:
    OvSyncStatusManagerTest() : volume(1), eventTasks(L"status-test-events", nullptr), writerTasks(L"status-test", nullptr)
    {
        // A single thread handles the recorded events one after another, which the canary checks
        // depend on.
        eventTasks.setNumThreads(1);
        eventTasks.start();
        writerTasks.setNumThreads(1);
        writerTasks.start();
        writer = std::make_unique<OvDatastoreSession>(&volume, &writerTasks);
        OvAuthToken token;
        token.setRoles(4);
        writer->open(token);
        // Made before the manager so that the status published by start() is not missed.
        recorder = std::make_unique<StatusRecorder>(&eventTasks);

        OvSyncStatusManager::Environment env;
        env.syncConfigured = [this] { return configured; };
        // Throws on demand, which lets a test break a start at the point where the sync status is
        // read.
        env.syncStatus = [this] {
            if (statusFails)
                throw OvDatastoreException(L"sync status unreadable");
            OvSyncStatus status;
            status.connected = true;
            return status;
        };
        env.bucketId = [this] { return bucket.load(); };
        env.makeSession = [this](OvThreadTaskManager* tasks) {
            return std::make_unique<CountedSession>(&volume, tasks, sessions);
        };
        // Arms no real timer: it only notes the delay asked for, and the test calls fireTimer
        // itself. No second status comes by the mere passing of time.
        env.armTimer = [this](OvSyncStatusManager&, int seconds) {
            std::lock_guard<std::mutex> guard(armLock);
            armed.push_back(seconds);
            armChanged.notify_all();
        };
        manager = std::make_unique<OvSyncStatusManager>(env);
    }
    ~OvSyncStatusManagerTest() override
    {
        // The manager goes first, while the recorder, the volume and the fields its hooks read are
        // still there. The writer session is freed before the task manager it was given stops.
        manager.reset();
        recorder.reset();
        writer.reset();
        writerTasks.stop();
        eventTasks.stop();
    }

    // Writes a group with the single version v1. Saving the same path again updates that group,
    // and a removal is a save with the deleted flag set.
    void save(const wchar_t* path, int64_t total, bool overQuota = false, bool deleted = false,
              const wchar_t* name = L"name")
    {
        OvFileGroup group;
        group.setPath(OvPath(path));
        group.setDn(name);
        group.setOverQuota(overQuota);
        group.setDeleted(deleted);
        OvFileInfo info;
        info.setHaveLocalCopy(true);
        info.setTotalSize(total);
        group.getGlobalMap()[L"v1"] = info;
        ASSERT_EQ(0, writer->saveObject(group, 0));
    }
    // One tick of the status clock: the next event is published.
    Status tick()
    {
        // The count is taken before the timer fires, so a quick event cannot slip by unseen. The
        // status of start() must already be recorded, or it would be taken for this tick's.
        const size_t before = recorder->count();
        manager->fireTimer();
        EXPECT_TRUE(recorder->waitForCount(before + 1));
        return recorder->last();
    }
    // Ticks until the published status satisfies pred.
    template <class Pred>
    bool tickUntil(Pred pred)
    {
        // Saves and progress events are applied on other threads, so one tick may still show the
        // old state. On success the matching status is the last one recorded, which is why callers
        // go on to read recorder->last().
        for (int i = 0; i < 200; ++i)
            if (pred(tick()))
                return true;
        return false;
    }

    bool configured = true;
    std::atomic<int32_t> bucket{7};
    std::atomic<bool> statusFails{false};
    // Declared before the manager, so it outlives the sessions that count themselves in it.
    std::atomic<int> sessions{0};
    OvTestMemVolume volume;
    OvThreadTaskManager eventTasks;
    OvThreadTaskManager writerTasks;
    std::unique_ptr<OvDatastoreSession> writer;
    std::unique_ptr<StatusRecorder> recorder;
    std::unique_ptr<OvSyncStatusManager> manager;
    std::mutex armLock;
    std::condition_variable armChanged;
    std::vector<int> armed;
};

TEST_F(OvSyncStatusManagerTest, AnUploadsProgressLowersTheBacklogAndListsItAsActive)
{
    // The character '-' is 0x2D and '/' is 0x2F, which puts the path of the next group between
    // this group's path and that of its v1 entry.
    save(L"/ov/7/g", 1000);
    // Sorts between "/ov/7/g" and "/ov/7/g/v1": must neither hide g's entry
    // from its removal nor be removed with it.
    save(L"/ov/7/g-x", 10);
    save(L"/ov/7/quota", 500, true);
    manager->start();
    ASSERT_TRUE(recorder->waitForCount(1)) << "the first status goes out at start";
    EXPECT_TRUE(recorder->last().connected);

    ASSERT_TRUE(tickUntil([](const Status& e) { return e.uploadCount == 2; }));
    Status status = recorder->last();
    // 1000 for g and 10 for g-x; the 500 of the quota group is left out of the bytes and of the
    // count of 2.
    EXPECT_EQ(1010, status.uploadBytes) << "the over-quota group adds nothing";
    EXPECT_TRUE(status.uploads.empty()) << "no progress yet: pending, not active";
    {
        // The inner scope destroys the dump before its file is read.
        OvTempDir dir;
        {
            OvAuditDump dump;
            ASSERT_TRUE(dump.begin(dir.wfile("audit.xml")));
            manager->dumpStatus(dump);
        }
        const std::string xml = ovTestReadFile(dir.file("audit.xml"));
        EXPECT_NE(std::string::npos, xml.find("<syncstatus_manager connected=\"1\" metasync=\"0\" running=\"1\""));
        EXPECT_NE(std::string::npos, xml.find("uploading=\"1010\""));
        EXPECT_NE(std::string::npos, xml.find("<pending_uploads size=\"2\""));
        EXPECT_EQ(std::string::npos, xml.find("<active_uploads"));
    }

    // Reports 400 of 1000 bytes sent, so the backlog falls from 1010 to 610 while the count of
    // uploads stays at 2.
    OvPlatformEventManager::instance()->publish(new OvFileTransferStatusEvent(OvPath(L"/ov/7/g"), L"v1", 0, 400, 1000));
    ASSERT_TRUE(tickUntil([](const Status& e) { return !e.uploads.empty(); }));
    status = recorder->last();
    EXPECT_EQ(610, status.uploadBytes);
    ASSERT_EQ(1u, status.uploads.size());
    EXPECT_EQ(400, status.uploads[0].getOffset());
    EXPECT_EQ(L"v1", status.uploads[0].getKey());

    // The group goes: its entries leave the status.
    save(L"/ov/7/g", 1000, false, true);
    ASSERT_TRUE(tickUntil([](const Status& e) { return e.uploadCount == 1; }));
    // Of the 610 bytes left, 600 belonged to g and go with it; the 10 of g-x stay.
    EXPECT_EQ(10, recorder->last().uploadBytes);
    EXPECT_TRUE(recorder->last().uploads.empty());
}

// An upload lane may push a version before the query's word of its group
// reaches the status thread, and the group may be saved again while its
// upload is held: the upload is listed with its progress all the same.
TEST_F(OvSyncStatusManagerTest, AnUploadsProgressOutlivesTheOrderOfItsGroupsUpdates)
{
    manager->start();
    ASSERT_TRUE(recorder->waitForCount(1));
    OvTestLogCapture log(OvSyncStatusManager::s_plog, 8);
    OvPlatformEventManager::instance()->publish(new OvFileTransferStatusEvent(OvPath(L"/ov/7/h"), L"v1", 0, 400, 1000));
    // The log line shows that the manager has taken the progress event. Without this wait the
    // group saved next could overtake it, and the early order would not be tested.
    ASSERT_TRUE(log.waitForCount(L"notifyUploadStatus: /ov/7/h/v1", 1));

    // The group comes: listed at once with what has gone.
    save(L"/ov/7/h", 1000);
    ASSERT_TRUE(tickUntil([](const Status& e) { return !e.uploads.empty(); })) << "the early progress was lost";
    Status status = recorder->last();
    EXPECT_EQ(1u, status.uploadCount);
    // The 1000 bytes of the group less the 400 reported before it was known.
    EXPECT_EQ(600, status.uploadBytes);
    ASSERT_EQ(1u, status.uploads.size());
    EXPECT_EQ(400, status.uploads[0].getOffset());

    // Saved again (renamed) while the upload makes no progress: still
    // listed, under its new name, with its progress.
    save(L"/ov/7/h", 1000, false, false, L"renamed");
    EXPECT_TRUE(tickUntil([](const Status& e) {
        return e.uploads.size() == 1 && e.uploads[0].getDisp() == L"renamed" && e.uploads[0].getOffset() == 400;
    })) << "the update dropped the held upload from the list";
    EXPECT_EQ(600, recorder->last().uploadBytes);

    // A new version of another size is another upload: it starts at 0.
    save(L"/ov/7/h", 2000, false, false, L"bigger");
    // The full 2000 and not 1600: the 400 bytes belonged to the version of size 1000.
    EXPECT_TRUE(tickUntil([](const Status& e) { return e.uploadCount == 1 && e.uploadBytes == 2000; }));
    EXPECT_TRUE(recorder->last().uploads.empty());

    // Progress of an upload that ends before its group is shown leaves
    // nothing behind.
    OvPlatformEventManager::instance()->publish(new OvFileTransferStatusEvent(OvPath(L"/ov/7/k"), L"v1", 0, 50, 100));
    // An offset equal to the total, 100 of 100, ends the upload.
    OvPlatformEventManager::instance()->publish(new OvFileTransferStatusEvent(OvPath(L"/ov/7/k"), L"v1", 0, 100, 100));
    // Waits for both messages, so that the end has been handled before the group appears.
    ASSERT_TRUE(log.waitForCount(L"notifyUploadStatus: /ov/7/k/v1", 2));
    save(L"/ov/7/k", 100);
    // The two are h, in its larger version, and k, which counts as pending but is not listed as
    // active.
    EXPECT_TRUE(tickUntil([](const Status& e) { return e.uploadCount == 2; }));
    EXPECT_TRUE(recorder->last().uploads.empty()) << "k's finished upload was taken for one under way";
}

TEST_F(OvSyncStatusManagerTest, OneStatusPerSecondOfTheClockAndNoneAfterStop)
{
    manager->start();
    ASSERT_TRUE(recorder->waitForCount(1));
    for (int i = 0; i < 3; ++i)
        tick();
    // One status from start() and one for each of the three ticks.
    EXPECT_EQ(4u, recorder->count());
    {
        // The timer is armed right after the event goes out.
        std::unique_lock<std::mutex> guard(armLock);
        // The result of the wait is not checked, because the comparison below fails and prints the
        // list if an entry is missing.
        armChanged.wait_for(guard, std::chrono::seconds(10), [&] { return armed.size() >= 4; });
        EXPECT_EQ(std::vector<int>(4, 1), armed) << "every publication arms the next one second later";
    }

    manager->stop();
    EXPECT_FALSE(manager->isRunning());
    // A timer that was already armed may fire after a stop; it must publish nothing. The canary
    // follows it, so a status sent by this call would be queued ahead and counted below.
    manager->fireTimer();
    OvPlatformEventManager::instance()->publish(new OvFileSystemScanEvent());
    ASSERT_TRUE(recorder->waitForCanaries(1));
    EXPECT_EQ(4u, recorder->count());
}

TEST_F(OvSyncStatusManagerTest, WithoutASyncConfigurationNothingStarts)
{
    configured = false;
    manager->start();
    EXPECT_FALSE(manager->isRunning());
    OvPlatformEventManager::instance()->publish(new OvFileSystemScanEvent());
    ASSERT_TRUE(recorder->waitForCanaries(1));
    EXPECT_EQ(0u, recorder->count());
}

TEST_F(OvSyncStatusManagerTest, AFailedStartLeavesNothingRunningAndCanBeRetried)
{
    // breakStart alters a field that an environment hook reads, and message is the text of the
    // exception that start() must then let through.
    struct Case {
        const char* name;
        std::function<void()> breakStart;
        OvString message;
    };
    const std::vector<Case> cases = {
        {"no bucket yet: before the query opens", [&] { bucket = -1; }, L"bucket ID not available"},
        {"sync status unreadable: with the query open and the listeners made", [&] { statusFails = true; },
         L"sync status unreadable"},
    };
    // Gives the query an upload to report, so that the case failing after the query has opened has
    // something to clear away.
    save(L"/ov/7/g", 1000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.breakStart();
        EXPECT_EQ(c.message, ovTestMessageOf<OvException>([&] { manager->start(); }));
        EXPECT_FALSE(manager->isRunning());
        EXPECT_EQ(nullptr, manager->getTaskManager()) << "the StatusMgr thread was stopped and freed";
        EXPECT_EQ(0, sessions.load()) << "the session was closed and freed";
        EXPECT_EQ(0u, volume.openQueryCount());
        EXPECT_EQ(0u, manager->getPendingUploadCount()) << "what the query reported before the failure is gone";
        EXPECT_EQ(0, manager->getUploading());
        // Events sent now reach no listener of the failed start: the canary,
        // sent after it, arrives and no status was published.
        const size_t published = recorder->count();
        OvPlatformEventManager::instance()->publish(new OvFileSystemScanEvent());
        manager->fireTimer();
        ASSERT_TRUE(recorder->waitForCanaries(1));
        EXPECT_EQ(published, recorder->count());

        // Mended, the next start runs in full.
        bucket = 7;
        statusFails = false;
        manager->start();
        ASSERT_TRUE(manager->isRunning());
        ASSERT_TRUE(recorder->waitForCount(published + 1));
        ASSERT_TRUE(tickUntil([](const Status& e) { return e.uploadCount == 1; }));
        // Also 1000 in the second case: a new start builds the backlog afresh instead of adding to
        // that of the run before.
        EXPECT_EQ(1000, recorder->last().uploadBytes);
        EXPECT_EQ(1, sessions.load());
        manager->stop();
        EXPECT_EQ(0u, volume.openQueryCount());
    }
}

// The status manager as the process runs it: reading the real sync manager.
class OvSyncStatusManagerOnSyncTest : public OvSyncFixture {
protected:
    // Runs before the base's SetUp, when the client volume is not yet mounted, so the manager is
    // only built here and each test starts it. The timer hook does nothing, which leaves tick() as
    // the only clock.
    OvSyncStatusManagerOnSyncTest() : eventTasks(L"status-sync-events", nullptr)
    {
        eventTasks.setNumThreads(1);
        eventTasks.start();
        recorder = std::make_unique<StatusRecorder>(&eventTasks);
        OvSyncStatusManager::Environment env;
        env.armTimer = [](OvSyncStatusManager&, int) {};
        status = std::make_unique<OvSyncStatusManager>(env);
    }
    // The base's TearDown has already run by now, so the sync manager was reset and the volumes
    // dropped while this status manager still existed.
    ~OvSyncStatusManagerOnSyncTest() override
    {
        status.reset();
        recorder.reset();
        eventTasks.stop();
    }
    Status tick()
    {
        const size_t before = recorder->count();
        status->fireTimer();
        EXPECT_TRUE(recorder->waitForCount(before + 1));
        return recorder->last();
    }

    OvThreadTaskManager eventTasks;
    std::unique_ptr<StatusRecorder> recorder;
    std::unique_ptr<OvSyncStatusManager> status;
};

// Sync is connected before the status manager starts, so no later event announces the connection:
// the first status has to read the state as it stands.
TEST_F(OvSyncStatusManagerOnSyncTest, StartedAfterTheChannelOpenedItSaysConnectedUntilSyncStops)
{
    serverSave(L"/ov/7/seed");
    startConnected();
    ASSERT_TRUE(ovEventually([&] { return sync().isConnected(); }));

    status->start();
    ASSERT_TRUE(status->isRunning());
    ASSERT_TRUE(recorder->waitForCount(1));
    EXPECT_TRUE(recorder->last().connected) << "the first status carries the connection made before the start";
    EXPECT_TRUE(tick().connected);

    sync().stop();
    bool disconnected = false;
    // The stop arrives asynchronously, so a few statuses may still say connected; up to 200 ticks
    // are allowed.
    for (int i = 0; i < 200 && !disconnected; ++i)
        disconnected = !tick().connected;
    EXPECT_TRUE(disconnected) << "a stop of sync reaches the status through the sync event";
}

// The reverse order: the first status is published while sync is not running, and a later one has
// to pick up the connection.
TEST_F(OvSyncStatusManagerOnSyncTest, StartedBeforeSyncItFollowsTheConnection)
{
    serverSave(L"/ov/7/seed");
    status->start();
    ASSERT_TRUE(recorder->waitForCount(1));
    EXPECT_FALSE(recorder->last().connected);

    startConnected();
    bool connected = false;
    for (int i = 0; i < 200 && !connected; ++i)
        connected = tick().connected;
    EXPECT_TRUE(connected);
}

} // namespace
