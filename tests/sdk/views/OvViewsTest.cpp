/*
 * Exercises the folder, file, root, workspace and orphan views end to end. Objects are saved into
 * an in-memory volume, a view opened through the folder module queries them, and a recording
 * listener turns its callbacks into text lines for the tests to compare. Queries run on background
 * task groups, but their results reach the listener while the test's own thread drains the manual
 * notification policy, so a test has to drain before it checks, above all before it checks that
 * something was not reported. A few tests skip the queue and call a view's data object directly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "OvCountdown.h"
#include "OvDatastoreObject.h"
#include "OvDatastoreSession.h"
#include "OvDsId.h"
#include "OvDsIdManager.h"
#include "OvExportedFileGroup.h"
#include "OvExportedFolder.h"
#include "OvExportedWorkspace.h"
#include "OvFileGroup.h"
#include "OvFolder.h"
#include "OvFolderListener.h"
#include "OvFolderModuleImpl.h"
#include "OvFolderUtil.h"
#include "OvFolderViews.h"
#include "OvFsDb.h"
#include "OvFsManager.h"
#include "OvLocalVolumeTestUtil.h"
#include "OvManualNotificationPolicy.h"
#include "OvPath.h"
#include "OvPhoto.h"
#include "OvRecordImpl.h"
#include "OvResultSet.h"
#include "OvResultSetListener.h"
#include "OvRootFolder.h"
#include "OvSessionImpl.h"
#include "OvTempDir.h"
#include "OvTestHangWatch.h"
#include "OvTestMemVolume.h"
#include "OvTestOwnerThreadHelper.h"
#include "OvThreadTaskManager.h"
#include "OvViewData.h"
#include "OvViewImpls.h"
#include "OvViewKinds.h"
#include "OvViewTask.h"
#include "OvVolumeManager.h"
#include "OvWorkspace.h"

namespace {

// Casts each wide character to one char, so text outside ASCII does not survive; the names used in
// these tests are ASCII. A null pointer gives an empty string, because the loop tests the pointer
// before reading through it.
std::string narrowText(const wchar_t* text)
{
    std::string out;
    for (const wchar_t* p = text; p && *p; ++p)
        out += static_cast<char>(*p);
    return out;
}

// Every callback as one line: "<kind> <change> <path> [<path>]".
class ViewsRecordingListener : public OV::OvFolderListener {
public:
    void updatesComplete(OV::OvView*) override
    {
        // Recorded before the hook runs, so whatever the hook causes to be reported comes after
        // "complete" in lines.
        add("complete");
        if (onComplete)
            onComplete();
    }
    void workspaceChanged(OV::OvWorkspace* workspace, int change, OV::OvView*) override
    {
        // The suffix is added for the exact mark "1"; a missing mark or another value adds
        // nothing. A live workspace gives "workspace 0 laptop", a marked one "workspace 0 DELETED
        // COMPUTER deleted".
        const char* deleted = "";
        if (const wchar_t* mark = workspace->getUserData("DELETED"))
            deleted = std::wstring(mark) == L"1" ? " deleted" : "";
        add("workspace " + std::to_string(change) + " " + narrowText(workspace->getDisplayName()) + deleted);
    }
    void folderChanged(OV::OvFolder* folder, int change, OV::OvView*) override
    {
        add("folder " + std::to_string(change) + " " + narrowText(folder->getDisplayName()));
    }
    void fileChanged(OV::OvFileGroup* file, int change, OV::OvView*) override
    {
        add("file " + std::to_string(change) + " " + narrowText(file->getDisplayName()));
    }
    void localWorkspaceNeeded(bool found, OV::OvView*) override { add(found ? "needed 1" : "needed 0"); }
    // Shares the "member" prefix with the folder overload below, so a recorded line tells the two
    // apart only by its names. Change 3 on folder p with file f becomes "member 3 p f".
    void membershipChanged(OV::OvFolder* folder, OV::OvFileGroup* file, int change, OV::OvFilesView*) override
    {
        add("member " + std::to_string(change) + " " + narrowText(folder->getDisplayName()) + " " +
            narrowText(file->getDisplayName()));
    }
    void membershipChanged(OV::OvFolder* folder, OV::OvFolder* child, int change, OV::OvView*) override
    {
        add("member " + std::to_string(change) + " " + narrowText(folder->getDisplayName()) + " " +
            narrowText(child->getDisplayName()));
    }

    // Compares whole lines, change code and names included, so "file 0 a" does not match a
    // recorded "file 0 a0".
    bool has(const std::string& line) const
    {
        for (const auto& seen : lines) {
            if (seen == line)
                return true;
        }
        return false;
    }
    size_t count(const std::string& line) const
    {
        size_t n = 0;
        for (const auto& seen : lines)
            n += seen == line ? 1 : 0;
        return n;
    }

    // Callbacks in arrival order. No lock guards the vector, so the callbacks and the checks have
    // to run on the same thread.
    std::vector<std::string> lines;
    // Run on the program's thread right after "complete" is recorded.
    std::function<void()> onComplete;

private:
    void add(const std::string& line) { lines.push_back(line); }
};

class OvViewsTest : public ::testing::Test {
protected:
    // The order matters: task threads start before anything can queue work, the volume is mounted
    // at the root and activated before a session or module exists, and the module comes last. The
    // raw volume pointer is taken before ownership moves into the volume manager, so tests can
    // still read its call counter.
    void SetUp() override
    {
        OvThreadTaskManager::instance()->start();
        ovVolumeTestLogin();
        auto volume = std::make_unique<OvTestMemVolume>(7);
        m_volume = volume.get();
        OvVolumeManager::instance()->addVolume(std::move(volume), OvPath(L"/"));
        OvVolumeManager::instance()->activateVolume(m_volume, OvPath(L"/"));
        m_session = std::make_unique<OVIMPL::OvSessionImpl>(&m_policy);
        m_module = std::make_unique<OVIMPL::OvFolderModuleImpl>();
    }
    // The module and its views go first; the drain then lets work still queued on the folders-view
    // group finish while the session, the volume and the threads exist. The global manager pointer
    // is cleared before the manager it points to is destroyed. After dropVolumes, m_volume must
    // not be used.
    void TearDown() override
    {
        m_module.reset();
        EXPECT_TRUE(drainFoldersViewGroup());
        m_session.reset();
        OvFsManager::setInstance(nullptr);
        m_fsManager.reset();
        OvVolumeManager::instance()->dropVolumes();
        OvThreadTaskManager::instance()->stop();
    }

    OvDatastoreSession& store() { return m_session->getDatastoreSession(); }

    // Joins the test user's working path, a slash and the name, so objects saved under different
    // names get different paths. Nothing has to be stored there: some tests use the result as a
    // path that no record has.
    OvDsId pathOf(const std::wstring& name)
    {
        OvDsId bucket;
        OvDsIdManager::instance().getWorkingDsId(kTestUserId, bucket);
        return OvDsId(OvPath(bucket.getPath() + L"/" + name));
    }

    // The default parent is an empty id, which leaves the object without a parent. The parent link
    // is set before the save so that it is part of the stored record. A failed save marks the test
    // failed but does not stop it, and the path is returned either way.
    template <class T>
    OvDsId save(T& object, const std::wstring& name, const OvDsId& parent = OvDsId())
    {
        object.setPath(pathOf(name));
        object.setDn(OvString(name));
        if (!parent.isEmpty())
            OvFolder::setParentFolder(object, parent);
        EXPECT_EQ(store().saveObject(object, 0), 0) << "saving " << narrowText(name.c_str());
        return object.getPath();
    }
    OvDsId saveFolder(const std::wstring& name, const OvDsId& parent = OvDsId())
    {
        OvFolder folder;
        return save(folder, name, parent);
    }
    OvDsId saveFile(const std::wstring& name, const OvDsId& parent)
    {
        OvFileGroup group;
        return save(group, name, parent);
    }

    bool drainUntil(const std::function<bool()>& done) { return m_helper->drainUntil(m_policy, done); }
    // Drains the policy until every task queued on the folders-view group
    // before now has run: a one-time query there returns only once its
    // results reached the program's thread.
    bool drainFoldersViewGroup()
    {
        // The flag is shared with the task rather than kept on the stack, because drainUntil can
        // give up and return false while the task is still queued.
        auto ran = std::make_shared<std::atomic<bool>>(false);
        OvTestOwnerThreadHelper* helper = m_helper;
        OV::OvThreadNotificationPolicy* policy = &m_policy;
        // The flag is set before the helper is notified, so a drain woken by the notification
        // finds its condition already true. The task captures plain pointers instead of the
        // fixture.
        OVIMPL::foldersViewGroup().addTask(new OVIMPL::OvViewTask([ran, helper, policy] {
            ran->store(true);
            helper->notificationsPending(policy);
        }));
        return drainUntil([ran] { return ran->load(); });
    }
    // Runs what the policy holds now, without waiting for more.
    void drainNow()
    {
        // Handling one batch may queue another, so the loop goes on until a pass handles nothing.
        // A callback that queues a new one each time would keep it from ending.
        while (m_policy.processNotifications() > 0) {
        }
    }

    // A manager whose workspace is the given one, for the view's rules; never
    // started (the start is the module's hook, recorded).
    void installFsManager(const OvDsId& workspace)
    {
        m_fsManager = std::make_unique<OvFsManager>(m_dir.wpath());
        m_fsManager->setWorkspace(workspace);
        OvFsManager::setInstance(m_fsManager.get());
        // Counts start requests instead of starting anything. The hook is set on the current
        // module, so a test that replaces m_module has to call this method again before it relies
        // on the count.
        m_module->setEngineStart([this](OvWorkspace*) { ++m_engineStarts; });
    }

    // This computer's workspace, its removal reported by the set, then the
    // view's replacement; engineStarted: the engine has started (held at its
    // first step) before the view opens.
    void removeLocalWorkspace(bool engineStarted)
    {
        // Lifts the hold on every way out, including the early returns hidden in the ASSERT and
        // GTEST_SKIP macros; the hold is set through a static call and would otherwise carry over
        // into later tests. Declared first, so it is destroyed after the other locals.
        struct HeldStepReset {
            ~HeldStepReset() { OvFsManager::holdStepUntilStop(0); }
        } heldStepReset;
        OvWorkspace ws;
        ws.setIcon(3);
        if (!ws.bindToThisComputer())
            GTEST_SKIP() << "this machine has no identity";
        const OvDsId path = save(ws, L"mine");
        installFsManager(path);
        if (engineStarted) {
            // The hold has to be in place before start, or the engine could pass its first step
            // before the test gets to wait for it.
            OvFsManager::holdStepUntilStop(1);
            ASSERT_TRUE(m_fsManager->getFsDb().initialize());
            m_fsManager->start();
            ASSERT_TRUE(m_fsManager->waitForHeldStep(30000));
        }
        ViewsRecordingListener listener;
        auto* anyModule = reinterpret_cast<OV::OvFsSyncModule*>(&listener);
        OV::OvWorkspacesView* view = m_module->createWorkspacesView(&listener, anyModule);
        ASSERT_EQ(m_module->start(m_session.get()), OV::OvModule::OV_MODULE_OK);
        ASSERT_TRUE(drainUntil([&] { return listener.has("complete"); }));
        // One call is expected in both variants: the module asks for a start on the live workspace
        // even if the test has started the engine itself, and the hook only counts.
        EXPECT_EQ(m_engineStarts, 1);

        // The set reports the removal of its object (this memory volume
        // sends no removals of its own).
        auto* data = dynamic_cast<OVIMPL::OvWorkspacesViewImpl*>(view)->getData();
        OvDatastoreObject* held = data->getResultSet()->getObject(path);
        ASSERT_NE(held, nullptr);
        // Called directly on this thread, so the removal line is checked at once without a drain.
        // The replacement arrives later, which is why the next check drains until it shows up.
        data->handleChange(held, OV::OvFolderListener::REMOVED);
        EXPECT_TRUE(listener.has("workspace 2 mine"));
        ASSERT_TRUE(drainUntil([&] { return listener.has("workspace 0 DELETED COMPUTER deleted"); }))
            << ::testing::PrintToString(listener.lines);
        // The view hands out an object the caller must delete, hence the unique_ptr.
        std::unique_ptr<OV::OvWorkspace> replacement(view->getLocalWorkspace());
        ASSERT_NE(replacement, nullptr) << "the replacement is this computer's workspace now";
        EXPECT_EQ(narrowText(replacement->getDisplayName()), "DELETED COMPUTER");
        // Compares two booleans. With the engine started, the manager must still name the removed
        // workspace, so true equals true; with it not started, the manager must have moved off
        // that path, so false equals false.
        EXPECT_EQ(m_fsManager->getWorkspace() == path, engineStarted) << "the engine's workspace";
        EXPECT_EQ(m_engineStarts, 1) << "nothing starts on the replacement";
        // The held step ends before the hold is lifted.
        m_fsManager->stop();
    }

    OvTempDir m_dir;
    // Not owned: the volume manager holds the volume from SetUp until dropVolumes.
    OvTestMemVolume* m_volume = nullptr;
    // Declared before m_policy, whose initializer passes this pointer on; members are initialized
    // in declaration order, so swapping the two would hand over an unset pointer.
    OvTestOwnerThreadHelper* m_helper = new OvTestOwnerThreadHelper;
    OVIMPL::OvManualNotificationPolicy m_policy{m_helper};
    std::unique_ptr<OVIMPL::OvSessionImpl> m_session;
    std::unique_ptr<OVIMPL::OvFolderModuleImpl> m_module;
    std::unique_ptr<OvFsManager> m_fsManager;
    int m_engineStarts = 0;
};

// The two queries are the one for workspaces and the one for root folders. One object of each kind
// is saved, so both have something to report before the view may call itself complete.
TEST_F(OvViewsTest, AViewWithTwoQueriesCompletesOnceAfterTheSecondAndNeverAgain)
{
    const OvDsId workspace = [&] {
        OvWorkspace ws;
        return save(ws, L"laptop");
    }();
    OvRootFolder root;
    save(root, L"docs");
    ViewsRecordingListener listener;
    OV::OvRootFoldersView* view = m_module->createRootFoldersView(&listener, m_session.get());
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(drainUntil([&] { return listener.has("complete"); }));
    EXPECT_TRUE(listener.has("workspace 0 laptop"));
    EXPECT_TRUE(listener.has("folder 0 docs"));

    // Gives a wrongly repeated "complete" the chance to arrive: first the queued queries finish,
    // then their notifications are handled. Counting right after the first one would prove
    // nothing.
    ASSERT_TRUE(drainFoldersViewGroup());
    drainNow();
    EXPECT_EQ(listener.count("complete"), 1u);

    OV::OvFolder* found = view->getRootFolder(root.getPath().getPath().c_str());
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(narrowText(found->getDisplayName()), "docs");
    delete found;
    (void)workspace;
    m_module->removeRootFoldersView(view);
    EXPECT_EQ(m_module->getViewCount(), 0u);
}

TEST_F(OvViewsTest, FilesViewModesListOnceOrKeepListing)
{
    struct Case {
        int mode;
        bool completes;
        bool laterReported;
    };
    const Case cases[] = {
        {1, true, true},   // kept open: the new file is reported
        {2, true, false},  // closed once complete
        {0, false, false}, // the folder alone: no query
        {7, false, false}, // outside 0 to 3: as 0
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        // All rows share one volume, so each gets its own names. The first row saves box0 and a0
        // and expects "file 0 a0", where the middle 0 is the change code for an added object and
        // the last one is the row.
        const std::wstring suffix = std::to_wstring(n);
        const std::string tag = std::to_string(n++);
        const OvDsId folder = saveFolder(L"box" + suffix);
        saveFile(L"a" + suffix, folder);
        ViewsRecordingListener listener;
        OV::OvFilesView* view = m_module->createFilesView(&listener, m_session.get());
        ASSERT_NE(view, nullptr);
        view->openFolder(folder.getPath().c_str(), c.mode);
        if (c.completes) {
            ASSERT_TRUE(drainUntil([&] { return listener.has("complete"); }));
            EXPECT_TRUE(listener.has("file 0 a" + tag));
        }
        // The first results may arrive before the open query is registered
        // for changes.
        OVIMPL::openQueryGroup().waitForAllTasks();
        saveFile(L"b" + suffix, folder);
        // The folder itself is in the view in every mode; its record changes
        // when a member joins, which drains the set's queue behind the file.
        if (c.laterReported) {
            EXPECT_TRUE(drainUntil([&] { return listener.has("file 0 b" + tag); }));
        } else {
            OV::OvFolder* held = view->getFolder(folder.getPath().c_str());
            EXPECT_NE(held, nullptr) << "openFolder adds the folder itself";
            delete held;
            drainNow();
            EXPECT_FALSE(listener.has("file 0 b" + tag));
        }
        // Checked after the later save, so a mode that stays open must not announce completion
        // again for the new file. Rows without a query pass with no "complete" at all.
        EXPECT_LE(listener.count("complete"), 1u);
        m_module->removeFilesView(view);
    }
}

// A view that lists once closes its queries from a task of the program's
// drain; changes to the folder queued behind that task (records still
// changing after an import) must not hang the drain.
TEST_F(OvViewsTest, AListOnceViewClosesItsQueriesWhileChangesAreQueuedBehind)
{
    const OvDsId folder = saveFolder(L"busy");
    saveFile(L"first", folder);
    ViewsRecordingListener listener;
    OV::OvFilesView* view = m_module->createFilesView(&listener, m_session.get());
    ASSERT_NE(view, nullptr);
    // Records still changing as the view completes: the change is queued
    // behind the clean-up the completion queued.
    bool saved = false;
    listener.onComplete = [&] {
        if (!saved)
            saveFile(L"second", folder);
        saved = true;
    };
    view->openFolder(folder.getPath().c_str(), 2);

    // Armed before the drain, because a hang would sit on this very thread and no later assertion
    // could report it. finish is called once both drains have returned.
    OvTestHangWatch watch(std::chrono::seconds(20), [this] { drainNow(); });
    ASSERT_TRUE(drainUntil([&] { return listener.has("complete"); }));
    drainNow();
    ASSERT_TRUE(watch.finish()) << "the view's clean-up waited for callbacks queued behind it on its own thread";
    EXPECT_TRUE(listener.has("complete"));
    EXPECT_TRUE(listener.has("file 0 first"));

    // Closed: a later change is not reported, and the view still answers.
    saveFile(L"third", folder);
    drainNow();
    EXPECT_FALSE(listener.has("file 0 third"));
    OV::OvFolder* held = view->getFolder(folder.getPath().c_str());
    EXPECT_NE(held, nullptr);
    delete held;
    m_module->removeFilesView(view);
}

// Calls the handler directly on objects that were never saved, so neither a query nor a drain is
// involved. An added member becomes code 3 and a removed one code 4, with the member's kind
// choosing the listener overload; a rank change and the unknown type 0 produce no call.
TEST_F(OvViewsTest, MembershipChangesMapToMemberCodesAndOthersAreDropped)
{
    OvFolder parent;
    parent.setPath(pathOf(L"p"));
    parent.setDn(OvString(L"p"));
    OvFolder child;
    child.setPath(pathOf(L"c"));
    child.setDn(OvString(L"c"));
    OvFileGroup file;
    file.setPath(pathOf(L"f"));
    file.setDn(OvString(L"f"));
    struct Case {
        OvDatastoreObject* member;
        int type;
        const char* expected; // null: no call
    };
    const Case cases[] = {
        {&child, OvResultSetListener::CHANGE_ADDED, "member 3 p c"},
        {&child, OvResultSetListener::CHANGE_REMOVED, "member 4 p c"},
        {&file, OvResultSetListener::CHANGE_ADDED, "member 3 p f"},
        {&file, OvResultSetListener::CHANGE_RANK, nullptr},
        {&child, 0, nullptr},
    };
    for (const Case& c : cases) {
        // A fresh listener for each row, so that a size of 1 means exactly one call for this
        // change.
        ViewsRecordingListener listener;
        OVIMPL::OvFilesViewData data(&listener, m_module.get(), m_session.get());
        data.handleMembershipChange(&parent, c.member, c.type);
        if (c.expected) {
            ASSERT_EQ(listener.lines.size(), 1u);
            EXPECT_EQ(listener.lines[0], c.expected);
        } else {
            EXPECT_TRUE(listener.lines.empty()) << "type " << c.type;
        }
    }
}

TEST_F(OvViewsTest, ExpandingAFolderTwiceLoadsItsChildrenOnce)
{
    const OvDsId top = saveFolder(L"top");
    saveFolder(L"sub", top);
    ViewsRecordingListener listener;
    OV::OvFoldersView* view = nullptr;
    m_module->createFoldersView(&listener, m_session.get(), view);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(drainUntil([&] { return listener.has("complete"); }));

    m_module->expandFoldersView(top.getPath().c_str(), view);
    ASSERT_TRUE(drainFoldersViewGroup());
    ASSERT_TRUE(drainUntil([&] { return listener.has("folder 0 sub"); }));
    // The sub-folder's arrival loads its own children one level ahead.
    ASSERT_TRUE(drainFoldersViewGroup());
    // The baseline is taken after the look-ahead load has finished; otherwise those volume calls
    // would be counted against the second expansion.
    const int calls = m_volume->calls();
    m_module->expandFoldersView(top.getPath().c_str(), view);
    ASSERT_TRUE(drainFoldersViewGroup());
    EXPECT_EQ(m_volume->calls(), calls) << "the second expansion ran a query";
    m_module->removeFoldersView(view);
}

// Removal takes the view out of the module's count at once, although its query is still waiting in
// the group. When that query finally runs, it must not reach the listener.
TEST_F(OvViewsTest, AFoldersViewRemovedWithQueriesQueuedGoesAfterThemAndIsSilent)
{
    saveFolder(L"one");
    OvCountdown release(1);
    OvCountdown blocked(1);
    // Holds the folders-view group, so the view's one-time query queues
    // behind this task.
    OVIMPL::foldersViewGroup().addTask(new OVIMPL::OvViewTask([&] {
        blocked.countDown();
        release.wait();
    }));
    // Makes sure the group is occupied before the view exists. Otherwise the view's query might
    // run straight away and the removal would not meet any queued work.
    blocked.wait();
    ViewsRecordingListener listener;
    OV::OvFoldersView* view = nullptr;
    m_module->createFoldersView(&listener, m_session.get(), view);
    ASSERT_NE(view, nullptr);
    m_module->removeFoldersView(view);
    EXPECT_EQ(m_module->getViewCount(), 0u);
    release.countDown();
    ASSERT_TRUE(drainFoldersViewGroup());
    drainNow();
    // The message is evaluated only when the check fails, so front is not called on an empty
    // vector.
    EXPECT_TRUE(listener.lines.empty()) << listener.lines.front();
}

TEST_F(OvViewsTest, WorkspaceDiscoveryStartsTheEngineOnlyOnALiveLocalWorkspace)
{
    struct Case {
        const char* name;
        bool local;
        bool deleted;
        bool withListener;
        int starts;
        const char* heard; // null: nothing but the workspaces
    };
    const Case cases[] = {
        {"found", true, false, true, 1, "complete"},
        {"found, marked deleted", true, true, true, 0, "complete"},
        // Nothing at the service either (no server here).
        {"none, with a listener", false, false, true, 0, "needed 0"},
        {"none, no listener", false, false, false, 0, nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OvWorkspace ws;
        // Marked before the save, so the mark is in the stored record that the view reads.
        if (c.deleted)
            OVIMPL::OvRecordImpl(&ws).setUserData("DELETED", L"1", true);
        const OvDsId path = save(ws, L"ws" + std::to_wstring(n++));
        // No workspace is saved at "elsewhere", so none of the stored ones is local. Workspaces of
        // earlier rows stay in the volume: by the third row ws0, ws1 and ws2 are all there, and
        // discovery must still find none of them.
        installFsManager(c.local ? path : pathOf(L"elsewhere"));
        m_engineStarts = 0;
        ViewsRecordingListener listener;
        // The module hands a workspaces view its start hook only when the
        // program gave an fs-sync module; any non-null one stands in here.
        auto* anyModule = reinterpret_cast<OV::OvFsSyncModule*>(&listener);
        OV::OvWorkspacesView* view = m_module->createWorkspacesView(c.withListener ? &listener : nullptr, anyModule);
        ASSERT_NE(view, nullptr);
        drainNow();
        EXPECT_TRUE(listener.lines.empty()) << "a workspaces view opens nothing before the module starts: "
                                            << listener.lines.front();
        ASSERT_EQ(m_module->start(m_session.get()), OV::OvModule::OV_MODULE_OK);
        auto* data = dynamic_cast<OVIMPL::OvWorkspacesViewImpl*>(view)->getData();
        if (c.heard) {
            ASSERT_TRUE(drainUntil([&] { return listener.has(c.heard); }));
        } else {
            // Without a listener there is no line to wait for, so completion is read from the
            // view's own data.
            ASSERT_TRUE(drainUntil([&] { return data->isUpdatesCompleteNotified(); }));
        }
        EXPECT_EQ(m_engineStarts, c.starts);
        OV::OvWorkspace* local = view->getLocalWorkspace();
        // The deleted mark prevents the engine start but not the lookup: the second row still gets
        // its workspace back as the local one.
        EXPECT_EQ(local != nullptr, c.local);
        delete local;
        // The module goes before the listener leaves scope, since its view still points to that
        // listener. The next row needs a module that has not been started.
        m_module.reset();
        m_module = std::make_unique<OVIMPL::OvFolderModuleImpl>();
    }
}

// A running engine keeps the workspace it started on (its threads read it
// unlocked); the view still reports the replacement as this computer's.
TEST_F(OvViewsTest, RemovingTheLocalWorkspaceBringsADeletedComputerInItsPlace)
{
    removeLocalWorkspace(false);
}

TEST_F(OvViewsTest, RemovingTheLocalWorkspaceOfARunningEngineLeavesTheEngineOnIt)
{
    removeLocalWorkspace(true);
}

// One object of each kind is put into the files view, so a null answer means the wrong kind and
// not a missing record. A root folder also passes as a folder, but a plain folder does not pass as
// a root.
TEST_F(OvViewsTest, LookupsAnswerOnlyForTheirKind)
{
    OvWorkspace ws;
    const OvDsId workspace = save(ws, L"desk");
    OvRootFolder root;
    const OvDsId rootPath = save(root, L"root");
    const OvDsId plain = saveFolder(L"plain", rootPath);
    const OvDsId file = saveFile(L"file", plain);

    ViewsRecordingListener listener;
    OV::OvFilesView* files = m_module->createFilesView(&listener, m_session.get());
    for (const OvDsId& path : {workspace, rootPath, plain, file})
        ASSERT_TRUE(files->addObject(path.getPath().c_str()));
    OV::OvRootFoldersView* roots = m_module->createRootFoldersView(&listener, m_session.get());
    ASSERT_TRUE(drainUntil([&] { return listener.has("complete"); }));

    std::unique_ptr<OV::OvFolder> rootAsFolder(files->getFolder(rootPath.getPath().c_str()));
    EXPECT_NE(rootAsFolder, nullptr) << "a root folder is a folder";
    std::unique_ptr<OV::OvFolder> plainAsRoot(roots->getRootFolder(plain.getPath().c_str()));
    EXPECT_EQ(plainAsRoot, nullptr);
    std::unique_ptr<OV::OvFileGroup> fileGroup(files->getFileGroup(file.getPath().c_str()));
    EXPECT_NE(fileGroup, nullptr);
    std::unique_ptr<OV::OvFileGroup> folderAsFile(files->getFileGroup(plain.getPath().c_str()));
    EXPECT_EQ(folderAsFile, nullptr);

    // Marker addresses that are never dereferenced. They let the test tell an output that was left
    // alone from one that was set to null.
    auto* const untouchedFile = reinterpret_cast<OV::OvFileGroup*>(0x1);
    auto* const untouchedFolder = reinterpret_cast<OV::OvFolder*>(0x2);
    OV::OvFileGroup* outFile = untouchedFile;
    OV::OvFolder* outFolder = untouchedFolder;
    // The workspace is in the view but is neither a file nor a folder, so the lookup answers false
    // and writes neither output. For the file it writes the file output alone, and the caller then
    // owns that object.
    EXPECT_FALSE(files->lookupRecord(workspace.getPath().c_str(), outFile, outFolder));
    EXPECT_EQ(outFile, untouchedFile);
    EXPECT_EQ(outFolder, untouchedFolder);
    EXPECT_TRUE(files->lookupRecord(file.getPath().c_str(), outFile, outFolder));
    EXPECT_NE(outFile, untouchedFile);
    EXPECT_EQ(outFolder, untouchedFolder);
    delete outFile;

    // Null, empty and malformed paths are all refused without a result. The cast gives the list
    // one element type; a bare nullptr would not let the compiler deduce it.
    for (const wchar_t* bad : {static_cast<const wchar_t*>(nullptr), L"", L"abc"}) {
        EXPECT_EQ(files->getFolder(bad), nullptr);
        EXPECT_FALSE(files->addObject(bad));
        EXPECT_EQ(roots->getWorkspace(bad), nullptr);
    }
    m_module->removeFilesView(files);
    m_module->removeRootFoldersView(roots);
}

TEST_F(OvViewsTest, ANewFolderIsReportedOnlyOnceSaved)
{
    const OvDsId parent = saveFolder(L"parent");
    ViewsRecordingListener listener;
    OV::OvFilesView* view = m_module->createFilesView(&listener, m_session.get());
    view->openFolder(parent.getPath().c_str(), 1);
    ASSERT_TRUE(drainUntil([&] { return listener.has("complete"); }));

    std::unique_ptr<OV::OvFolder> folder(view->newFolder());
    ASSERT_NE(folder, nullptr);
    folder->setDisplayName(L"fresh");
    // Naming the folder must not announce it: the drain would deliver a premature report before
    // the check.
    drainNow();
    EXPECT_FALSE(listener.has("folder 0 fresh"));
    std::unique_ptr<OV::OvFolder> parentFolder(view->getFolder(parent.getPath().c_str()));
    ASSERT_NE(parentFolder, nullptr);
    ASSERT_EQ(parentFolder->addFolder(folder.get()), 0);
    ASSERT_TRUE(m_session->saveRecord(folder.get()));
    // Code 0 or code 1 is accepted: what counts is that the save is reported, whether as an
    // addition or as a change.
    EXPECT_TRUE(drainUntil([&] { return listener.has("folder 0 fresh") || listener.has("folder 1 fresh"); }));
    m_module->removeFilesView(view);
}

// A failed copy with a group already made answers 2, while the same missing file used in place
// answers 4, as do a null and an empty path. Nothing of the attempt may reach the listener.
TEST_F(OvViewsTest, CreateFileThatCannotCopyUndoesItsGroupAndHandsOutNone)
{
    ViewsRecordingListener listener;
    OV::OvFilesView* view = m_module->createFilesView(&listener, m_session.get());
    const std::wstring missing = m_dir.wfile("note.txt");
    struct Case {
        const wchar_t* path;
        bool inPlace;
        int status;
    };
    const Case cases[] = {
        {missing.c_str(), false, 2}, // a group was made, the copy failed
        {missing.c_str(), true, 4},  // in place: any failure
        {nullptr, false, 4},
        {L"", true, 4},
    };
    for (const Case& c : cases) {
        // Starts as a non-null marker, so the test sees createFile set it to null. Unlike
        // lookupRecord, which leaves its outputs alone on failure, createFile clears this one.
        OV::OvFileGroup* file = reinterpret_cast<OV::OvFileGroup*>(0x1);
        EXPECT_EQ(view->createFile(c.path, nullptr, file, c.inPlace), c.status);
        EXPECT_EQ(file, nullptr);
    }
    drainNow();
    EXPECT_TRUE(listener.lines.empty()) << "an undone group is never reported";
    m_module->removeFilesView(view);
}

TEST_F(OvViewsTest, OrphanMovesAnswerFalseForRecordsTheViewDoesNotHold)
{
    ViewsRecordingListener listener;
    OV::OvOrphanageView* view = m_module->createOrphanageView(&listener, m_session.get());
    ASSERT_NE(view, nullptr);
    // Waits for the orphan query to finish, so that false means the record is not in the view
    // rather than not loaded yet.
    ASSERT_TRUE(drainUntil([&] { return listener.has("complete"); }));
    EXPECT_FALSE(view->moveToRecycleBin(pathOf(L"nothing").getPath().c_str()));
    EXPECT_FALSE(view->moveToDeepstore(nullptr));
    m_module->removeOrphanageView(view);
}

// Each mismatched call must leave the count at 2, which shows that a view is removed only by the
// module that made it and through the call for its kind.
TEST_F(OvViewsTest, RemovalIgnoresViewsOfAnotherKindOrModule)
{
    ViewsRecordingListener listener;
    OV::OvFoldersView* folders = nullptr;
    m_module->createFoldersView(&listener, m_session.get(), folders);
    OV::OvFilesView* files = m_module->createFilesView(&listener, m_session.get());
    ASSERT_EQ(m_module->getViewCount(), 2u);

    // A folders view handed to removeFilesView, or a view of another module.
    m_module->removeFilesView(reinterpret_cast<OV::OvFilesView*>(static_cast<OV::OvView*>(folders)));
    OVIMPL::OvFolderModuleImpl other;
    other.removeFilesView(files);
    m_module->removeFilesView(nullptr);
    m_module->removeFoldersView(nullptr);
    m_module->expandFoldersView(L"abc", nullptr);
    EXPECT_EQ(m_module->getViewCount(), 2u);

    EXPECT_EQ(m_module->createFilesView(&listener, nullptr), nullptr) << "no session";
    m_module->removeFilesView(files);
    m_module->removeFoldersView(folders);
    EXPECT_EQ(m_module->getViewCount(), 0u);
}

// The album holds a photo and an ordinary file, so a single photo is enough; a folder with only an
// ordinary file is no album, and a null path answers false.
TEST_F(OvViewsTest, APhotoMakesAFolderAnAlbum)
{
    ASSERT_EQ(m_module->start(m_session.get()), OV::OvModule::OV_MODULE_OK);
    const OvDsId album = saveFolder(L"album");
    OvPhoto photo;
    save(photo, L"p.jpg", album);
    saveFile(L"x.txt", album);
    const OvDsId plain = saveFolder(L"plain");
    saveFile(L"y.txt", plain);
    EXPECT_TRUE(m_module->isFolderPhotoAlbum(album.getPath().c_str()));
    EXPECT_FALSE(m_module->isFolderPhotoAlbum(plain.getPath().c_str()));
    EXPECT_FALSE(m_module->isFolderPhotoAlbum(nullptr));
}

TEST_F(OvViewsTest, TheAuditWritesItsDumpsOnlyWithADataDirectory)
{
    ASSERT_EQ(m_module->start(m_session.get()), OV::OvModule::OV_MODULE_OK);
    EXPECT_EQ(m_module->performAudit(nullptr), nullptr) << "no data directory: nothing written";

    const std::string data = m_dir.file("data");
    ASSERT_EQ(mkdir(data.c_str(), 0700), 0);
    // Widens byte by byte, which keeps the path intact as long as it is plain ASCII.
    const std::wstring wide(data.begin(), data.end());
    m_module->setDataDirPath(wide.c_str());
    wchar_t* dir = m_module->performAudit(nullptr);
    ASSERT_NE(dir, nullptr);
    const std::string audit = narrowText(dir);
    delete[] dir;
    // A starts-with test: searching backwards from position 0 can match only at the very
    // beginning. The part after "audit." is left open.
    EXPECT_EQ(audit.rfind(data + "/audit.", 0), 0u) << audit;
    struct stat st;
    // The volume dump reads a local volume's database, which this memory
    // volume has not.
    for (const char* name : {"dump.memory.xml", "dump.fs.xml"})
        EXPECT_EQ(stat((audit + "/" + name).c_str(), &st), 0) << name;
    EXPECT_NE(stat((audit + "/dump.fsdb.xml").c_str(), &st), 0);
}

// Needs no volume or session, so it uses a bare module instead of the fixture. The wide strings
// returned here are arrays that the caller frees with delete[].
TEST(OvFolderUtilTest, RepairRejectsWithNullAndCanonicalNamesAreTheDiskSpelling)
{
    OVIMPL::OvFolderModuleImpl module;
    OV::OvFolderUtil* util = module.getFolderUtil();
    ASSERT_NE(util, nullptr);
    unsigned status = 0;
    EXPECT_EQ(util->repairFilename(L"...", nullptr, 1, status), nullptr);
    EXPECT_EQ(status, 1u);
    // The leading spaces and the trailing dot and space go, leaving "name". The input of three
    // dots above has nothing left after such trimming, so it is refused with null and status 1.
    wchar_t* repaired = util->repairFilename(L"  name. ", nullptr, 1, status);
    ASSERT_NE(repaired, nullptr);
    EXPECT_EQ(std::wstring(repaired), L"name");
    delete[] repaired;
    wchar_t* chars = util->getInvalidFileNameChars();
    EXPECT_NE(std::wstring(chars).find(L'?'), std::wstring::npos);
    delete[] chars;

    OvTempDir dir;
    const std::string mixed = dir.file("MixedCase.Txt");
    FILE* f = fopen(mixed.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    // Differs from the created file in case alone, so the result must carry the spelling on disk,
    // "MixedCase.Txt", and not echo the request. A file that does not exist has no such spelling
    // and gives null.
    std::string lower = dir.path() + "/mixedcase.txt";
    const std::wstring wideLower(lower.begin(), lower.end());
    wchar_t* canonical = OV::OvFolderUtil::getCanonicalFilename(wideLower.c_str());
    ASSERT_NE(canonical, nullptr);
    EXPECT_EQ(narrowText(canonical), mixed);
    delete[] canonical;
    const std::string missing = dir.path() + "/nothing.txt";
    const std::wstring wideMissing(missing.begin(), missing.end());
    EXPECT_EQ(OV::OvFolderUtil::getCanonicalFilename(wideMissing.c_str()), nullptr);
    EXPECT_EQ(OV::OvFolderUtil::getCanonicalFilename(nullptr), nullptr);
}

} // namespace
