// The scanner on real folders and a real local file database, with a sync
// engine stand-in that records what it is told: the queue's absorbing and
// cancelling rules, which entries reach the engine, and when the pass over
// unvisited records runs.
#include "OvFsScanner.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

#include <algorithm>
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "OvAuditDump.h"
#include "OvFileNameHandler.h"
#include "OvFsAttributes.h"
#include "OvFsDb.h"
#include "OvFsFileStat.h"
#include "OvFsInfo.h"
#include "OvFsLocalExclusionSet.h"
#include "OvFsMask.h"
#include "OvFsRootFolderMap.h"
#include "OvFsWatchTestUtil.h"
#include "OvFsWatcherTestUtil.h"
#include "OvPath.h"
#include "OvPlatformEventListener.h"
#include "OvPlatformEventTypes.h"
#include "OvTempDir.h"
#include "OvTestFolderTree.h"
#include "OvTimeUtil.h"

namespace {

OvString scannerTestFold(const std::string& path)
{
    OvString folded = ovFromOsString(path);
    OvFileNameHandler::toUpperCase(folded);
    return folded;
}

// Excludes the folders it is given (full folded paths).
class ScannerTestMask : public OvFsMask {
public:
    // As the watcher's: the excluded folders below path.
    std::unique_ptr<OvFsLocalExclusionSet> getExclusionSet(const OvString& path) override
    {
        auto set = std::make_unique<OvFsLocalExclusionSet>();
        for (const OvString& folder : excluded) {
            if (folder.compare(0, path.size() + 1, path + L"/") == 0)
                set->add(folder);
        }
        return set->empty() ? nullptr : std::move(set);
    }
    bool excludePath(const OvString&) override { return false; }

    std::vector<OvString> excluded;
};

class OvFsScannerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_db.initialize());
        m_context.engine = &m_engine;
        m_context.db = &m_db;
        m_context.reconcileChid = [this] { return m_chid; };
        m_db.setReconcileChidSource([this] { return m_chid; });
    }

    std::unique_ptr<OvFsScanner> makeScanner()
    {
        auto scanner = std::make_unique<OvFsScanner>(&m_fs.manager, &m_mask, m_context);
        scanner->setRootFolderMap(&m_roots);
        return scanner;
    }

    // Engine calls in sorted order (a folder's entries come in the order
    // the file system lists them).
    std::vector<std::string> sortedCalls()
    {
        std::vector<std::string> calls = m_engine.takeCalls();
        std::sort(calls.begin(), calls.end());
        return calls;
    }

    std::string tree(const std::string& name) const { return m_tree.file(name); }
    std::string folded(const std::string& name) const { return ovToOsString(scannerTestFold(tree(name))); }

    OvTempDir m_data;
    OvTempDir m_tree;
    OvFsDb m_db{OvPath(ovFromOsString(m_data.file("fslink.db")), L'/'), nullptr};
    OvFsTestEngine m_engine;
    OvFsTestFsWorker m_fs;
    ScannerTestMask m_mask;
    OvFsRootFolderMap m_roots;
    OvFsReconciliator::Context m_context;
    uint64_t m_chid = 2;
};

} // namespace

TEST_F(OvFsScannerTest, TheQueueKeepsOnlyTheOutermostFolderAndCancelsPrune)
{
    struct Step {
        char op;  // 's' schedule, 'c' cancel
        const char* path;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> queued;
    };
    const std::vector<Case> cases = {
        {"a child after its parent is discarded", {{'s', "/R/A"}, {'s', "/R/A/B"}}, {"/R/A"}},
        {"a parent absorbs its queued children", {{'s', "/R/A/B"}, {'s', "/R/A/C/D"}, {'s', "/R/A"}}, {"/R/A"}},
        {"a name that only starts alike is no child", {{'s', "/R/A"}, {'s', "/R/AB"}}, {"/R/A", "/R/AB"}},
        {"a cancel drops the folder and all below it",
         {{'s', "/R/A"}, {'s', "/R/B/X"}, {'s', "/R/B/Y"}, {'c', "/R/B"}},
         {"/R/A"}},
        {"a cancel of nothing queued changes nothing", {{'s', "/R/A"}, {'c', "/R/C"}}, {"/R/A"}},
        {"a cancelled folder can be queued again", {{'s', "/R/A"}, {'c', "/R/A"}, {'s', "/R/A/B"}}, {"/R/A/B"}},
    };
    for (const Case& c : cases) {
        std::unique_ptr<OvFsScanner> scanner = makeScanner();
        for (const Step& step : c.steps) {
            if (step.op == 's')
                scanner->scheduleScan(ovFromOsString(step.path));
            else
                scanner->cancelScans(ovFromOsString(step.path));
        }
        std::vector<std::string> queued;
        for (const OvString& path : scanner->queuedPaths())
            queued.push_back(ovToOsString(path));
        EXPECT_EQ(c.queued, queued) << c.name;
    }
}

TEST_F(OvFsScannerTest, TheSequenceCounterSkipsZero)
{
    std::unique_ptr<OvFsScanner> scanner = makeScanner();
    EXPECT_EQ(1, scanner->getSequence());
    scanner->setSequence(65535);
    scanner->scheduleScan(L"/R/A");
    EXPECT_EQ(1, scanner->getSequence());
    // A discarded request takes no number.
    scanner->scheduleScan(L"/R/A/B");
    EXPECT_EQ(1, scanner->getSequence());
    scanner->scheduleScan(L"/R/C");
    EXPECT_EQ(2, scanner->getSequence());
    // The dump shows the counter, the trie, and the list with its stale
    // entries.
    scanner->cancelScans(L"/R/C");
    const std::string text = ovTestDumpText([&](OvAuditDump& dump) { scanner->dump(dump); });
    EXPECT_NE(std::string::npos, text.find("<scanner running=\"0\"")) << text;
    EXPECT_NE(std::string::npos, text.find("count=\"2\"")) << text;
    EXPECT_NE(std::string::npos, text.find("<trie>\n        <dir path=\"/R/A\" />\n      </trie>")) << text;
    EXPECT_NE(std::string::npos,
              text.find("<queue>\n        <dir path=\"/R/A\" />\n        <dir path=\"/R/C\" />\n      </queue>"))
        << text;
}

TEST_F(OvFsScannerTest, AScanHandsEveryEntryBelowTheFolderToTheEngineAndLeavesUnsyncableNamesOut)
{
    ASSERT_EQ(0, ::mkdir(tree("a").c_str(), 0700));
    ASSERT_EQ(0, ::mkdir(tree("a/b").c_str(), 0700));
    ASSERT_EQ(0, ::mkdir(tree("a/b/c").c_str(), 0700));
    ovTestWriteFile(tree("top.txt"), "1");
    ovTestWriteFile(tree("a/b/c/deep.txt"), "22");
    // Never synced: excluded names and extensions, the engine's
    // temporaries, a name with a backslash, a name that is not UTF-8.
    ovTestWriteFile(tree("desktop.ini"), "x");
    ovTestWriteFile(tree("mail.pst"), "x");
    ovTestWriteFile(tree("a/.~ovAbc123.part"), "x");
    ovTestWriteFile(tree("a/back\\slash"), "x");
    ovTestWriteFile(tree("a/bad\xff\xfename"), "x");
    std::unique_ptr<OvFsScanner> scanner = makeScanner();
    scanner->scheduleScan(scannerTestFold(m_tree.path()));
    // Nothing runs before the start.
    EXPECT_TRUE(m_engine.calls().empty());
    scanner->start();
    scanner->waitForTasks();
    const std::vector<std::string> expected = {
        "add " + tree("a"),          "add " + tree("a/b"), "add " + tree("a/b/c"), "add " + tree("a/b/c/deep.txt"),
        "add " + tree("top.txt"),
    };
    EXPECT_EQ(expected, sortedCalls());
    EXPECT_EQ(2, m_engine.seen("add " + tree("a/b/c/deep.txt")).size);
    EXPECT_FALSE(scanner->isBusy());
    // A folder the engine adds later is scanned on its own, and only it
    // (the stand-in saves no records: its entries are all new again).
    ovTestWriteFile(tree("a/b/c/later.txt"), "333");
    scanner->scheduleScan(scannerTestFold(tree("a/b/c")));
    scanner->waitForTasks();
    EXPECT_EQ((std::vector<std::string>{"add " + tree("a/b/c/deep.txt"), "add " + tree("a/b/c/later.txt")}),
              sortedCalls());
}

// Names that fold equal share one record: a scan hands on only the entry
// kept for it (the record's file; when another file was renamed over it,
// the one under the name the account keeps; without a record, the one the
// path lookup keeps), never the twin that lists first against the other's
// record.
TEST_F(OvFsScannerTest, OfCaseTwinsOnlyTheKeptOneIsHandedOn)
{
    struct Case {
        const char* what;
        const char* folder;
        bool recorded;
        bool replaced;  // a new file renamed over the kept one, after the twin was made
        const char* call;
    };
    const std::vector<Case> cases = {
        {"the record's file, edited", "recorded", true, false, "edit "},
        {"the record's file replaced by a rename", "replaced", true, true, "edit "},
        {"no record", "new", false, false, "add "},
    };
    m_context.accountName = [](const OvDsId& id) {
        return id.getPath() == L"/ov/1/kept" ? OvString(L"a.txt") : OvString();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = c.folder;
        ASSERT_EQ(0, ::mkdir(tree(folder).c_str(), 0700));
        const std::string kept = tree(folder + "/a.txt");
        ovTestWriteFile(kept, "kept, edited");
        struct stat keptStat {};
        ASSERT_EQ(0, ::stat(kept.c_str(), &keptStat));
        // Born later, and first in byte order.
        ovTestWriteFile(tree(folder + "/A.txt"), "the twin, longer");
        if (c.recorded) {
            OvFsInfo record;
            record.setFsPath(scannerTestFold(kept));
            record.setDsId(OvDsId(L"/ov/1/kept"));
            record.setFsId(static_cast<int64_t>(keptStat.st_ino));
            record.setFileSize(4);
            record.setNativeAttributes(OvFsAttributes::kNormal);
            ASSERT_EQ(OV_DB_SUCCESS, m_db.saveFileRecord(record));
        }
        if (c.replaced) {
            // The twin is now the older file, and the record's file id
            // names neither.
            ovTestWriteFile(tree(folder + "-scratch"), "kept, saved by a rename");
            ASSERT_EQ(0, ::rename(tree(folder + "-scratch").c_str(), kept.c_str()));
            ASSERT_EQ(0, ::stat(kept.c_str(), &keptStat));
        }
        std::string handed = kept + " stored";
        if (!c.recorded) {
            OvString chosen;
            ASSERT_EQ(OvFsFileStat::kOk, OvFsFileStat::getLongPathName(scannerTestFold(kept), chosen));
            handed = ovToOsString(chosen);
            ASSERT_EQ(0, ::stat(handed.c_str(), &keptStat));
        }
        std::unique_ptr<OvFsScanner> scanner = makeScanner();
        scanner->scheduleScan(scannerTestFold(tree(folder)));
        scanner->start();
        scanner->waitForTasks();
        EXPECT_EQ(std::vector<std::string>{c.call + handed}, sortedCalls());
        EXPECT_EQ(static_cast<int64_t>(keptStat.st_ino), m_engine.seen(c.call + handed).fsId);
    }
}

TEST_F(OvFsScannerTest, AnExcludedFolderIsNotScannedButTheRootNestedInItIs)
{
    for (const char* folder : {"skip", "skip/nested", "skip/other"})
        ASSERT_EQ(0, ::mkdir(tree(folder).c_str(), 0700));
    ovTestWriteFile(tree("skip/hidden.txt"), "x");
    ovTestWriteFile(tree("skip/other/hidden.txt"), "x");
    ovTestWriteFile(tree("skip/nested/seen.txt"), "x");
    m_mask.excluded.push_back(scannerTestFold(tree("skip")));
    m_roots.insert(scannerTestFold(m_tree.path()), OvDsId(L"/ov/1/root"));
    m_roots.insert(scannerTestFold(tree("skip/nested")), OvDsId(L"/ov/1/nested"));
    std::unique_ptr<OvFsScanner> scanner = makeScanner();
    scanner->scheduleScan(scannerTestFold(m_tree.path()));
    scanner->start();
    scanner->waitForTasks();
    EXPECT_EQ(std::vector<std::string>{"add " + tree("skip/nested/seen.txt")}, sortedCalls());
}

TEST_F(OvFsScannerTest, WithAnEmptyQueueTheStartSettlesUnvisitedRecordsAtOnce)
{
    // Records of an earlier run (change id 1): one under a linked root whose
    // file is gone, one under a root not linked in this run.
    ASSERT_EQ(0, ::mkdir(tree("root").c_str(), 0700));
    m_roots.insert(scannerTestFold(tree("root")), OvDsId(L"/ov/1/root"));
    m_chid = 1;
    int id = 0;
    for (const char* name : {"root/gone.txt", "unlinked/kept.txt"}) {
        OvFsInfo record;
        record.setFsPath(scannerTestFold(tree(name)));
        record.setDsId(OvDsId(L"/ov/1/f" + std::to_wstring(++id)));
        record.setFsId(4242);
        ASSERT_EQ(OV_DB_SUCCESS, m_db.saveFileRecord(record));
    }
    m_chid = 2;
    std::unique_ptr<OvFsScanner> scanner = makeScanner();
    scanner->start();
    scanner->waitForTasks();
    EXPECT_EQ(std::vector<std::string>{"delete " + folded("root/gone.txt") + " stored"}, sortedCalls());
}

TEST_F(OvFsScannerTest, AnEngineTemporaryLeftByAnEarlierRunGoesToTheTrash)
{
    // The Trash of the home, on the tree's file system; the variable is put
    // back however the test ends.
    struct DataHome {
        explicit DataHome(const std::string& path)
        {
            const char* before = ::getenv("XDG_DATA_HOME");
            had = before != nullptr;
            saved = had ? before : "";
            ::setenv("XDG_DATA_HOME", path.c_str(), 1);
        }
        ~DataHome()
        {
            if (had)
                ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
            else
                ::unsetenv("XDG_DATA_HOME");
        }
        bool had = false;
        std::string saved;
    } home(m_tree.file("share"));
    ovTestWriteFile(tree(".~ovAbc123.part"), "cut short");
    // A cloud move's work folder waits for the move to resume.
    ASSERT_EQ(0, ::mkdir(tree(".~ovcloud.part").c_str(), 0700));
    struct stat status {};
    // Made during this run: being written now, left alone.
    {
        std::unique_ptr<OvFsScanner> scanner = makeScanner();
        scanner->setRunStart(1);
        scanner->scheduleScan(scannerTestFold(m_tree.path()));
        scanner->start();
        scanner->waitForTasks();
        EXPECT_EQ(0, ::stat(tree(".~ovAbc123.part").c_str(), &status));
    }
    // Made before this run began.
    {
        std::unique_ptr<OvFsScanner> scanner = makeScanner();
        scanner->setRunStart(static_cast<int64_t>(::time(nullptr)) + 3600);
        scanner->scheduleScan(scannerTestFold(m_tree.path()));
        scanner->start();
        scanner->waitForTasks();
    }
    EXPECT_NE(0, ::stat(tree(".~ovAbc123.part").c_str(), &status));
    const std::vector<OvTestFolderTree::TrashEntry> trashed = OvTestFolderTree::readTrash(tree("share/Trash"));
    ASSERT_EQ(1u, trashed.size());
    EXPECT_EQ(tree(".~ovAbc123.part"), trashed[0].originalPath);
    EXPECT_EQ(OvTestFolderTree::sha1OfBytes("cut short"), trashed[0].entry.sha1);
    EXPECT_EQ(0, ::stat(tree(".~ovcloud.part").c_str(), &status));
    EXPECT_TRUE(m_engine.calls().empty());
}

namespace {

std::atomic<int64_t> g_scannerTestNow{100000};

int64_t scannerTestClock()
{
    return g_scannerTestNow.load();
}

// Counts the scan status events as they are published (and takes none).
class ScannerStatusCounter : public OvPlatformEventListener {
public:
    ScannerStatusCounter() : OvPlatformEventListener(static_cast<OvTaskManager*>(nullptr)) { attach(); }
    ~ScannerStatusCounter() override { detach(); }
    bool acceptsEvent(OvPlatformEvent* event) override
    {
        if (auto* scan = dynamic_cast<OvFileSystemScanEvent*>(event)) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_texts.push_back(ovToOsString(scan->getDir()));
        }
        return false;
    }
    void handleEvent(OvPlatformEvent*) override {}
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<std::string> out;
        out.swap(m_texts);
        return out;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_texts;
};

} // namespace

TEST_F(OvFsScannerTest, ABusyStatusIsPublishedAtMostEvery256MillisecondsAndIdleAlways)
{
    for (const char* folder : {"one", "one/sub", "two"})
        ASSERT_EQ(0, ::mkdir(tree(folder).c_str(), 0700));
    setCurrentTimeMillisClock(&scannerTestClock);
    struct ClockBack {
        ~ClockBack() { setCurrentTimeMillisClock(nullptr); }
    } clockBack;
    ScannerStatusCounter counter;
    std::unique_ptr<OvFsScanner> scanner = makeScanner();
    // Not started: a queued scan publishes a busy status (no folder yet), a
    // second one within 256 ms does not.
    scanner->scheduleScan(scannerTestFold(tree("one")));
    g_scannerTestNow += 255;
    scanner->scheduleScan(scannerTestFold(tree("two")));
    EXPECT_EQ(std::vector<std::string>{""}, counter.take());
    // The clock moves on only while "one" is being scanned: the one busy
    // status that names a folder names it; the idle ones close the run.
    std::atomic<bool> moved{false};
    m_engine.setOnCall([&](const std::string&) {
        if (!moved.exchange(true))
            g_scannerTestNow += 300;
    });
    g_scannerTestNow += 1;
    scanner->start();
    scanner->waitForTasks();
    const std::vector<std::string> texts = counter.take();
    std::vector<std::string> named;
    for (const std::string& text : texts) {
        if (!text.empty())
            named.push_back(text);
    }
    EXPECT_EQ(std::vector<std::string>{"one"}, named);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ("", texts.back());
}
