// Start-up reconciliation on real folders and a real local file database:
// records left by an earlier run (an older reconcile change id), changes
// made on disk while the engine was off, and what the scan and the pass over
// unvisited records then tell the engine. The engine stand-in keeps the
// records as the engine would (adds, moves, edits and deletes reach the
// database), so every call listed is one the real engine would get.
#include "OvFsReconciliator.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "OvFileNameHandler.h"
#include "OvFsAttributes.h"
#include "OvDatabase.h"
#include "OvFsDb.h"
#include "OvFsDbTestUtil.h"
#include "OvFsFileStat.h"
#include "OvFsInfo.h"
#include "OvFsRootFolderMap.h"
#include "OvFsScanner.h"
#include "OvFsWatcherTestUtil.h"
#include "OvPath.h"
#include "OvTempDir.h"

namespace {

OvString reconcileTestFold(const std::string& path)
{
    OvString folded = ovFromOsString(path);
    OvFileNameHandler::toUpperCase(folded);
    return folded;
}

// Records calls like the watcher tests' stand-in, and keeps the records as
// the engine does: an add saves a new record, a move carries the record to
// its new path, an edit saves the new status, a delete removes it.
class ReconcileTestEngine : public OvFsTestEngine {
public:
    explicit ReconcileTestEngine(OvFsDb& db) : m_db(db) {}
    void handleAdd(const OvString& path, OvFsInfo& info, OvFsInfo* stored) override
    {
        OvFsTestEngine::handleAdd(path, info, stored);
        OvFsInfo record = info;
        record.setDsId(OvDsId(L"/ov/1/new" + std::to_wstring(++m_added)));
        m_db.saveFileRecord(record);
    }
    void handleMove(const OvString& source, const OvString& destination, OvFsInfo& info, OvFsInfo* stored) override
    {
        OvFsTestEngine::handleMove(source, destination, info, stored);
        OvFsInfo record = info;
        record.setDsId(stored->getDsId());
        m_db.saveFileRecord(record);
    }
    void handleEdit(const OvString& path, OvFsInfo& info, OvFsInfo* stored) override
    {
        OvFsTestEngine::handleEdit(path, info, stored);
        OvFsInfo record = info;
        record.setDsId(stored->getDsId());
        m_db.saveFileRecord(record);
    }
    void handleDelete(const OvString& path, OvFsInfo* stored) override
    {
        OvFsTestEngine::handleDelete(path, stored);
        m_db.removeFileRecord(stored->getFsPath());
    }

private:
    OvFsDb& m_db;
    int m_added = 0;
};

// One engine start over a sync root "root" in a tree of its own: records
// saved by prepare carry change id 1, the start runs with 2.
struct ReconcileRun {
    ReconcileRun()
    {
        EXPECT_TRUE(db.initialize());
        db.setReconcileChidSource([this] { return chid; });
        EXPECT_EQ(0, ::mkdir(path("root").c_str(), 0700));
        roots.insert(reconcileTestFold(path("root")), OvDsId(L"/ov/1/root"));
        context.engine = &engine;
        context.db = &db;
        context.reconcileChid = [this] { return chid; };
        context.retryUpdate = [this](OvFsInfo& r) { extra.push_back("retry update " + ovToOsString(r.getFsPath())); };
        context.retryRemove = [this](OvFsInfo& r) { extra.push_back("retry remove " + ovToOsString(r.getFsPath())); };
        context.resumeCloudMove = [this](OvFsInfo& r) { extra.push_back("to cache " + ovToOsString(r.getFsPath())); };
    }

    std::string path(const std::string& name) const { return tree.file(name); }
    OvString folded(const std::string& name) const { return reconcileTestFold(path(name)); }

    // The record an earlier run left for the entry now at name.
    OvFsInfo record(const std::string& name, uint32_t flags = 0)
    {
        OvString canonical;
        OvFsInfo info;
        EXPECT_EQ(OvFsFileStat::kOk, OvFsFileStat::statEntry(ovFromOsString(path(name)), canonical, info)) << name;
        info.setDsId(OvDsId(L"/ov/1/old" + std::to_wstring(++saved)));
        info.setReconcileFlags(flags);
        return info;
    }
    void save(OvFsInfo info) { EXPECT_EQ(OV_DB_SUCCESS, db.saveFileRecord(info)); }

    // Starts the scanner over the root; the engine calls in order of
    // their text, then the retries and cache moves asked for.
    std::vector<std::string> start()
    {
        chid = 2;
        OvFsScanner scanner(&fs.manager, nullptr, context);
        scanner.setRootFolderMap(&roots);
        scanner.scheduleScan(folded("root"));
        scanner.start();
        scanner.waitForTasks();
        std::vector<std::string> calls = engine.takeCalls();
        std::sort(calls.begin(), calls.end());
        calls.insert(calls.end(), extra.begin(), extra.end());
        // Placeholders keep the table readable.
        for (std::string& call : calls) {
            for (const auto& [from, to] :
                 {std::pair<std::string, std::string>{ovToOsString(folded("root")), "{R}"}, {path("root"), "{r}"}}) {
                for (size_t at = call.find(from); at != std::string::npos; at = call.find(from))
                    call.replace(at, from.size(), to);
            }
        }
        return calls;
    }

    OvTempDir data;
    OvTempDir tree;
    uint64_t chid = 1;
    OvFsDb db{OvPath(ovFromOsString(data.file("fslink.db")), L'/'), nullptr};
    ReconcileTestEngine engine{db};
    OvFsTestFsWorker fs;
    OvFsRootFolderMap roots;
    OvFsReconciliator::Context context;
    std::vector<std::string> extra;
    int saved = 0;
};

void reconcileTestWrite(const std::string& path, const std::string& bytes)
{
    ovTestWriteFile(path, bytes);
}

} // namespace

TEST(OvFsReconciliatorTest, ChangesMadeWhileTheEngineWasOffReachTheEngineAsTheirEvents)
{
    struct Case {
        const char* name;
        std::function<void(ReconcileRun&)> prepare;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {"an unchanged file tells the engine nothing",
         [](ReconcileRun& r) {
             reconcileTestWrite(r.path("root/a.txt"), "1");
             r.save(r.record("root/a.txt"));
         },
         {}},
        {"a rename is a move",
         [](ReconcileRun& r) {
             reconcileTestWrite(r.path("root/a.txt"), "1");
             r.save(r.record("root/a.txt"));
             ASSERT_EQ(0, ::rename(r.path("root/a.txt").c_str(), r.path("root/b.txt").c_str()));
         },
         {"move {R}/A.TXT {r}/b.txt stored"}},
        {"a rename and an edit are a move then an edit",
         [](ReconcileRun& r) {
             reconcileTestWrite(r.path("root/a.txt"), "1");
             r.save(r.record("root/a.txt"));
             ASSERT_EQ(0, ::rename(r.path("root/a.txt").c_str(), r.path("root/b.txt").c_str()));
             reconcileTestWrite(r.path("root/b.txt"), "longer");
         },
         {"edit {r}/b.txt stored", "move {R}/A.TXT {r}/b.txt stored"}},
        {"a size change is an edit",
         [](ReconcileRun& r) {
             reconcileTestWrite(r.path("root/a.txt"), "1");
             r.save(r.record("root/a.txt"));
             reconcileTestWrite(r.path("root/a.txt"), "two");
         },
         {"edit {r}/a.txt stored"}},
        {"a delete is a delete",
         [](ReconcileRun& r) {
             reconcileTestWrite(r.path("root/a.txt"), "1");
             r.save(r.record("root/a.txt"));
             ASSERT_EQ(0, ::unlink(r.path("root/a.txt").c_str()));
         },
         {"delete {R}/A.TXT stored"}},
        {"a second hard link is a new file",
         [](ReconcileRun& r) {
             reconcileTestWrite(r.path("root/a.txt"), "1");
             r.save(r.record("root/a.txt"));
             ASSERT_EQ(0, ::link(r.path("root/a.txt").c_str(), r.path("root/l.txt").c_str()));
         },
         {"add {r}/l.txt"}},
        {"a folder replaced by a file is deleted, then added",
         [](ReconcileRun& r) {
             ASSERT_EQ(0, ::mkdir(r.path("root/d").c_str(), 0700));
             r.save(r.record("root/d"));
             ASSERT_EQ(0, ::rmdir(r.path("root/d").c_str()));
             reconcileTestWrite(r.path("root/d"), "file now");
         },
         {"add {r}/d", "delete {R}/D stored"}},
        {"a stub whose download has not landed is left",
         [](ReconcileRun& r) {
             OvFsInfo stub;
             stub.setFsPath(r.folded("root/s.txt"));
             stub.setDsId(OvDsId(L"/ov/1/stub"));
             stub.setFsId(-1);
             r.save(stub);
         },
         {}},
        {"another file under a reused file id is new, and the old record is gone",
         [](ReconcileRun& r) {
             reconcileTestWrite(r.path("root/new.txt"), "new bytes");
             OvFsInfo old = r.record("root/new.txt");
             old.setFsPath(r.folded("root/old.txt"));
             old.setCreationTime(old.getCreationTime() - 1000);
             old.setLastWriteTime(old.getLastWriteTime() - 1000);
             old.setFileSize(1);
             r.save(old);
         },
         {"add {r}/new.txt", "delete {R}/OLD.TXT stored"}},
        {"a file never saved is handed on as an edit",
         [](ReconcileRun& r) {
             reconcileTestWrite(r.path("root/a.txt"), "1");
             r.save(r.record("root/a.txt", OvFsInfo::kFirstSave));
         },
         {"edit {r}/a.txt stored"}},
        {"a move to the file cache resumes, whether the file is there or not",
         [](ReconcileRun& r) {
             reconcileTestWrite(r.path("root/a.txt"), "1");
             r.save(r.record("root/a.txt", OvFsInfo::kCloudMove));
             reconcileTestWrite(r.path("root/b.txt"), "1");
             r.save(r.record("root/b.txt", OvFsInfo::kCloudMove));
             ASSERT_EQ(0, ::unlink(r.path("root/b.txt").c_str()));
         },
         {"to cache {R}/A.TXT", "to cache {R}/B.TXT"}},
        {"update and removal retries are queued again",
         [](ReconcileRun& r) {
             reconcileTestWrite(r.path("root/u.txt"), "1");
             r.save(r.record("root/u.txt", OvFsInfo::kRetryUpdate));
             reconcileTestWrite(r.path("root/v.txt"), "1");
             r.save(r.record("root/v.txt", OvFsInfo::kRetryRemove));
         },
         {"retry update {R}/U.TXT", "retry remove {R}/V.TXT"}},
        {"records of a root not linked in this run are left",
         [](ReconcileRun& r) {
             ASSERT_EQ(0, ::mkdir(r.path("other").c_str(), 0700));
             reconcileTestWrite(r.path("other/a.txt"), "1");
             r.save(r.record("other/a.txt"));
             ASSERT_EQ(0, ::unlink(r.path("other/a.txt").c_str()));
         },
         {}},
        {"records of a root whose folder is another one (a drive not mounted) are left",
         [](ReconcileRun& r) {
             reconcileTestWrite(r.path("root/a.txt"), "1");
             OvFsInfo root = r.record("root");
             root.setFsId(root.getFsId() + 1000000);
             r.save(root);
             r.save(r.record("root/a.txt"));
             ASSERT_EQ(0, ::unlink(r.path("root/a.txt").c_str()));
         },
         {}},
    };
    for (const Case& c : cases) {
        ReconcileRun run;
        c.prepare(run);
        EXPECT_EQ(c.calls, run.start()) << c.name;
        // Whatever the engine was told, a second start finds nothing more.
        if (c.calls.empty() || c.calls.front().rfind("to cache", 0) == 0 || c.calls.front().rfind("retry", 0) == 0)
            continue;
        EXPECT_EQ(std::vector<std::string>{}, run.start()) << c.name << " (second start)";
    }
}

// Unchanged entries cost the start no write: more of them than one folder's
// batch, beside a file deleted while the engine was off (found deleted by
// the pass over unvisited records, which passes over the unchanged ones),
// and a folder whose file-system id changed (its record takes the new id).
// A second start finds the same records unchanged again.
TEST(OvFsReconciliatorTest, UnchangedEntriesCostNoWriteAndOneDeletedWhileOffIsFoundDeleted)
{
    ReconcileRun run;
    constexpr int kFiles = 300;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "root/f" + std::to_string(i);
        reconcileTestWrite(run.path(name), "x");
        run.save(run.record(name));
    }
    ASSERT_EQ(0, ::mkdir(run.path("root/sub").c_str(), 0700));
    OvFsInfo oldFolder = run.record("root/sub");
    oldFolder.setFsId(oldFolder.getFsId() + 1000000);
    run.save(oldFolder);
    ASSERT_EQ(0, ::unlink(run.path("root/f7").c_str()));
    OvTestFailingFsDatabase* wrapper = nullptr;
    run.db.wrapDatabase([&](std::unique_ptr<OvDatabase> real) {
        auto made = std::make_unique<OvTestFailingFsDatabase>(std::move(real));
        wrapper = made.get();
        return std::unique_ptr<OvDatabase>(std::move(made));
    });

    EXPECT_EQ(std::vector<std::string>{"delete {R}/F7 stored"}, run.start());
    EXPECT_EQ(1, wrapper->saves.load()) << "only the folder of a new file-system id is written";
    for (int i = 0; i < kFiles; ++i) {
        std::unique_ptr<OvFsInfo> record;
        const OvDatabaseStatus status = run.db.get(run.folded("root/f" + std::to_string(i)), record);
        if (i == 7) {
            EXPECT_EQ(OV_DB_NOT_FOUND, status);
            continue;
        }
        ASSERT_EQ(OV_DB_SUCCESS, status) << i;
        EXPECT_EQ(1u, record->getReconcileChid()) << i;
    }
    std::unique_ptr<OvFsInfo> folder;
    ASSERT_EQ(OV_DB_SUCCESS, run.db.get(run.folded("root/sub"), folder));
    EXPECT_EQ(oldFolder.getFsId() - 1000000, folder->getFsId());
    EXPECT_EQ(2u, folder->getReconcileChid());

    EXPECT_EQ(std::vector<std::string>{}, run.start()) << "second start";
    EXPECT_EQ(1, wrapper->saves.load());
}

TEST(OvFsReconciliatorTest, AnEntryWithoutAFileIdIsAddedAsNew)
{
    ReconcileRun run;
    OvFsInfo stat;
    stat.setFsPath(run.folded("root/zero.txt"));
    stat.setNativeAttributes(0x80);
    stat.setFsId(0);
    OvFsScanner scanner(&run.fs.manager, nullptr, run.context);
    scanner.getReconciliator().reconcileEntry(stat, ovFromOsString(run.path("root/zero.txt")),
                                              run.folded("root/zero.txt"));
    EXPECT_EQ(std::vector<std::string>{"add " + run.path("root/zero.txt")}, run.engine.takeCalls());
}

TEST(OvFsReconciliatorTest, DiffStatComparesFoldersByAttributesOnly)
{
    OvFsInfo a;
    OvFsInfo b;
    a.setNativeAttributes(OvFsAttributes::kDirectory);
    b.setNativeAttributes(OvFsAttributes::kDirectory);
    b.setLastWriteTime(5);
    b.setFsId(9);
    EXPECT_EQ(0u, OvFsReconciliator::diffStat(a, b));
    b.setNativeAttributes(OvFsAttributes::kDirectory | 0x1);
    EXPECT_EQ(0x20u, OvFsReconciliator::diffStat(a, b));
    OvFsInfo f;
    OvFsInfo g;
    f.setNativeAttributes(0x80);
    g.setNativeAttributes(0x80);
    g.setFsId(1);
    g.setLastWriteTime(2);
    g.setFileSize(3);
    EXPECT_EQ(2u | 16u | 128u, OvFsReconciliator::diffStat(f, g));
}

TEST(OvFsReconciliatorTest, AfterLostChangesEveryRootIsScannedAgainAndWhatWentIsSettled)
{
    ReconcileRun run;
    reconcileTestWrite(run.path("root/a.txt"), "1");
    run.chid = 2;
    OvFsScanner scanner(&run.fs.manager, nullptr, run.context);
    scanner.setRootFolderMap(&run.roots);
    scanner.scheduleScan(run.folded("root"));
    scanner.start();
    scanner.waitForTasks();
    EXPECT_EQ(std::vector<std::string>{"add " + run.path("root/a.txt")}, run.engine.takeCalls());
    // Changes the monitor lost: one file gone, one made. A link outside the
    // root keeps the gone file's id from passing to the new one (a file id
    // reused within the same second, with the same size, cannot be told
    // from a rename).
    ASSERT_EQ(0, ::link(run.path("root/a.txt").c_str(), run.path("keep").c_str()));
    ASSERT_EQ(0, ::unlink(run.path("root/a.txt").c_str()));
    reconcileTestWrite(run.path("root/b.txt"), "2");
    run.chid = 3;
    scanner.rescanRoots();
    scanner.waitForTasks();
    std::vector<std::string> calls = run.engine.takeCalls();
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ((std::vector<std::string>{"add " + run.path("root/b.txt"),
                                        "delete " + ovToOsString(run.folded("root/a.txt")) + " stored"}),
              calls);
}
