// Extended attributes of a local file entry: the checksum over names and
// data, and the record form inside the common file record.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvFileGroup.h"
#include "OvRecord.h"
#include "OvRecordTypesTestUtil.h"
#include "OvXattrSet.h"

namespace {

OvXattrSet::Data xattrBytes(const std::string& text)
{
    return OvXattrSet::Data(text.begin(), text.end());
}

TEST(OvXattrSetTest, FletcherSumsOfKnownBytes)
{
    const std::vector<uint8_t> abc = {'a', 'b', 'c'};
    // The same letters as 16-bit units with the low byte first, the form in which the checksum
    // takes attribute names.
    const std::vector<uint8_t> abcUtf16 = {'a', 0, 'b', 0, 'c', 0};
    std::vector<uint8_t> high(1000, 0xF0); // signed bytes, several blocks
    // The low half is the plain sum 97 + 98 + 99 = 294 = 0x0126, the high half the sum of the
    // running totals 97 + 195 + 294 = 586 = 0x024A. The zero bytes of the wide form count each
    // total twice, giving 1172 = 0x0494.
    EXPECT_EQ(0x024A0126u, OvXattrSet::fletcher(abc.data(), abc.size()));
    EXPECT_EQ(0x04940126u, OvXattrSet::fletcher(abcUtf16.data(), abcUtf16.size()));
    EXPECT_EQ(0xFFFFFFFFu, OvXattrSet::fletcher(nullptr, 0));
    // Differing sums for the first 360 bytes and all 1000 show that bytes beyond the first stretch
    // still count.
    EXPECT_NE(OvXattrSet::fletcher(high.data(), 360), OvXattrSet::fletcher(high.data(), high.size()));
}

TEST(OvXattrSetTest, ChecksumMultipliesNameAndDataHashes)
{
    OvXattrSet set;
    EXPECT_EQ(0u, set.getChecksum());
    set.setAttribute(L"abc", xattrBytes("abc"));
    // The product of the two sums tested above: 0x04940126 for the name in its wide form times
    // 0x024A0126 for the data bytes.
    EXPECT_EQ(0xA7ACFE2F551A4ull, set.getChecksum());
    // An attribute without data adds nothing.
    set.setAttribute(L"empty", {});
    EXPECT_EQ(0xA7ACFE2F551A4ull, set.getChecksum());
    set.setAttribute(L"abd", xattrBytes("abc"));
    EXPECT_NE(0xA7ACFE2F551A4ull, set.getChecksum());
}

TEST(OvXattrSetTest, RecordFormRoundTripsAndKeepsRemovedNamesAsNull)
{
    OvFileGroup empty;
    OvRecord none;
    empty.save(none);
    EXPECT_FALSE(none.findField("xattr").isValid());
    EXPECT_FALSE(none.findField("xattc").isValid());

    OvFileGroup group;
    group.getXattrs()->setAttribute(L"abc", xattrBytes("abc"));
    group.getXattrs()->setAttribute(L"user.tag", xattrBytes("blue"));
    OvRecord record;
    group.save(record);
    int64_t checksum = 0;
    ASSERT_EQ(OvRecord::kFieldRead, record.getInt64Field("xattc", checksum));
    // The record stores the unsigned checksum in a signed 64-bit field, hence the cast before
    // comparing.
    EXPECT_EQ(int64_t(group.getXattrs()->getChecksum()), checksum);

    group.getXattrs()->removeAttribute(L"user.tag");
    // Saved into the same record on purpose: the name removed since the first save stays there as
    // a null value, and loading then skips it.
    group.save(record);
    OvRecord xattr(nullptr);
    ASSERT_TRUE(record.findField("xattr").getSubRecord(xattr));
    EXPECT_EQ(OvValue::TYPE_NULL, xattr.findField("user.tag").getType());

    OvFileGroup loaded;
    loaded.load(ovThroughBytes(record));
    ASSERT_NE(nullptr, loaded.getXattrs());
    EXPECT_EQ((std::map<OvString, OvXattrSet::Data>{{L"abc", xattrBytes("abc")}}),
              loaded.getXattrs()->getAttributes());
    EXPECT_EQ(0xA7ACFE2F551A4ull, loaded.getXattrs()->getChecksum());
}

TEST(OvXattrSetTest, UnreadableOrUncheckedRecordsAreHandled)
{
    OvFileGroup group;
    group.getXattrs()->setAttribute(L"abc", xattrBytes("abc"));
    OvRecord record;
    group.save(record);

    // A stored checksum of 0 beside data is computed again.
    OvRecord zero = record;
    zero.setInt64Field("xattc", 0);
    OvFileGroup reread;
    reread.load(zero);
    EXPECT_EQ(0xA7ACFE2F551A4ull, reread.getXattrs()->getChecksum());

    // A field that is no record of binary values gives an empty set.
    OvRecord notBinary = record;
    {
        OvRecord xattr(nullptr);
        ASSERT_TRUE(notBinary.findField("xattr").getSubRecord(xattr));
        // Relies on the sub-record being the one stored in notBinary, not a copy; otherwise the
        // field would remain binary and load normally.
        xattr.setBoolField("abc", true);
    }
    for (const OvRecord& bad : {ovWithValue(record, "xattr", OvValue(true)), notBinary}) {
        OvFileGroup loaded;
        loaded.load(bad);
        EXPECT_TRUE(loaded.getXattrs()->isEmpty());
    }

    // Ownership passes to the caller and the group is left with a null pointer, so a later save
    // writes no xattr field.
    std::unique_ptr<OvXattrSet> released = group.releaseXattrs();
    ASSERT_NE(nullptr, released);
    EXPECT_EQ(nullptr, group.getXattrs());
    OvRecord without;
    group.save(without);
    EXPECT_FALSE(without.findField("xattr").isValid());
}

} // namespace
