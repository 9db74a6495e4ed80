// A differential upload that fails hands its version back to the upload
// queue, which then sends it whole: the queue held no entry for it while the
// delta was under way.
#include <memory>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "OvDatastoreSession.h"
#include "OvDiffSyncManager.h"
#include "OvSyncTransferTestUtil.h"
#include "OvTestMemVolume.h"

namespace {

const OvPath kFallbackGroup(L"/ov/7/g");

// Takes each version once and refuses it after its delta upload failed, as
// the real manager does.
class OvRefusingAfterFailureDiffSync : public OvDiffSyncManager {
public:
    // A key enters failed only through fail(), so a version is eligible until its delta upload has
    // failed and is refused from then on.
    bool isEligible(const OvString& fileKey, const OvFileGroup&) override { return !failed.count(fileKey); }
    bool queueDifferentialUpload(const OvFileGroup&, const OvString& fileKey, OvDiffSyncListener* listener) override
    {
        taken.push_back(fileKey);
        listeners.push_back(listener);
        return true;
    }
    void fail(size_t i)
    {
        // The key is marked as failed before the listener hears of it, so that a manager which
        // asks isEligible again from within the callback is already refused.
        failed.insert(taken.at(i));
        OvDiffSyncListener* listener = listeners.at(i);
        OvTaskGroup* group = listener->getCallbackGroup();
        ASSERT_NE(nullptr, group) << "the outcome is delivered on the sync manager's own group";
        listener->diffSyncComplete(false, kFallbackGroup, taken.at(i));
    }
    std::vector<OvString> taken;
    std::vector<OvDiffSyncListener*> listeners;
    std::set<OvString> failed;
};

TEST(OvSyncDiffFallbackTest, AFailedDifferentialUploadGoesUpWhole)
{
    OvTestStoredFiles files;
    OvTestMemVolume volume(1);
    OvThreadTaskManager tasks(L"fallback", nullptr);
    tasks.setNumThreads(1);
    tasks.start();
    auto session = std::make_unique<OvDatastoreSession>(&volume, &tasks);
    OvAuthToken token;
    token.setUserId(7);
    token.setRoles(4);
    session->open(token, 1);
    // The failure report carries only a path and a key. The group is therefore saved through the
    // session that the runtime is given below, so that the version's details can be found there.
    const OvString stored = files.add("a", "bytes of a");
    auto group = ovTestUploadGroup(kFallbackGroup.getPath().c_str(), {{L"a", 5, stored}});
    ASSERT_EQ(0, session->saveObject(*group, 0));

    OvRefusingAfterFailureDiffSync diff;
    // install returns the manager it replaces. That one has to be put back before diff, a local
    // object, goes out of scope.
    OvDiffSyncManager* previous = OvDiffSyncManager::install(&diff);
    {
        // This block ends the manager and the runtime before the session they work with is reset.
        // The manager lets go of the runtime first, because the runtime, declared later, is
        // destroyed earlier.
        OvTestSyncManager manager;
        OvTestSyncRuntime runtime(manager);
        runtime.session = session.get();
        manager.setTransferRuntime(&runtime);
        manager.queueFileUploads(ovTestUploadGroup(kFallbackGroup.getPath().c_str(), {{L"a", 5, stored}}));
        ASSERT_EQ(std::vector<OvString>{L"a"}, diff.taken);
        EXPECT_EQ(nullptr, runtime.channel(OvSyncTransferRuntime::UPLOAD)) << "nothing goes up whole meanwhile";

        diff.fail(0);
        // The upload channel does not exist until the fallback opens it, so the condition tests
        // the pointer before it reads the count.
        ASSERT_TRUE(runtime.pumpUntil([&] {
            return runtime.channel(OvSyncTransferRuntime::UPLOAD) &&
                   runtime.channel(OvSyncTransferRuntime::UPLOAD)->uploadCount() >= 1;
        }));
        EXPECT_EQ(L"/ov/7/g:a", runtime.channel(OvSyncTransferRuntime::UPLOAD)->uploadKey(0));
        EXPECT_EQ(1u, diff.taken.size()) << "the refused version is not handed over again";
        manager.setTransferRuntime(nullptr);
    }
    OvDiffSyncManager::install(previous);
    // The session was built on the volume and the task manager, so it goes before the tasks are
    // stopped.
    session.reset();
    tasks.stop();
}

} // namespace
