// A file version's record: what a new version writes, how each field is
// written (local to this computer or synced), defaults, required fields,
// copies, the size class and the helpers that work on a stored version record.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvException.h"
#include "OvFileInfo.h"
#include "OvMerkleTreeFileHash.h"
#include "OvRecord.h"
#include "OvUtf8.h"
#include "OvRecordField.h"
#include "OvRecordTypesTestUtil.h"

namespace {

// Optional fields at their defaults are left out because the new record has no older value to
// replace. Saving over a filled record behaves differently and is tested separately below.
OvRecord savedFileInfo(const OvFileInfo& info)
{
    OvRecord record;
    info.save(record);
    return record;
}

// The two required fields are written even while they hold their defaults, -1 and false. The
// origin workspace joins them once it is given. The sets are compared whole, so any further field
// written by a new version fails the test.
TEST(OvFileInfoTest, NewVersionWritesOnlyItsRequiredFields)
{
    struct Case {
        OvPath origin;
        std::set<std::string> fields;
    };
    const std::vector<Case> cases = {
        {OvPath(), {"total_size", "present_on_server"}},
        {OvPath(L"/ws/7"), {"total_size", "present_on_server", "origin_workspace"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(wideStringToUtf8(c.origin.getPath()));
        const OvRecord record = savedFileInfo(OvFileInfo(c.origin));
        EXPECT_TRUE(record.getObjectType().isA(OvString(L"OvFileInfo")));
        EXPECT_EQ(c.fields, ovFieldNames(record));
        // Both variables start with values other than the expected ones, so a read that left them
        // untouched could not pass.
        int64_t total = 0;
        bool onServer = true;
        ASSERT_EQ(OvRecord::kFieldRead, record.getInt64Field("total_size", total));
        ASSERT_EQ(OvRecord::kFieldRead, record.getBoolField("present_on_server", onServer));
        EXPECT_EQ(-1, total);
        EXPECT_FALSE(onServer);
    }
}

// The two lists together must name exactly the fields saved. A new field therefore has to be set
// in ovFileInfoWithEveryField and entered in one of the lists, and which list it belongs to
// decides the flag it must carry.
TEST(OvFileInfoTest, EachFieldIsWrittenLocalOrSyncedAsItsKindRequires)
{
    const std::set<std::string> local = {"local_size",   "upload_priority", "cache_name",
                                         "have_local_copy", "download_requested", "res_dl_requested",
                                         "storage_key",  "storage_class",   "local_previous_key",
                                         "immune_from_pruning"};
    const std::set<std::string> synced = {"total_size",   "present_on_server", "source_dsid",
                                          "copy_destinations", "previous_key", "last_modified",
                                          "file_hash",    "media_type",        "media_subtype",
                                          "did_conflict_resolution", "not_head_revision", "file_hash_ex",
                                          "time_added",   "origin_workspace"};
    const OvRecord record = ovThroughBytes(savedFileInfo(ovFileInfoWithEveryField()));
    std::set<std::string> all = local;
    all.insert(synced.begin(), synced.end());
    EXPECT_EQ(all, ovFieldNames(record));
    for (uint32_t i = 0; i < record.getUsedCount(); ++i) {
        const OvRecordField field = record.getFieldAt(i);
        SCOPED_TRACE(field.getName());
        // The flags are compared for equality, not tested for one bit, so a synced field must have
        // none at all and a local one nothing beyond FLAG_LOCAL.
        EXPECT_EQ(local.count(field.getName()) ? OvRecordField::FLAG_LOCAL : 0, field.getFlags());
    }
    // The entries of the nested record carry flags of their own, apart from those of the field
    // that holds them, so they are checked separately.
    OvRecord destinations(nullptr);
    ASSERT_TRUE(record.findField("copy_destinations").getSubRecord(destinations));
    for (uint32_t i = 0; i < destinations.getUsedCount(); ++i)
        EXPECT_EQ(0, destinations.getFieldAt(i).getFlags());
}

// The literal values below are those that ovFileInfoWithEveryField sets, so a change there has to
// be repeated here.
TEST(OvFileInfoTest, EveryFieldRoundTripsThroughBytes)
{
    const OvFileInfo original = ovFileInfoWithEveryField();
    OvFileInfo loaded;
    loaded.load(ovThroughBytes(savedFileInfo(original)));
    EXPECT_EQ(10, loaded.getLocalSize());
    EXPECT_EQ(20, loaded.getTotalSize());
    EXPECT_TRUE(loaded.isPresentOnServer());
    EXPECT_EQ(3u, loaded.getUploadPriority());
    EXPECT_EQ(OvString(L"small_file"), loaded.getCacheName());
    EXPECT_TRUE(loaded.haveLocalCopy());
    EXPECT_TRUE(loaded.isDownloadRequested());
    EXPECT_TRUE(loaded.isResumableDownloadRequested());
    EXPECT_EQ(OvString(L"/b/src"), loaded.getSourceDsId().getPath());
    EXPECT_EQ(original.getCopyDestinations(), loaded.getCopyDestinations());
    EXPECT_EQ(OvString(L"file:///tmp/x"), loaded.getStorageKey());
    EXPECT_EQ(OvString(L"std"), loaded.getStorageClass());
    EXPECT_EQ(OvString(L"!1_100"), loaded.getPreviousKey());
    EXPECT_EQ(1234, loaded.getLastModified());
    ASSERT_NE(nullptr, loaded.getFileHash());
    // The hash bytes are compared rather than the pointers, since the loaded version has built its
    // own hash object. The outer parentheses keep the commas of the braced list from splitting the
    // macro's arguments.
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), loaded.getFileHash()->getData());
    EXPECT_EQ(OvMediaType::IMAGE_JPEG, loaded.getMediaType());
    EXPECT_TRUE(loaded.didConflictResolution());
    EXPECT_TRUE(loaded.isNotHeadRevision());
    EXPECT_EQ(OvString(L"!1_99"), loaded.getLocalPreviousKey());
    // Both previous keys are set, "!1_100" and the local "!1_99", and the local one takes
    // precedence.
    EXPECT_EQ(OvString(L"!1_99"), loaded.getEffectivePreviousKey());
    EXPECT_TRUE(loaded.isImmuneFromPruning());
    ASSERT_NE(nullptr, loaded.getFileHashEx());
    EXPECT_EQ((std::vector<uint8_t>{4, 5}), loaded.getFileHashEx()->getData());
    EXPECT_EQ(5678, loaded.getTimeAdded());
    EXPECT_EQ(OvString(L"/ws/1"), loaded.getOriginWorkspace().getPath());
}

TEST(OvFileInfoTest, AbsentFieldsLoadTheirDefaults)
{
    OvRecord record;
    record.setInt64Field("total_size", 7);
    record.setBoolField("present_on_server", true);
    // Starting from a version with every field set shows that load resets what the record lacks.
    // On a fresh version the same checks would pass even if load left absent fields alone.
    OvFileInfo loaded = ovFileInfoWithEveryField();
    loaded.load(record);
    EXPECT_EQ(-1, loaded.getLocalSize());
    EXPECT_EQ(OvString(OvFileInfo::kCacheNone), loaded.getCacheName());
    EXPECT_EQ(OvMediaType::APPLICATION_OCTET_STREAM, loaded.getMediaType());
    EXPECT_EQ(-1, loaded.getTimeAdded());
    EXPECT_EQ(nullptr, loaded.getFileHash());
    EXPECT_EQ(nullptr, loaded.getFileHashEx());
    EXPECT_TRUE(loaded.getCopyDestinations().empty());
    EXPECT_TRUE(loaded.getOriginWorkspace().isEmpty());
    EXPECT_FALSE(loaded.haveLocalCopy());
}

TEST(OvFileInfoTest, FieldSetBackToItsDefaultIsStillWritten)
{
    // The order matters: the record must already hold the other values when the defaults are saved
    // over it. In a new record the same save would leave the optional fields out.
    OvRecord record = savedFileInfo(ovFileInfoWithEveryField());
    OvFileInfo defaults;
    defaults.save(record);
    // Filled beforehand, so the defaults checked below must come from the load and not from a
    // fresh object.
    OvFileInfo loaded = ovFileInfoWithEveryField();
    loaded.load(record);
    // Each field is overwritten with the default rather than dropped, so the
    // change reaches whoever holds the old value.
    const std::vector<const char*> fields = {"local_size", "cache_name", "have_local_copy", "previous_key",
                                             "media_type", "time_added", "immune_from_pruning"};
    for (const char* name : fields)
        EXPECT_TRUE(record.findField(name).isValid()) << name;
    EXPECT_EQ(-1, loaded.getLocalSize());
    EXPECT_EQ(OvString(OvFileInfo::kCacheNone), loaded.getCacheName());
    EXPECT_FALSE(loaded.haveLocalCopy());
    EXPECT_TRUE(loaded.getPreviousKey().empty());
    EXPECT_EQ(nullptr, loaded.getFileHash());
    // A destination taken out of the map stays as a null field.
    EXPECT_TRUE(loaded.getCopyDestinations().empty());
    // Loading takes such a null entry as no destination, which is why the map above is empty
    // although the field is still there.
    OvRecord destinations(nullptr);
    ASSERT_TRUE(record.findField("copy_destinations").getSubRecord(destinations));
    EXPECT_EQ(OvValue::TYPE_NULL, destinations.findField("/b/dest1").getType());
}

// The record of a new version holds just these two fields, so nothing else in it can cause the
// failure. Absence and a wrong type are both refused: the text "x" can be read neither as a number
// nor as a boolean.
TEST(OvFileInfoTest, MissingOrMistypedRequiredFieldFailsTheLoad)
{
    const OvRecord record = savedFileInfo(OvFileInfo());
    for (const char* name : {"total_size", "present_on_server"}) {
        SCOPED_TRACE(name);
        OvFileInfo info;
        EXPECT_THROW(info.load(ovWithoutField(record, name)), OvRecordException);
        EXPECT_THROW(info.load(ovWithValue(record, name, OvValue(OvString(L"x")))), OvRecordException);
    }
}

// Class 4 reaches up to and including 131072 bytes (128 KiB), class 3 up to 4194304 (4 MiB), and 2
// is given above that. One byte more than a bound changes the class. The default size of -1 falls
// into class 4. The last case widens to 64 bits before shifting, as 4 << 30 does not fit a 32-bit
// int.
TEST(OvFileInfoTest, SizeClassBoundsAreInclusive)
{
    const std::vector<std::pair<int64_t, int>> cases = {
        {-1, 4}, {0, 4}, {131072, 4}, {131073, 3}, {4194304, 3}, {4194305, 2}, {int64_t(4) << 30, 2},
    };
    for (const auto& c : cases) {
        OvFileInfo info;
        info.setTotalSize(c.first);
        EXPECT_EQ(c.second, info.getSizeClass()) << c.first;
    }
}

// Different pointers with equal bytes show that a copy gets its own hash objects. The two marks
// behave differently: reprioritised is copied, while the priority-from-size mark stays with the
// object it was set on.
TEST(OvFileInfoTest, CopiesCloneHashesAndLeaveTheSizePriorityMark)
{
    OvFileInfo original = ovFileInfoWithEveryField();
    original.setPriorityFromSize(true);
    original.setReprioritised(true);

    OvFileInfo copy(original);
    ASSERT_NE(nullptr, copy.getFileHash());
    EXPECT_NE(original.getFileHash(), copy.getFileHash());
    EXPECT_NE(original.getFileHashEx(), copy.getFileHashEx());
    EXPECT_EQ(original.getFileHash()->getData(), copy.getFileHash()->getData());
    EXPECT_FALSE(copy.isPriorityFromSize());
    EXPECT_TRUE(copy.isReprioritised());

    // Assignment leaves the target's own mark as it was. The source is marked too, so it takes
    // both targets to show this: the marked one stays marked, and the unmarked one stays unmarked.
    OvFileInfo marked;
    marked.setPriorityFromSize(true);
    marked = original;
    EXPECT_TRUE(marked.isPriorityFromSize());
    OvFileInfo unmarked;
    unmarked = original;
    EXPECT_FALSE(unmarked.isPriorityFromSize());
    EXPECT_NE(original.getFileHash(), unmarked.getFileHash());
    EXPECT_EQ(OvString(L"/ws/1"), unmarked.getOriginWorkspace().getPath());
}

// A destination counts as pending unless its value is the boolean true or null. The text "yes" is
// therefore still pending, while a null stands for a destination that was removed and has nothing
// left to copy.
TEST(OvFileInfoTest, PendingCopyDestinationsInAStoredVersion)
{
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, OvValue>> destinations;
        bool hasField;
        bool pending;
    };
    const std::vector<Case> cases = {
        {"one copied, one not", {{"/b/1", OvValue(true)}, {"/b/2", OvValue(false)}}, true, true},
        {"all copied", {{"/b/1", OvValue(true)}, {"/b/2", OvValue(true)}}, true, false},
        {"not a boolean", {{"/b/1", OvValue(OvString(L"yes"))}}, true, true},
        {"taken out", {{"/b/1", OvValue()}}, true, false},
        {"no field", {}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OvRecord record = savedFileInfo(OvFileInfo());
        if (c.hasField) {
            OvRecord destinations;
            for (const auto& d : c.destinations)
                destinations.getOrAddField(d.first).setValue(d.second, OvRecordField::FLAG_KEEP);
            record.getOrAddField("copy_destinations").setRecord(destinations, OvRecordField::FLAG_KEEP);
        }
        bool absent = !c.hasField;
        EXPECT_EQ(c.pending, OvFileInfo::hasPendingCopyDestination(record, absent));
        EXPECT_EQ(!c.hasField, absent);
    }
    // A field that is present but not a record gives neither a pending copy nor an absent field.
    // The flag starts as true here, so the call has to clear it.
    OvRecord notARecord = savedFileInfo(OvFileInfo());
    notARecord.setBoolField("copy_destinations", true);
    bool absent = true;
    EXPECT_FALSE(OvFileInfo::hasPendingCopyDestination(notARecord, absent));
    EXPECT_FALSE(absent);
}

// The helpers edit the record without loading a version from it. A new version saves no
// copy_destinations, so the first call has to create the nested record and the second has to add
// to it without losing "/b/1".
TEST(OvFileInfoTest, RecordHelpersChangeAStoredVersionInPlace)
{
    OvRecord record = savedFileInfo(OvFileInfo());
    OvFileInfo::addRecordCopyDestination(OvPath(L"/b/1"), record);
    OvFileInfo::addRecordCopyDestination(OvPath(L"/b/2"), record);
    OvFileInfo::setRecordBranch(record);
    // Flags of 0 mean that fields written by the helpers are synced, just as when a whole version
    // is saved.
    EXPECT_EQ(0, record.findField("copy_destinations").getFlags());
    EXPECT_EQ(0, record.findField("previous_key").getFlags());

    OvFileInfo loaded;
    loaded.load(record);
    // An added destination starts as false, which hasPendingCopyDestination reports as still to be
    // copied.
    EXPECT_EQ((OvFileInfo::CopyDestinations{{L"/b/1", false}, {L"/b/2", false}}), loaded.getCopyDestinations());
    EXPECT_EQ(OvString(OvFileInfo::kBranchKey), loaded.getPreviousKey());

    EXPECT_EQ(OvString(L"!branch"), OvFileInfo::getRecordEffectivePreviousKey(record));
    // An empty local previous key counts the same as a missing one, so the result stays "!branch".
    // Once it holds "!2_5", that key wins.
    record.setStringField("local_previous_key", L"");
    EXPECT_EQ(OvString(L"!branch"), OvFileInfo::getRecordEffectivePreviousKey(record));
    record.setStringField("local_previous_key", L"!2_5");
    EXPECT_EQ(OvString(L"!2_5"), OvFileInfo::getRecordEffectivePreviousKey(record));
    // The record has neither of these fields, and the helpers answer with an empty value where a
    // required field would make a load throw.
    EXPECT_TRUE(OvFileInfo::getRecordSourceDsid(record).isEmpty());
    EXPECT_TRUE(OvFileInfo::getRecordStorageKey(record).empty());
}

} // namespace
