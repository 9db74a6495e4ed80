// The local volume's save of file groups: a new group's current version, the
// server's resolution of merged versions with its conflict copy saved after
// the save, the client's choice of its current version, and a resolution
// that fails the save before anything is written.
#include "OvLocalVolume.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvDatastoreObject.h"
#include "OvFileGroup.h"
#include "OvLocalVolumeTestUtil.h"
#include "OvManualTaskTestUtil.h"
#include "OvPostConflictResolutionCallback.h"
#include "OvQuery.h"
#include "OvRecordingQueryListener.h"
#include "OvRecord.h"
#include "OvShareListRecipientLookup.h"
#include "OvShareRecords.h"
#include "OvTestOp.h"
#include "OvVolumeQueryTestUtil.h"

namespace {

struct GroupVersion {
    const wchar_t* key;
    const wchar_t* previous;
    bool judged;
    const wchar_t* origin = L"";
};

OvFileGroup fileGroupOf(const OvString& path, const std::vector<GroupVersion>& versions)
{
    OvFileGroup group;
    group.setPath(OvPath(path));
    group.setDn(L"report.doc");
    for (const GroupVersion& v : versions) {
        OvFileInfo info;
        info.setPreviousKey(v.previous);
        info.setDidConflictResolution(v.judged);
        group.addGlobalFile(v.key, info);
    }
    return group;
}

// Records which task group the post callbacks were handed.
struct TaskGroupProbe : OvPostConflictResolutionCallback {
    bool run(OvRecord&, OvVolume&, const OvAuthToken&, OvTaskGroup* tasks) override
    {
        seen.push_back(tasks);
        return false;
    }
    std::vector<OvTaskGroup*> seen;
};

class OvLocalVolumeFileGroupSaveTest : public ::testing::Test {
protected:
    std::unique_ptr<OvLocalVolume> openVolume(bool server)
    {
        auto volume = ovTestVolume(OvTestDbKind::Sqlite, server ? serverDir : clientDir, server ? 9 : 7, server);
        if (server)
            volume->setServerTaskManager(&manual);
        auto probe = std::make_unique<TaskGroupProbe>();
        probes = probe.get();
        volume->addSaveCallback(OvFileGroup().getRecord().getObjectType(), std::move(probe));
        volume->open();
        return volume;
    }
    void drain() { ovDrainManualTasks(manual); }
    OvRecord stored(OvLocalVolume& volume, const OvString& path)
    {
        std::unique_ptr<OvRecord> record;
        EXPECT_EQ(OvVolume::VOL_STATUS_OK, volume.getRecord(super, OvDsId(path), record)) << path;
        return record ? *record : OvRecord();
    }
    // The stored group with the versions added, as another computer sends it.
    OvRecord withAdded(OvLocalVolume& volume, const OvString& path, const std::vector<GroupVersion>& added)
    {
        OvFileGroup group;
        group.load(stored(volume, path));
        for (const GroupVersion& v : added) {
            OvFileInfo info;
            info.setPreviousKey(v.previous);
            info.setOriginWorkspace(OvPath(OvString(v.origin)));
            group.addGlobalFile(v.key, info);
        }
        return group.getRecord();
    }
    // The display names of the groups of bucket 7, once the queued conflict
    // copies are saved.
    std::set<OvString> groupNamesAfterTasks(OvLocalVolume& volume)
    {
        drain();
        OvVolumeQuerySession session(volume, super);
        OvRecordingQueryListener listener(&session);
        OvQuery query(&session, OvPath(OvString(L"/ov/7")), 0);
        query.addTypeTestSpec(OvObjectType(OvString(L"OvFileGroup")), nullptr, -1, 0);
        query.execute(&listener, OvQuery::NOTIFY_LIVE);
        std::set<OvString> names;
        for (const OvString& event : listener.events()) {
            if (event.compare(0, 7, L"update ") != 0)
                continue;
            OvString dn;
            stored(volume, event.substr(7)).getStringField("dn", dn);
            names.insert(dn);
        }
        return names;
    }
    static OvString lastKey(const OvRecord& record)
    {
        bool found = false;
        return OvFileGroup::getLastKeyField(record, found);
    }
    static OvRecord entry(const OvRecord& record, const wchar_t* key)
    {
        bool found = false;
        OvRecord version = OvFileGroup::getVersionRecord(key, found, record);
        EXPECT_TRUE(found);
        return version;
    }

    OvTempDir clientDir;
    OvTempDir serverDir;
    OvAuthToken super = ovSuperToken();
    OvTestManualHelper helper;
    OvManualTaskManager manual{&helper};
    TaskGroupProbe* probes = nullptr;
    const OvString path = L"/ov/7/report";
};

} // namespace

TEST_F(OvLocalVolumeFileGroupSaveTest, NewGroupGetsItsFirstHeadAsLastKey)
{
    for (bool server : {false, true}) {
        SCOPED_TRACE(server ? "server" : "client");
        auto volume = openVolume(server);
        OvRecord record = fileGroupOf(path, {{L"!5_8", L"", false}, {L"!3_8", L"", false}}).getRecord();
        ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->saveRecord(super, record, 0));
        const OvRecord saved = stored(*volume, path);
        EXPECT_EQ(L"!3_8", lastKey(saved));
        EXPECT_EQ(OvRecordField::FLAG_LOCAL | OvRecordField::FLAG_RESOLVED, saved.findField("last_key").getFlags());
        // The post callbacks get the server's task group, a client none.
        ASSERT_EQ(1u, probes->seen.size());
        EXPECT_EQ(server, probes->seen[0] != nullptr);
        volume->close();
    }
}

TEST_F(OvLocalVolumeFileGroupSaveTest, SameIncomingVersionBranchesOnAServerAndIsChosenOnAClient)
{
    for (bool server : {false, true}) {
        SCOPED_TRACE(server ? "server" : "client");
        auto volume = openVolume(server);
        // The stored current version was judged by the server already.
        OvRecord first = fileGroupOf(path, {{L"!7_10", L"", true}}).getRecord();
        ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->saveRecord(super, first, 0));
        OvRecord incoming = withAdded(*volume, path, {{L"!3_4", L"", false}});
        ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->saveRecord(super, incoming, 0));
        const OvRecord saved = stored(*volume, path);
        if (!server) {
            EXPECT_EQ(L"!3_4", lastKey(saved));
            bool exempt = false;
            entry(saved, L"!7_10").getBoolField("temp_do_not_prune", exempt);
            EXPECT_TRUE(exempt);
            volume->close();
            continue;
        }
        EXPECT_EQ(L"!7_10", lastKey(saved));
        const OvRecord branched = entry(saved, L"!3_4");
        OvString previous;
        branched.getStringField("previous_key", previous);
        EXPECT_EQ(L"!branch", previous);
        bool immune = false;
        branched.getBoolField("immune_from_pruning", immune);
        EXPECT_TRUE(immune);
        bool absent = true;
        EXPECT_TRUE(OvFileInfo::hasPendingCopyDestination(branched, absent));

        // The conflict copy is saved by a task after the save.
        EXPECT_EQ((std::set<OvString>{L"report.doc", L"report (from unknown workspace).doc"}),
                  groupNamesAfterTasks(*volume));
        volume->close();
    }
}

TEST_F(OvLocalVolumeFileGroupSaveTest, FailedResolutionLeavesTheStoredGroupAsItWas)
{
    auto volume = openVolume(true);
    OvRecord first = fileGroupOf(path, {{L"!7_10", L"", false}}).getRecord();
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->saveRecord(super, first, 0));
    const OvRecord before = stored(*volume, path);
    OvRecord incoming = withAdded(*volume, path, {{L"!3_4", L"", false}, {L"!5_6", L"", false}});
    EXPECT_NE(OvVolume::VOL_STATUS_OK, volume->saveRecord(super, incoming, 0));
    EXPECT_TRUE(stored(*volume, path).isEqual(before));
    drain();
    EXPECT_EQ(0u, manual.getQueueCount());
}

TEST_F(OvLocalVolumeFileGroupSaveTest, ConflictCopyOfAnotherUsersVersionIsNamedAfterTheShareRecipient)
{
    struct Case {
        const char* name;
        bool lookupInstalled;
        uint32_t sharedWith; // the user the share list names, 0 for none
        bool shareRemoved;
        const wchar_t* copyName;
    };
    const std::vector<Case> cases = {
        {"the share names the other user", true, 8, false, L"report (by bob@example.org).doc"},
        {"no share to that user", true, 9, false, L"report (by unknown user).doc"},
        {"the share was taken back", true, 8, true, L"report (by unknown user).doc"},
        {"nothing installed to look", false, 8, false, L"report (by unknown user).doc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OvTempDir dir;
        auto volume = ovTestVolume(OvTestDbKind::Sqlite, dir, 9, true);
        volume->setServerTaskManager(&manual);
        volume->open();
        OvShareRecipientLookup* previous =
            OvShareRecipientLookup::install(c.lookupInstalled ? &OvShareListRecipientLookup::instance() : nullptr);
        OvShareListElem share;
        share.setPath(OvPath(OvString(L"/ov/7/share")));
        share.setSharerId(7);
        share.setSharerEmail(L"alice@example.org");
        share.setRecipId(c.sharedWith);
        share.setRecipEmail(L"bob@example.org");
        OvRecord shareRecord = share.getRecord();
        ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->saveRecord(super, shareRecord, 0));
        if (c.shareRemoved) {
            ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->removeRecord(super, OvDsId(L"/ov/7/share"), 0, 0));
        }

        OvRecord first = fileGroupOf(path, {{L"!7_10", L"", false}}).getRecord();
        ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->saveRecord(super, first, 0));
        // The version comes from a workspace in user 8's bucket.
        OvRecord incoming = withAdded(*volume, path, {{L"!3_4", L"", false, L"/ov/8/laptop"}});
        ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->saveRecord(super, incoming, 0));
        const std::set<OvString> names = groupNamesAfterTasks(*volume);
        OvShareRecipientLookup::install(previous);
        EXPECT_EQ((std::set<OvString>{L"report.doc", c.copyName}), names);
        volume->close();
    }
}
