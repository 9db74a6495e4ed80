/*
 * Exercises the database manager from configuration to checkpointing, with memory databases
 * standing in for stores on disk. Configuration elements built from attribute lists go through
 * createDatabase, and the tests then check the resulting type, its options, the exception messages
 * and the log lines. Later tests open counting databases, which puts them in the manager's list,
 * and watch what checkpointAll and the checkpoint thread do with that list. The manager is one
 * instance for the whole process, so replaced creators and the terminate flag are put back, while
 * a started checkpoint thread stays.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <ace/OS_NS_sys_time.h>

#include "OvCheckpointThread.h"
#include "OvConfigElement.h"
#include "OvCountdown.h"
#include "OvDatabaseManager.h"
#include "OvException.h"
#include "OvLog.h"
#include "OvMemDatabase.h"
#include "OvPath.h"
#include "OvTestConfigElement.h"
#include "OvTestException.h"
#include "OvTestLogCapture.h"

namespace {

using Attributes = OvTestAttributes;

std::unique_ptr<OvConfigElement> element(const OvString& name, const Attributes& attributes)
{
    return ovTestConfigElement(name, attributes);
}

// Index children are appended in the order of the vector, and that is the document order the index
// tests compare against.
std::unique_ptr<OvConfigElement> databaseElement(const Attributes& attributes,
                                                 const std::vector<Attributes>& indexes = {})
{
    auto db = element(L"database", attributes);
    for (const Attributes& index : indexes)
        db->addChild(element(L"index", index));
    return db;
}

// A memory database that counts its checkpoints and can ask for the
// checkpoint thread, as the stores that write checkpoints do.
class CountingDatabase : public OvMemDatabase {
public:
    explicit CountingDatabase(bool needsThread = false) : m_needsThread(needsThread) {}
    // Leaves the manager before the destruction reaches the base classes: the
    // checkpoint thread must never call into an object that is half gone.
    ~CountingDatabase() override { close(); }
    OvDatabaseStatus checkpoint() override
    {
        ++checkpoints;
        return OV_DB_SUCCESS;
    }
    bool needsCheckpointThread() const override { return m_needsThread; }
    // A database whose flag dropped without leaving the list.
    void clearOpenFlagOnly() { setOpenFlag(false); }

    // Atomic because checkpoint() may run on another thread than the one that owns the database,
    // as in the test with concurrent passes.
    std::atomic<int> checkpoints{0};

private:
    bool m_needsThread;
};

// What a creator was asked to build.
struct CreatorCall {
    OvString path;
    OvString name;
    bool compress = false;
};
// Lives at namespace scope because recordingCreator is a free function and has no object to write
// into. It keeps its value between calls, so a test clears it before each case.
CreatorCall s_lastCall;

std::unique_ptr<OvDatabase> recordingCreator(const OvPath& path, const OvString& name, bool compress)
{
    s_lastCall = {path.getPath(), name, compress};
    // A memory database is enough here: the manager still fills its options, and paths such as
    // /data/s are never touched on disk.
    return std::make_unique<OvMemDatabase>();
}

// Installs a creator for a kind for one test and puts back whatever the
// implementing class had installed.
class ScopedCreator {
public:
    ScopedCreator(const OvString& type, OvDatabaseManager::Creator creator)
        : m_type(type), m_saved(OvDatabaseManager::getCreator(type))
    {
        // The initializer list has already read the old creator into m_saved. Installing first
        // would save the test's own creator, and the destructor would then leave it in place.
        OvDatabaseManager::setCreator(type, creator);
    }
    ~ScopedCreator() { OvDatabaseManager::setCreator(m_type, m_saved); }

private:
    OvString m_type;
    OvDatabaseManager::Creator m_saved;
};

// The shared defaults of configuration and code; only the checkpoint
// intervals differ between the two.
void expectDefaults(const OvDatabaseOptions& o, int32_t checkpointInterval)
{
    EXPECT_EQ(OV_DB_MODE_DEFAULT, o.mode);
    EXPECT_FALSE(o.verify);
    EXPECT_FALSE(o.join);
    EXPECT_TRUE(o.enableIndices);
    EXPECT_TRUE(o.logAutoremove);
    EXPECT_TRUE(o.txnWriteNoSync);
    EXPECT_TRUE(o.recover);
    EXPECT_TRUE(o.privateEnv);
    EXPECT_TRUE(o.enableLocks);
    EXPECT_FALSE(o.logInMemory);
    EXPECT_EQ(0, o.cacheSize);
    EXPECT_EQ(0, o.pageSize);
    EXPECT_EQ(0, o.logSize);
    EXPECT_EQ(0, o.locks);
    // Callers pass 0 for a database built from configuration and 1 after applyDefaultOptions.
    EXPECT_EQ(checkpointInterval, o.checkpointTimeInterval);
    EXPECT_EQ(checkpointInterval, o.checkpointSizeInterval);
}

// Every test here works on the same manager instance, so what one test leaves in it is seen by
// those that run after it.
class OvDatabaseManagerTest : public ::testing::Test {
protected:
    OvDatabaseManager& mgr = OvDatabaseManager::instance();

    // If createDatabase throws, the local pointer is destroyed with whatever it holds. Tests that
    // look at the state after a failure therefore call mgr.createDatabase with a pointer of their
    // own.
    std::unique_ptr<OvDatabase> create(const Attributes& attributes, const std::vector<Attributes>& indexes = {})
    {
        std::unique_ptr<OvDatabase> db;
        mgr.createDatabase(*databaseElement(attributes, indexes), db);
        return db;
    }
};

} // namespace

TEST_F(OvDatabaseManagerTest, MemDbNeedsNoPathAndGetsTheConfigurationDefaults)
{
    std::unique_ptr<OvDatabase> db = create({{L"type", L"MemDb"}});
    ASSERT_NE(nullptr, dynamic_cast<OvMemDatabase*>(db.get()));
    // Creation only builds and configures; opening, and with it registration in the manager's
    // list, is left to the owner.
    EXPECT_FALSE(db->isOpen());
    // Every element default equals applyDefaultOptions' value but for the
    // two checkpoint intervals.
    expectDefaults(db->getOptions(), 0);
    EXPECT_TRUE(db->getOptions().indexIds.empty());
    EXPECT_TRUE(db->getOptions().indexFiles.empty());
}

// Each option read from its attribute, with a value other than its default.
TEST_F(OvDatabaseManagerTest, EveryOptionIsReadFromItsAttribute)
{
    using Check = bool (*)(const OvDatabaseOptions&);
    // The checks are lambdas without captures, which convert to the plain function pointer type
    // Check.
    struct Case {
        const wchar_t* attribute;
        const wchar_t* value;
        Check check;
    };
    // Some values test the parser as well as the name. 8589934592 is 2 to the 33rd, so cachesize
    // must be read as 64 bits, and " -7" shows that leading space and a minus sign are accepted
    // for locks. The mode=default row is the one whose value equals the default; it shows that the
    // word itself is accepted.
    const std::vector<Case> cases = {
        {L"verify", L"true", [](const OvDatabaseOptions& o) { return o.verify; }},
        {L"join", L"true", [](const OvDatabaseOptions& o) { return o.join; }},
        {L"enable_indices", L"false", [](const OvDatabaseOptions& o) { return !o.enableIndices; }},
        {L"recover", L"false", [](const OvDatabaseOptions& o) { return !o.recover; }},
        {L"enable_locks", L"false", [](const OvDatabaseOptions& o) { return !o.enableLocks; }},
        {L"private", L"false", [](const OvDatabaseOptions& o) { return !o.privateEnv; }},
        {L"log_autoremove", L"false", [](const OvDatabaseOptions& o) { return !o.logAutoremove; }},
        {L"txn_write_no_sync", L"false", [](const OvDatabaseOptions& o) { return !o.txnWriteNoSync; }},
        {L"log_in_memory", L"true", [](const OvDatabaseOptions& o) { return o.logInMemory; }},
        {L"logsize", L"1048576", [](const OvDatabaseOptions& o) { return o.logSize == 1048576; }},
        {L"locks", L"4000", [](const OvDatabaseOptions& o) { return o.locks == 4000; }},
        {L"locks", L" -7", [](const OvDatabaseOptions& o) { return o.locks == -7; }},
        {L"cachesize", L"8589934592", [](const OvDatabaseOptions& o) { return o.cacheSize == 8589934592LL; }},
        {L"pagesize", L"65536", [](const OvDatabaseOptions& o) { return o.pageSize == 65536; }},
        {L"checkpoint_time_interval", L"5", [](const OvDatabaseOptions& o) { return o.checkpointTimeInterval == 5; }},
        {L"checkpoint_size_interval", L"64", [](const OvDatabaseOptions& o) { return o.checkpointSizeInterval == 64; }},
        {L"mode", L"server", [](const OvDatabaseOptions& o) { return o.mode == OV_DB_MODE_SERVER; }},
        {L"mode", L"client", [](const OvDatabaseOptions& o) { return o.mode == OV_DB_MODE_CLIENT; }},
        {L"mode", L"mobile", [](const OvDatabaseOptions& o) { return o.mode == OV_DB_MODE_MOBILE; }},
        {L"mode", L"test", [](const OvDatabaseOptions& o) { return o.mode == OV_DB_MODE_TEST; }},
        {L"mode", L"default", [](const OvDatabaseOptions& o) { return o.mode == OV_DB_MODE_DEFAULT; }},
    };
    for (const Case& c : cases) {
        // Names the failing row in the output, for example verify=true, since all rows share one
        // assertion.
        SCOPED_TRACE(ovToOsString(OvString(c.attribute) + L"=" + c.value));
        std::unique_ptr<OvDatabase> db = create({{L"type", L"MemDb"}, {c.attribute, c.value}});
        EXPECT_TRUE(c.check(db->getOptions()));
    }
}

TEST_F(OvDatabaseManagerTest, IndexElementsAreAddedInDocumentOrder)
{
    // The ids are spelled as numbers instead of the OV_DB_INDEX constants, so renumbering a
    // constant fails here. The values are not contiguous: 6 and 9 to 12 do not occur in this
    // table.
    const std::vector<std::pair<const wchar_t*, int32_t>> types = {
        {L"changeid", 1}, {L"object_type", 2}, {L"sync", 3}, {L"download", 4},
        {L"fs_single_parent", 5}, {L"dsid", 7}, {L"fsid", 8}, {L"reco_chid", 13},
    };
    for (const auto& t : types) {
        std::unique_ptr<OvDatabase> db =
            create({{L"type", L"MemDb"}}, {{{L"name", L"idx.db"}, {L"type", t.first}}});
        // The braces make a list holding one id, so dsid gives {7} and not seven zeros.
        EXPECT_EQ(std::vector<int32_t>{t.second}, db->getOptions().indexIds) << ovToOsString(t.first);
    }

    std::unique_ptr<OvDatabase> db = create({{L"type", L"MemDb"}}, {{{L"name", L"by_dsid.db"}, {L"type", L"dsid"}},
                                                                    {{L"name", L"by_fsid.db"}, {L"type", L"fsid"}}});
    EXPECT_EQ((std::vector<int32_t>{7, 8}), db->getOptions().indexIds);
    // A map sorts by id and cannot show the order of the elements; indexIds above is what carries
    // it.
    EXPECT_EQ((std::map<int32_t, OvString>{{7, L"by_dsid.db"}, {8, L"by_fsid.db"}}), db->getOptions().indexFiles);
}

TEST_F(OvDatabaseManagerTest, ConfigurationErrors)
{
    struct Case {
        const char* name;
        Attributes attributes;
        std::vector<Attributes> indexes;
        const wchar_t* message; // the end of the exception's message
    };
    // The rows also pin the order of the checks. A missing type is reported even when a path is
    // given, and MySQL is refused without asking for a path. CeDb and the unknown name memdb first
    // have to have a path: without one the message is about the path, with one it is about the
    // type. For numbers the whole text must parse, so 4000x and 12 MB fail, and 4294967296, which
    // is 2 to the 32nd, is too large for logsize.
    const std::vector<Case> cases = {
        {"no type", {{L"path", L"/tmp/x"}}, {}, L"Required attribute not found: type"},
        {"MySQL", {{L"type", L"MySQL"}}, {}, L"Unsupported Database Implementation"},
        {"CeDb", {{L"type", L"CeDb"}, {L"path", L"/tmp/x"}}, {}, L"Unsupported Database Implementation"},
        {"CeDb without path", {{L"type", L"CeDb"}}, {}, L"Required attribute not found: path"},
        {"BerkeleyDb without path", {{L"type", L"BerkeleyDb"}}, {}, L"Required attribute not found: path"},
        {"Sqlite with empty path", {{L"type", L"Sqlite"}, {L"path", L""}}, {}, L"Required attribute not found: path"},
        {"type names are exact", {{L"type", L"memdb"}, {L"path", L"/tmp/x"}}, {}, L"Bad database type"},
        {"memdb without path", {{L"type", L"memdb"}}, {}, L"Required attribute not found: path"},
        {"index type", {{L"type", L"MemDb"}}, {{{L"name", L"q.db"}, {L"type", L"over_quota"}}}, L"Bad database index type"},
        {"index without name", {{L"type", L"MemDb"}}, {{{L"type", L"dsid"}}}, L"Required attribute not found: name"},
        {"index without type", {{L"type", L"MemDb"}}, {{{L"name", L"q.db"}}}, L"Required attribute not found: type"},
        {"mode case", {{L"type", L"MemDb"}, {L"mode", L"Server"}}, {}, L"Bad database mode"},
        {"bool text", {{L"type", L"MemDb"}, {L"verify", L"yes"}}, {}, L"Boolean value required: verify=\"yes\""},
        {"letters after digits", {{L"type", L"MemDb"}, {L"locks", L"4000x"}}, {}, L"Invalid locks value 4000x\n"},
        {"32-bit overflow", {{L"type", L"MemDb"}, {L"logsize", L"4294967296"}}, {}, L"Invalid logsize value 4294967296\n"},
        {"64-bit garbage", {{L"type", L"MemDb"}, {L"cachesize", L"12 MB"}}, {}, L"Invalid cachesize value 12 MB\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OvString message = ovTestMessageOf<OvConfigElementException>([&] { create(c.attributes, c.indexes); });
        const OvString tail(c.message);
        // The sizes are unsigned, so a message shorter than the tail would wrap the subtraction
        // below and make substr throw. For "Bad database mode" the last 17 characters are
        // compared.
        ASSERT_GE(message.size(), tail.size()) << ovToOsString(message);
        EXPECT_EQ(tail, message.substr(message.size() - tail.size())) << ovToOsString(message);
    }
}

TEST_F(OvDatabaseManagerTest, LogsTheCreationAndEveryRefusal)
{
    OvTestLogCapture capture(ovGetLogger(L"datastore.database_manager"), 6);
    create({{L"type", L"MemDb"}});
    EXPECT_NO_THROW(create({{L"type", L"MemDb"}}));
    EXPECT_THROW(create({{L"type", L"MySQL"}}), OvConfigElementException);
    EXPECT_THROW(create({{L"type", L"CeDb"}, {L"path", L"/x"}}), OvConfigElementException);
    EXPECT_THROW(create({{L"type", L"Oracle"}, {L"path", L"/x"}}), OvConfigElementException);
    // The type is good and the mode is not, so the database is created and logged before the
    // refusal. This call therefore contributes two lines to the expected list.
    EXPECT_THROW(create({{L"type", L"MemDb"}, {L"mode", L"fast"}}), OvConfigElementException);
    EXPECT_THROW(create({{L"type", L"MemDb"}}, {{{L"name", L"n"}, {L"type", L"sync2"}}}), OvConfigElementException);

    // Refusals carry the source position ("OvDatabaseManager.cpp:<line> ");
    // the throw-site lines are the exception layer's and are left out.
    std::vector<OvString> texts;
    for (const OvString& m : capture.messages()) {
        if (m.find(L"THROW: ") != OvString::npos)
            continue;
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix test. A match loses everything up to and including its first space, so the
        // comparison does not depend on where in the source the message was logged.
        texts.push_back(m.rfind(L"OvDatabaseManager.cpp:", 0) == 0 ? m.substr(m.find(L' ') + 1) : m);
    }
    // A refused type yields one line, because nothing was created. A refused mode or index type
    // yields two, the creation followed by the refusal.
    const std::vector<OvString> expected = {
        L"Creating MemDb database ",
        L"Creating MemDb database ",
        L"MySQL not supported on this platform",
        L"CeDb not supported on this platform",
        L"Bad database type Oracle (expected MemDb or BerkeleyDb)",
        L"Creating MemDb database ",
        L"Bad database mode fast",
        L"Creating MemDb database ",
        L"Bad database index type sync2",
    };
    EXPECT_EQ(expected, texts);
}

// Whatever went wrong in the options, the caller's pointer already holds the
// new database (the old one is gone) with the options read before the fault.
TEST_F(OvDatabaseManagerTest, AFailedOptionLeavesTheNewDatabaseWithTheOptionsReadSoFar)
{
    std::unique_ptr<OvDatabase> db = std::make_unique<OvMemDatabase>();
    // Kept as an address to compare with; the object behind it is not read again.
    const OvDatabase* old = db.get();
    // Three good settings, verify, locks and the dsid index, accompany one bad mode. That all
    // three are found in the result shows that the mode is evaluated after them, and a reordering
    // of the option reading would show up here.
    auto e = databaseElement({{L"type", L"MemDb"}, {L"verify", L"true"}, {L"locks", L"12"}, {L"mode", L"bad"}},
                             {{{L"name", L"d.db"}, {L"type", L"dsid"}}});
    EXPECT_THROW(mgr.createDatabase(*e, db), OvConfigElementException);
    ASSERT_NE(nullptr, db);
    EXPECT_NE(old, db.get());
    EXPECT_TRUE(db->getOptions().verify);
    EXPECT_EQ(std::vector<int32_t>{7}, db->getOptions().indexIds);
    EXPECT_EQ(12, db->getOptions().locks);
    EXPECT_EQ(OV_DB_MODE_DEFAULT, db->getOptions().mode);

    // A refused type leaves the caller's database alone.
    EXPECT_THROW(mgr.createDatabase(*databaseElement({{L"type", L"MySQL"}}), db), OvConfigElementException);
    // The type is checked before the caller's pointer is replaced, so the database from the first
    // part is still held.
    EXPECT_NE(nullptr, db);
}

TEST_F(OvDatabaseManagerTest, StoresBuiltElsewhereGetTheirPathNameAndCompressFlag)
{
    struct Case {
        const char* name;
        Attributes attributes;
        CreatorCall expected;
    };
    // The expected triples are path, name and compress flag. Without a name attribute each kind
    // supplies its own default, and compress reaches the creator for BerkeleyDb but stays false
    // for Sqlite even when the attribute says true.
    const std::vector<Case> cases = {
        {"BerkeleyDb default name", {{L"type", L"BerkeleyDb"}, {L"path", L"/data/lvol.db"}},
         {L"/data/lvol.db", L"default_db.bdb", false}},
        {"BerkeleyDb named, compressed",
         {{L"type", L"BerkeleyDb"}, {L"path", L"/data/c"}, {L"name", L"cache.bdb"}, {L"compress", L"true"}},
         {L"/data/c", L"cache.bdb", true}},
        {"Sqlite default name", {{L"type", L"Sqlite"}, {L"path", L"/data/s"}}, {L"/data/s", L"default_db.sqlite", false}},
        {"Sqlite ignores compress", {{L"type", L"Sqlite"}, {L"path", L"/data/s"}, {L"compress", L"true"}},
         {L"/data/s", L"default_db.sqlite", false}},
    };
    // Both replacements last for the whole loop and are undone when the test returns, also when an
    // ASSERT leaves it early.
    ScopedCreator bdb(L"BerkeleyDb", &recordingCreator);
    ScopedCreator sqlite(L"Sqlite", &recordingCreator);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this reset, a case whose creator was not called could pass on the values of the
        // case before it.
        s_lastCall = {};
        std::unique_ptr<OvDatabase> db = create(c.attributes);
        ASSERT_NE(nullptr, db);
        EXPECT_EQ(c.expected.path, s_lastCall.path);
        EXPECT_EQ(c.expected.name, s_lastCall.name);
        EXPECT_EQ(c.expected.compress, s_lastCall.compress);
        EXPECT_TRUE(db->getOptions().recover); // options are filled for every kind
    }
}

TEST_F(OvDatabaseManagerTest, AKindWithoutItsImplementationIsUnsupported)
{
    for (const wchar_t* type : {L"BerkeleyDb", L"Sqlite"}) {
        // An empty creator plays the part of a kind whose implementing class installed nothing.
        // The guard ends with each pass of the loop, so the previous creator is back before the
        // next kind is tried.
        ScopedCreator none(type, nullptr);
        std::unique_ptr<OvDatabase> db;
        // The whole message is compared here, not just its end, so nothing may be put in front of
        // it.
        EXPECT_EQ(L"Unsupported Database Implementation", ovTestMessageOf<OvConfigElementException>([&] {
                      mgr.createDatabase(*databaseElement({{L"type", type}, {L"path", L"/data"}}), db);
                  }));
        EXPECT_EQ(nullptr, db);
    }
}

TEST_F(OvDatabaseManagerTest, DefaultOptionsForDatabasesBuiltInCode)
{
    OvMemDatabase db;
    // A reference to the database's own options, so the checks after applyDefaultOptions see the
    // new values through it.
    const OvDatabaseOptions& o = db.getOptions();
    // Construction values.
    EXPECT_FALSE(o.logAutoremove);
    EXPECT_FALSE(o.privateEnv);
    // The index must survive applyDefaultOptions. The three values set after it must be
    // overwritten: verify back to false, the cache size from 1048576 to 0, and the time interval
    // from 0 to 1.
    db.getOptions().addIndex(OV_DB_INDEX_CHANGEID, L"chid.db");
    db.getOptions().verify = true;
    db.getOptions().cacheSize = 1 << 20;
    db.getOptions().checkpointTimeInterval = 0;

    mgr.applyDefaultOptions(db);
    expectDefaults(o, 1);
    EXPECT_EQ(std::vector<int32_t>{OV_DB_INDEX_CHANGEID}, o.indexIds);
    EXPECT_EQ(L"chid.db", o.indexFiles.at(OV_DB_INDEX_CHANGEID));
}

TEST(OvDatabaseOptionsTest, ARepeatedIndexStandsTwiceAndKeepsTheLastName)
{
    OvDatabaseOptions o;
    o.addIndex(OV_DB_INDEX_DSID, L"first.db");
    o.addIndex(OV_DB_INDEX_FSID, L"fs.db");
    o.addIndex(OV_DB_INDEX_DSID, L"second.db");
    // Adding appends to indexIds without looking for duplicates, giving 7, 8, 7, while the map has
    // a single entry for 7 whose name the later call replaces.
    EXPECT_EQ((std::vector<int32_t>{7, 8, 7}), o.indexIds);
    EXPECT_EQ((std::map<int32_t, OvString>{{7, L"second.db"}, {8, L"fs.db"}}), o.indexFiles);
}

TEST_F(OvDatabaseManagerTest, CheckpointAllReachesEveryRegisteredOpenDatabase)
{
    CountingDatabase a;
    CountingDatabase b;
    CountingDatabase closed;
    // Still listed but with its open flag cleared further down, so the pass has to look at the
    // flag of each entry and cannot rely on the list alone.
    CountingDatabase stale;
    a.open();
    b.open();
    stale.open();
    stale.clearOpenFlagOnly();

    OvTestLogCapture capture(ovGetLogger(L"datastore.database_manager"), 7);
    mgr.checkpointAll();
    EXPECT_EQ(1, a.checkpoints.load());
    EXPECT_EQ(1, b.checkpoints.load());
    EXPECT_EQ(0, closed.checkpoints.load());
    EXPECT_EQ(0, stale.checkpoints.load());
    EXPECT_TRUE(capture.contains(L"checkpointing DBs"));

    // Closing takes b out of the list, so the second pass raises a to 2 and leaves b at 1.
    b.close();
    mgr.checkpointAll();
    EXPECT_EQ(2, a.checkpoints.load());
    EXPECT_EQ(1, b.checkpoints.load());
    a.close();
}

TEST_F(OvDatabaseManagerTest, ConfigureReadsTerminateFromItsSection)
{
    struct Case {
        const char* name;
        bool withSection;
        Attributes attributes;
        // The flag's value when the tested configure call begins.
        bool before;
        bool expected;
    };
    // Both rows that keep the value start from true. Starting from false, a configure that reset
    // the flag to false would look the same as one that left it alone.
    const std::vector<Case> cases = {
        {"set", true, {{L"terminate", L"true"}}, false, true},
        {"cleared", true, {{L"terminate", L"false"}}, true, false},
        {"absent keeps the current value", true, {}, true, true},
        {"no section keeps the current value", false, {}, true, true},
    };
    // Brings the flag to a known value through a configure call of its own, and after the loop
    // returns the shared manager to false.
    auto set = [this](bool value) {
        OvConfigElement root;
        root.addChild(element(L"database_manager", {{L"terminate", value ? L"true" : L"false"}}));
        mgr.configure(root);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set(c.before);
        OvConfigElement root;
        if (c.withSection)
            root.addChild(element(L"database_manager", c.attributes));
        mgr.configure(root);
        EXPECT_EQ(c.expected, mgr.getTerminate());
    }
    set(false);
}

TEST_F(OvDatabaseManagerTest, CheckpointThreadStartsForADatabaseThatNeedsItAndOnReconfigure)
{
    // The thread runs until process exit once started; either start path
    // must leave it running.
    CountingDatabase plain(false);
    plain.open();
    // Read and not assumed to be false, because an earlier test in the same process may already
    // have started the thread.
    const bool before = mgr.isCheckpointThreadRunning();
    plain.close();
    EXPECT_EQ(before, mgr.isCheckpointThreadRunning());

    CountingDatabase needing(true);
    needing.open();
    EXPECT_TRUE(mgr.isCheckpointThreadRunning());
    needing.close();

    // The root has no children, so reconfigure is called without a database_manager section. The
    // thread is already running at this point and must still be running afterwards.
    OvConfigElement root;
    mgr.reconfigure(root);
    EXPECT_TRUE(mgr.isCheckpointThreadRunning());
}

// Owners opening, closing and destroying databases on several threads while
// checkpoint passes run: no pass may reach a destroyed database (the
// sanitizer build catches one that does).
TEST_F(OvDatabaseManagerTest, CheckpointPassesNeverMeetADestroyedDatabase)
{
    std::atomic<bool> stop{false};
    // Passes follow each other without a pause, to make them overlap with as many openings,
    // closings and destructions as possible.
    std::thread checkpointer([&] {
        while (!stop.load())
            mgr.checkpointAll();
    });
    std::vector<std::thread> owners;
    for (int t = 0; t < 4; ++t) {
        // The loop variable is captured by value, since it changes and ends while the thread is
        // still running.
        owners.emplace_back([t] {
            for (int i = 0; i < 300; ++i) {
                auto db = std::make_unique<CountingDatabase>();
                db->open();
                // Together the two conditions depend on i + t modulo 6. A remainder of 0 opens
                // twice and closes, 3 opens twice and is destroyed open, 2 and 4 open once and
                // close, 1 and 5 open once and are destroyed open. The offset t keeps the four
                // owners out of step.
                if ((i + t) % 3 == 0)
                    db->open(); // a repeated open
                if ((i + t) % 2 == 0)
                    db->close();
                // destroyed open or closed
            }
        });
    }
    for (std::thread& o : owners)
        o.join();
    // Set after the owners have been joined, so passes go on for as long as any database is being
    // created or destroyed.
    stop.store(true);
    checkpointer.join();
    // The list may hold databases from elsewhere in the process, so the check is that no
    // CountingDatabase is left, not that the list is empty.
    for (OvDatabase* db : mgr.getRegisteredDatabases())
        EXPECT_EQ(nullptr, dynamic_cast<CountingDatabase*>(db));
}

TEST(OvCheckpointThreadTest, RunsAPassEveryIntervalUntilDestroyed)
{
    // The counters are declared before the thread object and so outlive it, even when the ASSERT
    // below returns early; the pass uses them by reference.
    OvCountdown threePasses(3);
    std::atomic<int> passes{0};
    // The second argument is in microseconds, so a pass is due every 20 milliseconds.
    auto thread = std::make_unique<OvCheckpointThread>(ACE_Time_Value(0, 20000), [&] {
        ++passes;
        threePasses.countDown();
    });
    // The wait takes a point in time, not a duration, hence the current time plus ten seconds.
    // That is only an upper limit; the wait ends with the third pass.
    ASSERT_TRUE(threePasses.timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(10)));
    thread.reset();
    const int atStop = passes.load();
    // Sixty milliseconds are three intervals, enough for a thread that had survived its
    // destruction to change the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(atStop, passes.load());
}

TEST(OvCheckpointThreadTest, DestructionWakesTheThreadAtOnce)
{
    std::atomic<int> passes{0};
    const auto start = std::chrono::steady_clock::now();
    {
        // The thread is destroyed right after it starts, while it waits for its first interval. A
        // destructor that let the wait run out would add the full kIntervalSeconds to the measured
        // time.
        OvCheckpointThread thread(ACE_Time_Value(OvCheckpointThread::kIntervalSeconds), [&] { ++passes; });
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // Neither the start nor the wake-up for stopping may count as a pass; the first one comes
    // after a full interval.
    EXPECT_EQ(0, passes.load());
}

TEST(OvCheckpointThreadTest, AFailedPassDoesNotEndTheThread)
{
    OvCountdown twoPasses(2);
    OvTestLogCapture capture(ovGetLogger(L"datastore.database_manager"), 5);
    OvCheckpointThread thread(ACE_Time_Value(0, 10000), [&] {
        // Counted before the throw, so a failing pass still registers. The second count can only
        // be reached if the thread went on after the first exception.
        twoPasses.countDown();
        OV_THROW_L(ovGetLogger(L"datastore.database_manager"), OvDatabaseException(L"disk gone"));
    });
    EXPECT_TRUE(twoPasses.timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(10)));
}
