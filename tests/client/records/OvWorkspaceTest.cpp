// The workspace record and this computer's identity: which computer a
// workspace stands for, and that a computer without an identity adopts none.
#include "OvWorkspace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "OvConfigManager.h"
#include "OvDsIdManager.h"
#include "OvFileSystemId.h"
#include "OvLoginInfo.h"
#include "OvLoginManager.h"
#include "OvObjectManager.h"
#include "OvPlatformSystem.h"
#include "OvRecord.h"
#include "OvRecordField.h"
#include "OvRecordTypesTestUtil.h"
#include "OvTempDir.h"
#include "OvTestOp.h"
#include "OvValue.h"

namespace {

// The configuration of a data directory naming this computer's id (no
// section when id is null).
void configureThisComputer(const OvTempDir& dir, const char* id)
{
    const std::string file = dir.file("client.xml");
    // Null and "" differ: null leaves the element out, while "" writes one with an empty id, which
    // counts as a setting that names no identity. The id goes into the XML as it stands, so it
    // must need no escaping.
    ovTestWriteFile(file, std::string("<client>") + (id ? std::string("<this_computer id=\"") + id + "\"/>" : "") +
                              "</client>\n");
    // The configuration manager is shared by the whole process, so what is loaded here stays in
    // force after the calling test, until the next load.
    OvConfigManager::instance().load(ovFromOsString(file));
}

// The id is set directly rather than by binding, so the record never gets the local flag and a
// match can rest on the computer id alone. The path uses the id without its sign: -2 gives ws_2.
OvRecord workspaceOfComputer(int64_t id)
{
    OvWorkspace workspace;
    workspace.setPath(OvPath(L"/ov/5/ws_" + std::to_wstring(id < 0 ? -id : id)));
    workspace.setComputerId(id);
    return ovThroughBytes(workspace.getRecord());
}

// The local workspace test as a server receives it.
std::unique_ptr<OvTestOp> receivedWorkspaceTest()
{
    OvRecord record;
    OvWorkspace::createLocalWorkspaceTest()->save(record);
    // Going through bytes and the object manager rebuilds the test from its record alone, so
    // anything it failed to save would be missing when it is evaluated.
    std::unique_ptr<OvObject> object(OvObjectManager::instance().createObject(ovThroughBytes(record)));
    auto* op = dynamic_cast<OvTestOp*>(object.get());
    if (!op)
        return nullptr;
    // Ownership is given up only after the cast has succeeded; on the null return above, the first
    // pointer still deletes the object.
    object.release();
    return std::unique_ptr<OvTestOp>(op);
}

} // namespace

TEST(OvWorkspaceTest, TheLocalFlagStaysOnThisComputerAndDefaultsStayOut)
{
    const OvRecord fresh = OvWorkspace().getRecord();
    for (const char* name : {"loc_ws", "comp_id", "icon"})
        EXPECT_EQ(0u, ovFieldNames(fresh).count(name)) << name;

    OvWorkspace workspace;
    workspace.setLocal(true);
    workspace.setComputerId(-5);
    workspace.setIcon(3);
    const OvRecord saved = ovThroughBytes(workspace.getRecord());
    // Compared for equality rather than by a mask, so the field must carry the local flag and no
    // other.
    EXPECT_EQ(OvRecordField::FLAG_LOCAL, saved.findField("loc_ws").getFlags());
    EXPECT_EQ(OvValue::TYPE_INT, saved.findField("comp_id").getType());
    OvWorkspace loaded;
    loaded.load(saved);
    EXPECT_TRUE(loaded.isLocal());
    EXPECT_EQ(-5, loaded.getComputerId());
    EXPECT_EQ(3u, loaded.getIcon());
}

TEST(OvWorkspaceTest, TheBoundWorkspaceIsTheOneThisComputerFinds)
{
    OvTempDir dir;
    struct Case {
        const char* configured;
        uint64_t id;
    };
    // The second id does not fit a signed field: stored with its bits, it
    // must still be found.
    for (const Case& c : {Case{"4242", 4242u}, Case{"18446744073709551615", UINT64_MAX}}) {
        configureThisComputer(dir, c.configured);
        ASSERT_EQ(c.id, getFileSystemId()) << c.configured;
        OvWorkspace workspace;
        workspace.setPath(OvPath(L"/ov/5/ws_here"));
        ASSERT_TRUE(workspace.bindToThisComputer());
        EXPECT_TRUE(workspace.isLocal());
        // The largest id, 18446744073709551615, becomes -1 in the signed field. The ids tried
        // below include near misses for both cases: 4241 beside 4242, and -2 beside -1.
        EXPECT_EQ(static_cast<int64_t>(c.id), workspace.getComputerId());

        // As the service evaluates it: the test and the record through their
        // bytes.
        const std::unique_ptr<OvTestOp> received = receivedWorkspaceTest();
        ASSERT_TRUE(received);
        EXPECT_TRUE(received->test(ovThroughBytes(workspace.getRecord()))) << c.configured;
        for (int64_t other : {int64_t(0), int64_t(4241), int64_t(-2)})
            EXPECT_FALSE(received->test(workspaceOfComputer(other))) << c.configured << " vs " << other;
    }
}

TEST(OvWorkspaceTest, AComputerWithoutIdentityBindsNothingAndFindsNothing)
{
    OvTempDir dir;
    // Each text is refused whole rather than read in part: 12x does not become 12, and -1 does not
    // wrap round to the largest id, which is valid in its own right. The last one is one more than
    // 64 bits can hold.
    for (const char* configured : {"0", "-1", "12x", "", "18446744073709551616"}) {
        configureThisComputer(dir, configured);
        EXPECT_EQ(0u, getFileSystemId()) << configured;
        OvWorkspace workspace;
        // A value set beforehand shows that a refused binding leaves the workspace's computer id
        // as it was, instead of overwriting it with 0.
        workspace.setComputerId(7);
        EXPECT_FALSE(workspace.bindToThisComputer()) << configured;
        EXPECT_FALSE(workspace.isLocal());
        EXPECT_EQ(7, workspace.getComputerId());

        // Above all not the workspaces of other computers that have none.
        const std::unique_ptr<OvTestOp> test = receivedWorkspaceTest();
        ASSERT_TRUE(test);
        // Two forms of having no computer: an id set to 0 here, and one never set below, whose
        // record has no comp_id field. If 0 were compared like any other id, this computer would
        // match both.
        EXPECT_FALSE(test->test(workspaceOfComputer(0))) << configured;
        EXPECT_FALSE(test->test(ovThroughBytes(OvWorkspace().getRecord()))) << configured;
    }
}

TEST(OvWorkspaceTest, WithoutSettingTheMachineIdIsThisComputersIdentity)
{
    OvTempDir dir;
    configureThisComputer(dir, nullptr);
    uint64_t machine = 0;
    // The machine id is read separately, so the test holds on a host without one too: the identity
    // is then 0 and the binding at the end must fail.
    const bool hasMachineId = ovplatform::machineId(machine);
    const uint64_t id = getFileSystemId();
    EXPECT_EQ(hasMachineId ? machine : 0u, id);
    EXPECT_EQ(id, getFileSystemId());
    OvWorkspace workspace;
    EXPECT_EQ(hasMachineId, workspace.bindToThisComputer());
}

TEST(OvWorkspaceTest, TheServicesPseudoComputersAreThoseOfTheLoggedInUser)
{
    OvLoginInfo login;
    login.setUsername(L"ann@example.org");
    login.setUserId(42);
    // The login manager is process-wide, and the login has to come first, because the checks below
    // take no user and must get id 42 from it.
    OvLoginManager::instance().loginResult(login, 0);
    const OvDsIdManager& ids = OvDsIdManager::instance();
    OvDsId recycleBin, web, othersRecycleBin;
    ids.getRecycleBinWorkspaceDsId(42, recycleBin);
    ids.getWebWorkspaceDsId(42, web);
    ids.getRecycleBinWorkspaceDsId(43, othersRecycleBin);
    struct Case {
        OvDsId path;
        bool recycleBin;
        bool web;
    };
    // The recycle bin of user 43 shows that the user counts as well as the kind of workspace; the
    // last path shows that an ordinary workspace under 42 is neither.
    for (const Case& c : {Case{recycleBin, true, false}, Case{web, false, true}, Case{othersRecycleBin, false, false},
                          Case{OvDsId(L"/ov/42/ws_here"), false, false}}) {
        OvWorkspace workspace;
        workspace.setPath(c.path);
        EXPECT_EQ(c.recycleBin, workspace.isRecycleBinWorkspace()) << ovToOsString(c.path.getPath());
        EXPECT_EQ(c.web, workspace.isWebWorkspace()) << ovToOsString(c.path.getPath());
    }
}
