// The file group and local file records as the indexes read them: registered
// types, their fields and defaults.
#include <gtest/gtest.h>

#include <memory>

#include "OvFileGroup.h"
#include "OvFsInfo.h"
#include "OvObjectManager.h"
#include "OvRecord.h"

TEST(OvIndexedRecordTypesTest, FsInfoRecordHoldsOnlyWhatDiffersFromTheDefaults)
{
    OvFsInfo info;
    info.setFsPath(L"C:\\SYNC\\A.TXT");
    info.setFsId(42);
    info.setDsId(OvDsId(L"/ov/7/a"));
    OvRecord record;
    info.save(record);
    EXPECT_EQ(L"OvFsInfo", record.getObjectType().getText());
    int64_t size = 0;
    // The unset size -1 is written although it is the default: a record without the field loads 0,
    // so leaving it out would bring -1 back as 0.
    EXPECT_EQ(OvRecord::kFieldRead, record.getInt64Field("file_size", size));
    EXPECT_EQ(-1, size);
    for (const char* absent : {"creat_time", "last_write_time", "nw_at", "file_key", "reco_flags", "reco_chid"})
        EXPECT_FALSE(record.findField(absent).isValid()) << absent;

    record.pack();
    // The manager chooses the class from the type stored in the record. The unique_ptr owns the
    // object, and "back" only borrows it.
    std::unique_ptr<OvObject> loaded(OvObjectManager::instance().createObject(record));
    auto* back = dynamic_cast<OvFsInfo*>(loaded.get());
    // A record created as another class gives null here, which ends the test before the pointer is
    // used.
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(42, back->getFsId());
    EXPECT_EQ(L"/ov/7/a", back->getDsId().getPath());
    EXPECT_EQ(-1, back->getFileSize());
    EXPECT_EQ(0u, back->getReconcileChid());

    // A record without "file_size" loads size 0; "reco_chid" reads unsigned.
    OvRecord bare;
    // Filled by hand because save() would write "file_size", and this case needs a record without
    // it.
    bare.setObjectType(OvObjectType(L"OvFsInfo"));
    bare.setPathField("fs_path", OvPath(L"C:\\X", L'\\'));
    bare.setInt64Field("fs_id", 1);
    bare.setPathField("dsid", OvPath());
    bare.setUInt64Field("reco_chid", 9);
    OvFsInfo fromBare;
    fromBare.load(bare);
    EXPECT_EQ(0, fromBare.getFileSize());
    EXPECT_EQ(9u, fromBare.getReconcileChid());
}

TEST(OvIndexedRecordTypesTest, FileGroupFlagsAndDownloadEntries)
{
    OvFileGroup group;
    group.setPath(OvPath(L"/ov/7/g"));
    group.setOverQuota(true);
    // Held by reference, so the download flags set below go into the record the group handed out.
    OvRecord& record = group.getRecord();
    EXPECT_TRUE(record.getObjectType().isA(OvString(L"OvFileGroup")));
    // A type also answers to its base type, so a reader that asks for any datastore object accepts
    // a file group.
    EXPECT_TRUE(record.getObjectType().isA(OvString(L"OvDatastoreObject")));
    bool flag = false;
    EXPECT_EQ(OvRecord::kFieldRead, record.getBoolField("over_quota", flag));
    EXPECT_TRUE(flag);
    // A flag that was not set on the group leaves no field behind.
    EXPECT_FALSE(record.findField("mon_tmp").isValid());

    // Each call adds or updates the entry of one version inside "global_map". The last argument is
    // the one read back as "res_dl_requested", which is why "v2" has it true.
    OvFileGroup::setEntryDownloadFlags(record, L"v1", true, false);
    OvFileGroup::setEntryDownloadFlags(record, L"v2", false, true);
    OvRecord map, entry;
    ASSERT_EQ(OvRecord::kFieldRead, record.getRecordField("global_map", map));
    ASSERT_EQ(OvRecord::kFieldRead, map.getRecordField("v2", entry));
    EXPECT_EQ(OvRecord::kFieldRead, entry.getBoolField("res_dl_requested", flag));
    EXPECT_TRUE(flag);
    // Two versions make two entries: the second call kept the first one's.
    EXPECT_EQ(2u, map.getUsedCount());
}
