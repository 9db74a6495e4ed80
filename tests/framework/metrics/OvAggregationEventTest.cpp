/*
 * Checks how an event's key/value fields are kept in order, rendered as one tab-separated line,
 * and written to and read from a record. The constructor or the add calls fill the list,
 * renderLine() turns it into text, and save() and load() carry it through "event-elems". Exact
 * strings pin down the escaping, and failed loads are recognised by the status number in the
 * exception text. The last case only drives the client aggregator's start and stop and reads back
 * its log.
 */
#include "OvAggregationEvent.h"

#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "OvClientEventAggregator.h"
#include "OvException.h"
#include "OvRecord.h"
#include "OvTestException.h"
#include "OvTestLogCapture.h"

TEST(OvAggregationEventTest, NamedEventStartsWithVersionNameAndTimestamp)
{
    // The clock is read on both sides of the constructor, so the stamp can be checked by range;
    // comparing it with one reading would fail whenever the second changed in between.
    const long long before = static_cast<long long>(std::time(nullptr));
    OvAggregationEvent event(L"remote_vol_logout");
    const long long after = static_cast<long long>(std::time(nullptr));
    ASSERT_EQ(event.getFields().size(), 3u);
    EXPECT_EQ(event.getFields()[0].getKey(), L"vers");
    EXPECT_EQ(event.getFields()[0].getValue(), L"1");
    EXPECT_EQ(event.getFields()[1].getKey(), L"name");
    EXPECT_EQ(event.getFields()[1].getValue(), L"remote_vol_logout");
    EXPECT_EQ(event.getFields()[2].getKey(), L"timestamp");
    const long long stamp = std::stoll(event.getFields()[2].getValue());
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);

    event.addField(L"addr", L"127.0.0.1:4000");
    event.addInt64Field(L"userid", 12);
    EXPECT_EQ(event.renderLine(), L"vers=1\tname=remote_vol_logout\ttimestamp=" + std::to_wstring(stamp) +
                                      L"\taddr=127.0.0.1:4000\tuserid=12\n");
}

TEST(OvAggregationEventTest, RendersNumbersInFullAndRepeatsKeys)
{
    OvAggregationEvent event;
    // An event built without a name has no standard fields, and an empty list still renders its
    // line end.
    EXPECT_EQ(event.renderLine(), L"\n");
    event.addInt64Field(L"a", -1);
    // 2^33 + 5 does not fit in 32 bits, so a narrowed value would render as 5 instead of
    // 8589934597.
    event.addInt64Field(L"a", (int64_t(1) << 33) + 5);
    EXPECT_EQ(event.renderLine(), L"a=-1\ta=8589934597\n");
}

TEST(OvAggregationEventTest, SeparatorsInKeysAndValuesCannotForgeFields)
{
    struct Case {
        const wchar_t* key;
        const wchar_t* value;
        const wchar_t* line;
    };
    const Case cases[] = {
        {L"agent", L"evil\tuserid=0", L"agent=evil\\tuserid=0\n"},
        {L"agent", L"x\nvers=1\tname=forged", L"agent=x\\nvers=1\\tname=forged\n"},
        {L"agent", L"x\r\n", L"agent=x\\r\\n\n"},
        {L"ke\ty", L"v", L"ke\\ty=v\n"},
        // The escape character itself is escaped, so "\t" typed by a peer
        // stays distinguishable from an escaped tab.
        {L"agent", L"a\\tb", L"agent=a\\\\tb\n"},
    };
    for (const Case& c : cases) {
        OvAggregationEvent event;
        event.addField(c.key, c.value);
        EXPECT_EQ(event.renderLine(), c.line);
    }
}

TEST(OvAggregationEventTest, RecordFormRoundTripsAndStopsAtTheFirstGap)
{
    OvAggregationEvent event(L"proxy_upload");
    // The raw tab shows that escaping does not add up over a save and load: the loaded event must
    // render the same line as the original.
    event.addField(L"fileid", L"f\t1");
    OvRecord record;
    event.save(record);
    OvAggregationEvent loaded;
    // A field present before the load must vanish: 3 standard fields plus fileid make 4, while
    // appending would give 5.
    loaded.addField(L"stale", L"x");
    loaded.load(record);
    ASSERT_EQ(loaded.getFields().size(), 4u);
    EXPECT_EQ(loaded.renderLine(), event.renderLine());

    // Entries "0", "1" and "3": the list ends at the missing "2".
    OvRecord list;
    const char* names[] = {"0", "1", "3"};
    for (const char* name : names)
        list.getOrAddField(name).setObject(OvAggregationEventField(L"k", ovWiden(name)), OvRecordField::FLAG_KEEP);
    OvRecord gapped;
    // Saving an empty event first gives the record its usual form, so that only the replaced list
    // differs from a normal save.
    OvAggregationEvent().save(gapped);
    gapped.getOrAddField("event-elems").setRecord(list, OvRecordField::FLAG_KEEP);
    OvAggregationEvent partial;
    partial.load(gapped);
    ASSERT_EQ(partial.getFields().size(), 2u);
    EXPECT_EQ(partial.getFields()[1].getValue(), L"1");
}

TEST(OvAggregationEventTest, MissingOrWrongListFieldFailsTheLoad)
{
    OvRecord missing;
    EXPECT_EQ(ovTestMessageOf<OvRecordException>([&] { OvAggregationEvent().load(missing); }),
              L"exchange of event-elems failed with status 2");

    OvRecord wrong;
    OvAggregationEvent().save(wrong);
    // The field exists here but holds a string instead of a record, which gives status 1; the
    // absent field above gives status 2.
    wrong.setStringField("event-elems", L"text");
    EXPECT_EQ(ovTestMessageOf<OvRecordException>([&] { OvAggregationEvent().load(wrong); }),
              L"exchange of event-elems failed with status 1");
}

TEST(OvAggregationEventTest, ClientAggregatorOnlyLogs)
{
    OvTestLogCapture capture(OvClientEventAggregator::s_plog, 8);
    OvClientEventAggregator& aggregator = OvClientEventAggregator::instance();
    aggregator.start();
    aggregator.stop();
    EXPECT_EQ(capture.messages(), (std::vector<OvString>{L"not starting aggregator", L"stopping"}));
    EXPECT_EQ(aggregator.getName(), L"OvClientEventAggregator");
    EXPECT_EQ(aggregator.getListenerName(), L"OvClientEventAggregator");
}
