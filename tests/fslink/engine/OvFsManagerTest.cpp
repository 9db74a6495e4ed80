// The engine's manager on a data directory of its own, without a login: what
// it says before its start, how a start step that fails ends the chain, and
// which records its path lookup refuses.
#include "OvFsManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "OvAuditDump.h"
#include "OvClientChidManager.h"
#include "OvFileNameHandler.h"
#include "OvFsDb.h"
#include "OvFsInfo.h"
#include "OvFsWatchTestUtil.h"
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
