// The consolidator's merging by its rule table, driven through enqueue, the
// depth limit, the adaptive hold time, the dequeue tasks and what they hand
// on, the status it publishes and its dump.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <ace/OS_NS_sys_time.h>

#include "OvFsConsolidatorTestUtil.h"
#include "OvFsWatcherListener.h"
#include "OvLogManager.h"
#include "OvPlatformEvent.h"
#include "OvPlatformEventListener.h"
#include "OvPlatformEventTypes.h"
#include "OvTestLogCapture.h"
#include "OvTestMillisClock.h"
#include "OvTimeUtil.h"

namespace {

// Nothing here runs on its own: enqueue leaves dequeue tasks in the manual manager,
// ovRunOneManualTask runs one even before its real due time, and ages are measured on the test
// clock, which moves only when a test moves it. The members are destroyed in reverse order, so the
// consolidator goes first, while the sink it dispatches to and the manager holding its task still
// exist. A new member the consolidator uses must therefore be declared above it.
class OvFsEventConsolidatorTest : public testing::Test {
protected:
    // release() gives up the test's ownership, so the consolidator is left as the one to free the
    // event, including an event that merges away and is never queued.
    void enqueue(const std::string& spec) { consolidator->enqueue(ovTestFsEvent(spec).release()); }
    std::string queue() const { return ovToOsString(consolidator->queueText()); }
    // Runs the dequeue tasks queued now and those they queue, as long as
    // each dispatches something; the number each dispatched.
    std::vector<size_t> runDequeues()
    {
        // A task's count is the growth of the sink while it ran. Starting from the present size
        // keeps events dispatched earlier, and not yet taken, out of the first count.
        std::vector<size_t> counts;
        size_t before = sink.events().size();
        while (ovRunOneManualTask(fs)) {
            const size_t after = sink.events().size();
            counts.push_back(after - before);
            before = after;
            // A task that finds only young events queues another one, and the test clock stands
            // still in this loop, so without this exit it would not end. The zero stays in the
            // result: one waiting event gives {0}, while forty old ones give {15, 15, 10}, because
            // the last task leaves nothing to run.
            if (counts.back() == 0)
                break;
        }
        return counts;
    }
    // How long after now (real time) the queued task is due, in ms.
    long queuedTaskDelayMs()
    {
        // The count and the head task are read under one lock, so the task seen by the check is
        // the one whose due time is read.
        ACE_Guard<ACE_Recursive_Thread_Mutex> guard(fs.getLock());
        if (fs.getQueueCount() == 0)
            return -1;
        // Due times are in real time although hold times are judged on the test clock. The result
        // shrinks while the test itself runs, so callers compare it with bounds and not with an
        // exact value.
        return (fs.getHeadTask()->getDue() - ACE_OS::gettimeofday()).msec();
    }

    OvTestMillisClock clock;
    OvFsTestFsThread fsThread;
    OvManualTaskManager fs{&fsThread};
    OvFsTestDispatchSink sink;
    // The first argument is the listener, null here, so these tests see dispatched events but no
    // burst calls. Many tests replace this instance, either for a fresh state per case or to pass
    // the fourth argument.
    std::unique_ptr<OvFsEventConsolidator> consolidator =
        std::make_unique<OvFsEventConsolidator>(nullptr, &sink, &fs);
};

// One row of the table: the events already queued, the new one, and the queue and log text that
// must result. The row number serves the failure trace alone.
struct RuleCase {
    int row;
    std::vector<const char*> before;  // oldest first
    const char* event;
    const char* after;  // queueText: newest first
    const char* log;    // the rule's log text, "" for none
};

// The rule texts among the consolidator's debug lines.
std::vector<std::string> ruleLines(const OvTestLogCapture& capture)
{
    // Filtering works by exclusion: the four known kinds of progress line are skipped and whatever
    // else was logged counts as rule text. A new kind of debug line in the consolidator would
    // therefore show up as an extra rule and fail rows until its prefix is listed here.
    std::vector<std::string> out;
    for (const OvString& line : capture.messages()) {
        const std::string text = ovToOsString(line);
        // rfind with position 0 can match only at the start, so this is a prefix test; a rule text
        // that merely contains one of these words is kept.
        if (text.rfind("trying to apply", 0) == 0 || text.rfind("unconsolidated", 0) == 0 ||
            text.rfind("queue: ", 0) == 0 || text.rfind("scheduling", 0) == 0)
            continue;
        out.push_back(text);
    }
    return out;
}

TEST_F(OvFsEventConsolidatorTest, RuleTableMergesTheNewEventWithTheQueue)
{
    // A rule replaces the pair and carries flags over: in row 8 edit|data and a plain move give
    // move|data. A stop pattern keeps both events and ends the search, as in row 12, where delete
    // X and edit X must stay in that order. An empty log means the two are unrelated. Rows 45 and
    // 46 differ only in an edit lying between, which is enough to keep the delete from folding
    // into the move. Rows 56 and 57 show the data flag deciding between a leftover edit and an
    // empty queue.
    const std::vector<RuleCase> cases = {
        {1, {"edit|data /X"}, "edit|xattr /X", "edit|data|xattr \"/X\"", "Applying rule [Edit X + Edit X = Edit X]"},
        {2, {"edit|data /X"}, "edit|data /Y", "edit|data \"/Y\"; edit|data \"/X\"", ""},
        {3, {"edit|data /X"}, "delete /X", "delete|data \"/X\"", "Applying rule [Edit X + Delete X = Delete X]"},
        {4, {"edit|data /X"}, "delete /X/Y", "delete \"/X/Y\"; edit|data \"/X\"", "Found stop pattern [Edit X + Delete X/Y]"},
        {5, {"edit|data /X/Y"}, "delete /X", "delete \"/X\"", "Applying rule [Edit X/Y + Delete X = Delete X]"},
        {6, {"edit|data /X"}, "delete /Y", "delete \"/Y\"; edit|data \"/X\"", ""},
        {7, {"edit|data /X"}, "add /X", "add \"/X\"; edit|data \"/X\"", ""},
        {8, {"edit|data /X"}, "move /X /Y", "move|data \"/X\" \"/Y\"",
         "Applying rule [Edit X + Move X Y = Move+Edit X Y]"},
        {9, {"edit|data /X"}, "move /X/Y /Z", "move \"/X/Y\" \"/Z\"; edit|data \"/X\"", "No rule for [Edit X + Move X/Y Z]"},
        {10, {"edit|data /X/Y"}, "move /X /Z", "move \"/X\" \"/Z\"; edit|data \"/X/Y\"",
         "Found stop pattern [Edit X/Y + Move X Z]"},
        {11, {"edit|data /X"}, "move /Y /Z", "move \"/Y\" \"/Z\"; edit|data \"/X\"", ""},
        {12, {"delete /X"}, "edit|data /X", "edit|data \"/X\"; delete \"/X\"", "Found stop pattern [Delete X + Edit X]"},
        {13, {"delete /X"}, "edit|data /X/Y", "edit|data \"/X/Y\"; delete \"/X\"", "Found stop pattern [Delete X + Edit X/Y]"},
        {14, {"delete /X/Y"}, "edit|data /X", "edit|data \"/X\"; delete \"/X/Y\"", ""},
        {15, {"delete|data /X"}, "delete /X", "delete|data \"/X\"", "Applying rule [Delete X + Delete X = Delete X]"},
        {16, {"delete /X"}, "delete /X/Y", "delete \"/X\"", "Applying rule [Delete X + Delete X/Y = Delete X]"},
        {17, {"delete /X/Y"}, "delete /X", "delete \"/X\"", "Applying rule [Delete X/Y + Delete X = Delete X]"},
        {18, {"delete /X"}, "delete /Y", "delete \"/Y\"; delete \"/X\"", ""},
        {19, {"delete|xattr /X"}, "add /X", "add|data|xattr \"/X\"", "Applying rule [Delete X + Add X = Add+Edit X]"},
        {20, {"delete /P/X"}, "add /Q/X", "move|data \"/P/X\" \"/Q/X\"",
         "Applying rule [Delete P/X + Add Q/X = Move+Edit P/X Q/X]"},
        {21, {"delete /P/X"}, "add /Q/Y", "add \"/Q/Y\"; delete \"/P/X\"", ""},
        {22, {"delete /X"}, "move /Y /X", "delete \"/Y\"; edit|data \"/X\"",
         "Applying rule [Delete X + Move Y X = Edit X + Delete Y]"},
        {23, {"delete /X"}, "move /Y /Z", "move \"/Y\" \"/Z\"; delete \"/X\"", ""},
        {24, {"add /X"}, "edit|data /X", "add|data \"/X\"", "Applying rule [Add X + Edit X = Add X]"},
        {25, {"add /X"}, "edit|data /X/Y", "add \"/X\"", "Applying rule [Add X + Edit X/Y = Add X]"},
        {26, {"add /X/Y"}, "edit|data /X", "edit|data \"/X\"; add \"/X/Y\"", ""},
        {27, {"add /X"}, "delete /X", "delete \"/X\"", "Applying rule [Add X + Delete X = Delete X]"},
        {28, {"add /X"}, "delete /X/Y", "add \"/X\"", "Applying rule [Add X + Delete X/Y = Add X]"},
        {29, {"add /X/Y"}, "delete /X", "delete \"/X\"", "Applying rule [Add X/Y + Delete X = Delete X]"},
        {30, {"add /X"}, "delete /Y", "delete \"/Y\"; add \"/X\"", ""},
        {31, {"add|data /X"}, "add /X", "add|data \"/X\"", "Applying rule [Add X + Add X = Add X]"},
        {32, {"add /X"}, "add /X/Y", "add \"/X\"", "Applying rule [Add X + Add X/Y = Add X]"},
        {33, {"add /X/Y"}, "add /X", "add \"/X\"", "Applying rule [Add X/Y + Add X = Add X]"},
        {34, {"add /X"}, "add /Y", "add \"/Y\"; add \"/X\"", ""},
        {35, {"add|data /X"}, "move /X /Y", "move|data \"/X\" \"/Y\"", "Applying rule [Add X + Move X Y = Move X Y]"},
        {36, {"add /X"}, "move /X/Y /Z", "add \"/Z\"; add \"/X\"",
         "Applying rule [Add X + Move X/Y Z = Add X + Add Z]"},
        {37, {"add /X/Y"}, "move /X /Z", "move \"/X\" \"/Z\"; add \"/X/Y\"", "Found stop pattern [Add X/Y + Move X Z]"},
        {38, {"add|data /X"}, "move /Y /X", "move|data \"/Y\" \"/X\"",
         "Applying stop rule [Add X + Move Y X = Move Y X]: X already exists."},
        {39, {"add /X"}, "move /Y /X/Z", "move \"/Y\" \"/X/Z\"; add \"/X\"", "Found stop pattern [Add X + Move Y X/Z]"},
        {40, {"add /X/Z"}, "move /Y /X", "move \"/Y\" \"/X\"; add \"/X/Z\"",
         "Found error pattern [Add X/Z + Move Y X]: X already exists."},
        {41, {"add /X"}, "move /Y /Z", "move \"/Y\" \"/Z\"; add \"/X\"", ""},
        {42, {"move /X /Y"}, "edit|data /Y", "move|data \"/X\" \"/Y\"",
         "Applying rule [Move X Y + Edit Y = Move+Edit X Y]"},
        {43, {"move /X /Y"}, "edit|data /Y/Z", "edit|data \"/Y/Z\"; move \"/X\" \"/Y\"", "Found stop pattern [Move X Y + Edit Y/Z]"},
        {44, {"move /X /Y"}, "edit|data /Z", "edit|data \"/Z\"; move \"/X\" \"/Y\"", ""},
        {45, {"move|data /X /Y"}, "delete /Y", "delete|data \"/X\"", "Applying rule [Move X Y + Delete Y = Delete X]"},
        {46, {"move /X /Y", "edit|data /Z"}, "delete /Y", "delete \"/Y\"; edit|data \"/Z\"; move \"/X\" \"/Y\"",
         "Found stop pattern [Move X Y + ... + Delete Y]"},
        {47, {"move /X /Y"}, "delete /Y/Z", "delete \"/Y/Z\"; move \"/X\" \"/Y\"",
         "Found stop pattern [Move X Y + Delete Y/Z]"},
        {48, {"move /X /Y/Z"}, "delete /Y", "delete \"/Y\"; move \"/X\" \"/Y/Z\"",
         "Found stop pattern [Move X Y/Z + Delete Y]"},
        {49, {"move /X /Y"}, "delete /Z", "delete \"/Z\"; move \"/X\" \"/Y\"", ""},
        {50, {"move /X /Y"}, "add|data /Y", "move|data \"/X\" \"/Y\"", "Applying rule [Move X Y + Add Y = Move X Y]"},
        {51, {"move /X /Y"}, "add /Y/Z", "add \"/Y/Z\"; move \"/X\" \"/Y\"", "Found stop pattern [Move X Y + Add Y/Z]"},
        {52, {"move /X /Y/Z"}, "add /Y", "add \"/Y\"; move \"/X\" \"/Y/Z\"", "Found stop pattern [Move X Y/Z + Add Y]"},
        {53, {"move /X /Y"}, "add /X", "add|data \"/Y\"; edit|data \"/X\"",
         "Applying rule [Move X Y + Add X = Edit X + Add Y]"},
        {54, {"move /X /Y"}, "add /Z", "add \"/Z\"; move \"/X\" \"/Y\"", ""},
        {55, {"move /X /Y"}, "move /Y /Z", "move \"/X\" \"/Z\"", "Applying rule [Move X Y + Move Y Z = Move X Z]"},
        {56, {"move|data /X /Y"}, "move /Y /X", "edit|data \"/X\"", "Applying rule [Move X Y + Move Y X = Edit X]"},
        {57, {"move /X /Y"}, "move /Y /X", "", "Applying rule [Move X Y + Move Y X = noop]"},
        {58, {"move /X /Y"}, "move /Y/Z /U", "move \"/Y/Z\" \"/U\"; move \"/X\" \"/Y\"",
         "Found stop pattern [Move X Y + Move Y/Z U]"},
        {59, {"move /X /Y/Z"}, "move /Y /U", "move \"/Y\" \"/U\"; move \"/X\" \"/Y/Z\"",
         "Found stop pattern [Move X Y/Z + Move Y U]"},
        {60, {"move /X /Z"}, "move /Y /X", "add \"/Z\"; edit|data \"/X\"; delete \"/Y\"",
         "Applying rule [Move X Z + Move Y X = Delete Y + Edit X + Add Z]"},
        {61, {"move /X /Y"}, "move /Z /U", "move \"/Z\" \"/U\"; move \"/X\" \"/Y\"", ""},
    };
    // A row dropped or doubled by an edit of the table is noticed here, before the loop runs.
    ASSERT_EQ(61u, cases.size());
    for (const RuleCase& c : cases) {
        SCOPED_TRACE("row " + std::to_string(c.row));
        // Each row needs an empty queue, or events left by the row before would take part in the
        // merging. Destroying the old instance also cancels its queued task.
        consolidator = std::make_unique<OvFsEventConsolidator>(nullptr, &sink, &fs);
        for (const char* spec : c.before)
            enqueue(spec);
        // The capture begins after the earlier events are queued, so their own log lines stay out;
        // only what the new event causes is compared.
        OvTestLogCapture capture(ovGetLogger(L"fs.event.consolidator"), 8);
        enqueue(c.event);
        EXPECT_EQ(c.after, queue());
        const std::vector<std::string> logged = ruleLines(capture);
        if (*c.log == 0) {
            // The streamed text is evaluated only when the check fails, and then the list has at
            // least one line, so front() is not reached on an empty list.
            EXPECT_TRUE(logged.empty()) << logged.front();
        } else {
            ASSERT_EQ(1u, logged.size());
            // The error pattern carries the source position in front.
            EXPECT_EQ(logged[0].size() - std::string(c.log).size(), logged[0].rfind(c.log)) << logged[0];
        }
    }
}

TEST_F(OvFsEventConsolidatorTest, ErrorPatternIsLoggedAtErrorLevel)
{
    // The same pair as row 40 of the rule table.
    enqueue("add /X/Z");
    // At 5 the debug lines of the same enqueue are not captured, unlike at 8 in the rule table
    // test, so the single message expected below shows that the error pattern is logged at a more
    // severe level.
    OvTestLogCapture capture(ovGetLogger(L"fs.event.consolidator"), 5);
    enqueue("move /Y /X");
    ASSERT_EQ(1u, capture.messages().size());
    const std::string line = ovToOsString(capture.messages()[0]);
    // The file name must come first, but the text is searched for separately below, because the
    // line number between them changes with edits of that source.
    EXPECT_EQ(0u, line.find("OvFsEventConsolidator.cpp:")) << line;
    EXPECT_NE(std::string::npos, line.find("Found error pattern [Add X/Z + Move Y X]: X already exists.")) << line;
}

TEST_F(OvFsEventConsolidatorTest, ThreeEventRulesDispatchInOrder)
{
    // These are rows 22, 53 and 60 of the rule table, now followed to the sink. The queue text
    // lists the newest first and dispatch starts with the oldest, so the expected lists run the
    // other way round: row 60 reads add Z, edit X, delete Y in the queue and arrives as delete Y,
    // edit X, add Z.
    struct Case {
        std::vector<const char*> before;
        const char* event;
        std::vector<std::string> dispatched;
    };
    const std::vector<Case> cases = {
        {{"delete /X"}, "move /Y /X", {"edit|data \"/X\"", "delete \"/Y\""}},
        {{"move /X /Y"}, "add /X", {"edit|data \"/X\"", "add|data \"/Y\""}},
        {{"move /X /Z"}, "move /Y /X", {"delete \"/Y\"", "edit|data \"/X\"", "add \"/Z\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        consolidator = std::make_unique<OvFsEventConsolidator>(nullptr, &sink, &fs);
        for (const char* spec : c.before)
            enqueue(spec);
        enqueue(c.event);
        // Longer than the largest hold time of 2000 ms, so everything queued is old enough at
        // once.
        clock.advance(5000);
        runDequeues();
        // takeEvents also empties the sink, which the cases share; without that the next case
        // would see these events again.
        EXPECT_EQ(c.dispatched, sink.takeEvents());
    }
}

// An entry that existed before the hold, deleted and made again within it,
// reaches the engine as an edit; when it is then deleted once more, that
// delete must reach the engine too. So must the delete of an entry new
// within the hold: a scan, or the dispatch of an earlier event that found
// it, may have recorded it meanwhile.
TEST_F(OvFsEventConsolidatorTest, AnEntryDeletedAndMadeAgainKeepsItsLaterDelete)
{
    // "delete, add, delete" goes through two rules: delete X and add X become add|data X, and the
    // next delete turns that into delete|data X instead of cancelling it out.
    struct Case {
        const char* what;
        std::vector<const char*> events;  // oldest first
        std::vector<std::string> dispatched;
    };
    // In "moved away, then deleted" the move and the delete of Y first become a delete of X, which
    // goes on to meet the add|data of X and gives delete|data X. In "moved away" the add made from
    // a delete and an add stays apart from the move, although row 35 merges a first-time add|data
    // with one; the two adds have the same text, so the difference has to be remembered elsewhere
    // in the event. With an unrelated delete between, the merged delete takes the newest place and
    // is sent after the one of Z.
    const std::vector<Case> cases = {
        {"delete, add, delete", {"delete /X", "add /X", "delete /X"}, {"delete|data \"/X\""}},
        {"the add's edits fold in first",
         {"delete /X", "add /X", "edit|data /X", "delete /X"},
         {"delete|data \"/X\""}},
        {"add reported twice", {"delete /X", "add /X", "add|data /X", "delete /X"}, {"delete|data \"/X\""}},
        {"round after round", {"delete /X", "add /X", "delete /X", "add /X", "delete /X"}, {"delete|data \"/X\""}},
        {"made again at the end", {"delete /X", "add /X", "delete /X", "add /X"}, {"add|data \"/X\""}},
        {"moved away, then deleted",
         {"delete /X", "add /X", "move /X /Y", "delete /Y"},
         {"delete|data \"/X\""}},
        {"moved away", {"delete /X", "add /X", "move /X /Y"}, {"add|data \"/X\"", "move \"/X\" \"/Y\""}},
        {"new within the hold", {"add /X", "edit|data /X", "delete /X"}, {"delete|data \"/X\""}},
        {"new within the hold, moved", {"add /X", "move /X /Y"}, {"move \"/X\" \"/Y\""}},
        {"an unrelated delete between", {"delete /X", "add /X", "delete /Z", "delete /X"},
         {"delete \"/Z\"", "delete|data \"/X\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        consolidator = std::make_unique<OvFsEventConsolidator>(nullptr, &sink, &fs);
        for (const char* spec : c.events)
            enqueue(spec);
        clock.advance(5000);
        runDequeues();
        EXPECT_EQ(c.dispatched, sink.takeEvents());
    }
}

TEST_F(OvFsEventConsolidatorTest, AtMostTwelveCountedStepsPerNewEvent)
{
    // The new event looks at queued events from the newest back. With 11 unrelated ones in front,
    // the add of /M is the twelfth step and still merges; with 12 it would be the thirteenth and
    // is not reached.
    struct Case {
        size_t unrelatedNewer;
        bool merged;
    };
    for (const Case& c : std::vector<Case>{{11, true}, {12, false}}) {
        SCOPED_TRACE(c.unrelatedNewer);
        consolidator = std::make_unique<OvFsEventConsolidator>(nullptr, &sink, &fs);
        enqueue("add /M");
        // Adds of different paths have no rule between them, so each stays queued and costs one
        // step.
        for (size_t i = 0; i < c.unrelatedNewer; ++i)
            enqueue("add /U" + std::to_string(i));
        enqueue("edit|data /M");
        const std::string text = queue();
        // A merged event moves to the front of the queue text as add|data. Without the merge the
        // front holds the plain edit of /M.
        EXPECT_EQ(c.merged, text.rfind("add|data \"/M\"", 0) == 0) << text;
        // Merged, the 11 others and one event for /M make 12. Unmerged, the 12 others with both
        // the add and the edit make 14.
        EXPECT_EQ(c.merged ? c.unrelatedNewer + 1 : c.unrelatedNewer + 2, consolidator->queueSize());
    }
}

TEST_F(OvFsEventConsolidatorTest, DeletesInsideADeletedFolderDoNotCountAsSteps)
{
    // The edit is the oldest entry, behind 15 deletes, which is more than the twelve counted steps
    // allow. It is reached only if the deletes absorbed on the way are free.
    enqueue("edit|data /D");
    for (int i = 0; i < 15; ++i)
        enqueue("delete /D/F" + std::to_string(i));
    // Deletes of siblings do not merge, and edit D with delete D/F is a stop pattern, so all 16
    // are still queued before the folder's own delete arrives.
    ASSERT_EQ(16u, consolidator->queueSize());
    enqueue("delete /D");
    // The data flag comes from the edit: had the search ended before it, the result would be a
    // plain delete with the edit left behind it.
    EXPECT_EQ("delete|data \"/D\"", queue()) << "the edit merged too, beyond the uncounted steps";
}

TEST_F(OvFsEventConsolidatorTest, EmptiedEventIsNeverQueued)
{
    auto event = ovTestFsEvent("add /X");
    // With no flags the event says nothing happened. It must neither take a place in the queue nor
    // cause a dequeue task, which the two checks below show.
    event->flags = 0;
    consolidator->enqueue(event.release());
    EXPECT_EQ(0u, consolidator->queueSize());
    EXPECT_FALSE(ovRunOneManualTask(fs));
}

TEST_F(OvFsEventConsolidatorTest, HoldTimeAdaptsToTheGapsBetweenEvents)
{
    // There is one more hold than there are gaps, since the first event has no gap before it.
    struct Case {
        const char* name;
        std::vector<int64_t> gaps;  // before each event after the first
        std::vector<int64_t> holds;  // after each event
    };
    // The hold starts at 500 ms and grows by 250 for a gap up to and including the hold itself, to
    // at most 2000. A longer gap halves it: 3000 after a hold of 2000 gives 1000. For {100, 1000}
    // the hold is 750 when the long gap comes, and half of that, 375, is raised to 500. A gap of
    // 5000 goes straight to 500, where halving would give 1000.
    const std::vector<Case> cases = {
        {"a burst 100 ms apart", {100, 100, 100, 100, 100, 100, 100},
         {500, 750, 1000, 1250, 1500, 1750, 2000, 2000}},
        {"a gap between the hold and twice it halves", {100, 100, 100, 100, 100, 100, 3000},
         {500, 750, 1000, 1250, 1500, 1750, 2000, 1000}},
        {"halving stops at 500", {100, 1000}, {500, 750, 500}},
        {"a gap of exactly the hold still grows it", {100, 750}, {500, 750, 1000}},
        {"a 5 s pause resets", {100, 100, 100, 100, 100, 100, 5000}, {500, 750, 1000, 1250, 1500, 1750, 2000, 500}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        consolidator = std::make_unique<OvFsEventConsolidator>(nullptr, &sink, &fs);
        std::vector<int64_t> holds;
        // The bound is inclusive so that the first event, sent without a gap, is counted too.
        for (size_t i = 0; i <= c.gaps.size(); ++i) {
            if (i > 0)
                clock.advance(c.gaps[i - 1]);
            // A new name each time keeps the events from merging, so the gaps alone drive the
            // hold.
            enqueue("add /F" + std::to_string(i));
            holds.push_back(consolidator->holdTime());
        }
        EXPECT_EQ(c.holds, holds);
    }
}

TEST_F(OvFsEventConsolidatorTest, DequeueSendsFifteenOldEventsPerTaskOldestFirst)
{
    // None of the 40 adds merges with another, so the expected list is simply the order of
    // enqueueing.
    std::vector<std::string> expected;
    for (int i = 0; i < 40; ++i) {
        enqueue("add /F" + std::to_string(i));
        expected.push_back("add \"/F" + std::to_string(i) + "\"");
    }
    // All events are now past their hold, so the batch limit is the only thing that splits them
    // over tasks.
    clock.advance(10000);
    OvTestLogCapture capture(ovGetLogger(L"fs.event.consolidator"), 8);
    EXPECT_EQ((std::vector<size_t>{15, 15, 10}), runDequeues());
    EXPECT_EQ(expected, sink.events());
    EXPECT_TRUE(capture.contains(L"sending consolidated event: add \"/F39\""));
    // The last batch of 10 empties the queue, and a further task would have nothing to do.
    EXPECT_FALSE(ovRunOneManualTask(fs)) << "nothing is scheduled once the queue is empty";
}

TEST_F(OvFsEventConsolidatorTest, YoungEventWaitsForItsHoldTime)
{
    enqueue("add /A");
    // A first event has a hold of 500 ms; at an age of 100 ms the task must leave it queued and
    // schedule another for the remaining 400.
    clock.advance(100);
    EXPECT_EQ(std::vector<size_t>{0}, runDequeues());
    EXPECT_EQ(1u, consolidator->queueSize());
    // Due when the event's hold time is over: 400 ms from now.
    const long delay = queuedTaskDelayMs();
    // The upper bound is the exact remainder. The lower one leaves 200 ms for the time that really
    // passes between the scheduling and this reading.
    EXPECT_GT(delay, 200);
    EXPECT_LE(delay, 400);
    // The age is now 100 + 400 = 500 ms, exactly the hold, and that already counts as old enough.
    clock.advance(400);
    EXPECT_EQ(std::vector<size_t>{1}, runDequeues());
}

TEST_F(OvFsEventConsolidatorTest, ClockSetBackStillDispatchesWithinTheHoldTime)
{
    enqueue("add /A");
    enqueue("add /B");
    // Both events now carry times an hour ahead of the clock. A wait computed from their age alone
    // would last more than an hour.
    clock.advance(-3600 * 1000);
    EXPECT_EQ(std::vector<size_t>{0}, runDequeues());
    EXPECT_LE(queuedTaskDelayMs(), consolidator->holdTime());
    // One hold time on the changed clock has to be enough, although the events' own times are
    // still in the future.
    clock.advance(consolidator->holdTime());
    EXPECT_EQ(std::vector<size_t>{2}, runDequeues());
}

TEST_F(OvFsEventConsolidatorTest, DestructionCancelsTheQueuedDequeue)
{
    enqueue("add /A");
    // The enqueue has scheduled one task. If it outlived the consolidator it would run on a
    // destroyed object, so the destructor has to take it out of the manager.
    ASSERT_EQ(1u, fs.getQueueCount());
    consolidator.reset();
    EXPECT_EQ(0u, fs.getQueueCount());
    EXPECT_FALSE(ovRunOneManualTask(fs));
    // Events still held at destruction are not flushed to the dispatcher.
    EXPECT_TRUE(sink.events().empty());
}

TEST_F(OvFsEventConsolidatorTest, TempFilterDropsEventsOlderThanTheFolderAtDequeue)
{
    // addTempFilter is given no time, so the folder is registered at the test clock's present
    // moment, which is still the start. The offsets below place two events before it and one
    // after.
    const int64_t registered = OvTestMillisClock::kStart;
    consolidator->enqueue(ovTestFsEvent("add /V/X/OLD", registered - 300).release());
    consolidator->enqueue(ovTestFsEvent("move /V/X/GONE /V/Y/GONE", registered - 200).release());
    consolidator->enqueue(ovTestFsEvent("add /V/X/NEW", registered + 10).release());
    // The folder is registered after all three events were queued, so they can be dropped only by
    // a check made at dequeue.
    consolidator->addTempFilter(L"/V/X");
    clock.advance(10000);
    OvTestLogCapture capture(ovGetLogger(L"fs.event.consolidator"), 8);
    runDequeues();
    // The old add inside the folder is gone. The old move loses its source half and leaves an add
    // at the destination outside, and the event 10 ms newer than the registration passes whole.
    EXPECT_EQ((std::vector<std::string>{"add \"/V/Y/GONE\"", "add \"/V/X/NEW\""}), sink.events());
    EXPECT_TRUE(capture.contains(L"filtering event matched in temp filter: add \"/V/X/OLD\""));
}

// Records the "dir" of every "fs_watch" event, delivered on a manager of its
// own that the test drains.
class ConsolidatorStatusRecorder : public OvPlatformEventListener {
public:
    // Attaching is the last step of construction, so the list already exists when events can
    // arrive.
    explicit ConsolidatorStatusRecorder(OvManualTaskManager* manager) : OvPlatformEventListener(manager) { attach(); }
    // Detaching comes first, before the list and the base are torn down.
    ~ConsolidatorStatusRecorder() override { detach(); }
    bool acceptsEvent(OvPlatformEvent* event) override
    {
        // This check is what makes the unchecked static_cast in handleEvent valid; accepting
        // another event type would break it.
        return dynamic_cast<OvFileSystemWatchEvent*>(event) != nullptr;
    }
    void handleEvent(OvPlatformEvent* event) override
    {
        dirs.push_back(ovToOsString(static_cast<OvFileSystemWatchEvent*>(event)->getDir()));
    }
    std::vector<std::string> dirs;
};

TEST_F(OvFsEventConsolidatorTest, StatusNamesTheNewestEventsFolderAtMostEvery256Ms)
{
    // The recorder is declared after the manager it is delivered on and therefore detaches before
    // that manager goes away.
    OvFsTestFsThread eventThread;
    OvManualTaskManager events{&eventThread};
    ConsolidatorStatusRecorder recorder(&events);
    // Runs the pending deliveries and hands back what they recorded, leaving the list empty, so
    // each call shows only the publications since the last one.
    auto delivered = [&] {
        while (ovRunOneManualTask(events)) {
        }
        std::vector<std::string> out;
        out.swap(recorder.dirs);
        return out;
    };
    // The status is the last part of the folder holding the entry, "A" for /V/A/F. The first event
    // is published at once.
    enqueue("add /V/A/F");
    EXPECT_EQ(std::vector<std::string>{"A"}, delivered());
    clock.advance(100);
    enqueue("add /V/B/G");
    EXPECT_TRUE(delivered().empty()) << "within 256 ms of the last";
    // Now 300 ms after the publication of "A". The event at 100 ms published nothing and did not
    // restart the interval.
    clock.advance(200);
    enqueue("add /V/B/H");
    EXPECT_EQ(std::vector<std::string>{"B"}, delivered());
    clock.advance(300);
    enqueue("add /V/B/I");
    EXPECT_TRUE(delivered().empty()) << "the same folder is not published again";
    clock.advance(10000);
    runDequeues();
    EXPECT_EQ(std::vector<std::string>{""}, delivered()) << "cleared when the queue ran empty";
}

TEST_F(OvFsEventConsolidatorTest, StatusUsesTheOwnersOnDiskName)
{
    // The callback receives the folder's path, not the entry's, and returns false when it knows no
    // long form. The status then takes its name from the long path.
    consolidator = std::make_unique<OvFsEventConsolidator>(
        nullptr, &sink, &fs, [](const OvString& path, OvString& longPath) {
            if (path != L"/V/LONGNA~1")
                return false;
            longPath = L"/V/LongName";
            return true;
        });
    OvFsTestFsThread eventThread;
    OvManualTaskManager events{&eventThread};
    ConsolidatorStatusRecorder recorder(&events);
    enqueue("add /V/LONGNA~1/F");
    // Past the 256 ms limit, so that the second event is free to publish and only the failed
    // lookup decides what it says.
    clock.advance(300);
    enqueue("add /V/UNKNOWN/F");
    while (ovRunOneManualTask(events)) {
    }
    EXPECT_EQ((std::vector<std::string>{"LongName", "LongName"}), recorder.dirs)
        << "a folder without a long form keeps the status";
}

TEST_F(OvFsEventConsolidatorTest, DumpShowsHoldQueueTempFilterAndStatus)
{
    enqueue("add /V/A/F");
    enqueue("delete /V/B");
    consolidator->addTempFilter(L"/V/T");
    // Taken while the dequeue is still pending; the scheduled attribute is absent in that state
    // and appears as "0" in the idle dump further down.
    const std::string scheduled = ovTestDumpText([&](OvAuditDump& d) { consolidator->dump(d); });
    const std::string time = ovToOsString(formatTime(OvTestMillisClock::kStart / 1000, "%m/%d/%y %H:%M:%S"));
    // The threshold is the hold time: 500 after the first event, 750 after the second, which
    // follows without a gap. The attribute name is matched exactly as the dump spells it.
    EXPECT_NE(std::string::npos, scheduled.find("<consolidator threshold=\"750\" last_enqeue=\"" + time + "\">"))
        << scheduled;
    EXPECT_EQ(std::string::npos, scheduled.find("scheduled=")) << scheduled;
    const size_t queueAt = scheduled.find("<queue size=\"2\">");
    ASSERT_NE(std::string::npos, queueAt) << scheduled;
    EXPECT_LT(scheduled.find("type=\"delete\" src=\"/V/B\""), scheduled.find("type=\"add\" dst=\"/V/A/F\""))
        << "newest first";
    EXPECT_NE(std::string::npos, scheduled.find("<tempfilter size=\"1\">")) << scheduled;
    // The status still names the folder of the first event, since the second came within 256 ms of
    // that publication.
    EXPECT_NE(std::string::npos, scheduled.find("<status dir=\"A\" latest_update=\"" + time + "\" />")) << scheduled;

    clock.advance(10000);
    runDequeues();
    const std::string idle = ovTestDumpText([&](OvAuditDump& d) { consolidator->dump(d); });
    EXPECT_NE(std::string::npos, idle.find("scheduled=\"0\"")) << idle;
    // An empty queue writes no element at all, not one with size 0.
    EXPECT_EQ(std::string::npos, idle.find("<queue")) << idle;
}

} // namespace

namespace {

// One log of what the engine is told: the dispatched events and the burst
// brackets around them, in the order they came.
struct BurstLog : OvFsEventDispatcher, OvFsWatcherListener {
    // One object is both dispatcher and listener, so events and brackets land in the same list and
    // their order relative to each other can be checked.
    void dispatchEvent(OvFsWatcherListener*, const OvFsEvent& event) override
    {
        lines.push_back(ovToOsString(event.describe()));
    }
    void beginBurst() override { lines.push_back("begin"); }
    void endBurst() override { lines.push_back("end"); }
    // Events are recorded in dispatchEvent, which does not pass them on to the listener, so these
    // handlers have nothing to add.
    void handleAdd(const OvString&, OvFsInfo&, OvFsInfo*) override {}
    void handleDelete(const OvString&, OvFsInfo*) override {}
    void handleMove(const OvString&, const OvString&, OvFsInfo&, OvFsInfo*) override {}
    void handleEdit(const OvString&, OvFsInfo&, OvFsInfo*) override {}
    void freeXattrs(const OvString&, OvFsInfo&, std::unique_ptr<OvXattrSet>, OvFsInfo*) override {}
    void rescanVolume(const OvString&) override {}

    std::vector<std::string> lines;
};

} // namespace

// The adds of one dequeue reach the engine as bursts whose saves it makes
// together; any other event is dispatched outside a burst, since the record
// it is looked up with must already hold the adds before it.
TEST(OvFsEventConsolidatorBurstTest, AddsOfOneDequeueAreBracketedAndEveryOtherEventEndsTheBurstFirst)
{
    // The events of a case are enqueued in order, and told is the complete list the log must then
    // hold.
    struct Case {
        const char* name;
        std::vector<std::string> events;
        std::vector<std::string> told;
    };
    // A burst opens at the first add and not at the start of the dequeue, so "no adds" shows no
    // brackets. The delete in the second case closes the burst before it is dispatched and the
    // next add opens another. The paths are unrelated, so nothing merges beforehand.
    const std::vector<Case> cases = {
        {"adds only", {"add /A", "add /B"}, {"begin", "add \"/A\"", "add \"/B\"", "end"}},
        {"a delete between adds",
         {"add /A", "delete /X", "add /B"},
         {"begin", "add \"/A\"", "end", "delete \"/X\"", "begin", "add \"/B\"", "end"}},
        {"no adds", {"delete /X", "delete /Y"}, {"delete \"/X\"", "delete \"/Y\""}},
        {"a move after adds",
         {"add /A", "add /B", "move /P /Q"},
         {"begin", "add \"/A\"", "add \"/B\"", "end", "move \"/P\" \"/Q\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OvTestMillisClock clock;
        OvFsTestFsThread fsThread;
        OvManualTaskManager fs{&fsThread};
        BurstLog log;
        // The log is passed twice, first as the listener that gets the brackets and then as the
        // dispatcher.
        auto consolidator = std::make_unique<OvFsEventConsolidator>(&log, &log, &fs);
        for (const std::string& event : c.events)
            consolidator->enqueue(ovTestFsEvent(event).release());
        clock.advance(10000);
        // A single task is enough, as no case has more than the 15 events one task sends; the
        // closing "end" must therefore come within that same task.
        ASSERT_TRUE(ovRunOneManualTask(fs));
        EXPECT_EQ(c.told, log.lines);
    }
}
