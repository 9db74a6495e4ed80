// The file-group save callbacks on real local volumes: which a server volume,
// another configured volume and the client's own volume get, what pruning,
// localizing and validation do to a saved group, and that records of other
// types pass untouched.
#include "OvFileGroupSaveCallbacks.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvDatastoreObject.h"
#include "OvFileGroup.h"
#include "OvFileKey.h"
#include "OvLocalVolume.h"
#include "OvLocalVolumeTestUtil.h"
#include "OvLog.h"
#include "OvManualTaskTestUtil.h"
#include "OvQuery.h"
#include "OvRecord.h"
#include "OvTestOp.h"
#include "OvRecordingQueryListener.h"
#include "OvTestLogCapture.h"
#include "OvVolumeQueryTestUtil.h"

namespace {

// !<volume>_1 <- ... <- !<volume>_<count>, every version on the server
// with a storage key, unless it is listed as local.
OvRecord callbackGroupLine(const OvString& path, uint32_t volume, int count, std::set<int> localCopies = {})
{
    OvFileGroup group;
    group.setPath(OvPath(path));
    for (int i = 1; i <= count; ++i) {
        OvFileInfo info;
        // The first version gets an empty previous key and so starts the line; each later one
        // names the version before it. With volume 1 and count 3, !1_2 follows !1_1 and !1_3
        // follows !1_2, which leaves !1_3 as the single head.
        info.setPreviousKey(i > 1 ? ovMakeFileKey(volume, i - 1) : OvString());
        info.setPresentOnServer(true);
        info.setHaveLocalCopy(localCopies.count(i) == 1);
        info.setStorageKey(L"file:///store/" + std::to_wstring(i));
        group.addGlobalFile(ovMakeFileKey(volume, i), info);
    }
    return group.getRecord();
}

// Builds a volume with one of three callback setups and reads back what a save left in the store.
// Volumes are locals of the test bodies, so they are gone before the fixture's directory and task
// manager.
class OvFileGroupSaveCallbacksTest : public ::testing::Test {
protected:
    std::unique_ptr<OvLocalVolume> openVolume(bool server, bool clientOwn = false)
    {
        auto volume = ovTestVolume(OvTestDbKind::Sqlite, dir, server ? 9 : 7, server);
        // Only the server volume gets the manual task manager, so a test has to call drain()
        // before it looks for the results of queued work.
        if (server)
            volume->setServerTaskManager(&manual);
        if (clientOwn)
            OvStandardFileGroupCallbacks::addClientCallbacks(*volume);
        else
            OvStandardFileGroupCallbacks::instance().addCallbacks(*volume, server);
        // Opening comes last, so the callbacks and the task manager are in place before the first
        // save.
        volume->open();
        return volume;
    }
    void drain() { ovDrainManualTasks(manual); }
    OvRecord stored(OvLocalVolume& volume, const OvString& at)
    {
        std::unique_ptr<OvRecord> record;
        EXPECT_EQ(OvVolume::VOL_STATUS_OK, volume.getRecord(super, OvDsId(at), record)) << at;
        return record ? *record : OvRecord();
    }
    static std::set<OvString> versionKeys(const OvRecord& record)
    {
        std::set<OvString> keys;
        OvFileGroup group;
        group.load(record);
        for (const auto& entry : group.getGlobalMap())
            keys.insert(entry.first);
        return keys;
    }
    // Lists the file keys named by the stored removal requests: a query over bucket 7 finds the
    // request records, and each is read again for its frr_file_info_key. Duplicates stay in the
    // list, so its size can be checked.
    std::vector<OvString> removalRequests(OvLocalVolume& volume)
    {
        OvVolumeQuerySession session(volume, super);
        OvRecordingQueryListener listener(&session);
        OvQuery query(&session, OvPath(OvString(L"/ov/7")), 0);
        query.addTypeTestSpec(OvObjectType(OvString(L"OvFileRemovalRequest")), nullptr, -1, 0);
        query.execute(&listener, OvQuery::NOTIFY_LIVE);
        std::vector<OvString> keys;
        for (const OvString& event : listener.events()) {
            // The prefix is seven characters with its space, so for "update /ov/7/x" substr(7)
            // gives the path /ov/7/x. Other events are skipped.
            if (event.compare(0, 7, L"update ") != 0)
                continue;
            const OvRecord request = stored(volume, event.substr(7));
            OvString key;
            request.getStringField("frr_file_info_key", key);
            keys.push_back(key);
            EXPECT_EQ(12u, OvDatastoreObject::getRecordFlags(request));
        }
        return keys;
    }

    OvTempDir dir;
    OvAuthToken super = ovSuperToken();
    OvTestManualHelper helper;
    OvManualTaskManager manual{&helper};
    const OvString path = L"/ov/7/report";
};

} // namespace

TEST_F(OvFileGroupSaveCallbacksTest, ServerVolumePrunesWithHistoryAndSavesRemovalRequests)
{
    auto volume = openVolume(true);
    // Nine versions, none with a local copy: the save keeps the newest six, !1_4 to !1_9, and
    // drops three.
    OvRecord record = callbackGroupLine(path, 1, 9);
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->saveRecord(super, record, 0));
    const OvRecord saved = stored(*volume, path);
    EXPECT_EQ((std::set<OvString>{L"!1_4", L"!1_5", L"!1_6", L"!1_7", L"!1_8", L"!1_9"}), versionKeys(saved));
    OvRecord marks;
    ASSERT_EQ(OvRecord::kFieldRead, saved.getRecordField("pruned_versions", marks));
    EXPECT_EQ(0, saved.findField("pruned_versions").getFlags() & OvRecordField::FLAG_LOCAL);
    // The marks are a sub-record with a field named after the volume number, holding the highest
    // version pruned: 3 here, because !1_1 to !1_3 went.
    uint64_t mark = 0;
    marks.getUInt64Field("1", mark);
    EXPECT_EQ(3u, mark);
    EXPECT_TRUE(saved.findField("prune_history").isValid());
    drain();
    const std::vector<OvString> requests = removalRequests(*volume);
    EXPECT_EQ((std::set<OvString>{L"!1_1", L"!1_2", L"!1_3"}),
              std::set<OvString>(requests.begin(), requests.end()));
    // The set above would hide a repeated request; the count shows one for each pruned version.
    EXPECT_EQ(3u, requests.size());

    // The server's own marks keep a pruned version from coming back.
    OvRecord again = callbackGroupLine(path, 1, 9);
    // The group is built from scratch, so it takes over the stored change id to count as an edit
    // of the stored record. It lists all nine versions and brings no marks of its own.
    OvDatastoreObject::setRecordChid(again, OvDatastoreObject::getRecordChid(saved));
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->saveRecord(super, again, 0));
    EXPECT_EQ(0u, versionKeys(stored(*volume, path)).count(L"!1_2"));
}

TEST_F(OvFileGroupSaveCallbacksTest, OtherConfiguredVolumePrunesWithLocalMarksAndNoRequests)
{
    auto volume = openVolume(false);
    // The newest version on the server is the current one: the rest go.
    OvRecord record = callbackGroupLine(path, 2, 5, {2});
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->saveRecord(super, record, 0));
    const OvRecord saved = stored(*volume, path);
    // Of five versions, !2_5 stays as the newest and !2_2 because it has a local copy; 1, 3 and 4
    // go.
    EXPECT_EQ((std::set<OvString>{L"!2_2", L"!2_5"}), versionKeys(saved));
    EXPECT_EQ(OvRecordField::FLAG_LOCAL, saved.findField("client_pruned_versions").getFlags());
    EXPECT_FALSE(saved.findField("pruned_versions").isValid());
    EXPECT_FALSE(saved.findField("prune_history").isValid());
    EXPECT_TRUE(removalRequests(*volume).empty());
}

TEST_F(OvFileGroupSaveCallbacksTest, ClientRefusesTwoHeadsOfOneVolume)
{
    auto volume = openVolume(false, true);
    OvFileGroup group;
    group.setPath(OvPath(path));
    for (const wchar_t* key : {L"!4_3", L"!4_6"}) {
        // Neither version names a previous key, so neither follows the other and both are heads of
        // volume 4.
        OvFileInfo info;
        info.setHaveLocalCopy(true);
        group.addGlobalFile(key, info);
    }
    OvTestLogCapture log(ovGetLogger(L"datastore"));
    OvRecord record = group.getRecord();
    EXPECT_NE(OvVolume::VOL_STATUS_OK, volume->saveRecord(super, record, 0));
    EXPECT_TRUE(log.contains(L"Validation failed for file group @ " + path));
    std::unique_ptr<OvRecord> none;
    EXPECT_EQ(OvVolume::VOL_STATUS_NOT_FOUND, volume->getRecord(super, OvDsId(path), none));

    // The same shape in a record of another type runs no callback.
    OvRecord other = group.getRecord();
    // The content is the same, so only the type decides whether the validation runs; the separate
    // path keeps the two records apart.
    other.setObjectType(OvObjectType(OvString(L"OvDatastoreObject")));
    OvDatastoreObject::setRecordPath(other, OvPath(L"/ov/7/other"));
    EXPECT_EQ(OvVolume::VOL_STATUS_OK, volume->saveRecord(super, other, 0));
}

TEST_F(OvFileGroupSaveCallbacksTest, ClientSaveThatPrunesNothingStillLocalizesVersionsTheServerPruned)
{
    auto volume = openVolume(false, true);
    OvRecord record = callbackGroupLine(path, 4, 3, {1, 2, 3});
    OvRecord marks;
    // Volume 4 is marked as pruned up to version 2, as if by the server. All three versions have
    // local copies, so this save has nothing of its own to prune.
    marks.setUInt64Field("4", 2);
    record.getOrAddField("pruned_versions").setRecord(marks, OvRecordField::FLAG_KEEP);
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->saveRecord(super, record, 0));
    const OvRecord saved = stored(*volume, path);
    EXPECT_FALSE(saved.findField("client_pruned_versions").isValid());
    OvRecord map(nullptr);
    ASSERT_TRUE(saved.findField("global_map").getSubRecord(map));
    // Versions at or below the mark, !4_1 and !4_2, are flagged local, while !4_3 above it is not.
    EXPECT_EQ(OvRecordField::FLAG_LOCAL, map.findField("!4_1").getFlags() & OvRecordField::FLAG_LOCAL);
    EXPECT_EQ(OvRecordField::FLAG_LOCAL, map.findField("!4_2").getFlags() & OvRecordField::FLAG_LOCAL);
    EXPECT_EQ(0, map.findField("!4_3").getFlags() & OvRecordField::FLAG_LOCAL);
}

TEST_F(OvFileGroupSaveCallbacksTest, PeersVersionKeyThatDoesNotParseFailsItsSaveAndKeepsTheStoredGroup)
{
    auto volume = openVolume(true);
    OvRecord first = callbackGroupLine(path, 1, 1);
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->saveRecord(super, first, 0));
    const OvRecord before = stored(*volume, path);

    OvFileGroup group;
    // Starts from the stored group, so the added version with the unreadable number is the only
    // difference.
    group.load(before);
    OvFileInfo bad;
    bad.setPreviousKey(L"!1_1");
    group.addGlobalFile(L"!1_x", bad);
    OvTestLogCapture log(ovGetLogger(L"datastore"));
    OvRecord incoming = group.getRecord();
    EXPECT_NE(OvVolume::VOL_STATUS_OK, volume->saveRecord(super, incoming, 0));
    bool named = false;
    // One log line has to name both the bad key and the group's path; two separate lines would not
    // count.
    for (const OvString& line : log.messages())
        named = named || (line.find(L"Bad file key: !1_x") != OvString::npos && line.find(path) != OvString::npos);
    EXPECT_TRUE(named);
    EXPECT_TRUE(stored(*volume, path).isEqual(before));
    // Queued work runs first, so a request left by the failed save would show up.
    drain();
    EXPECT_TRUE(removalRequests(*volume).empty());
}
