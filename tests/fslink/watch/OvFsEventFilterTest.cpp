// The engine's announced changes against the events that arrive: what is
// dropped, what is left of a move, expiry and the strict order, identical
// registrations, the temp filter's folders, and the registration functions
// on a volume layout.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "OvFsEvent.h"
#include "OvFsEventFilter.h"
#include "OvFsEventFilterLocator.h"
#include "OvFsExpectedEvents.h"
#include "OvFsTempFilter.h"
#include "OvFsWatchTestUtil.h"
#include "OvLogManager.h"
#include "OvTestLogCapture.h"
#include "OvTestMillisClock.h"
#include "OvTimeUtil.h"

namespace {

// Two monitored volumes, "/V1" and "/V2"; anything else lies on none. "/V1/OUT"
// is a folder its volume does not sync.
class FilterTestVolumes : public OvFsEventFilterLocator {
public:
    // The prefix includes the slash, so the volume root itself lies on no volume. A null result
    // makes the registration functions ignore that side. Paths shorter than the prefix simply
    // compare unequal.
    OvFsEventFilter* getEventFilter(const OvString& path) override
    {
        if (path.compare(0, 4, L"/V1/") == 0)
            return &first;
        if (path.compare(0, 4, L"/V2/") == 0)
            return &second;
        return nullptr;
    }
    // getEventFilter still returns the first volume's filter for these paths, so a registration is
    // kept out only if the registration functions ask here as well.
    bool isExcludedPath(const OvString& path) override { return path.compare(0, 8, L"/V1/OUT/") == 0; }

    OvFsEventFilter first;
    OvFsEventFilter second;
};

// The expectations as the dump lists them, "<bitmap> <path>" oldest first.
std::vector<std::string> expectationsOf(const OvFsEventFilter& filter)
{
    // The list is read back out of the dump text: <event bitmap="add" path="/V1/A" /> becomes "add
    // /V1/A". An empty filter has no such element and gives an empty list. A changed attribute
    // name or order in the dump breaks this reading.
    const std::string text = ovTestDumpText([&](OvAuditDump& dump) { filter.dump(dump); });
    std::vector<std::string> out;
    const std::string marker = "<event bitmap=\"";
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
        const size_t bitmapEnd = text.find('"', at + marker.size());
        // The 6 skips path=" including its opening quote.
        const size_t pathAt = text.find("path=\"", bitmapEnd) + 6;
        out.push_back(text.substr(at + marker.size(), bitmapEnd - at - marker.size()) + " " +
                      text.substr(pathAt, text.find('"', pathAt) - pathAt));
    }
    return out;
}

// One call to a registration function. Times are in seconds here, while the event's own time in
// FilterCase is in milliseconds; both count from the start of the clock.
struct FilterStep {
    enum Kind { kExpectAdd, kExpectDelete, kExpectEdit, kExpectMove, kCancel } kind;
    const char* path;
    const char* destination;  // moves only
    int64_t atSecond;         // after the test clock's start
};

// The steps are replayed first, then the event is checked, and remaining is what the first
// volume's filter still expects afterwards.
struct FilterCase {
    const char* name;
    std::vector<FilterStep> steps;
    const char* event;
    int64_t eventAtMs;
    const char* left;  // describe text, "" when dropped
    std::vector<std::string> remaining;
};

TEST(OvFsEventFilterTest, DropsOrReducesExpectedEventsOldestFirst)
{
    using S = FilterStep;
    // Only the oldest live expectation is compared, and once it matches, the next may take what is
    // left of the event: a move uses up a delete and an add in turn. At 31 s the add of A,
    // registered at 0, has not expired and blocks the add of B. At 61 s it is past 60 s and is
    // removed, so B, 31 s old, matches. Equal registrations next to each other go with one event,
    // yet a cancel takes back just one of them. An unsynced path was never registered, so its
    // cancel must not remove another path's entry.
    const std::vector<FilterCase> cases = {
        {"delete and add expected, one move arrives",
         {{S::kExpectDelete, "/V1/A", "", 0}, {S::kExpectAdd, "/V1/B", "", 0}}, "move /V1/A /V1/B", 0, "", {}},
        {"another path passes",
         {{S::kExpectAdd, "/V1/A", "", 0}}, "add /V1/B", 0, "add \"/V1/B\"", {"add /V1/A"}},
        {"only the delete of an expected move arrives",
         {{S::kExpectMove, "/V1/A", "/V1/B", 0}}, "delete /V1/A", 0, "", {"add /V1/B"}},
        {"a move with only its source expected",
         {{S::kExpectDelete, "/V1/A", "", 0}}, "move /V1/A /V1/B", 0, "add \"/V1/B\"", {}},
        {"a move with only its destination expected",
         {{S::kExpectAdd, "/V1/B", "", 0}}, "move /V1/A /V1/B", 0, "delete \"/V1/A\"", {}},
        {"an edit expectation takes an add with data",
         {{S::kExpectEdit, "/V1/P", "", 0}}, "add|data /V1/P", 0, "", {}},
        {"an edit expectation leaves a plain add",
         {{S::kExpectEdit, "/V1/P", "", 0}}, "add /V1/P", 0, "add \"/V1/P\"", {"edit|data /V1/P"}},
        {"the older expectation blocks a matching one behind it",
         {{S::kExpectAdd, "/V1/A", "", 0}, {S::kExpectAdd, "/V1/B", "", 30}}, "add /V1/B", 31000,
         "add \"/V1/B\"", {"add /V1/A", "add /V1/B"}},
        {"the blocking expectation expires",
         {{S::kExpectAdd, "/V1/A", "", 0}, {S::kExpectAdd, "/V1/B", "", 30}}, "add /V1/B", 61000, "", {}},
        {"every expectation expired",
         {{S::kExpectAdd, "/V1/A", "", 0}}, "add /V1/A", 60001, "add \"/V1/A\"", {}},
        {"paths are compared upper-cased",
         {{S::kExpectDelete, "/V1/a", "", 0}}, "delete /V1/A", 0, "", {}},
        {"two identical registrations are consumed by one event",
         {{S::kExpectEdit, "/V1/P", "", 0}, {S::kExpectEdit, "/V1/P", "", 0}}, "edit|data /V1/P", 0, "", {}},
        {"a cancelled one of two identical registrations",
         {{S::kExpectEdit, "/V1/P", "", 0}, {S::kExpectEdit, "/V1/P", "", 0}, {S::kCancel, "/V1/P", "", 0}},
         "edit|data /V1/Q", 0, "edit|data \"/V1/Q\"", {"edit|data /V1/P"}},
        {"identical registrations apart stay apart",
         {{S::kExpectEdit, "/V1/P", "", 0}, {S::kExpectEdit, "/V1/Q", "", 0}, {S::kExpectEdit, "/V1/P", "", 0}},
         "edit|data /V1/P", 0, "", {"edit|data /V1/Q", "edit|data /V1/P"}},
        {"a registration outside every volume is ignored",
         {{S::kExpectAdd, "/elsewhere/A", "", 0}}, "add /V1/A", 0, "add \"/V1/A\"", {}},
        {"a move out of the synced area is expected as a delete",
         {{S::kExpectMove, "/V1/A", "/V1/OUT/B", 0}}, "delete /V1/A", 0, "", {}},
        {"a move into the synced area is expected as an add",
         {{S::kExpectMove, "/V1/OUT/B", "/V1/A", 0}, {S::kExpectAdd, "/V1/C", "", 0}}, "add /V1/A", 0, "",
         {"add /V1/C"}},
        {"cancelling an unsynced path leaves the newest registration",
         {{S::kExpectAdd, "/V1/A", "", 0}, {S::kExpectAdd, "/V1/OUT/B", "", 0}, {S::kCancel, "/V1/OUT/B", "", 0}},
         "add /V1/A", 0, "", {}},
        {"cancelling on an empty list does nothing",
         {{S::kCancel, "/V1/A", "", 0}, {S::kExpectAdd, "/V1/A", "", 0}}, "add /V1/A", 0, "", {}},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.name);
        OvTestMillisClock clock;
        FilterTestVolumes volumes;
        for (const FilterStep& step : c.steps) {
            // The time is set from the start and not added to the last step, so atSecond is an
            // absolute moment.
            clock.set(OvTestMillisClock::kStart + step.atSecond * 1000);
            const OvString path = ovFromOsString(step.path);
            switch (step.kind) {
            case S::kExpectAdd: expectAddEvent(volumes, path); break;
            case S::kExpectDelete: expectDeleteEvent(volumes, path); break;
            case S::kExpectEdit: expectEditEvent(volumes, path); break;
            case S::kExpectMove: expectMoveEvents(volumes, path, ovFromOsString(step.destination)); break;
            case S::kCancel: cancelExpectedEvent(volumes, path); break;
            }
        }
        clock.set(OvTestMillisClock::kStart + c.eventAtMs);
        auto event = ovTestFsEvent(c.event);
        // isExpected edits the event in place, even when it returns false: a move whose source
        // alone was expected comes back as an add of the destination. The text is therefore read
        // after the call.
        const bool dropped = volumes.first.isExpected(*event);
        EXPECT_EQ(*c.left == 0, dropped);
        EXPECT_EQ(c.left, ovTestDescribe(*event));
        EXPECT_EQ(c.remaining, expectationsOf(volumes.first));
        // No case names a path on the second volume, so nothing may have been registered there.
        EXPECT_EQ(0u, volumes.second.size());
    }
}

TEST(OvFsEventFilterTest, ExpiredExpectationIsLoggedAndTheEventMeetsTheNext)
{
    OvTestMillisClock clock;
    OvFsEventFilter filter;
    // In these numbers 2 is an add and 1 a delete, as the log text and the dump show. The path is
    // given in lower case and is logged in upper case below.
    filter.expect(2, L"/V1/a");
    clock.advance(30000);
    filter.expect(1, L"/V1/B");
    // The add is now 61 s old and expired, the delete behind it 31 s old and still valid.
    clock.advance(31000);
    OvTestLogCapture capture(ovGetLogger(L"fs.event.filter"), 5);
    auto event = ovTestFsEvent("delete /V1/B");
    // One call does both steps: it drops the expired head and goes on to compare the event with
    // the next expectation.
    EXPECT_TRUE(filter.isExpected(*event));
    const std::string expected = "removing expired event add \"/V1/A\" enqueued at " +
                                 ovToOsString(formatTime(OvTestMillisClock::kStart / 1000, "%m/%d/%y %H:%M:%S"));
    ASSERT_EQ(1u, capture.messages().size());
    EXPECT_NE(std::string::npos, ovToOsString(capture.messages()[0]).find(expected))
        << ovToOsString(capture.messages()[0]);
    EXPECT_EQ(0u, filter.size());
}

TEST(OvFsEventFilterTest, MoveRegistersOnEachSidesVolumeAndCancelsBoth)
{
    FilterTestVolumes volumes;
    // A move between volumes is split, as each filter sees only its own side: the source volume
    // expects a delete and the destination volume an add.
    expectMoveEvents(volumes, L"/V1/A", L"/V2/B");
    EXPECT_EQ(std::vector<std::string>{"delete /V1/A"}, expectationsOf(volumes.first));
    EXPECT_EQ(std::vector<std::string>{"add /V2/B"}, expectationsOf(volumes.second));
    // The destination lies on no volume, so only the delete of /V1/C is added, behind that of
    // /V1/A.
    expectMoveEvents(volumes, L"/V1/C", L"/elsewhere/D");
    // The cancels run newest first. This one has a single side to undo, and must leave /V1/A in
    // place for the next call.
    cancelExpectedMove(volumes, L"/V1/C", L"/elsewhere/D");
    cancelExpectedMove(volumes, L"/V1/A", L"/V2/B");
    EXPECT_EQ(0u, volumes.first.size());
    EXPECT_EQ(0u, volumes.second.size());
}

TEST(OvFsEventFilterTest, DumpListsSizeBitmapAndPath)
{
    OvFsEventFilter filter;
    // With nothing expected the element is left out altogether.
    EXPECT_EQ(std::string::npos, ovTestDumpText([&](OvAuditDump& d) { filter.dump(d); }).find("eventfilter"));
    filter.expect(1, L"/v1/a");
    // The 6 combines add with data, as the text below confirms. The lower-case path registered
    // before it must come out in upper case.
    filter.expect(6, L"/V1/B");
    const std::string text = ovTestDumpText([&](OvAuditDump& d) { filter.dump(d); });
    EXPECT_NE(std::string::npos, text.find("<eventfilter size=\"2\">")) << text;
    EXPECT_NE(std::string::npos, text.find("<event bitmap=\"delete\" path=\"/V1/A\" />")) << text;
    EXPECT_NE(std::string::npos, text.find("<event bitmap=\"add|data\" path=\"/V1/B\" />")) << text;
}

// entriesLeft tells whether the event also ended the filter's entry, which is separate from
// whether it was dropped.
struct TempFilterCase {
    const char* name;
    const char* event;
    int64_t eventOffsetMs;  // from the folder's registration
    const char* left;       // "" when dropped
    size_t entriesLeft;
};

TEST(OvFsEventFilterTest, TempFilterDropsOlderEventsInsideTheFolder)
{
    const int64_t registered = OvTestMillisClock::kStart;
    // Only an event strictly older than the registration is filtered: at -300 ms it is dropped, at
    // 0 it passes. A filtered or unrelated older event keeps the entry, since more of the same age
    // may follow, while a newer one erases it. A move loses just the half inside the folder, so
    // the move into it leaves a delete of the source, without the data flag.
    const std::vector<TempFilterCase> cases = {
        {"older event inside", "add /V1/X/F", -300, "", 1},
        {"the folder itself", "delete /V1/X", -300, "", 1},
        {"older event outside", "add /V1/Y/F", -300, "add \"/V1/Y/F\"", 1},
        {"newer event inside erases the entry", "add /V1/X/F", 10, "add \"/V1/X/F\"", 0},
        {"a move out of the folder", "move /V1/X/F /V1/Y/F", -300, "add \"/V1/Y/F\"", 1},
        {"a move into the folder", "move|data /V1/Y/F /V1/X/F", -300, "delete \"/V1/Y/F\"", 1},
        {"an event at the registration's millisecond", "add /V1/X/F", 0, "add \"/V1/X/F\"", 0},
    };
    for (const TempFilterCase& c : cases) {
        SCOPED_TRACE(c.name);
        OvFsTempFilter filter;
        filter.add(registered, L"/V1/X");
        auto event = ovTestFsEvent(c.event, registered + c.eventOffsetMs);
        EXPECT_EQ(*c.left == 0, filter.match(*event));
        EXPECT_EQ(c.left, ovTestDescribe(*event));
        EXPECT_EQ(c.entriesLeft, filter.size());
    }
}

TEST(OvFsEventFilterTest, TempFilterKeepsEveryPathOfOneMillisecondAndErasesTheNewestStaleTimePerEvent)
{
    OvFsTempFilter filter;
    // A root's new exclusions are registered within one tick: each filters.
    filter.add(1000, L"/V1/X");
    // The same time as the entry before it. Storing a single path per time would lose one of the
    // two.
    filter.add(1000, L"/V1/Y");
    filter.add(2000, L"/V1/Z");
    const std::string text = ovTestDumpText([&](OvAuditDump& d) { filter.dump(d); });
    // The size counts paths, not distinct times: two at 1000 and one at 2000.
    EXPECT_NE(std::string::npos, text.find("<tempfilter size=\"3\">")) << text;
    EXPECT_NE(std::string::npos, text.find("path=\"/V1/Y\"")) << text;
    EXPECT_NE(std::string::npos, text.find("path=\"/V1/X\"")) << text;

    auto inY = ovTestFsEvent("add /V1/Y/F", 900);
    EXPECT_TRUE(filter.match(*inY));
    auto inX = ovTestFsEvent("add /V1/X/F", 900);
    EXPECT_TRUE(filter.match(*inX));
    // Newer than all: only the entries of the newest stale time go.
    auto late = ovTestFsEvent("add /V1/Q", 5000);
    // All three entries are older than 5000, but one event erases just those of time 2000, which
    // leaves the two of time 1000.
    EXPECT_FALSE(filter.match(*late));
    EXPECT_EQ(2u, filter.size());
    // An event from time 500 arriving after the one from 5000 is still filtered, because its
    // folder's entry survived.
    auto stillInY = ovTestFsEvent("add /V1/Y/G", 500);
    EXPECT_TRUE(filter.match(*stillInY)) << "the older entries are still there";
    auto stillInX = ovTestFsEvent("add /V1/X/G", 500);
    EXPECT_TRUE(filter.match(*stillInX)) << "the older entries are still there";
}

} // namespace
