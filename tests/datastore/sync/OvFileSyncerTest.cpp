// Which file groups the file syncer hands to uploads and to downloads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OvFileSyncer.h"
#include "OvRecord.h"

namespace {

// One version of a group; map names the record field that holds it, "global_map" or "local_map",
// and an empty source means the version was not copied from elsewhere.
struct Version {
    const char* map;
    bool onServer;
    bool localCopy;
    const wchar_t* source;
    bool downloadRequested;
};

// The query delivers clean groups (every synced field on the service).
OvRecord fileGroup(const std::vector<Version>& versions, bool overQuota, bool clean = true)
{
    OvRecord group;
    group.setBoolField("over_quota", overQuota);
    // With clean false and no "d" field, classify() reports neither direction, whatever the
    // versions say.
    group.setBoolField("fs", clean, OvRecordField::FLAG_LOCAL);
    int n = 0;
    for (const Version& v : versions) {
        OvRecord version;
        version.setBoolField("present_on_server", v.onServer);
        version.setBoolField("have_local_copy", v.localCopy);
        // Without a source the field is left out altogether instead of being stored as an empty
        // path.
        if (*v.source)
            version.setPathField("source_dsid", OvPath(v.source));
        version.setBoolField("download_requested", v.downloadRequested);
        OvRecord map;
        // Reads back what earlier rounds put in this map, since the whole map is written again
        // below; without it, the second version of "BothWays" would replace the first.
        group.getRecordField(v.map, map);
        // The counter runs across both maps, so keys are unique within the group: two versions
        // become v0 and v1.
        const std::string key = "v" + std::to_string(n++);
        map.getOrAddField(key.c_str()).setRecord(version, OvRecordField::FLAG_KEEP);
        group.getOrAddField(v.map).setRecord(map, OvRecordField::FLAG_KEEP);
    }
    return group;
}

} // namespace

TEST(OvFileSyncerTest, VersionsDecideUploadAndDownload)
{
    struct Case {
        const char* name;
        std::vector<Version> versions;
        bool overQuota;
        bool up;
        bool down;
    };
    // Most refusals change one thing in a row that transfers: the quota flag or a source stops the
    // upload, while a missing request or a copy already here stops the download.
    const Case cases[] = {
        {"LocalCopyTheServerLacksUploads", {{"global_map", false, true, L"", false}}, false, true, false},
        // Versions known only here are not synced, so never transferred.
        {"LocalMapVersionMovesNothing",
         {{"local_map", false, true, L"", false}, {"local_map", true, false, L"", true}},
         false,
         false,
         false},
        {"OverQuotaUploadsNothing", {{"global_map", false, true, L"", false}}, true, false, false},
        {"CopiedVersionHasASource", {{"global_map", false, true, L"/ov/7/src", false}}, false, false, false},
        {"RequestedServerVersionDownloads", {{"global_map", true, false, L"", true}}, false, false, true},
        {"UnrequestedServerVersionStays", {{"global_map", true, false, L"", false}}, false, false, false},
        {"AlreadyHereStays", {{"global_map", true, true, L"", true}}, false, false, false},
        {"BothWays",
         {{"global_map", false, true, L"", false}, {"global_map", true, false, L"", true}},
         false,
         true,
         true},
        {"NoVersions", {}, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both start true, so a classify() that left an output unwritten would fail each row
        // expecting false.
        bool up = true;
        bool down = true;
        OvFileSyncer::classify(fileGroup(c.versions, c.overQuota), up, down);
        EXPECT_EQ(c.up, up);
        EXPECT_EQ(c.down, down);
    }
}

TEST(OvFileSyncerTest, GroupNotYetCleanWaitsForItsRecord)
{
    // These are the versions of "BothWays", which move in both directions when the group is clean,
    // so the false results below come from the clean flag alone.
    const std::vector<Version> versions = {{"global_map", false, true, L"", false}, {"global_map", true, false, L"", true}};
    bool up = true;
    bool down = true;
    OvFileSyncer::classify(fileGroup(versions, false, false), up, down);
    EXPECT_FALSE(up);
    EXPECT_FALSE(down);
    OvRecord deleted = fileGroup(versions, false, false);
    // The group is still not clean, yet with "d" set its versions decide again. Both flags are
    // false from the call before, so the true results must have been written by this one.
    deleted.setBoolField("d", true);
    OvFileSyncer::classify(deleted, up, down);
    EXPECT_TRUE(up);
    EXPECT_TRUE(down);
}
