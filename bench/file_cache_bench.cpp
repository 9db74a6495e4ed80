// The file cache against raw Berkeley DB and the file system, in the same
// run: loading 100,000 cache records (initFromDb) beside a raw cursor walk
// over the same database, and one reservation that evicts 1,000 versions
// whose groups are gone (record removed, file unlinked) beside 1,000 raw
// unlinks and Berkeley DB deletes, one transaction each, of the same files
// and keys. The reservation runs whole under the manager's lock, so its time
// is the longest the lock is held during the evictions ("lock_max_ms").
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <db_cxx.h>

#include "OvBdbDatabase.h"
#include "OvBdbEnvManager.h"
#include "OvBenchLogin.h"
#include "OvDatabaseManager.h"
#include "OvDbt.h"
#include "OvFileCache.h"
#include "OvFileCacheRecord.h"
#include "OvFileGroup.h"
#include "OvFileInfo.h"
#include "OvLocalStorageProvider.h"
#include "OvLocalVolume.h"
#include "OvLog.h"
#include "OvLogManager.h"
#include "OvMemDatabase.h"
#include "OvRecord.h"
#include "OvStorageManager.h"
#include "OvTxn.h"
#include "OvVolumeManager.h"

namespace {

constexpr int kLoadedRecords = 100000;
constexpr int kEvictions = 1000;
constexpr int64_t kFileSize = 64;
const wchar_t* const kCache = L"small_file";

std::string makeTempDir()
{
    // mkdtemp writes the final name into this buffer, so it is a local array and not a pointer to
    // a literal.
    char pattern[] = "/tmp/ov-file-cache-bench-XXXXXX";
    return ::mkdtemp(pattern);
}

OvPath groupPathOf(int i) { return OvPath(L"/ov/7/g" + std::to_wstring(i)); }
// Numbering starts at 1, so key 0 is "!7_1". That leaves "!7_0" free for the reservation in the
// eviction benchmark, which must not match a cached version.
OvString keyOf(int i) { return L"!7_" + std::to_wstring(i + 1); }

// A Berkeley DB file-cache database, a memory volume at "/" that holds no
// groups (every cached version's group is gone) and the local provider on
// the directory.
struct CacheWorld {
    CacheWorld() : dir(makeTempDir())
    {
        OvLogManager::instance().getRoot()->setLevel(3);
        ovBenchLogIn();
        ovBenchMountMemoryVolume();
        OvStorageManager::instance().setExceptions(false);
        OvStorageManager::instance().addProvider(OvLocalStorageProvider::forDirectory(OvPath(ovFromOsString(dir))));
        db = std::make_unique<OvBdbDatabase>(OvPath(ovFromOsString(dir + "/filecache.db")), OvString(L"default_db.bdb"),
                                             false);
        OvDatabaseManager::instance().applyDefaultOptions(*db);
        // These two settings replace defaults, so they come after applyDefaultOptions, and they
        // must be in place before open(). The page size 0x8000 is 32768 bytes.
        db->getOptions().cacheSize = 4000000;
        db->getOptions().pageSize = 0x8000;
        db->open();
    }
    ~CacheWorld()
    {
        // The database is closed first because its files lie inside the directory that is then
        // deleted.
        db->close();
        std::system(("rm -rf " + dir).c_str());
    }

    std::string fileOf(int i) const { return dir + "/f" + std::to_string(i); }
    OvString storageKeyOf(int i) const
    {
        // The key is derived from the same path that fileOf gives, so evicting a version removes
        // the very file that writeFiles made for that number.
        OvString key;
        OvStorageManager::pathToStorageKey(OvPath(ovFromOsString(fileOf(i))), key);
        return key;
    }
    // The records of versions [0, count), saved in one transaction.
    void writeRecords(int count)
    {
        // A single transaction spares a commit per record, which matters for 100,000 of them. The
        // record path is built from the same cache name, group and key as the entry.
        std::unique_ptr<OvTxn> txn = db->createTxn();
        txn->start();
        for (int i = 0; i < count; ++i) {
            OvFileCacheRecord entry(kCache, groupPathOf(i), keyOf(i), storageKeyOf(i), OvString(), kFileSize);
            OvRecord record;
            entry.save(record);
            db->saveRecord(OvFileCacheRecord::makeRecordPath(kCache, groupPathOf(i), keyOf(i)), record, txn.get());
        }
        txn->commit();
    }
    void writeFiles(int count)
    {
        const std::string bytes(kFileSize, 'x');
        for (int i = 0; i < count; ++i) {
            // Mode "wb" creates the file or truncates an old one, so calling this again restores
            // the full set after the files were unlinked.
            std::FILE* f = std::fopen(fileOf(i).c_str(), "wb");
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
    }

    std::string dir;
    std::unique_ptr<OvBdbDatabase> db;
};

CacheWorld& world()
{
    // Constructed on first use and shared by all benchmarks here, so they work on one database and
    // one directory. Callers fetch it before their loop, which keeps the setup out of the time.
    static CacheWorld w;
    return w;
}

// The 100,000 records, written once.
CacheWorld& loadedWorld()
{
    static bool written = false;
    if (!written) {
        world().writeRecords(kLoadedRecords);
        written = true;
    }
    return world();
}

void BM_FileCacheInitFromDb100k(benchmark::State& state)
{
    CacheWorld& w = loadedWorld();
    for (auto _ : state) {
        state.PauseTiming();
        auto cache = std::make_unique<OvFileCache>(kCache, w.db.get());
        // 2^50 bytes is far above the 6,400,000 that the records add up to, so the limit gives no
        // cause for eviction during the load.
        cache->setCacheLimit(int64_t(1) << 50);
        state.ResumeTiming();
        cache->initFromDb();
        state.PauseTiming();
        // None of the loaded versions is in use, so all must count as evictable: 100,000 * 64 =
        // 6,400,000 bytes. Any other total means the load did not bring in the expected set.
        if (cache->getEvictable() != kLoadedRecords * kFileSize)
            state.SkipWithError("records missing");
        cache.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kLoadedRecords);
}
BENCHMARK(BM_FileCacheInitFromDb100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_RawBdbCursorWalk100k(benchmark::State& state)
{
    CacheWorld& w = loadedWorld();
    for (auto _ : state) {
        Dbc* cursor = nullptr;
        if (w.db->getHandle()->cursor(nullptr, &cursor, 0) != 0) {
            state.SkipWithError("no cursor");
            break;
        }
        // With no flags set, the cursor returns pointers into memory of its own that last only
        // until its next call. Only the sizes are read here, so nothing has to be copied or freed.
        Dbt key;
        Dbt data;
        int64_t seen = 0;
        uint64_t bytes = 0;
        while (cursor->get(&key, &data, DB_NEXT) == 0) {
            ++seen;
            bytes += key.get_size() + data.get_size();
        }
        cursor->close();
        benchmark::DoNotOptimize(bytes);
        // The walk stops at any nonzero result, an error as well as the end, and this count tells
        // an early stop. More records than expected are accepted, since the database is shared
        // with the eviction benchmarks.
        if (seen < kLoadedRecords)
            state.SkipWithError("records missing");
    }
    state.SetItemsProcessed(state.iterations() * kLoadedRecords);
}
BENCHMARK(BM_RawBdbCursorWalk100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Evictions use versions of their own cache name, so that the loaded
// records above are never among them.
const wchar_t* const kEvictCache = L"large_file";

void BM_FileCacheReservationEvicts1000(benchmark::State& state)
{
    CacheWorld& w = world();
    double longestMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        w.writeFiles(kEvictions);
        auto cache = std::make_unique<OvFileCache>(kEvictCache, w.db.get());
        // The limit is 1,000 * 64 = 64,000 bytes, exactly what the versions below fill. Reserving
        // another 64,000 can therefore succeed only if every one of them goes.
        cache->setCacheLimit(kEvictions * kFileSize);
        for (int i = 0; i < kEvictions; ++i) {
            OvFileGroup group;
            group.setPath(groupPathOf(i));
            OvFileInfo info;
            info.setLocalSize(kFileSize);
            info.setStorageKey(w.storageKeyOf(i));
            group.addGlobalFile(keyOf(i), info);
            cache->insertUnreferenced(group, keyOf(i));
        }
        state.ResumeTiming();
        // The benchmark reports an average over its iterations, so each call is also timed
        // separately to keep the longest one.
        const auto started = std::chrono::steady_clock::now();
        const bool reserved = cache->reserveCapacity(OvPath(L"/ov/7/next"), L"!7_0", kEvictions * kFileSize);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        state.PauseTiming();
        longestMs = std::max(longestMs, ms);
        // Success alone is not enough: nothing evictable may remain, and file 0, checked as a
        // sample, must be gone from the disk.
        if (!reserved || cache->getEvictable() != 0 || ::access(w.fileOf(0).c_str(), F_OK) == 0)
            state.SkipWithError("evictions incomplete");
        cache.reset();
        state.ResumeTiming();
    }
    state.counters["lock_max_ms"] = longestMs;
    state.SetItemsProcessed(state.iterations() * kEvictions);
}
// The count is fixed at five because each iteration needs a long untimed setup, which the library
// would not consider when choosing a number itself.
BENCHMARK(BM_FileCacheReservationEvicts1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_RawUnlinkAndBdbDelete1000(benchmark::State& state)
{
    CacheWorld& w = world();
    // Environment and handle are taken from the open database itself, so the raw deletes run under
    // the same settings as the cache's own.
    DbEnv* env = OvBdbEnvManager::instance().getDbEnv(w.db->getEnv());
    Db* db = w.db->getHandle();
    for (auto _ : state) {
        state.PauseTiming();
        w.writeFiles(kEvictions);
        // Each iteration deletes its records, so they are saved again here, untimed and in one
        // transaction. Paths and file names are also prepared now, leaving only the unlinks and
        // deletes to be measured.
        std::vector<OvPath> keys;
        {
            std::unique_ptr<OvTxn> txn = w.db->createTxn();
            txn->start();
            for (int i = 0; i < kEvictions; ++i) {
                OvFileCacheRecord entry(kEvictCache, groupPathOf(i), keyOf(i), w.storageKeyOf(i), OvString(),
                                        kFileSize);
                OvRecord record;
                entry.save(record);
                keys.push_back(OvFileCacheRecord::makeRecordPath(kEvictCache, groupPathOf(i), keyOf(i)));
                w.db->saveRecord(keys.back(), record, txn.get());
            }
            txn->commit();
        }
        std::vector<std::string> files;
        for (int i = 0; i < kEvictions; ++i)
            files.push_back(w.fileOf(i));
        state.ResumeTiming();
        for (int i = 0; i < kEvictions; ++i) {
            ::unlink(files[i].c_str());
            DbTxn* txn = nullptr;
            // Each delete gets its own transaction and commit. The handle is invalid after either
            // commit or abort, so a failed delete aborts and leaves the loop without reaching the
            // commit.
            env->txn_begin(nullptr, &txn, 0);
            OvDbt key;
            key.setFromBuf(keys[i]);
            if (db->del(txn, &key, 0) != 0) {
                txn->abort();
                state.SkipWithError("delete failed");
                break;
            }
            txn->commit(0);
        }
    }
    state.SetItemsProcessed(state.iterations() * kEvictions);
}
BENCHMARK(BM_RawUnlinkAndBdbDelete1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

BENCHMARK_MAIN();
