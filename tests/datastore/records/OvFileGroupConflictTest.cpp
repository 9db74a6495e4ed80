// Version history on a file group's record: which versions are heads, which
// are obsolete, how a server settles the current version or splits off a
// conflict copy after a save brought versions from several computers, how a
// client chooses among its heads, and the conflict copy's name.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvDatastoreObject.h"
#include "OvDsId.h"
#include "OvException.h"
#include "OvFileGroup.h"
#include "OvRecord.h"
#include "OvRecordField.h"
#include "OvUtf8.h"

namespace {

// Builds file group records from short version lists and runs the static resolution functions of
// OvFileGroup on them. For the server side a stored record and a merged one go in together, the
// merged one holding the same versions plus the added ones, so their difference tells what the
// save brought. The call edits the merged record in place and either fills a branch record and its
// key, leaves both alone, or throws. The client side takes a single record and settles its last
// key. Results are read back through small helpers by field name, so the tests also pin the stored
// names.
const wchar_t* const kConflictGroupPath = L"/ov/12/5";

// Keys have the form !volume_counter, so !7_10 is counter 10 of volume 7. An empty previous key
// starts a line of its own, which makes two such entries compete as heads; the text !branch as
// previous key marks a version cut off from its line.
struct VersionSpec {
    const wchar_t* key;
    const wchar_t* previous;
    bool judged = false; // "did_conflict_resolution"
};

// Goes through OvFileGroup and its save instead of setting fields by hand, so the records have the
// layout that the functions under test read.
OvRecord conflictGroupRecord(const std::vector<VersionSpec>& versions, const wchar_t* lastKey)
{
    OvFileGroup group;
    group.setPath(OvPath(kConflictGroupPath));
    group.setDn(L"report.doc");
    int64_t modified = 1000;
    for (const VersionSpec& spec : versions) {
        OvFileInfo info;
        info.setPreviousKey(spec.previous);
        // The times rise by one from 1000 in list order, so a version further down the list is
        // also the later one. Two lists that begin alike give their common versions equal times.
        info.setLastModified(modified++);
        info.setDidConflictResolution(spec.judged);
        info.setStorageKey(L"file:///store/" + OvString(spec.key));
        info.setPresentOnServer(true);
        group.addGlobalFile(spec.key, info);
    }
    // A null key leaves the last key unset, for the cases of a group that has not settled on a
    // version yet.
    if (lastKey)
        group.setLastKey(lastKey);
    OvRecord record;
    group.save(record);
    return record;
}

// The stored group plus the versions a save brings.
OvRecord withVersions(const std::vector<VersionSpec>& stored, const std::vector<VersionSpec>& added,
                      const wchar_t* lastKey)
{
    // The stored versions come first so that they get the same times as in the stored record; only
    // the added ones then differ between the two. The last key is still the stored one, because
    // moving it is the resolution's work.
    std::vector<VersionSpec> all = stored;
    all.insert(all.end(), added.begin(), added.end());
    return conflictGroupRecord(all, lastKey);
}

OvRecord entryOf(const OvRecord& record, const wchar_t* key)
{
    bool found = false;
    OvRecord entry = OvFileGroup::getVersionRecord(key, found, record);
    // This check does not stop the test: with a missing key the caller goes on with whatever entry
    // came back, so later failures in the same case may only follow from this one.
    EXPECT_TRUE(found) << wideStringToUtf8(key);
    return entry;
}

OvString stringOf(const OvRecord& record, const char* name)
{
    OvString value;
    // The status of the read is dropped, so a caller cannot tell from the result whether the field
    // was absent or held an empty string.
    record.getStringField(name, value);
    return value;
}

bool boolOf(const OvRecord& record, const char* name)
{
    bool value = false;
    record.getBoolField(name, value);
    return value;
}

OvString lastKeyOf(const OvRecord& record)
{
    bool found = false;
    // Whether the field was found is dropped here; callers compare the text alone, and a case
    // without a last key expects an empty one.
    return OvFileGroup::getLastKeyField(record, found);
}

// One save as the server sees it. Where error is set the call has to throw, and branched, lastKey
// and branchKey are not looked at.
struct ServerCase {
    const char* name;
    std::vector<VersionSpec> stored;
    const wchar_t* storedLast;
    std::vector<VersionSpec> added;
    bool branched;
    const wchar_t* lastKey; // after the resolution
    const wchar_t* branchKey;
    std::string error; // the exception's text, or empty
};

} // namespace

TEST(OvFileGroupConflictTest, ServerResolutionSettlesTheLastKeyOrBranchesOrRefuses)
{
    const std::string path = wideStringToUtf8(kConflictGroupPath);
    // Counters compare as numbers: !7_9 loses to the stored !7_10, though as text it would sort
    // after it. A new head of another volume is split off only when it is the sole one; with !3_4
    // and !5_6 both new there is no single candidate and the call refuses. Without a stored key
    // nothing is split off, and of !3_8 and !5_8 with equal counters the first becomes current.
    const std::vector<ServerCase> cases = {
        {"newer version of the last key's volume beside an old head", {{L"!3_5", L""}, {L"!7_10", L""}}, L"!7_10",
         {{L"!7_11", L"!7_10"}}, false, L"!7_11", L"", ""},
        {"older new head of the same volume", {{L"!7_10", L""}}, L"!7_10", {{L"!7_9", L""}}, false, L"!7_10", L"", ""},
        {"new head of another volume", {{L"!7_10", L""}}, L"!7_10", {{L"!3_4", L""}}, true, L"!7_10", L"!3_4", ""},
        {"two new heads of other volumes", {{L"!7_10", L""}}, L"!7_10", {{L"!3_4", L""}, {L"!5_6", L""}}, false, L"",
         L"", "Multiple branch candidates on dsid " + path},
        {"two old heads", {{L"!7_10", L""}, {L"!3_5", L""}}, L"!7_10", {}, false, L"", L"",
         "Multiple head revisions on dsid " + path},
        {"no stored key, equal counters", {}, nullptr, {{L"!3_8", L""}, {L"!5_8", L""}}, false, L"!3_8", L"", ""},
        // One save with a newer version of the last key's line and a foreign
        // head: the line goes on, only the foreign head branches.
        {"same-volume and foreign head in one save", {{L"!7_10", L""}}, L"!7_10",
         {{L"!7_11", L"!7_10"}, {L"!3_4", L""}}, true, L"!7_11", L"!3_4", ""},
    };
    for (const ServerCase& c : cases) {
        SCOPED_TRACE(c.name);
        const OvRecord stored = conflictGroupRecord(c.stored, c.storedLast);
        // Built from the same stored list as the record above, so a version that is in both is not
        // taken for one the save brought.
        OvRecord merged = withVersions(c.stored, c.added, c.storedLast);
        OvRecord branch;
        OvString branchKey;
        // Refused cases are checked first and skip the rest, since no result is promised after an
        // exception.
        if (!c.error.empty()) {
            try {
                OvFileGroup::resolveConflicts(merged, stored, branch, branchKey);
                ADD_FAILURE() << "no exception";
            } catch (const OvFileConflictResolutionException& e) {
                EXPECT_EQ(c.error, wideStringToUtf8(e.getMessage()));
                EXPECT_EQ(L"OvFileConflictResolutionExeption", e.getTypeName());
            }
            continue;
        }
        EXPECT_EQ(c.branched, OvFileGroup::resolveConflicts(merged, stored, branch, branchKey));
        EXPECT_EQ(OvString(c.lastKey), lastKeyOf(merged));
        EXPECT_EQ(OvString(c.branchKey), branchKey);
        // The added versions were written with the mark off, so a mark found here was set by the
        // resolution. It is wanted on every new version, whether it won, lost to an older key or
        // was branched.
        for (const VersionSpec& v : c.added)
            EXPECT_TRUE(boolOf(entryOf(merged, v.key), "did_conflict_resolution"));
        if (!c.branched)
            continue;
        // The branched version is cut off and kept; the rest of the line
        // (its previous key included) is untouched.
        const OvRecord source = entryOf(merged, c.branchKey);
        // A previous key of !branch takes the version out of the heads, so the source group is
        // left with one head and the next save does not meet the same conflict again.
        EXPECT_EQ(L"!branch", stringOf(source, "previous_key"));
        // The copy starts without a storage key and refers to this version as its source, so
        // pruning must not remove it while the copy still depends on it.
        EXPECT_TRUE(boolOf(source, "immune_from_pruning"));
        bool absent = true;
        EXPECT_TRUE(OvFileInfo::hasPendingCopyDestination(source, absent));
        // Only branched cases get this far, so this picks the save that both continues the line
        // and brings a foreign head. Splitting off !3_4 must not touch the link from !7_11 to
        // !7_10.
        if (OvString(c.lastKey) == L"!7_11") {
            EXPECT_EQ(L"!7_10", stringOf(entryOf(merged, L"!7_11"), "previous_key"));
        }
        // The copy: only the branched version, pointing at its source.
        EXPECT_EQ((std::set<OvString>{c.branchKey}), OvFileGroup::getHeadRevisions(branch));
        const OvRecord copied = entryOf(branch, c.branchKey);
        OvPath sourceDsid;
        copied.getPathField("source_dsid", sourceDsid);
        EXPECT_EQ(OvString(kConflictGroupPath), sourceDsid.getPath());
        // The version had a storage key and was present on the server in the source group, so
        // these empty and false values show that the copy was reset. It must not claim content
        // that has not been copied yet.
        EXPECT_EQ(L"", stringOf(copied, "storage_key"));
        EXPECT_EQ(L"", stringOf(copied, "storage_class"));
        // Empty here, while the source entry now says !branch: with that mark the copy would have
        // no head at all.
        EXPECT_EQ(L"", stringOf(copied, "previous_key"));
        EXPECT_FALSE(boolOf(copied, "present_on_server"));
        EXPECT_FALSE(boolOf(copied, "have_local_copy"));
        EXPECT_TRUE(OvDsId(OvDatastoreObject::getRecordPath(branch)).isBucketRoot());
    }
}

TEST(OvFileGroupConflictTest, CraftedVersionMapsFailTheResolutionOnTheMissingEntry)
{
    // Version maps no well-formed save produces, as a peer may send them:
    // the resolution must refuse them by name rather than read past them.
    struct CraftedCase {
        const char* name;
        std::vector<VersionSpec> added;
        std::string rawName;  // an extra entry of the merged map
        bool rawIsVersion;    // a version record, else a plain string
        std::string error;
    };
    const std::vector<CraftedCase> cases = {
        // The name's text stops at the bad byte, so the head it names is
        // not the entry's own name.
        {"head whose name is not valid text", {}, "!3_4\xff", true, "Missing childless entry !3_4 in global map"},
        // The new head's line goes back through an entry that is no version.
        {"new line through an entry that is not a version", {{L"!3_4", L"!3_3"}}, "!3_3", false,
         "Missing new entry !3_3 in global map"},
    };
    for (const CraftedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const OvRecord stored = conflictGroupRecord({{L"!7_10", L""}}, L"!7_10");
        OvRecord merged = withVersions({{L"!7_10", L""}}, c.added, L"!7_10");
        OvRecord map;
        ASSERT_EQ(OvRecord::kFieldRead, merged.getRecordField("global_map", map));
        // Borrowing the entry of !7_10 gives a complete version with no previous key, so it counts
        // as a head and the only thing wrong with it is its name.
        if (c.rawIsVersion)
            map.getOrAddField(c.rawName.c_str()).setRecord(entryOf(merged, L"!7_10"), 0);
        else
            map.setStringField(c.rawName.c_str(), std::string("not a version"));
        // The map was changed apart from the record, so it is set back before the call to make
        // sure that the resolution meets the crafted entry.
        merged.getOrAddField("global_map").setRecord(map, OvRecordField::FLAG_KEEP);
        OvRecord branch;
        OvString branchKey;
        try {
            OvFileGroup::resolveConflicts(merged, stored, branch, branchKey);
            ADD_FAILURE() << "no exception";
        } catch (const OvFileConflictResolutionException& e) {
            EXPECT_EQ(c.error, wideStringToUtf8(e.getMessage()));
        }
    }
}

// A new group's save has no stored version: the null record stands for it
// and, like an empty one, makes every synced entry new.
TEST(OvFileGroupConflictTest, NewVersionsAreTheEntriesTheStoredVersionLacks)
{
    const OvRecord merged = conflictGroupRecord({{L"!7_10", L""}, {L"!7_11", L"!7_10"}}, L"!7_11");
    const std::set<OvString> all = {L"!7_10", L"!7_11"};
    EXPECT_EQ(OvFileGroup::getNewVersions(merged, OvRecord(nullptr)), all);
    EXPECT_EQ(OvFileGroup::getNewVersions(merged, OvRecord()), all);
    // The comparison goes by key: !7_10 is in both records, so !7_11 alone is left.
    EXPECT_EQ(OvFileGroup::getNewVersions(merged, conflictGroupRecord({{L"!7_10", L""}}, L"!7_10")),
              std::set<OvString>{L"!7_11"});
}

TEST(OvFileGroupConflictTest, ServerResolutionWithoutVersionsChangesNothing)
{
    // A record with a path but no versions has no head to choose. The call must return false
    // without throwing, and the equality check at the end also rules out a stray last key being
    // written.
    OvRecord merged;
    OvDatastoreObject::setRecordPath(merged, OvPath(kConflictGroupPath));
    const OvRecord before(merged);
    OvRecord branch;
    OvString key;
    EXPECT_FALSE(OvFileGroup::resolveConflicts(merged, before, branch, key));
    EXPECT_TRUE(merged.isEqual(before));
}

TEST(OvFileGroupConflictTest, ClientChoosesAnUnjudgedHeadAndNeverAnEmptyKey)
{
    struct ClientCase {
        const char* name;
        std::vector<VersionSpec> versions;
        const wchar_t* storedLast;
        const wchar_t* expected;
        // The keys that must carry the exemption from pruning afterwards. In the table these are
        // the judged heads of a group with several heads, including the chosen one when all are
        // judged; a group with a single head exempts nothing.
        std::set<OvString> exempt;
    };
    // With !3_4 judged and !9_2 not, the unjudged one wins over the stored key. When all are
    // judged the stored key stays if it is still a head. If it is gone or was not set, the choice
    // falls on !3_4, first in key order, although !9_2 has the later time.
    const std::vector<ClientCase> cases = {
        {"one unjudged head", {{L"!3_4", L"", true}, {L"!9_2", L"", false}}, L"!3_4", L"!9_2", {L"!3_4"}},
        {"all judged, stored key still a head", {{L"!3_4", L"", true}, {L"!9_2", L"", true}}, L"!9_2", L"!9_2",
         {L"!3_4", L"!9_2"}},
        {"all judged, stored key gone", {{L"!3_4", L"", true}, {L"!9_2", L"", true}}, L"!3_1", L"!3_4",
         {L"!3_4", L"!9_2"}},
        {"all judged, no stored key", {{L"!3_4", L"", true}, {L"!9_2", L"", true}}, nullptr, L"!3_4",
         {L"!3_4", L"!9_2"}},
        {"one head", {{L"!3_4", L"", true}, {L"!3_5", L"!3_4", true}}, L"!3_4", L"!3_5", {}},
    };
    for (const ClientCase& c : cases) {
        SCOPED_TRACE(c.name);
        OvRecord record = conflictGroupRecord(c.versions, c.storedLast);
        OvFileGroup::resolveClientConflicts(record);
        EXPECT_EQ(OvString(c.expected), lastKeyOf(record));
        // The flags are expected even where the key comes out as it was stored, as with !9_2 in
        // the second case, so the field has to be written on every resolution.
        EXPECT_EQ(OvRecordField::FLAG_LOCAL | OvRecordField::FLAG_RESOLVED, record.findField("last_key").getFlags());
        for (const VersionSpec& v : c.versions) {
            OvRecord map(nullptr), entry(nullptr);
            ASSERT_TRUE(record.findField("global_map").getSubRecord(map));
            const OvRecordField field = map.findField(wideStringToUtf8(v.key).c_str());
            ASSERT_TRUE(field.getSubRecord(entry));
            EXPECT_EQ(c.exempt.count(v.key) == 1, boolOf(entry, "temp_do_not_prune")) << wideStringToUtf8(v.key);
            // Checked for versions whose value is false as well: the field must be present and
            // flagged on each version, not just on the exempt ones.
            EXPECT_EQ(OvRecordField::FLAG_RESOLVED, entry.findField("temp_do_not_prune").getFlags());
        }
    }
}

TEST(OvFileGroupConflictTest, HeadsSkipObsoleteDeadAndBranchedVersions)
{
    OvRecord record = conflictGroupRecord(
        {{L"!7_3", L""}, {L"!7_10", L""}, {L"!7_11", L""}, {L"!3_2", L""}, {L"!4_1", L"!branch"}, {L"orig", L""}},
        L"!7_11");
    OvRecord pruned;
    // The field name is a volume and the value the highest counter pruned from it, so this says
    // that volume 7 was pruned up to 10.
    pruned.setUInt64Field("7", 10);
    record.getOrAddField("pruned_versions").setRecord(pruned, OvRecordField::FLAG_KEEP);
    // The mark itself is included: 10 is obsolete as well as 3.
    for (const wchar_t* key : {L"!7_10", L"!7_3"})
        EXPECT_TRUE(OvFileGroup::isObsoleteVersion(key, record)) << wideStringToUtf8(key);
    // !7_11 lies above the mark and volume 3 has none. The last two keys do not parse and simply
    // count as not obsolete, with no exception, unlike in pruning, where a bad key throws.
    for (const wchar_t* key : {L"!7_11", L"!3_2", L"abc", L"!x_1"})
        EXPECT_FALSE(OvFileGroup::isObsoleteVersion(key, record)) << wideStringToUtf8(key);
    EXPECT_EQ((std::set<OvString>{L"!3_2", L"!7_11"}), OvFileGroup::getHeadRevisions(record));
    // The first head is the first in text order of the keys, not the newest or the one that
    // last_key names, which is !7_11 here.
    EXPECT_EQ(L"!3_2", OvFileGroup::getFirstHeadKey(record));
}

TEST(OvFileGroupConflictTest, ConflictNameKeepsTheExtensionOfTheLastComponent)
{
    // The text goes in front of the last dot of the last path component. A dot in a folder name
    // does not count, so my.folder/notes gets it at the end, while .profile is all extension and
    // the result starts with the blank.
    const std::vector<std::pair<const wchar_t*, const wchar_t*>> cases = {
        {L"report.doc", L"report (from Laptop).doc"},
        {L"notes", L"notes (from Laptop)"},
        {L"archive.tar.gz", L"archive.tar (from Laptop).gz"},
        {L".profile", L" (from Laptop).profile"},
        {L"my.folder/notes", L"my.folder/notes (from Laptop)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OvString(c.second), OvFileGroup::makeConflictName(c.first, L"from Laptop"));
}
