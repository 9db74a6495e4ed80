// The sync-required answers the client-sync index files records under.
#include <gtest/gtest.h>

#include <memory>

#include "OvCompOp.h"
#include "OvDatastoreObject.h"
#include "OvObjectType.h"
#include "OvRecord.h"
#include "OvSyncManager.h"
#include "OvValue.h"

namespace {

// One row holds both the input and the expected answers: type, fs, f and needsUpload build the
// record, while meta and file are what the manager must answer for it.
struct SyncCase {
    const char* name;
    const wchar_t* type;
    int fs;     // -1: field absent
    int64_t f;  // -1: field absent
    bool needsUpload;
    bool meta;
    bool file;
};

OvRecord makeRecord(const SyncCase& c)
{
    OvRecord r;
    r.setObjectType(OvObjectType(c.type));
    r.setPathField("p", OvPath(L"/ov/7/x"));
    // An absent field and a false one are different inputs: -1 leaves "fs" out, 0 stores false and
    // 1 stores true.
    if (c.fs >= 0)
        r.setBoolField("fs", c.fs != 0);
    if (c.f >= 0)
        r.setUIntField("f", static_cast<uint32_t>(c.f));
    // False leaves the field out instead of storing false.
    if (c.needsUpload)
        r.setBoolField("needs_upload", true);
    r.pack();
    return r;
}

class OvSyncManagerTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The manager is one instance for the whole process, so a replaced test would leak into
        // the next case unless both are put back here.
        OvSyncManager::instance().setMetaSyncTest(OvSyncManager::createMetaSyncTest());
        OvSyncManager::instance().setFileSyncTest(nullptr);
    }
};

TEST_F(OvSyncManagerTest, SyncRequiredAnswers)
{
    OvSyncManager& sync = OvSyncManager::instance();
    // This test looks at needs_upload alone. The OvFileInfo row that sets the field and still
    // expects no file sync therefore relies on the manager asking for a file group as well.
    sync.setFileSyncTest(std::make_unique<OvEqualOp>("needs_upload", OvValue(true), false));
    const SyncCase cases[] = {
        {"FreshRecordNeedsMetadata", L"OvFileInfo.OvDatastoreObject", -1, -1, false, true, false},
        {"SyncedRecord", L"OvFileInfo.OvDatastoreObject", 1, -1, false, false, false},
        {"ExplicitlyUnsynced", L"OvFileInfo.OvDatastoreObject", 0, 15, false, true, false},
        {"Flags6NeverSync", L"OvFileInfo.OvDatastoreObject", 0, 6, false, false, false},
        {"Flags12NeverSync", L"OvFileInfo.OvDatastoreObject", 0, 12, false, false, false},
        {"FileGroupNeedingUpload", L"OvFileGroup.OvDatastoreObject", 1, -1, true, false, true},
        {"DerivedFileGroup", L"OvX.OvFileGroup.OvDatastoreObject", -1, -1, true, true, true},
        {"OnlyFileGroupsNeedFileSync", L"OvFileInfo.OvDatastoreObject", 1, -1, true, false, false},
        {"FileGroupUpToDate", L"OvFileGroup.OvDatastoreObject", 1, -1, false, false, false},
    };
    for (const SyncCase& c : cases) {
        SCOPED_TRACE(c.name);
        const OvRecord r = makeRecord(c);
        EXPECT_EQ(c.meta, sync.isMetaSyncRequired(r));
        EXPECT_EQ(c.file, sync.isFileSyncRequired(r));
    }
}

TEST_F(OvSyncManagerTest, TestsAreReplaceable)
{
    OvSyncManager& sync = OvSyncManager::instance();
    // makeRecord ignores the last two values, so they are no expectations here; what counts is
    // that needs_upload is set.
    const OvRecord fileGroup = makeRecord({"", L"OvFileGroup.OvDatastoreObject", -1, -1, true, true, false});
    EXPECT_FALSE(sync.isFileSyncRequired(fileGroup)) << "by default only versions to move need a file sync";
    sync.setMetaSyncTest(nullptr);
    // With no metadata test installed the answer is no, even for a record without "fs".
    EXPECT_FALSE(sync.isMetaSyncRequired(fileGroup));
    sync.setMetaSyncTest(std::make_unique<OvEqualOp>("needs_upload", OvValue(true), false));
    EXPECT_TRUE(sync.isMetaSyncRequired(fileGroup));
}

} // namespace
