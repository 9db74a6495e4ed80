// The engine's manager on a data directory of its own, without a login: what
// it says before its start, how a start step that fails ends the chain, how a
// stop cuts the chain, which records its path lookup refuses, and when it
// takes its workspace.
#include "OvFsManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "OvAuditDump.h"
#include "OvClientChidManager.h"
#include "OvDsId.h"
#include "OvFileNameHandler.h"
#include "OvFsDb.h"
#include "OvFsInfo.h"
#include "OvFsWatchTestUtil.h"
#include "OvFsWatcher.h"
#include "OvPath.h"
#include "OvTempDir.h"
#include "OvThreadTaskManager.h"

namespace {

class OvFsManagerTest : public ::testing::Test {
protected:
    OvTempDir m_dir;
    OvString m_data = ovFromOsString(m_dir.file("data"));
};

} // namespace

TEST_F(OvFsManagerTest, AnAuditDumpBeforeTheStartSaysSoAtOnce)
{
    OvFsManager manager(m_data);
    manager.setWorkspace(OvDsId(L"/ov/1/ws"));
    OvAuditDump dirs;
    const std::string text = ovTestDumpText([&](OvAuditDump& dump) { manager.auditDump(dump, dirs); });
    EXPECT_NE(std::string::npos, text.find("<fsmanager workspace=\"/ov/1/ws\" state=\"not started\"")) << text;
    EXPECT_EQ(std::string::npos, text.find("chidmanager")) << text;
    EXPECT_EQ(OvFsManager::State::NotStarted, manager.getState());
}

TEST_F(OvFsManagerTest, AStepThatThrowsEndsTheChainAndTheStateNamesTheStep)
{
    // Nobody is logged in: the sessions of the first step cannot open.
    // Steps 1 and 3 run on the shared pool.
    OvThreadTaskManager::instance()->start();
    OvFsManager manager(m_data);
    ASSERT_TRUE(manager.getFsDb().initialize());
    manager.setWorkspace(OvDsId(L"/ov/1/ws"));
    manager.start();
    EXPECT_EQ(1u, manager.getReconcileChid());
    ASSERT_EQ(OvFsManager::State::Failed, manager.waitForStart(30000));
    EXPECT_EQ(1, manager.getFailedStep());
    EXPECT_EQ(L"failed at step 1 startMonitoring", manager.describeState());
    // The later steps never ran: no change-id record was loaded.
    EXPECT_EQ(-1, manager.getChidManager().getLatest());
    // The dump still answers, from the fs thread, with the state.
    OvAuditDump dirs;
    const std::string text = ovTestDumpText([&](OvAuditDump& dump) { manager.auditDump(dump, dirs); });
    EXPECT_NE(std::string::npos, text.find("state=\"failed at step 1 startMonitoring\"")) << text;
    OvThreadTaskManager::instance()->stop();
}

TEST_F(OvFsManagerTest, TheLocalPathOfARecordInTheTemporaryAreaIsGivenOnlyWhenAllowed)
{
    OvFsManager manager(m_data);
    ASSERT_TRUE(manager.getFsDb().initialize());
    struct Case {
        const wchar_t* id;
        OvString path;
    };
    OvString inTemp = manager.getTempMonPath() + L"/X.TXT";
    OvString outside = m_data + L"/elsewhere/x.txt";
    OvFileNameHandler::toUpperCase(outside);
    for (const Case& c : {Case{L"/ov/1/t", inTemp}, Case{L"/ov/1/o", outside}}) {
        OvFsInfo info;
        info.setFsPath(c.path);
        info.setDsId(OvDsId(c.id));
        ASSERT_EQ(OV_DB_SUCCESS, manager.getFsDb().saveFileRecord(info));
    }
    OvString path;
    EXPECT_FALSE(manager.getLocalPath(OvDsId(L"/ov/1/t"), false, path));
    EXPECT_TRUE(manager.getLocalPath(OvDsId(L"/ov/1/t"), true, path));
    EXPECT_EQ(inTemp, path);
    EXPECT_TRUE(manager.getLocalPath(OvDsId(L"/ov/1/o"), false, path));
    EXPECT_EQ(outside, path);
    EXPECT_FALSE(manager.getLocalPath(OvDsId(L"/ov/1/none"), true, path));
}

TEST_F(OvFsManagerTest, TheLocalPathOfAFileOnDiskIsSpeltAsTheDiskHasIt)
{
    // The record keeps the folded path; a program that copies or opens the
    // file needs the spelling that names it on a case-sensitive disk.
    OvFsManager manager(m_data);
    ASSERT_TRUE(manager.getFsDb().initialize());
    const std::string folder = m_dir.file("Docs");
    ASSERT_EQ(0, ::mkdir(folder.c_str(), 0700));
    ovTestWriteFile(folder + "/Report.Txt", "bytes");
    const OvString real = ovFromOsString(folder + "/Report.Txt");
    OvString folded = real;
    OvFileNameHandler::toUpperCase(folded);
    ASSERT_NE(real, folded);
    OvFsInfo info;
    info.setFsPath(folded);
    info.setDsId(OvDsId(L"/ov/1/r"));
    ASSERT_EQ(OV_DB_SUCCESS, manager.getFsDb().saveFileRecord(info));
    OvString path;
    ASSERT_TRUE(manager.getLocalPath(OvDsId(L"/ov/1/r"), false, path));
    EXPECT_EQ(real, path);
}

TEST_F(OvFsManagerTest, AStopDuringTheStartEndsTheChainThereAndLeavesNothingRunning)
{
    // The points of the chain reachable without a login; the later steps
    // need a session (the end-to-end suite stops there).
    struct Case {
        const char* name;
        bool poolRuns;  // the shared pool runs the first step
        int hold;       // the step held until the stop
        OvFsManager::State after;
        const char* dumped;
    };
    const std::vector<Case> cases = {
        {"step 1 still queued", false, 0, OvFsManager::State::Stopped, "state=\"stopped\""},
        {"step 1 under way", true, 1, OvFsManager::State::Stopped, "state=\"stopped\""},
        {"step 1 failed", true, 0, OvFsManager::State::Failed, "state=\"failed at step 1 startMonitoring\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OvTempDir dir;
        if (c.poolRuns)
            OvThreadTaskManager::instance()->start();
        OvFsManager::holdStepUntilStop(c.hold);
        {
            OvFsManager manager(ovFromOsString(dir.file("data")));
            ASSERT_TRUE(manager.getFsDb().initialize());
            manager.setWorkspace(OvDsId(L"/ov/1/ws"));
            manager.start();
            if (c.hold != 0)
                ASSERT_TRUE(manager.waitForHeldStep(30000));
            if (c.after == OvFsManager::State::Failed)
                ASSERT_EQ(OvFsManager::State::Failed, manager.waitForStart(30000));
            manager.stop();
            EXPECT_EQ(c.after, manager.getState());
            // A step cut by the stop did none of its work and failed nowhere.
            EXPECT_EQ(c.after == OvFsManager::State::Failed ? 1 : 0, manager.getFailedStep());
            EXPECT_FALSE(manager.getWatcher().isStarted());
            EXPECT_FALSE(manager.getFsTaskManager()->isRunning());
            // Answered at once: no thread is left to write it.
            OvAuditDump dirs;
            const std::string text = ovTestDumpText([&](OvAuditDump& dump) { manager.auditDump(dump, dirs); });
            EXPECT_NE(std::string::npos, text.find(c.dumped)) << text;
            // Neither a second stop nor a later start brings anything back.
            manager.stop();
            manager.start();
            EXPECT_EQ(c.after, manager.getState());
            EXPECT_EQ(1u, manager.getReconcileChid());
            EXPECT_FALSE(manager.getFsTaskManager()->isRunning());
        }
        OvFsManager::holdStepUntilStop(0);
        OvThreadTaskManager::instance()->stop();
    }
}

TEST_F(OvFsManagerTest, AManagerDroppedWhileAStepIsUnderWayWaitsForIt)
{
    OvThreadTaskManager::instance()->start();
    OvFsManager::holdStepUntilStop(1);
    {
        OvFsManager manager(m_data);
        ASSERT_TRUE(manager.getFsDb().initialize());
        manager.setWorkspace(OvDsId(L"/ov/1/ws"));
        manager.start();
        ASSERT_TRUE(manager.waitForHeldStep(30000));
    }
    OvFsManager::holdStepUntilStop(0);
    // The pool's worker ran the step against the members the destructor
    // freed unless it waited: the sanitizer builds say so.
    OvThreadTaskManager::instance()->stop();
}

TEST_F(OvFsManagerTest, TheWorkspaceIsTakenOnlyBeforeTheStart)
{
    // The start steps and the parts they bring up read the workspace on
    // their own threads without a lock: once started it must not change.
    OvThreadTaskManager::instance()->start();
    OvFsManager::holdStepUntilStop(1);
    {
        OvFsManager manager(m_data);
        ASSERT_TRUE(manager.getFsDb().initialize());
        EXPECT_TRUE(manager.setWorkspace(OvDsId(L"/ov/1/first")));
        EXPECT_TRUE(manager.setWorkspace(OvDsId(L"/ov/1/ws")));
        EXPECT_EQ(OvPath(L"/ov/1/ws"), manager.getWorkspace());
        manager.start();
        ASSERT_TRUE(manager.waitForHeldStep(30000));
        EXPECT_FALSE(manager.setWorkspace(OvDsId(L"/ov/1/other")));
        EXPECT_TRUE(manager.setWorkspace(OvDsId(L"/ov/1/ws"))) << "the same one again is no change";
        EXPECT_EQ(OvPath(L"/ov/1/ws"), manager.getWorkspace());
        manager.stop();
        EXPECT_FALSE(manager.setWorkspace(OvDsId(L"/ov/1/other"))) << "nor after a stop";
        EXPECT_EQ(OvPath(L"/ov/1/ws"), manager.getWorkspace());
    }
    OvFsManager::holdStepUntilStop(0);
    OvThreadTaskManager::instance()->stop();
}
