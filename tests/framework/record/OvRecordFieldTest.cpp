/*
 * Tests how a field handle writes through to the record it came from: values, flags, revision
 * stamps and sub-records are set through the handle, then read back through it or through a fresh
 * lookup. Each test builds its own records, so no state is shared between tests. Within a test the
 * order counts, because a change of value or flags made after a stamp clears part of that stamp.
 * The two helpers reduce a record to plain names and numbers for the checks to compare.
 */
#include "OvRecordField.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvException.h"
#include "OvRecord.h"

namespace {

std::vector<std::string> fieldNames(const OvRecord& r)
{
    std::vector<std::string> names;
    for (auto it = r.fieldsBegin(); it != r.fieldsEnd(); ++it)
        names.push_back(it->getName());
    return names;
}

int64_t fieldInt(const OvRecord& r, const char* name)
{
    // The preset -999 is not stored by these tests, so a read that writes nothing into v shows up
    // as a mismatch.
    int64_t v = -999;
    r.findField(name).getInt64(v);
    return v;
}

} // namespace

TEST(OvRecordFieldTest, ChangesClearOnlyTheCurrentVolume)
{
    struct Case {
        const char* what;
        int32_t value;
        uint8_t flags;
        OvRevision after;
        uint8_t storedFlags;
    };
    // A change zeroes just the third number, so {1, 7, 1, 7} becomes {1, 7, 0, 7}. Writing the
    // same value with the flags kept counts as no change and leaves the stamp whole.
    const OvRevision stamped{1, 7, 1, 7};
    const std::vector<Case> cases = {
        {"equal value, keep flags", 5, OvRecordField::FLAG_KEEP, stamped, 0},
        {"different value", 6, OvRecordField::FLAG_KEEP, {1, 7, 0, 7}, 0},
        {"equal value, new flags", 5, 0x41, {1, 7, 0, 7}, 0x41},
        {"all flags", 5, 0xFF & ~OvRecordField::FLAG_KEEP, {1, 7, 0, 7}, 0x4D},
    };
    for (const Case& c : cases) {
        OvRecord r;
        OvRecordField f = r.getOrAddField("v");
        f.setInt32(5, 0);
        f.setRevision(stamped);
        f.setInt32(c.value, c.flags);
        EXPECT_EQ(c.after, f.getRevision()) << c.what;
        EXPECT_EQ(c.storedFlags, f.getFlags()) << c.what;
        EXPECT_EQ(c.value, fieldInt(r, "v")) << c.what;
    }
    OvRecord r;
    OvRecordField f = r.getOrAddField("v");
    // Flags are masked on the way in: of 0xFF only 0x4D is stored, and the bits of 0xB2 are
    // dropped.
    f.setFlags(0xFF);
    EXPECT_EQ(0x4D, f.getFlags());
}

TEST(OvRecordFieldTest, UnrevisedFieldIsAlwaysRewritten)
{
    OvRecord r;
    OvRecordField f = r.getOrAddField("v");
    f.setInt32(5, OvRecordField::FLAG_KEEP);
    // Without a stamp an equal value is not skipped: the second 5 is written again, which shows as
    // growth of the buffer.
    const uint32_t size = r.getBuffer()->getSize();
    f.setInt32(5, OvRecordField::FLAG_KEEP);
    EXPECT_GT(r.getBuffer()->getSize(), size);
    EXPECT_EQ(5, fieldInt(r, "v"));
    EXPECT_EQ(0, f.getFlags());
    EXPECT_TRUE(f.getRevision().isZero());
}

TEST(OvRecordFieldTest, CleanMeansStampedAtItsMasterOrLocal)
{
    OvRecord r;
    OvRecordField f = r.getOrAddField("v");
    f.setInt32(1, 0);
    // Clean means that the first pair of numbers equals the second, here 3, 9 twice. With 4, 2 as
    // the second pair neither the field nor its record is clean.
    f.setRevision(OvRevision{3, 9, 3, 9});
    EXPECT_TRUE(f.isClean());
    f.setRevision(OvRevision{3, 9, 4, 2});
    EXPECT_FALSE(f.isClean());
    EXPECT_FALSE(r.isClean());
    // A local field counts as clean even though its two pairs differ.
    f.setFlags(OvRecordField::FLAG_LOCAL);
    EXPECT_TRUE(f.isClean());
    EXPECT_TRUE(f.isUnrevised()) << "changing the flags is a change";
    EXPECT_TRUE(r.hasUnrevisedField(0));
    // The argument names flags whose fields are passed over. One matching flag is enough: in the
    // last check v is only local and w only reported, and the combined mask skips both.
    EXPECT_FALSE(r.hasUnrevisedField(OvRecordField::FLAG_LOCAL));
    r.getOrAddField("w").setInt32(1, 0);
    EXPECT_TRUE(r.hasUnrevisedField(OvRecordField::FLAG_LOCAL));
    r.findField("w").setFlags(OvRecordField::FLAG_REPORTED);
    EXPECT_FALSE(r.hasUnrevisedField(OvRecordField::FLAG_LOCAL | OvRecordField::FLAG_REPORTED));
}

TEST(OvRecordFieldTest, SetRecordMergesIntoTheExistingSubRecord)
{
    OvRecord r;
    OvRecordField s = r.getOrAddField("s");
    OvRecord first;
    first.getOrAddField("a").setInt32(1, 0);
    first.getOrAddField("b").setInt32(2, 0);
    s.setRecord(first, 0);

    OvRecord second;
    second.setObjectType(OvObjectType(L"Thing"));
    second.getOrAddField("a").setInt32(10, 0);
    second.getOrAddField("c").setInt32(30, 0);
    // The merge overwrites a, adds c and turns b, which the second record lacks, into a null field
    // that still appears in the list of names.
    s.setRecord(second, 0);

    OvRecord view(nullptr);
    ASSERT_TRUE(s.getSubRecord(view));
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), fieldNames(view));
    EXPECT_EQ(10, fieldInt(view, "a"));
    EXPECT_EQ(OvValue::TYPE_NULL, view.findField("b").getType());
    EXPECT_EQ(30, fieldInt(view, "c"));
    EXPECT_EQ(L"Thing", view.getObjectType().getText());
}

TEST(OvRecordFieldTest, CopiesAreIndependentAndViewsAreLive)
{
    OvRecord r;
    OvRecordField s = r.getOrAddField("s");
    s.makeRecord();
    OvRecord view(nullptr);
    ASSERT_TRUE(s.getSubRecord(view));
    view.getOrAddField("x").setInt32(1, 0);

    OvRecord copy(nullptr);
    ASSERT_TRUE(r.findField("s").getRecord(copy));
    copy.getOrAddField("x").setInt32(2, 0);
    OvRecord again(nullptr);
    r.findField("s").getSubRecord(again);
    EXPECT_EQ(1, fieldInt(again, "x")) << "a copy's change stays in the copy";

    again.getOrAddField("x").setInt32(3, 0);
    OvRecord check(nullptr);
    r.findField("s").getSubRecord(check);
    EXPECT_EQ(3, fieldInt(check, "x")) << "a view's change reaches the parent";

    OvValue v;
    // A sub-record is not a plain value, so getValue returns false and v stays null.
    EXPECT_FALSE(r.findField("s").getValue(v));
    EXPECT_TRUE(v.isNull());
}

TEST(OvRecordFieldTest, EmbeddedSubRecordTravelsAsBinary)
{
    OvRecord inner;
    inner.setObjectType(OvObjectType(L"Inner"));
    inner.getOrAddField("n").setInt32(7, 0);
    OvRecord r;
    OvRecordField f = r.getOrAddField("e");
    f.setRecord(inner, OvRecordField::FLAG_EMBED);
    EXPECT_EQ(OvValue::TYPE_BINARY, f.getType());
    OvRecord sub(nullptr);
    // An embedded record is held as bytes, so there is no live view of it; getRecord builds a
    // separate record from those bytes instead.
    EXPECT_FALSE(f.getSubRecord(sub));

    r.pack();
    OvRecord back(nullptr);
    back.readFrom(r.getBuffer()->getData(), r.getBuffer()->getSize(), true);
    OvRecord out(nullptr);
    ASSERT_TRUE(back.findField("e").getRecord(out));
    EXPECT_EQ(7, fieldInt(out, "n"));
    EXPECT_EQ(L"Inner", out.getObjectType().getText());

    // Bytes that are no block tree are refused, not walked.
    OvRecord junk;
    const uint8_t bytes[] = {0x05, 0x01, 0x02, 0xFF, 0xFF};
    junk.getOrAddField("e").setValue(OvValue(OvBinary(bytes, sizeof bytes)), 0);
    EXPECT_THROW(junk.findField("e").getRecord(out), OvException);
}

TEST(OvRecordFieldTest, InvalidHandleThrows)
{
    const OvRecordField none;
    EXPECT_FALSE(none.isValid());
    EXPECT_THROW(none.getName(), OvRecordException);
    OvValue v;
    EXPECT_THROW(none.getValue(v), OvRecordException);
    OvRecord r;
    // A failed lookup hands back an invalid handle without throwing; the exception comes only when
    // such a handle is used.
    EXPECT_FALSE(r.findField("missing").isValid());
}
