// Change ids survive a crash: a process killed after saves whose change ids
// crossed block boundaries, some of them in transactions that aborted, never
// sees one of its committed change ids handed out again after a restart.
#include "OvLocalVolume.h"

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "OvLocalVolumeTestUtil.h"
#include "OvPostConflictResolutionCallback.h"
#include "OvRecord.h"
#include "OvTestChildProcess.h"
#include "OvVolumeContract.h"

namespace {

const char* const kChangeIdDirVar = "OV_LOCAL_VOLUME_CHILD_DIR";
constexpr int64_t kDone = -1;
constexpr int kChildSaves = 350;

// Fails every save whose local change id is a whole hundred: the transaction
// that would raise the stored mark aborts.
struct AbortAtBlockEdge : OvPostConflictResolutionCallback {
    bool run(OvRecord& record, OvVolume&, const OvAuthToken&, OvTaskGroup*) override
    {
        int64_t clch = 0;
        record.getInt64Field("clch", clch);
        if (clch % OvLocalVolume::kChidBlock == 0)
            throw std::runtime_error("abort at the block edge");
        return false;
    }
};

int64_t saveNew(OvVolume& volume, const OvString& path)
{
    OvRecord record = ovContractObject(path);
    if (volume.saveRecord(ovVolumeTestToken(), record, 0) != OvVolume::VOL_STATUS_OK)
        return 0;
    int64_t clch = 0;
    record.getInt64Field("clch", clch);
    return clch;
}

// Kills the child if the test leaves early.
struct ChildGuard {
    ~ChildGuard()
    {
        if (child.pid > 0) {
            ::kill(child.pid, SIGKILL);
            ovTestWaitExit(child.pid);
        }
        if (child.fd >= 0)
            ::close(child.fd);
    }
    OvTestChild child;
};

} // namespace

// The child's side: saves, reports every committed change id, then waits to
// be killed.
TEST(OvLocalVolumeChildProcess, Run)
{
    const char* dir = std::getenv(kChangeIdDirVar);
    if (!dir)
        GTEST_SKIP() << "runs only as the child of another test";
    const int fd = ovTestChildFd();
    ovVolumeTestLogin();
    OvLocalVolume volume;
    volume.setDatabase(std::make_unique<OvBdbDatabase>(OvPath(ovFromOsString(dir)), OvString(L"lvol.bdb"), false));
    OvDatabaseManager::instance().applyDefaultOptions(*volume.getDatabase());
    volume.setVolumeId(7);
    volume.addSaveCallback(OvObjectType(L"OvDatastoreObject"), std::make_unique<AbortAtBlockEdge>());
    volume.open();
    for (int i = 0; i < kChildSaves; ++i) {
        int64_t clch = 0;
        try {
            clch = saveNew(volume, L"/ov/7/child_" + std::to_wstring(i));
        } catch (const std::runtime_error&) {
            continue;
        }
        if (clch != 0)
            ovTestWriteAll(fd, &clch, sizeof clch);
    }
    ovTestWriteAll(fd, &kDone, sizeof kDone);
    for (;;)
        ::pause();
}

TEST(OvLocalVolumeChangeIdTest, NoChangeIdRepeatsAfterAKillAcrossAbortedBlockEdges)
{
    OvTempDir dir;
    const std::string env = ovTestEnvDir(dir);
    std::set<int64_t> childIds;
    {
        ChildGuard guard;
        guard.child = ovSpawnTestChild("OvLocalVolumeChildProcess.Run", {{kChangeIdDirVar, env}});
        ASSERT_GT(guard.child.pid, 0);
        int64_t clch = 0;
        while (ovTestReadSome(guard.child.fd, &clch, sizeof clch, 60000) == sizeof clch && clch != kDone)
            childIds.insert(clch);
        ASSERT_EQ(kDone, clch) << "the child stopped early";
        ::kill(guard.child.pid, SIGKILL);
        ASSERT_TRUE(WIFSIGNALED(ovTestWaitExit(guard.child.pid)));
        guard.child.pid = -1;
    }
    // Three block edges aborted; every other save committed.
    ASSERT_EQ(size_t(kChildSaves - 3), childIds.size());

    auto volume = ovTestVolume(OvTestDbKind::BerkeleyDb, dir);
    volume->open();
    for (int i = 0; i < 250; ++i) {
        const int64_t clch = saveNew(*volume, L"/ov/7/parent_" + std::to_wstring(i));
        ASSERT_NE(0, clch);
        ASSERT_GT(clch, *childIds.rbegin()) << "change id handed out again: " << clch;
    }
}
