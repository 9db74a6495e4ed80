// The watcher and its monitored volumes on real folders, real change
// notification and a real local file database: roots that share a mount,
// roots refused, what reaches the engine and in which calls, what is kept out
// (excluded names, the application's data, the trash), lost changes, and the
// expectations the engine registers through the watcher.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <atomic>
#include <vector>

#include "OvAuditDump.h"
#include "OvFileNameHandler.h"
#include "OvFsDb.h"
#include "OvFsDbTestUtil.h"
#include "OvFsEvent.h"
#include "OvFsEventFilter.h"
#include "OvFsExpectedEvents.h"
#include "OvFsInfo.h"
#include "OvFsLocalExclusionSet.h"
#include "OvFsMonitoredVolume.h"
#include "OvFsPathResolver.h"
#include "OvFsRecycler.h"
#include "OvFsScanCanceller.h"
#include "OvFsTestListener.h"
#include "OvFsWatchTestUtil.h"
#include "OvFsWatcher.h"
#include "OvFsWatcherTestUtil.h"
#include "OvLog.h"
#include "OvPath.h"
#include "OvPlatformChangeMonitor.h"
#include "OvTempDir.h"
#include "OvTestLogCapture.h"

namespace {

void watcherWrite(const std::string& path, const std::string& text)
{
    std::ofstream out(path);
    out << text;
}

int64_t watcherInode(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_ino) : 0;
}

OvString watcherFold(const std::string& path)
{
    OvString folded = ovFromOsString(path);
    OvFileNameHandler::toUpperCase(folded);
    return folded;
}

// A stored record of the entry at path (folded key).
void watcherStore(OvFsDb& db, const std::string& path, int64_t fsId)
{
    static int next = 0;
    OvFsInfo info = ovTestFsEntry(watcherFold(path), L"/ov/7/w" + std::to_wstring(++next), false, fsId);
    ASSERT_EQ(OV_DB_SUCCESS, db.saveFileRecord(info));
}

class OvFsWatcherTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, ::mkdir(m_root.c_str(), 0700));
        ASSERT_TRUE(m_db.initialize());
        m_watcher.setDatabase(&m_db);
        OvFsPathResolver::instance().clear();
    }

    // Registers the roots, shortens the wait for a lone delete's partner,
    // then starts the watcher.
    void startWith(const std::vector<std::string>& roots)
    {
        for (const std::string& root : roots)
            ASSERT_EQ(0, m_watcher.addSyncedFolder(watcherFold(root), {}));
        for (const std::string& root : roots)
            m_watcher.findVolume(watcherFold(root))->monitor().reader().setHoldDelay(ACE_Time_Value(0, 100000));
        ASSERT_EQ(0, m_watcher.start());
    }

    std::string path(const std::string& below) const { return m_root + "/" + below; }
    // The folded form the events carry.
    std::string key(const std::string& below) const { return ovToOsString(watcherFold(path(below))); }

    // Everything the engine got up to a marker file's add, without the
    // marker's own calls.
    std::vector<std::string> callsThroughMarker(const std::string& marker, const std::string& folder = "")
    {
        const std::string file = (folder.empty() ? m_root : folder) + "/" + marker;
        watcherWrite(file, "");
        EXPECT_TRUE(m_engine.waitFor("add " + file)) << marker;
        std::vector<std::string> out;
        for (const std::string& c : m_engine.takeCalls()) {
            if (c.find("/marker") == std::string::npos && c.find("/MARKER") == std::string::npos)
                out.push_back(c);
        }
        return out;
    }

    OvFsTestTaskPool m_pool;
    OvFsTestFsWorker m_fs;
    OvTempDir m_temp;
    const std::string m_root = m_temp.file("Root");
    OvFsDb m_db{OvPath(m_temp.wfile("fslink.db")), nullptr};
    OvFsTestEngine m_engine;
    OvFsWatcher m_watcher{&m_engine, &m_fs.manager};
};

} // namespace

// The dispatch on its own: consolidated events as the engine's calls, with
// the stored record and the entry's status now.
TEST_F(OvFsWatcherTest, DispatchTurnsEventsIntoTheEnginesCalls)
{
    OvTestLogCapture log(ovGetLogger(L"fs.watcher"), 6);
    ASSERT_EQ(0, ::mkdir(path("Folder").c_str(), 0700));
    watcherWrite(path("Report.txt"), "12345");
    watcherWrite(path("Moved.txt"), "abc");
    watcherStore(m_db, path("Old.txt"), watcherInode(path("Moved.txt")));
    watcherStore(m_db, path("Gone.txt"), 4242);
    watcherStore(m_db, path("Report.txt"), watcherInode(path("Report.txt")));
    const std::string real = m_root + "/";
    struct Case {
        const char* event;
        std::vector<std::string> calls;
        const char* logLine;
    };
    const std::vector<Case> cases = {
        {"add|data FOLDER", {"add " + real + "Folder", "edit " + real + "Folder"}, nullptr},
        {"add|data REPORT.TXT", {"add " + real + "Report.txt stored"}, nullptr},
        {"add MOVED.TXT", {"add " + real + "Moved.txt"}, nullptr},
        {"move OLD.TXT MOVED.TXT", {"move " + key("OLD.TXT") + " " + real + "Moved.txt stored"}, nullptr},
        {"move|data OLD.TXT MOVED.TXT",
         {"move " + key("OLD.TXT") + " " + real + "Moved.txt stored", "edit " + real + "Moved.txt stored"},
         nullptr},
        {"edit|data REPORT.TXT", {"edit " + real + "Report.txt stored"}, nullptr},
        {"edit REPORT.TXT", {}, nullptr},
        {"edit|xattr REPORT.TXT", {"xattrs " + real + "Report.txt stored"}, nullptr},
        {"delete GONE.TXT", {"delete " + key("GONE.TXT") + " stored"}, nullptr},
        {"add|data VANISHED", {}, ": NOT_FOUND"},
        {"delete REPORT.TXT", {}, ": still present"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<OvFsEvent> event = ovTestFsEvent(c.event);
        if (event->hasSrc())
            event->src = watcherFold(path(ovToOsString(event->src)));
        if (event->hasDst())
            event->dst = watcherFold(path(ovToOsString(event->dst)));
        log.clear();
        m_watcher.dispatchEvent(&m_engine, *event);
        EXPECT_EQ(c.calls, m_engine.takeCalls()) << c.event;
        if (c.logLine) {
            const OvString line = L"dropping " + event->describe() + ovFromOsString(c.logLine);
            EXPECT_TRUE(log.contains(line)) << c.event;
        }
    }
    // The status is the entry's own, under its canonical path.
    const OvFsTestEngine::Seen report = m_engine.seen("edit " + real + "Report.txt stored");
    EXPECT_EQ(watcherInode(path("Report.txt")), report.fsId);
    EXPECT_EQ(5, report.size);
    EXPECT_EQ(watcherInode(path("Report.txt")), report.storedFsId);
    EXPECT_NE(0u, m_engine.seen("add " + real + "Folder").attributes & 0x10);
}

// Two names that fold alike: the delete of one is either nothing (the key
// still names the stored file) or the stored file's delete with the twin
// taking its place.
TEST_F(OvFsWatcherTest, DeleteBesideACaseTwinDependsOnWhichFileWasStored)
{
    OvTestLogCapture log(ovGetLogger(L"fs.watcher"), 6);
    struct Case {
        const char* name;
        bool storeTheDeleted;
        std::vector<std::string> calls;
    };
    const std::string real = m_root + "/";
    const std::vector<Case> cases = {
        {"the stored file went", true, {"delete " + key("TWIN.TXT") + " stored", "add " + real + "Twin.txt"}},
        {"its unstored twin went", false, {}},
    };
    for (const Case& c : cases) {
        watcherWrite(path("twin.txt"), "lower");
        watcherWrite(path("Twin.txt"), "upper");
        const int64_t kept = watcherInode(path("Twin.txt"));
        watcherStore(m_db, path("twin.txt"), c.storeTheDeleted ? watcherInode(path("twin.txt")) : kept);
        // The resolver has seen both before the delete.
        OvString before;
        ASSERT_EQ(0, OvFsPathResolver::instance().resolve(watcherFold(path("twin.txt")), before));
        ASSERT_EQ(0, ::unlink(path("twin.txt").c_str()));
        auto event = ovTestFsEvent("delete X");
        event->src = watcherFold(path("twin.txt"));
        log.clear();
        m_watcher.dispatchEvent(&m_engine, *event);
        EXPECT_EQ(c.calls, m_engine.takeCalls()) << c.name;
        EXPECT_EQ(!c.storeTheDeleted, log.contains(L"dropping " + event->describe() + L": still present")) << c.name;
        if (c.storeTheDeleted)
            EXPECT_EQ(kept, m_engine.seen("add " + real + "Twin.txt").fsId);
        ASSERT_EQ(0, ::unlink(path("Twin.txt").c_str()));
    }
}

// What a monitored volume keeps from the engine before the exclusion trie
// is asked, and what it lets through.
TEST_F(OvFsWatcherTest, VolumeKeepsExcludedNamesApplicationDataAndTrashesOut)
{
    // A volume of its own on a made-up mount, its root at the mount's top:
    // nothing is started, only its accept test is asked.
    struct NoScans : OvFsScanCanceller {
        void cancelScans(const OvString&) override {}
    } scans;
    OvFsMonitoredVolume volume(L"/MNT/", L"/mnt/", &m_watcher, &m_engine, &m_fs.manager, &scans);
    volume.trie().addRoot(L"", {L"SKIPPED"});
    OvFsMonitoredVolume::setAppDataArea(L"/MNT/HOLDER/DATA/TEMP_MON_AREA");
    volume.setAppData(true);
    struct Case {
        const char* event;
        const char* left;  // "" when nothing is left
    };
    const std::vector<Case> cases = {
        {"add DOCS/DESKTOP.INI", ""},
        {"edit|data DOCS/A.LNK", ""},
        {"move DOCS/A.TXT DOCS/X.LNK", "delete \"DOCS/A.TXT\""},
        {"add HOLDER/DATA/FSLINK.DB", ""},
        {"add HOLDER/OTHER", ""},
        {"add HOLDER/DATA/TEMP_MON_AREA/F", "add \"HOLDER/DATA/TEMP_MON_AREA/F\""},
        {"add HOLDERS/F", "add \"HOLDERS/F\""},
        {"add .TRASH-0/FILES/A.TXT", ""},
        {"add .TRASH/1000/INFO/A.TXT.TRASHINFO", ""},
        {"move DOCS/A.TXT .TRASH-1000/FILES/A.TXT", "delete \"DOCS/A.TXT\""},
        {"add .TRASHY/F", "add \".TRASHY/F\""},
        {"add SKIPPED/F", ""},
        {"add DOCS/F", "add \"DOCS/F\""},
    };
    for (const Case& c : cases) {
        auto event = ovTestFsEvent(c.event);
        const bool accepted = volume.acceptEvent(*event);
        EXPECT_EQ(std::string(c.left), accepted ? ovTestDescribe(*event) : std::string()) << c.event;
    }
    // Without the flag the data area is a folder like any other.
    volume.setAppData(false);
    auto event = ovTestFsEvent("add HOLDER/DATA/FSLINK.DB");
    EXPECT_TRUE(volume.acceptEvent(*event));
    OvFsMonitoredVolume::setAppDataArea(OvString());
}

TEST_F(OvFsWatcherTest, WriteInARootReachesTheEngineWithItsCanonicalPathAndStatus)
{
    startWith({m_root});
    watcherWrite(path("Notes.Txt"), "hello");
    ASSERT_TRUE(m_engine.waitFor("add " + path("Notes.Txt")));
    const OvFsTestEngine::Seen seen = m_engine.seen("add " + path("Notes.Txt"));
    EXPECT_EQ(watcherInode(path("Notes.Txt")), seen.fsId);
    EXPECT_EQ(5, seen.size);
}

// Changes made on disk, through the whole pipeline: what the engine hears.
TEST_F(OvFsWatcherTest, ChangesOnDiskReachTheEngineAsItsCalls)
{
    ASSERT_EQ(0, ::mkdir(path("Sub").c_str(), 0700));
    watcherWrite(path("a.txt"), "a");
    watcherWrite(path("e.txt"), "e");
    watcherWrite(path("d.txt"), "d");
    startWith({m_root});
    struct Step {
        const char* name;
        std::function<void()> act;
        std::vector<std::string> calls;
    };
    const std::vector<Step> steps = {
        {"a rename to a link's name is a delete",
         [&] { ASSERT_EQ(0, std::rename(path("a.txt").c_str(), path("x.lnk").c_str())); },
         {"delete " + key("a.txt")}},
        {"a move into a folder",
         [&] { ASSERT_EQ(0, std::rename(path("e.txt").c_str(), path("Sub/e.txt").c_str())); },
         {"move " + key("e.txt") + " " + path("Sub/e.txt")}},
        {"an edit", [&] { watcherWrite(path("Sub/e.txt"), "more"); }, {"edit " + path("Sub/e.txt")}},
        {"a delete", [&] { ASSERT_EQ(0, ::unlink(path("d.txt").c_str())); }, {"delete " + key("d.txt")}},
        {"an excluded name", [&] { watcherWrite(path("Sub/desktop.ini"), "x"); }, {}},
    };
    int marker = 0;
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(step.calls, callsThroughMarker("marker" + std::to_string(marker++))) << step.name;
    }
}

// A file made and deleted again while its add waits to be dispatched, but
// recorded meanwhile (a scan listed its folder, or the dispatch of an
// earlier event found it at its name): its delete still reaches the engine,
// with the record, or the record of a gone file would stay, and the file on
// every other computer.
TEST_F(OvFsWatcherTest, AFileRecordedWhileItsAddWaitedStillHasItsDeleteReachTheEngine)
{
    startWith({m_root});
    watcherWrite(path("brief.txt"), "brief");
    watcherStore(m_db, path("brief.txt"), watcherInode(path("brief.txt")));
    ASSERT_EQ(0, ::unlink(path("brief.txt").c_str()));
    const std::vector<std::string> calls = callsThroughMarker("marker");
    // A machine that stalls past the hold dispatches the add on its own
    // first (it finds the record); the delete comes last either way.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ("delete " + key("brief.txt") + " stored", calls.back());
}

// What the recycler moves to a trash inside a watched mount is the entry's
// delete, and nothing of the trash itself.
TEST_F(OvFsWatcherTest, RecycledFileIsOneDeleteAndTheTrashStaysUnseen)
{
    const char* saved = std::getenv("XDG_DATA_HOME");
    const std::string keep = saved ? saved : "";
    ::setenv("XDG_DATA_HOME", path("data").c_str(), 1);
    ASSERT_EQ(0, ::mkdir(path("data").c_str(), 0700));
    watcherWrite(path("Old Report.txt"), "old");
    startWith({m_root});
    ASSERT_TRUE(OvFsRecycler::moveToRecycleBin(ovFromOsString(path("Old Report.txt")), false));
    const std::vector<std::string> calls = callsThroughMarker("marker");
    if (saved)
        ::setenv("XDG_DATA_HOME", keep.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(std::vector<std::string>{"delete " + key("Old Report.txt")}, calls);
    EXPECT_EQ(0, ::access(path("data/Trash/files/Old Report.txt").c_str(), F_OK));
}

TEST_F(OvFsWatcherTest, ChangeTheEngineExpectedIsDroppedAndTheNextOneArrives)
{
    startWith({m_root});
    expectAddEvent(m_watcher, watcherFold(path("mine.txt")));
    ASSERT_EQ(0, ::mkdir(path("mine.txt").c_str(), 0700));
    EXPECT_EQ(std::vector<std::string>{}, callsThroughMarker("marker"));
    EXPECT_EQ(0u, m_watcher.getEventFilter(watcherFold(path("x")))->size());
    EXPECT_EQ(nullptr, m_watcher.getEventFilter(L"RELATIVE/X"));
}

// Two roots on one mount: one volume, one reading thread; the volume stays
// with either root and goes with both, while changes keep arriving.
TEST_F(OvFsWatcherTest, RootsOnOneMountShareTheirVolume)
{
    const std::string first = path("first");
    const std::string second = path("second");
    ASSERT_EQ(0, ::mkdir(first.c_str(), 0700));
    ASSERT_EQ(0, ::mkdir(second.c_str(), 0700));
    ASSERT_EQ(0, m_watcher.start());
    ASSERT_EQ(0, m_watcher.addSyncedFolder(watcherFold(first), {}));
    watcherWrite(first + "/one", "1");
    EXPECT_TRUE(m_engine.waitFor("add " + first + "/one"));
    // Changes keep coming in the second root all along.
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        for (int i = 0; writing; ++i)
            watcherWrite(second + "/busy" + std::to_string(i % 50), std::to_string(i));
    });
    const std::shared_ptr<void> stopWriter(nullptr, [&](void*) {
        writing = false;
        writer.join();
    });
    // Counted once changes flowed (what the shared pool starts lazily stays)
    // and the writer runs.
    const size_t threads = ovTestThreadCount();
    ASSERT_EQ(0, m_watcher.addSyncedFolder(watcherFold(second), {}));
    EXPECT_EQ(1u, m_watcher.volumeCount());
    const std::string volumeKey = ovplatform::ChangeMonitor::volumeKeyOf(first);
    EXPECT_NE(nullptr, m_watcher.findVolumeByKey(watcherFold(volumeKey)));
    EXPECT_EQ(threads, ovTestThreadCount());
    watcherWrite(second + "/two", "2");
    EXPECT_TRUE(m_engine.waitFor("add " + second + "/two"));

    ASSERT_EQ(0, m_watcher.removeSyncedFolder(watcherFold(first)));
    EXPECT_EQ(1u, m_watcher.volumeCount());
    EXPECT_EQ(threads, ovTestThreadCount());
    watcherWrite(first + "/unseen", "1");
    const std::vector<std::string> calls = callsThroughMarker("marker", second);
    for (const std::string& c : calls)
        EXPECT_EQ(std::string::npos, c.find("unseen")) << c;

    ASSERT_EQ(0, m_watcher.removeSyncedFolder(watcherFold(second)));
    EXPECT_EQ(0u, m_watcher.volumeCount());
    EXPECT_EQ(threads - 1, ovTestSettledThreadCount(threads - 1));
    EXPECT_EQ(1, m_watcher.removeSyncedFolder(watcherFold(second)));
}

// The engine stops syncing a root from inside the handling of one of its
// changes: the volume goes once that handling is over, and changes on the
// mount flow on through a new one.
TEST_F(OvFsWatcherTest, RootRemovedFromInsideItsDispatchGoesAfterIt)
{
    const std::string first = path("first");
    const std::string second = path("second");
    ASSERT_EQ(0, ::mkdir(first.c_str(), 0700));
    ASSERT_EQ(0, ::mkdir(second.c_str(), 0700));
    m_engine.setOnCall([this, first](const std::string& call) {
        if (call == "add " + first + "/stop")
            EXPECT_EQ(0, m_watcher.removeSyncedFolder(watcherFold(first)));
    });
    startWith({first});
    watcherWrite(first + "/stop", "1");
    ASSERT_TRUE(m_engine.waitFor("add " + first + "/stop"));
    ASSERT_EQ(0, m_watcher.addSyncedFolder(watcherFold(second), {}));
    watcherWrite(second + "/after", "1");
    EXPECT_TRUE(m_engine.waitFor("add " + second + "/after"));
    EXPECT_EQ(1u, m_watcher.volumeCount());
}

// Roots that name no one folder are refused before anything is watched.
TEST_F(OvFsWatcherTest, RootThatIsNotOneFolderIsRefused)
{
    ASSERT_EQ(0, m_watcher.start());
    OvTestLogCapture log(ovGetLogger(L"fs.watcher"), 5);
    struct Case {
        std::string root;
        const wchar_t* line;
    };
    const std::vector<Case> cases = {
        {"RELATIVE/ROOT", L"not an absolute path"},
        {"", L"not an absolute path"},
        {ovToOsString(watcherFold(m_root)) + "/./SUB", L"not an absolute path"},
        {ovToOsString(watcherFold(m_root)) + "/../ROOT", L"not an absolute path"},
        {ovToOsString(watcherFold(m_root)) + "/MISSING", L"cannot find"},
    };
    for (const Case& c : cases) {
        log.clear();
        EXPECT_EQ(5, m_watcher.addSyncedFolder(ovFromOsString(c.root), {})) << c.root;
        EXPECT_TRUE(log.contains(c.line)) << c.root;
        EXPECT_EQ(0u, m_watcher.volumeCount()) << c.root;
    }
}

// A root that went before the watcher started cannot be watched.
TEST_F(OvFsWatcherTest, RootMissingAtTheStartFailsItsVolume)
{
    const std::string gone = path("gone");
    ASSERT_EQ(0, ::mkdir(gone.c_str(), 0700));
    ASSERT_EQ(0, m_watcher.addSyncedFolder(watcherFold(gone), {}));
    ASSERT_EQ(0, ::rmdir(gone.c_str()));
    OvTestLogCapture log(ovGetLogger(L"fs.watcher"), 5);
    EXPECT_EQ(5, m_watcher.start());
    EXPECT_TRUE(log.contains(L"addSyncedFolder: failed starting volume \""));
    EXPECT_TRUE(log.contains(L"to monitor \"" + ovFromOsString(gone) + L"\""));
}

TEST_F(OvFsWatcherTest, LostChangesAskTheEngineForOneRescan)
{
    ASSERT_EQ(0, m_watcher.addSyncedFolder(watcherFold(m_root), {}));
    std::shared_ptr<OvFsMonitoredVolume> volume = m_watcher.findVolume(watcherFold(m_root));
    ASSERT_NE(nullptr, volume);
    auto held = std::make_shared<OvFsTestHeldReader>(ovplatform::ChangeMonitor::kQueueOverflow);
    volume->monitor().setReadHook([held] { return (*held)(); });
    const std::shared_ptr<void> releaseAtEnd(nullptr, [held](void*) { held->release(); });
    ASSERT_EQ(0, m_watcher.start());
    held->release();
    const std::string rescan = "rescan " + ovToOsString(volume->key());
    ASSERT_TRUE(m_engine.waitFor(rescan));
    const std::vector<std::string> calls = callsThroughMarker("marker");
    size_t rescans = 0;
    for (const std::string& c : calls)
        rescans += c == rescan;
    EXPECT_EQ(1u, rescans);
}

// The mask: excluded folders and nested roots below a root, for the
// enumerations, and a folder excluded later.
TEST_F(OvFsWatcherTest, MaskAnswersForTheRootsVolume)
{
    ASSERT_EQ(0, ::mkdir(path("skip").c_str(), 0700));
    ASSERT_EQ(0, ::mkdir(path("later").c_str(), 0700));
    startWith({m_root});
    ASSERT_EQ(0, m_watcher.updateExclusions(watcherFold(m_root), {L"SKIP"}));
    EXPECT_TRUE(m_watcher.excludePath(watcherFold(path("later"))));
    EXPECT_FALSE(m_watcher.excludePath(L"RELATIVE"));
    std::unique_ptr<OvFsLocalExclusionSet> set = m_watcher.getExclusionSet(watcherFold(m_root));
    ASSERT_NE(nullptr, set);
    EXPECT_TRUE(set->isExcluded(watcherFold(path("skip/f"))));
    EXPECT_TRUE(set->isExcluded(watcherFold(path("later"))));
    EXPECT_FALSE(set->isExcluded(watcherFold(path("kept"))));
    watcherWrite(path("skip/f"), "1");
    watcherWrite(path("later/f"), "1");
    EXPECT_EQ(std::vector<std::string>{}, callsThroughMarker("marker"));
    EXPECT_EQ(5, m_watcher.updateExclusions(L"RELATIVE", {}));

    // The audit dump shows the volume, running, with its marked folders.
    const std::string dump = ovTestDumpText([&](OvAuditDump& out) { m_watcher.dump(out); });
    const std::string volumeKey = ovToOsString(m_watcher.findVolume(watcherFold(m_root))->key());
    EXPECT_NE(std::string::npos, dump.find("<volume path=\"" + volumeKey + "\" monitored=\"1\"")) << dump;
    EXPECT_NE(std::string::npos, dump.find("<volume_info path=\"")) << dump;
    EXPECT_NE(std::string::npos, dump.find("state=\"excluded\"")) << dump;
}
