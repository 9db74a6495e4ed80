// The local file database's records: look-ups by folded path, dsid and
// file-system id, saves that keep one record per dsid, removals and parent
// look-ups, on a real "fslink.db" in a temp data directory.
#include "OvFsDb.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <db_cxx.h>
#include <gtest/gtest.h>

#include "OvBdbDatabase.h"
#include "OvBdbEnvManager.h"
#include "OvCompOp.h"
#include "OvDbt.h"
#include "OvFsDbTestUtil.h"
#include "OvLog.h"
#include "OvTestLogCapture.h"

namespace {

// Each test gets its own database, directory and failing wrapper from OvFsDbTestBase; the
// protected base lets test bodies reach them, since a body is a class derived from this fixture.
// Tests drive the database through its public calls and then check three things: the returned
// status, what a fresh look-up gives back, and the captured log text.
class OvFsDbRecordsTest : public ::testing::Test, protected OvFsDbTestBase {
protected:
    // A fatal assertion here ends the test before its body runs, so no body has to check that the
    // database is open.
    void SetUp() override { ASSERT_TRUE(db.initialize()); }

    // Built with the fixture, before SetUp, so it also holds what initialize logs. Text from
    // earlier steps stays until clear is called, which matters wherever a check looks for a line
    // that an earlier step could also have logged.
    OvTestLogCapture log{ovGetLogger(L"fslink.db"), 8};
};

// True when one captured message holds both fragments. Two separate contains calls would also pass
// if each fragment sat in a different message.
bool capturedLineContains(const OvTestLogCapture& capture, const OvString& a, const OvString& b)
{
    for (const OvString& line : capture.messages())
        if (line.find(a) != OvString::npos && line.find(b) != OvString::npos)
            return true;
    return false;
}

TEST_F(OvFsDbRecordsTest, SaveOfAStoredDsIdMovesItsRecordAndFoldedLookUpsFindIt)
{
    // The path and dsid are chosen so that the second save shares the dsid but not the path. The
    // save must therefore find the stored record by dsid, remove it under OLD.TXT and write it
    // under NEW.TXT, and the logged diff must name just the two fields that differ.
    OvFsInfo first = ovTestFsEntry(L"/SYNC/OLD.TXT", L"/ov/7/a");
    ASSERT_EQ(OV_DB_SUCCESS, db.saveFileRecord(first));
    OvFsInfo moved = ovTestFsEntry(L"/SYNC/NEW.TXT", L"/ov/7/a");
    moved.setFileKey(L"k2");
    ASSERT_EQ(OV_DB_SUCCESS, db.saveFileRecord(moved));
    EXPECT_TRUE(log.contains(L"Updating fsdb; diffs are (FsPath | FileKey):"));

    std::unique_ptr<OvFsInfo> out;
    EXPECT_EQ(OV_DB_NOT_FOUND, db.get(L"/SYNC/OLD.TXT", out));
    // The look-up uses lower case while the stored key is upper case; the path handed back is the
    // stored one, not the one asked for.
    ASSERT_EQ(OV_DB_SUCCESS, db.get(L"/sync/new.txt", out));
    EXPECT_EQ(OvString(L"/SYNC/NEW.TXT"), out->getFsPath());
    EXPECT_EQ(OvString(L"k2"), out->getFileKey());
    ASSERT_EQ(OV_DB_SUCCESS, db.getByDsId(OvDsId(L"/ov/7/a"), out));
    EXPECT_EQ(OvString(L"/SYNC/NEW.TXT"), out->getFsPath());
    // This text starts the line logged when a dsid leads to more than one record, so its absence
    // shows that the move left no second record behind.
    EXPECT_FALSE(log.contains(L"getFsInfo: received"));
}

// Every entry of an index file of the open database, read through a handle
// of its own: the index key as text (a dsid's path, a number's decimal) and
// the primary key it leads to.
std::multimap<OvString, OvString> fsDbIndexEntries(OvFsDb& db, const char* file, bool pathKeys)
{
    // The cast is unchecked, so this helper must be given an open database whose object really is
    // an OvBdbDatabase.
    auto* bdb = static_cast<OvBdbDatabase*>(db.getDatabase());
    // The handle joins the database's own environment and so shares its page cache. Changes not
    // yet written out to the index file are seen, and no flush or close is needed before reading.
    Db index(OvBdbEnvManager::instance().getDbEnv(bdb->getEnv()), DB_CXX_NO_EXCEPTIONS);
    // Must be set before the open. Sorted duplicates let one index key lead to several primary
    // keys, as when records on two volumes have the same fs id.
    index.set_flags(DB_DUPSORT);
    std::multimap<OvString, OvString> entries;
    // The file name is passed twice because the database inside the file bears the same name.
    // Read-only opening without a create flag means that a missing index is an error, not a new
    // empty one.
    if (index.open(nullptr, file, file, DB_BTREE, DB_RDONLY | DB_THREAD, 0) != 0) {
        // The empty result returned next would satisfy a caller that expects an empty index, so
        // the failure is recorded here to make the test fail anyway.
        ADD_FAILURE() << "cannot open " << file;
        return entries;
    }
    // The file is opened as a plain B-tree and is not associated with the primary database. That
    // is why the cursor yields the stored primary key as its data; through an associated index it
    // would yield the primary record.
    Dbc* cursor = nullptr;
    if (index.cursor(nullptr, &cursor, 0) == 0) {
        Dbt key;
        Dbt primary;
        while (cursor->get(&key, &primary, DB_NEXT) == 0)
            entries.emplace(pathKeys ? OvDbt::toPath(key).getPath() : std::to_wstring(OvDbt::toInt64(key)),
                            OvDbt::toPath(primary).getPath());
        // Berkeley DB wants cursors closed before the handle they were opened on.
        cursor->close();
    }
    index.close(0);
    return entries;
}

// A save that changes an entry's path or its indexed values leaves each
// index exactly the new entry's key, leading to the new path: the old keys
// are dropped inside the save's transaction (the old path's removal, or the
// overwrite of the same path).
TEST_F(OvFsDbRecordsTest, SaveThatChangesKeysLeavesEachIndexOnlyTheNewOnes)
{
    struct Case {
        const char* name;
        const wchar_t* dsid;
        const wchar_t* firstPath;
        int64_t firstFsId;
        const wchar_t* secondPath;
        int64_t secondFsId;
    };
    // One database serves all three cases in turn, so each must leave the indexes empty for the
    // next. Together they change the path alone, the fs id alone, and both.
    const Case cases[] = {
        {"moved", L"/ov/7/m", L"/SYNC/OLD.TXT", 5, L"/SYNC/NEW.TXT", 5},
        {"in place with a new fs id", L"/ov/7/s", L"/SYNC/SAME.TXT", 5, L"/SYNC/SAME.TXT", 6},
        {"moved with a new fs id", L"/ov/7/f", L"/SYNC/A.TXT", 7, L"/SYNC/SUB/A.TXT", 8},
    };
    uint64_t chid = 0;
    // The source captures chid by reference, so assigning to it is enough to change the stamp of
    // the next save.
    db.setReconcileChidSource([&] { return chid; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OvString dsid = c.dsid;
        chid = 10;
        OvFsInfo first = ovTestFsEntry(c.firstPath, dsid, false, c.firstFsId);
        ASSERT_EQ(OV_DB_SUCCESS, db.saveFileRecord(first));
        // Comparing the whole index proves two things: the old key really was there, so its later
        // absence means something, and the case before left nothing behind.
        EXPECT_EQ((std::multimap<OvString, OvString>{{std::to_wstring(c.firstFsId), c.firstPath}}),
                  fsDbIndexEntries(db, "fsid.db", false));

        chid = 11;
        OvFsInfo second = ovTestFsEntry(c.secondPath, dsid, false, c.secondFsId);
        ASSERT_EQ(OV_DB_SUCCESS, db.saveFileRecord(second));
        EXPECT_EQ((std::multimap<OvString, OvString>{{dsid, c.secondPath}}), fsDbIndexEntries(db, "dsid.db", true));
        // For the in-place case the index held 5 leading to SAME.TXT and must now hold just 6
        // leading to it. A save that added keys without dropping the old ones would give both
        // entries and fail the comparison.
        EXPECT_EQ((std::multimap<OvString, OvString>{{std::to_wstring(c.secondFsId), c.secondPath}}),
                  fsDbIndexEntries(db, "fsid.db", false));
        // The first save was stamped 10 and the second 11, so a leftover 10 would show here even
        // when the fs id did not change.
        EXPECT_EQ((std::multimap<OvString, OvString>{{L"11", c.secondPath}}),
                  fsDbIndexEntries(db, "reco_chid.db", false));
        std::unique_ptr<OvFsInfo> out;
        ASSERT_EQ(OV_DB_SUCCESS, db.getByDsId(OvDsId(dsid), out));
        EXPECT_EQ(OvString(c.secondPath), out->getFsPath());
        // The first case keeps fs id 5, where a look-up would rightly succeed, so the old id is
        // asked for only when it changed.
        if (c.firstFsId != c.secondFsId) {
            EXPECT_EQ(OV_DB_NOT_FOUND, db.getByFsId(OvString(), c.firstFsId, out));
        }

        ASSERT_EQ(OV_DB_SUCCESS, db.removeFileRecord(c.secondPath));
        EXPECT_TRUE(fsDbIndexEntries(db, "dsid.db", true).empty());
    }
}

TEST_F(OvFsDbRecordsTest, TwoRecordsOfOneDsIdGiveTheFirstAndLogTheOther)
{
    // The records go straight into the underlying database because saveFileRecord would remove the
    // first one when the second arrives with the same dsid.
    OvDatabase& raw = *db.getDatabase();
    for (const wchar_t* path : {L"/SYNC/A", L"/SYNC/B"}) {
        OvRecord record = ovTestFsRecord(ovTestFsEntry(path, L"/ov/7/twin"));
        ASSERT_EQ(OV_DB_SUCCESS, raw.saveRecord(OvPath(path), record, nullptr));
    }
    std::unique_ptr<OvFsInfo> out;
    ASSERT_EQ(OV_DB_SUCCESS, db.getByDsId(OvDsId(L"/ov/7/twin"), out));
    EXPECT_EQ(OvString(L"/SYNC/A"), out->getFsPath());
    // The main record and the extra one are parts of a single multi-line message, hence the search
    // for both fragments in one message.
    EXPECT_TRUE(capturedLineContains(log, L"getFsInfo: received 2 results: main=[FsPath: /SYNC/A", L"\n  [FsPath: /SYNC/B"));
}

TEST_F(OvFsDbRecordsTest, InvalidSavesAndAClosedDatabaseAreRefused)
{
    struct Case {
        const char* name;
        OvFsInfo info;
        OvDatabaseStatus status;
        const wchar_t* line;
    };
    // Each entry is wrong in one respect and valid in the other, so the logged line shows which
    // check refused it. The comma after the empty FsPath pins down that the path was printed as
    // empty.
    const std::vector<Case> cases = {
        {"InvalidDsId", ovTestFsEntry(L"/SYNC/X", L""), OV_DB_UNSUPPORTED, L"Trying to save invalid dsid in fsdb: [FsPath: /SYNC/X"},
        {"EmptyPath", ovTestFsEntry(L"", L"/ov/7/x"), OV_DB_UNSUPPORTED, L"Trying to save invalid fspath in fsdb: [FsPath: ,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // saveFileRecord takes a modifiable entry and can write its stamp into it, so the constant
        // case is copied first.
        OvFsInfo info = c.info;
        EXPECT_EQ(c.status, db.saveFileRecord(info));
        EXPECT_TRUE(log.contains(c.line));
    }

    // Constructed but never initialized, so it stays closed. Its calls must answer with a status
    // and leave the output pointer null.
    OvFsDb closed(OvPath(dir.wfile("other.db")), nullptr);
    OvFsInfo info = ovTestFsEntry(L"/SYNC/X", L"/ov/7/x");
    std::unique_ptr<OvFsInfo> out;
    EXPECT_FALSE(closed.isOpen());
    EXPECT_EQ(OV_DB_NOT_OPEN, closed.saveFileRecord(info));
    EXPECT_TRUE(log.contains(L"saveFileRecord: db is not open"));
    // The next expected text is also part of the line that the refused save just logged; without
    // clearing, the check after get would pass whatever get did.
    log.clear();
    EXPECT_EQ(OV_DB_NOT_OPEN, closed.get(L"/SYNC/X", out));
    EXPECT_TRUE(log.contains(L"db is not open"));
    EXPECT_EQ(OV_DB_NOT_OPEN, closed.getByDsId(OvDsId(L"/ov/7/x"), out));
    EXPECT_TRUE(log.contains(L"getFsInfo: db is not open"));
    EXPECT_EQ(nullptr, out);
}

// The save's removal of the old key and its write are one transaction: a
// failed write takes the removal back.
TEST_F(OvFsDbRecordsTest, FailedSaveKeepsTheOldRecordUnderItsOldKey)
{
    OvFsInfo old = ovTestFsEntry(L"/SYNC/OLD", L"/ov/7/a");
    old.setFileKey(L"old-key");
    ASSERT_EQ(OV_DB_SUCCESS, db.saveFileRecord(old));
    // Just the write under the new path is refused. The removal of the old key is not, so the old
    // record can survive only if that removal is rolled back.
    failing()->failSaves.insert(L"/SYNC/NEW");

    OvFsInfo moved = ovTestFsEntry(L"/SYNC/NEW", L"/ov/7/a");
    EXPECT_EQ(OV_DB_UNSUPPORTED, db.saveFileRecord(moved));
    // The 3 in the text is the number of OV_DB_UNSUPPORTED, the status returned above.
    EXPECT_TRUE(capturedLineContains(log, L"Saving [FsPath: /SYNC/NEW", L"failed with status 3"));

    std::unique_ptr<OvFsInfo> out;
    EXPECT_EQ(OV_DB_NOT_FOUND, db.get(L"/SYNC/NEW", out));
    ASSERT_EQ(OV_DB_SUCCESS, db.get(L"/SYNC/OLD", out));
    EXPECT_EQ(OvString(L"old-key"), out->getFileKey());
    // Looking up by dsid as well shows that the index was rolled back along with the record.
    ASSERT_EQ(OV_DB_SUCCESS, db.getByDsId(OvDsId(L"/ov/7/a"), out));
    EXPECT_EQ(OvString(L"/SYNC/OLD"), out->getFsPath());
}

// A batch of saves is one transaction: one refused put takes back the
// others, a move of a stored dsid among them included; a batch that goes
// through keeps every record, stamped, one per dsid.
TEST_F(OvFsDbRecordsTest, BatchSavesAreKeptTogetherOrNotAtAll)
{
    uint64_t chid = 3;
    db.setReconcileChidSource([&] { return chid; });
    OvFsInfo old = ovTestFsEntry(L"/SYNC/OLD", L"/ov/7/m");
    ASSERT_EQ(OV_DB_SUCCESS, db.saveFileRecord(old));

    chid = 4;
    OvFsInfo a = ovTestFsEntry(L"/SYNC/A", L"/ov/7/a");
    OvFsInfo moved = ovTestFsEntry(L"/SYNC/MOVED", L"/ov/7/m");
    OvFsInfo b = ovTestFsEntry(L"/SYNC/B", L"/ov/7/b");
    // The entry to be refused stands last, after a new entry and a move, so there are earlier
    // writes to take back.
    const std::vector<OvFsInfo*> batch{&a, &moved, &b};
    OvTestFailingFsDatabase* wrapper = failing();
    wrapper->failSaves.insert(L"/SYNC/B");
    EXPECT_EQ(OV_DB_UNSUPPORTED, db.saveFileRecords(batch));
    std::unique_ptr<OvFsInfo> out;
    EXPECT_EQ(OV_DB_NOT_FOUND, db.get(L"/SYNC/A", out));
    EXPECT_EQ(OV_DB_NOT_FOUND, db.get(L"/SYNC/MOVED", out));
    ASSERT_EQ(OV_DB_SUCCESS, db.getByDsId(OvDsId(L"/ov/7/m"), out));
    EXPECT_EQ(OvString(L"/SYNC/OLD"), out->getFsPath());

    wrapper->failSaves.clear();
    ASSERT_EQ(OV_DB_SUCCESS, db.saveFileRecords(batch));
    for (const auto& [path, dsid] : {std::pair<const wchar_t*, const wchar_t*>{L"/SYNC/A", L"/ov/7/a"},
                                     {L"/SYNC/MOVED", L"/ov/7/m"},
                                     {L"/SYNC/B", L"/ov/7/b"}}) {
        ASSERT_EQ(OV_DB_SUCCESS, db.getByDsId(OvDsId(dsid), out)) << path;
        EXPECT_EQ(OvString(path), out->getFsPath());
        // The stamp is 4 for the moved record too, although its earlier save was stamped 3.
        EXPECT_EQ(4u, out->getReconcileChid()) << path;
    }
    EXPECT_EQ(OV_DB_NOT_FOUND, db.get(L"/SYNC/OLD", out));
    // An entry without a dsid refuses the whole batch before anything is
    // written.
    OvFsInfo bare = ovTestFsEntry(L"/SYNC/BARE", L"/ov/7/c");
    bare.setDsId(OvDsId());
    OvFsInfo c = ovTestFsEntry(L"/SYNC/C", L"/ov/7/c2");
    EXPECT_EQ(OV_DB_UNSUPPORTED, db.saveFileRecords({&c, &bare}));
    EXPECT_EQ(OV_DB_NOT_FOUND, db.get(L"/SYNC/C", out));
}

TEST_F(OvFsDbRecordsTest, SavesAreStampedAndMaskedCopiesKeepOnlyTheirFields)
{
    uint64_t chid = 7;
    db.setReconcileChidSource([&] { return chid; });
    OvFsInfo full = ovTestFsEntry(L"/SYNC/F", L"/ov/7/f");
    full.setFileKey(L"key");
    full.setReconcileFlags(OvFsInfo::kRetryUpdate);
    // The mask names neither the path nor the stamp, yet the copy is stored under the entry's path
    // and stamped 7. The retry flag was set above so that its loss in the copy can be seen.
    ASSERT_EQ(OV_DB_SUCCESS, db.saveFileRecordMasked(full, OvFsInfo::kDsIdField | OvFsInfo::kFileKeyField));
    std::unique_ptr<OvFsInfo> out;
    ASSERT_EQ(OV_DB_SUCCESS, db.get(L"/SYNC/F", out));
    EXPECT_EQ(OvString(L"key"), out->getFileKey());
    EXPECT_EQ(0u, out->getReconcileFlags());
    EXPECT_EQ(7u, out->getReconcileChid());
    // Without the dsid bit the copy has none, and a save needs one.
    EXPECT_EQ(OV_DB_UNSUPPORTED, db.saveFileRecordMasked(full, OvFsInfo::kFileKeyField));

    chid = 8;
    ASSERT_EQ(OV_DB_SUCCESS, db.saveFileRecord(full));
    // The stamp is also written into the caller's own entry, not just into the stored record.
    EXPECT_EQ(8u, full.getReconcileChid());
    ASSERT_EQ(OV_DB_SUCCESS, db.removeFileRecord(L"/SYNC/F"));
    EXPECT_TRUE(log.contains(L"Removed OvFsInfo [fsPath: /SYNC/F]"));
    EXPECT_EQ(OV_DB_NOT_FOUND, db.get(L"/SYNC/F", out));
    EXPECT_EQ(OV_DB_NOT_FOUND, db.removeFileRecord(L"/SYNC/F"));
}

// A folder's re-stamps are one transaction: a failed put takes back the
// ones before it; a record changed since the scan read it keeps the change.
TEST_F(OvFsDbRecordsTest, ReStampsAreSavedTogetherOrNotAtAll)
{
    uint64_t chid = 1;
    db.setReconcileChidSource([&] { return chid; });
    for (const auto& [path, dsid] : {std::pair<const wchar_t*, const wchar_t*>{L"/SYNC/A", L"/ov/7/a"},
                                     {L"/SYNC/B", L"/ov/7/b"},
                                     {L"/SYNC/C", L"/ov/7/c"},
                                     {L"/SYNC/D", L"/ov/7/d"}}) {
        OvFsInfo entry = ovTestFsEntry(path, dsid, false, 10);
        entry.setFileKey(L"key");
        ASSERT_EQ(OV_DB_SUCCESS, db.saveFileRecord(entry));
    }
    // Since the scan read them: C now belongs to another dsid, D is gone
    // and A was saved again with a new key.
    OvFsInfo other = ovTestFsEntry(L"/SYNC/C", L"/ov/7/other", false, 10);
    // The save overwrites the record at that path. The new entry sets no file key, which is why C
    // is expected with an empty one further down.
    ASSERT_EQ(OV_DB_SUCCESS, db.saveFileRecord(other));
    ASSERT_EQ(OV_DB_SUCCESS, db.removeFileRecord(L"/SYNC/D"));
    OvFsInfo edited = ovTestFsEntry(L"/SYNC/A", L"/ov/7/a", false, 10);
    edited.setFileKey(L"new-key");
    ASSERT_EQ(OV_DB_SUCCESS, db.saveFileRecord(edited));

    chid = 2;
    // Each item holds the path, the dsid the scan saw there and the fs id to store. The dsid is
    // what tells whether the record at that path is still the one scanned.
    const std::vector<OvFsDb::Restamp> folder = {
        {L"/SYNC/A", OvDsId(L"/ov/7/a"), 11},
        {L"/SYNC/B", OvDsId(L"/ov/7/b"), 12},
        {L"/SYNC/C", OvDsId(L"/ov/7/c"), 13},
        {L"/SYNC/D", OvDsId(L"/ov/7/d"), 14},
    };
    OvTestFailingFsDatabase* wrapper = failing();
    // B comes after A, so A's new stamp 2 and fs id 11 must go back to 1 and 10 when B is refused.
    wrapper->failSaves.insert(L"/SYNC/B");
    EXPECT_EQ(OV_DB_UNSUPPORTED, db.restampFileRecords(folder));
    std::unique_ptr<OvFsInfo> out;
    for (const OvString& path : {OvString(L"/SYNC/A"), OvString(L"/SYNC/B"), OvString(L"/SYNC/C")}) {
        ASSERT_EQ(OV_DB_SUCCESS, db.get(path, out)) << path;
        EXPECT_EQ(1u, out->getReconcileChid()) << path;
        EXPECT_EQ(10, out->getFsId()) << path;
    }

    wrapper->failSaves.clear();
    // A record that is gone or now has another dsid is passed over without failing the folder, so
    // the call succeeds despite C and D.
    ASSERT_EQ(OV_DB_SUCCESS, db.restampFileRecords(folder));
    struct Expected {
        const wchar_t* path;
        uint64_t chid;
        int64_t fsId;
        const wchar_t* dsId;
        const wchar_t* fileKey;
    };
    // A gets stamp 2 and fs id 11 but keeps new-key, so a re-stamp changes the record as stored
    // now, not as scanned. C's dsid no longer matches, so it keeps stamp 1 and fs id 10.
    for (const Expected& e : {Expected{L"/SYNC/A", 2, 11, L"/ov/7/a", L"new-key"},
                              Expected{L"/SYNC/B", 2, 12, L"/ov/7/b", L"key"},
                              Expected{L"/SYNC/C", 1, 10, L"/ov/7/other", L""}}) {
        ASSERT_EQ(OV_DB_SUCCESS, db.get(e.path, out)) << e.path;
        EXPECT_EQ(e.chid, out->getReconcileChid()) << e.path;
        EXPECT_EQ(e.fsId, out->getFsId()) << e.path;
        EXPECT_EQ(OvString(e.dsId), out->getDsId().getPath()) << e.path;
        EXPECT_EQ(OvString(e.fileKey), out->getFileKey()) << e.path;
    }
    EXPECT_EQ(OV_DB_NOT_FOUND, db.get(L"/SYNC/D", out));
    // The dsid index still finds the re-stamped record under its path.
    ASSERT_EQ(OV_DB_SUCCESS, db.getByDsId(OvDsId(L"/ov/7/b"), out));
    EXPECT_EQ(OvString(L"/SYNC/B"), out->getFsPath());
}

TEST_F(OvFsDbRecordsTest, ParentInfoIsAFolderOrNothing)
{
    OvFsInfo folder = ovTestFsEntry(L"/SYNC/DIR", L"/ov/7/d", true);
    OvFsInfo file = ovTestFsEntry(L"/SYNC/FILE", L"/ov/7/f");
    ASSERT_EQ(OV_DB_SUCCESS, db.saveFileRecord(folder));
    ASSERT_EQ(OV_DB_SUCCESS, db.saveFileRecord(file));
    struct Case {
        const wchar_t* path;
        const wchar_t* parent; // null: none expected
        const wchar_t* errorLine; // null: no error line
    };
    // A parent that is not stored is an ordinary answer and logs nothing, while a path without a
    // parent or a parent that is a file does log. The last case finds its folder by folded path,
    // although the child itself is not stored.
    const std::vector<Case> cases = {
        {L"NOPARENT", nullptr, L"no parent path for \"NOPARENT\""},
        {L"/SYNC/MISSING/X", nullptr, nullptr},
        {L"/SYNC/FILE/X", nullptr, L"parent of \"/SYNC/FILE/X\" is a file: [FsPath: /SYNC/FILE"},
        {L"/sync/dir/x", L"/SYNC/DIR", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(OvString(c.path));
        // A fresh capture for each case, started before the call, so that a line from an earlier
        // case can neither satisfy nor spoil the checks.
        OvTestLogCapture errors(ovGetLogger(L"fslink.db"), 5);
        std::unique_ptr<OvFsInfo> parent = db.getParentInfo(c.path);
        if (c.parent) {
            ASSERT_NE(nullptr, parent);
            EXPECT_EQ(OvString(c.parent), parent->getFsPath());
        } else {
            EXPECT_EQ(nullptr, parent);
        }
        if (c.errorLine) {
            EXPECT_TRUE(errors.contains(c.errorLine));
        } else {
            EXPECT_TRUE(errors.messages().empty());
        }
    }
}

// File-system ids repeat across file systems: the volume asked decides. A
// record of another volume that does not load is passed over silently; on
// the volume asked it answers 3.
TEST_F(OvFsDbRecordsTest, FsIdLookUpStaysOnTheVolumeAsked)
{
    OvRecord broken; // no dsid: it is indexed by its fs_id but does not load
    broken.setObjectType(OvObjectType(L"OvFsInfo"));
    broken.setPathField("fs_path", OvPath(L"/MNT/0/F"));
    broken.setInt64Field("fs_id", 12);
    broken.pack();
    // Written directly to the underlying database, since saveFileRecord refuses an entry without a
    // dsid. All three records share fs id 12, so the volume alone tells them apart.
    ASSERT_EQ(OV_DB_SUCCESS, db.getDatabase()->saveRecord(OvPath(L"/MNT/0/F"), broken, nullptr));
    OvFsInfo a = ovTestFsEntry(L"/MNT/A/F", L"/ov/7/a", false, 12);
    OvFsInfo b = ovTestFsEntry(L"/MNT/B/F", L"/ov/7/b", false, 12);
    ASSERT_EQ(OV_DB_SUCCESS, db.saveFileRecord(a));
    ASSERT_EQ(OV_DB_SUCCESS, db.saveFileRecord(b));
    {
        // This look-up runs before the error capture below begins, so whatever it logs does not
        // count against the final check for silence.
        std::unique_ptr<OvFsInfo> out;
        EXPECT_EQ(OV_DB_UNSUPPORTED, db.getByFsId(L"/mnt/0", 12, out));
        EXPECT_EQ(nullptr, out);
    }
    OvTestLogCapture errors(ovGetLogger(L"fslink.db"), 5);
    std::unique_ptr<OvFsInfo> out;
    ASSERT_EQ(OV_DB_SUCCESS, db.getByFsId(L"/mnt/b", 12, out));
    EXPECT_EQ(OvString(L"/MNT/B/F"), out->getFsPath());
    ASSERT_EQ(OV_DB_SUCCESS, db.getByFsId(L"/MNT/A", 12, out));
    EXPECT_EQ(OvString(L"/MNT/A/F"), out->getFsPath());
    // Id 12 exists, but not on this volume; id 13 on the next line exists on none. Both are plain
    // misses and must log nothing.
    EXPECT_EQ(OV_DB_NOT_FOUND, db.getByFsId(L"/MNT/C", 12, out));
    EXPECT_EQ(OV_DB_NOT_FOUND, db.getByFsId(L"/MNT/A", 13, out));
    EXPECT_TRUE(errors.messages().empty());
}

// A stored record that does not load answers 3 and is never written back.
TEST_F(OvFsDbRecordsTest, UnloadableRecordAnswersFailureWithItsKey)
{
    // The record has a type and a path but no dsid, so it can be stored and found by key, yet
    // cannot be turned into an entry. That must be told apart from a missing record, which answers
    // OV_DB_NOT_FOUND.
    OvRecord broken;
    broken.setObjectType(OvObjectType(L"OvFsInfo"));
    broken.setPathField("fs_path", OvPath(L"/SYNC/BROKEN"));
    broken.pack();
    ASSERT_EQ(OV_DB_SUCCESS, db.getDatabase()->saveRecord(OvPath(L"/SYNC/BROKEN"), broken, nullptr));
    std::unique_ptr<OvFsInfo> out;
    EXPECT_EQ(OV_DB_UNSUPPORTED, db.get(L"/SYNC/BROKEN", out));
    EXPECT_EQ(nullptr, out);
    EXPECT_TRUE(log.contains(L"unreadable record at \"/SYNC/BROKEN\""));
}

} // namespace
