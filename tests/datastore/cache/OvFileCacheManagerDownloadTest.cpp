// The file cache manager's references and download queue against a fake
// file syncer: it watches the datastore for versions marked for download
// (and for marks taken back), and completes or fails them on command as the
// file channel would report them.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <unistd.h>

#include "OvClientFileStart.h"
#include "OvDatastoreSession.h"
#include "OvFileCache.h"
#include "OvFileCacheTestUtil.h"
#include "OvFileRefListener.h"
#include "OvFileReference.h"
#include "OvQuery.h"
#include "OvQueryListener.h"
#include "OvTaskGroup.h"
#include "OvTestOp.h"
#include "OvTestPatience.h"
#include "OvThreadTaskManager.h"
#include "OvTransferLimits.h"

namespace {

// A memory volume one of whose saves can be made to fail.
class FailOnceVolume : public OvTestMemVolume {
public:
    using OvTestMemVolume::OvTestMemVolume;
    // Arms one failure for the record at this path. It stays armed while other paths are saved,
    // and a second call replaces the first.
    void failNextSave(const OvPath& path, OvVolumeStatus status)
    {
        std::lock_guard<std::mutex> guard(m_failMutex);
        m_failPath = path.getPath();
        m_failStatus = status;
    }
    OvVolumeStatus saveRecord(const OvAuthToken& token, OvRecord& record, uint32_t flags) override
    {
        {
            std::lock_guard<std::mutex> guard(m_failMutex);
            // An empty path means nothing is armed. Clearing it before returning makes the failure
            // happen once, and since the base class is not called the record is not stored either.
            if (!m_failPath.empty() && OvDatastoreObject::getRecordPath(record).getPath() == m_failPath) {
                m_failPath.clear();
                return m_failStatus;
            }
        }
        return OvTestMemVolume::saveRecord(token, record, flags);
    }

private:
    std::mutex m_failMutex;
    OvString m_failPath;
    OvVolumeStatus m_failStatus = 0;
};

// Collects what the manager posts; waits for it with the test's patience.
class RecordingRefListener : public OvFileRefListener {
public:
    explicit RecordingRefListener(OvTaskManagerProvider* session) : OvFileRefListener(session) {}
    // Cancelling has to happen in this destructor: by the time the base class is destroyed, the
    // mutex and the vectors the handlers use are already gone.
    ~RecordingRefListener() override { cancel(); }
    // Keeps the reference alive in refs. The cache entry therefore stays referenced until the test
    // releases it or clears the vector.
    void handleFileRef(std::unique_ptr<OvFileReference> reference) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        refs.push_back(std::move(reference));
        m_changed.notify_all();
    }
    void handleError(std::unique_ptr<OvFileGroup> group, const OvString& key) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        errors.push_back(key);
        m_changed.notify_all();
    }
    // True once refs + errors reach count.
    bool waitFor(size_t count)
    {
        // Counts references and errors together, so an unexpected failure ends the wait at once
        // instead of using up the patience. The caller then checks which of the two arrived; false
        // means the time ran out.
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kTestPatience, [&] { return refs.size() + errors.size() >= count; });
    }
    // What has arrived so far, once every queued callback has run.
    size_t delivered()
    {
        // Drain first, lock second: the handlers take the same mutex, so waiting for them while
        // holding it would deadlock. This is what lets a test claim that nothing was delivered,
        // which waitFor cannot show.
        getTaskGroup()->waitForAllTasks();
        std::lock_guard<std::mutex> guard(m_mutex);
        return refs.size() + errors.size();
    }
    // Read by the tests without the mutex, so look at them only after waitFor or delivered has
    // returned and no further callback is expected.
    std::vector<std::unique_ptr<OvFileReference>> refs;
    std::vector<OvString> errors;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

// Sees every saved file group and reports, in order, each version newly
// marked "download_requested" ("start <version path>") and each mark taken
// back ("cancel <version path>"), as the file syncer reacts to them.
class FakeFileSyncer : public OvQueryListener {
public:
    // The query is opened last, in the body, when the mutex, the sets and the counter are already
    // constructed; an update may arrive as soon as it is open.
    explicit FakeFileSyncer(OvDatastoreSession* session) : OvQueryListener(session), m_query(session)
    {
        m_query.setName(L"fake file syncer");
        m_query.setPath(OvPath(L"/"));
        m_query.addTypeTestSpec(OvFileGroup().OvObject::getObjectType(), nullptr, -1, 0);
        m_query.open(this, OvQuery::NOTIFY_LIVE_NO_SCAN, false);
    }
    // Closes the query before cancelling, so no new updates are queued behind the cancel, and does
    // both while the members used by handleUpdate still exist.
    ~FakeFileSyncer() override
    {
        m_query.close();
        cancel();
    }
    // Compares the marks in the saved group with the set of running transfers and records only the
    // differences. Saving a marked version again, as partial() does, finds it requested and
    // running, matches neither branch and adds no event.
    void handleUpdate(std::unique_ptr<OvDatastoreObject> object, std::unique_ptr<OvRecordChanges>, bool) override
    {
        auto* group = dynamic_cast<OvFileGroup*>(object.get());
        if (!group)
            return;
        std::lock_guard<std::mutex> guard(m_mutex);
        group->forEachFileInfo([&](const OvString& key, OvFileInfo& info) {
            const OvString path = OvFileGroup::makeFileInfoPath(group->getPath(), key);
            const bool running = m_running.count(path) != 0;
            // A version already held is not started even if its mark is still set. That covers the
            // save in complete(), which stores the held version before the manager has taken the
            // mark back.
            if (info.isDownloadRequested() && !info.haveLocalCopy() && !running) {
                m_running.insert(path);
                m_events.push_back("start " + ovToOsString(path));
                ++m_starts;
                m_changed.notify_all();
            } else if (!info.isDownloadRequested() && running) {
                m_running.erase(path);
                m_events.push_back("cancel " + ovToOsString(path));
            }
            return true;
        });
    }
    // True once count versions have been marked in all.
    bool waitForStarts(size_t count)
    {
        // The count runs from construction and is not reset by clear(), so 2 means the first start
        // plus one more.
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kTestPatience, [&] { return m_starts >= count; });
    }
    // The events so far, once every save before the call has been seen.
    std::vector<std::string> events()
    {
        // Drains before locking, because handleUpdate needs the mutex to finish.
        getTaskGroup()->waitForAllTasks();
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_events;
    }
    // Waits for pending updates first, or an event of an earlier case could land after the
    // clearing. The running set and the start count are left as they are.
    void clear()
    {
        getTaskGroup()->waitForAllTasks();
        std::lock_guard<std::mutex> guard(m_mutex);
        m_events.clear();
    }
    // The transfer has ended: it no longer runs for this version.
    void forget(const OvString& path)
    {
        // The drain lets a start still in the queue be recorded before the erase. Otherwise it
        // would enter the path after the transfer had ended, and the next unmarked save would be
        // reported as a cancel.
        getTaskGroup()->waitForAllTasks();
        std::lock_guard<std::mutex> guard(m_mutex);
        m_running.erase(path);
    }

private:
    OvQuery m_query;
    std::mutex m_mutex;
    std::set<OvString> m_running;
    std::vector<std::string> m_events;
    size_t m_starts = 0;
    std::condition_variable m_changed;
};

// Gives the same text as the paths in the syncer's events and in active(), so the three can be
// compared directly.
std::string versionText(const OvTestCachedVersion& v)
{
    return ovToOsString(OvFileGroup::makeFileInfoPath(v.group.getPath(), v.key));
}

// Fixture with a memory volume, real files in a temporary directory, the manager singleton and the
// fake syncer. A typical case makes a version with remote(), asks for it with request(), and then
// plays the file channel with partial(), complete() or fail().
class FileCacheManagerDownloadTest : public ::testing::Test {
protected:
    // The raw volume pointer is taken before ownership moves to the volume manager; tests use it
    // later to inject a failed save. The volume has to be active before the store, the session and
    // the manager are set up on it.
    void SetUp() override
    {
        auto volume = std::make_unique<FailOnceVolume>(7);
        m_volume = volume.get();
        OvVolumeManager::instance()->addVolume(std::move(volume), OvPath(L"/"));
        OvVolumeManager::instance()->activateVolume(m_volume, OvPath(L"/"));
        m_store = std::make_unique<OvFileCacheTestStore>(m_dir, *m_volume);
        m_session.open(ovFileCacheTestToken());
        startManager();
        m_syncer = std::make_unique<FakeFileSyncer>(&m_session);
    }
    // Takes things down against the order of SetUp. The syncer and the listeners work through the
    // session, and the listeners may still hold references into the cache, so they go before the
    // manager and the session. Dropping the volumes clears the global state for the next test.
    void TearDown() override
    {
        m_syncer.reset();
        m_listeners.clear();
        OvFileCacheManager::resetInstance();
        m_session.close();
        OvVolumeManager::instance()->dropVolumes();
    }

    // Separate from SetUp so that a test can reset the manager and start it again on the same
    // directory and volume, as a new process would.
    void startManager()
    {
        ASSERT_EQ(0, OvClientFileStart::enableFileCache(OvPath(m_dir.wpath()), OvClientFileStart::kStartModeMemory));
        manager().start();
        manager().setCacheLimit(L"small_file", kLimit);
        // These cases follow one download at a time through the queue; the
        // several-at-once case raises the limit itself.
        manager().setActiveDownloadLimit(1);
    }
    // Looks the instance up each time, so it stays right after resetInstance(); do not keep the
    // result across a restart.
    OvFileCacheManager& manager() { return OvFileCacheManager::instance(); }
    OvFileCache& cache() { return *manager().getCache(L"small_file"); }

    // A version the server has and this computer lacks.
    OvTestCachedVersion remote(const std::string& name, int64_t size, const OvString& cacheName = L"small_file")
    {
        // Adds the version as a present file first and then takes it away: the file is deleted,
        // and the record loses its local copy, size and storage key. What remains is a version
        // with a total size and nothing on this disk.
        OvTestCachedVersion v = m_store->add(name, size, true, cacheName);
        ::unlink(v.file.c_str());
        OvFileInfo* info = v.group.getFileInfo(v.key);
        info->setHaveLocalCopy(false);
        info->setLocalSize(0);
        info->setStorageKey(OvString());
        EXPECT_EQ(OvVolume::VOL_STATUS_OK, m_store->save(v.group));
        return v;
    }
    // The vector holds pointers, so a returned reference stays valid when later calls make the
    // vector grow.
    RecordingRefListener& newListener()
    {
        m_listeners.push_back(std::make_unique<RecordingRefListener>(&m_session));
        return *m_listeners.back();
    }
    // Returns what the manager answers: true when the request was served or queued, false when it
    // was refused, with the reason in error if the caller passes one.
    bool request(const OvTestCachedVersion& v, RecordingRefListener& listener, int32_t priority,
                 bool resumable = false, int32_t* error = nullptr, const OvString& cacheName = L"small_file")
    {
        return manager().getFileReference(v.group.getPath(), &listener, v.key, cacheName, priority, resumable, error);
    }
    // Loads the group afresh. The copy inside the test's version is as old as its creation and
    // lacks the marks, sizes and storage keys saved since, so saving that copy would undo the
    // manager's changes.
    std::unique_ptr<OvFileGroup> stored(const OvTestCachedVersion& v)
    {
        auto group = std::make_unique<OvFileGroup>();
        EXPECT_TRUE(m_store->load(v, *group));
        return group;
    }
    // What the file channel does when the last byte is in: the file at the
    // version's storage key, the version held and saved, the report.
    void complete(const OvTestCachedVersion& v, bool report = true)
    {
        std::unique_ptr<OvFileGroup> group = stored(v);
        OvFileInfo* info = group->getFileInfo(v.key);
        // Empty until a download has been started, so this catches a test that completes a version
        // before its turn. A failed ASSERT leaves just this helper; the calling test runs on.
        ASSERT_FALSE(info->getStorageKey().empty());
        std::ofstream(fileOf(info->getStorageKey()), std::ios::binary)
            << std::string(static_cast<size_t>(info->getTotalSize()), 'd');
        info->setLocalSize(info->getTotalSize());
        info->setHaveLocalCopy(true);
        // Must come before the save and the report. Once the transfer is forgotten, the manager's
        // later removal of the mark is an ordinary end and not a "cancel" event.
        m_syncer->forget(OvFileGroup::makeFileInfoPath(v.group.getPath(), v.key));
        ASSERT_EQ(OvVolume::VOL_STATUS_OK, m_store->save(*group));
        // With report false the file and the record are whole but the manager has not been told,
        // which is the state left by a run that ends between the two steps.
        if (report)
            manager().notifyDownloadComplete(std::move(group), v.key);
    }
    // The overload that takes the group reports a transfer's own failure. Tests call the one that
    // takes a path directly, for the end of a transfer that was taken back.
    void fail(const OvTestCachedVersion& v, bool fatal)
    {
        m_syncer->forget(OvFileGroup::makeFileInfoPath(v.group.getPath(), v.key));
        manager().notifyDownloadFailed(stored(v), v.key, fatal);
    }
    // Bytes written so far of a transfer, recorded as the channel does.
    void partial(const OvTestCachedVersion& v, int64_t bytes)
    {
        // Works on the stored group so that the download mark set by the manager survives this
        // save.
        std::unique_ptr<OvFileGroup> group = stored(v);
        OvFileInfo* info = group->getFileInfo(v.key);
        ASSERT_FALSE(info->getStorageKey().empty());
        // Rewrites the file from the start, so bytes is the total so far and not an addition to an
        // earlier call.
        std::ofstream(fileOf(info->getStorageKey()), std::ios::binary) << std::string(static_cast<size_t>(bytes), 'p');
        info->setLocalSize(bytes);
        ASSERT_EQ(OvVolume::VOL_STATUS_OK, m_store->save(*group));
    }
    // An empty string means that no download is active.
    std::string active() { return ovToOsString(manager().getActiveDownload()); }
    // Treats a negative answer of the cache as nothing reserved, so tests can compare with 0
    // whether or not the version has an entry.
    int64_t reserved(const OvTestCachedVersion& v)
    {
        return std::max<int64_t>(0, cache().getReserved(v.group.getPath(), v.key));
    }
    // The file behind a storage key, its folder made as the provider would.
    static std::string fileOf(const OvString& storageKey)
    {
        OvPath file;
        EXPECT_EQ(0, OvStorageManager::storageKeyToPath(storageKey, file));
        const std::string name = ovToOsString(file.getPath());
        // An ofstream does not create missing folders; without this the writes in complete() and
        // partial() would fail silently.
        std::filesystem::create_directories(std::filesystem::path(name).parent_path());
        return name;
    }

    // In bytes. Small enough that a test can exceed it by one byte, and large enough for the few
    // versions of 100 to 3000 bytes used elsewhere.
    static constexpr int64_t kLimit = 10000;
    OvTempDir m_dir;
    // Built from m_dir, so it has to be declared after it; members are constructed in order of
    // declaration.
    OvFileCacheTestStorage m_storage{m_dir};
    FailOnceVolume* m_volume = nullptr;
    std::unique_ptr<OvFileCacheTestStore> m_store;
    OvDatastoreSession m_session{OvThreadTaskManager::instance()};
    std::unique_ptr<FakeFileSyncer> m_syncer;
    std::vector<std::unique_ptr<RecordingRefListener>> m_listeners;
};

TEST_F(FileCacheManagerDownloadTest, TwoPrioritiesForOneVersionDownloadOnceAndEachListenerGetsItsReference)
{
    OvTestCachedVersion v = remote("v", 100);
    RecordingRefListener& gui = newListener();
    RecordingRefListener& diff = newListener();
    ASSERT_TRUE(request(v, gui, 3));
    ASSERT_TRUE(request(v, diff, 5));
    // The number a listener carries is not the one requested: 3 gives 0 and 5 gives 2 here.
    EXPECT_EQ(0, gui.getPriority());
    EXPECT_EQ(2, diff.getPriority());
    EXPECT_TRUE(manager().hasPendingDownloads());
    EXPECT_EQ(std::vector<std::string>{"start " + versionText(v)}, m_syncer->events());

    complete(v);
    ASSERT_TRUE(gui.waitFor(1));
    ASSERT_TRUE(diff.waitFor(1));
    ASSERT_EQ(1u, gui.refs.size());
    ASSERT_EQ(1u, diff.refs.size());
    // Two listeners must not share one group object, since each owns its reference and may release
    // it at a different time.
    EXPECT_NE(&gui.refs[0]->getGroup(), &diff.refs[0]->getGroup());
    // One entry with a count of two, one for each listener, not two entries.
    EXPECT_EQ(2, cache().getEntries().at(0).refCount);
    EXPECT_EQ(0, reserved(v));
    // The raised entry is stale once the version is in: no second download.
    EXPECT_EQ(std::vector<std::string>{"start " + versionText(v)}, m_syncer->events());
    EXPECT_FALSE(manager().hasPendingDownloads());
    gui.refs[0]->release();
    diff.refs[0]->release();
    EXPECT_EQ(0, cache().getEntries().at(0).refCount);
}

TEST_F(FileCacheManagerDownloadTest, AHigherPriorityPreemptsTheActiveDownloadWhichResumesAfterIt)
{
    OvTestCachedVersion low = remote("low", 100);
    OvTestCachedVersion high = remote("high", 100);
    RecordingRefListener& waiting = newListener();
    RecordingRefListener& urgent = newListener();
    ASSERT_TRUE(request(low, waiting, 3));
    // Forty of a hundred bytes make a resumption visible: a download begun anew would show a local
    // size other than 40.
    partial(low, 40);
    ASSERT_TRUE(request(high, urgent, 5));
    // The transfer is stopped before the next one starts.
    EXPECT_EQ((std::vector<std::string>{"start " + versionText(low), "cancel " + versionText(low),
                                        "start " + versionText(high)}),
              m_syncer->events());
    EXPECT_EQ(versionText(high), active());
    EXPECT_EQ(5, manager().getActivePriority());
    // The partial file stays for the resumption.
    EXPECT_EQ(40, stored(low)->getFileInfo(low.key)->getLocalSize());
    // The abandoned transfer's end is no failure of the waiting request.
    manager().notifyDownloadFailed(low.group.getPath(), low.key);
    // Draining the callbacks matters here: an error wrongly posted by the report above would
    // otherwise arrive after the check.
    EXPECT_EQ(0u, waiting.delivered());

    complete(high);
    ASSERT_TRUE(urgent.waitFor(1));
    // Nobody asked again for the low version. It went back into the queue when it was pre-empted
    // and takes the freed place with its old priority and its 40 bytes.
    EXPECT_EQ(versionText(low), active());
    EXPECT_EQ(3, manager().getActivePriority());
    EXPECT_EQ(40, stored(low)->getFileInfo(low.key)->getLocalSize());
    complete(low);
    ASSERT_TRUE(waiting.waitFor(1));
    EXPECT_EQ(1u, waiting.refs.size());
    EXPECT_TRUE(waiting.errors.empty());
}

TEST_F(FileCacheManagerDownloadTest, SeveralDownloadsRunAtOnceButTwoVersionsOfOneGroupNever)
{
    manager().setActiveDownloadLimit(kOvTransferLanes);
    std::vector<OvTestCachedVersion> versions;
    // Runs to and including the lane count, which gives one version more than there are slots. The
    // case needs at least two lanes, because versions[1] must be running when it is completed
    // below.
    for (int i = 0; i <= kOvTransferLanes; ++i)
        versions.push_back(remote("v" + std::to_string(i), 100));
    // A second version of the first group: its download would save the
    // group beside the first one's.
    OvTestCachedVersion sibling = versions[0];
    // Same group, other key. The path built from the two is therefore a different version, while a
    // save of either one writes the same record.
    sibling.key = L"!7_99";
    {
        std::unique_ptr<OvFileGroup> group = stored(versions[0]);
        group->addGlobalFile(sibling.key, *group->getFileInfo(versions[0].key));
        ASSERT_EQ(OvVolume::VOL_STATUS_OK, m_store->save(*group));
        // Refreshes the test's copy, which was taken before the second key existed.
        sibling.group = *group;
    }
    // The order of the requests is the point: the sibling stands second in the queue, ahead of
    // versions that have to overtake it while its group is busy.
    ASSERT_TRUE(request(versions[0], newListener(), 3));
    ASSERT_TRUE(request(sibling, newListener(), 3));
    for (int i = 1; i <= kOvTransferLanes; ++i)
        ASSERT_TRUE(request(versions[static_cast<size_t>(i)], newListener(), 3));

    // Every slot busy; the sibling waits for its group, the last for a slot.
    std::vector<std::string> expected;
    // The sibling is absent from the expected starts. Versions 0 up to the lane count less one
    // fill the slots, passing over it without making it lose its place.
    for (int i = 0; i < kOvTransferLanes; ++i)
        expected.push_back("start " + versionText(versions[static_cast<size_t>(i)]));
    EXPECT_EQ(expected, m_syncer->events());
    EXPECT_EQ(static_cast<size_t>(kOvTransferLanes), manager().getActiveDownloads().size());

    // The sibling was queued first, so the freed slot is its.
    complete(versions[0]);
    expected.push_back("start " + versionText(sibling));
    EXPECT_EQ(expected, m_syncer->events());
    complete(versions[1]);
    expected.push_back("start " + versionText(versions[static_cast<size_t>(kOvTransferLanes)]));
    EXPECT_EQ(expected, m_syncer->events());
    EXPECT_TRUE(manager().getActiveDownloads().count(
        OvFileGroup::makeFileInfoPath(sibling.group.getPath(), sibling.key)));

    // Every slot busy again: a higher priority takes the place of one
    // lower download, which goes back to the queue.
    OvTestCachedVersion urgent = remote("urgent", 100);
    ASSERT_TRUE(request(urgent, newListener(), 5));
    const std::vector<std::string> events = m_syncer->events();
    ASSERT_EQ(expected.size() + 2, events.size());
    // Which of the equal lower downloads gives way is left open, so only the kind of event is
    // checked. It must precede the urgent start, or one transfer too many would run for a moment.
    EXPECT_EQ(0u, events[expected.size()].rfind("cancel ", 0)) << events[expected.size()];
    EXPECT_EQ("start " + versionText(urgent), events.back());
    EXPECT_EQ(static_cast<size_t>(kOvTransferLanes), manager().getActiveDownloads().size());
    // With several downloads running, the single-value getters answer for the one of highest
    // priority here.
    EXPECT_EQ(versionText(urgent), active());
    EXPECT_EQ(5, manager().getActivePriority());
}

// Within a priority class the folders the files lie in take turns: a file
// asked for alone in another folder after a folder's worth of files starts
// behind at most one more of them, not behind all, and each folder keeps its
// own order.
TEST_F(FileCacheManagerDownloadTest, FoldersTakeTurnsSoAFileAloneDoesNotWaitBehindAWholeFolder)
{
    // The membership is added to the stored group and saved before any request, because the folder
    // is what the queue takes turns by. The returned version carries the refreshed group.
    auto remoteIn = [&](const std::string& name, const wchar_t* folder) {
        OvTestCachedVersion v = remote(name, 100);
        std::unique_ptr<OvFileGroup> group = stored(v);
        group->addMembership(OvPath(folder), L"filefolder", 0, true);
        EXPECT_EQ(OvVolume::VOL_STATUS_OK, m_store->save(*group));
        v.group = *group;
        return v;
    };
    std::vector<OvTestCachedVersion> tree;
    for (int i = 0; i < 4; ++i)
        tree.push_back(remoteIn("t" + std::to_string(i), L"/ov/7/tree"));
    const OvTestCachedVersion alone = remoteIn("alone", L"/ov/7/other");
    for (const OvTestCachedVersion& v : tree)
        ASSERT_TRUE(request(v, newListener(), 3));
    ASSERT_TRUE(request(alone, newListener(), 3));

    // One download at a time: each completion starts the next in turn.
    const std::vector<const OvTestCachedVersion*> order{&tree[0], &tree[1], &alone, &tree[2], &tree[3]};
    // The first file starts at its request, since nothing else runs. Behind it wait t1, t2, t3 and
    // then alone. The tree has one more turn with t1, the other folder follows with alone, and t2
    // and t3 finish in their own order.
    std::vector<std::string> expected{"start " + versionText(tree[0])};
    EXPECT_EQ(expected, m_syncer->events());
    for (size_t i = 1; i < order.size(); ++i) {
        complete(*order[i - 1]);
        expected.push_back("start " + versionText(*order[i]));
        // Stops at the first mismatch, because the next round would complete a version that is not
        // running. The last file is left active and goes with TearDown.
        ASSERT_EQ(expected, m_syncer->events());
    }
}

TEST_F(FileCacheManagerDownloadTest, CancellingTheOnlyListenerOfTheActiveDownloadStartsTheNext)
{
    OvTestCachedVersion first = remote("first", 100);
    OvTestCachedVersion next = remote("next", 100);
    RecordingRefListener& gone = newListener();
    RecordingRefListener& other = newListener();
    ASSERT_TRUE(request(first, gone, 3));
    ASSERT_TRUE(request(next, other, 2));
    // The listener was the only one waiting, so the download is stopped and its room returned, and
    // the next starts although its priority is lower.
    ASSERT_TRUE(manager().cancelFileRefListener(first.group.getPath(), first.key, &gone));
    // A second cancel finds no such listener and says so.
    EXPECT_FALSE(manager().cancelFileRefListener(first.group.getPath(), first.key, &gone));
    EXPECT_EQ((std::vector<std::string>{"start " + versionText(first), "cancel " + versionText(first),
                                        "start " + versionText(next)}),
              m_syncer->events());
    EXPECT_EQ(versionText(next), active());
    EXPECT_EQ(0, reserved(first));
    EXPECT_EQ(100, reserved(next));
    // A cancelled listener hears nothing, not even an error.
    EXPECT_EQ(0u, gone.delivered());
}

TEST_F(FileCacheManagerDownloadTest, ARequestRightAfterACancelIsNeverFailedByTheAbandonedTransfer)
{
    // The taken-back transfer reports its end before the version is asked
    // for again, or after it (marked anew before the file syncer stopped the
    // old transfer). The new request resumes from the partial file; only a
    // later failure report is the new transfer's own.
    struct Case {
        const char* name;
        bool endsBeforeRequest;
        bool newTransferFails;
    };
    const Case cases[] = {
        {"ends before the new request", true, false},
        {"ends after the new request", false, false},
        {"ends after the new request, which then fails", false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case expects exactly three events, so those of the case before have to go first.
        m_syncer->clear();
        // A new name for each case gives a version with no partial file or earlier failure behind
        // it.
        OvTestCachedVersion v = remote("again" + std::to_string(n++), 100);
        const OvPath groupPath = v.group.getPath();
        RecordingRefListener& cancelled = newListener();
        RecordingRefListener& again = newListener();
        ASSERT_TRUE(request(v, cancelled, 3));
        // Written while the first transfer still runs; the 40 bytes must survive both the cancel
        // and the late report of its end.
        partial(v, 40);
        ASSERT_TRUE(manager().cancelFileRefListener(groupPath, v.key, &cancelled));
        // The queue is empty, so the cancel leaves nothing active.
        EXPECT_EQ("", active());
        // This report belongs to the transfer that was taken back. In the first case it finds
        // nobody waiting; in the others it arrives when the new request already waits for the same
        // path, and must not be counted against it.
        if (c.endsBeforeRequest)
            manager().notifyDownloadFailed(groupPath, v.key);
        ASSERT_TRUE(request(v, again, 3));
        if (!c.endsBeforeRequest)
            manager().notifyDownloadFailed(groupPath, v.key);
        EXPECT_EQ(0u, again.delivered());
        EXPECT_EQ(versionText(v), active());
        EXPECT_EQ((std::vector<std::string>{"start " + versionText(v), "cancel " + versionText(v),
                                            "start " + versionText(v)}),
                  m_syncer->events());
        {
            const std::unique_ptr<OvFileGroup> group = stored(v);
            const OvFileInfo* info = group->getFileInfo(v.key);
            EXPECT_TRUE(info->isDownloadRequested());
            EXPECT_EQ(40, info->getLocalSize());
        }
        if (c.newTransferFails) {
            // The end of the old transfer has been reported and used up by now, so this second
            // report does reach the listener as an error.
            fail(v, false);
            ASSERT_TRUE(again.waitFor(1));
            EXPECT_EQ(1u, again.errors.size());
            EXPECT_EQ("", active());
        } else {
            complete(v);
            ASSERT_TRUE(again.waitFor(1));
            ASSERT_EQ(1u, again.refs.size());
            EXPECT_TRUE(again.errors.empty());
            again.refs[0]->release();
        }
        // Exactly one answer in all, whatever the order of the reports, and none for the cancelled
        // listener.
        EXPECT_EQ(1u, again.delivered());
        EXPECT_EQ(0u, cancelled.delivered());
    }
}

TEST_F(FileCacheManagerDownloadTest, RequestsThatCannotBeServedAreRefusedWithTheirCode)
{
    // One byte over the limit, 10001 against 10000: it could not fit even in an empty cache, so it
    // is refused at once and not queued.
    OvTestCachedVersion big = remote("big", kLimit + 1);
    // Unlike the versions from remote(), this one is not on the server. With its file deleted
    // there is nowhere to fetch it from.
    OvTestCachedVersion local = m_store->add("local", 10, false, L"small_file");
    ::unlink(local.file.c_str());
    OvFileGroup missingGroup;
    missingGroup.setPath(OvPath(L"/ov/7/missing"));
    // The group is not saved anywhere, so the manager has no record to load for its path.
    OvTestCachedVersion missing{missingGroup, L"!7_99", ""};
    struct Case {
        const char* name;
        const OvTestCachedVersion* version;
        int32_t error;
    };
    const Case cases[] = {
        {"larger than the cache", &big, 10},
        {"only here, and its file is gone", &local, -1},
        {"no such group", &missing, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingRefListener& listener = newListener();
        int32_t error = -1;
        EXPECT_FALSE(request(*c.version, listener, 3, false, &error));
        EXPECT_EQ(c.error, error);
        EXPECT_EQ(0u, listener.delivered());
    }
    // A refusal must leave no trace: no version marked for the syncer and no entry in the queue.
    EXPECT_TRUE(m_syncer->events().empty());
    EXPECT_FALSE(manager().hasPendingDownloads());
}

TEST_F(FileCacheManagerDownloadTest, PresentFilesAreServedAtOnceAndADeletedOneIsForgotten)
{
    OvTestCachedVersion cached = m_store->add("cached", 10, true, L"small_file");
    // Belongs to no cache. It is served from its file all the same, and gains no cache entry, so
    // entry 0 below is the other version.
    OvTestCachedVersion loose = m_store->add("loose", 10, true, L"Cache None");
    ASSERT_TRUE(cache().insertUnreferenced(cached.group, cached.key));
    RecordingRefListener& listener = newListener();
    ASSERT_TRUE(request(cached, listener, 3));
    ASSERT_TRUE(request(loose, listener, 3, false, nullptr, L"Cache None"));
    ASSERT_TRUE(listener.waitFor(2));
    EXPECT_EQ(1, cache().getEntries().at(0).refCount);
    // Destroying a reference releases it, without a call to release(); the count goes from 1 to 0.
    listener.refs.clear();
    EXPECT_EQ(0, cache().getEntries().at(0).refCount);

    std::unique_ptr<OvFileReference> reference;
    bool inCache = false;
    ASSERT_TRUE(manager().getCachedFileReference(cached.group.getPath(), reference, cached.key, inCache));
    EXPECT_TRUE(inCache);
    // Released before the file is deleted, so the entry is unreferenced when the manager finds the
    // file gone.
    reference.reset();

    ::unlink(cached.file.c_str());
    // The lookup itself notices the missing file. It answers false, takes the entry out of the
    // cache and corrects the record, so a later request sees a version that is not held.
    EXPECT_FALSE(manager().getCachedFileReference(cached.group.getPath(), reference, cached.key, inCache));
    EXPECT_EQ(nullptr, reference);
    const std::unique_ptr<OvFileGroup> infoGroup = stored(cached);
    const OvFileInfo* info = infoGroup->getFileInfo(cached.key);
    EXPECT_FALSE(info->haveLocalCopy());
    EXPECT_EQ(0, info->getLocalSize());
    EXPECT_FALSE(cache().isCached(cached.group.getPath(), cached.key));
    // Neither serving a present file nor forgetting a deleted one marks a version for download.
    EXPECT_TRUE(m_syncer->events().empty());
}

TEST_F(FileCacheManagerDownloadTest, ACompletionThatCannotBeBookedStillAnswersAndTheQueueGoesOn)
{
    struct Case {
        const char* name;
        bool saveFails;
    };
    // Two ways for the booking to go wrong after the bytes are in. If the save fails the listener
    // gets an error; if the version is already cached it still gets its reference.
    const Case cases[] = {{"save answers 2", true}, {"already in the cache", false}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OvTestCachedVersion v = remote("v" + std::to_string(n), 100);
        OvTestCachedVersion next = remote("next" + std::to_string(n++), 100);
        RecordingRefListener& waiting = newListener();
        RecordingRefListener& queued = newListener();
        ASSERT_TRUE(request(v, waiting, 3));
        ASSERT_TRUE(request(next, queued, 3));
        ASSERT_EQ(versionText(v), active());
        if (c.saveFails) {
            complete(v, false);
            // Armed after complete(v, false), whose own save of this path would otherwise use up
            // the failure meant for the manager.
            m_volume->failNextSave(v.group.getPath(), 2);
            manager().notifyDownloadComplete(stored(v), v.key);
        } else {
            complete(v, false);
            // Puts the version into the cache ahead of the manager, which then finds it there when
            // the completion is reported.
            ASSERT_TRUE(cache().insertUnreferenced(*stored(v), v.key));
            manager().notifyDownloadComplete(stored(v), v.key);
        }
        ASSERT_TRUE(waiting.waitFor(1));
        EXPECT_EQ(c.saveFails ? 0u : 1u, waiting.refs.size());
        EXPECT_EQ(c.saveFails ? 1u : 0u, waiting.errors.size());
        // The next download has to start in both cases; a completion that cannot be booked must
        // not keep the slot or the reservation.
        EXPECT_EQ(versionText(next), active());
        EXPECT_EQ(0, reserved(v));
        complete(next);
        ASSERT_TRUE(queued.waitFor(1));
        // The listeners live until TearDown, so their references are dropped here to leave nothing
        // held for the next case.
        waiting.refs.clear();
        queued.refs.clear();
    }
}

TEST_F(FileCacheManagerDownloadTest, ADiscardedQueueEntryGivesItsReservationBack)
{
    OvTestCachedVersion running = remote("running", 1000);
    OvTestCachedVersion v = remote("v", 3000);
    OvTestCachedVersion other = remote("other", 2000);
    RecordingRefListener& first = newListener();
    RecordingRefListener& low = newListener();
    RecordingRefListener& raised = newListener();
    RecordingRefListener& third = newListener();
    ASSERT_TRUE(request(running, first, 5));
    ASSERT_TRUE(request(v, low, 3));
    ASSERT_TRUE(request(v, raised, 4));
    ASSERT_TRUE(request(other, third, 4));
    const int64_t before = cache().getLocked();
    // Room is reserved when a download starts, not when it is queued: of 1000, 3000 and 2000
    // requested bytes only the running 1000 count.
    EXPECT_EQ(1000, before);
    // v's raised entry is met after its listener went: it is discarded, and
    // other (next at 4) starts with v's room free again.
    ASSERT_TRUE(manager().cancelFileRefListener(v.group.getPath(), v.key, &raised));
    complete(running);
    ASSERT_TRUE(first.waitFor(1));
    EXPECT_EQ(versionText(other), active());
    EXPECT_EQ(0, reserved(v));
    EXPECT_EQ(1000 + 2000, cache().getLocked()); // running, held by first, and other
    // Nobody waits for v any more: its last entry reserves nothing.
    ASSERT_TRUE(manager().cancelFileRefListener(v.group.getPath(), v.key, &low));
    complete(other);
    ASSERT_TRUE(third.waitFor(1));
    first.refs.clear();
    third.refs.clear();
    // Both finished files are unreferenced now and nothing is being downloaded. Anything above 0
    // would be room still reserved for v.
    EXPECT_EQ(0, cache().getLocked());
    EXPECT_EQ("", active());
    EXPECT_FALSE(manager().hasPendingDownloads());
}

TEST_F(FileCacheManagerDownloadTest, ResumableFailuresAreRetriedAfterADoublingDelayCappedAtTwoHours)
{
    // An hour a second: no retry falls due while the table is built.
    manager().setRetryTimeUnit(ACE_Time_Value(3600));
    OvTestCachedVersion v = remote("v", 100);
    RecordingRefListener& listener = newListener();
    ASSERT_TRUE(request(v, listener, 0, true));
    const OvString path = OvFileGroup::makeFileInfoPath(v.group.getPath(), v.key);
    // The delay is 2 to the power of the failure count plus one: 4 after the first failure and
    // 4096 after the eleventh. The twelfth would give 8192 and is cut to 7200.
    const int64_t expected[] = {4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 7200, 7200};
    for (int failure = 1; failure <= 13; ++failure) {
        SCOPED_TRACE(failure);
        // Records progress before each failure. It also needs the storage key to have survived the
        // failure before, since partial() stops on an empty one.
        partial(v, 10);
        fail(v, false);
        const auto retries = manager().getDownloadRetries();
        ASSERT_EQ(1u, retries.count(path));
        // Each entry holds the count of failures and the delay in units; the delay is counted in
        // setRetryTimeUnit's unit and not necessarily in seconds.
        EXPECT_EQ(failure, retries.at(path).first);
        EXPECT_EQ(expected[failure - 1], retries.at(path).second);
        EXPECT_EQ(expected[failure - 1], OvFileCacheManager::retryDelaySeconds(failure));
    }
    // Doubling without a bound would reach 2 to the power of 31 here, more than a signed 32-bit
    // integer holds, so the cap has to take effect before that.
    EXPECT_EQ(7200, OvFileCacheManager::retryDelaySeconds(30));
    ASSERT_TRUE(listener.waitFor(1));
    // Thirteen failures but one error: the listener was answered by the first and no longer waits
    // during the others.
    EXPECT_EQ(1u, listener.errors.size());
    // The partial file and its record stay for the retry.
    const std::unique_ptr<OvFileGroup> infoGroup = stored(v);
    const OvFileInfo* info = infoGroup->getFileInfo(v.key);
    EXPECT_TRUE(info->isResumableDownloadRequested());
    EXPECT_EQ(10, info->getLocalSize());
    std::unique_ptr<OvFileReference> reference;
    bool inCache = false;
    // A partial file must not be handed out as if it were the whole version.
    EXPECT_FALSE(manager().getCachedFileReference(v.group.getPath(), reference, v.key, inCache));
}

TEST_F(FileCacheManagerDownloadTest, ARetryFallsDueAndItsCompletionIsBookedForTheManagerOnly)
{
    // A unit of 1000 microseconds, so the first delay of 4 units is 4 ms and the test need not
    // wait for real seconds.
    manager().setRetryTimeUnit(ACE_Time_Value(0, 1000));
    OvTestCachedVersion v = remote("v", 100);
    RecordingRefListener& listener = newListener();
    ASSERT_TRUE(request(v, listener, 3, true));
    partial(v, 30);
    fail(v, false);
    ASSERT_TRUE(listener.waitFor(1));
    EXPECT_EQ(1u, listener.errors.size());
    // 4 ms later the retry asks again, under the manager's own listener.
    ASSERT_TRUE(m_syncer->waitForStarts(2));
    ASSERT_EQ(versionText(v), active());
    // The retry runs at 0, whatever the priority of the first request (3 here), so it gives way to
    // what a listener asks for.
    EXPECT_EQ(0, manager().getActivePriority());
    EXPECT_EQ(30, stored(v)->getFileInfo(v.key)->getLocalSize());
    complete(v);
    EXPECT_TRUE(manager().getDownloadRetries().empty());
    EXPECT_TRUE(cache().isCached(v.group.getPath(), v.key));
    // Dropping the resumable mark matters at the next start, where versions still carrying it are
    // requested again.
    EXPECT_FALSE(stored(v)->getFileInfo(v.key)->isResumableDownloadRequested());
    std::unique_ptr<OvFileReference> reference;
    bool inCache = false;
    EXPECT_TRUE(manager().getCachedFileReference(v.group.getPath(), reference, v.key, inCache));
    // Still the one error. The first listener was answered then and is not told of the later
    // success.
    EXPECT_EQ(1u, listener.delivered());
}

TEST_F(FileCacheManagerDownloadTest, FailuresKeepOrDropThePartialFileByKind)
{
    // Hours instead of seconds, so that the retry booked in the first case does not start while
    // the others run.
    manager().setRetryTimeUnit(ACE_Time_Value(3600));
    struct Case {
        const char* name;
        bool resumable;
        bool fatal;
        bool retried;
        bool fileKept;
    };
    // The file is dropped by a fatal failure alone; a retry needs both a resumable request and a
    // failure that is not fatal. The middle case keeps its 25 bytes without a retry, ready for a
    // later request.
    const Case cases[] = {
        {"resumable, not fatal", true, false, true, true},
        {"not resumable, not fatal", false, false, false, true},
        {"resumable, fatal", true, true, false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OvTestCachedVersion v = remote("v" + std::to_string(n++), 100);
        RecordingRefListener& listener = newListener();
        ASSERT_TRUE(request(v, listener, 3, c.resumable));
        partial(v, 25);
        // Read before the failure, which may clear the key from the record; the check below needs
        // the old name to see whether the file is gone.
        const OvString storageKey = stored(v)->getFileInfo(v.key)->getStorageKey();
        const std::string file = fileOf(storageKey);
        fail(v, c.fatal);
        ASSERT_TRUE(listener.waitFor(1));
        EXPECT_EQ(1u, listener.errors.size());
        const OvString path = OvFileGroup::makeFileInfoPath(v.group.getPath(), v.key);
        EXPECT_EQ(c.retried, manager().getDownloadRetries().count(path) == 1);
        const std::unique_ptr<OvFileGroup> infoGroup = stored(v);
        const OvFileInfo* info = infoGroup->getFileInfo(v.key);
        EXPECT_FALSE(info->isDownloadRequested());
        EXPECT_EQ(c.resumable && !c.fatal, info->isResumableDownloadRequested());
        EXPECT_EQ(c.fileKept, ovTestFileExists(file));
        EXPECT_EQ(c.fileKept ? 25 : 0, info->getLocalSize());
        EXPECT_EQ(c.fileKept, info->getStorageKey() == storageKey);
        EXPECT_EQ(0, reserved(v));
        EXPECT_EQ("", active());
    }
}

TEST_F(FileCacheManagerDownloadTest, AtStartLeftMarksAreClearedAndResumableVersionsRequestedOrBooked)
{
    OvTestCachedVersion whole = remote("whole", 100);
    OvTestCachedVersion part = remote("part", 100);
    OvTestCachedVersion marked = remote("marked", 100);
    RecordingRefListener& listener = newListener();
    ASSERT_TRUE(request(part, listener, 2, true));
    partial(part, 60);
    // At 3 this pre-empts the first request, made at 2. The part stays behind with 60 bytes and
    // its resumable mark, so the run ends with one version partly and one wholly fetched.
    ASSERT_TRUE(request(whole, listener, 3, true));
    ASSERT_EQ(versionText(whole), active());
    complete(whole, false); // whole, but the run ends before it is booked
    // The mark is set by hand and without a request, like one left by a run that ended during a
    // transfer that was not resumable.
    std::unique_ptr<OvFileGroup> group = stored(marked);
    group->getFileInfo(marked.key)->setDownloadRequested(true);
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, m_store->save(*group));
    // Ends the first run: only the temporary directory, the volume and the session outlive it, so
    // the new manager can know the three versions from their records alone.
    m_syncer.reset();
    m_listeners.clear();
    OvFileCacheManager::resetInstance();

    // Made before the manager this time, unlike in SetUp, because the downloads to be observed are
    // requested during the start itself.
    m_syncer = std::make_unique<FakeFileSyncer>(&m_session);
    startManager();
    EXPECT_FALSE(stored(marked)->getFileInfo(marked.key)->isDownloadRequested());
    // Booked without a transfer, and nobody holds it.
    EXPECT_TRUE(cache().isCached(whole.group.getPath(), whole.key));
    EXPECT_FALSE(stored(whole)->getFileInfo(whole.key)->isResumableDownloadRequested());
    // Requested again from where it stopped.
    EXPECT_EQ(versionText(part), active());
    // Requests made at the start run for the manager and not for a listener, so the old priority
    // of 2 is not restored.
    EXPECT_EQ(0, manager().getActivePriority());
    EXPECT_EQ(60, stored(part)->getFileInfo(part.key)->getLocalSize());
    // One start and nothing else: the whole version needs no transfer, and clearing the left mark
    // is no cancel, since this new syncer had not seen that version running.
    EXPECT_EQ(std::vector<std::string>{"start " + versionText(part)}, m_syncer->events());
    complete(part);
    EXPECT_TRUE(cache().isCached(part.group.getPath(), part.key));
    EXPECT_EQ("", active());
}

} // namespace
