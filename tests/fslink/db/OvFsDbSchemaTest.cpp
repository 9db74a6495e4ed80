// The local file database's schema: a new database at the current revision,
// the two migrations of an older one with their progress events, a newer one
// refused, the swap's intermediate directories, and crashes at each step of
// a migration in a child process, on real "fslink.db" directories.
#include "OvFsSyncEngineDbSchema.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "OvDatabase.h"
#include "OvException.h"
#include "OvFsDb.h"
#include "OvFsDbMigration.h"
#include "OvFsDbMigrationProgressEvent.h"
#include "OvFsDbSchemaInfo.h"
#include "OvFsDbTestUtil.h"
#include "OvFsReconcileChid.h"
#include "OvLibraryVersion.h"
#include "OvLog.h"
#include "OvPlatformEventListener.h"
#include "OvQuery.h"
#include "OvResultCountListener.h"
#include "OvTestChildProcess.h"
#include "OvTestLogCapture.h"
#include "OvThreadTaskManager.h"

namespace {

const char* const kSchemaCrashPointVar = "OV_FSDB_CRASH_POINT";
const char* const kSchemaCrashDirVar = "OV_FSDB_CRASH_DIR";
const wchar_t* const kSchemaSavedAfterMigration = L"/SYNC/SAVED.TXT";

// A revision-0 entry: a mixed-case path and the old portable attributes.
struct OldEntry {
    const wchar_t* path;
    int64_t fileAttr; // -1: no "file_attr"
};

OvRecord oldEntryRecord(const OldEntry& entry, int index)
{
    OvFsInfo info;
    info.setFsPath(entry.path);
    info.setFsId(index + 1);
    info.setDsId(OvDsId(L"/ov/7/e" + std::to_wstring(index)));
    OvRecord record;
    info.save(record);
    if (entry.fileAttr >= 0)
        record.setUIntField("file_attr", static_cast<uint32_t>(entry.fileAttr));
    record.pack();
    return record;
}

// A database without "schema_info" (revision 0), holding the entries and a
// reconcile change id.
void writeRevision0(const OvPath& directory, const std::vector<OldEntry>& entries, int revision = -1)
{
    std::unique_ptr<OvDatabase> db = OvFsSyncEngineDbSchema::openDb(directory);
    for (size_t i = 0; i < entries.size(); ++i) {
        OvRecord record = oldEntryRecord(entries[i], static_cast<int>(i));
        ASSERT_EQ(OV_DB_SUCCESS, db->saveRecord(OvPath(entries[i].path), record, nullptr));
    }
    OvFsReconcileChid chid;
    chid.setChid(5);
    ASSERT_EQ(OV_DB_SUCCESS, chid.saveToDb(*db));
    if (revision >= 0)
        OvFsDb::saveSchemaInfo(OvFsDbSchemaInfo(static_cast<uint32_t>(revision), ovLibraryVersion()), *db);
    db->close();
}

std::vector<OvString> manyOldPaths(int count)
{
    std::vector<OvString> paths;
    for (int i = 0; i < count; ++i) {
        wchar_t name[40];
        swprintf(name, 40, L"/Sync/Many/file%04d.txt", i);
        paths.push_back(name);
    }
    return paths;
}

void writeManyRevision0(const OvPath& directory, int count)
{
    const std::vector<OvString> paths = manyOldPaths(count);
    std::vector<OldEntry> entries;
    for (const OvString& p : paths)
        entries.push_back({p.c_str(), 1});
    writeRevision0(directory, entries);
}

int32_t countRecords(OvDatabase& db)
{
    OvQuery query;
    OvResultCountListener counter;
    EXPECT_EQ(OV_DB_SUCCESS, db.executeQuery(query, counter));
    return counter.getCount();
}

bool schemaTestExists(const OvString& path)
{
    return std::filesystem::exists(std::filesystem::path(ovToOsString(path)));
}

struct SeenProgress {
    int32_t state;
    OvString text;
    int64_t value;
    bool operator==(const SeenProgress& o) const { return state == o.state && text == o.text && value == o.value; }
};

std::ostream& operator<<(std::ostream& os, const SeenProgress& p)
{
    return os << "{" << p.state << ", " << ovToOsString(p.text) << ", " << p.value << "}";
}

// Collects the migration progress events in delivery order.
class ProgressCollector : public OvPlatformEventListener {
public:
    explicit ProgressCollector(OvTaskManager* manager) : OvPlatformEventListener(manager) { attach(); }
    ~ProgressCollector() override { detach(); }

    bool acceptsEvent(OvPlatformEvent* event) override
    {
        return dynamic_cast<OvFsDbMigrationProgressEvent*>(event) != nullptr;
    }
    void handleEvent(OvPlatformEvent* event) override
    {
        auto* progress = static_cast<OvFsDbMigrationProgressEvent*>(event);
        std::lock_guard<std::mutex> guard(m_mutex);
        m_seen.push_back({progress->getState(), progress->getText(), progress->getValue()});
        m_changed.notify_all();
    }
    // Waits (generously) until count events of the state arrived.
    std::vector<SeenProgress> waitFor(int32_t state, size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(30), [&] {
            size_t n = 0;
            for (const SeenProgress& p : m_seen)
                n += p.state == state ? 1 : 0;
            return n >= count;
        });
        return m_seen;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<SeenProgress> m_seen;
};

class OvFsDbSchemaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pool.setNumThreads(1);
        m_pool.start();
    }
    void TearDown() override { m_pool.stop(); }

    OvPath dbPath() const { return OvPath(dir.wfile("fslink.db")); }

    OvTempDir dir;
    OvThreadTaskManager m_pool{L"FsDbProgressPool", nullptr};
};

TEST_F(OvFsDbSchemaTest, MissingDirectoryBecomesANewDatabaseHoldingOnlyTheSchema)
{
    OvFsSyncEngineDbSchema schema;
    std::unique_ptr<OvDatabase> db = schema.initDb(dbPath());
    ASSERT_TRUE(db && db->isOpen());
    const std::unique_ptr<OvFsDbSchemaInfo> info = OvFsDb::getSchemaInfo(*db);
    EXPECT_EQ(2u, info->getRevision());
    EXPECT_EQ(ovLibraryVersion(), info->getBuild());
    EXPECT_EQ(1, countRecords(*db));
    std::wostringstream text;
    text << *info;
    EXPECT_EQ(OvString(L"2 (build=1.5.0.44676.20090123)"), text.str());
}

// The cache opens as large as the database's files (a quarter more), from
// 4 MB up to 64 MiB: a start over a large tree re-stamps every record, and
// a cache smaller than the database wrote back and read again its pages.
TEST_F(OvFsDbSchemaTest, TheCacheFollowsTheDatabasesSizeBetweenFourAndSixtyFourMegabytes)
{
    // The cache size the environment logs as it opens.
    auto openedCache = [this](int64_t padding) -> int64_t {
        {
            OvFsSyncEngineDbSchema schema;
            EXPECT_TRUE(schema.initDb(dbPath()));
        }
        // A sparse index file stands for a database of that size.
        const std::string pad = ovToOsString(dbPath().getPath()) + "/pad.db";
        std::ofstream(pad, std::ios::trunc).close();
        std::filesystem::resize_file(std::filesystem::path(pad), static_cast<uintmax_t>(padding));
        OvTestLogCapture log(ovGetLogger(L"datastore.bdb.env"), 6);
        OvFsSyncEngineDbSchema schema;
        EXPECT_TRUE(schema.initDb(dbPath()));
        const OvString said = L"cache size set to ";
        for (const OvString& line : log.messages()) {
            const size_t at = line.find(said);
            if (at != OvString::npos)
                return std::stoll(line.substr(at + said.size()));
        }
        return -1;
    };
    const int64_t small = openedCache(0);
    const int64_t medium = openedCache(int64_t(16) << 20);
    const int64_t large = openedCache(int64_t(1) << 30);
    const int64_t larger = openedCache(int64_t(2) << 30);
    ASSERT_GT(small, 0);
    EXPECT_LT(small, int64_t(6) << 20);
    EXPECT_GT(medium, int64_t(16) << 20);
    EXPECT_LT(medium, large);
    EXPECT_GE(large, int64_t(64) << 20);
    EXPECT_LT(large, int64_t(96) << 20);
    EXPECT_EQ(large, larger);
}

TEST_F(OvFsDbSchemaTest, Revision0IsMigratedTwiceToFoldedKeysAndNativeAttributes)
{
    writeRevision0(dbPath(), {{L"/Sync/Docs/File.txt", 0x9},
                              {L"/Sync/Docs", 0x2},
                              {L"/Sync/none.bin", -1},
                              {L"/Sync/A.TXT", 0x1},
                              {L"/Sync/a.txt", 0x1}});
    OvTestLogCapture log(ovGetLogger(L"fslink.db"), 6);
    OvFsDb fsdb(dbPath(), nullptr);
    ASSERT_TRUE(fsdb.initialize());
    EXPECT_TRUE(log.contains(L"performing migration to revision 1 with migrator normalize case"));
    EXPECT_TRUE(log.contains(L"performing migration to revision 2 with migrator windows_stat"));
    EXPECT_TRUE(log.contains(L"case clash: dropped \"/Sync/a.txt\" whose folded key is taken by \"/Sync/A.TXT\""));

    struct Expected {
        const wchar_t* key;
        uint32_t attributes;
    };
    for (const Expected& e : std::vector<Expected>{{L"/SYNC/DOCS/FILE.TXT", 0x82},
                                                   {L"/SYNC/DOCS", 0x10},
                                                   {L"/SYNC/NONE.BIN", 0x80},
                                                   {L"/SYNC/A.TXT", 0x80}}) {
        SCOPED_TRACE(OvString(e.key));
        OvRecord record;
        ASSERT_EQ(OV_DB_SUCCESS, fsdb.getDatabase()->getRecord(OvPath(e.key), record, nullptr));
        std::unique_ptr<OvFsInfo> info;
        ASSERT_EQ(OV_DB_SUCCESS, fsdb.get(e.key, info));
        EXPECT_EQ(e.attributes, info->getNativeAttributes());
    }
    // 4 entries and the schema information; the reconcile change id starts
    // again, so the next engine start stores 1.
    EXPECT_EQ(5, countRecords(*fsdb.getDatabase()));
    OvFsReconcileChid chid;
    EXPECT_EQ(OV_DB_NOT_FOUND, chid.loadFromDb(*fsdb.getDatabase()));
    EXPECT_EQ(0u, chid.getChid());
    EXPECT_EQ(2u, OvFsDb::getSchemaInfo(*fsdb.getDatabase())->getRevision());
    EXPECT_FALSE(schemaTestExists(dir.wfile("fslink.db_swap")));
    EXPECT_FALSE(schemaTestExists(dir.wfile("fslink.db_rev_1")));
    EXPECT_FALSE(schemaTestExists(dir.wfile("fslink.db_rev_2")));
}

// Among thousands of entries (more keys than the table of keys taken starts
// with), every entry whose folded key an earlier one took is dropped and
// reported with the path that keeps the key, the earliest in key order, and
// no other entry is.
TEST_F(OvFsDbSchemaTest, EveryCaseClashAmongManyEntriesNamesThePathThatKeptTheKey)
{
    struct Clash {
        const wchar_t* dropped;
        const wchar_t* keptBy;
    };
    const std::vector<OvString> extra = {L"/Sync/Many/FILE0005.TXT", L"/Sync/Many/File2999.txt",
                                         L"/Sync/Many/FILE1500.txt", L"/Sync/Many/File1500.TXT"};
    const std::vector<Clash> clashes = {
        {L"/Sync/Many/file0005.txt", L"/Sync/Many/FILE0005.TXT"},
        {L"/Sync/Many/file2999.txt", L"/Sync/Many/File2999.txt"},
        {L"/Sync/Many/File1500.TXT", L"/Sync/Many/FILE1500.txt"},
        {L"/Sync/Many/file1500.txt", L"/Sync/Many/FILE1500.txt"},
    };
    const int count = 3000;
    std::vector<OvString> paths = manyOldPaths(count);
    paths.insert(paths.end(), extra.begin(), extra.end());
    std::vector<OldEntry> entries;
    for (const OvString& p : paths)
        entries.push_back({p.c_str(), 1});
    writeRevision0(dbPath(), entries);
    OvTestLogCapture log(ovGetLogger(L"fslink.db"), 6);
    OvFsDb fsdb(dbPath(), nullptr);
    ASSERT_TRUE(fsdb.initialize());
    for (const Clash& c : clashes)
        EXPECT_TRUE(log.contains(L"case clash: dropped \"" + OvString(c.dropped) + L"\" whose folded key is taken by \"" +
                                 c.keptBy + L"\""))
            << ovToOsString(c.dropped);
    size_t reported = 0;
    for (const OvString& line : log.lines())
        reported += line.find(L"case clash: ") != OvString::npos ? 1 : 0;
    EXPECT_EQ(clashes.size(), reported);
    // Every folded key once, and the schema information.
    EXPECT_EQ(count + 1, countRecords(*fsdb.getDatabase()));
    for (int i : {0, 5, 1023, 1024, 1500, 2999}) {
        std::unique_ptr<OvFsInfo> info;
        EXPECT_EQ(OV_DB_SUCCESS, fsdb.get(paths[i], info)) << ovToOsString(paths[i]);
    }
}

TEST_F(OvFsDbSchemaTest, EachMigrationReportsItsStartEvery128RecordsAndItsEnd)
{
    writeManyRevision0(dbPath(), 300);
    ProgressCollector progress(&m_pool);
    OvFsSyncEngineDbSchema schema;
    ASSERT_TRUE(schema.initDb(dbPath()));
    const std::vector<SeenProgress> seen = progress.waitFor(OvFsDbMigrationProgressEvent::kFinished, 2);
    std::vector<SeenProgress> expected;
    for (int run = 0; run < 2; ++run) {
        expected.push_back({0, L"", 0});
        for (int i : {0, 128, 256})
            expected.push_back({1, L"/SYNC/MANY/FILE" + std::wstring(i < 10 ? L"000" : i < 100 ? L"00" : L"0") +
                                       std::to_wstring(i) + L".TXT",
                                i});
        expected.push_back({2, L"", 300});
    }
    EXPECT_EQ(expected, seen);
}

// A migration's target keeps its log in memory. Its pages must not point
// into that log once the target is the database: the database's own log
// starts anew, and its recovery would take such a page for newer than the
// changes logged since and skip them.
TEST_F(OvFsDbSchemaTest, MigratedFilesPointIntoNoLog)
{
    writeManyRevision0(dbPath(), 300);
    {
        OvFsSyncEngineDbSchema schema;
        std::unique_ptr<OvDatabase> db = schema.initDb(dbPath());
        ASSERT_EQ(2u, OvFsDb::getSchemaInfo(*db)->getRevision());
        EXPECT_EQ(301, countRecords(*db));
        db->close();
    }
    for (const char* name : {"default_db.bdb", "dsid.db", "fsid.db", "reco_chid.db"}) {
        SCOPED_TRACE(name);
        std::ifstream file(dir.file("fslink.db") + "/" + name, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // Every page begins with its log position, whose first four bytes
        // name a log file (0: none); the first page's header gives the page
        // size at byte 20.
        ASSERT_GE(bytes.size(), 24u);
        uint32_t pageSize = 0;
        std::memcpy(&pageSize, bytes.data() + 20, sizeof pageSize);
        ASSERT_GE(pageSize, 512u);
        size_t pages = 0;
        for (size_t at = 0; at + 4 <= bytes.size(); at += pageSize, ++pages)
            EXPECT_EQ(std::string(4, '\0'), bytes.substr(at, 4)) << "page " << pages;
        EXPECT_GT(pages, 0u);
    }
}

TEST_F(OvFsDbSchemaTest, NewerDatabaseIsRefusedAndLeftAsItIs)
{
    writeRevision0(dbPath(), {{L"/Sync/Keep.txt", 0x1}}, 3);
    ProgressCollector progress(&m_pool);
    OvTestLogCapture log(nullptr, 5);
    OvFsDb fsdb(dbPath(), nullptr);
    EXPECT_FALSE(fsdb.initialize());
    EXPECT_FALSE(fsdb.isOpen());
    EXPECT_TRUE(log.contains(L"DB schema 3 (build=1.5.0.44676.20090123) ahead of application schema 2 (build="));
    EXPECT_TRUE(log.contains(L"exception caught initializing database: invalid DB schema"));
    EXPECT_EQ((std::vector<SeenProgress>{{3, L"", 0}}), progress.waitFor(OvFsDbMigrationProgressEvent::kInitFailed, 1));

    std::unique_ptr<OvDatabase> db = OvFsSyncEngineDbSchema::openDb(dbPath());
    EXPECT_EQ(3u, OvFsDb::getSchemaInfo(*db)->getRevision());
    OvRecord record;
    EXPECT_EQ(OV_DB_SUCCESS, db->getRecord(OvPath(L"/Sync/Keep.txt"), record, nullptr));
    EXPECT_EQ(3, countRecords(*db));
}

TEST_F(OvFsDbSchemaTest, UnreadableSchemaInfoFailsTheStartAndTouchesNothing)
{
    writeRevision0(dbPath(), {{L"/Sync/Keep.txt", 0x1}});
    {
        std::unique_ptr<OvDatabase> db = OvFsSyncEngineDbSchema::openDb(dbPath());
        OvRecord broken;
        broken.setObjectType(OvObjectType(L"OvFsDbSchemaInfo"));
        broken.setStringField("revision", L"two");
        broken.pack();
        ASSERT_EQ(OV_DB_SUCCESS, db->saveRecord(OvPath(OvFsDbSchemaInfo::kKey), broken, nullptr));
        db->close();
    }
    OvTestLogCapture log(nullptr, 5);
    OvFsDb fsdb(dbPath(), nullptr);
    EXPECT_FALSE(fsdb.initialize());
    EXPECT_TRUE(log.contains(L"exception caught initializing database: failed to retrieve schema info"));
    EXPECT_FALSE(schemaTestExists(dir.wfile("fslink.db_rev_1")));
    std::unique_ptr<OvDatabase> db = OvFsSyncEngineDbSchema::openDb(dbPath());
    OvRecord record;
    EXPECT_EQ(OV_DB_SUCCESS, db->getRecord(OvPath(L"/Sync/Keep.txt"), record, nullptr));
}

// What a crash leaves between the steps of a migration is put right first.
TEST_F(OvFsDbSchemaTest, IntermediateDirectoriesAreRestoredOrCleared)
{
    struct Case {
        const char* name;
        std::function<void(const OvTempDir&)> prepare;
        const wchar_t* logLine;
    };
    const std::vector<Case> cases = {
        {"SwapWithoutDatabaseIsRestored",
         [](const OvTempDir& d) {
             std::filesystem::rename(d.file("fslink.db"), d.file("fslink.db_swap"));
         },
         L"found intermediate file at "},
        {"StaleTargetIsCleared",
         [](const OvTempDir& d) {
             std::filesystem::create_directories(d.file("fslink.db_rev_1"));
             ovTestWriteFile(d.file("fslink.db_rev_1") + "/default_db.bdb", "not a database");
         },
         L"initMigrationDstPath: unlinking files at "},
        {"StaleSwapBesideTheDatabaseIsRemoved",
         [](const OvTempDir& d) {
             std::filesystem::create_directories(d.file("fslink.db_swap"));
             ovTestWriteFile(d.file("fslink.db_swap") + "/default_db.bdb", "old copy");
         },
         L"removing stale swap directory "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OvTempDir d;
        const OvPath path(d.wfile("fslink.db"));
        writeRevision0(path, {{L"/Sync/One.txt", 0x1}, {L"/Sync/Two", 0x2}});
        c.prepare(d);
        OvTestLogCapture log(ovGetLogger(L"fslink.db"), 6);
        OvFsSyncEngineDbSchema schema;
        std::unique_ptr<OvDatabase> db = schema.initDb(path);
        EXPECT_TRUE(log.contains(c.logLine));
        EXPECT_EQ(2u, OvFsDb::getSchemaInfo(*db)->getRevision());
        EXPECT_EQ(3, countRecords(*db));
        for (const char* left : {"fslink.db_swap", "fslink.db_rev_1", "fslink.db_rev_2"})
            EXPECT_FALSE(schemaTestExists(d.wfile(left))) << left;
    }
}

// Another user of the directory's environment would go on writing the old
// files after the swap: the swap refuses before it moves anything.
TEST_F(OvFsDbSchemaTest, SwapRefusesWhileTheEnvironmentIsStillOpen)
{
    writeRevision0(dbPath(), {{L"/Sync/One.txt", 0x1}});
    std::unique_ptr<OvDatabase> other = OvFsSyncEngineDbSchema::openDb(dbPath());
    OvTestLogCapture log(nullptr, 5);
    OvFsSyncEngineDbSchema schema;
    EXPECT_THROW(schema.initDb(dbPath()), OvDatabaseException);
    EXPECT_TRUE(log.contains(L"environment still open at "));
    EXPECT_FALSE(schemaTestExists(dir.wfile("fslink.db_swap")));
    EXPECT_EQ(0u, OvFsDb::getSchemaInfo(*other)->getRevision());
    OvRecord record;
    EXPECT_EQ(OV_DB_SUCCESS, other->getRecord(OvPath(L"/Sync/One.txt"), record, nullptr));
    other->close();
    other.reset();
    std::unique_ptr<OvDatabase> db = schema.initDb(dbPath());
    EXPECT_EQ(2u, OvFsDb::getSchemaInfo(*db)->getRevision());
}

// An entry without a usable path is left out with its text logged; the
// others are migrated and later starts are not stopped by it.
TEST_F(OvFsDbSchemaTest, EntryWithoutAPathIsLeftOutOfTheMigration)
{
    writeRevision0(dbPath(), {{L"/Sync/Good.txt", 0x1}});
    {
        std::unique_ptr<OvDatabase> db = OvFsSyncEngineDbSchema::openDb(dbPath());
        OvRecord pathless;
        pathless.setObjectType(OvObjectType(L"OvFsInfo"));
        pathless.setInt64Field("fs_id", 9);
        pathless.pack();
        ASSERT_EQ(OV_DB_SUCCESS, db->saveRecord(OvPath(L"/Sync/Pathless"), pathless, nullptr));
        db->close();
    }
    OvTestLogCapture log(nullptr, 5);
    OvFsSyncEngineDbSchema schema;
    std::unique_ptr<OvDatabase> db = schema.initDb(dbPath());
    EXPECT_TRUE(log.contains(L"failed retrieving fs_path from record "));
    EXPECT_EQ(2, countRecords(*db));
    OvRecord record;
    EXPECT_EQ(OV_DB_SUCCESS, db->getRecord(OvPath(L"/SYNC/GOOD.TXT"), record, nullptr));
}

// --- crashes in a child process ----------------------------------------------

void endChildAtBatch() { ::_exit(0); }

int s_childSwapStep = 0;
void endChildAtSwapStep(int step)
{
    if (step == s_childSwapStep)
        ::_exit(0);
}

} // namespace

// The child's side: runs initDb until the crash point named in the
// environment ends the process.
TEST(OvFsDbSchemaCrashChild, Run)
{
    const char* point = std::getenv(kSchemaCrashPointVar);
    if (!point)
        GTEST_SKIP() << "runs only as the child of another test";
    const std::string where = point;
    const OvPath directory(ovFromOsString(std::getenv(kSchemaCrashDirVar)));
    if (where == "saved") {
        // The start migrates; the save's commit is the last thing that
        // happens before the end, nothing is closed or flushed.
        OvFsDb db(directory, nullptr);
        if (!db.initialize())
            ::_exit(6);
        OvFsInfo entry = ovTestFsEntry(kSchemaSavedAfterMigration, L"/ov/7/saved");
        ::_exit(db.saveFileRecord(entry) == OV_DB_SUCCESS ? 0 : 7);
    }
    if (where == "batch")
        OvFsDbMigration::setBatchCommittedHook(&endChildAtBatch);
    else
        s_childSwapStep = where == "swap1" ? 1 : 2;
    OvFsSyncEngineDbSchema::setSwapStepHook(&endChildAtSwapStep);
    OvFsSyncEngineDbSchema schema;
    schema.initDb(directory);
    ::_exit(5); // the crash point was never reached
}

namespace {

struct SchemaCrashCase {
    const char* point;
    bool databaseLeft;
    bool swapLeft;
    // A save committed after the migration that the next start must find.
    bool saved;
};

// One crash point a test, so that each stays well inside the time limit of
// the sanitizer builds (the child is a whole test program).
class OvFsDbSchemaCrashTest : public OvFsDbSchemaTest, public ::testing::WithParamInterface<SchemaCrashCase> {};

TEST_P(OvFsDbSchemaCrashTest, NextStartEndsAtTheCurrentRevisionWithEveryRecord)
{
    const SchemaCrashCase& c = GetParam();
    writeManyRevision0(dbPath(), 300);
    const OvTestChild child = ovSpawnTestChild("OvFsDbSchemaCrashChild.Run",
                                               {{kSchemaCrashPointVar, c.point}, {kSchemaCrashDirVar, dir.file("fslink.db")}});
    ASSERT_GT(child.pid, 0);
    const int status = ovTestWaitExit(child.pid);
    if (child.fd >= 0)
        ::close(child.fd);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(0, WEXITSTATUS(status)) << "the child did not stop at its crash point";
    EXPECT_EQ(c.databaseLeft, schemaTestExists(dir.wfile("fslink.db")));
    EXPECT_EQ(c.swapLeft, schemaTestExists(dir.wfile("fslink.db_swap")));

    OvFsSyncEngineDbSchema schema;
    std::unique_ptr<OvDatabase> db = schema.initDb(dbPath());
    EXPECT_EQ(2u, OvFsDb::getSchemaInfo(*db)->getRevision());
    EXPECT_EQ(c.saved ? 302 : 301, countRecords(*db));
    OvRecord saved;
    EXPECT_EQ(c.saved ? OV_DB_SUCCESS : OV_DB_NOT_FOUND,
              db->getRecord(OvPath(kSchemaSavedAfterMigration), saved, nullptr));
    for (const OvString& old : manyOldPaths(300)) {
        OvString key = old;
        for (wchar_t& ch : key)
            ch = static_cast<wchar_t>(towupper(ch));
        OvRecord record;
        ASSERT_EQ(OV_DB_SUCCESS, db->getRecord(OvPath(key), record, nullptr)) << ovToOsString(key);
    }
    for (const char* left : {"fslink.db_swap", "fslink.db_rev_1", "fslink.db_rev_2"})
        EXPECT_FALSE(schemaTestExists(dir.wfile(left))) << left;
}

// After the first committed batch of 250 (only the partial target is
// left), after the database moved to the swap directory, after the target
// moved in (a stale swap directory is left), and after a save into the
// migrated database: a target is written with its log in memory and
// without page versions, and the database it becomes must log its saves
// on disk again, or a crash loses them.
INSTANTIATE_TEST_SUITE_P(CrashPoints, OvFsDbSchemaCrashTest,
                         ::testing::Values(SchemaCrashCase{"batch", true, false, false},
                                           SchemaCrashCase{"swap1", false, true, false},
                                           SchemaCrashCase{"swap2", true, true, false},
                                           SchemaCrashCase{"saved", true, false, true}),
                         [](const ::testing::TestParamInfo<SchemaCrashCase>& info) { return std::string(info.param.point); });

} // namespace
