/*
 * Checks what is particular to the memory database and to the XML dump of query results. The
 * shared store contract runs against it through a small factory, and further tests cover
 * registration with the manager, how long records last, calls from inside a query listener, and
 * logging. The dump tests fill an open memory database, write a query's matches to a file in a
 * temporary directory and compare the text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "OvDatabaseContract.h"
#include "OvDatabaseManager.h"
#include "OvLog.h"
#include "OvMemDatabase.h"
#include "OvTempDir.h"
#include "OvTestLogCapture.h"
#include "OvXmlQueryResultWriter.h"

namespace {

// Tells the contract suite how to build the store and which behaviour to expect of it. The
// directory goes unused because nothing is written to disk.
struct OvMemDatabaseFactory {
    static std::unique_ptr<OvDatabase> create(const OvTempDir&) { return std::make_unique<OvMemDatabase>(); }
    static constexpr bool kKeepsRecordsWhenClosed = false;
    static constexpr bool kTransactionsIsolate = false;
    static constexpr bool kAnswersHasRecord = true;
    static constexpr bool kSegmentHoldsPackedRecord = true;
};

// Compares addresses without following them, so it may be asked about a database that has already
// been destroyed.
size_t registrations(const OvDatabase* db)
{
    const std::vector<OvDatabase*> all = OvDatabaseManager::instance().getRegisteredDatabases();
    return static_cast<size_t>(std::count(all.begin(), all.end(), db));
}

} // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Mem, OvDatabaseContract, OvMemDatabaseFactory);

// A database opened twice, closed once, or destroyed while open must not be
// left in the manager's list, where the checkpoint thread would reach it.
TEST(OvMemDatabaseTest, RegistersOnceAndLeavesTheManagerOnCloseAndDestruction)
{
    auto db = std::make_unique<OvMemDatabase>();
    // Taken now because the pointer is needed after reset() has emptied db.
    const OvDatabase* address = db.get();
    EXPECT_EQ(0u, registrations(address));
    db->open();
    // A second entry would make the count 2, and the single close below could then leave one
    // behind.
    db->open();
    EXPECT_EQ(1u, registrations(address));
    db->close();
    EXPECT_EQ(0u, registrations(address));

    db->open();
    db->open();
    db.reset(); // destroyed while open
    EXPECT_EQ(0u, registrations(address));
}

TEST(OvMemDatabaseTest, RecordsSavedWhileClosedLastUntilTheNextClose)
{
    OvMemDatabase db;
    OvRecord record = ovContractRecord(L"/ov/1/a");
    ASSERT_EQ(OV_DB_SUCCESS, db.saveRecord(OvPath(L"/ov/1/a"), record, nullptr));
    EXPECT_EQ(OV_DB_SUCCESS, db.truncate());
    EXPECT_EQ(OV_DB_SUCCESS, db.drop());
    // Saved again so that the close below has a record to keep, whatever truncate and drop did to
    // the first one.
    ASSERT_EQ(OV_DB_SUCCESS, db.saveRecord(OvPath(L"/ov/1/a"), record, nullptr));
    db.close(); // closed already: keeps what it holds
    EXPECT_EQ(OV_DB_SUCCESS, db.hasRecord(OvPath(L"/ov/1/a"), nullptr));
    db.open();
    EXPECT_EQ(OV_DB_SUCCESS, db.hasRecord(OvPath(L"/ov/1/a"), nullptr));
    // This close ends an open period and discards the records, unlike the one above on a database
    // that was not open.
    db.close();
    EXPECT_EQ(OV_DB_NOT_FOUND, db.hasRecord(OvPath(L"/ov/1/a"), nullptr));
}

// The listener runs under the database's lock on the querying thread, so it
// may read the same database again.
TEST(OvMemDatabaseTest, ListenerMayCallTheDatabaseFromTheQueryThread)
{
    class Reader : public OvDatabaseListener {
    public:
        explicit Reader(OvDatabase& db) : m_db(db) {}
        void handleRecord(OvQuery&, std::unique_ptr<OvRecord> record) override
        {
            OvPath path;
            record->getPathField("p", path);
            OvRecord again;
            // Re-enters the database while executeQuery is still running, so its lock must let the
            // same thread in again; otherwise the query would hang here. Statuses are collected
            // and compared after the query.
            statuses.push_back(m_db.getRecord(path, again, nullptr));
        }
        std::vector<OvDatabaseStatus> statuses;

    private:
        OvDatabase& m_db;
    };

    OvMemDatabase db;
    db.open();
    for (const wchar_t* p : {L"/ov/1/a", L"/ov/1/b"}) {
        OvRecord r = ovContractRecord(p);
        db.saveRecord(OvPath(p), r, nullptr);
    }
    OvQuery query;
    query.setPath(OvPath(L"/ov/1"));
    Reader reader(db);
    EXPECT_EQ(OV_DB_SUCCESS, db.executeQuery(query, reader));
    EXPECT_EQ((std::vector<OvDatabaseStatus>{OV_DB_SUCCESS, OV_DB_SUCCESS}), reader.statuses);
}

TEST(OvMemDatabaseTest, LogsEachOperationOnItsLogger)
{
    // Never opened: the operations log in this state too, including the final close.
    OvMemDatabase db;
    OvTestLogCapture capture(ovGetLogger(L"datastore.mem_database"), 8);
    OvRecord record = ovContractRecord(L"/ov/1/a");
    db.saveRecord(OvPath(L"/ov/1/a"), record, nullptr);
    db.hasRecord(OvPath(L"/ov/1/a"), nullptr);
    db.getRecord(OvPath(L"/ov/1/a"), record, nullptr);
    db.remove(OvPath(L"/ov/1/a"), nullptr);
    db.drop();
    db.truncate();
    db.createTxn();
    db.close();
    // Messages come in call order, and saveRecord appears under the name setRecord.
    EXPECT_EQ((std::vector<OvString>{L"setRecord: /ov/1/a", L"hasRecord: /ov/1/a", L"getRecord: /ov/1/a",
                                     L"remove: /ov/1/a", L"drop", L"truncate", L"createTxn", L"close"}),
              capture.messages());
}

class OvXmlQueryResultWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        db.open();
        // The third path lies outside /ov/1, so a dump that ignored the query's path would contain
        // one record too many.
        for (const wchar_t* p : {L"/ov/1/a", L"/ov/1/b", L"/ov/2/c"}) {
            OvRecord r = ovContractRecord(p);
            db.saveRecord(OvPath(p), r, nullptr);
        }
    }
    OvTempDir dir;
    OvMemDatabase db;
};

TEST_F(OvXmlQueryResultWriterTest, NullQueryWritesAnEmptyDump)
{
    // Three records are stored, yet a null query selects none of them; it does not mean a dump of
    // everything.
    OvXmlQueryResultWriter::dumpQuery(dir.wfile("dump.xml"), db, nullptr);
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<dump>\n</dump>\n", ovTestReadFile(dir.file("dump.xml")));
}

TEST_F(OvXmlQueryResultWriterTest, EveryMatchBecomesOneRecordElement)
{
    OvQuery query;
    query.setPath(OvPath(L"/ov/1"));
    OvXmlQueryResultWriter::dumpQuery(dir.wfile("dump.xml"), db, &query);

    // The expected text uses the same writeXml at indent level 1, so this checks the framing, the
    // selection and the order, not the format of a record.
    std::wostringstream expected;
    expected << L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<dump>\n";
    for (const wchar_t* p : {L"/ov/1/a", L"/ov/1/b"})
        writeXml(ovContractRecord(p), expected, 1);
    expected << L"</dump>\n";
    EXPECT_EQ(ovToOsString(expected.str()), ovTestReadFile(dir.file("dump.xml")));
}

TEST_F(OvXmlQueryResultWriterTest, UnwritableFileIsGivenUpQuietly)
{
    OvQuery query;
    query.setPath(OvPath(L"/ov/1"));
    // Nothing creates missing-dir, so the file cannot be opened for writing. The call must return
    // without an exception and leave no file behind.
    const std::string target = dir.file("missing-dir/dump.xml");
    OvXmlQueryResultWriter::dumpQuery(ovFromOsString(target), db, &query);
    EXPECT_EQ(nullptr, std::fopen(target.c_str(), "r"));
}
