// The exclusion trie of one volume: roots and their exclusions, which events
// it lets through, how deletes and moves of marked folders carry the marks,
// the exclusion sets it builds, and what its notifier tells the scanner, the
// consolidator and the engine.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "OvFsConsolidatorTestUtil.h"
#include "OvFsExclusionNotifier.h"
#include "OvFsExclusionTrie.h"
#include "OvFsLocalExclusionSet.h"
#include "OvFsScanCanceller.h"
#include "OvLogManager.h"
#include "OvTestLogCapture.h"

namespace {

// Trie paths are relative to this key and the notifier puts it in front, so the trie's "DOCS/A"
// shows up as "/V/DOCS/A" in cancelled scans, filters and dispatched events.
const OvString kVolumeKey = L"/V/";

// Keeps the paths in call order, so a test can compare the whole list. Most tests clear it after
// their set-up, so that it holds only what the step under test cancelled.
class TrieScanRecorder : public OvFsScanCanceller {
public:
    void cancelScans(const OvString& path) override { cancelled.push_back(ovToOsString(path)); }
    std::vector<std::string> cancelled;
};

// Records each event the notifier dispatches and whether another thread
// could take the trie's mutex while it was being dispatched.
class TrieProbeDispatcher : public OvFsEventDispatcher {
public:
    // The probe needs a thread of its own: a call to the trie from this one would either block on
    // itself or, with a recursive mutex, pass and show nothing about other threads.
    void dispatchEvent(OvFsWatcherListener*, const OvFsEvent& event) override
    {
        events.push_back(ovTestDescribe(event));
        // Shared with the probe instead of kept on the stack, because a probe that is still
        // blocked after the timeout sets its value when this call has long returned.
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> probed = done->get_future();
        m_probes.emplace_back([this, done] {
            trie->isExcluded(L"PROBE");
            done->set_value();
        });
        // The wait has to end by itself. If the caller holds the trie's mutex, the probe cannot
        // finish before this function returns, so an endless wait would deadlock; the timeout
        // records false instead.
        mutexFree.push_back(probed.wait_for(std::chrono::seconds(10)) == std::future_status::ready);
    }
    // A probe that found the mutex held finishes once it is released.
    void joinProbes()
    {
        // Destroying a thread that is still joinable ends the process, so each probe is joined
        // before the vector is cleared.
        for (std::thread& probe : m_probes)
            probe.join();
        m_probes.clear();
    }

    // Must be set before the first event arrives, as the probe uses it unchecked. SetUp does that,
    // since the dispatcher is built before the trie.
    OvFsExclusionTrie* trie = nullptr;
    std::vector<std::string> events;
    // Has one entry per dispatched event, at the same index as in events.
    std::vector<bool> mutexFree;

private:
    std::vector<std::thread> m_probes;
};

// Wires a trie and its notifier to a scan recorder, a real consolidator and the probing
// dispatcher. A test drives the trie and then reads the effects on all sides: the marks through
// trieText, the filters through consolidatorDump, and the recorded scans and events.
class OvFsExclusionTrieTest : public testing::Test {
protected:
    void SetUp() override { dispatcher.trie = &trie; }
    // Runs while the trie still exists, which the probes need because they call into it.
    void TearDown() override { dispatcher.joinProbes(); }

    std::string trieText() const
    {
        std::wostringstream text;
        // The dump starts a new line before each marked folder, which is why the expected texts
        // begin with a line break. The number after the path is 1 for an included folder and 0 for
        // an excluded one.
        trie.dumpText(text);
        return ovToOsString(text.str());
    }
    std::string consolidatorDump()
    {
        return ovTestDumpText([&](OvAuditDump& d) { consolidator.dump(d); });
    }
    // The event as acceptEvent leaves it, "" when refused.
    std::string accept(const std::string& text)
    {
        // acceptEvent may rewrite the event in place, for example a move into an add, so the
        // description is made only after it has returned true.
        auto event = ovTestFsEvent(text);
        return trie.acceptEvent(*event) ? ovTestDescribe(*event) : std::string();
    }

    OvFsTestFsThread fsThread;
    OvManualTaskManager fs{&fsThread};
    OvFsTestDispatchSink consolidated;
    OvFsEventConsolidator consolidator{nullptr, &consolidated, &fs};
    TrieScanRecorder scans;
    TrieProbeDispatcher dispatcher;
    // Declared last because its notifier takes pointers to the recorder, the consolidator and the
    // dispatcher. They are built before it and destroyed after it.
    OvFsExclusionTrie trie{
        std::make_unique<OvFsExclusionNotifier>(kVolumeKey, &scans, &consolidator, &dispatcher, nullptr)};
};

} // namespace

TEST_F(OvFsExclusionTrieTest, AddRootExcludesFoldersNotAlreadyBelowAnExcludedOne)
{
    OvTestLogCapture capture(ovGetLogger(L"fs.mask.trie"), 8);
    // Slashes at either end are dropped, so "DOCS/" and "/C/" become "DOCS" and "DOCS/C". "A/B"
    // gets no mark of its own, since "A" already covers it.
    trie.addRoot(L"DOCS/", {L"A", L"A/B", L"/C/"});
    EXPECT_EQ("\n  \"DOCS\", 1\n  \"DOCS/A\", 0\n  \"DOCS/C\", 0", trieText());
    EXPECT_TRUE(capture.contains(L"skiping excluded folder \"A/B\" under \"DOCS\" because \"A\" is excluded"));
    EXPECT_TRUE(capture.contains(L"excluding \"A\" under \"DOCS\""));
    // Each new exclusion stops its scans and drops its waiting events.
    EXPECT_EQ((std::vector<std::string>{"/V/DOCS/A", "/V/DOCS/C"}), scans.cancelled);
    // Two new exclusions give two filters; the skipped "A/B" adds none.
    const std::string filtered = consolidatorDump();
    EXPECT_NE(std::string::npos, filtered.find("<tempfilter size=\"2\">")) << filtered;
    EXPECT_NE(std::string::npos, filtered.find("path=\"/V/DOCS/C\"")) << filtered;
    EXPECT_TRUE(dispatcher.events.empty());

    // Added again, the root keeps its exclusions and stops nothing twice.
    scans.cancelled.clear();
    // "C" is missing from this second list and yet stays excluded: addRoot only adds marks. Taking
    // one away needs updateExclusions.
    trie.addRoot(L"DOCS", {L"A"});
    EXPECT_EQ("\n  \"DOCS\", 1\n  \"DOCS/A\", 0\n  \"DOCS/C\", 0", trieText());
    EXPECT_TRUE(scans.cancelled.empty());
}

TEST_F(OvFsExclusionTrieTest, IsExcludedByTheDeepestMarkedFolder)
{
    trie.addRoot(L"DOCS", {L"A"});
    // Puts an included folder below an excluded one, so that the marks alternate on the way down:
    // DOCS included, DOCS/A excluded, DOCS/A/N included.
    trie.addRoot(L"DOCS/A/N", {});
    struct Case {
        const wchar_t* path;
        bool excluded;
    };
    // The nearest marked folder at or above the path decides, and only whole folder names count.
    // DOCS/AB is not below DOCS/A, so DOCS includes it; DOCS/A/NX is not below DOCS/A/N, so DOCS/A
    // excludes it. A path with no mark above it, such as DOC or the empty one, is excluded.
    const Case cases[] = {
        {L"DOCS", false},     {L"DOCS/", false},      {L"DOCS/X", false},     {L"DOCS/A", true},
        {L"DOCS/A/X", true},  {L"DOCS/AB", false},    {L"DOCS/A/N", false},   {L"DOCS/A/N/X", false},
        {L"DOCS/A/NX", true}, {L"OTHER/X", true},     {L"DOC", true},         {L"", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.excluded, trie.isExcluded(c.path)) << ovToOsString(c.path);
}

TEST_F(OvFsExclusionTrieTest, EventsAcceptedTrimmedOrDroppedByWhereTheyHappen)
{
    trie.addRoot(L"DOCS", {L"A", L"B"});
    struct Case {
        const char* event;
        const char* accepted;  // "" refused
    };
    // Each end of a move is judged by itself. Only the target included gives an add that keeps the
    // data flag, only the source included gives a delete, both included leave the move as it is,
    // and neither refuses it.
    const Case cases[] = {
        {"add DOCS/F", "add \"DOCS/F\""},
        {"edit|data DOCS/F", "edit|data \"DOCS/F\""},
        {"add DOCS/A/F", ""},
        {"edit OTHER/F", ""},
        {"delete DOCS/F", "delete \"DOCS/F\""},
        {"delete DOCS/A/F", ""},
        {"delete OTHER/F", ""},
        {"move DOCS/F DOCS/G", "move \"DOCS/F\" \"DOCS/G\""},
        // Out of an excluded folder into the root: the engine sees it appear.
        {"move|data DOCS/A/F DOCS/F", "add|data \"DOCS/F\""},
        {"move DOCS/F DOCS/A/F", "delete \"DOCS/F\""},
        {"move DOCS/F OTHER/F", "delete \"DOCS/F\""},
        {"move DOCS/A/F DOCS/B/F", ""},
        {"move DOCS/A/F OTHER/F", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.accepted, accept(c.event)) << c.event;
    // None of these touched a marked folder.
    EXPECT_EQ("\n  \"DOCS\", 1\n  \"DOCS/A\", 0\n  \"DOCS/B\", 0", trieText());
}

TEST_F(OvFsExclusionTrieTest, DeletedOrMovedMarkedFoldersTakeTheirMarksAlong)
{
    trie.addRoot(L"DOCS", {L"A"});
    trie.addRoot(L"DOCS/N", {L"E"});
    OvTestLogCapture capture(ovGetLogger(L"fs.mask.trie"), 8);

    // Accepting this event also changes the trie: the marks on DOCS, DOCS/A, DOCS/N and DOCS/N/E
    // are all renamed. The later steps therefore depend on the order of these calls.
    EXPECT_EQ("move \"DOCS\" \"DOCS2\"", accept("move DOCS DOCS2"));
    EXPECT_EQ("\n  \"DOCS2\", 1\n  \"DOCS2/A\", 0\n  \"DOCS2/N\", 1\n  \"DOCS2/N/E\", 0", trieText());
    EXPECT_TRUE(capture.contains(
        L"accepting move \"DOCS\" \"DOCS2\" because of nested roots or excluded folders. trie is now\n  \"DOCS2\", 1"));
    // The old name has no mark left, so it is refused like any path outside the roots.
    EXPECT_EQ("", accept("add DOCS/X"));
    EXPECT_EQ("add \"DOCS2/X\"", accept("add DOCS2/X"));

    // A folder that only holds a mark moves it too.
    EXPECT_EQ("", accept("add DOCS2/N/E/F"));
    EXPECT_EQ("move \"DOCS2/N\" \"DOCS2/M\"", accept("move DOCS2/N DOCS2/M"));
    EXPECT_EQ("add \"DOCS2/M/F\"", accept("add DOCS2/M/F"));
    EXPECT_EQ("", accept("add DOCS2/M/E/F"));

    // Deleting the excluded folder itself is accepted and unmarks it.
    EXPECT_EQ("delete \"DOCS2/A\"", accept("delete DOCS2/A"));
    // With its own mark gone, the folder falls back to the nearest one above, the included DOCS2.
    EXPECT_EQ("add \"DOCS2/A/F\"", accept("add DOCS2/A/F"));

    // Takes the remaining marks below with it, those of DOCS2/M and DOCS2/M/E, which leaves the
    // trie empty and every later event refused.
    EXPECT_EQ("delete \"DOCS2\"", accept("delete DOCS2"));
    EXPECT_TRUE(trie.empty()) << trieText();
    EXPECT_TRUE(capture.contains(L"accepting delete \"DOCS2\" because of nested roots or excluded folders"));
    EXPECT_EQ("", accept("add DOCS2/X"));
}

TEST_F(OvFsExclusionTrieTest, UpdateExclusionsAnnouncesTheFolderIncludedAgainOutsideTheMutex)
{
    trie.addRoot(L"DOCS", {L"A", L"KEEP"});
    trie.addRoot(L"DOCS/N", {});
    scans.cancelled.clear();
    OvTestLogCapture capture(ovGetLogger(L"fs.mask.trie"), 8);

    // The new list is compared with the marks: B is new and gets excluded, A is no longer listed
    // and is included again, KEEP is in both and stays untouched, and N is a root and keeps its
    // state.
    trie.updateExclusions(L"DOCS", {L"B", L"KEEP", L"N"});

    EXPECT_EQ("\n  \"DOCS\", 1\n  \"DOCS/B\", 0\n  \"DOCS/KEEP\", 0\n  \"DOCS/N\", 1", trieText())
        << "a nested root is never excluded";
    ASSERT_EQ(std::vector<std::string>{"add \"/V/DOCS/A\""}, dispatcher.events);
    // The notifier must dispatch after the trie has let go of its mutex, or a listener waiting for
    // another thread that asks the trie would hang.
    EXPECT_EQ(std::vector<bool>{true}, dispatcher.mutexFree) << "the add was dispatched inside the trie's mutex";
    EXPECT_EQ(std::vector<std::string>{"/V/DOCS/B"}, scans.cancelled);
    const std::string filtered = consolidatorDump();
    EXPECT_NE(std::string::npos, filtered.find("path=\"/V/DOCS/B\"")) << filtered;
    EXPECT_TRUE(capture.contains(L"unexcluding \"A\" under \"DOCS\" and scheduling it for scan"));
    EXPECT_TRUE(capture.contains(L"found in trie \"N\": included"));
    EXPECT_FALSE(trie.isExcluded(L"DOCS/A/X"));
    EXPECT_TRUE(trie.isExcluded(L"DOCS/B/X"));
}

TEST_F(OvFsExclusionTrieTest, RootOperationsOnWhatIsNoRootChangeNothing)
{
    trie.addRoot(L"DOCS", {L"A"});
    const std::string before = trieText();
    scans.cancelled.clear();
    OvTestLogCapture capture(ovGetLogger(L"fs.mask.trie"), 6);
    struct Case {
        bool update;  // else remove
        const wchar_t* root;
        const wchar_t* line;
    };
    // The matched count is in characters, not folders: "DOCS/AB" shares the six of "DOCS/A". "DOC"
    // lies wholly within a stored path but carries no mark, so it is reported as unset and not as
    // missing.
    const Case cases[] = {
        {true, L"OTHER", L"failed to update exclude list under \"OTHER\" not found in trie (matched 0 chars)"},
        {true, L"DOCS/AB", L"failed to update exclude list under \"DOCS/AB\" not found in trie (matched 6 chars)"},
        {true, L"DOCS/A", L"failed to update exclude list under \"DOCS/A\" excluded in trie"},
        {true, L"DOC", L"failed to update exclude list under \"DOC\" unset in trie"},
        {false, L"OTHER/", L"failed to remove root at \"OTHER\" not found in trie (matched 0 chars)"},
        {false, L"DOCS/A", L"failed to remove root at \"DOCS/A\" excluded in trie"},
    };
    for (const Case& c : cases) {
        if (c.update)
            trie.updateExclusions(c.root, {L"X"});
        else
            trie.removeRoot(c.root);
        EXPECT_TRUE(capture.contains(c.line)) << ovToOsString(c.line);
    }
    EXPECT_EQ(before, trieText());
    EXPECT_TRUE(scans.cancelled.empty());
    EXPECT_TRUE(dispatcher.events.empty());
}

TEST_F(OvFsExclusionTrieTest, RemovedRootLeavesNestedRootsAndStaysOutOfItsEnclosingRoot)
{
    trie.addRoot(L"USERS/U", {L"T"});
    trie.addRoot(L"USERS/U/PICS", {L"RAW"});
    trie.addRoot(L"USERS/U/PICS/KIDS", {});
    scans.cancelled.clear();
    OvTestLogCapture capture(ovGetLogger(L"fs.mask.trie"), 8);

    // Dropping the mark on PICS would let the enclosing root USERS/U take the folder over, so it
    // turns from included to excluded. RAW needs no mark below it any more, while the nested root
    // KIDS keeps its own.
    trie.removeRoot(L"USERS/U/PICS");
    EXPECT_TRUE(capture.contains(L"unexcluding \"RAW\" under removed root \"USERS/U/PICS\""));
    EXPECT_TRUE(capture.contains(L"excluding root \"USERS/U/PICS\" all its subfolders were unexcluded, under "
                                 L"ancestor root \"USERS/U\""));
    EXPECT_EQ("\n  \"USERS/U\", 1\n  \"USERS/U/PICS\", 0\n  \"USERS/U/PICS/KIDS\", 1\n  \"USERS/U/T\", 0",
              trieText());
    EXPECT_EQ(std::vector<std::string>{"/V/USERS/U/PICS"}, scans.cancelled);
    EXPECT_EQ("", accept("add USERS/U/PICS/F"));
    EXPECT_EQ("add \"USERS/U/PICS/KIDS/F\"", accept("add USERS/U/PICS/KIDS/F"));

    // No root encloses this one, so its mark is removed instead of turned into an exclusion, and
    // the exclusions T and PICS go with it.
    trie.removeRoot(L"USERS/U");
    EXPECT_TRUE(capture.contains(L"removing root \"USERS/U\" after all its subfolders were unexcluded"));
    EXPECT_TRUE(capture.contains(L"unexcluding \"PICS\" under removed root \"USERS/U\""));
    // A root nested deeper is the roots manager's to remove.
    EXPECT_EQ("\n  \"USERS/U/PICS/KIDS\", 1", trieText());
    // Unlike updateExclusions, removing a root announces no add for the folders whose exclusion it
    // lifts.
    EXPECT_TRUE(dispatcher.events.empty());
}

TEST_F(OvFsExclusionTrieTest, ExcludePathMarksOnlyWhatIsUnmarked)
{
    trie.addRoot(L"DOCS", {L"A"});
    scans.cancelled.clear();
    OvTestLogCapture capture(ovGetLogger(L"fs.mask.trie"), 6);
    trie.excludePath(L"DOCS/T/");
    trie.excludePath(L"DOCS/T");
    trie.excludePath(L"DOCS");
    // The whole message list is compared: the first call marks the folder, the second finds it
    // excluded already, and the third leaves the included root alone.
    EXPECT_EQ((std::vector<OvString>{L"excluding \"DOCS/T\"", L"ignoring excluded \"DOCS/T\" already excluded",
                                     L"ignoring excluded \"DOCS\" already included"}),
              capture.messages());
    EXPECT_EQ(std::vector<std::string>{"/V/DOCS/T"}, scans.cancelled);
    EXPECT_TRUE(trie.isExcluded(L"DOCS/T/X"));
}

TEST_F(OvFsExclusionTrieTest, ExclusionSetHoldsNestedRootsAndExcludedFoldersAsFullPaths)
{
    trie.addRoot(L"DOCS", {L"A", L"N/E"});
    trie.addRoot(L"DOCS/N", {L"F"});
    trie.addRoot(L"PLAIN", {});
    // The set lists what is cut out of this one root. DOCS/N is in it although the trie includes
    // that folder, because it is a root of its own.
    std::unique_ptr<OvFsLocalExclusionSet> set = trie.buildExclusionSet(L"DOCS/", kVolumeKey);
    struct Case {
        const wchar_t* path;
        bool excluded;
    };
    const Case cases[] = {
        {L"/V/DOCS/N/X", true}, {L"/V/DOCS/N", true},  {L"/V/DOCS/A", true},  {L"/V/DOCS/A/", true},
        {L"/V/DOCS/B", false},  {L"/V/DOCS", false},   {L"/V/DOCS/AB", false}, {L"/V/PLAIN/A", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.excluded, set->isExcluded(c.path)) << ovToOsString(c.path);
    EXPECT_TRUE(trie.buildExclusionSet(L"PLAIN", kVolumeKey)->empty());
    // An unknown root gives an empty set and not a null pointer, so the result can be used without
    // a check.
    EXPECT_TRUE(trie.buildExclusionSet(L"NOWHERE", kVolumeKey)->empty());
}

TEST_F(OvFsExclusionTrieTest, RootAtTheVolumeKeyItself)
{
    // With an empty root, the exclusion is stored as "A" without a leading slash, and the scanner
    // is told "/V/A".
    trie.addRoot(L"", {L"A"});
    trie.addRoot(L"A/N", {});
    // X has no mark of its own, but the root at the volume key lies above every path, so here an
    // unmarked path is included.
    EXPECT_FALSE(trie.isExcluded(L"X"));
    EXPECT_TRUE(trie.isExcluded(L"A/X"));
    EXPECT_FALSE(trie.isExcluded(L"A/N/X"));
    EXPECT_EQ(std::vector<std::string>{"/V/A"}, scans.cancelled);
    std::unique_ptr<OvFsLocalExclusionSet> set = trie.buildExclusionSet(L"", kVolumeKey);
    EXPECT_TRUE(set->isExcluded(L"/V/A/X"));
    EXPECT_FALSE(set->isExcluded(L"/V/B"));

    // An empty list lifts the exclusion of A and announces it; the nested root A/N keeps its mark,
    // even after the outer root is removed below.
    trie.updateExclusions(L"", {});
    EXPECT_EQ(std::vector<std::string>{"add \"/V/A\""}, dispatcher.events);
    trie.removeRoot(L"");
    EXPECT_EQ("\n  \"A/N\", 1", trieText());
}

TEST_F(OvFsExclusionTrieTest, DumpNamesEachMarkedFoldersState)
{
    trie.addRoot(L"DOCS", {L"A"});
    const std::string text = ovTestDumpText([&](OvAuditDump& d) { trie.dump(d); });
    EXPECT_NE(std::string::npos, text.find("<exclusion_trie>")) << text;
    EXPECT_LT(text.find("<dir path=\"DOCS\" state=\"included\" />"),
              text.find("<dir path=\"DOCS/A\" state=\"excluded\" />"))
        << text;
    OvTestLogCapture capture(ovGetLogger(L"fs.mask.trie"), 5);
    EXPECT_STREQ(L"unset", OvFsExclusionTrie::maskStateName(OvFsExclusionTrie::kUnset));
    // 7 is none of the known states; the lookup answers with a fixed name and logs the value.
    EXPECT_STREQ(L"invalid", OvFsExclusionTrie::maskStateName(7));
    EXPECT_TRUE(capture.contains(L"found invalid state 7"));
}
