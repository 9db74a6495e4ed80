// A file group saved on the client travels from the file syncer's query to
// the upload queue and out through the upload channel.
#include <gtest/gtest.h>

#include "OvSyncSet.h"
#include "OvSyncTestUtil.h"
#include "OvSyncTransferTestUtil.h"

namespace {

// The sync manager's upload channel: hands every push to a recording channel
// that outlives it.
class OvRecordingSyncFileChannel : public OvSyncFileChannel {
public:
    // Keeps only a reference, so the target must outlive this channel; ownership of the arguments
    // passed to the two initiate methods moves on to the target.
    explicit OvRecordingSyncFileChannel(OvTestFileChannel& target) : m_target(target) {}
    void initiateUpload(const OvPath& groupPath, const OvString& fileKey, std::unique_ptr<OvFileInfo> info,
                        std::unique_ptr<OvFileHash> hash) override
    {
        m_target.initiateUpload(groupPath, fileKey, std::move(info), std::move(hash));
    }
    void initiateDownload(std::unique_ptr<OvFileGroup> group, const OvString& fileKey) override
    {
        m_target.initiateDownload(std::move(group), fileKey);
    }
    // Connecting does nothing and keeps no listener, so this channel itself never reports a status
    // change; pushes are recorded without any connection.
    void connect(const OvServerAddr&, OvChannelStatusListener*) override {}
    void removeStatusListener(OvChannelStatusListener*) override {}
    bool close() override { return true; }
    void dumpState(OvAuditDump& dump) override { m_target.dumpState(dump); }

private:
    OvTestFileChannel& m_target;
};

class OvRecordingSyncLink : public OvTestSyncLink {
public:
    OvRecordingSyncLink(OvVolume& server, OvTestFileChannel& target) : OvTestSyncLink(server), m_target(target) {}
    // Each call wraps the same target in a new channel owned by the caller, so the recorded pushes
    // stay in one place however many channels are created or destroyed.
    std::unique_ptr<OvSyncFileChannel> createFileChannel() override
    {
        return std::make_unique<OvRecordingSyncFileChannel>(m_target);
    }

private:
    OvTestFileChannel& m_target;
};

class OvFileSyncerHandOverTest : public OvSyncFixture {
protected:
    // The base fixture is constructed before the members, which is why sync() can already be
    // called here.
    OvFileSyncerHandOverTest() : pushes(sync()) {}
    void SetUp() override
    {
        OvSyncFixture::SetUp();
        // The link needs a live server to refer to, so the base SetUp() runs first; it is handed
        // to the sync manager before the test calls startConnected().
        link = std::make_unique<OvRecordingSyncLink>(*server, pushes);
        sync().setServerLink(link.get());
    }

    // A file group whose one version exists only here, saved on the client
    // as the local folder sync saves it.
    void saveLocalVersion(const wchar_t* path, const OvString& storageKey, bool overQuota = false)
    {
        OvFileGroup group;
        group.setPath(OvPath(path));
        group.setDn(L"report.txt");
        group.setOverQuota(overQuota);
        OvFileInfo info;
        // A local copy with no source set, and nothing marking it as present on the server, is the
        // combination that OvFileSyncer::classify() turns into an upload.
        info.setHaveLocalCopy(true);
        info.setStorageKey(storageKey);
        // Both sizes match the five bytes of "12345" that the test stores under the key.
        info.setTotalSize(5);
        info.setLocalSize(5);
        group.getGlobalMap()[L"v1"] = info;
        // A fatal assertion in a helper returns from the helper only, so after a refused save the
        // test would run on and fail later, at its wait for an upload.
        ASSERT_EQ(OvVolume::VOL_STATUS_OK, client().saveRecord(ovVolumeTestToken(), group.getRecord(), 0));
    }

    OvTestFileChannel pushes;
    OvTestStoredFiles files;
};

TEST_F(OvFileSyncerHandOverTest, ALocallySavedVersionIsPushedAndAnOverQuotaOneIsNot)
{
    serverSave(L"/ov/7/seed");
    startConnected();
    // File sync has to be running before the saves below, so that they reach it as changes made
    // during a live session.
    ASSERT_TRUE(ovEventually([&] { return sync().getSyncSetCount() == 1 && sync().getSyncSet(0)->isFileSyncStarted(); }));

    // The over-quota group is saved first: once the later one has been pushed, a count still at 1
    // shows that the earlier one was passed over, not merely that it is slow.
    saveLocalVersion(L"/ov/7/full", files.add("full", "12345"), true);
    saveLocalVersion(L"/ov/7/doc", files.add("doc", "12345"));
    ASSERT_TRUE(pushes.waitForUploads(1, 20)) << "the version never reached the upload channel";
    // The upload key joins the group's path and the key in its global map with a colon.
    EXPECT_EQ(L"/ov/7/doc:v1", pushes.uploadKey(0));
    EXPECT_FALSE(pushes.uploadHash(0).empty()) << "an upload goes out hashed";
    EXPECT_EQ(1u, pushes.uploadCount()) << "an over-quota group is not uploaded";
}

} // namespace
