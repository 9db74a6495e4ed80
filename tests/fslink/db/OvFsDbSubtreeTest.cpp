// Subtrees of the local file database: batched deletes and renames, the
// descendant query with its exclusions, and the unreconciled entries, on a
// real "fslink.db" in a temp data directory.
#include "OvFsDb.h"

#include <chrono>
#include <cwctype>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvFsDbEnumListener.h"
#include "OvFsDbTestUtil.h"
#include "OvFsExclusionTestOp.h"
#include "OvFsLocalExclusionSet.h"
#include "OvLog.h"
#include "OvTestLogCapture.h"

namespace {

// Zero padding to three digits makes key order equal numeric order up to i = 999, which the
// ordered path lists expected by the query tests rely on. Index 3 in "/DOCS" gives
// "/DOCS/F003.TXT".
OvString subtreeChildPath(const OvString& folder, int i)
{
    wchar_t name[32];
    swprintf(name, 32, L"/F%03d.TXT", i);
    return folder + name;
}

// A valid dsid of its own for each path.
OvString subtreeDsId(const OvString& path)
{
    // The whole path goes into the id, so files of the same name in different folders stay
    // distinct: "/DOCS/F003.TXT" becomes "/ov/7/x_docs_f003_txt". Paths that differ only in case,
    // or in '/', '.' and '_', would share one id.
    OvString unique = path;
    for (wchar_t& c : unique)
        c = (c == L'/' || c == L'.') ? L'_' : static_cast<wchar_t>(towlower(c));
    return L"/ov/7/x" + unique;
}

// GoogleTest builds a new fixture for each test, so each one starts with its own directory and an
// empty database. The base declares the directory before db, so db is destroyed first, while its
// file's directory still exists.
class OvFsDbSubtreeTest : public ::testing::Test, protected OvFsDbTestBase {
protected:
    // A fatal failure here keeps the test body from running on a database that did not open.
    void SetUp() override { ASSERT_TRUE(db.initialize()); }

    // The folder's own record and count files below it.
    void fillFolder(const OvString& folder, int count)
    {
        OvFsInfo self = ovTestFsEntry(folder, subtreeDsId(folder), true);
        // ASSERT returns from this helper only. The test is marked failed, but its body carries on
        // after the call.
        ASSERT_EQ(OV_DB_SUCCESS, db.saveFileRecord(self));
        for (int i = 0; i < count; ++i) {
            const OvString path = subtreeChildPath(folder, i);
            OvFsInfo info = ovTestFsEntry(path, subtreeDsId(path));
            ASSERT_EQ(OV_DB_SUCCESS, db.saveFileRecord(info));
        }
    }

    // Any status but success reads as absent, so a failed look-up cannot be told from a missing
    // record here.
    bool has(const OvString& path)
    {
        std::unique_ptr<OvFsInfo> out;
        return db.get(path, out) == OV_DB_SUCCESS;
    }

    // Counts messages that contain the text, not occurrences, so a line repeating the text still
    // adds one.
    size_t countLines(const OvTestLogCapture& capture, const OvString& text)
    {
        size_t n = 0;
        for (const OvString& line : capture.messages())
            if (line.find(text) != OvString::npos)
                ++n;
        return n;
    }
};

// Keeps paths in the order they are handed over, so comparing with a vector checks the order as
// well as the content.
class FsPathsListener : public OvFsDbEnumListener {
public:
    void handleFsInfo(std::unique_ptr<OvFsInfo> info) override { paths.push_back(info->getFsPath()); }
    std::vector<OvString> paths;
};

TEST_F(OvFsDbSubtreeTest, DeleteRunsInBatchesAndKeepsTheFolderAndExcludedRecords)
{
    fillFolder(L"/DOCS", 150);
    fillFolder(L"/DOCS/KEEP", 5);
    // Shares the prefix "/DOCS" without lying below it; its records must survive a delete that
    // matches whole path components.
    fillFolder(L"/DOCSX", 2);
    OvFsLocalExclusionSet exclusions;
    exclusions.add(L"/DOCS/KEEP");

    OvTestLogCapture log(ovGetLogger(L"fslink.db"), 8);
    // The folder is given in lower case while the records were saved in upper case: keys are
    // matched folded, but the log lines below keep the caller's spelling.
    ASSERT_EQ(OV_DB_SUCCESS, db.deleteDescendants(L"/docs", &exclusions));
    // The processed figure is the total before the batch: 64 + 64 + 22 = 150 rows, then an empty
    // batch ends the loop. The six records at and below "/DOCS/KEEP" appear in no batch size, so
    // excluded rows are not counted as processed.
    const std::vector<OvString> batches = {
        L"loaded new batch of 64 descendants of \"/docs\" with status 0 after processed 0",
        L"loaded new batch of 64 descendants of \"/docs\" with status 0 after processed 64",
        L"loaded new batch of 22 descendants of \"/docs\" with status 0 after processed 128",
        L"loaded new batch of 0 descendants of \"/docs\" with status 0 after processed 150",
    };
    for (const OvString& line : batches)
        EXPECT_EQ(1u, countLines(log, line)) << std::string(line.begin(), line.end());
    // Three is the number of batches that had rows; the open bound lets further commits pass.
    EXPECT_GE(countLines(log, L"committing residuary transaction after"), 3u);

    EXPECT_TRUE(has(L"/DOCS"));
    EXPECT_TRUE(has(L"/DOCS/KEEP"));
    EXPECT_TRUE(has(subtreeChildPath(L"/DOCS/KEEP", 4)));
    EXPECT_TRUE(has(subtreeChildPath(L"/DOCSX", 1)));
    for (int i = 0; i < 150; ++i)
        ASSERT_FALSE(has(subtreeChildPath(L"/DOCS", i))) << i;
}

TEST_F(OvFsDbSubtreeTest, RenameRefusesItsOwnSubtreeAndMovesUnderFoldedKeys)
{
    fillFolder(L"/DOCS", 3);
    fillFolder(L"/DOCS/SUB", 1);
    struct Case {
        const wchar_t* source;
        const wchar_t* target;
        OvDatabaseStatus status;
    };
    // The refused cases come first because they must leave the tree intact for the last one, which
    // really moves it. The third shows that ancestry is judged on folded paths, the second that a
    // folder counts as its own subtree. "/docs2" merely starts with the same letters and is
    // allowed.
    const std::vector<Case> cases = {
        {L"/DOCS", L"/DOCS/SUB", OV_DB_UNSUPPORTED},
        {L"/DOCS", L"/DOCS", OV_DB_UNSUPPORTED},
        {L"/docs", L"/DOCS/sub/deeper", OV_DB_UNSUPPORTED},
        {L"/DOCS", L"/docs2", OV_DB_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(OvString(c.source) + L" -> " + c.target);
        OvTestLogCapture log(ovGetLogger(L"fslink.db"), 5);
        EXPECT_EQ(c.status, db.renameDescendants(c.source, c.target));
        if (c.status == OV_DB_UNSUPPORTED) {
            EXPECT_TRUE(log.contains(L"Trying to rename to descendant from \"" + OvString(c.source) + L"\" to \"" +
                                     c.target + L"\""));
        }
    }
    // Only descendants move; the folder's own record stays where it was.
    EXPECT_TRUE(has(L"/DOCS"));
    EXPECT_FALSE(has(subtreeChildPath(L"/DOCS", 0)));
    EXPECT_FALSE(has(L"/DOCS/SUB"));
    std::unique_ptr<OvFsInfo> out;
    EXPECT_TRUE(has(L"/DOCS2/SUB/F000.TXT"));
    // The target was given as "/docs2", yet both the key and the path stored in the record come
    // out folded as "/DOCS2".
    ASSERT_EQ(OV_DB_SUCCESS, db.get(L"/DOCS2/F002.TXT", out));
    EXPECT_EQ(OvString(L"/DOCS2/F002.TXT"), out->getFsPath());
    // The dsid follows the record to its new key.
    ASSERT_EQ(OV_DB_SUCCESS, db.getByDsId(OvDsId(subtreeDsId(L"/DOCS/SUB")), out));
    EXPECT_EQ(OvString(L"/DOCS2/SUB"), out->getFsPath());
}

// A descendant that cannot be moved stays under its old key, the others
// move, and the run ends instead of fetching that one again forever.
TEST_F(OvFsDbSubtreeTest, RenameEndsWhenOnlyUnmovableDescendantsRemain)
{
    fillFolder(L"/DOCS", 150);
    const OvString stuck = subtreeChildPath(L"/DOCS", 3);
    // The wrapper compares the exact key string, so the entry must be spelled as the database is
    // asked to remove it. The returned pointer is borrowed; db owns the wrapper.
    failing()->failRemoves.insert(stuck);
    OvTestLogCapture log(ovGetLogger(L"fslink.db"), 5);
    EXPECT_EQ(OV_DB_UNSUPPORTED, db.renameDescendants(L"/DOCS", L"/MOVED"));
    EXPECT_TRUE(log.contains(L"failed removing descendant \"" + stuck + L"\" for rename with status 3"));
    // Once the other 149 have moved, each fetch would return the stuck row alone. A batch that
    // changes nothing is what stops the loop.
    EXPECT_TRUE(log.contains(L"no descendant of \"/DOCS\" changed in a batch of 1 rows"));
    EXPECT_TRUE(has(stuck));
    // The failed removal must not leave a copy under the new key, or the record would exist twice.
    EXPECT_FALSE(has(subtreeChildPath(L"/MOVED", 3)));
    int moved = 0;
    for (int i = 0; i < 150; ++i)
        moved += has(subtreeChildPath(L"/MOVED", i)) ? 1 : 0;
    EXPECT_EQ(149, moved);
}

// A batch keeps the other writers out, not the readers: a look-up made while
// a batch has moved a descendant in its open transaction answers without
// waiting for the batch, from the last committed state, where the descendant
// is under its old key alone.
TEST_F(OvFsDbSubtreeTest, ReadersDoNotWaitForABatchAndSeeEachRecordOnce)
{
    fillFolder(L"/DOCS", 3);
    class MovingProbe : public OvFsDb::Functor {
    public:
        explicit MovingProbe(OvFsDb& db) : m_db(db) {}
        OvDatabaseStatus apply(OvFsInfo& info, OvTxn& txn) override
        {
            const OvString oldPath = info.getFsPath();
            // Drops the five characters of "/DOCS", so "/DOCS/F000.TXT" becomes "/MOVED/F000.TXT".
            // The probe works only for that root.
            const OvString newPath = L"/MOVED" + oldPath.substr(5);
            info.setFsPath(newPath);
            OvRecord record = ovTestFsRecord(info);
            // Both writes go through the batch's transaction, so until it commits other readers
            // must see neither the new key nor the removal.
            EXPECT_EQ(OV_DB_SUCCESS, m_db.getDatabase()->saveRecord(OvPath(newPath, L'/'), record, &txn));
            EXPECT_EQ(OV_DB_SUCCESS, m_db.getDatabase()->remove(OvPath(oldPath, L'/'), &txn));
            // The look-up needs a thread of its own: on this one it could not be timed while the
            // batch is open. The explicit async policy matters, since a deferred task would not
            // start and wait_for would never report it ready.
            auto probe = std::async(std::launch::async, [&] {
                std::unique_ptr<OvFsInfo> out;
                return std::make_pair(m_db.get(oldPath, out), m_db.get(newPath, out));
            });
            if (probe.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
                ADD_FAILURE() << "a look-up waited for the batch at " << ovToOsString(oldPath);
                return OV_DB_SUCCESS;
            }
            seen.push_back(probe.get());
            return OV_DB_SUCCESS;
        }
        // One pair for each visited entry: the status under the old key, then under the new one,
        // both taken before the batch commits.
        std::vector<std::pair<OvDatabaseStatus, OvDatabaseStatus>> seen;

    private:
        OvFsDb& m_db;
    };
    MovingProbe probe(db);
    EXPECT_EQ(OV_DB_SUCCESS, db.forEachDescendant(L"/DOCS", nullptr, probe));
    const std::pair<OvDatabaseStatus, OvDatabaseStatus> oldKeyOnly{OV_DB_SUCCESS, OV_DB_NOT_FOUND};
    // Exactly three pairs also shows that each file was visited once and the "/DOCS" record itself
    // was not.
    EXPECT_EQ(decltype(probe.seen)(3, oldKeyOnly), probe.seen);
    // With the enumeration over, the moves are committed and the same look-ups give the opposite
    // answers.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(has(subtreeChildPath(L"/DOCS", i)));
        EXPECT_TRUE(has(subtreeChildPath(L"/MOVED", i)));
    }
}

TEST_F(OvFsDbSubtreeTest, QueryDescendantsPassesRootExclusionsAndEarlierPaths)
{
    fillFolder(L"/DOCS", 4);
    fillFolder(L"/DOCS/SKIP", 1);
    OvFsLocalExclusionSet exclusions;
    exclusions.add(L"/DOCS/SKIP");
    FsPathsListener all;
    // Neither the root's own record nor that of the excluded folder is handed over, only the four
    // files.
    ASSERT_EQ(OV_DB_SUCCESS, db.queryDescendants(L"/docs", &exclusions, OvString(), -1, all));
    EXPECT_EQ((std::vector<OvString>{L"/DOCS/F000.TXT", L"/DOCS/F001.TXT", L"/DOCS/F002.TXT", L"/DOCS/F003.TXT"}),
              all.paths);
    FsPathsListener later;
    // The start path is exclusive, so F001 is left out. With no exclusions, "/DOCS/SKIP" and its
    // file would sort next, but the limit of 2 ends the result at F003.
    ASSERT_EQ(OV_DB_SUCCESS, db.queryDescendants(L"/DOCS", nullptr, L"/DOCS/F001.TXT", 2, later));
    EXPECT_EQ((std::vector<OvString>{L"/DOCS/F002.TXT", L"/DOCS/F003.TXT"}), later.paths);
    FsPathsListener dumped;
    ASSERT_EQ(OV_DB_SUCCESS, db.dump(L"/DOCS/SKIP", dumped));
    EXPECT_EQ((std::vector<OvString>{L"/DOCS/SKIP/F000.TXT"}), dumped.paths);
}

// Entries without a usable path are passed over, and the enumeration goes on.
TEST_F(OvFsDbSubtreeTest, RecordsWithoutAUsablePathAreSkipped)
{
    fillFolder(L"/DOCS", 2);
    OvRecord noPath;
    noPath.setObjectType(OvObjectType(L"OvFsInfo"));
    // An id of 1 is below the 5 asked for later, so the unreconciled query meets this record too.
    noPath.setUInt64Field("reco_chid", 1);
    noPath.pack();
    OvRecord textPath;
    textPath.setObjectType(OvObjectType(L"OvFsInfo"));
    // The path is stored as a string field rather than a path field, which gives the "invalid path
    // value" message instead of "record without path".
    textPath.setStringField("fs_path", L"/DOCS/TEXT");
    textPath.setUInt64Field("reco_chid", 1);
    textPath.pack();
    // Written straight to the underlying database, because saveFileRecord takes an OvFsInfo and
    // could not produce these malformed records.
    ASSERT_EQ(OV_DB_SUCCESS, db.getDatabase()->saveRecord(OvPath(L"/DOCS/NOPATH"), noPath, nullptr));
    ASSERT_EQ(OV_DB_SUCCESS, db.getDatabase()->saveRecord(OvPath(L"/DOCS/TEXT"), textPath, nullptr));
    // A path but no "fs_id": it passes the query and then does not load.
    OvRecord unloadable;
    unloadable.setObjectType(OvObjectType(L"OvFsInfo"));
    unloadable.setPathField("fs_path", OvPath(L"/DOCS/BROKEN"));
    unloadable.pack();
    ASSERT_EQ(OV_DB_SUCCESS, db.getDatabase()->saveRecord(OvPath(L"/DOCS/BROKEN"), unloadable, nullptr));

    OvTestLogCapture log(nullptr, 5);
    FsPathsListener all;
    ASSERT_EQ(OV_DB_SUCCESS, db.queryDescendants(L"/DOCS", nullptr, OvString(), -1, all));
    EXPECT_EQ((std::vector<OvString>{L"/DOCS/F000.TXT", L"/DOCS/F001.TXT"}), all.paths);
    EXPECT_TRUE(log.contains(L"record without path: "));
    EXPECT_TRUE(log.contains(L"invalid path value: "));
    EXPECT_TRUE(log.contains(L"skipped unreadable record at \"/DOCS/BROKEN\""));

    // Without this, messages left from the first query would satisfy the checks on the second.
    log.clear();
    FsPathsListener unreconciled;
    ASSERT_EQ(OV_DB_SUCCESS, db.queryUnreconciledFiles(unreconciled, 5));
    EXPECT_TRUE(unreconciled.paths.empty());
    EXPECT_TRUE(log.contains(L"record without path: "));
    EXPECT_TRUE(log.contains(L"invalid path value: "));
}

// Removes the second entry while the first is handed over, between the
// query and the reads that follow it.
class RemovingListener : public OvFsDbEnumListener {
public:
    RemovingListener(OvFsDb& db, OvString victim) : m_db(db), m_victim(std::move(victim)) {}
    void handleFsInfo(std::unique_ptr<OvFsInfo> info) override
    {
        paths.push_back(info->getFsPath());
        // The path was just added, so the size is 1 only for the first entry and the victim is
        // removed once. The removal must succeed from inside the callback, so the enumeration may
        // not block writes while handing over.
        if (paths.size() == 1) {
            EXPECT_EQ(OV_DB_SUCCESS, m_db.removeFileRecord(m_victim));
        }
    }
    std::vector<OvString> paths;

private:
    OvFsDb& m_db;
    OvString m_victim;
};

TEST_F(OvFsDbSubtreeTest, UnreconciledFilesAreStampedBelowTheIdAndStillThere)
{
    uint64_t chid = 0;
    // The lambda reads chid by reference, so assigning it before each save in the loop below
    // chooses that entry's stamp.
    db.setReconcileChidSource([&] { return chid; });
    const std::vector<std::pair<const wchar_t*, uint64_t>> entries = {
        {L"/R/NEVER", 0}, {L"/R/ONE", 1}, {L"/R/TWO", 2}, {L"/R/THREE", 3}, {L"/R/FIVE", 5}};
    for (const auto& e : entries) {
        chid = e.second;
        OvFsInfo info = ovTestFsEntry(e.first, subtreeDsId(e.first));
        ASSERT_EQ(OV_DB_SUCCESS, db.saveFileRecord(info));
    }
    OvTestLogCapture log(ovGetLogger(L"fslink.db"), 6);
    RemovingListener listener(db, L"/R/TWO");
    // The limit is strict: with 3, the stamps 1 and 2 qualify while 3 and 5 do not. "/R/TWO" is
    // found by the query but removed during the hand-over of "/R/ONE", so it is skipped rather
    // than reported.
    ASSERT_EQ(OV_DB_SUCCESS, db.queryUnreconciledFiles(listener, 3));
    // Saved with 0, the entry has no "reco_chid" and is never unreconciled.
    EXPECT_EQ((std::vector<OvString>{L"/R/ONE"}), listener.paths);
    EXPECT_TRUE(log.contains(L"unreconciled file at \"/R/ONE\""));
    EXPECT_TRUE(log.contains(L"skipped unreconciled file no more at \"/R/TWO\""));
    EXPECT_FALSE(log.contains(L"/R/NEVER"));
}

} // namespace

namespace {

// The exclusion set is named by a handle lent for one query: an operator
// loaded from a record (a query may come from a peer) names no memory of
// this process, and a handle whose lease ended names no set.
TEST(OvFsExclusionTestOpTest, HandlesNameOnlyLeasedSets)
{
    OvFsLocalExclusionSet exclusions;
    exclusions.add(L"/DOCS/SKIP");
    OvRecord inside;
    inside.setObjectType(OvObjectType(L"OvFsInfo"));
    inside.setPathField("fs_path", OvPath(L"/DOCS/SKIP/A"));
    int64_t ended;
    {
        // The inner scope ends the lease, so the handle copied to ended is stale by the time the
        // loop uses it.
        OvFsExclusionTestOp::Lease lease(&exclusions);
        OvFsExclusionTestOp op(L"/DOCS", lease.handle(), OvString());
        OvRecord form;
        op.save(form);
        OvFsExclusionTestOp loaded;
        loaded.load(form);
        // The operator went through a record and back, carrying just the handle, and still finds
        // the set while the lease lives. False means the row is excluded.
        EXPECT_FALSE(loaded.test(inside));
        ended = lease.handle();
    }
    for (int64_t handle : {ended, int64_t(0x7fff12345678), int64_t(-1)}) {
        OvRecord form;
        form.setObjectType(OvObjectType(L"OvFsExclusionTestOp.OvTestOp"));
        form.setStringField("r", L"/DOCS");
        form.setInt64Field("x", handle);
        OvFsExclusionTestOp foreign;
        foreign.load(form);
        // A handle that matches no lease excludes nothing, so the record below the root passes the
        // test.
        EXPECT_TRUE(foreign.test(inside)) << handle;
    }
}

} // namespace
