// The roots manager on a real local volume, a real "fslink.db" and a real
// watcher on real folders: linking and creating roots, refusing mapped paths
// that may not be roots here, following deletes and moves of root folders,
// stopping roots (nested ones too), excluding folders and holding updates
// back until the first sync completed.
#include "OvFsRootsManager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "OvAuditDump.h"
#include "OvCountdown.h"
#include "OvDatastoreObject.h"
#include "OvDsId.h"
#include "OvFileGroup.h"
#include "OvFileNameHandler.h"
#include "OvFsDb.h"
#include "OvFsDbTestUtil.h"
#include "OvFsEngineDsTestUtil.h"
#include "OvFsEngineHooks.h"
#include "OvFsEventConsolidator.h"
#include "OvFsInfo.h"
#include "OvFsMonitoredVolume.h"
#include "OvFsPathResolver.h"
#include "OvFsRootFolderMap.h"
#include "OvFsRootPathCheck.h"
#include "OvFsSyncDsUtil.h"
#include "OvFsSyncRetryManager.h"
#include "OvFsTestListener.h"
#include "OvFsWatchTestUtil.h"
#include "OvFsWatcher.h"
#include "OvFsWatcherTestUtil.h"
#include "OvInvokeTask.h"
#include "OvLocalFields.h"
#include "OvRecord.h"
#include "OvRootFolder.h"
#include "OvTaskGroup.h"
#include "OvTempDir.h"
#include "OvTestLogCapture.h"
#include "OvUiMessagePublisher.h"

namespace {

// What the scanner and the children query were asked, in order.
class RootsTestScans : public OvFsScanHook, public OvFsChildrenEnumerator {
public:
    void scanPath(const OvString& path) override { add("scan " + ovToOsString(path)); }
    void cancelScans(const OvString& path) override { add("cancel " + ovToOsString(path)); }
    void enumerateChildren(const OvFolder& folder) override { add("children " + ovToOsString(folder.getPath().getPath())); }

    // Waits (generously) until call was made; the calls so far are kept.
    bool waitFor(const std::string& call)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] {
            for (const std::string& c : m_calls)
                if (c == call)
                    return true;
            return false;
        });
    }
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<std::string> out;
        out.swap(m_calls);
        return out;
    }

private:
    void add(const std::string& call)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls.push_back(call);
        m_changed.notify_all();
    }
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_calls;
};

class RootsTestHandlers : public OvFsDsChangeHandler, public OvFsDownloadHandler {
public:
    void handleDsUpdate(std::unique_ptr<OvDatastoreObject>) override {}
    void handleDsRemove(std::unique_ptr<OvDatastoreObject>) override {}
    void removeLocalEntry(const OvFsInfo&) override {}
    void handleFileRef(std::unique_ptr<OvFileReference>) override {}
    bool cancelDownload(const OvDsId&) override { return false; }
};

class RootsTestPublisher : public OvUiMessagePublisher {
public:
    void showMessage(const OvString& title, const OvString& text, const OvString& buttons, Listener*) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        shown.push_back(ovToOsString(title) + "|" + ovToOsString(text) + "|" + ovToOsString(buttons));
    }
    std::vector<std::string> shown;

private:
    std::mutex m_lock;
};

OvString rootsFold(const std::string& path)
{
    OvString folded = ovFromOsString(path);
    OvFileNameHandler::toUpperCase(folded);
    return folded;
}

bool rootsIsDir(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void rootsWrite(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
}

// Runs work on the fs thread once go opens, without waiting for it; done
// counts down when it has run.
void rootsOnFsOnceOpen(OvTaskGroup& group, OvCountdown& go, OvCountdown& done, const std::function<void()>& work)
{
    struct Step {
        OvCountdown* go;
        const std::function<void()>* work;
    };
    auto* task = new OvInvoke1Task<void (*)(Step), Step>(
        &group,
        [](Step s) {
            s.go->wait();
            (*s.work)();
        },
        Step{&go, &work});
    task->setLatch(&done);
    group.addTask(task);
}

class OvFsRootsManagerTest : public ::testing::Test, protected OvFsEngineDsTestBase {
protected:
    OvFsRootsManagerTest() : workspace(reserve()) {}

    void SetUp() override
    {
        ASSERT_EQ(0, ::mkdir(m_temp.file("data").c_str(), 0700));
        ASSERT_EQ(0, ::mkdir(m_temp.file("home").c_str(), 0700));
        ASSERT_TRUE(db.initialize());
        watcher.setDatabase(&db);
        OvFsPathResolver::instance().clear();
        ASSERT_EQ(0, watcher.start());
        roots.start();
    }

    std::string home(const std::string& below) const { return m_temp.file("home") + "/" + below; }

    // A root folder mapped here at path (and elsewhere, when other is
    // given), with the excluded sub-folders; saved; its DsId.
    OvDsId saveRoot(const std::string& name, const std::string& path, const std::vector<OvString>& excluded = {},
                    const OvDsId& otherWorkspace = OvDsId())
    {
        OvRootFolder root;
        root.setPath(reserve());
        root.addToWorkspace(workspace, ovFromOsString(path));
        if (!otherWorkspace.isEmpty())
            root.addToWorkspace(otherWorkspace, L"/elsewhere");
        for (const OvString& sub : excluded)
            root.setExcluded(sub, true);
        return save(root, ovFromOsString(name), OvDsId());
    }
    // A root folder mapped here at path by another computer: the mapping
    // as it arrives, without the other computer's own fields.
    OvDsId saveForeignRoot(const std::string& name, const std::string& path)
    {
        OvRootFolder made;
        made.setPath(reserve());
        made.addToWorkspace(workspace, ovFromOsString(path));
        OvRecord arrived = made.getRecord();
        ovDropLocalFields(arrived);
        OvRootFolder root;
        root.load(arrived);
        return save(root, ovFromOsString(name), OvDsId());
    }
    std::unique_ptr<OvRootFolder> loadRoot(const OvDsId& id)
    {
        std::unique_ptr<OvDatastoreObject> object = load(id);
        if (!object || !dynamic_cast<OvRootFolder*>(object.get()))
            return nullptr;
        return std::unique_ptr<OvRootFolder>(static_cast<OvRootFolder*>(object.release()));
    }
    bool alive(const OvDsId& id)
    {
        std::unique_ptr<OvDatastoreObject> object = load(id);
        return object && !object->isDeleted();
    }
    OvString mappedHere(const OvDsId& id)
    {
        OvString path;
        std::unique_ptr<OvRootFolder> root = loadRoot(id);
        if (root)
            root->getMappedPath(workspace.getPath(), path);
        return path;
    }
    void update(const OvDsId& id) { roots.handleRootUpdate(loadRoot(id)); }
    bool hasRecord(const std::string& path)
    {
        std::unique_ptr<OvFsInfo> out;
        return db.get(rootsFold(path), out) == OV_DB_SUCCESS;
    }
    OvDsId recordDsId(const std::string& path)
    {
        std::unique_ptr<OvFsInfo> out;
        return db.get(rootsFold(path), out) == OV_DB_SUCCESS ? out->getDsId() : OvDsId();
    }
    // A file on disk below folder with a record and a group on the server
    // in parent.
    OvDsId addFile(const std::string& folder, const std::string& name, const OvDsId& parent)
    {
        rootsWrite(folder + "/" + name, "x");
        const OvDsId id = saveGroup(ovFromOsString(name), parent, true);
        OvFsInfo info = ovTestFsEntry(rootsFold(folder + "/" + name), id.getPath());
        EXPECT_EQ(OV_DB_SUCCESS, db.saveFileRecord(info));
        return id;
    }
    // Links a root at path (created when missing) and waits for its
    // enumeration; the calls it made are dropped.
    OvDsId linkRoot(const std::string& name, const std::string& path,
                    const std::vector<OvString>& excluded = {})
    {
        const OvDsId id = saveRoot(name, path, excluded);
        update(id);
        EXPECT_TRUE(scans.waitFor(scanOf(path))) << path;
        scans.take();
        return id;
    }
    static std::string scanOf(const std::string& path) { return "scan " + ovToOsString(rootsFold(path)); }
    // Returns once every step queued on the fs thread before now has run.
    void drainFs()
    {
        OvTaskGroup group(&m_fs.manager, true, true);
        group.start();
        group.invoke(new OvInvokeTaskT<void (*)()>(&group, [] {}), OvTaskGroup::INVOKE_BLOCK);
    }
    // Two threads at once, as the engine meets them: the fs thread takes
    // the updates of the roots while the application's thread runs
    // fromApplication. Returns once both have run.
    void updatesAgainst(const std::vector<OvDsId>& ids, const std::function<void()>& fromApplication)
    {
        OvCountdown go(1);
        OvCountdown done(1);
        OvTaskGroup fsSide(&m_fs.manager, true, true);
        fsSide.start();
        const std::function<void()> updates = [&] {
            for (const OvDsId& id : ids)
                update(id);
        };
        rootsOnFsOnceOpen(fsSide, go, done, updates);
        std::thread application([&] {
            go.wait();
            fromApplication();
        });
        go.countDown();
        application.join();
        EXPECT_TRUE(done.timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(30)));
    }
    bool linked(const OvDsId& id)
    {
        OvString path;
        return roots.getRootFolderMap().findPath(id, path);
    }

    OvFsTestTaskPool m_pool;
    OvFsTestFsWorker m_fs;
    OvTempDir m_temp;
    const OvDsId workspace;
    OvFsTestEngine listener;
    OvFsWatcher watcher{&listener, &m_fs.manager};
    OvFsDb db{OvPath(m_temp.wfile("data/fslink.db")), &watcher};
    RootsTestHandlers handlers;
    RootsTestScans scans;
    RootsTestPublisher publisherObject;
    OvUiMessagePublisher* publisher = &publisherObject;
    OvFsRootPathCheck pathCheck{m_temp.wfile("data")};
    OvFsSyncDsUtil util{engine, saver};
    OvFsSyncRetryManager retries{&m_fs.manager, engine, db, handlers, handlers};
    OvFsRootsManager roots{{workspace, &m_fs.manager, db, watcher, util, retries, scans, scans, pathCheck, &handlers,
                            &publisher}};
    OvTestLogCapture log{OvFsRootsManager::s_plog, 8};
};

} // namespace

// A root mapped to a folder that does not exist: the folder is made, the
// root mapped, recorded, watched and enumerated on both sides. Its next
// update only brings the watcher its exclusions.
TEST_F(OvFsRootsManagerTest, ARootIsCreatedWatchedAndScannedOnceAndLaterUpdatesOnlyRefreshExclusions)
{
    const std::string path = home("Docs/Sync");
    const OvDsId id = saveRoot("Sync", path);
    update(id);

    ASSERT_TRUE(scans.waitFor(scanOf(path)));
    EXPECT_TRUE(rootsIsDir(path));
    EXPECT_TRUE(linked(id));
    EXPECT_EQ(id, recordDsId(path));
    ASSERT_TRUE(watcher.findVolume(rootsFold(path)));
    EXPECT_FALSE(watcher.isExcludedPath(rootsFold(path + "/Sub")));
    EXPECT_EQ((std::vector<std::string>{"children " + ovToOsString(id.getPath()), scanOf(path)}), scans.take());

    std::unique_ptr<OvRootFolder> root = loadRoot(id);
    root->setExcluded(L"Sub", true);
    ASSERT_EQ(0, engine.saveObject(*root, 0));
    update(id);
    drainFs();
    EXPECT_TRUE(watcher.isExcludedPath(rootsFold(path + "/Sub")));
    EXPECT_TRUE(scans.take().empty());
}

// A mapped path that may not be a root here, and mappings that are no
// mapping for this workspace: nothing is made, linked or watched; a refused
// path is named in an error line and shown to the user, once however often
// the root's update comes.
TEST_F(OvFsRootsManagerTest, MappingsThatMayNotBeRootsHereChangeNothing)
{
    struct Case {
        const char* what;
        std::string path;
        bool forOtherWorkspace;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"a system folder", "/etc", false, true},
        {"the data directory", m_temp.file("data"), false, true},
        {"inside the data directory", m_temp.file("data/Sync"), false, true},
        {"a parent step", home("a/../Escaped"), false, true},
        {"a relative path", "home/Sync", false, true},
        {"another workspace's mapping", home("Other"), true, false},
        {"an empty mapping", "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        OvRootFolder root;
        root.setPath(reserve());
        root.addToWorkspace(c.forOtherWorkspace ? reserve() : workspace, ovFromOsString(c.path));
        const OvDsId id = save(root, L"Root", OvDsId());
        publisherObject.shown.clear();
        update(id);
        update(id);
        drainFs();
        EXPECT_FALSE(linked(id));
        EXPECT_EQ(0u, watcher.volumeCount());
        EXPECT_TRUE(scans.take().empty());
        EXPECT_FALSE(rootsIsDir(home("Escaped")));
        EXPECT_FALSE(rootsIsDir(m_temp.file("data/Sync")));
        size_t named = 0;
        for (const OvString& line : log.messages())
            named += line.find(L"left alone") != OvString::npos &&
                     line.find(L"\"" + ovFromOsString(c.path) + L"\"") != OvString::npos;
        EXPECT_EQ(c.refused ? 1u : 0u, named);
        ASSERT_EQ(c.refused ? 1u : 0u, publisherObject.shown.size());
        if (c.refused)
            EXPECT_EQ(0u, publisherObject.shown[0].find("Sync Folder Not Linked|")) << publisherObject.shown[0];
        EXPECT_TRUE(alive(id));
    }
}

// One folder mapped here for two roots at once: one by this computer's
// user, one by another computer. Whichever update comes first, the root
// chosen here ends up with the folder, its records and the scan; the other
// keeps its record and its mapping. Arriving second, the other computer's
// root is refused and the user told once, however often it comes again;
// arriving first, it was linked as any folder the user could have chosen,
// and the user's choice takes the folder from it.
TEST_F(OvFsRootsManagerTest, AFolderMappedForTwoRootsGoesToTheOneChosenHereInEitherOrder)
{
    for (const bool foreignFirst : {false, true}) {
        SCOPED_TRACE(foreignFirst ? "the other computer's first" : "the one chosen here first");
        const std::string path = home(foreignFirst ? "TheirsFirst" : "MineFirst");
        ASSERT_EQ(0, ::mkdir(path.c_str(), 0700));
        const OvDsId mine = saveRoot("Mine", path);
        const OvDsId theirs = saveForeignRoot("Theirs", path);
        publisherObject.shown.clear();
        log.clear();
        for (const OvDsId& id : foreignFirst ? std::vector<OvDsId>{theirs, mine, theirs}
                                             : std::vector<OvDsId>{mine, theirs, theirs}) {
            update(id);
            drainFs();
        }

        EXPECT_TRUE(linked(mine));
        EXPECT_FALSE(linked(theirs));
        EXPECT_EQ(mine.getPath(), recordDsId(path).getPath());
        EXPECT_NE(nullptr, watcher.findVolume(rootsFold(path)));
        EXPECT_TRUE(alive(theirs));
        EXPECT_EQ(ovFromOsString(path), mappedHere(theirs));
        EXPECT_EQ(ovFromOsString(path), mappedHere(mine));
        if (foreignFirst) {
            EXPECT_TRUE(log.contains(L"name conflict with " + theirs.getPath()));
        } else {
            EXPECT_FALSE(log.contains(L"name conflict"));
            ASSERT_EQ(1u, publisherObject.shown.size());
            EXPECT_EQ(0u, publisherObject.shown[0].find("Sync Folder Not Linked|")) << publisherObject.shown[0];
            EXPECT_NE(std::string::npos, publisherObject.shown[0].find("\"" + path + "\""));
        }
        ASSERT_EQ(0, watcher.removeSyncedFolder(rootsFold(path)));
        scans.take();
    }
}

// The root's record names a folder the path no longer holds: a drive not
// mounted leaves its empty mount point, a folder may be made anew while the
// engine is off. That folder is neither linked nor scanned and nothing of
// the root goes; the folder recorded is linked again without being made.
TEST_F(OvFsRootsManagerTest, ARootIsLinkedAgainOnlyToTheFolderItsRecordNames)
{
    for (const bool recreated : {false, true}) {
        SCOPED_TRACE(recreated ? "recreated" : "same folder");
        const std::string path = home(recreated ? "Recreated" : "Same");
        ASSERT_EQ(0, ::mkdir(path.c_str(), 0700));
        const OvDsId id = saveRoot("Root", path);
        struct stat st;
        ASSERT_EQ(0, ::stat(path.c_str(), &st));
        OvFsInfo record = ovTestFsEntry(rootsFold(path), id.getPath(), true, static_cast<int64_t>(st.st_ino));
        ASSERT_EQ(OV_DB_SUCCESS, db.saveFileRecord(record));
        const OvDsId file = addFile(path, "a.txt", id);
        if (recreated) {
            // The old folder stays elsewhere, so its inode cannot come back.
            ASSERT_EQ(0, ::rename(path.c_str(), (path + ".old").c_str()));
            ASSERT_EQ(0, ::mkdir(path.c_str(), 0700));
        }
        log.clear();
        update(id);
        drainFs();

        EXPECT_EQ(!recreated, linked(id));
        EXPECT_EQ(!recreated, watcher.findVolume(rootsFold(path)) != nullptr);
        EXPECT_EQ(recreated ? std::vector<std::string>{} : std::vector<std::string>{scanOf(path)}, scans.take());
        EXPECT_EQ(recreated, log.contains(L"is not the folder recorded"));
        EXPECT_TRUE(hasRecord(path));
        EXPECT_TRUE(hasRecord(path + "/a.txt"));
        EXPECT_TRUE(alive(file));
        EXPECT_EQ(ovFromOsString(path), mappedHere(id));
        if (!recreated) {
            ASSERT_EQ(0, watcher.removeSyncedFolder(rootsFold(path)));
        }
    }
}

// A linked root whose folder has gone is stopped with the keep flag: the
// user is told, this workspace's mapping and the local records go, the
// account keeps the root and its files.
TEST_F(OvFsRootsManagerTest, AMissingRootFolderIsUnsyncedWithTheKeepFlagAndTheUserIsTold)
{
    const std::string path = home("Gone");
    const OvDsId id = linkRoot("Gone", path);
    const OvDsId file = addFile(path, "a.txt", id);
    ASSERT_EQ(0, watcher.removeSyncedFolder(rootsFold(path)));
    roots.getRootFolderMap().remove(id);
    ASSERT_EQ(0, ::unlink((path + "/a.txt").c_str()));
    ASSERT_EQ(0, ::rmdir(path.c_str()));

    update(id);

    ASSERT_EQ(1u, publisherObject.shown.size());
    EXPECT_NE(std::string::npos, publisherObject.shown[0].find("Missing Folder|")) << publisherObject.shown[0];
    EXPECT_NE(std::string::npos, publisherObject.shown[0].find(path)) << publisherObject.shown[0];
    EXPECT_TRUE(mappedHere(id).empty());
    EXPECT_TRUE(alive(id));
    EXPECT_TRUE(alive(file));
    EXPECT_FALSE(hasRecord(path));
    EXPECT_FALSE(hasRecord(path + "/a.txt"));
    EXPECT_FALSE(linked(id));
    OvString pending;
    EXPECT_FALSE(roots.getPendingStop(pending));
}

// Deleting a folder that holds two roots stops both as roots that stay in
// the account: removal type 0.
TEST_F(OvFsRootsManagerTest, DeletingAFolderHoldingTwoRootsUnsyncsBothAndKeepsThemInTheAccount)
{
    const OvDsId first = linkRoot("One", home("Outer/One"));
    const OvDsId second = linkRoot("Two", home("Outer/Deeper/Two"));
    const OvDsId beside = linkRoot("Beside", home("OuterBeside"));
    const OvDsId a = addFile(home("Outer/One"), "a.txt", first);
    const OvDsId b = addFile(home("Outer/Deeper/Two"), "b.txt", second);

    EXPECT_TRUE(roots.handleDelete(rootsFold(home("Outer"))));

    for (const OvDsId& id : {first, second}) {
        EXPECT_FALSE(linked(id));
        EXPECT_TRUE(alive(id));
        EXPECT_TRUE(mappedHere(id).empty());
    }
    for (const OvDsId& id : {a, b})
        EXPECT_TRUE(alive(id));
    for (const char* gone : {"Outer/One", "Outer/One/a.txt", "Outer/Deeper/Two", "Outer/Deeper/Two/b.txt"})
        EXPECT_FALSE(hasRecord(home(gone))) << gone;
    EXPECT_TRUE(linked(beside));
    EXPECT_TRUE(hasRecord(home("OuterBeside")));
    EXPECT_FALSE(roots.handleDelete(rootsFold(home("Outer"))));
}

// A moved folder takes its roots along: each is named after its new last
// component, mapped to its new place here, and its records follow.
TEST_F(OvFsRootsManagerTest, MovingAFolderHoldingARootRenamesAndRemapsTheRoot)
{
    struct Case {
        const char* what;
        std::string movedFrom;
        std::string movedTo;
        std::string rootAfter;
        const wchar_t* nameAfter;
    };
    const std::vector<Case> cases = {
        {"the root itself", "Alpha", "Renamed", "Renamed", L"Renamed"},
        {"a folder holding it", "Box", "Crate", "Crate/Beta", L"Beta"},
    };
    const std::vector<std::string> rootsBefore = {"Alpha", "Box/Beta"};
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::string before = home(rootsBefore[i]);
        const OvDsId id = linkRoot(rootsBefore[i].substr(rootsBefore[i].rfind('/') + 1), before);
        addFile(before, "f.txt", id);
        ASSERT_EQ(0, ::rename(home(c.movedFrom).c_str(), home(c.movedTo).c_str()));

        OvFsInfo moved = ovTestFsEntry(rootsFold(home(c.movedFrom)), L"", true);
        EXPECT_TRUE(roots.handleMove(moved, rootsFold(home(c.movedTo))));

        const std::string after = home(c.rootAfter);
        OvString mappedAt;
        ASSERT_TRUE(roots.getRootFolderMap().findPath(id, mappedAt));
        EXPECT_EQ(rootsFold(after), mappedAt);
        EXPECT_EQ(ovFromOsString(after), mappedHere(id));
        EXPECT_EQ(c.nameAfter, loadRoot(id)->getDn());
        EXPECT_EQ(id, recordDsId(after));
        EXPECT_TRUE(hasRecord(after + "/f.txt"));
        EXPECT_FALSE(hasRecord(before));
        EXPECT_FALSE(hasRecord(before + "/f.txt"));
    }
}

// A root inside another stops; the stop is pending from its start until its
// finish has run, and the folder it leaves stays out of the enclosing root.
TEST_F(OvFsRootsManagerTest, StoppingANestedRootLeavesItsFolderOutOfTheEnclosingRoot)
{
    const OvDsId outer = linkRoot("Outer", home("Outer"));
    const OvDsId inner = linkRoot("Deep", home("Outer/Inner/Deep"));
    addFile(home("Outer/Inner/Deep"), "d.txt", inner);

    // Hold the fs thread so that the queued finish waits.
    OvCountdown release(1);
    OvTaskGroup blocker(&m_fs.manager, true, true);
    blocker.start();
    blocker.addTask(new OvInvokeTaskT<void (*)(OvCountdown*), OvCountdown*>(
        &blocker, [](OvCountdown* latch) { latch->wait(); }, &release));

    roots.stopSyncRoot(inner, rootsFold(home("Outer/Inner/Deep")), nullptr, false, false);
    OvString pending;
    EXPECT_TRUE(roots.getPendingStop(pending));
    EXPECT_EQ(rootsFold(home("Outer/Inner/Deep")), pending);
    const std::string dump = ovTestDumpText([&](OvAuditDump& out) { roots.dumpPendingStops(out); });
    EXPECT_NE(std::string::npos, dump.find("<pending_stops>")) << dump;
    EXPECT_NE(std::string::npos, dump.find("dsid=\"" + ovToOsString(inner.getPath()) + "\"")) << dump;
    release.countDown();
    drainFs();

    EXPECT_FALSE(roots.getPendingStop(pending));
    EXPECT_EQ((std::vector<OvString>{L"Inner/Deep"}), loadRoot(outer)->getExclusions(false));
    EXPECT_FALSE(linked(inner));
    EXPECT_TRUE(linked(outer));
    EXPECT_FALSE(alive(inner));
    EXPECT_FALSE(hasRecord(home("Outer/Inner/Deep/d.txt")));
    EXPECT_TRUE(rootsIsDir(home("Outer/Inner/Deep")));
}

// Excluding a folder of a root drops its queued events and scans, leaves it
// unwatched and removes its records and their objects (type 3). A root's
// own path is never excluded.
TEST_F(OvFsRootsManagerTest, ExcludingAFolderForgetsItButARootsOwnPathIsLeftAlone)
{
    const std::string path = home("Sync");
    const OvDsId id = linkRoot("Sync", path);
    ASSERT_EQ(0, ::mkdir(home("Sync/Sub").c_str(), 0700));
    const OvDsId sub = saveFolder(L"Sub", id);
    OvFsInfo subRecord = ovTestFsEntry(rootsFold(home("Sync/Sub")), sub.getPath(), true);
    ASSERT_EQ(OV_DB_SUCCESS, db.saveFileRecord(subRecord));
    const OvDsId inside = addFile(home("Sync/Sub"), "in.txt", sub);
    const OvDsId kept = addFile(path, "kept.txt", id);

    roots.excludeFolder(rootsFold(path));
    roots.excludeFolder(ovFromOsString(path + "/"));
    drainFs();
    EXPECT_TRUE(scans.take().empty());
    EXPECT_FALSE(watcher.isExcludedPath(rootsFold(path)));
    EXPECT_TRUE(hasRecord(path + "/kept.txt"));

    roots.excludeFolder(ovFromOsString(home("Sync/Sub")));
    EXPECT_EQ((std::vector<std::string>{"cancel " + ovToOsString(rootsFold(home("Sync/Sub")))}), scans.take());
    const std::string dump = ovTestDumpText([&](OvAuditDump& out) {
        watcher.findVolume(rootsFold(path))->consolidator().dump(out);
    });
    EXPECT_NE(std::string::npos, dump.find(ovToOsString(rootsFold(home("Sync/Sub"))))) << dump;
    drainFs();

    EXPECT_TRUE(watcher.isExcludedPath(rootsFold(home("Sync/Sub/in.txt"))));
    EXPECT_FALSE(hasRecord(home("Sync/Sub")));
    EXPECT_FALSE(hasRecord(home("Sync/Sub/in.txt")));
    EXPECT_FALSE(alive(sub));
    EXPECT_FALSE(alive(inside));
    EXPECT_TRUE(alive(kept));
    EXPECT_TRUE(hasRecord(path + "/kept.txt"));
    EXPECT_TRUE(rootsIsDir(home("Sync/Sub")));
}

// Updates that arrive before the first sync completed wait, and are then
// applied in arrival order after one count line.
TEST_F(OvFsRootsManagerTest, HeldBackUpdatesAreAppliedInArrivalOrderWhenTheFirstSyncCompletes)
{
    roots.restoreDeferredRoots();
    EXPECT_FALSE(log.contains(L"start restore"));

    roots.deferRootUpdates();
    const OvDsId second = saveRoot("B", home("B"));
    const OvDsId first = saveRoot("A", home("A"));
    update(second);
    update(first);
    drainFs();
    EXPECT_FALSE(linked(first));
    EXPECT_FALSE(linked(second));
    EXPECT_FALSE(rootsIsDir(home("A")));
    EXPECT_EQ(2u, roots.getNumDeferred());

    roots.restoreDeferredRoots();
    EXPECT_TRUE(linked(first));
    EXPECT_TRUE(linked(second));
    EXPECT_EQ(0u, roots.getNumDeferred());
    EXPECT_FALSE(roots.isDeferring());
    std::vector<OvString> order;
    for (const OvString& line : log.messages())
        if (line.find(L"start restore") != OvString::npos ||
            (line.find(L"] update root ") != OvString::npos && line.find(L" at \"") != OvString::npos))
            order.push_back(line);
    ASSERT_EQ(3u, order.size());
    EXPECT_EQ(L"initial sync is complete, start restore 2 roots.", order[0]);
    EXPECT_NE(OvString::npos, order[1].find(second.getPath()));
    EXPECT_NE(OvString::npos, order[2].find(first.getPath()));
}

// What a stopped root leaves in the account: the removal type follows from
// the root's state and the stop's reason.
TEST_F(OvFsRootsManagerTest, UnsyncingPicksTheRemovalTypeFromTheRootsState)
{
    struct Case {
        const char* what;
        bool keep;
        bool otherComputer;
        bool markedDeleted;
        bool rootKept;
        bool fileKept;
    };
    const std::vector<Case> cases = {
        {"an ordinary root", false, false, false, false, false},
        {"the keep flag", true, false, false, true, true},
        {"another computer maps it", false, true, false, true, true},
        {"marked deleted", false, false, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = home(std::string("U") + std::to_string(&c - cases.data()));
        const OvDsId id = linkRoot("U", path);
        const OvDsId file = addFile(path, "f.txt", id);
        std::unique_ptr<OvRootFolder> root = loadRoot(id);
        if (c.otherComputer)
            root->addToWorkspace(reserve(), L"/elsewhere");
        ASSERT_EQ(0, engine.saveObject(*root, 0));
        // The volume stores no object marked deleted: such a root arrives
        // as the removal's object.
        root->setDeleted(c.markedDeleted);

        EXPECT_TRUE(roots.unsyncRoot(id, std::move(root), c.keep));

        EXPECT_EQ(c.rootKept, alive(id));
        EXPECT_EQ(c.fileKept, alive(file));
        if (c.rootKept) {
            EXPECT_TRUE(mappedHere(id).empty());
        }
        EXPECT_FALSE(linked(id));
        EXPECT_FALSE(hasRecord(path));
        EXPECT_FALSE(hasRecord(path + "/f.txt"));
        EXPECT_TRUE(rootsIsDir(path));
    }
    // A root not mapped here is no root to unsync.
    const OvDsId elsewhere = saveRoot("E", home("E"));
    std::unique_ptr<OvRootFolder> root = loadRoot(elsewhere);
    root->removeFromWorkspace(workspace);
    EXPECT_FALSE(roots.unsyncRoot(elsewhere, std::move(root), false));
    // A root mapped here but never linked (its folder was refused) only
    // loses its mapping: nothing lies under its folder that is its own.
    const std::string unlinkedPath = home("Unlinked");
    const OvDsId unlinked = saveRoot("N", unlinkedPath);
    const OvDsId beside = addFile(unlinkedPath, "n.txt", unlinked);
    EXPECT_TRUE(roots.unsyncRoot(unlinked, nullptr, false));
    EXPECT_TRUE(alive(unlinked));
    EXPECT_TRUE(mappedHere(unlinked).empty());
    EXPECT_TRUE(alive(beside));
    EXPECT_TRUE(hasRecord(unlinkedPath + "/n.txt"));
}

// Another computer points this computer's mapping of a linked root at the
// folder of another linked root. The first root's next update leaves the
// other root's exclusions alone, and its stop takes only its own folder's
// records: the other root, its file and its records stay.
TEST_F(OvFsRootsManagerTest, AStopTakesOnlyWhatWasLinkedForTheRootWhereverItsMappingPointsNow)
{
    const std::string pathA = home("A");
    const std::string pathB = home("B");
    const OvDsId a = linkRoot("A", pathA);
    const OvDsId b = linkRoot("B", pathB, {L"Left"});
    const OvDsId fileA = addFile(pathA, "a.txt", a);
    const OvDsId fileB = addFile(pathB, "b.txt", b);
    ASSERT_TRUE(watcher.isExcludedPath(rootsFold(pathB + "/Left")));

    std::unique_ptr<OvRootFolder> root = loadRoot(a);
    ASSERT_TRUE(root->updateMappedPath(ovFromOsString(pathB), workspace));
    ASSERT_EQ(0, engine.saveObject(*root, 0));
    update(a);
    drainFs();
    EXPECT_TRUE(watcher.isExcludedPath(rootsFold(pathB + "/Left")));

    roots.stopSyncRoot(a, rootsFold(pathA), nullptr, false, true);

    EXPECT_FALSE(linked(a));
    EXPECT_FALSE(alive(a));
    EXPECT_FALSE(alive(fileA));
    EXPECT_FALSE(hasRecord(pathA));
    EXPECT_FALSE(hasRecord(pathA + "/a.txt"));
    EXPECT_TRUE(linked(b));
    EXPECT_TRUE(alive(b));
    EXPECT_TRUE(alive(fileB));
    EXPECT_TRUE(hasRecord(pathB));
    EXPECT_TRUE(hasRecord(pathB + "/b.txt"));
    EXPECT_TRUE(rootsIsDir(pathB));
}

// Two threads at once, as the engine meets them: the fs thread links the
// roots the account maps here while the application's thread stops one
// linked root and excludes a folder of another. Every call's result stands
// afterwards: each new root linked, the stopped one gone with its records
// and no stop left pending, the folder excluded and the other root kept.
TEST_F(OvFsRootsManagerTest, AStopAndAnExclusionFromAnotherThreadMeetRootUpdatesOnTheFsThread)
{
    const std::string stopPath = home("Stop");
    const OvDsId stopped = linkRoot("Stop", stopPath);
    addFile(stopPath, "s.txt", stopped);
    const std::string keptPath = home("Kept");
    const OvDsId kept = linkRoot("Kept", keptPath);
    ASSERT_EQ(0, ::mkdir(home("Kept/Out").c_str(), 0700));
    std::vector<OvDsId> fresh;
    for (int i = 0; i < 8; ++i)
        fresh.push_back(saveRoot("N" + std::to_string(i), home("New" + std::to_string(i))));

    updatesAgainst(fresh, [&] {
        roots.stopSyncRoot(stopped, rootsFold(stopPath), nullptr, false, false);
        roots.excludeFolder(ovFromOsString(home("Kept/Out")));
    });
    drainFs();

    for (size_t i = 0; i < fresh.size(); ++i) {
        EXPECT_TRUE(linked(fresh[i])) << i;
        EXPECT_TRUE(rootsIsDir(home("New" + std::to_string(i)))) << i;
    }
    OvString pending;
    EXPECT_FALSE(roots.getPendingStop(pending)) << ovToOsString(pending);
    EXPECT_FALSE(linked(stopped));
    EXPECT_FALSE(hasRecord(stopPath + "/s.txt"));
    EXPECT_TRUE(linked(kept));
    EXPECT_TRUE(hasRecord(keptPath));
    EXPECT_TRUE(watcher.isExcludedPath(rootsFold(home("Kept/Out/x.txt"))));
}

// The application's thread begins holding root updates back while the fs
// thread is taking them: whichever side of it each update falls on, the
// fs thread's replay (the end of the first sync) applies it, and no root
// stays unlinked for the run.
TEST_F(OvFsRootsManagerTest, UpdatesHeldBackFromAnotherThreadMidStreamAreAllAppliedByTheReplay)
{
    std::vector<OvDsId> fresh;
    for (int i = 0; i < 12; ++i)
        fresh.push_back(saveRoot("H" + std::to_string(i), home("Held" + std::to_string(i))));

    updatesAgainst(fresh, [&] { roots.deferRootUpdates(); });

    // The replay, and the count of what is still held, on the fs thread.
    size_t heldAfter = 1;
    const std::function<void()> replay = [&] {
        roots.restoreDeferredRoots();
        heldAfter = roots.getNumDeferred();
    };
    OvTaskGroup fsSide(&m_fs.manager, true, true);
    fsSide.start();
    OvCountdown open(0);
    OvCountdown replayed(1);
    rootsOnFsOnceOpen(fsSide, open, replayed, replay);
    ASSERT_TRUE(replayed.timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(30)));

    EXPECT_EQ(0u, heldAfter);
    EXPECT_FALSE(roots.isDeferring());
    for (size_t i = 0; i < fresh.size(); ++i)
        EXPECT_TRUE(linked(fresh[i])) << i;
}
