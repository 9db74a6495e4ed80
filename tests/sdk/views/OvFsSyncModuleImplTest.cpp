// The local folder sync module over a real engine manager on a data
// directory of its own (no login: the engine is installed but its start
// chain cannot open sessions): which lookups answer and when, how the
// engine's events reach the program's listeners and on which thread, the
// engine's database dump, and the message boxes' adapter.
#include "OvFsSyncModuleImpl.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "OvDsId.h"
#include "OvFactory.h"
#include "OvFileNameHandler.h"
#include "OvFolder.h"
#include "OvFolderImpl.h"
#include "OvFsDb.h"
#include "OvFsDbMigrationProgressEvent.h"
#include "OvFsInfo.h"
#include "OvFsManager.h"
#include "OvFsRootsManager.h"
#include "OvFsSyncMigrationProgressListener.h"
#include "OvFsSyncStatusEvent.h"
#include "OvFsSyncStatusListener.h"
#include "OvFsUiMessagePublisher.h"
#include "OvFsUiMessager.h"
#include "OvManualNotificationPolicy.h"
#include "OvPath.h"
#include "OvPlatformEventManager.h"
#include "OvRootFolder.h"
#include "OvSdkFsSyncStatusEvent.h"
#include "OvSession.h"
#include "OvTempDir.h"
#include "OvTestOwnerThreadHelper.h"
#include "OvThreadTaskManager.h"
#include "OvUiMessagePublisherAdapter.h"

namespace {

// SetUp gives the manager this workspace as its own, so a root folder mapped to this id has a
// local path here, and one mapped to another id has none.
const wchar_t* const kFsSyncWorkspace = L"/ov/1/ws_here";

// The module asks a session only for its notification policy.
class FsSyncPolicySession : public OV::OvSession {
public:
    // The pointer is borrowed and never freed here, so the policy must outlive the session. In the
    // fixture the order of the members sees to that.
    explicit FsSyncPolicySession(OV::OvThreadNotificationPolicy* policy) : m_policy(policy) {}
    bool saveRecord(OV::OvRecord*) override { return false; }
    bool removeRecord(const wchar_t*) override { return false; }
    OV::OvThreadNotificationPolicy* getNotificationPolicy() override { return m_policy; }
    wchar_t* signString(const wchar_t*) override { return nullptr; }
    const wchar_t* getUserName() override { return L""; }
    const wchar_t* getDisplayName() override { return L""; }
    int getUserId() override { return -1; }

private:
    OV::OvThreadNotificationPolicy* m_policy;
};

// One delivery as a listener saw it. The path is copied, so a test can read it after the event is
// gone, and the thread tells a delivery during publish from one during a drain.
struct FsSyncStatusCall {
    std::wstring path;
    int status;
    std::thread::id thread;
};

// Stands for the program's listener. The vector has no lock: the tests read it on the thread that
// drains the policy, which is also the thread that fills it.
class RecordingFsSyncStatusListener : public OV::OvFsSyncStatusListener {
public:
    // The root is copied, so the pointer that getRootPath returns stays valid for as long as the
    // listener lives.
    explicit RecordingFsSyncStatusListener(const wchar_t* root) : m_root(root) {}
    const wchar_t* getRootPath() override { return m_root.c_str(); }
    void statusChanged(const OV::OvFsSyncStatusEvent* event) override
    {
        calls.push_back({event->getPath(), event->getStatus(), std::this_thread::get_id()});
    }

    std::vector<FsSyncStatusCall> calls;

private:
    std::wstring m_root;
};

// The same kind of record for migration progress. Its thread must turn out to be the publishing
// one, since these events do not wait for a drain.
struct FsSyncMigrationCall {
    int progress;
    std::wstring text;
    int64_t value;
    std::thread::id thread;
};

// Has no lock either. A test that publishes from another thread has to join it before it reads the
// calls.
class RecordingMigrationListener : public OV::OvFsSyncMigrationProgressListener {
public:
    void progressUpdate(Progress progress, const wchar_t* text, int64_t value) override
    {
        // Building a wstring from a null pointer is undefined, so a null text is recorded as a
        // visible word instead.
        calls.push_back({progress, text ? text : L"(null)", value, std::this_thread::get_id()});
    }
    std::vector<FsSyncMigrationCall> calls;
};

// Stands for the program's message boxes. It stores each listener without answering, so the test
// chooses when the answer comes and which one it is.
class RecordingProgramPublisher : public OV::OvFsUiMessagePublisher {
public:
    void showMessage(const wchar_t* title, const wchar_t* text, const wchar_t* buttons, Listener* listener) override
    {
        // Title, text and buttons are joined into one string, so a single comparison checks that
        // all three arrive unchanged and in their places.
        shown.push_back(std::wstring(title) + L"|" + text + L"|" + buttons);
        listeners.push_back(listener);
    }
    std::vector<std::wstring> shown;
    std::vector<Listener*> listeners;
};

// The engine's end of a message box. The number of answers matters as much as their text, because
// one answer of the program must arrive here exactly once.
class RecordingEngineAnswer : public OvUiMessagePublisher::Listener {
public:
    void handleResponse(const OvString& answer) override { answers.push_back(answer); }
    std::vector<OvString> answers;
};

// Publishes as the engine does, on the caller's thread. Called from a test's own std::thread it
// shows that the delivery to the program happens elsewhere.
void publishFsSyncStatus(const wchar_t* path, const wchar_t* root, int32_t status)
{
    OvPlatformEventManager::instance()->publish(new OvFsSyncStatusEvent(path, OvDsId(root), status));
}

// Publishes on the caller's thread as well, but here the listener is called before publish
// returns, so the calls can be checked at once without a drain.
void publishMigration(int32_t state, const wchar_t* text, int64_t value)
{
    OvPlatformEventManager::instance()->publish(new OvFsDbMigrationProgressEvent(state, text, value));
}

// The text of a new API string, which it frees; "(null)" for null.
std::wstring takeApiText(wchar_t* text)
{
    // Null has to be caught before the copy, and the word lets tables of cases compare null
    // results and texts in the same way.
    if (!text)
        return L"(null)";
    // The copy comes before the release, as the array is gone afterwards. The form delete[]
    // matches an array made with new[].
    std::wstring out(text);
    delete[] text;
    return out;
}

// Gives each test its own data directory, manager, policy and module. TearDown takes the manager
// out of its global place before any member is destroyed, so the module's destructor runs with no
// current manager.
class OvFsSyncModuleImplTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The database is opened and the workspace set before the manager becomes the current one,
        // so code that reaches it through the instance finds both in place. If the assertion
        // fails, gtest skips the test body but still runs TearDown.
        m_manager = std::make_unique<OvFsManager>(m_data);
        ASSERT_TRUE(m_manager->getFsDb().initialize());
        m_manager->setWorkspace(OvDsId(kFsSyncWorkspace));
        OvFsManager::setInstance(m_manager.get());
    }
    void TearDown() override { OvFsManager::setInstance(nullptr); }

    // Runs what the policy holds, on this thread, its notification thread.
    // Deliveries are queued before publish returns.
    void drain()
    {
        // Repeats until a call reports nothing processed, so a notification that is queued while
        // another one is being delivered is run too.
        while (m_policy.processNotifications() > 0) {
        }
    }

    // Stores the path exactly as given, and the callers pass it in upper case. A failed assertion
    // leaves this helper but not the test that called it, which then fails at its own checks as
    // well.
    void saveRecord(const wchar_t* id, const OvString& path)
    {
        OvFsInfo info;
        info.setFsPath(path);
        info.setDsId(OvDsId(id));
        ASSERT_EQ(OV_DB_SUCCESS, m_manager->getFsDb().saveFileRecord(info));
    }

    // Members are built in the order written and destroyed in reverse. The directory comes first
    // because the data path below is made from it, and it goes last, after the manager that keeps
    // its files there.
    OvTempDir m_dir;
    OvString m_data = ovFromOsString(m_dir.file("data"));
    // Must stand before the policy, whose constructor takes this pointer.
    OvTestOwnerThreadHelper* m_helper = new OvTestOwnerThreadHelper;
    OVIMPL::OvManualNotificationPolicy m_policy{m_helper};
    FsSyncPolicySession m_session{&m_policy};
    // Filled in SetUp. Its place before the module means that the manager still exists while the
    // module is being destroyed.
    std::unique_ptr<OvFsManager> m_manager;
    // Before the policy goes: its status adapter delivers there.
    OVIMPL::OvFsSyncModuleImpl m_module;
};

} // namespace

// A start is refused with the same code for a null session and for a policy that merely implements
// the public interface. The module stays not ready after a refusal.
TEST_F(OvFsSyncModuleImplTest, TheFactoryMakesAModuleThatStartsOnlyOnTheCoresOwnPolicies)
{
    std::unique_ptr<OV::OvFsSyncModule> made(OV::OvFactory::createFsSyncModule());
    ASSERT_NE(nullptr, made);
    EXPECT_FALSE(made->isReady());

    // A complete policy by the interface, yet not one of the core's classes. That alone has to be
    // enough for the refusal.
    class ProgramOwnPolicy : public OV::OvThreadNotificationPolicy {
    public:
        int processNotifications() override { return 0; }
        bool isEnabled() override { return true; }
        void setEnabled(bool) override {}
    } own;
    FsSyncPolicySession foreign(&own);
    EXPECT_EQ(OV::OvModule::OV_MODULE_FOREIGN_SESSION, made->start(&foreign));
    EXPECT_EQ(OV::OvModule::OV_MODULE_FOREIGN_SESSION, made->start(nullptr));
    EXPECT_FALSE(made->isReady());

    // The same module is used after two refusals, which shows that a refused start leaves nothing
    // behind that would block a proper one.
    EXPECT_EQ(OV::OvModule::OV_MODULE_OK, made->start(&m_session));
    EXPECT_TRUE(made->isReady());
    EXPECT_EQ(OV::OvModule::OV_MODULE_OK, made->stop());
    EXPECT_FALSE(made->isReady());
}

// The same table runs before and after the start. The known record answers null first and its path
// later, so the difference can come only from the module being ready.
TEST_F(OvFsSyncModuleImplTest, PathLookupsAnswerOnlyWhenReadyAndNeverInsideTheTemporaryArea)
{
    // The path is folded before it is stored and the folded text is expected back: the part
    // /Sync/Notes.txt returns as /SYNC/NOTES.TXT.
    OvString outside = m_data + L"/Sync/Notes.txt";
    OvFileNameHandler::toUpperCase(outside);
    saveRecord(L"/ov/1/notes", outside);
    // This record does exist, so the null expected for it comes from where its path lies and not
    // from a failed lookup.
    saveRecord(L"/ov/1/temp", m_manager->getTempMonPath() + L"/ov1/NOTES.TXT");

    struct Case {
        const wchar_t* path;
        std::wstring expected;
    };
    const std::vector<Case> cases = {
        {L"/ov/1/notes", outside},
        {L"/ov/1/temp", L"(null)"},
        {L"/ov/1/unknown", L"(null)"},
        {L"", L"(null)"},
        {L"abc", L"(null)"},
        {nullptr, L"(null)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(L"(null)", takeApiText(m_module.getMappedFsPath(c.path))) << "not started";
    EXPECT_EQ(L"(null)", takeApiText(m_module.getTempMonitoredArea())) << "not started";

    ASSERT_EQ(OV::OvModule::OV_MODULE_OK, m_module.start(&m_session));
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, takeApiText(m_module.getMappedFsPath(c.path))) << (c.path ? c.path : L"null");
    // The engine's session is not open before its start has run.
    EXPECT_EQ(L"(null)", takeApiText(m_module.deriveTempMonitoredPath(L"/ov/1/notes")));
    // The area a program checks temporary paths against: the engine's own,
    // in the case it has on disk.
    EXPECT_EQ(m_data + L"/temp_mon_area", takeApiText(m_module.getTempMonitoredArea()));

    // Being ready is not a one-time gate: after a stop, the record that was found a moment ago
    // answers null again.
    m_module.stop();
    EXPECT_EQ(L"(null)", takeApiText(m_module.getMappedFsPath(L"/ov/1/notes"))) << "stopped";
}

// Unlike the path lookups, this question is answered from the disk and does not depend on the
// module having been started.
TEST_F(OvFsSyncModuleImplTest, IsFileDownloadCompleteTellsWhetherTheFileExistsReadyOrNot)
{
    const std::string present = m_dir.file("present.bin");
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // on disk before the module is asked.
    std::ofstream(present) << "bytes";
    struct Case {
        const wchar_t* what;
        OvString path;
        bool expected;
    };
    const std::vector<Case> cases = {
        {L"present", ovFromOsString(present), true},
        {L"missing", ovFromOsString(m_dir.file("missing.bin")), false},
        {L"under a missing folder", ovFromOsString(m_dir.file("none/missing.bin")), false},
    };
    // Pass 0 runs before the start and pass 1 after it, with equal expectations. The pass number
    // in the failure text tells which one broke.
    for (int started = 0; started < 2; ++started) {
        if (started) {
            ASSERT_EQ(OV::OvModule::OV_MODULE_OK, m_module.start(&m_session));
        }
        for (const Case& c : cases)
            EXPECT_EQ(c.expected, m_module.isFileDownloadComplete(c.path.c_str())) << c.what << " " << started;
        EXPECT_FALSE(m_module.isFileDownloadComplete(nullptr));
    }
}

// A root folder can be mapped in several workspaces, and just the mapping of the manager's own
// workspace counts. Another computer's mapping, a plain folder and null all give null.
TEST_F(OvFsSyncModuleImplTest, RootFolderLocalPathIsThisComputersMappingOfARootFolderOnly)
{
    OvRootFolder mappedHere;
    mappedHere.setPath(OvPath(L"/ov/1/root_here"));
    ASSERT_TRUE(mappedHere.addToWorkspace(OvDsId(kFsSyncWorkspace), L"/home/ann/Sync"));
    OvRootFolder mappedElsewhere;
    mappedElsewhere.setPath(OvPath(L"/ov/1/root_there"));
    ASSERT_TRUE(mappedElsewhere.addToWorkspace(OvDsId(L"/ov/1/ws_there"), L"/home/bob/Sync"));
    ::OvFolder plain;
    plain.setPath(OvPath(L"/ov/1/plain"));

    // The wrappers are built on the addresses of the engine objects above, which are declared
    // earlier and so outlive them.
    OVIMPL::OvFolderImpl here(&mappedHere);
    OVIMPL::OvFolderImpl elsewhere(&mappedElsewhere);
    OVIMPL::OvFolderImpl folder(&plain);
    // Asks about the one folder that does have a path here, so the null can come only from the
    // missing start.
    EXPECT_EQ(L"(null)", takeApiText(m_module.getRootFolderLocalPath(&here))) << "not started";

    ASSERT_EQ(OV::OvModule::OV_MODULE_OK, m_module.start(&m_session));
    EXPECT_EQ(L"/home/ann/Sync", takeApiText(m_module.getRootFolderLocalPath(&here)));
    EXPECT_EQ(L"(null)", takeApiText(m_module.getRootFolderLocalPath(&elsewhere)));
    EXPECT_EQ(L"(null)", takeApiText(m_module.getRootFolderLocalPath(&folder)));
    EXPECT_EQ(L"(null)", takeApiText(m_module.getRootFolderLocalPath(nullptr)));
}

// Follows one listener from registration through stopSyncingRoot to its removal. Events are
// matched by root, queued by publish and delivered by the drain.
TEST_F(OvFsSyncModuleImplTest, StatusEventsReachTheListenerOfTheirRootOnlyUntilItIsUnregistered)
{
    RecordingFsSyncStatusListener listener(L"/ov/1/root_a");
    const OvString local = ovFromOsString(m_dir.file("Sync A"));
    // Before the start this call must do nothing at all. The check below would otherwise find a
    // stop pending for this root.
    m_module.stopSyncingRoot(L"/ov/1/root_a", local.c_str(), &listener);
    wchar_t* pending = nullptr;
    EXPECT_FALSE(m_module.isAnyRootPendingStopSync(pending)) << "not started: nothing was stopped";

    ASSERT_EQ(OV::OvModule::OV_MODULE_OK, m_module.start(&m_session));
    m_module.stopSyncingRoot(L"/ov/1/root_a", local.c_str(), &listener);
    ASSERT_TRUE(m_module.isAnyRootPendingStopSync(pending));
    // The pending path comes back in upper case and not as it was passed in, so the expected text
    // has to be folded by the same function.
    OvString folded = local;
    OvFileNameHandler::toUpperCase(folded);
    EXPECT_EQ(folded, takeApiText(pending));

    // The engine publishes on its own threads; the program hears it only
    // when it drains the policy, on its thread.
    std::thread engine([] {
        // Of these three events one may arrive. The first names another root, and the last differs
        // from the listener's root just in case, which is enough to keep it out.
        publishFsSyncStatus(L"/B/FILE", L"/ov/1/root_b", 9);
        publishFsSyncStatus(L"/A/FILE", L"/ov/1/root_a", 3);
        publishFsSyncStatus(L"/A/FILE", L"/ov/1/ROOT_A", 2);
    });
    engine.join();
    // The join proves that all three events were published, so an empty list means they are
    // waiting in the policy and not that they are late.
    EXPECT_TRUE(listener.calls.empty());
    drain();
    ASSERT_EQ(1u, listener.calls.size());
    EXPECT_EQ(L"/A/FILE", listener.calls[0].path);
    EXPECT_EQ(3, listener.calls[0].status);
    EXPECT_EQ(std::this_thread::get_id(), listener.calls[0].thread) << "the policy's draining thread";

    // Another listener is not forgotten in its place.
    RecordingFsSyncStatusListener other(L"/ov/1/root_a");
    // This listener reports the same root but was not registered. Removal goes by the object and
    // not by its root path, so the first listener must still get the next event, its second.
    m_module.unregisterStatusListener(&other);
    publishFsSyncStatus(L"", L"/ov/1/root_a", 1);
    drain();
    EXPECT_EQ(2u, listener.calls.size());

    m_module.unregisterStatusListener(&listener);
    publishFsSyncStatus(L"", L"/ov/1/root_a", 0);
    drain();
    EXPECT_EQ(2u, listener.calls.size());
}

// The listener is optional for a stop. Null still marks the root as pending, and for a root that
// already has a listener it ends that listener's deliveries.
TEST_F(OvFsSyncModuleImplTest, StopWithANullListenerStillBeginsTheStopAndSilencesTheEarlierListener)
{
    ASSERT_EQ(OV::OvModule::OV_MODULE_OK, m_module.start(&m_session));
    m_module.stopSyncingRoot(L"/ov/1/root_b", L"/home/ann/B", nullptr);
    wchar_t* pending = nullptr;
    ASSERT_TRUE(m_module.isAnyRootPendingStopSync(pending));
    EXPECT_EQ(L"/HOME/ANN/B", takeApiText(pending));

    RecordingFsSyncStatusListener listener(L"/ov/1/root_a");
    m_module.stopSyncingRoot(L"/ov/1/root_a", L"/home/ann/A", &listener);
    // The second stop of the same root carries no listener and thereby displaces the one
    // registered just above, so the event that follows is heard by nobody.
    m_module.stopSyncingRoot(L"/ov/1/root_a", L"/home/ann/A", nullptr);
    publishFsSyncStatus(L"/HOME/ANN/A/X", L"/ov/1/root_a", 1);
    drain();
    EXPECT_TRUE(listener.calls.empty());
}

// Starting twice must not double the deliveries. The status listener is lost with the first
// adapter and has to be given again, while the migration listener, registered before any start,
// stays.
TEST_F(OvFsSyncModuleImplTest, ASecondStartLeavesOneStatusAdapterAndOneMigrationListener)
{
    RecordingMigrationListener migration;
    m_module.registerMigrationProgressListener(&migration);
    RecordingFsSyncStatusListener listener(L"/ov/1/root_a");
    ASSERT_EQ(OV::OvModule::OV_MODULE_OK, m_module.start(&m_session));
    m_module.stopSyncingRoot(L"/ov/1/root_a", L"/home/ann/A", &listener);
    ASSERT_EQ(OV::OvModule::OV_MODULE_OK, m_module.start(&m_session));

    // The first adapter, and its listener with it, is gone.
    publishFsSyncStatus(L"/HOME/ANN/A/X", L"/ov/1/root_a", 2);
    drain();
    EXPECT_TRUE(listener.calls.empty());

    // Registers again after the second start. One event must then give one call; a first adapter
    // that was still active would show up as a second.
    m_module.stopSyncingRoot(L"/ov/1/root_a", L"/home/ann/A", &listener);
    publishFsSyncStatus(L"/HOME/ANN/A/X", L"/ov/1/root_a", 1);
    drain();
    EXPECT_EQ(1u, listener.calls.size());

    // The listener has been through two starts by now. Had each start subscribed it once more,
    // this single event would be counted more than once.
    publishMigration(OvFsDbMigrationProgressEvent::kStarted, L"", 0);
    EXPECT_EQ(1u, migration.calls.size());
    // The listener is a local of this test, while the module belongs to the fixture and lives
    // longer, so it is taken out before it goes.
    m_module.unregisterMigrationProgressListener();
}

// Migration events go round the policy: they need no started module and no drain, and they arrive
// on the thread that publishes them.
TEST_F(OvFsSyncModuleImplTest, MigrationProgressReachesTheListenerOnTheMigratingThreadBeforeAnyStart)
{
    RecordingMigrationListener listener;
    publishMigration(OvFsDbMigrationProgressEvent::kStarted, L"", 0);
    m_module.registerMigrationProgressListener(&listener);
    EXPECT_TRUE(listener.calls.empty()) << "an event before the registration is not kept for later";

    // Written inside the thread and read after the join, which orders the two, so it needs no
    // lock.
    std::thread::id migrating;
    std::thread migration([&] {
        migrating = std::this_thread::get_id();
        publishMigration(OvFsDbMigrationProgressEvent::kStarted, L"", 0);
        publishMigration(OvFsDbMigrationProgressEvent::kProgress, L"/HOME/ANN/A.TXT", 1);
        publishMigration(OvFsDbMigrationProgressEvent::kFinished, L"", 1);
    });
    migration.join();
    // Delivered during publish: nothing needed the policy drained.
    ASSERT_EQ(3u, listener.calls.size());
    // The program's constants in the order the engine's events were published, so index i compares
    // the call with its own event, such as kFinished with OV_MIGRATION_DONE at 2.
    const int expected[] = {OV::OvFsSyncMigrationProgressListener::OV_MIGRATION_STARTED,
                            OV::OvFsSyncMigrationProgressListener::OV_MIGRATION_PROGRESS,
                            OV::OvFsSyncMigrationProgressListener::OV_MIGRATION_DONE};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(expected[i], listener.calls[i].progress);
        EXPECT_EQ(migrating, listener.calls[i].thread);
    }
    EXPECT_EQ(L"/HOME/ANN/A.TXT", listener.calls[1].text);
    EXPECT_EQ(1, listener.calls[1].value);

    m_module.unregisterMigrationProgressListener();
    // Sent after the listener was removed, so the count has to stay at the three calls from
    // before.
    publishMigration(OvFsDbMigrationProgressEvent::kInitFailed, L"", 0);
    EXPECT_EQ(3u, listener.calls.size());
}

TEST_F(OvFsSyncModuleImplTest, TheDatabaseDumpHoldsSchemaReconciliationAndOneFilePerRecord)
{
    struct Case {
        const char* name;
        const wchar_t* record; // null: none
    };
    // The order matters, as both passes share one database. The empty dump must come first, since
    // the record saved in the second pass stays.
    for (const Case& c : {Case{"empty", nullptr}, Case{"one", L"/HOME/ANN/SYNC/NOTES.TXT"}}) {
        if (c.record)
            saveRecord(L"/ov/1/notes", c.record);
        const std::string file = m_dir.file(std::string("dump.") + c.name + ".xml");
        ASSERT_TRUE(m_module.dumpFsDb(nullptr, ovFromOsString(file))) << c.name;
        const std::string text = ovTestReadFile(file);
        EXPECT_NE(std::string::npos, text.find("<fsdb")) << text;
        EXPECT_NE(std::string::npos, text.find("<schema revision=")) << text;
        EXPECT_NE(std::string::npos, text.find("<reconciliation chid=\"")) << text;
        // Checks both directions: a record must give a file element, and an empty database must
        // not contain one.
        EXPECT_EQ(c.record != nullptr, text.find("<file") != std::string::npos) << text;
        if (c.record) {
            EXPECT_NE(std::string::npos, text.find("/HOME/ANN/SYNC/NOTES.TXT")) << text;
        }
    }

    // A path whose folder is a file cannot be opened: nothing is written.
    const std::string blocker = m_dir.file("blocker");
    // A regular file stands where the dump's folder would have to be, so opening the path fails
    // whatever rights the test runs with.
    std::ofstream(blocker) << "x";
    EXPECT_FALSE(m_module.dumpFsDb(nullptr, ovFromOsString(blocker + "/dump.xml")));
    EXPECT_FALSE(std::filesystem::exists(blocker + "/dump.xml"));
}

// The module can be started without a current engine manager. Each operation then has to notice
// the gap by itself and answer null or false.
TEST_F(OvFsSyncModuleImplTest, WithoutAnEngineOperationsAnswerNullOrFalseAndStartNothing)
{
    // Clears just the global pointer. The manager itself lives on in the fixture, so the end of
    // the test can ask it whether anything reached it.
    OvFsManager::setInstance(nullptr);
    ASSERT_EQ(OV::OvModule::OV_MODULE_OK, m_module.start(&m_session));
    RecordingFsSyncStatusListener listener(L"/ov/1/root_a");
    EXPECT_EQ(L"(null)", takeApiText(m_module.getMappedFsPath(L"/ov/1/notes")));
    EXPECT_EQ(L"(null)", takeApiText(m_module.deriveTempMonitoredPath(L"/ov/1/notes")));
    EXPECT_EQ(L"(null)", takeApiText(m_module.getTempMonitoredArea()));
    OvRootFolder root;
    // The folder is mapped to the workspace the manager was given, so the null below is due to the
    // missing engine and not to a missing mapping.
    ASSERT_TRUE(root.addToWorkspace(OvDsId(kFsSyncWorkspace), L"/home/ann/Sync"));
    OVIMPL::OvFolderImpl wrapped(&root);
    EXPECT_EQ(L"(null)", takeApiText(m_module.getRootFolderLocalPath(&wrapped)));
    m_module.stopSyncingRoot(L"/ov/1/root_a", L"/home/ann/A", &listener);
    m_module.excludeFolder(L"/home/ann/A/sub");
    wchar_t* pending = nullptr;
    EXPECT_FALSE(m_module.isAnyRootPendingStopSync(pending));
    // The out parameter is checked as well as the result: with nothing pending it must remain
    // null, so a caller has no text to free.
    EXPECT_EQ(nullptr, pending);
    EXPECT_FALSE(m_module.startFsSyncEngine(nullptr));
    EXPECT_FALSE(m_module.dumpFsDb(nullptr, ovFromOsString(m_dir.file("dump.xml"))));
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("dump.xml")));
    // The engine that exists was not reached.
    EXPECT_EQ(OvFsManager::State::NotStarted, m_manager->getState());
    OvString path;
    // The stop requested above must not have been noted in the manager that still exists.
    EXPECT_FALSE(m_manager->getRootsManager().getPendingStop(path));
}

// Without an engine listener the program gets null and has nothing to answer. With one it gets an
// object of the adapter's that carries a single answer back to the engine.
TEST(OvUiMessagePublisherAdapterTest, TheProgramGetsNullOrAnAnswerObjectThatPassesTheAnswerOnOnce)
{
    RecordingProgramPublisher program;
    OVIMPL::OvUiMessagePublisherAdapter adapter(&program);
    adapter.showMessage(L"Missing Folder", L"gone", L"Ok", nullptr);
    RecordingEngineAnswer engine;
    adapter.showMessage(L"Locked File", L"in use", L"Ok;Retry later", &engine);

    ASSERT_EQ(2u, program.shown.size());
    EXPECT_EQ(L"Missing Folder|gone|Ok", program.shown[0]);
    EXPECT_EQ(nullptr, program.listeners[0]);
    EXPECT_EQ(L"Locked File|in use|Ok;Retry later", program.shown[1]);
    ASSERT_NE(nullptr, program.listeners[1]);
    // The answer object frees itself here (the leak checker of the
    // sanitizer build would report it otherwise).
    program.listeners[1]->handleResponse(L"Retry later");
    ASSERT_EQ(1u, engine.answers.size());
    EXPECT_EQ(L"Retry later", engine.answers[0]);

    // A new message is needed for the second answer, because the earlier answer object is gone
    // once it has been used. The new one is the third entry, index 2.
    adapter.showMessage(L"Locked File", L"in use", L"Ok;Retry later", &engine);
    // Null is a valid answer from the program and reaches the engine as an empty string, so the
    // engine's listener has no null to deal with.
    program.listeners[2]->handleResponse(nullptr);
    ASSERT_EQ(2u, engine.answers.size());
    EXPECT_EQ(L"", engine.answers[1]) << "no button chosen";
}

// The engine's messager can outlive the module whose adapter it was given. The module's end must
// therefore take the adapter out, or the engine would call into a destroyed object.
TEST_F(OvFsSyncModuleImplTest, TheEngineShowsNothingThroughTheAdapterOfAModuleThatIsGone)
{
    // Without a login the chain ends at its first step, on the shared pool;
    // the engine's own thread runs from the start on.
    OvThreadTaskManager::instance()->start();
    RecordingProgramPublisher program;
    // A module of the test's own and not the fixture's, because it has to be destroyed in the
    // middle of the test.
    auto module = std::make_unique<OVIMPL::OvFsSyncModuleImpl>();
    // The publisher is registered before the engine starts, so that the messager the start creates
    // has an adapter to hold.
    module->registerUiMessagePublisher(&program);
    // True means that the start was set going, not that it succeeded. The failure for want of a
    // login shows up later, in the manager's state.
    ASSERT_TRUE(module->startFsSyncEngine(nullptr));
    ASSERT_EQ(OvFsManager::State::Failed, m_manager->waitForStart(30000));
    ASSERT_NE(nullptr, m_manager->getUiMessager());
    OvUiMessagePublisher* given = m_manager->getUiMessager()->getPublisher();
    ASSERT_NE(nullptr, given);
    // A later start keeps the messager the engine started with.
    OvFsUiMessager* messager = m_manager->getUiMessager();
    EXPECT_TRUE(module->startFsSyncEngine(nullptr));
    // The same messager object must still be there after the second call, as the publisher check
    // below depends on that object being the one the module cleared.
    EXPECT_EQ(messager, m_manager->getUiMessager());

    module.reset();
    EXPECT_EQ(nullptr, m_manager->getUiMessager()->getPublisher());
    // Shows a message the way the engine would after the module is gone. The publisher is null by
    // now, so the call must do nothing and the program's list stays empty.
    OvFsUiMessager::showMissingFolderMessage(L"/home/ann/A", m_manager->getUiMessager()->getPublisher());
    EXPECT_TRUE(program.shown.empty());
    // The shared pool is a global that was started for this test alone, and it is stopped while
    // the manager its tasks worked on still exists.
    OvThreadTaskManager::instance()->stop();
}
