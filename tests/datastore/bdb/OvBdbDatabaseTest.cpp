#include <gtest/gtest.h>

#include <atomic>
#include <cwchar>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <db_cxx.h>
#include <sys/stat.h>

// GCC names AddressSanitizer with a macro, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define OV_TEST_HAS_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OV_TEST_HAS_LSAN 1
#endif
#endif

#if defined(OV_TEST_HAS_LSAN)
#include <sanitizer/lsan_interface.h>
#define OV_TEST_LSAN_DISABLE() __lsan_disable()
#define OV_TEST_LSAN_ENABLE() __lsan_enable()
#else
#define OV_TEST_LSAN_DISABLE() (void)0
#define OV_TEST_LSAN_ENABLE() (void)0
#endif

#include "OvBdbDatabase.h"
#include "OvBdbEnv.h"
#include "OvBdbIndexTestUtil.h"
#include "OvBdbTestUtil.h"
#include "OvDataBlock.h"
#include "OvException.h"
#include "OvLog.h"
#include "OvObjectType.h"
#include "OvQuery.h"
#include "OvRecord.h"
#include "OvTempDir.h"
#include "OvTestException.h"
#include "OvTestLogCapture.h"
#include "OvTxn.h"
#include "OvValue.h"
#include "OvZlibEncodedRecord.h"

namespace {

OvString payloadOf(OvDatabase& db, const OvString& path) { return ovTestBdbPayload(db, path); }

void save(OvDatabase& db, const OvString& path, const OvString& payload, int64_t chid = -1)
{
    OvRecord record = ovTestBdbRecord(path, payload, chid);
    ASSERT_EQ(OV_DB_SUCCESS, db.saveRecord(OvPath(path), record, nullptr)) << path;
}

} // namespace

// Records outlive the database object and the environment; a database of
// either kind reads what the other wrote, because decoding follows what is
// stored, not the reader's compress flag.
TEST(OvBdbDatabaseTest, RecordsSurviveCloseReopenAndEitherCompressFlag)
{
    struct Case {
        bool writerCompresses;
        bool readerCompresses;
    };
    for (const Case& c : {Case{false, false}, Case{true, true}, Case{true, false}, Case{false, true}}) {
        SCOPED_TRACE(std::to_string(c.writerCompresses) + "/" + std::to_string(c.readerCompresses));
        OvTempDir dir;
        {
            auto writer = ovTestBdb(dir.path(), c.writerCompresses);
            writer->open();
            for (int i = 0; i < 50; ++i)
                save(*writer, L"/ov/2/r" + std::to_wstring(i), L"payload " + std::to_wstring(i));
            writer->close();
        }
        auto reader = ovTestBdb(dir.path(), c.readerCompresses);
        reader->open();
        for (int i = 0; i < 50; ++i)
            EXPECT_EQ(L"payload " + std::to_wstring(i), payloadOf(*reader, L"/ov/2/r" + std::to_wstring(i)));
        reader->close();
    }
}

// What a compressing database stores: the wrapper with the index fields the
// key extractors read instead of decompressing.
TEST(OvBdbDatabaseTest, CompressedValueCarriesTheIndexFields)
{
    struct Case {
        const wchar_t* path;
        int64_t chid;
        bool hasChid;
        uint32_t bucket;
    };
    OvTempDir dir;
    auto db = ovTestBdb(dir.path(), true);
    db->open();
    for (const Case& c : {Case{L"/ov/7/f", 41, true, 7}, Case{L"/elsewhere/f", -1, false, 0xFFFFFFFFu}}) {
        SCOPED_TRACE(ovToOsString(c.path));
        save(*db, c.path, L"x", c.chid);
        OvDataBlock stored;
        ASSERT_EQ(OV_DB_SUCCESS, db->getRecord(OvPath(c.path), stored, nullptr));
        OvRecord wrapper;
        wrapper.readFrom(stored, false);
        EXPECT_EQ(OvZlibEncodedRecord::getZlibEncodedRecordType(), wrapper.getObjectType());

        int64_t chid = 0;
        EXPECT_EQ(c.hasChid ? OvRecord::kFieldRead : OvRecord::kFieldMissing, wrapper.getInt64Field("bdb-c", chid));
        if (c.hasChid)
            EXPECT_EQ(c.chid, chid);
        OvString type;
        wrapper.getStringField("bdb-t", type);
        EXPECT_EQ(L"OvFileInfo.OvDatastoreObject", type);
        OvPath path;
        wrapper.getPathField("bdb-p", path);
        EXPECT_EQ(OvPath(c.path), path);
        uint32_t bucket = 0;
        wrapper.getUIntField("bdb-o", bucket);
        EXPECT_EQ(c.bucket, bucket);
    }
    db->close();
}

TEST(OvBdbDatabaseTest, OperationsRefusedInTheWrongState)
{
    OvTempDir dir;
    auto db = ovTestBdb(dir.path(), false);
    OvDataBlock block;
    OvRecord record = ovTestBdbRecord(L"/ov/1/a", L"a");
    const OvString mustBeOpen = L"Database must be open for this operation";
    const OvString mustBeClosed = L"Database must be closed for this operation";

    EXPECT_EQ(mustBeOpen, ovTestMessageOf<OvBdbException>([&] { db->getRecord(OvPath(L"/ov/1/a"), block, nullptr); }));
    EXPECT_EQ(mustBeOpen, ovTestMessageOf<OvBdbException>([&] { db->saveRecord(OvPath(L"/ov/1/a"), record, nullptr); }));
    EXPECT_EQ(mustBeOpen, ovTestMessageOf<OvBdbException>([&] { db->createTxn(); }));
    EXPECT_EQ(mustBeOpen, ovTestMessageOf<OvBdbException>([&] { db->truncate(); }));

    db->open();
    EXPECT_EQ(mustBeClosed, ovTestMessageOf<OvBdbException>([&] { db->open(); }));
    EXPECT_EQ(mustBeClosed, ovTestMessageOf<OvBdbException>([&] { db->drop(); }));
    try {
        db->open();
    } catch (const OvBdbException& e) {
        // The stores' exceptions read as the datastore's in logs and texts.
        EXPECT_EQ(L"OvDatastoreException", e.getTypeName());
        EXPECT_EQ(0, e.getCode());
    }
    EXPECT_TRUE(db->isOpen());
    db->close();
}

TEST(OvBdbDatabaseTest, OpenSettlesPageSizeAndLockCount)
{
    OvTempDir dir;
    {
        auto db = ovTestBdb(dir.path(), false);
        db->open();
        EXPECT_EQ(1024, db->getOptions().pageSize);
        EXPECT_EQ(1000, db->getOptions().locks);
        uint32_t pageSize = 0;
        db->getHandle()->get_pagesize(&pageSize);
        EXPECT_EQ(1024u, pageSize);
        db->close();
    }
    {
        auto db = ovTestBdb(dir.path(), false, L"big.bdb");
        db->getOptions().pageSize = 8192;
        db->open();
        db->close();
    }
    // An existing file keeps its own page size.
    auto db = ovTestBdb(dir.path(), false, L"big.bdb");
    db->open();
    uint32_t pageSize = 0;
    db->getHandle()->get_pagesize(&pageSize);
    EXPECT_EQ(8192u, pageSize);
    EXPECT_EQ(1024, db->getOptions().pageSize);
    db->close();
}

// A file that does not verify (here: one that does not exist yet) sends the
// environment through catastrophic recovery, after which the database opens.
TEST(OvBdbDatabaseTest, VerificationFailureRecoversAndOpens)
{
    OvTempDir dir;
    {
        OvTestLogCapture capture(ovGetLogger(L"datastore.bdb.database"), 6);
        auto db = ovTestBdb(dir.path(), false);
        db->getOptions().verify = true;
        db->open();
        EXPECT_TRUE(db->isOpen());
        bool logged = false;
        for (const OvString& m : capture.messages())
            logged = logged || m.find(L"Db verify failed bdb error: ") != OvString::npos;
        EXPECT_TRUE(logged);
        save(*db, L"/ov/1/a", L"kept");
        db->close();
    }
    OvTestLogCapture capture(ovGetLogger(L"datastore.bdb.database"), 6);
    auto db = ovTestBdb(dir.path(), false);
    db->getOptions().verify = true;
    db->open();
    EXPECT_TRUE(capture.contains(L"Db verified ok"));
    EXPECT_EQ(L"kept", payloadOf(*db, L"/ov/1/a"));
    db->close();
}

TEST(OvBdbDatabaseTest, TransactionsEndWithTheirOwnerOrTheDatabase)
{
    OvTempDir dir;
    auto db = ovTestBdb(dir.path(), false);
    db->open();

    {
        std::unique_ptr<OvTxn> txn = db->createTxn();
        EXPECT_EQ(L"Txn must be started for this operation",
                  ovTestMessageOf<OvBdbException>([&] { txn->commit(); }));
        ASSERT_EQ(OV_DB_SUCCESS, txn->start());
        EXPECT_EQ(L"Txn is already started", ovTestMessageOf<OvBdbException>([&] { txn->start(); }));
        OvRecord record = ovTestBdbRecord(L"/ov/1/dropped", L"x");
        ASSERT_EQ(OV_DB_SUCCESS, db->saveRecord(OvPath(L"/ov/1/dropped"), record, txn.get()));
    } // destroying a started transaction aborts it
    EXPECT_EQ(OV_DB_NOT_FOUND, db->hasRecord(OvPath(L"/ov/1/dropped"), nullptr));

    // Committed and started again: the object is reusable.
    std::unique_ptr<OvTxn> reused = db->createTxn();
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(OV_DB_SUCCESS, reused->start());
        OvRecord record = ovTestBdbRecord(L"/ov/1/r" + std::to_wstring(round), L"x");
        ASSERT_EQ(OV_DB_SUCCESS, db->saveRecord(OvPath(L"/ov/1/r" + std::to_wstring(round)), record, reused.get()));
        ASSERT_EQ(OV_DB_SUCCESS, reused->commit());
    }

    std::unique_ptr<OvTxn> open = db->createTxn();
    ASSERT_EQ(OV_DB_SUCCESS, open->start());
    OvRecord pending = ovTestBdbRecord(L"/ov/1/pending", L"x");
    ASSERT_EQ(OV_DB_SUCCESS, db->saveRecord(OvPath(L"/ov/1/pending"), pending, open.get()));
    OvTestLogCapture capture(ovGetLogger(L"datastore.bdb.database"), 8);
    db->close(); // aborts and detaches every transaction
    bool aborted = false;
    for (const OvString& m : capture.messages())
        aborted = aborted || m.find(L".abortTxn: aborted.") != OvString::npos;
    EXPECT_TRUE(aborted);
    EXPECT_EQ(OV_DB_UNSUPPORTED, open->commit());
    EXPECT_EQ(OV_DB_UNSUPPORTED, open->start());
    EXPECT_EQ(OV_DB_UNSUPPORTED, reused->abort());

    db->open();
    EXPECT_EQ(OV_DB_NOT_FOUND, db->hasRecord(OvPath(L"/ov/1/pending"), nullptr));
    EXPECT_EQ(OV_DB_SUCCESS, db->hasRecord(OvPath(L"/ov/1/r0"), nullptr));
    EXPECT_EQ(OV_DB_SUCCESS, db->hasRecord(OvPath(L"/ov/1/r1"), nullptr));
    open.reset();
    reused.reset();
    db->close();
}

// Berkeley DB's commit ends the transaction handle whatever it returns (the
// wrapper object is deleted too); a transaction whose commit failed must not
// be aborted or committed through that handle afterwards (the sanitizer build
// turns such a use into a failure).
TEST(OvBdbDatabaseTest, FailedCommitLeavesNoHandleBehind)
{
    // A panicked environment can free nothing of its own: what it keeps is
    // the library's, not a leak of the code under test.
    OV_TEST_LSAN_DISABLE();
    OvTempDir dir;
    auto db = ovTestBdb(dir.path(), false);
    db->open();
    std::unique_ptr<OvTxn> txn = db->createTxn();
    ASSERT_EQ(OV_DB_SUCCESS, txn->start());
    OvRecord record = ovTestBdbRecord(L"/ov/1/a", L"a");
    ASSERT_EQ(OV_DB_SUCCESS, db->saveRecord(OvPath(L"/ov/1/a"), record, txn.get()));

    // From here on every call of the environment fails, commit included.
    ASSERT_EQ(0, db->getEnv()->getHandle()->set_flags(DB_PANIC_ENVIRONMENT, 1));
    EXPECT_THROW(txn->commit(), OvBdbException);
    EXPECT_EQ(L"Txn must be started for this operation", ovTestMessageOf<OvBdbException>([&] { txn->abort(); }));
    txn.reset();
    db->close();
    OV_TEST_LSAN_ENABLE();
}

TEST(OvBdbDatabaseTest, LogLinesCarryTheDatabaseTextForm)
{
    OvTempDir dir;
    auto db = ovTestBdb(dir.path(), false);
    OvTestLogCapture capture(ovGetLogger(L"datastore.bdb.database"), 8);
    db->open();
    db->close();
    std::wostringstream expected;
    expected << L"*OvBdbDatabase (this=" << static_cast<const void*>(db.get()) << L").closeImpl: closed.";
    EXPECT_TRUE(capture.contains(expected.str()));
    std::wostringstream none;
    none << static_cast<const OvBdbDatabase*>(nullptr);
    EXPECT_EQ(L"*OvBdbDatabase(this=NULL)", none.str());
}

// A streamed scan reads each batch only after the previous one was handled,
// so that memory holds one batch: a record removed while an earlier batch is
// handled is not delivered, and every other one is, once and in key order,
// whatever the batch size and however the values are stored.
TEST(OvBdbDatabaseTest, StreamedScanReadsEachBatchAfterThePreviousWasHandled)
{
    struct Case {
        size_t batchSize;
        std::vector<OvString> delivered;
    };
    const std::vector<OvString> firstFour = {L"/ov/1/a", L"/ov/1/b", L"/ov/1/c", L"/ov/1/d"};
    const std::vector<Case> cases = {
        {1, firstFour},
        {2, firstFour},
        {4, firstFour},
        // One batch holds every record before the first is handled.
        {5, {L"/ov/1/a", L"/ov/1/b", L"/ov/1/c", L"/ov/1/d", L"/ov/1/e"}},
    };
    for (bool compress : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(compress) + "/" + std::to_string(c.batchSize));
            OvTempDir dir;
            auto db = ovTestBdb(dir.path(), compress);
            db->open();
            for (const wchar_t* name : {L"e", L"c", L"a", L"d", L"b"})
                save(*db, OvString(L"/ov/1/") + name, name);
            std::vector<OvString> delivered;
            db->forEachRecord(c.batchSize, [&](std::unique_ptr<OvRecord> record) {
                OvPath path;
                record->getPathField("p", path);
                delivered.push_back(path.getPath());
                // Handled without the database's lock: it may write.
                if (path.getPath() == L"/ov/1/a")
                    EXPECT_EQ(OV_DB_SUCCESS, db->remove(OvPath(L"/ov/1/e"), nullptr));
            });
            EXPECT_EQ(c.delivered, delivered);
            db->close();
        }
    }
}

// The scan reads many records per cursor call: a batch may end inside what
// one read returned, a read may end before the batch is full, and a record
// larger than the read buffer grows it; every record still comes once, in
// key order, with its whole payload.
TEST(OvBdbDatabaseTest, StreamedScanCarriesOnAcrossBulkReadsOfLargeRecords)
{
    // Payload sizes in KiB: several fill one bulk read, the 700 KiB one does
    // not fit the read buffer at all.
    const std::vector<std::pair<const wchar_t*, size_t>> stored = {
        {L"/ov/1/a", 90}, {L"/ov/1/b", 120}, {L"/ov/1/c", 700}, {L"/ov/1/d", 1}, {L"/ov/1/e", 200},
        {L"/ov/1/f", 90}, {L"/ov/1/g", 2},   {L"/ov/1/h", 300}};
    for (size_t batchSize : {size_t(1), size_t(3), size_t(100)}) {
        SCOPED_TRACE(batchSize);
        OvTempDir dir;
        auto db = ovTestBdb(dir.path(), false);
        db->open();
        for (const auto& entry : stored)
            save(*db, entry.first, OvString(entry.second * 1024, L'x'));
        std::vector<std::pair<OvString, size_t>> delivered;
        db->forEachRecord(batchSize, [&](std::unique_ptr<OvRecord> record) {
            OvPath path;
            record->getPathField("p", path);
            OvString payload;
            record->getStringField("dn", payload);
            delivered.emplace_back(path.getPath(), payload.size());
        });
        std::vector<std::pair<OvString, size_t>> expected;
        for (const auto& entry : stored)
            expected.emplace_back(entry.first, entry.second * 1024);
        EXPECT_EQ(expected, delivered);
        db->close();
    }
}

// A walk below a path visits the keys a plain query of that path reads: the
// path itself and its subtree, letter case ignored, not the siblings that
// share its text; records come decoded, an unreadable value is logged and
// passed over, and a copy of a visited record stays intact while the walk
// reads on. The records are plain objects, which a query does not test
// against their own "p" (the walk never reads it).
TEST(OvBdbDatabaseTest, WalkBelowPathVisitsWhatAPlainQueryReads)
{
    auto savePlain = [](OvDatabase& db, const OvString& path) {
        OvRecord record;
        record.setObjectType(OvObjectType(L"OvFileCacheRecord"));
        record.setPathField("p", OvPath(path));
        record.setStringField("dn", L"payload of " + path);
        record.pack();
        ASSERT_EQ(OV_DB_SUCCESS, db.saveRecord(OvPath(path), record, nullptr)) << path;
    };
    const std::vector<const wchar_t*> stored = {L"/cache",     L"/cache/a",   L"/cache/b/c", L"/cache2/x",
                                                L"/cachf",     L"/CACHE/z",   L"/Cache/y",   L"/cachE/w",
                                                L"/other/v",   L"/cache/bad", L"/c"};
    for (bool compress : {false, true}) {
        OvTempDir dir;
        auto db = ovTestBdb(dir.path(), compress);
        db->open();
        for (const wchar_t* path : stored) {
            if (OvString(path) == L"/cache/bad") {
                OvDataBlock garbage;
                garbage.assign("not a record", 12);
                ASSERT_EQ(OV_DB_SUCCESS, db->saveRecord(OvPath(path), garbage, nullptr));
            } else {
                savePlain(*db, path);
            }
        }
        for (const wchar_t* base : {L"/cache", L"/Cache", L"/CACHE", L"/", L"/cache/b", L"/missing"}) {
            SCOPED_TRACE(std::to_string(compress) + " " + ovToOsString(base));
            OvQuery query;
            query.setPath(OvPath(base));
            OvCollectingListener queried;
            ASSERT_EQ(OV_DB_SUCCESS, db->executeQuery(query, queried));

            OvTestLogCapture log(OvBdbDatabase::s_plog, 5);
            std::vector<OvString> walked;
            std::vector<OvRecord> kept;
            db->forEachRecordBelow(OvPath(base), [&](const OvRecord& record) {
                OvPath path;
                record.getPathField("p", path);
                walked.push_back(path.getPath());
                kept.push_back(record);
            });
            EXPECT_EQ(queried.paths, walked);
            for (size_t i = 0; i < kept.size(); ++i) {
                OvString payload;
                kept[i].getStringField("dn", payload);
                EXPECT_EQ(L"payload of " + walked[i], payload);
            }
            const OvString b(base);
            // From "/Cache" and "/CACHE" the walk ends at "/c", before it.
            const bool badBelow = b == L"/" || b == L"/cache";
            EXPECT_EQ(badBelow, log.contains(L"unreadable stored value at /cache/bad"));
        }
        db->close();
    }
}

// A walk reads its records many to a cursor call: one over more records than
// a read holds, with a record larger than a whole read among them (stored
// on overflow pages), still visits each record once, in key order, whole,
// and stops at the subtree's end with the records after it unread.
TEST(OvBdbDatabaseTest, WalkBelowPathCrossesManyReadsAndOversizedRecords)
{
    OvTempDir dir;
    auto db = ovTestBdb(dir.path(), false);
    db->open();
    const int count = 3000;
    auto pathOf = [](int i) {
        wchar_t name[16];
        std::swprintf(name, 16, L"%05d", i);
        return OvString(L"/walk/") + name;
    };
    auto payloadOf = [](int i) {
        // Record 1500 alone is larger than a whole read of the walk.
        return OvString(i == 1500 ? 600 * 1024 : 150, static_cast<wchar_t>(L'a' + i % 26));
    };
    {
        std::unique_ptr<OvTxn> txn = db->createTxn();
        txn->start();
        for (int i = 0; i < count; ++i) {
            OvRecord record = ovTestBdbRecord(pathOf(i), payloadOf(i));
            ASSERT_EQ(OV_DB_SUCCESS, db->saveRecord(OvPath(pathOf(i)), record, txn.get()));
        }
        OvRecord after = ovTestBdbRecord(L"/walkz", L"after");
        ASSERT_EQ(OV_DB_SUCCESS, db->saveRecord(OvPath(L"/walkz"), after, txn.get()));
        txn->commit();
    }
    int visited = 0;
    int wrong = 0;
    db->forEachRecordBelow(OvPath(L"/walk"), [&](const OvRecord& record) {
        OvPath path;
        OvString payload;
        record.getPathField("p", path);
        record.getStringField("dn", payload);
        if (path.getPath() != pathOf(visited) || payload != payloadOf(visited))
            ++wrong;
        ++visited;
    });
    EXPECT_EQ(count, visited);
    EXPECT_EQ(0, wrong);
    db->close();
}
