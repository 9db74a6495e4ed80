/*
 * Feeds a root folder sync completer with saved records and published bucket-sync events, and
 * checks what it reports, how often and on which thread. The fixture gives the tests a signed-in
 * user and an open session on a new volume. Tests turn CompleterStep values into saves, events or
 * sign-ins through run, while a CompletionRecorder collects the reports under a lock. Reports
 * arrive on other threads, so tests wait with a deadline before reading them. The last two tests
 * go through the folder module, where registering and unregistering decide who is told.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <ace/OS_NS_sys_time.h>
#include <ace/Time_Value.h>

#include "OvCountdown.h"
#include "OvDatastoreSession.h"
#include "OvDsId.h"
#include "OvDsIdManager.h"
#include "OvFileGroup.h"
#include "OvFolder.h"
#include "OvFolderModuleImpl.h"
#include "OvLocalVolumeTestUtil.h"
#include "OvLoginManager.h"
#include "OvPath.h"
#include "OvPlatformEventManager.h"
#include "OvPlatformEventTypes.h"
#include "OvRootFolder.h"
#include "OvRootFolderSyncCompleteListener.h"
#include "OvRootFolderSyncCompleter.h"
#include "OvTaskManager.h"
#include "OvTestMemVolume.h"
#include "OvThreadTaskManager.h"
#include "OvVolumeManager.h"

namespace {

// An absolute time, worked out anew at each call, so two waits in a row get 30 seconds each rather
// than sharing them.
ACE_Time_Value completerDeadline()
{
    return ACE_OS::gettimeofday() + ACE_Time_Value(30);
}

// Every call, with whether it ran on the completer's own workers (asked of
// ownThread, when set, during the call).
class CompletionRecorder : public OV::OvRootFolderSyncCompleteListener {
public:
    void rootFolderSyncComplete(bool withRootFolder) override
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_values.push_back(withRootFolder);
            // An empty ownThread counts as false and is not called. Each call overwrites the flag,
            // so it describes the latest one.
            m_onOwnThread = ownThread && ownThread();
        }
        // Counted down only after the value is stored, so a test woken by waitCalled finds it in
        // values. The lock is already released by then.
        m_called.countDown();
    }

    bool waitCalled() { return m_called.timedWait(completerDeadline()); }
    std::vector<bool> values()
    {
        // Copied under the lock, so the caller can compare the result while reports may still be
        // arriving.
        std::lock_guard<std::mutex> guard(m_lock);
        return m_values;
    }
    bool calledOnOwnThread()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_onOwnThread;
    }

    // Assigned without the lock, so it has to be set before a report can come: after the completer
    // exists, but before the first step is run.
    std::function<bool()> ownThread;

private:
    std::mutex m_lock;
    std::vector<bool> m_values;
    bool m_onOwnThread = false;
    // A single count: waitCalled tells that a first report came, not that it was the only one. The
    // size of values shows that.
    OvCountdown m_called{1};
};

// One record the test saves in the user's bucket, or one bucket-sync event
// it publishes, in the order given.
struct CompleterStep {
    // Steps are filled in by position, so an event for another bucket has to pass the Root fields
    // too: {Event, 0, false, kTestUserId + 1}.
    enum Kind { Folder, File, Root, Event, SignIn } kind;
    uint32_t folderType = 0; // Root
    bool mapped = false;     // Root
    uint32_t bucket = kTestUserId;
    bool downloadsComplete = true;
};

class OvRootFolderSyncCompleterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        OvThreadTaskManager::instance()->start();
        ovVolumeTestLogin();
        freshVolume();
    }
    void TearDown() override
    {
        // The session goes before the volumes it was opened on, and the task threads stop last.
        m_store.reset();
        OvVolumeManager::instance()->dropVolumes();
        OvThreadTaskManager::instance()->stop();
    }

    // An empty datastore: a completer made now sees only what follows.
    void freshVolume()
    {
        m_store.reset();
        OvVolumeManager::instance()->dropVolumes();
        auto volume = std::make_unique<OvTestMemVolume>(7);
        // Kept because addVolume takes over the unique_ptr, while activateVolume still needs the
        // pointer.
        OvTestMemVolume* raw = volume.get();
        OvVolumeManager::instance()->addVolume(std::move(volume), OvPath(L"/"));
        OvVolumeManager::instance()->activateVolume(raw, OvPath(L"/"));
        m_store = std::make_unique<OvDatastoreSession>(nullptr);
        m_store->open(ovVolumeTestToken());
    }

    void run(const CompleterStep& step)
    {
        // The number grows with every step, even one that saves nothing, and freshVolume does not
        // reset it. The first case uses r0 and r1 for its steps and r2 and r3 after the close, so
        // the second starts at r4.
        const std::wstring name = L"r" + std::to_wstring(m_next++);
        OvDsId bucket;
        // Records go to the test user's bucket whatever step.bucket says; that field only reaches
        // the event.
        OvDsIdManager::instance().getWorkingDsId(kTestUserId, bucket);
        const OvDsId path(OvPath(bucket.getPath() + L"/" + name));
        switch (step.kind) {
        case CompleterStep::SignIn:
            ovVolumeTestLogin();
            return;
        case CompleterStep::Event:
            OvPlatformEventManager::instance()->publish(
                new OvBucketSyncEvent(step.bucket, false, true, step.downloadsComplete));
            return;
        case CompleterStep::Folder: {
            OvFolder folder;
            save(folder, path, name);
            return;
        }
        case CompleterStep::File: {
            OvFileGroup group;
            save(group, path, name);
            return;
        }
        case CompleterStep::Root: {
            OvRootFolder root;
            root.setFolderType(step.folderType);
            // Linked before the save, so the record is never stored unmapped. Otherwise the
            // completer could see a plain pictures root first and report true.
            if (step.mapped) {
                OvDsId workspace;
                OvDsIdManager::instance().getUniqueDsId(kTestUserId, 1, 99, workspace);
                root.addToWorkspace(workspace, OvString(L"/home/owner/Pictures"));
            }
            save(root, path, name);
            return;
        }
        }
    }

    template <class T>
    void save(T& object, const OvDsId& path, const std::wstring& name)
    {
        object.setPath(path);
        object.setDn(OvString(name));
        // A failed assertion returns only from save; run and the test carry on.
        ASSERT_EQ(m_store->saveObject(object, 0), 0);
    }

    std::unique_ptr<OvDatastoreSession> m_store;
    int m_next = 0;
};

TEST_F(OvRootFolderSyncCompleterTest, TheFirstTellingSignIsReportedOnceOnTheCompletersThread)
{
    using S = CompleterStep;
    const S folder{S::Folder};
    // The sentinel would give the opposite answer to the step before it. If a plain folder were
    // ignored, the root after it would report true where false is expected.
    const S rootSentinel{S::Root, OvFolder::kPicturesFolder};
    struct Case {
        const char* name;
        std::vector<S> steps;
        bool expected;
        // Made before anyone signed in (the steps sign in).
        bool signedOut = false;
    };
    const Case cases[] = {
        {"plain folder first", {folder, rootSentinel}, false},
        {"file group first", {S{S::File}, rootSentinel}, false},
        {"documents root", {S{S::Root, OvFolder::kDocumentsFolder}, folder}, true},
        {"pictures root", {rootSentinel, folder}, true},
        {"music root", {S{S::Root, OvFolder::kMusicFolder}}, true},
        {"videos root", {S{S::Root, OvFolder::kVideosFolder}}, true},
        // Root folders that say nothing: the folder after them is the sign.
        {"mapped pictures root", {S{S::Root, OvFolder::kPicturesFolder, true}, folder}, false},
        {"web root", {S{S::Root, OvFolder::kWebRootFolder}, folder}, false},
        {"ordinary root", {S{S::Root, OvFolder::kOrdinaryFolder}, folder}, false},
        {"mobile photos root", {S{S::Root, OvFolder::kWebMobilePhotosFolder}, folder}, false},
        // The end of the user's own first download.
        {"downloads complete", {S{S::Event}}, false},
        // Events that say nothing: the root folder after them is the sign
        // (an event taken wrongly would most often have been first).
        {"another bucket", {S{S::Event, 0, false, kTestUserId + 1}, rootSentinel}, true},
        {"downloads not complete", {S{S::Event, 0, false, kTestUserId, false}, rootSentinel}, true},
        // Made before the sign-in: the user's bucket is watched from the
        // first bucket-sync event after it, the records there already
        // included.
        {"signed in, then downloads complete", {S{S::SignIn}, S{S::Event}}, false, true},
        {"signed in with a root there",
         {rootSentinel, S{S::SignIn}, S{S::Event, 0, false, kTestUserId, false}},
         true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshVolume();
        // Done after freshVolume, whose session is already open, so a root can be saved before the
        // SignIn step runs. That step also restores the login for the cases that follow.
        if (c.signedOut)
            OvLoginManager::resetInstance();
        CompletionRecorder recorder;
        auto completer = std::make_unique<OVIMPL::OvRootFolderSyncCompleter>(&recorder);
        OvTaskManager* own = completer->getTaskManager();
        // Holds a bare pointer into the completer, so it is only good while the completer lives.
        // The check after reset reads the stored flag instead of calling this.
        recorder.ownThread = [own] { return own->isWorkerThread(); };
        for (const S& step : c.steps)
            run(step);
        ASSERT_TRUE(recorder.waitCalled());
        ASSERT_TRUE(completer->waitUntilClosed(completerDeadline()));
        // Closed now: nothing later reaches the listener.
        run(folder);
        run(S{S::Event});
        completer.reset();
        // The braces make a list of one value, not a size, so a wrong answer and a second report
        // both fail here.
        EXPECT_EQ(recorder.values(), std::vector<bool>{c.expected});
        EXPECT_TRUE(recorder.calledOnOwnThread());
    }
}

TEST_F(OvRootFolderSyncCompleterTest, BothSourcesFiredTogetherReportOnceEachRound)
{
    // A folder there already: the query's first results race the event.
    run(CompleterStep{CompleterStep::Folder});
    // The folder stays stored through all rounds, so each new completer has both a record to find
    // and an event to hear. Either source reports false, so only the number of reports is checked.
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        CompletionRecorder recorder;
        auto completer = std::make_unique<OVIMPL::OvRootFolderSyncCompleter>(&recorder);
        run(CompleterStep{CompleterStep::Event});
        ASSERT_TRUE(recorder.waitCalled());
        ASSERT_TRUE(completer->waitUntilClosed(completerDeadline()));
        completer.reset();
        EXPECT_EQ(recorder.values().size(), 1u);
    }
}

TEST_F(OvRootFolderSyncCompleterTest, ANullListenerStillShutsDownAfterTheFirstSign)
{
    // With no listener there is nothing to record, so the completer closing is the only visible
    // result.
    auto completer = std::make_unique<OVIMPL::OvRootFolderSyncCompleter>(nullptr);
    run(CompleterStep{CompleterStep::Folder});
    // Only a report queues the shut-down.
    EXPECT_TRUE(completer->waitUntilClosed(completerDeadline()));
}

TEST_F(OvRootFolderSyncCompleterTest, TheModuleTellsOnlyItsLatestRegistration)
{
    OVIMPL::OvFolderModuleImpl module;
    CompletionRecorder replaced;
    CompletionRecorder latest;
    module.registerForRootFolderSyncCompletion(&replaced);
    module.registerForRootFolderSyncCompletion(&latest);
    OVIMPL::OvRootFolderSyncCompleter* completer = module.getRootFolderSyncCompleter();
    ASSERT_NE(completer, nullptr);
    run(CompleterStep{CompleterStep::Root, OvFolder::kMusicFolder});
    ASSERT_TRUE(latest.waitCalled());
    // Unregistering first means the values below are final when they are read.
    module.unregisterForRootFolderSyncCompletion();
    EXPECT_EQ(module.getRootFolderSyncCompleter(), nullptr);
    EXPECT_EQ(latest.values(), std::vector<bool>{true});
    EXPECT_TRUE(replaced.values().empty());
}

TEST_F(OvRootFolderSyncCompleterTest, UnregisteredBeforeAnyReportIsNeverCalled)
{
    OVIMPL::OvFolderModuleImpl module;
    CompletionRecorder never;
    module.registerForRootFolderSyncCompletion(&never);
    module.unregisterForRootFolderSyncCompletion();
    run(CompleterStep{CompleterStep::Folder});
    run(CompleterStep{CompleterStep::Event});
    // Read without waiting: the completer was already gone when the two steps ran.
    EXPECT_TRUE(never.values().empty());

    // Unregistered while both sources are firing: whatever was reported
    // before the unregistration returned, nothing comes after it.
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        CompletionRecorder recorder;
        module.registerForRootFolderSyncCompletion(&recorder);
        run(CompleterStep{CompleterStep::Event});
        // Must happen within the round, because the module outlives this round's recorder and
        // would otherwise keep a pointer to a destroyed one.
        module.unregisterForRootFolderSyncCompletion();
        // Zero or one, depending on whether a report beat the unregistration. The event below must
        // leave it unchanged: a count of 0 turning into 1 would be a late report.
        const size_t seen = recorder.values().size();
        EXPECT_LE(seen, 1u);
        run(CompleterStep{CompleterStep::Event});
        EXPECT_EQ(recorder.values().size(), seen);
    }
}

} // namespace
