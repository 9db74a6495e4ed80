/*
 * Checks resolveConflicts, which merges the fields of a FROM record into a TO record and decides
 * field by field which side wins. The decision depends on the kind of merge, the volume id, the
 * flags and the four-number revision stamps of both sides. Small builders make records with chosen
 * stamps; the tests then run the merge and inspect values, flags, stamps and the captured trace.
 * Later tests cover nested records, merging on a worker thread, and merges into an empty TO, whose
 * outcome must not depend on whether the trace is on.
 */
#include "OvRecordConflicts.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ace/OS_NS_sys_time.h>

#include "OvCountdown.h"
#include "OvException.h"
#include "OvLogManager.h"
#include "OvObjectType.h"
#include "OvPath.h"
#include "OvRecord.h"
#include "OvRecordField.h"
#include "OvString.h"
#include "OvTask.h"
#include "OvTaskGroup.h"
#include "OvTestException.h"
#include "OvTestLogCapture.h"
#include "OvThreadTaskManager.h"
#include "OvValue.h"

namespace {

// This has to be the logger that resolveConflicts writes to; with another name the captures below
// would stay empty.
OvLogger* conflictLog()
{
    return OvLogManager::instance().getLogger(L"framework.record.conflicts");
}

// Describes one side's field for a test row: whether to create it, and with which flags and stamp.
struct FieldSpec {
    bool present;
    uint8_t flags;
    OvRevision rev;
};

// A row uses this for TO when the field must be missing before the merge; its flags and stamp are
// then not used.
const FieldSpec kAbsent = {false, 0, {}};

// The stamp is given as mv, mn, cv, cn. Four zeros mark a dirty field, one changed since it was
// last stamped.
FieldSpec field(uint32_t mv, uint32_t mn, uint32_t cv, uint32_t cn, uint8_t flags = 0)
{
    return {true, flags, {mv, mn, cv, cn}};
}

// Creates the field or overwrites an existing one of that name. By convention here FROM mostly
// gets 2 and TO gets 1, so the value left in TO tells which side won.
void addInt(OvRecord& record, const char* name, int32_t value, const FieldSpec& spec)
{
    OvRecordField f = record.getOrAddField(name);
    f.setInt32(value, spec.flags);
    f.setRevision(spec.rev);
}

// A stamped sub-record field "sub"; view becomes a live view of the sub-record.
void addSub(OvRecord& record, uint8_t flags, OvRecord& view)
{
    OvRecordField f = record.getOrAddField("sub");
    f.makeRecord();
    f.setFlags(flags);
    // With this stamp the field itself is not dirty, so a test can tell the merging of its content
    // from the acceptance of the field.
    f.setRevision({1, 5, 1, 5});
    EXPECT_TRUE(f.getSubRecord(view));
}

int64_t intOf(const OvRecord& record, const char* name)
{
    // Starts at a value the tests do not store, so a failed read cannot pass for a result.
    // ADD_FAILURE is used because ASSERT_ cannot return from a function with a result.
    int64_t v = -1;
    if (!record.findField(name).isValid()) {
        ADD_FAILURE() << "no field " << name;
        return v;
    }
    EXPECT_TRUE(record.findField(name).getInt64(v)) << name;
    return v;
}

// A chain of levels sub-records "sub" below record, with "n" = 2 (dirty) in
// the last one.
void nestSubRecords(OvRecord& record, int levels)
{
    // With levels = 2 the result is record.sub.sub.n. The fields on the way are made without a
    // stamp.
    if (levels == 0) {
        addInt(record, "n", 2, field(0, 0, 0, 0));
        return;
    }
    OvRecordField f = record.getOrAddField("sub");
    f.makeRecord();
    // Starts as a null record and becomes a view of the field's sub-record, so what the recursion
    // adds lands in the parent.
    OvRecord sub(nullptr);
    ASSERT_TRUE(f.getSubRecord(sub));
    nestSubRecords(sub, levels - 1);
}

// The "n" at the end of such a chain; -1 when the chain is shorter.
int64_t chainEndOf(const OvRecord& record, int levels)
{
    if (levels == 0)
        return record.findField("n").isValid() ? intOf(record, "n") : -1;
    OvRecord sub(nullptr);
    if (!record.findField("sub").getSubRecord(sub))
        return -1;
    return chainEndOf(sub, levels - 1);
}

// Merges FROM into TO on a worker thread.
class ConflictMergeTask : public OvTask {
public:
    // The task keeps references, so both records and the countdown must outlive it.
    ConflictMergeTask(OvTaskManager* manager, const OvRecord& from, OvRecord& to, OvCountdown& merged)
        : OvTask(0, manager), m_from(from), m_to(to), m_merged(merged)
    {
    }
    void execute() override
    {
        resolveConflicts({0, 7}, m_from, m_to);
        // Counted down after the merge has returned, so a thread released by the countdown finds
        // TO complete. An exception from the merge would skip this line and leave the waiter to
        // its timeout.
        m_merged.countDown();
    }

private:
    const OvRecord& m_from;
    OvRecord& m_to;
    OvCountdown& m_merged;
};

// The decision lines ("accepted because ..." / "rejected because ...") with
// their prefix removed.
std::vector<OvString> decisions(const OvTestLogCapture& capture)
{
    std::vector<OvString> out;
    for (const OvString& m : capture.messages()) {
        // Cuts at the first ": ", behind the padded field name. "      size: accepted because
        // dirty" yields "accepted because dirty", while frame lines without a colon are passed
        // over.
        const size_t at = m.find(L": ");
        if (at == OvString::npos)
            continue;
        const OvString rest = m.substr(at + 2);
        if (rest.rfind(L"accepted because ", 0) == 0 || rest.rfind(L"rejected because ", 0) == 0)
            out.push_back(rest);
    }
    return out;
}

} // namespace

// Each row merges a single field and checks the one decision logged for it, then the value, flags
// and stamp left in TO. The reason text matters as much as the outcome, because several rules lead
// to the same result and the text shows which one applied.
TEST(OvRecordConflictsTest, DecisionTableOfEveryRuleWithResultingValueAndStamp)
{
    struct Case {
        const char* what;
        // 0 and 1 are local saves, 2 is a sync upload and 3 a sync download; other values reject
        // the field with the reason "unknown".
        int32_t origin;
        // Goes into the stamp when a dirty field is accepted.
        uint32_t volumeId;
        FieldSpec from; // always present, value 2
        FieldSpec to;   // value 1 when present
        bool accepted;
        const wchar_t* reason;
        OvRevision stamp; // of TO's field afterwards
    };
    const OvRevision unchanged{1, 5, 1, 5};
    const std::vector<Case> cases = {
        // local save
        {"memory resolved", 0, 7, field(0, 0, 0, 0, 0x04), field(1, 5, 1, 5), false, L"memory is manually resolved", unchanged},
        {"server resolved", 1, 7, field(0, 0, 0, 0), field(1, 5, 1, 5, 0x04), false, L"server is manually resolved", unchanged},
        {"dirty", 0, 7, field(0, 0, 0, 0), field(1, 5, 1, 5), true, L"dirty", {1, 5, 7, 6}},
        {"dirty new", 1, 7, field(0, 0, 0, 0), kAbsent, true, L"dirty", {0, 0, 7, 1}},
        {"not dirty", 0, 7, field(7, 6, 7, 6), field(1, 5, 1, 5), false, L"not dirty", unchanged},
        // sync upload: FROM client, TO server
        {"client local", 2, 7, field(3, 1, 3, 2, 0x01), field(1, 5, 1, 5), false, L"client is local", unchanged},
        {"client resolved", 2, 7, field(3, 1, 3, 2, 0x04), field(1, 5, 1, 5), true, L"client is manually resolved", {1, 5, 3, 2}},
        {"upload dirty", 2, 7, field(0, 0, 0, 0), field(1, 5, 1, 5), true, L"dirty", {1, 5, 7, 6}},
        {"unrevised upload, resolved server", 2, 7, field(3, 1, 0, 2), field(1, 5, 1, 5, 0x04), false, L"server is manually resolved", unchanged},
        {"not on server", 2, 7, field(3, 1, 3, 2), kAbsent, true, L"not on server", {0, 0, 3, 2}},
        {"server resolved up", 2, 7, field(3, 1, 3, 2), field(1, 5, 1, 5, 0x04), true, L"server is manually resolved", {1, 5, 3, 2}},
        {"server local", 2, 7, field(3, 1, 3, 2), field(1, 5, 1, 5, 0x01), false, L"server is local", unchanged},
        {"client unchanged", 2, 7, field(3, 1, 3, 1), field(1, 5, 1, 5), false, L"client is unchanged", unchanged},
        {"based on server", 2, 7, field(1, 5, 1, 8), field(1, 5, 1, 5), true, L"client is based on server and made a change", {1, 5, 1, 8}},
        {"different master", 2, 7, field(3, 1, 4, 9), field(1, 5, 1, 5), false, L"client is older than server (different master volume)", unchanged},
        {"client newer", 2, 7, field(3, 1, 1, 9), field(1, 5, 1, 5), true, L"server is based on client volume and client version is newer", {1, 5, 1, 9}},
        {"client not newer", 2, 7, field(3, 1, 1, 5), field(1, 5, 1, 5), false, L"server is based on client volume and client version is not newer", unchanged},
        // sync download: FROM server, TO client
        {"server local down", 3, 2, field(9, 5, 9, 5, 0x01), field(1, 5, 1, 5), false, L"server is local", unchanged},
        {"server resolved down", 3, 2, field(9, 5, 9, 5, 0x04), field(1, 5, 1, 5), false, L"server is manually resolved", unchanged},
        {"download dirty", 3, 2, field(0, 0, 0, 0), field(1, 5, 1, 5), true, L"dirty", {1, 5, 2, 6}},
        {"not on client", 3, 2, field(9, 5, 9, 5), kAbsent, true, L"not on client", {9, 5, 9, 5}},
        {"client resolved down", 3, 2, field(9, 5, 9, 5), field(1, 5, 1, 5, 0x04), false, L"client is manually resolved", unchanged},
        {"client local down", 3, 2, field(9, 5, 9, 5), field(1, 5, 1, 5, 0x01), false, L"client is local", unchanged},
        {"re-download", 3, 2, field(1, 5, 1, 5), {true, 0, {1, 5, 2, 1}}, false, L"sync re-download", {1, 5, 2, 1}},
        {"other client", 3, 2, field(9, 5, 9, 5), field(1, 5, 1, 5), true, L"sync download of change from different client", {9, 5, 9, 5}},
        {"latest", 3, 2, field(1, 6, 1, 6), field(1, 5, 1, 5), true, L"sync download of latest client version", {1, 6, 1, 6}},
        {"equal counts", 3, 2, field(1, 3, 1, 5), field(1, 4, 1, 5), true, L"sync download of latest client version", {1, 5, 1, 5}},
        {"old", 3, 2, field(1, 3, 1, 3), field(1, 5, 1, 5), false, L"sync download of old client version", unchanged},
        // no such origin
        {"unknown origin", 4, 7, field(0, 0, 0, 0), field(1, 5, 1, 5), false, L"unknown", unchanged},
        {"negative origin", -1, 7, field(0, 0, 0, 0), kAbsent, false, L"unknown", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OvRecord from;
        OvRecord to;
        addInt(from, "a", 2, c.from);
        if (c.to.present)
            addInt(to, "a", 1, c.to);
        // The capture must exist before the merge runs, and level 9 is high enough for the
        // decision lines.
        OvTestLogCapture capture(conflictLog(), 9);
        resolveConflicts({c.origin, c.volumeId}, from, to);

        const std::vector<OvString> lines = decisions(capture);
        // Stops the row here if there is not exactly one decision, since lines[0] is read next.
        ASSERT_EQ(1u, lines.size());
        EXPECT_EQ(OvString(c.accepted ? L"accepted because " : L"rejected because ") + c.reason, lines[0]);

        const OvRecordField t = to.findField("a");
        // Nothing is left to compare for a field that was rejected and never existed, so the row
        // ends here.
        if (!c.to.present && !c.accepted) {
            EXPECT_FALSE(t.isValid()) << "a rejected field must not be created";
            continue;
        }
        ASSERT_TRUE(t.isValid());
        EXPECT_EQ(c.accepted ? 2 : 1, intOf(to, "a"));
        // An accepted field takes FROM's flags through a mask and loses its own. In the row
        // "server resolved up" TO's 0x04 is therefore gone afterwards, while "client resolved"
        // brings 0x04 over from FROM.
        EXPECT_EQ(c.accepted ? (c.from.flags & 0x4D) : c.to.flags, t.getFlags());
        EXPECT_EQ(c.stamp, t.getRevision());
        EXPECT_EQ(2, intOf(from, "a")) << "FROM must not change";
        EXPECT_EQ(c.from.rev, from.findField("a").getRevision());
    }
}

// A field that is stamped in FROM but missing in TO contradicts a local save, so the merge throws.
// There is no rollback: fields are taken in name order, so "a" is already in TO, while "b" and "c"
// are not. A caller that catches the exception holds a half-merged TO.
TEST(OvRecordConflictsTest, LocalSaveOfStampedFieldMissingInToThrowsWithToPartlyMerged)
{
    OvRecord from;
    OvRecord to;
    addInt(from, "a", 2, field(0, 0, 0, 0));
    addInt(from, "b", 2, field(7, 6, 7, 6));
    addInt(from, "c", 2, field(0, 0, 0, 0));
    const OvString message = ovTestMessageOf<OvRecordException>([&] { resolveConflicts({0, 7}, from, to); });
    EXPECT_EQ(L"in-memory field 'b' not dirtied, and does not exist in new record", message);
    EXPECT_EQ(2, intOf(to, "a")) << "fields before the failing one stay merged";
    EXPECT_FALSE(to.findField("b").isValid());
    EXPECT_FALSE(to.findField("c").isValid());
}

TEST(OvRecordConflictsTest, TransientFieldCopiesOnlyFlagsAndStampAndCreatesNothing)
{
    OvRecord from;
    OvRecord to;
    addInt(from, "t", 2, field(0, 0, 0, 0, 0x40));
    addInt(from, "u", 2, field(0, 0, 0, 0, 0x40));
    addInt(to, "t", 1, field(1, 5, 1, 5));
    resolveConflicts({0, 7}, from, to);
    const OvRecordField t = to.findField("t");
    EXPECT_EQ(1, intOf(to, "t")) << "the value of a transient field is not copied";
    EXPECT_EQ(0x40, t.getFlags());
    EXPECT_EQ((OvRevision{1, 5, 7, 6}), t.getRevision());
    EXPECT_FALSE(to.findField("u").isValid());
}

// "a" and "z" sort before and after the one FROM field, so the merge has to step over TO's own
// fields on both sides of "b" and leave them as they were.
TEST(OvRecordConflictsTest, FieldsOnlyInToStayAndToTakesFromsTypeOnlyWhenItHasNone)
{
    struct Case {
        const wchar_t* toType; // null: none
        const wchar_t* expected;
    };
    // A TO without a type takes over FROM's full chain, whereas "Bar" is kept although FROM has
    // another type.
    const std::vector<Case> cases = {{nullptr, L"Foo.OvBase"}, {L"Bar", L"Bar"}};
    for (const Case& c : cases) {
        OvRecord from;
        from.setObjectType(OvObjectType(L"Foo.OvBase"));
        addInt(from, "b", 2, field(0, 0, 0, 0));
        OvRecord to;
        if (c.toType)
            to.setObjectType(OvObjectType(c.toType));
        addInt(to, "a", 1, field(1, 5, 1, 5));
        addInt(to, "z", 1, field(1, 5, 1, 5));
        OvTestLogCapture capture(conflictLog(), 9);
        resolveConflicts({0, 7}, from, to);
        EXPECT_EQ(c.expected, to.getObjectType().getText());
        EXPECT_EQ(3u, to.getUsedCount());
        EXPECT_EQ(1, intOf(to, "a"));
        EXPECT_EQ(2, intOf(to, "b"));
        EXPECT_EQ(1, intOf(to, "z"));
        EXPECT_EQ((OvRevision{1, 5, 1, 5}), to.findField("z").getRevision());
        // Names are right-aligned in 10 columns, so "z" has nine blanks before it.
        EXPECT_TRUE(capture.contains(L"         z: skipped because not in FROM"));
    }
}

TEST(OvRecordConflictsTest, RecursesIntoSubRecordsUnlessSyncAndEitherSideIsLocal)
{
    struct Case {
        int32_t origin;
        uint8_t fromFlags;
        uint8_t toFlags;
        bool recurses;
    };
    // A local flag stops the recursion for origins 2 and 3, on whichever side it is set. For
    // origin 0 it does not, as the second row shows.
    const std::vector<Case> cases = {
        {0, 0x00, 0x00, true}, {0, 0x01, 0x00, true}, {2, 0x00, 0x00, true},
        {2, 0x01, 0x00, false}, {2, 0x00, 0x01, false}, {3, 0x00, 0x01, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "origin " << c.origin << " from " << int(c.fromFlags) << " to "
                                        << int(c.toFlags));
        OvRecord from;
        OvRecord fromSub(nullptr);
        addSub(from, c.fromFlags, fromSub);
        addInt(fromSub, "n", 2, field(0, 0, 0, 0));
        OvRecord to;
        OvRecord toSub(nullptr);
        addSub(to, c.toFlags, toSub);
        addInt(toSub, "n", 1, field(1, 5, 1, 5));

        OvTestLogCapture capture(conflictLog(), 9);
        resolveConflicts({c.origin, 7}, from, to);

        // Read again from TO after the merge, so the check sees what the record now holds.
        OvRecord after(nullptr);
        ASSERT_TRUE(to.findField("sub").getSubRecord(after));
        EXPECT_EQ(c.recurses ? 2 : 1, intOf(after, "n"));
        if (c.recurses) {
            EXPECT_EQ((OvRevision{1, 5, 7, 6}), after.findField("n").getRevision());
            EXPECT_TRUE(capture.contains(L"       sub: recursing"));
            // A nested line: 4 blanks for the level, then the name in 10 columns.
            EXPECT_TRUE(capture.contains(L"             n: accepted because dirty"));
        } else {
            EXPECT_TRUE(capture.contains(L"       sub: - not recursing into because TO or FROM field is local "));
        }
        EXPECT_EQ(2, intOf(fromSub, "n")) << "FROM's sub-record must not change";
    }
}

// When TO has no "sub", the merge creates the field as a record and then fills it by the same
// rules. The new field and the nested "n" both get the first stamp of volume 7, which is 0.0.7.1.
TEST(OvRecordConflictsTest, NewSubRecordFieldIsCreatedAndFilledFromFrom)
{
    OvRecord from;
    OvRecordField fs = from.getOrAddField("sub");
    fs.makeRecord();
    OvRecord fromSub(nullptr);
    ASSERT_TRUE(fs.getSubRecord(fromSub));
    addInt(fromSub, "n", 2, field(0, 0, 0, 0));
    OvRecord to;
    OvTestLogCapture capture(conflictLog(), 9);
    resolveConflicts({0, 7}, from, to);

    const OvRecordField ts = to.findField("sub");
    ASSERT_TRUE(ts.isValid());
    EXPECT_EQ(5, ts.getType());
    EXPECT_EQ((OvRevision{0, 0, 7, 1}), ts.getRevision());
    OvRecord toSub(nullptr);
    ASSERT_TRUE(ts.getSubRecord(toSub));
    EXPECT_EQ(2, intOf(toSub, "n"));
    EXPECT_EQ((OvRevision{0, 0, 7, 1}), toSub.findField("n").getRevision());
    EXPECT_TRUE(capture.contains(L"       sub:     field does not exist, creating"));
    EXPECT_TRUE(capture.contains(L"       sub:     new value is a subrecord"));
}

// Pins the trace text line by line: five opening lines, six field lines and two closing lines, 13
// in all. The opening and closing lines that print a record are compared by their start, or by a
// part of the text.
TEST(OvRecordConflictsTest, LogFrameAndFieldLinesReadExactly)
{
    OvRecord from;
    addInt(from, "size", 2, field(0, 0, 0, 0));
    addInt(from, "averyverylongname", 3, field(4, 4, 4, 4));
    OvRecord to;
    addInt(to, "size", 1, field(1, 5, 1, 5));
    addInt(to, "averyverylongname", 1, field(1, 5, 1, 5));

    OvTestLogCapture capture(conflictLog(), 9);
    resolveConflicts({0, 7}, from, to);
    const std::vector<OvString> m = capture.messages();
    // Guards the indexing below; the exact count is checked once the expected lines are known.
    ASSERT_GE(m.size(), 8u);
    EXPECT_EQ(L"*** begin conflict resolution ***", m[0]);
    EXPECT_EQ(L"  type: 0", m[1]);
    EXPECT_EQ(L"vol-id: 7", m[2]);
    EXPECT_EQ(0u, m[3].rfind(L"  FROM: [record ", 0));
    EXPECT_EQ(0u, m[4].rfind(L"    TO: [record ", 0));
    // Fields appear in name order although "size" was added first. A name longer than 10
    // characters is neither cut nor padded. The rejected field has no "new info" or "new value"
    // line.
    const std::vector<OvString> expectedMiddle = {
        L"averyverylongname: rejected because not dirty",
        L"averyverylongname: - not recursing into because TO or FROM field is not a record ",
        L"      size: accepted because dirty",
        L"      size:     new info is 1.5.7.6",
        L"      size:     new value is [value int 2]",
        L"      size: - not recursing into because TO or FROM field is not a record ",
    };
    ASSERT_EQ(5 + expectedMiddle.size() + 2, m.size());
    for (size_t i = 0; i < expectedMiddle.size(); ++i)
        EXPECT_EQ(expectedMiddle[i], m[5 + i]);
    EXPECT_EQ(0u, m[m.size() - 2].rfind(L"    TO: [record ", 0));
    // TO is printed a second time after the merge, so this line must already show the new value
    // and stamp.
    EXPECT_NE(OvString::npos, m[m.size() - 2].find(L"size='[value int 2]'.1.5.7.6"));
    EXPECT_EQ(L"*** end conflict resolution ***", m.back());
}

// The merge result must not depend on logging: at level 7 no line is captured, but the value still
// arrives in TO.
TEST(OvRecordConflictsTest, NothingIsLoggedBelowDebug2)
{
    OvRecord from;
    OvRecord to;
    addInt(from, "a", 2, field(0, 0, 0, 0));
    OvTestLogCapture capture(conflictLog(), 7);
    resolveConflicts({0, 7}, from, to);
    EXPECT_TRUE(capture.messages().empty());
    EXPECT_EQ(2, intOf(to, "a"));
}

// The merge recurses once per level of sub-records and composes its trace on
// the way. Each level's frame must stay small: on a worker thread's stack a
// record nested deeper than records usually are merges whole, trace on, in
// every build (the instrumented ones included, whose frames are largest).
TEST(OvRecordConflictsTest, ADeeplyNestedRecordMergesOnAWorkerThreadWithTheTraceOn)
{
    // Each level adds one more call on the worker's stack, so this number sets how much stack the
    // test demands.
    constexpr int kLevels = 32;
    // The records and the countdown are declared outside the inner block, because the task refers
    // to them from the other thread.
    OvRecord from;
    nestSubRecords(from, kLevels);
    OvRecord to;
    OvThreadTaskManager manager(L"conflicts_test", nullptr);
    // A single worker, so the whole merge runs on one thread's stack.
    manager.setNumThreads(1);
    manager.start();
    OvCountdown merged(1);
    {
        OvTestLogCapture capture(conflictLog(), 10);
        OvTaskGroup group(&manager, true, false);
        group.start();
        group.addTask(new ConflictMergeTask(&manager, from, to, merged));
        // timedWait takes a point in time and not a duration, hence the current time plus 60
        // seconds.
        ASSERT_TRUE(merged.timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(60)));
        group.stop();
        EXPECT_TRUE(capture.contains(L"       sub:     field does not exist, creating"));
    }
    manager.stop();
    // Reads the innermost "n", which arrives in TO only if all 32 levels were created and filled.
    EXPECT_EQ(2, chainEndOf(to, kLevels));
}

namespace {

// The serialised bytes of a copy of record, packed.
std::string packedBytesOf(const OvRecord& record)
{
    // Works on a copy, so that packing does not change the record under test. The string is built
    // with an explicit size because the bytes may contain NULs.
    OvRecord copy(record);
    copy.pack();
    const OvContigBuf* buf = copy.getBuffer();
    return std::string(reinterpret_cast<const char*>(buf->getData()), buf->getSize());
}

// A merge into an empty TO as it ends: the packed bytes of TO, or the
// message of the exception it threw.
std::string mergeIntoEmptyOutcome(const OvMergeOrigin& origin, const OvRecord& from, const OvObjectType& toType,
                                  bool traced, bool nullTo = false)
{
    // A null record has no storage yet, unlike the empty one; both are accepted as the target of a
    // merge.
    OvRecord to = nullTo ? OvRecord(nullptr) : OvRecord();
    if (!toType.isEmpty())
        to.setObjectType(toType);
    // The field trace makes the merge go field by field.
    OvTestLogCapture capture(conflictLog(), traced ? 8 : 3);
    try {
        resolveConflicts(origin, from, to);
    } catch (const OvRecordException& e) {
        // The prefix turns an exception into an ordinary outcome string, so a failing merge can be
        // compared in the same way as a successful one.
        return "thrown: " + ovToOsString(e.getMessage());
    }
    return packedBytesOf(to);
}

} // namespace

// Runs each merge with and without the field trace and requires identical packed bytes, or the
// same exception message. The traced run goes field by field and serves as the reference, so a
// change to how an untraced merge fills an empty TO must keep this equality.
TEST(OvRecordConflictsTest, MergeIntoEmptyRecordGivesTheSameTreeWithOrWithoutFieldTrace)
{
    const OvObjectType fileType(L"OvFileGroup.OvDatastoreObject");
    const uint8_t hash[4] = {1, 2, 3, 4};
    // Every field dirty: a new record's local save.
    OvRecord dirty;
    dirty.setObjectType(fileType);
    dirty.setPathField("p", OvPath(L"/ov/7/f1"));
    dirty.setStringField("dn", OvString(L"report.docx"));
    dirty.setInt64Field("size", 123456);
    dirty.setBoolField("d", false);
    dirty.setValueField("hash", OvValue(OvBinary(hash, sizeof hash)));
    dirty.setStringField("owner", OvString(L"someone@example.com"), OvRecordField::FLAG_LOCAL);
    // The same content in packed form, since FROM may arrive either way.
    OvRecord dirtyPacked(dirty);
    dirtyPacked.pack();
    // As a server sends it: every field stamped, some stamps shared.
    OvRecord stamped;
    stamped.setObjectType(fileType);
    addInt(stamped, "a", 1, field(3, 9, 3, 9));
    addInt(stamped, "b", 2, field(3, 9, 3, 9));
    addInt(stamped, "c", 3, field(2, 4, 5, 8));
    addInt(stamped, "e", 4, field(0, 0, 0, 0));
    OvRecord stampedPacked(stamped);
    stampedPacked.pack();
    // Fields the rules do not take as they are.
    OvRecord transient(dirty);
    addInt(transient, "t", 1, field(0, 0, 0, 0, OvRecordField::FLAG_TRANSIENT));
    OvRecord resolved(dirty);
    addInt(resolved, "r", 1, field(0, 0, 0, 0, OvRecordField::FLAG_RESOLVED));
    OvRecord withSub(dirty);
    OvRecord view(nullptr);
    addSub(withSub, 0, view);
    addInt(view, "x", 1, field(0, 0, 0, 0));
    OvRecord withNull(dirty);
    // The field is added without a value, which gives the merge an empty field to handle.
    withNull.getOrAddField("n");
    OvRecord untyped;
    addInt(untyped, "a", 1, field(0, 0, 0, 0));

    struct Case {
        const char* what;
        OvMergeOrigin origin;
        const OvRecord* from;
        OvObjectType toType;
    };
    // The rows need not succeed: the local save of stamped fields ends in an exception, and the
    // unknown origin 9 matches no rule. What counts is that the runs of a row agree.
    const std::vector<Case> cases = {
        {"new record, local save", {OvMergeOrigin::LOCAL_SAVE, 7}, &dirty, {}},
        {"packed new record, server save", {OvMergeOrigin::LOCAL_SAVE_SERVER, 7}, &dirtyPacked, {}},
        {"TO already of FROM's type", {OvMergeOrigin::LOCAL_SAVE, 7}, &dirty, fileType},
        {"TO of another type", {OvMergeOrigin::LOCAL_SAVE, 7}, &dirty, OvObjectType(L"OvDatastoreObject")},
        {"untyped FROM", {OvMergeOrigin::LOCAL_SAVE, 7}, &untyped, {}},
        {"first download", {OvMergeOrigin::SYNC_DOWNLOAD, 7}, &stamped, {}},
        {"first download, packed", {OvMergeOrigin::SYNC_DOWNLOAD, 7}, &stampedPacked, {}},
        {"first upload", {OvMergeOrigin::SYNC_UPLOAD, 1}, &stampedPacked, {}},
        {"local save of stamped fields", {OvMergeOrigin::LOCAL_SAVE, 7}, &stamped, {}},
        {"transient field", {OvMergeOrigin::LOCAL_SAVE, 7}, &transient, {}},
        {"resolved field", {OvMergeOrigin::LOCAL_SAVE, 7}, &resolved, {}},
        {"sub-record", {OvMergeOrigin::LOCAL_SAVE, 7}, &withSub, {}},
        {"empty field", {OvMergeOrigin::LOCAL_SAVE, 7}, &withNull, {}},
        {"unknown merge", {9, 7}, &dirty, {}},
    };
    for (const Case& c : cases) {
        // Taken before the first run, so that the comparison after the runs shows whether a merge
        // changed FROM.
        const std::string before = packedBytesOf(*c.from);
        const std::string traced = mergeIntoEmptyOutcome(c.origin, *c.from, c.toType, true);
        EXPECT_EQ(traced, mergeIntoEmptyOutcome(c.origin, *c.from, c.toType, false)) << c.what;
        EXPECT_EQ(before, packedBytesOf(*c.from)) << c.what << ": FROM is only read";
        // The runs with a null TO are given no type, so they can match only rows whose TO has none
        // either.
        if (c.toType.isEmpty()) {
            // A null TO (a save that built none) ends as the empty one does.
            EXPECT_EQ(traced, mergeIntoEmptyOutcome(c.origin, *c.from, {}, false, true)) << c.what << ", null TO";
            EXPECT_EQ(traced, mergeIntoEmptyOutcome(c.origin, *c.from, {}, true, true)) << c.what << ", null TO";
        }
    }
    EXPECT_EQ("thrown: in-memory field 'a' not dirtied, and does not exist in new record",
              mergeIntoEmptyOutcome({OvMergeOrigin::LOCAL_SAVE, 7}, stamped, {}, false));
}

// Both fields end with the same stamp, so the second half of the test checks that each has it
// independently: changing one must not show through in the other or in FROM.
TEST(OvRecordConflictsTest, MergeIntoEmptyRecordStampsEveryFieldAndLeavesFromAlone)
{
    OvRecord from;
    addInt(from, "a", 1, field(0, 0, 0, 0));
    addInt(from, "b", 2, field(0, 0, 0, 0, OvRecordField::FLAG_LOCAL));
    OvRecord to;
    resolveConflicts({OvMergeOrigin::LOCAL_SAVE, 7}, from, to);
    EXPECT_EQ((OvRevision{0, 0, 7, 1}), to.findField("a").getRevision());
    EXPECT_EQ((OvRevision{0, 0, 7, 1}), to.findField("b").getRevision());
    // The local flag comes along with the accepted field; it does not stop a local save.
    EXPECT_EQ(OvRecordField::FLAG_LOCAL, to.findField("b").getFlags());
    // Changing one field of TO touches neither FROM nor TO's other field.
    to.findField("a").setRevision({0, 0, 7, 2});
    EXPECT_EQ((OvRevision{0, 0, 7, 1}), to.findField("b").getRevision());
    // The new stamp is written to TO alone, so FROM's field still counts as dirty after the merge.
    EXPECT_TRUE(from.findField("a").getRevision().isZero());
    EXPECT_EQ(2, intOf(to, "b"));
}
