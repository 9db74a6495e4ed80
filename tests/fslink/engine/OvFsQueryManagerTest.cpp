// The engine's queries over a real client volume, on each store a client may
// keep (SQLite, as the test client does, and Berkeley DB, whose parent map
// answers the standing queries' tests for the whole workspace tree and whose
// "qhints_client_chid" index serves the change-id test): an account with
// this computer's workspace, a root folder of another workspace, folders and
// files, changed the way a download or the engine itself changes them; what
// reaches the engine and the roots manager (recording stand-ins), in which
// order, and what the change-id manager makes of it.
#include "OvFsQueryManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "OvAuthToken.h"
#include "OvClientChidManager.h"
#include "OvChidRecord.h"
#include "OvDatastoreObject.h"
#include "OvDatastoreSession.h"
#include "OvDsId.h"
#include "OvDsIdManager.h"
#include "OvException.h"
#include "OvFileGroup.h"
#include "OvFolder.h"
#include "OvFsEngineHooks.h"
#include "OvFsSyncDsUtil.h"
#include "OvInvokeTask.h"
#include "OvObjectFactory.h"
#include "OvLocalVolume.h"
#include "OvLoginManager.h"
#include "OvPlatformEventManager.h"
#include "OvPlatformEventTypes.h"
#include "OvResultAggregator.h"
#include "OvRootFolder.h"
#include "OvTaskGroup.h"
#include "OvTestClientVolume.h"
#include "OvTestLogCapture.h"
#include "OvTestMemVolume.h"
#include "OvThreadTaskManager.h"
#include "OvVolumeManager.h"
#include "OvWorkspace.h"

namespace {

// One call the engine or the roots manager received.
struct FsQuerySeen {
    std::string call;
    OvString path;
    int64_t clch;
    // Received on the engine's thread.
    bool onEngine = false;
};

// The engine's datastore side and the roots manager, recording what reaches
// them (on the engine's thread or a worker of the shared pool).
class FsQueryRecordingHooks : public OvFsDsChangeHandler, public OvFsRootUpdateHandler {
public:
    void handleDsUpdate(std::unique_ptr<OvDatastoreObject> object) override
    {
        note("update", *object);
        std::function<void()> action;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (!m_onUpdatePath.empty() && object->getPath().getPath() == m_onUpdatePath) {
                action.swap(m_onUpdate);
                m_onUpdatePath.clear();
            }
        }
        if (action)
            action();
    }
    // Runs action inside the first update of that path, once.
    void onFirstUpdate(const OvString& path, std::function<void()> action)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_onUpdatePath = path;
        m_onUpdate = std::move(action);
    }
    // Where the first call of that kind at that change id concerned the
    // path among all calls, or -1.
    int indexOf(const std::string& call, const OvString& path, int64_t clch)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        for (size_t i = 0; i < m_seen.size(); ++i) {
            if (m_seen[i].call == call && m_seen[i].path == path && m_seen[i].clch == clch)
                return static_cast<int>(i);
        }
        return -1;
    }
    void handleDsEcho(std::unique_ptr<OvDatastoreObject> object) override { note("echo", *object); }
    void handleDsRemove(std::unique_ptr<OvDatastoreObject> object) override { note("remove", *object); }
    void removeLocalEntry(const OvFsInfo&) override {}
    void handleRootUpdate(std::unique_ptr<OvRootFolder> root) override { note("root", *root); }
    void handleRootRemove(std::unique_ptr<OvRootFolder> root) override { note("root-remove", *root); }
    void restoreDeferredRoots() override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_seen.push_back({"restore", OvString(), 0, engine && engine->isWorkerThread()});
        m_changed.notify_all();
    }

    // Waits (generously) until some call of that kind concerns the path.
    bool waitFor(const std::string& call, const OvString& path, int64_t clch = -1)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] {
            return std::any_of(m_seen.begin(), m_seen.end(), [&](const FsQuerySeen& s) {
                return s.call == call && s.path == path && (clch < 0 || s.clch == clch);
            });
        });
    }
    // Waits (generously) until n calls of that kind have come.
    bool waitForCount(const std::string& call, size_t n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] {
            return static_cast<size_t>(std::count_if(m_seen.begin(), m_seen.end(),
                                                     [&](const FsQuerySeen& s) { return s.call == call; })) >= n;
        });
    }
    // A call of that kind concerned the path at that change id.
    bool saw(const std::string& call, const OvString& path, int64_t clch)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return std::any_of(m_seen.begin(), m_seen.end(), [&](const FsQuerySeen& s) {
            return s.call == call && s.path == path && s.clch == clch;
        });
    }
    size_t count(const std::string& call, const OvString& path = OvString())
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return std::count_if(m_seen.begin(), m_seen.end(), [&](const FsQuerySeen& s) {
            return s.call == call && (path.empty() || s.path == path);
        });
    }
    // The paths of the calls of that kind, sorted.
    std::vector<OvString> paths(const std::string& call)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::vector<OvString> out;
        for (const FsQuerySeen& s : m_seen) {
            if (s.call == call)
                out.push_back(s.path);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_seen.clear();
    }
    // How many calls of that kind came on another thread than the engine's.
    size_t offEngine(const std::string& call)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return std::count_if(m_seen.begin(), m_seen.end(),
                             [&](const FsQuerySeen& s) { return s.call == call && !s.onEngine; });
    }

    // The engine's one-thread task manager; set by the fixture.
    OvTaskManager* engine = nullptr;

private:
    void note(const char* call, const OvDatastoreObject& object)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_seen.push_back({call, object.getPath().getPath(), object.getClch(), engine && engine->isWorkerThread()});
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<FsQuerySeen> m_seen;
    OvString m_onUpdatePath;
    std::function<void()> m_onUpdate;
};

void fsQueryRunFunction(std::function<void()>* work) { (*work)(); }

// A record that claims to be a file group but that this process builds as
// another class: what a query of file groups can deliver that the engine
// cannot use.
class FsQueryOddGroup : public OvDatastoreObject {
};
OvObjectFactoryT<FsQueryOddGroup> s_fsQueryOddGroupFactory(L"FsQueryOddGroup", L"OvFileGroup");

class OvFsQueryManagerTest : public ::testing::TestWithParam<OvTestClientVolume::Store> {
protected:
    void SetUp() override
    {
        // The secondary session's listeners deliver on the shared pool.
        OvThreadTaskManager::instance()->start();
        m_fs.setNumThreads(1);
        m_fs.start();
        m_hooks.engine = &m_fs;
        m_client = std::make_unique<OvTestClientVolume>(GetParam());
        m_writer = std::make_unique<OvDatastoreSession>(m_client->volume(), nullptr);
        m_writer->open(OvTestClientVolume::superuserToken());
        m_chids = std::make_unique<OvClientChidManager>(&m_fs);
        m_queries = std::make_unique<OvFsQueryManager>(&m_fs, m_workspace, *m_chids, m_hooks, m_hooks);
    }
    void TearDown() override
    {
        m_queries.reset();
        m_chids.reset();
        m_writer->close();
        m_fs.stop();
        m_client.reset();
    }

    // The account: this computer's workspace with two root folders, a folder
    // in one of them and two files there; another workspace's root folder
    // holding a file of the same name and a file of the temporary monitored
    // area.
    void buildAccount()
    {
        OvWorkspace here, other;
        here.setPath(m_workspace);
        other.setPath(m_otherWorkspace);
        save(here);
        save(other);
        m_rootA.setPath(OvDsId(L"/ov/7/root_a"));
        m_rootA.addToWorkspace(m_workspace, L"/home/owner/a");
        m_rootB.setPath(OvDsId(L"/ov/7/root_b"));
        m_rootB.addToWorkspace(m_workspace, L"/home/owner/b");
        m_rootX.setPath(OvDsId(L"/ov/7/root_x"));
        m_rootX.addToWorkspace(m_otherWorkspace, L"/elsewhere/x");
        save(m_rootA);
        save(m_rootB);
        save(m_rootX);
        m_folder.setPath(OvDsId(L"/ov/7/folder_1"));
        m_folder.setDn(L"Reports");
        OvFolder::addChild(m_rootA, m_folder);
        save(m_folder);
        makeFile(m_report, L"/ov/7/file_report", L"report.txt", m_folder);
        makeFile(m_other, L"/ov/7/file_other", L"other.txt", m_folder);
        makeFile(m_elsewhere, L"/ov/7/file_elsewhere", L"report.txt", m_rootX);
    }

    void makeFile(OvFileGroup& file, const wchar_t* path, const wchar_t* name, const OvFolder& parent)
    {
        file.setPath(OvDsId(path));
        file.setDn(name);
        OvFolder::addChild(parent, file);
        save(file);
    }

    // startOnAccount, then the account's recycle-bin folder saved as a
    // download would.
    void startOnAccountWithRecycleBin(OvTestLogCapture& log, OvDsId& bin)
    {
        startOnAccount(log);
        saveRecycleBin(bin);
    }

    void saveRecycleBin(OvDsId& bin)
    {
        OvDsIdManager::instance().getRecycleBinFolderDsId(OvLoginManager::instance().getUserId(), bin);
        ASSERT_FALSE(bin.isEmpty());
        OvFolder binFolder;
        binFolder.setPath(bin);
        binFolder.setDn(L"Recycle Bin");
        save(binFolder);
    }

    // A change that arrives from elsewhere (a download): saved past the
    // engine, so no change id is recorded for it.
    void save(OvDatastoreObject& object) { ASSERT_EQ(0, m_writer->saveObject(object, 0)) << object.getPath().getPath(); }

    // Runs work on the engine's thread and returns once it has run, after
    // every task queued there before.
    void onFs(std::function<void()> work)
    {
        OvTaskGroup group(&m_fs, true, false);
        group.start();
        group.invoke(new OvInvoke1Task<void (*)(std::function<void()>*), std::function<void()>*>(
                         &group, &fsQueryRunFunction, &work),
                     OvTaskGroup::INVOKE_BLOCK);
    }

    // Returns once the engine's thread has also run what the callback that
    // is running there now queues (the change-id manager's updates).
    void settleFs()
    {
        onFs([] {});
        onFs([] {});
    }

    // The engine's start: sessions, then the change-id record and the
    // standing queries, whose first report of complete updates turns
    // recording on.
    void startQueries(OvTestLogCapture& log)
    {
        m_queries->openSessions();
        m_queries->openUpdateQueries();
        ASSERT_TRUE(log.waitForCount(L"Opened query's update complete", 1));
        settleFs();
    }

    // The account built, the queries started, and what the start delivered
    // forgotten.
    void startOnAccount(OvTestLogCapture& log)
    {
        buildAccount();
        startQueries(log);
        m_hooks.clear();
    }

    const OvDsId m_workspace{L"/ov/7/ws_here"};
    const OvDsId m_otherWorkspace{L"/ov/7/ws_other"};
    OvRootFolder m_rootA, m_rootB, m_rootX;
    OvFolder m_folder;
    OvFileGroup m_report, m_other, m_elsewhere;

    OvThreadTaskManager m_fs{L"fs", nullptr};
    std::unique_ptr<OvTestClientVolume> m_client;
    std::unique_ptr<OvDatastoreSession> m_writer;
    FsQueryRecordingHooks m_hooks;
    std::unique_ptr<OvClientChidManager> m_chids;
    std::unique_ptr<OvFsQueryManager> m_queries;
};

} // namespace

TEST_P(OvFsQueryManagerTest, TheEnginesOwnSaveComesBackOnceWithItsChangeIdAndAnOlderEchoIsDropped)
{
    OvTestLogCapture log(OvFsQueryManager::s_plog, 9);
    OvTestLogCapture chidLog(OvClientChidManager::s_plog, 8);
    startOnAccount(log);

    // Two saves in one go of the engine: the echo of the first arrives when
    // the second is already recorded.
    int64_t first = 0, second = 0;
    bool saved = false;
    onFs([&] {
        m_report.setDn(L"report v2.txt");
        saved = m_queries->saveObject(m_report);
        first = m_report.getClch();
        m_report.setDn(L"report v3.txt");
        saved = saved && m_queries->saveObject(m_report);
        second = m_report.getClch();
    });
    ASSERT_TRUE(saved);
    ASSERT_LT(first, second);
    // The echo of the latest save reaches the engine as an echo, not as a
    // change from elsewhere.
    ASSERT_TRUE(m_hooks.waitFor("echo", m_report.getPath().getPath(), second));
    // A later change of another file shows that everything before it has
    // been delivered.
    m_other.setDn(L"other v2.txt");
    save(m_other);
    ASSERT_TRUE(m_hooks.waitFor("update", m_other.getPath().getPath(), m_other.getClch()));
    settleFs();

    EXPECT_EQ(1u, m_hooks.count("echo", m_report.getPath().getPath()));
    EXPECT_EQ(0u, m_hooks.count("update", m_report.getPath().getPath()));
    EXPECT_EQ(0u, m_hooks.count("echo", m_other.getPath().getPath()));
    const OvString id = m_report.getPath().getPath();
    EXPECT_TRUE(chidLog.contains(L"Rejecting stale update on " + id + L" with chid " + std::to_wstring(first) +
                                 L" (previously " + std::to_wstring(second) + L")"));
    EXPECT_TRUE(chidLog.contains(L"Accepting update and pruning map on " + id + L" with chid " +
                                 std::to_wstring(second)));
    // Handled changes advance the latest change id.
    EXPECT_EQ(m_other.getClch(), m_chids->getLatest());

    // A save the volume refuses (an object may not change its kind) is
    // reported and records nothing.
    OvFolder impostor;
    impostor.setPath(m_report.getPath());
    bool refused = false;
    chidLog.clear();
    onFs([&] { refused = !m_queries->saveObject(impostor); });
    EXPECT_TRUE(refused);
    EXPECT_TRUE(log.contains(L"failed saving " + id + L" to volume with status 3"));
    EXPECT_TRUE(chidLog.messages().empty());
}

// A file the engine saves while it lies in the account's deleted files (an
// edit made here to a file another computer deleted meanwhile) is outside
// the workspace, where "fs-updates" brings no echo: that save's stored
// state reaches the engine as its echo, once and on the engine's thread.
// The save that moved it there is reported by "fs-fails" alone.
TEST_P(OvFsQueryManagerTest, ASaveOfAFileInTheDeletedFilesComesBackAsOneEchoOnTheEnginesThread)
{
    OvTestLogCapture log(OvFsQueryManager::s_plog, 9);
    OvDsId bin;
    ASSERT_NO_FATAL_FAILURE(startOnAccountWithRecycleBin(log, bin));
    const OvString id = m_report.getPath().getPath();

    struct Step {
        const wchar_t* name;
        bool moveThere;
    };
    for (const Step& step : {Step{L"moved there.txt", true}, Step{L"edited there.txt", false}}) {
        const OvString name = step.name;
        SCOPED_TRACE(ovToOsString(name));
        int64_t clch = 0;
        bool saved = false;
        onFs([&] {
            if (step.moveThere)
                OvFolder::moveToFolder(m_report, bin, m_folder.getPath());
            m_report.setDn(name);
            saved = m_queries->saveObject(m_report);
            clch = m_report.getClch();
        });
        ASSERT_TRUE(saved);
        ASSERT_TRUE(m_hooks.waitFor("echo", id, clch));
        // A later change of another file shows that everything before it
        // has been delivered.
        m_other.setDn(L"other after " + name);
        save(m_other);
        ASSERT_TRUE(m_hooks.waitFor("update", m_other.getPath().getPath(), m_other.getClch()));
        settleFs();
        EXPECT_EQ(1u, m_hooks.count("echo", id));
        EXPECT_EQ(0u, m_hooks.count("update", id));
        EXPECT_EQ(0u, m_hooks.offEngine("echo"));
        m_hooks.clear();
    }
}

// A change from elsewhere that carries the name this computer last saved or
// took reaches the engine like an echo: the user may have renamed the entry
// here (in case only) without the watcher reporting it yet, and such a change
// must not rename it back. A change of the name is a change.
TEST_P(OvFsQueryManagerTest, AChangeFromElsewhereKeepingTheLastKnownNameArrivesAsAnEcho)
{
    OvTestLogCapture log(OvFsQueryManager::s_plog, 9);
    startOnAccount(log);
    const OvString id = m_report.getPath().getPath();
    bool saved = false;
    onFs([&] {
        m_report.setDn(L"report v2.txt");
        saved = m_queries->saveObject(m_report);
    });
    ASSERT_TRUE(saved);
    ASSERT_TRUE(m_hooks.waitFor("echo", id, m_report.getClch()));

    struct Step {
        const wchar_t* dn;
        uint32_t attributes;
        const char* arrives;
    };
    // The attributes change too, so no change is told by its field list.
    const Step steps[] = {
        {L"report v2.txt", 0x1, "echo"},
        {L"REPORT V2.TXT", 0x2, "update"},
        {L"REPORT V2.TXT", 0x1, "echo"},
        {L"report v3.txt", 0x2, "update"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(::testing::PrintToString(std::wstring(step.dn)) + " " + step.arrives);
        m_report.setDn(step.dn);
        m_report.setAttributes(step.attributes);
        save(m_report);
        ASSERT_TRUE(m_hooks.waitFor(step.arrives, id, m_report.getClch()));
    }
}

TEST_P(OvFsQueryManagerTest, TheInitialQueryGivesOnlyWhatLiesAboveTheLatestHandledChangeIdAndCompletesFirst)
{
    buildAccount();
    // The last run handled everything up to here.
    OvChidRecord handled;
    OvDsId recordId;
    OvDsIdManager::instance().getFsSyncChidRecordDsId(recordId);
    handled.setPath(recordId);
    handled.setChid(m_elsewhere.getClch());
    save(handled);
    // Changed while the engine was not running.
    m_other.setDn(L"other v2.txt");
    save(m_other);
    m_rootB.setDn(L"B");
    save(m_rootB);

    OvTestLogCapture log(OvFsQueryManager::s_plog, 9);
    startQueries(log);

    const std::vector<OvString> lines = log.messages();
    const auto initial = std::find(lines.begin(), lines.end(), L"Initial query's update complete");
    const auto opened = std::find(lines.begin(), lines.end(), L"Opened query's update complete");
    ASSERT_NE(lines.end(), initial);
    ASSERT_NE(lines.end(), opened);
    EXPECT_LT(initial, opened);
    EXPECT_EQ(1, std::count(lines.begin(), lines.end(), L"Initial query's update complete"));
    EXPECT_EQ(1, std::count(lines.begin(), lines.end(), L"Opened query's update complete"));
    // What the initial query delivered: only the two objects changed since.
    std::vector<OvString> delivered;
    for (auto line = lines.begin(); line != initial; ++line) {
        if (line->find(L"handleUpdate ") == 0)
            delivered.push_back(*line);
    }
    ASSERT_EQ(2u, delivered.size());
    for (const OvDatastoreObject* changed : {static_cast<OvDatastoreObject*>(&m_other),
                                             static_cast<OvDatastoreObject*>(&m_rootB)}) {
        EXPECT_EQ(1, std::count_if(delivered.begin(), delivered.end(), [&](const OvString& line) {
                      return line.find(changed->getPath().getPath()) != OvString::npos;
                  })) << changed->getPath().getPath();
    }
    EXPECT_LE(1u, m_hooks.count("root", m_rootB.getPath().getPath()));
    EXPECT_EQ(0u, m_hooks.count("update", m_report.getPath().getPath()));
}

TEST_P(OvFsQueryManagerTest, AFileMovedOutOfTheWorkspaceArrivesThroughTheFailsQueryWithoutAdvancingTheLatestId)
{
    OvTestLogCapture log(OvFsQueryManager::s_plog, 9);
    startOnAccount(log);
    const int64_t latest = m_chids->getLatest();

    OvFolder::moveToFolder(m_report, m_rootX.getPath(), m_folder.getPath());
    save(m_report);
    ASSERT_TRUE(m_hooks.waitFor("update", m_report.getPath().getPath(), m_report.getClch()));
    settleFs();
    EXPECT_TRUE(log.contains(L"handleFailTestSpec "));
    EXPECT_EQ(latest, m_chids->getLatest());

    // Nothing more comes for it through the update query.
    m_other.setDn(L"other v2.txt");
    save(m_other);
    ASSERT_TRUE(m_hooks.waitFor("update", m_other.getPath().getPath(), m_other.getClch()));
    EXPECT_EQ(1u, m_hooks.count("update", m_report.getPath().getPath()));
    EXPECT_EQ(0u, m_hooks.count("remove"));
}

// The engine read a file, the file moved to the deleted files (a download),
// then the engine saved its copy, which only changes its attributes: the
// volume keeps the move, and the engine's save, the latest, makes the
// move's report look older than what the engine knows. Neither save of a
// file outside the workspace is reported by "fs-updates", so the move must
// still reach the engine, or the file stays on this disk for good.
TEST_P(OvFsQueryManagerTest, AMoveOutOfTheWorkspaceBetweenTheEnginesReadAndItsSaveStillReachesTheEngine)
{
    OvTestLogCapture log(OvFsQueryManager::s_plog, 9);
    OvDsId bin;
    ASSERT_NO_FATAL_FAILURE(startOnAccountWithRecycleBin(log, bin));
    const OvString id = m_report.getPath().getPath();

    std::unique_ptr<OvDatastoreObject> read;
    ASSERT_EQ(0, m_writer->getObject(read, m_report.getPath()));
    auto* readGroup = dynamic_cast<OvFileGroup*>(read.get());
    ASSERT_NE(nullptr, readGroup);
    int64_t savedClch = 0;
    bool saved = false;
    // On the engine's thread, so that the move's report waits behind the
    // engine's save, as it does when that thread is busy.
    onFs([&] {
        OvFolder::moveToFolder(m_report, bin, m_folder.getPath());
        save(m_report);
        readGroup->setAttributes(0x20);
        saved = m_queries->saveObject(*read);
        savedClch = read->getClch();
    });
    ASSERT_TRUE(saved);
    std::unique_ptr<OvDatastoreObject> stored;
    ASSERT_EQ(0, m_writer->getObject(stored, m_report.getPath()));
    OvPath membership;
    ASSERT_TRUE(OvFsSyncDsUtil::getFolderMembershipPath(*stored, membership));
    ASSERT_EQ(bin, OvDsId(membership)) << "the engine's save kept the move";

    // A later change of another file shows that everything before it has
    // been delivered.
    m_other.setDn(L"other v2.txt");
    save(m_other);
    ASSERT_TRUE(m_hooks.waitFor("update", m_other.getPath().getPath(), m_other.getClch()));
    settleFs();
    // Once, with the state the volume holds now.
    EXPECT_EQ(1u, m_hooks.count("update", id) + m_hooks.count("echo", id));
    EXPECT_TRUE(m_hooks.saw("update", id, savedClch) || m_hooks.saw("echo", id, savedClch));
}

// The start's query read a file, and the file moved to the deleted files (a
// download) while that query was still handing its results over, before the
// standing queries were open: the start's read was stale, and "fs-updates"
// never reports a file outside the workspace. The move must still reach the
// engine, after the stale state, or the file stays on this disk for good.
TEST_P(OvFsQueryManagerTest, AMoveOutOfTheWorkspaceWhileTheStartsQueryHandsOverReachesTheEngineAfterIt)
{
    buildAccount();
    OvDsId bin;
    ASSERT_NO_FATAL_FAILURE(saveRecycleBin(bin));
    const OvString id = m_report.getPath().getPath();
    const int64_t before = m_report.getClch();
    std::atomic<int64_t> moved{0};
    // Inside the engine's handling of the start's report of the file.
    m_hooks.onFirstUpdate(id, [&] {
        OvFolder::moveToFolder(m_report, bin, m_folder.getPath());
        save(m_report);
        moved = m_report.getClch();
    });

    OvTestLogCapture log(OvFsQueryManager::s_plog, 9);
    startQueries(log);
    ASSERT_NE(0, moved.load());
    ASSERT_NE(before, moved.load());
    const int stale = m_hooks.indexOf("update", id, before);
    const int departed = m_hooks.indexOf("update", id, moved.load());
    ASSERT_NE(-1, stale);
    ASSERT_NE(-1, departed) << "the move to the deleted files never reached the engine";
    EXPECT_LT(stale, departed);
    EXPECT_EQ(0u, m_hooks.offEngine("update"));
}

TEST_P(OvFsQueryManagerTest, AResultOfAnUnexpectedClassIsFreedWithALine)
{
    OvTestLogCapture log(OvFsQueryManager::s_plog, 9);
    startOnAccount(log);

    FsQueryOddGroup odd;
    odd.setPath(OvDsId(L"/ov/7/file_odd"));
    OvFolder::addChild(m_folder, odd);
    save(odd);
    ASSERT_TRUE(log.waitForCount(L"handleUpdate: result of unexpected type freed", 1));
    // Through the relay of a folder's children too.
    m_queries->queryChildren(nullptr, m_folder);
    ASSERT_TRUE(log.waitForCount(L"handleUpdate: result of unexpected type freed", 2));
    ASSERT_TRUE(m_hooks.waitFor("update", m_report.getPath().getPath()));
    settleFs();
    EXPECT_EQ(0u, m_hooks.count("update", odd.getPath().getPath()));
    EXPECT_EQ(2u, m_hooks.count("update"));
}

TEST_P(OvFsQueryManagerTest, TheOneShotQueriesFindRootsChildrenAndNames)
{
    OvTestLogCapture log(OvFsQueryManager::s_plog, 9);
    startOnAccount(log);

    // Only this workspace's root folders reach the roots manager, on the
    // engine's thread (whose state it changes), before addRoots returns.
    m_queries->addRoots();
    EXPECT_EQ((std::vector<OvString>{m_rootA.getPath().getPath(), m_rootB.getPath().getPath()}),
              m_hooks.paths("root"));
    EXPECT_EQ(0u, m_hooks.offEngine("root"));

    // Children without a listener go through the update query to the
    // engine; with one, to that listener.
    m_queries->queryChildren(nullptr, m_folder);
    ASSERT_TRUE(m_hooks.waitFor("update", m_other.getPath().getPath()));
    ASSERT_TRUE(m_hooks.waitFor("update", m_report.getPath().getPath()));
    settleFs();
    EXPECT_EQ((std::vector<OvString>{m_other.getPath().getPath(), m_report.getPath().getPath()}),
              m_hooks.paths("update"));
    {
        OvResultAggregator<OvDatastoreObject> children(&m_queries->getSecondarySession());
        m_queries->queryChildren(&children, m_rootA);
        const auto& found = children.getResults();
        ASSERT_EQ(1u, found.size());
        EXPECT_EQ(m_folder.getPath(), found[0]->getPath());
    }

    // By name: inside the one folder only.
    struct Case {
        const OvFolder* parent;
        const wchar_t* name;
        std::vector<OvDsId> found;
    };
    const std::vector<Case> cases = {
        {&m_folder, L"report.txt", {m_report.getPath()}},
        {&m_rootX, L"report.txt", {m_elsewhere.getPath()}},
        {&m_rootA, L"Reports", {m_folder.getPath()}},
        {&m_folder, L"missing.txt", {}},
        {&m_rootA, L"report.txt", {}},
    };
    for (const Case& c : cases) {
        OvResultAggregator<OvDatastoreObject> results(&m_queries->getSecondarySession());
        m_queries->queryByName(*c.parent, c.name, results);
        std::vector<OvDsId> found;
        for (const auto& object : results.getResults())
            found.push_back(object->getPath());
        EXPECT_EQ(c.found, found) << c.parent->getPath().getPath() << L" " << c.name;
    }
}

TEST_P(OvFsQueryManagerTest, OnlyTheUsersOwnBucketFinishingItsDownloadsRestoresTheDeferredRoots)
{
    m_queries->installInitialSyncListener();
    // A fresh listener replaces the one before: one restore per event.
    m_queries->installInitialSyncListener();
    struct Case {
        uint32_t bucket;
        bool inProgress;
        bool uploadsComplete;
        bool downloadsComplete;
        size_t restores;
    };
    const std::vector<Case> cases = {
        {7, false, true, true, 1},  {8, false, true, true, 0},  {7, false, true, false, 0},
        {7, true, true, false, 0},  {7, false, false, true, 1}, {0, false, false, true, 0},
    };
    size_t expected = 0;
    for (const Case& c : cases) {
        OvPlatformEventManager::instance()->publish(
            new OvBucketSyncEvent(c.bucket, c.inProgress, c.uploadsComplete, c.downloadsComplete));
        expected += c.restores;
    }
    // Delivered in order: once the last one arrives, all have.
    OvPlatformEventManager::instance()->publish(new OvBucketSyncEvent(7, false, true, true));
    ++expected;
    ASSERT_TRUE(m_hooks.waitForCount("restore", expected));
    settleFs();
    EXPECT_EQ(expected, m_hooks.count("restore"));
}

TEST_P(OvFsQueryManagerTest, TheEnginesSessionsOpenOnlyOnTheLocalVolume)
{
    // On the local volume: the engine's token, every path served there.
    m_queries->openSessions();
    for (OvDatastoreSession* session : {&m_queries->getEngineSession(), &m_queries->getSecondarySession()}) {
        EXPECT_TRUE(session->isOpen());
        const OvAuthToken token = session->getAuthToken();
        EXPECT_TRUE(token.getRoles() & OvAuthToken::ROLE_SUPERUSER);
        EXPECT_EQ(L"fs", token.getAgentName());
        EXPECT_EQ(m_client->volume(), session->findMappedVolume(OvPath(L"/ov/8/someone_else")).get());
    }
    EXPECT_EQ(OvPath(L"/ov/7"), m_queries->getEngineSession().getDefaultPath());

    struct Case {
        const char* what;
        std::function<void()> arrange;
    };
    // The sessions above stay pinned to the volume the cases drop.
    m_queries.reset();
    const std::vector<Case> cases = {
        {"nobody logged in", [] { OvLoginManager::resetInstance(); }},
        {"another kind of volume at the root",
         [] {
             OvTestClientVolume::logIn();
             OvVolumeManager::instance()->dropVolumes();
             auto other = std::make_unique<OvTestMemVolume>(9);
             OvTestMemVolume* raw = other.get();
             OvVolumeManager::instance()->addVolume(std::move(other), OvPath(L"/"));
             OvVolumeManager::instance()->activateVolume(raw, OvPath(L"/"));
         }},
        {"no volume", [] { OvVolumeManager::instance()->dropVolumes(); }},
    };
    for (const Case& c : cases) {
        c.arrange();
        OvFsQueryManager queries(&m_fs, m_workspace, *m_chids, m_hooks, m_hooks);
        EXPECT_THROW(queries.openSessions(), OvDatastoreException) << c.what;
        EXPECT_FALSE(queries.getEngineSession().isOpen()) << c.what;
        EXPECT_FALSE(queries.getSecondarySession().isOpen()) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, OvFsQueryManagerTest,
                         ::testing::Values(OvTestClientVolume::Store::Sqlite, OvTestClientVolume::Store::BerkeleyDb),
                         [](const ::testing::TestParamInfo<OvTestClientVolume::Store>& info) {
                             return std::string(info.param == OvTestClientVolume::Store::Sqlite ? "Sqlite"
                                                                                                : "BerkeleyDb");
                         });
