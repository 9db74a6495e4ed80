// Queries over 100k file records through the Berkeley DB secondary indexes,
// side by side with the same queries answered by scanning: an unindexed
// Berkeley DB database holding the same records, the SQLite database and the
// memory database (neither has secondary indexes, so both scan). Three
// queries, each matching 1% of the records: changes from a change id, the
// client-sync hint (records that need metadata sync), and the members of one
// folder (single-entry parent). Each run reports the records read from the
// store and the records matched, per second; "read" counts what the iterator
// delivered to the query's test.
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <ftw.h>
#include <unistd.h>

#include "OvBdbDatabase.h"
#include "OvChildSpec.h"
#include "OvDatabaseListener.h"
#include "OvDatabaseManager.h"
#include "OvDatabaseOptions.h"
#include "OvDatastoreObject.h"
#include "OvDsIdManager.h"
#include "OvLogManager.h"
#include "OvMemDatabase.h"
#include "OvPath.h"
#include "OvQuery.h"
#include "OvRecord.h"
#include "OvRecordIterator.h"
#include "OvSqliteDatabase.h"
#include "OvSyncManager.h"
#include "OvTestOp.h"
#include "OvTxn.h"

namespace {

constexpr int kRecords = 100000;
constexpr int kFolders = 100; // each folder and each 1% slice holds 1000 records
constexpr int kBatch = 1000;

OvString bucketPath() { return OvDsIdManager::instance().getBaseDsId().getPath() + L"/1234"; }
OvString pathOf(int i) { return bucketPath() + L"/f" + std::to_wstring(i); }
OvString folderOf(int i) { return bucketPath() + L"/dir" + std::to_wstring(i % kFolders); }

OvRecord fileRecord(int i)
{
    OvDatastoreObject object;
    object.setPath(OvPath(pathOf(i)));
    object.setDn(L"report-" + std::to_wstring(i) + L".docx");
    object.setChid(i + 1);
    object.setFs(i % kFolders != 0); // 1% still need their metadata synced
    object.addMembership(OvPath(folderOf(i)), L"filefolder", 0, true);
    OvRecord record = object.getRecord();
    record.setObjectType(OvObjectType(L"OvFileGroup.OvDatastoreObject"));
    record.setStringField("mime", OvString(L"application/vnd.openxmlformats-officedocument.wordprocessingml.document"));
    record.setUIntField("ver", 7);
    record.pack();
    return record;
}

std::string makeTempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/ovindexbench.XXXXXX";
    if (!::mkdtemp(templ.data()))
        std::abort();
    return templ;
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

void fill(OvDatabase& db)
{
    for (int start = 0; start < kRecords; start += kBatch) {
        std::unique_ptr<OvTxn> txn = db.createTxn();
        if (txn)
            txn->start();
        for (int i = start; i < start + kBatch; ++i) {
            OvRecord record = fileRecord(i);
            if (db.saveRecord(OvPath(pathOf(i)), record, txn.get()) != OV_DB_SUCCESS)
                std::abort();
        }
        if (txn)
            txn->commit();
    }
}

// Every store, filled once for the whole run.
struct Stores {
    Stores() : dir(makeTempDir())
    {
        const OvPath path(ovFromOsString(dir));
        indexed = std::make_unique<OvBdbDatabase>(path, OvString(L"indexed.bdb"), false);
        OvDatabaseManager::instance().applyDefaultOptions(*indexed);
        indexed->getOptions().addIndex(OV_DB_INDEX_CHANGEID, L"index_chid.db");
        indexed->getOptions().addIndex(OV_DB_INDEX_SYNC, L"index_sync.db");
        indexed->getOptions().addIndex(OV_DB_INDEX_FS_SINGLE_PARENT, L"index_fs_parent.db");
        bdbScan = std::make_unique<OvBdbDatabase>(path, OvString(L"scan.bdb"), false);
        OvDatabaseManager::instance().applyDefaultOptions(*bdbScan);
        sqlite = std::make_unique<OvSqliteDatabase>(path, OvString(L"scan.sqlite"));
        memory = std::make_unique<OvMemDatabase>();
        for (OvDatabase* db : all()) {
            db->open();
            fill(*db);
        }
    }
    ~Stores()
    {
        for (OvDatabase* db : all())
            db->close();
        ::nftw(dir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
    std::vector<OvDatabase*> all() { return {indexed.get(), bdbScan.get(), sqlite.get(), memory.get()}; }

    std::string dir;
    std::unique_ptr<OvBdbDatabase> indexed;
    std::unique_ptr<OvBdbDatabase> bdbScan;
    std::unique_ptr<OvSqliteDatabase> sqlite;
    std::unique_ptr<OvMemDatabase> memory;
};

Stores& stores()
{
    static Stores s;
    return s;
}

void changeIdQuery(OvQuery& q)
{
    q.setPath(OvDsIdManager::instance().getBaseDsId());
    q.setChidMin(kRecords - kRecords / 100 + 1, false);
}

void clientSyncQuery(OvQuery& q)
{
    q.setPath(OvPath(bucketPath()));
    q.setHints(L"qhints_bdb_metadata_sync");
    q.addTypeTestSpec(OvDatastoreObject::getObjectType(), OvSyncManager::createMetaSyncTest(), -1, 0);
}

void parentQuery(OvQuery& q)
{
    q.setPath(OvDsIdManager::instance().getBaseDsId());
    auto spec = std::make_unique<OvChildSpec>(OvDsId(folderOf(0)), L"filefolder");
    spec->setSingleEntry(true);
    q.addTestSpec(OvDatastoreObject::getObjectType(), nullptr, std::move(spec), "", true, -1, 0);
}

class CountingListener : public OvDatabaseListener {
public:
    void handleRecord(OvQuery&, std::unique_ptr<OvRecord>) override { ++matched; }
    int64_t matched = 0;
};

enum Store { kBdbIndexed, kBdbScan, kSqlite, kMemory };

OvDatabase& storeOf(Store s)
{
    switch (s) {
    case kBdbIndexed: return *stores().indexed;
    case kBdbScan: return *stores().bdbScan;
    case kSqlite: return *stores().sqlite;
    default: return *stores().memory;
    }
}

// What the store reads for the query: a Berkeley DB database counts its
// iterator's records; the others scan every record below the query path.
int64_t recordsRead(Store s, const std::function<void(OvQuery&)>& build)
{
    if (s == kBdbIndexed || s == kBdbScan) {
        OvQuery query;
        build(query);
        OvString name;
        auto& db = static_cast<OvBdbDatabase&>(storeOf(s));
        std::unique_ptr<OvRecordIterator> it = db.createRecordIterator(query, name);
        int64_t n = 0;
        std::unique_ptr<OvRecord> record;
        while (it->nextRecord(record))
            ++n;
        return n;
    }
    return kRecords;
}

void BM_Query(benchmark::State& state, Store store, std::function<void(OvQuery&)> build)
{
    OvDatabase& db = storeOf(store);
    const int64_t read = recordsRead(store, build);
    int64_t matched = 0;
    for (auto _ : state) {
        OvQuery query;
        build(query);
        CountingListener listener;
        db.executeQuery(query, listener);
        matched = listener.matched;
    }
    state.counters["read"] = static_cast<double>(read);
    state.counters["matched"] = static_cast<double>(matched);
    state.counters["read/s"] = benchmark::Counter(static_cast<double>(read * state.iterations()),
                                                  benchmark::Counter::kIsRate);
    state.counters["matched/s"] = benchmark::Counter(static_cast<double>(matched * state.iterations()),
                                                     benchmark::Counter::kIsRate);
}

#define OV_INDEX_BENCH(query, fn)                                                                          \
    BENCHMARK_CAPTURE(BM_Query, query##_bdb_index, kBdbIndexed, fn)->Unit(benchmark::kMillisecond)->UseRealTime(); \
    BENCHMARK_CAPTURE(BM_Query, query##_bdb_scan, kBdbScan, fn)->Unit(benchmark::kMillisecond)->UseRealTime();     \
    BENCHMARK_CAPTURE(BM_Query, query##_sqlite_scan, kSqlite, fn)->Unit(benchmark::kMillisecond)->UseRealTime();   \
    BENCHMARK_CAPTURE(BM_Query, query##_memory_scan, kMemory, fn)->Unit(benchmark::kMillisecond)->UseRealTime()

OV_INDEX_BENCH(change_id, changeIdQuery);
OV_INDEX_BENCH(client_sync, clientSyncQuery);
OV_INDEX_BENCH(parent, parentQuery);

} // namespace

int main(int argc, char** argv)
{
    // The bench measures the stores, not the log: only warnings and worse.
    OvLogManager::instance().getRoot()->setLevel(3);
    benchmark::Initialize(&argc, argv);
    stores();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
