// Saves (one auto-commit transaction each) and reads of datastore-sized
// records through OvBdbDatabase, plain and compressed, side by side with raw
// Berkeley DB puts and gets of the very bytes the database stores, in an
// environment opened with the same flags (the floor). For the compressed form
// a second floor adds what the stored format itself costs: compress2 at level
// 1 of the packed record before each raw put, uncompress after each raw get.
// Each benchmark runs 100k operations once on a fresh environment in a
// temporary directory.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <db_cxx.h>
#include <ftw.h>
#include <unistd.h>
#include <zlib.h>

#include "OvBdbDatabase.h"
#include "OvDataBlock.h"
#include "OvDatabaseManager.h"
#include "OvDbt.h"
#include "OvLogManager.h"
#include "OvPath.h"
#include "OvRecord.h"
#include "OvValue.h"

namespace {

constexpr int kRecords = 100000;

const uint8_t kHash[20] = {0xda, 0x39, 0xa3, 0xee, 0x5e, 0x6b, 0x4b, 0x0d, 0x32, 0x55,
                           0xbf, 0xef, 0x95, 0x60, 0x18, 0x90, 0xaf, 0xd8, 0x07, 0x09};

OvString pathOf(int i) { return L"/ov/1234/f" + std::to_wstring(i); }

// A file record as the local volume keeps it: about fifteen fields, 300-odd
// bytes packed.
OvRecord typicalRecord(int i)
{
    // Only the fields "p", "dn" and "ch" depend on i. Record 5 gets the path /ov/1234/f5, the name
    // report-5.docx and the number 9876543215; the other fields repeat in each record.
    OvRecord r;
    r.setObjectType(OvObjectType(L"OvFileGroup.OvDatastoreObject"));
    r.setPathField("p", OvPath(pathOf(i)));
    r.setStringField("dn", OvString(L"report-") + std::to_wstring(i) + L".docx");
    r.setInt64Field("ch", 9876543210LL + i);
    r.setBoolField("d", false);
    r.setInt64Field("rsch", 9876543100LL);
    r.setInt64Field("clch", 9876543200LL);
    r.setInt64Field("tc", 1700000000123LL);
    r.setUIntField("f", 15);
    r.setStringField("sp", OvString(L"store-07/ab/cd/abcdef0123456789"));
    r.setStringField("owner", OvString(L"someone@example.com"));
    r.setStringField("mime", OvString(L"application/vnd.openxmlformats-officedocument.wordprocessingml.document"));
    r.setValueField("hash", OvValue(OvBinary(kHash, sizeof kHash)));
    r.setUIntField("ver", 7);
    r.setPathField("parent", OvPath(L"/ov/1234/folder"));
    r.setStringField("etag", OvString(L"\"5f2a-61c8e3b0\""));
    r.pack();
    return r;
}

std::string makeTempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/ovbench.XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer that ends in
    // them, and templ then holds the real directory name.
    if (!::mkdtemp(templ.data()))
        std::abort();
    return templ;
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }
// FTW_DEPTH visits the contents of a directory before the directory itself, which remove can
// delete only once it is empty. FTW_PHYS reports symbolic links instead of following them, so the
// walk stays inside dir.
void removeTree(const std::string& dir) { ::nftw(dir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS); }

std::unique_ptr<OvBdbDatabase> openDatabase(const std::string& dir, bool compress)
{
    auto db = std::make_unique<OvBdbDatabase>(OvPath(ovFromOsString(dir)), OvString(L"bench.bdb"), compress);
    // RawStore repeats the flags and page size that come from these defaults, so a change to the
    // defaults has to be carried over there or the floor stops matching.
    OvDatabaseManager::instance().applyDefaultOptions(*db);
    db->open();
    return db;
}

// The stored bytes of every record, taken from a database of that kind.
std::vector<std::string> storedBytes(bool compress)
{
    const std::string dir = makeTempDir();
    std::vector<std::string> out;
    {
        auto db = openDatabase(dir, compress);
        for (int i = 0; i < kRecords; ++i) {
            // Element i of the result belongs to pathOf(i), and the raw benchmarks rely on that
            // order when they pair bytes[i] with the key of i.
            OvRecord r = typicalRecord(i);
            db->saveRecord(OvPath(pathOf(i)), r, nullptr);
            OvDataBlock block;
            db->getRecord(OvPath(pathOf(i)), block, nullptr);
            out.emplace_back(reinterpret_cast<const char*>(block.getData()), block.getSize());
        }
        db->close();
    }
    removeTree(dir);
    return out;
}

const std::vector<std::string>& stored(bool compress)
{
    // Both sets are built at the first call, whichever one is asked for, and kept until the
    // process ends. That call makes two full passes of saves and reads, so callers make it before
    // their timed loop.
    static const std::vector<std::string> plain = storedBytes(false);
    static const std::vector<std::string> compressed = storedBytes(true);
    return compress ? compressed : plain;
}

std::vector<OvRecord>& records()
{
    static std::vector<OvRecord> all = [] {
        std::vector<OvRecord> v;
        v.reserve(kRecords);
        for (int i = 0; i < kRecords; ++i)
            v.push_back(typicalRecord(i));
        return v;
    }();
    return all;
}

// Raw Berkeley DB with the environment flags and page size the database uses
// under the default options.
struct RawStore {
    // With DB_CXX_NO_EXCEPTIONS the calls report failure as a return code, hence the comparisons
    // with 0 here and in the benchmarks.
    explicit RawStore(const std::string& dir) : env(DB_CXX_NO_EXCEPTIONS)
    {
        // A commit writes the log to the operating system but does not flush it to disk. Without
        // this flag each put would also wait for a flush.
        env.set_flags(DB_TXN_WRITE_NOSYNC, 1);
        env.log_set_config(DB_LOG_AUTO_REMOVE, 1);
        env.set_lk_max_locks(1000);
        env.set_lk_max_lockers(1000);
        env.set_lk_max_objects(1000);
        // The locking limits above must be set before this call. DB_RECOVER needs DB_CREATE and
        // DB_INIT_TXN beside it; the directory is new, so there is nothing to recover.
        if (env.open(dir.c_str(),
                     DB_CREATE | DB_THREAD | DB_INIT_LOG | DB_INIT_MPOOL | DB_INIT_TXN | DB_PRIVATE | DB_INIT_LOCK |
                         DB_RECOVER,
                     0) != 0)
            std::abort();
        db = new Db(&env, DB_CXX_NO_EXCEPTIONS);
        db->set_pagesize(1024);
        // Opening with DB_AUTO_COMMIT makes each later put with a null transaction a transaction
        // of its own. The page size has to be set before this, as it is fixed when the database is
        // created.
        if (db->open(nullptr, "raw.bdb", "raw.bdb", DB_BTREE, DB_CREATE | DB_THREAD | DB_AUTO_COMMIT, 0664) != 0)
            std::abort();
    }
    ~RawStore()
    {
        // The database must be closed while its environment is still open. A Db held as a member
        // would be destroyed only after this body, when the environment is already closed, so it
        // is deleted by hand in between.
        db->close(0);
        delete db;
        env.close(0);
    }
    DbEnv env;
    Db* db;
};

// Building the key is timed on both sides: here it takes an OvPath and an OvDbt, in the database
// runs the OvPath passed to saveRecord or getRecord.
void rawKey(OvDbt& key, int i) { key.setFromBuf(OvPath(pathOf(i))); }

void BM_RawPut(benchmark::State& state, bool compress)
{
    const auto& bytes = stored(compress);
    for (auto _ : state) {
        // The timer must be running again when an iteration ends, so each pause has its resume.
        // Making the directory, opening and closing the store and deleting the files all fall into
        // the paused stretches.
        state.PauseTiming();
        const std::string dir = makeTempDir();
        {
            RawStore store(dir);
            state.ResumeTiming();
            for (int i = 0; i < kRecords; ++i) {
                OvDbt key;
                rawKey(key, i);
                Dbt data(const_cast<char*>(bytes[i].data()), static_cast<uint32_t>(bytes[i].size()));
                if (store.db->put(nullptr, &key, &data, 0) != 0)
                    std::abort();
            }
            // This pause comes before the closing brace because the destructor of store runs
            // there, and closing the database writes its changed pages out.
            state.PauseTiming();
        }
        removeTree(dir);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

// The packed bytes of every record, the input of the compressing floor.
const std::vector<std::string>& packedBytes()
{
    static const std::vector<std::string> all = [] {
        std::vector<std::string> v;
        for (OvRecord& r : records()) {
            OvDataBlock block;
            r.attachTo(block);
            v.emplace_back(reinterpret_cast<const char*>(block.getData()), block.getSize());
        }
        return v;
    }();
    return all;
}

void BM_RawPutCompressing(benchmark::State& state)
{
    const auto& packed = packedBytes();
    std::vector<Bytef> out(4096);
    for (auto _ : state) {
        state.PauseTiming();
        const std::string dir = makeTempDir();
        {
            RawStore store(dir);
            state.ResumeTiming();
            for (int i = 0; i < kRecords; ++i) {
                // On entry size is the room compress2 may use, on return the length it produced,
                // so it is set anew for each record. A packed record of 300 bytes allows 300 * 1.1
                // + 12 = 342. The result stays within the 4096 bytes of out for records of up to
                // 3713 bytes.
                uLongf size = static_cast<uLongf>(packed[i].size() * 1.1 + 12);
                if (compress2(out.data(), &size, reinterpret_cast<const Bytef*>(packed[i].data()), packed[i].size(),
                              1) != Z_OK)
                    std::abort();
                OvDbt key;
                rawKey(key, i);
                Dbt data(out.data(), static_cast<uint32_t>(size));
                if (store.db->put(nullptr, &key, &data, 0) != 0)
                    std::abort();
            }
            state.PauseTiming();
        }
        removeTree(dir);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_RawGetDecompressing(benchmark::State& state)
{
    const auto& packed = packedBytes();
    const std::string dir = makeTempDir();
    {
        RawStore store(dir);
        std::vector<Bytef> out(4096);
        for (int i = 0; i < kRecords; ++i) {
            uLongf size = out.size();
            compress2(out.data(), &size, reinterpret_cast<const Bytef*>(packed[i].data()), packed[i].size(), 1);
            OvDbt key;
            rawKey(key, i);
            Dbt data(out.data(), static_cast<uint32_t>(size));
            store.db->put(nullptr, &key, &data, 0);
        }
        for (auto _ : state) {
            for (int i = 0; i < kRecords; ++i) {
                OvDbt key;
                rawKey(key, i);
                Dbt data;
                // The database was opened with DB_THREAD, so a get must say where the returned
                // data is to live. DB_DBT_MALLOC has the library allocate it, and the caller
                // releases it with free after each read.
                data.set_flags(DB_DBT_MALLOC);
                if (store.db->get(nullptr, &key, &data, 0) != 0)
                    std::abort();
                // A zlib stream does not tell its uncompressed length, so it is taken from the
                // packed original. It serves as both the allocation and the output limit; a longer
                // result would make uncompress fail and end the run.
                uLongf size = packed[i].size();
                auto* plain = static_cast<Bytef*>(std::malloc(size));
                if (uncompress(plain, &size, static_cast<const Bytef*>(data.get_data()), data.get_size()) != Z_OK)
                    std::abort();
                std::free(plain);
                std::free(data.get_data());
            }
        }
    }
    removeTree(dir);
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_RawGet(benchmark::State& state, bool compress)
{
    const auto& bytes = stored(compress);
    const std::string dir = makeTempDir();
    {
        RawStore store(dir);
        for (int i = 0; i < kRecords; ++i) {
            OvDbt key;
            rawKey(key, i);
            Dbt data(const_cast<char*>(bytes[i].data()), static_cast<uint32_t>(bytes[i].size()));
            store.db->put(nullptr, &key, &data, 0);
        }
        for (auto _ : state) {
            for (int i = 0; i < kRecords; ++i) {
                OvDbt key;
                rawKey(key, i);
                Dbt data;
                data.set_flags(DB_DBT_MALLOC);
                if (store.db->get(nullptr, &key, &data, 0) != 0)
                    std::abort();
                std::free(data.get_data());
            }
        }
    }
    removeTree(dir);
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_DatabaseSave(benchmark::State& state, bool compress)
{
    auto& all = records();
    for (auto _ : state) {
        state.PauseTiming();
        const std::string dir = makeTempDir();
        {
            auto db = openDatabase(dir, compress);
            state.ResumeTiming();
            for (int i = 0; i < kRecords; ++i) {
                if (db->saveRecord(OvPath(pathOf(i)), all[i], nullptr) != OV_DB_SUCCESS)
                    std::abort();
            }
            // Closing is kept out of the time, as in the raw runs, so the two sides compare the
            // saves alone.
            state.PauseTiming();
            db->close();
        }
        removeTree(dir);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_DatabaseGet(benchmark::State& state, bool compress)
{
    auto& all = records();
    const std::string dir = makeTempDir();
    {
        auto db = openDatabase(dir, compress);
        for (int i = 0; i < kRecords; ++i)
            db->saveRecord(OvPath(pathOf(i)), all[i], nullptr);
        for (auto _ : state) {
            for (int i = 0; i < kRecords; ++i) {
                OvRecord r;
                if (db->getRecord(OvPath(pathOf(i)), r, nullptr) != OV_DB_SUCCESS)
                    std::abort();
                // This counts as a use of the record, so the compiler cannot drop work whose
                // result is otherwise unread.
                benchmark::DoNotOptimize(r);
            }
        }
        db->close();
    }
    removeTree(dir);
    state.SetItemsProcessed(state.iterations() * kRecords);
}

} // namespace

// One iteration is enough, as it already covers 100k operations; without a fixed count the library
// chooses its own. Real time is reported because waiting for files does not show up in CPU time.
// The second macro argument names the run, as in BM_RawPut/plain, and the third becomes compress.
BENCHMARK_CAPTURE(BM_RawPut, plain, false)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DatabaseSave, plain, false)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_RawPut, compressed_bytes, true)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawPutCompressing)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DatabaseSave, compressed, true)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_RawGet, plain, false)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DatabaseGet, plain, false)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_RawGet, compressed_bytes, true)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawGetDecompressing)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DatabaseGet, compressed, true)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    // The bench measures the store, not the log: only warnings and worse.
    OvLogManager::instance().getRoot()->setLevel(3);
    // Initialize takes the options it knows out of argv. The data sets are built inside the
    // benchmarks, so the log level set above already holds for them.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
