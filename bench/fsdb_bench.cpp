// The local file database against raw Berkeley DB in environments opened with
// "fslink.db"'s settings (no compression, cache 4000000, page 0x8000, the
// dsid, fs_id and reco_chid indexes), in one run:
// - look-ups of 100,000 entries by path, by dsid and by fs_id beside raw gets
//   of the same keys: on the primary, and on the secondary index followed by
//   the primary get it leads to;
// - saveFileRecord of new entries beside raw puts of the same bytes, one
//   transaction each, into a plain primary of the same environment and into
//   fslink.db's own primary (page versions and three indexes);
// - one migration ("normalize case") of revision-0 entries into a target
//   opened as a start opens it (its log in memory) beside raw puts of the
//   same records in transactions of 250, into either primary
//   (OV_FSDB_BENCH_MIGRATION sets the count, 1,000,000 by default);
// - renameDescendants of a folder of 100,000 entries while a second thread
//   calls get in a loop: the reader's longest wait, with and without the time
//   it waited for a CPU.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <db_cxx.h>
#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

#include "OvBdbDatabase.h"
#include "OvBdbEnvManager.h"
#include "OvDataBlock.h"
#include "OvDbt.h"
#include "OvDsId.h"
#include "OvFsDb.h"
#include "OvFsDbMigration.h"
#include "OvFsInfo.h"
#include "OvFsSyncEngineDbSchema.h"
#include "OvPath.h"
#include "OvRecord.h"
#include "OvTxn.h"

namespace {

// Each entry number has to give the same path, dsid and fs_id here as in the look-ups, because
// every look-up that finds nothing aborts the run.
constexpr int kFsBenchEntries = 100000;
constexpr int kFsBenchSaves = 20000;

std::string fsBenchTempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/ovfsdbbench.XXXXXX";
    // mkdtemp writes the real name over the X's in the string's own buffer, so templ holds the
    // created directory afterwards.
    if (!::mkdtemp(templ.data()))
        std::abort();
    return templ;
}

int fsBenchRemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }
// FTW_DEPTH visits the contents before their directory, which remove() needs because it refuses a
// directory that still has entries. FTW_PHYS keeps the walk from following symbolic links out of
// the tree.
void fsBenchRemoveTree(const std::string& dir) { ::nftw(dir.c_str(), fsBenchRemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }

// Spreads the entries over folders of 1,000: root "/BENCH" and i = 12345 give
// "/BENCH/D012/F012345.TXT". The part after the root takes 17 characters for i below 1,000,000, so
// the root must leave room for it and the terminator in the 64-character buffer.
OvString fsBenchPath(const wchar_t* root, int i)
{
    wchar_t text[64];
    swprintf(text, 64, L"%ls/D%03d/F%06d.TXT", root, i / 1000, i);
    return text;
}

OvString fsBenchDsId(int i) { return L"/ov/7/f" + std::to_wstring(i); }

// Everything but the path derives from i alone, so the same i under another root gives the same
// ids. fs_id is i + 1 and so starts at 1; the fs_id look-ups add the same 1. Distinct i give
// distinct dsid and fs_id values, so an index key leads to one entry.
OvFsInfo fsBenchEntry(const OvString& path, int i)
{
    OvFsInfo info;
    info.setFsPath(path);
    info.setFsId(i + 1);
    info.setDsId(OvDsId(fsBenchDsId(i)));
    info.setCreationTime(1700000000 + i);
    info.setLastWriteTime(1700000100 + i);
    info.setFileSize(4096 + i);
    info.setNativeAttributes(0x20);
    info.setFileKey(L"k" + std::to_wstring(i));
    return info;
}

// Entries written straight into the underlying database, 1,000 a transaction.
void fsBenchFill(OvFsDb& db, const wchar_t* root, int count)
{
    OvDatabase& raw = *db.getDatabase();
    std::unique_ptr<OvTxn> txn;
    for (int i = 0; i < count; ++i) {
        // Commits the previous batch and opens the next. At i = 0 there is nothing to commit yet;
        // with 100,000 entries this point commits at 1,000, 2,000 and so on up to 99,000.
        if (i % 1000 == 0) {
            if (txn && txn->commit() != OV_DB_SUCCESS)
                std::abort();
            txn = raw.createTxn();
            txn->start();
        }
        const OvString path = fsBenchPath(root, i);
        OvRecord record;
        fsBenchEntry(path, i).save(record);
        if (raw.saveRecord(OvPath(path), record, txn.get()) != OV_DB_SUCCESS)
            std::abort();
    }
    // The loop commits a batch only when the next one begins, so the last one, entries 99,000 to
    // 99,999 of 100,000, is committed here.
    if (txn && txn->commit() != OV_DB_SUCCESS)
        std::abort();
}

// One database of 100,000 entries for all look-ups.
struct FsBenchLookups {
    // dir is declared before db, so it is already set when the database path is built from it.
    // Reordering the two members would break this.
    FsBenchLookups() : dir(fsBenchTempDir()), db(OvPath(ovFromOsString(dir + "/fslink.db")), nullptr)
    {
        if (!db.initialize())
            std::abort();
        fsBenchFill(db, L"/BENCH", kFsBenchEntries);
        bdb = static_cast<OvBdbDatabase*>(db.getDatabase());
        // The raw benchmarks work in the very environment db opened, so both sides share one cache
        // and the same files. initialize() has to come first, as it is what opens the database.
        dbEnv = OvBdbEnvManager::instance().getDbEnv(bdb->getEnv());
        dsidIndex = openIndex("dsid.db");
        fsidIndex = openIndex("fsid.db");
    }

    // A second handle on an index file of the open environment.
    std::unique_ptr<Db> openIndex(const char* file)
    {
        // With DB_CXX_NO_EXCEPTIONS errors come back as return codes, which the check on open()
        // relies on.
        auto index = std::make_unique<Db>(dbEnv, DB_CXX_NO_EXCEPTIONS);
        // Has to agree with the way the index was created; Berkeley DB refuses to open a database
        // under a differing duplicate setting.
        index->set_flags(DB_DUPSORT);
        // The handle is not associated with the primary, so a get on it returns the stored index
        // data, which is the primary key, and not the primary record. fsBenchRawGetThrough depends
        // on that to make the second step itself.
        if (index->open(nullptr, file, file, DB_BTREE, DB_RDONLY | DB_THREAD, 0) != 0)
            std::abort();
        return index;
    }

    std::string dir;
    OvFsDb db;
    // Borrowed from db, which must outlive it; the same holds for the environment, which the two
    // index handles below also need.
    OvBdbDatabase* bdb = nullptr;
    DbEnv* dbEnv = nullptr;
    std::unique_ptr<Db> dsidIndex;
    std::unique_ptr<Db> fsidIndex;
};

// The first caller builds and fills the database. The benchmarks call this before their timing
// loop, so that cost stays out of the figures.
FsBenchLookups& fsBenchLookups()
{
    static FsBenchLookups* lookups = new FsBenchLookups; // kept to exit: the environment stays registered
    return *lookups;
}

// Runs the look-up of every entry per iteration; the look-up answers 0.
template <class LookUp>
void fsBenchEachEntry(benchmark::State& state, LookUp lookUp)
{
    for (auto _ : state) {
        for (int i = 0; i < kFsBenchEntries; ++i) {
            // A fresh pointer for each look-up puts the creation and release of the result object
            // inside the measured time.
            std::unique_ptr<OvFsInfo> out;
            if (lookUp(i, out) != OV_DB_SUCCESS)
                std::abort();
        }
    }
    state.SetItemsProcessed(state.iterations() * kFsBenchEntries);
}

void BM_FsDbGetByPath(benchmark::State& state)
{
    FsBenchLookups& l = fsBenchLookups();
    // The path text is built inside the timed call, as BM_RawGetPrimary builds its own, so
    // formatting weighs on both sides alike.
    fsBenchEachEntry(state, [&](int i, std::unique_ptr<OvFsInfo>& out) { return l.db.get(fsBenchPath(L"/BENCH", i), out); });
}

void BM_FsDbGetByDsId(benchmark::State& state)
{
    FsBenchLookups& l = fsBenchLookups();
    fsBenchEachEntry(state, [&](int i, std::unique_ptr<OvFsInfo>& out) { return l.db.getByDsId(OvDsId(fsBenchDsId(i)), out); });
}

void BM_FsDbGetByFsId(benchmark::State& state)
{
    FsBenchLookups& l = fsBenchLookups();
    fsBenchEachEntry(state, [&](int i, std::unique_ptr<OvFsInfo>& out) { return l.db.getByFsId(L"/BENCH", i + 1, out); });
}

void fsBenchRawGet(Db& db, Dbt& key)
{
    OvDbt data;
    // Berkeley DB allocates the buffer for the data and the caller frees it. Without this the free
    // below would be handed memory it does not own.
    data.setMallocForRead();
    if (db.get(nullptr, &key, &data, 0) != 0)
        std::abort();
    std::free(data.get_data());
}

void BM_RawGetPrimary(benchmark::State& state)
{
    FsBenchLookups& l = fsBenchLookups();
    for (auto _ : state) {
        for (int i = 0; i < kFsBenchEntries; ++i) {
            OvDbt key;
            key.setFromBuf(OvPath(fsBenchPath(L"/BENCH", i)));
            fsBenchRawGet(*l.bdb->getHandle(), key);
        }
    }
    state.SetItemsProcessed(state.iterations() * kFsBenchEntries);
}

// The index entry, then the primary record it names.
void fsBenchRawGetThrough(Db& index, Db& primary, Dbt& key)
{
    OvDbt primaryKey;
    // The index handle is opened with DB_THREAD, and such a handle needs the caller to say how
    // returned data is allocated.
    primaryKey.setMallocForRead();
    if (index.get(nullptr, &key, &primaryKey, 0) != 0)
        std::abort();
    // Wraps the returned bytes without copying them. The buffer still belongs to primaryKey, so it
    // may be freed only after the primary get has used it as its key.
    Dbt owned(primaryKey.get_data(), primaryKey.get_size());
    fsBenchRawGet(primary, owned);
    std::free(primaryKey.get_data());
}

void BM_RawGetSecondaryDsId(benchmark::State& state)
{
    FsBenchLookups& l = fsBenchLookups();
    for (auto _ : state) {
        for (int i = 0; i < kFsBenchEntries; ++i) {
            OvDbt key;
            // The index stores a dsid in the same byte form as a path key, so the text goes
            // through OvPath here too.
            key.setFromBuf(OvPath(fsBenchDsId(i)));
            fsBenchRawGetThrough(*l.dsidIndex, *l.bdb->getHandle(), key);
        }
    }
    state.SetItemsProcessed(state.iterations() * kFsBenchEntries);
}

void BM_RawGetSecondaryFsId(benchmark::State& state)
{
    FsBenchLookups& l = fsBenchLookups();
    for (auto _ : state) {
        for (int i = 0; i < kFsBenchEntries; ++i) {
            OvDbt key;
            // The cast selects a 64-bit key. The index handle sets no comparison function, so the
            // key's bytes and width must equal what the index holds.
            key.setFromBuf(static_cast<int64_t>(i + 1));
            fsBenchRawGetThrough(*l.fsidIndex, *l.bdb->getHandle(), key);
        }
    }
    state.SetItemsProcessed(state.iterations() * kFsBenchEntries);
}

void BM_FsDbSave(benchmark::State& state)
{
    for (auto _ : state) {
        // Only the saves are timed. Opening the database, building the entries, closing and
        // deleting the files all happen while the clock is stopped.
        state.PauseTiming();
        const std::string dir = fsBenchTempDir();
        {
            OvFsDb db(OvPath(ovFromOsString(dir + "/fslink.db")), nullptr);
            if (!db.initialize())
                std::abort();
            // The entries are built beforehand so that their construction does not count as save
            // time.
            std::vector<OvFsInfo> entries;
            for (int i = 0; i < kFsBenchSaves; ++i)
                entries.push_back(fsBenchEntry(fsBenchPath(L"/SAVE", i), i));
            state.ResumeTiming();
            for (OvFsInfo& e : entries)
                if (db.saveFileRecord(e) != OV_DB_SUCCESS)
                    std::abort();
            state.PauseTiming();
            // Closed while the files still exist; the inner block then destroys db before the
            // directory is removed.
            db.getDatabase()->close();
        }
        fsBenchRemoveTree(dir);
        // The clock must be running again when the loop takes its next step, because the library
        // stops it itself at the end of the run.
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kFsBenchSaves);
}

// Where raw puts go in an environment opened with fslink.db's settings: a
// plain primary of its own (no versions, no indexes), or fslink.db's own
// primary handle, which keeps page versions for snapshot reads and updates
// the dsid, fs_id and reco_chid indexes on every put: Berkeley DB's floor
// for the layout the database uses.
enum class FsBenchRawTarget { kPlain, kFsLayout };

// Opens fslink.db for either target, since that is what creates the environment with the right
// settings. With kPlain a second database is made beside it and fslink.db itself gets no puts;
// with kFsLayout the puts go through the handle that holder already owns.
struct FsBenchRawPrimary {
    FsBenchRawPrimary(const std::string& dir, FsBenchRawTarget target)
        : holder(OvFsSyncEngineDbSchema::openDb(OvPath(ovFromOsString(dir + "/fslink.db"))))
    {
        auto* bdb = static_cast<OvBdbDatabase*>(holder.get());
        env = OvBdbEnvManager::instance().getDbEnv(bdb->getEnv());
        if (target == FsBenchRawTarget::kFsLayout) {
            // Borrowed from holder. owned stays null, and the destructor takes that as the sign
            // that there is no separate handle to close.
            db = bdb->getHandle();
            return;
        }
        owned = std::make_unique<Db>(env, DB_CXX_NO_EXCEPTIONS);
        // Takes effect only when set before open() creates the file. 0x8000 is 32,768 bytes.
        owned->set_pagesize(0x8000);
        // DB_AUTO_COMMIT makes the creation itself transactional, which is what lets this handle
        // take part in the transactions of putInTxn later.
        if (owned->open(nullptr, "raw.bdb", "raw.bdb", DB_BTREE, DB_CREATE | DB_THREAD | DB_AUTO_COMMIT, 0600) != 0)
            std::abort();
        db = owned.get();
    }
    ~FsBenchRawPrimary()
    {
        // The extra handle lives in the environment that holder keeps open, so it is closed and
        // destroyed before holder closes.
        if (owned)
            owned->close(0);
        owned.reset();
        holder->close();
    }

    // Puts rows first to first + count - 1 in one transaction, cut off at the end of rows. With
    // 260 rows and a count of 250, the call at 250 writes the remaining 10. A count of 1 gives
    // each row its own transaction, as BM_RawTxnPut needs.
    void putInTxn(const std::vector<std::pair<OvString, std::string>>& rows, size_t first, size_t count)
    {
        DbTxn* txn = nullptr;
        if (env->txn_begin(nullptr, &txn, 0) != 0)
            std::abort();
        for (size_t i = first; i < first + count && i < rows.size(); ++i) {
            OvDbt key;
            key.setFromBuf(OvPath(rows[i].first));
            // Dbt takes a non-const pointer although put only reads the bytes. The Dbt does not
            // copy them, so the row must stay alive until put returns.
            Dbt data(const_cast<char*>(rows[i].second.data()), static_cast<uint32_t>(rows[i].second.size()));
            if (db->put(txn, &key, &data, 0) != 0)
                std::abort();
        }
        // commit() ends the handle whether or not it succeeds, so txn must not be touched after
        // this.
        if (txn->commit(0) != 0)
            std::abort();
    }

    std::unique_ptr<OvDatabase> holder;
    DbEnv* env = nullptr;
    std::unique_ptr<Db> owned;
    Db* db = nullptr;
};

// Keys and packed bytes of entries under root.
std::vector<std::pair<OvString, std::string>> fsBenchRows(const wchar_t* root, int count)
{
    std::vector<std::pair<OvString, std::string>> rows;
    rows.reserve(count);
    for (int i = 0; i < count; ++i) {
        const OvString path = fsBenchPath(root, i);
        OvRecord record;
        fsBenchEntry(path, i).save(record);
        record.pack();
        OvDataBlock block;
        record.attachTo(block);
        // The bytes are copied out because record and block last for one turn of the loop only.
        rows.emplace_back(path, std::string(reinterpret_cast<const char*>(block.getData()), block.getSize()));
    }
    return rows;
}

void BM_RawTxnPut(benchmark::State& state, FsBenchRawTarget target)
{
    // Same root and numbering as BM_FsDbSave, so the raw puts carry the same keys and the same
    // packed entries. Packing is done once, before the loop, and is not timed.
    const auto rows = fsBenchRows(L"/SAVE", kFsBenchSaves);
    for (auto _ : state) {
        state.PauseTiming();
        const std::string dir = fsBenchTempDir();
        {
            FsBenchRawPrimary raw(dir, target);
            state.ResumeTiming();
            for (size_t i = 0; i < rows.size(); ++i)
                raw.putInTxn(rows, i, 1);
            // Stopped before raw goes out of scope, so closing the handles is not measured.
            state.PauseTiming();
        }
        fsBenchRemoveTree(dir);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kFsBenchSaves);
}

int fsBenchMigrationCount()
{
    const char* text = std::getenv("OV_FSDB_BENCH_MIGRATION");
    // An unset or empty variable gives the default of one million.
    return text && *text ? std::atoi(text) : 1000000;
}

// Revision-0 entries: mixed-case paths and the old "file_attr".
std::vector<std::pair<OvString, std::string>> fsBenchOldRows(int count)
{
    // fsBenchRows supplies the keys; the values it packed are replaced below by revision-0
    // records.
    std::vector<std::pair<OvString, std::string>> rows = fsBenchRows(L"/Old/Tree", count);
    for (size_t i = 0; i < rows.size(); ++i) {
        OvFsInfo info = fsBenchEntry(rows[i].first, static_cast<int>(i));
        OvRecord record;
        info.save(record);
        // The stored fs_path gets an extra "x" and so differs from the record's key: the key ends
        // in "F000000.TXT", the field in "F000000.TXTx". Both field changes come before pack() so
        // that the packed bytes contain them.
        record.setPathField("fs_path", OvPath(rows[i].first + L"x"));
        record.setUIntField("file_attr", 1);
        record.pack();
        OvDataBlock block;
        record.attachTo(block);
        rows[i].second.assign(reinterpret_cast<const char*>(block.getData()), block.getSize());
    }
    return rows;
}

void BM_FsDbMigration(benchmark::State& state)
{
    const int count = fsBenchMigrationCount();
    // Shared by all iterations and only read, so each one migrates the same input.
    const auto rows = fsBenchOldRows(count);
    for (auto _ : state) {
        state.PauseTiming();
        const std::string dir = fsBenchTempDir();
        {
            std::unique_ptr<OvDatabase> source = OvFsSyncEngineDbSchema::openDb(OvPath(ovFromOsString(dir + "/old.db")));
            // Fills the source untimed, 1,000 rows a transaction; the inner loop also stops at the
            // end of rows, so a count that is no multiple of 1,000 ends with a shorter batch.
            for (size_t i = 0; i < rows.size(); i += 1000) {
                std::unique_ptr<OvTxn> txn = source->createTxn();
                txn->start();
                for (size_t j = i; j < i + 1000 && j < rows.size(); ++j) {
                    OvDataBlock block;
                    block.assign(reinterpret_cast<const uint8_t*>(rows[j].second.data()), rows[j].second.size());
                    if (source->saveRecord(OvPath(rows[j].first), block, txn.get()) != OV_DB_SUCCESS)
                        std::abort();
                }
                txn->commit();
            }
            std::unique_ptr<OvDatabase> target =
                OvFsSyncEngineDbSchema::openMigrationTarget(OvPath(ovFromOsString(dir + "/new.db")));
            OvFsDbNormalizeCaseMigration migration;
            state.ResumeTiming();
            migration.migrate(*source, *target);
            state.PauseTiming();
            // A run that skipped entries would look faster than it is, so a count that differs
            // from the input ends the benchmark.
            if (migration.getMigratedCount() != count)
                std::abort();
            source->close();
            target->close();
        }
        fsBenchRemoveTree(dir);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_RawPutBatched(benchmark::State& state, FsBenchRawTarget target)
{
    const int count = fsBenchMigrationCount();
    const auto rows = fsBenchOldRows(count);
    for (auto _ : state) {
        state.PauseTiming();
        const std::string dir = fsBenchTempDir();
        {
            FsBenchRawPrimary raw(dir, target);
            state.ResumeTiming();
            // Steps by the migration's own batch size, so both sides commit equally often. A
            // million rows at 250 each make 4,000 transactions.
            for (size_t i = 0; i < rows.size(); i += OvFsDbMigration::kCommitEvery)
                raw.putInTxn(rows, i, OvFsDbMigration::kCommitEvery);
            state.PauseTiming();
        }
        fsBenchRemoveTree(dir);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// The time this thread has waited for a CPU while runnable, in ms (the
// kernel's scheduler statistics); negative when they cannot be read.
class FsBenchCpuQueueClock {
public:
    // Opens the statistics of the thread that runs the constructor, so the object must be created
    // on the thread it is to measure. A failed open leaves a negative descriptor, which waitedMs
    // answers with -1.
    FsBenchCpuQueueClock()
    {
        const std::string path = "/proc/self/task/" + std::to_string(::gettid()) + "/schedstat";
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    ~FsBenchCpuQueueClock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    double waitedMs() const
    {
        char text[128];
        // Reading at offset 0 each time gets current figures from the one open descriptor. One
        // byte of the buffer is kept free for the terminator that sscanf needs.
        const ssize_t n = m_fd >= 0 ? ::pread(m_fd, text, sizeof text - 1, 0) : -1;
        if (n <= 0)
            return -1;
        text[n] = 0;
        unsigned long long running = 0, waiting = 0;
        if (std::sscanf(text, "%llu %llu", &running, &waiting) != 2)
            return -1;
        // The second number of the file is the waiting time in nanoseconds: a value of 2500000
        // becomes 2.5 ms.
        return waiting / 1e6;
    }

private:
    int m_fd = -1;
};

// The longest single get of a reader while 100,000 descendants are renamed;
// beside it the longest without the time the reader waited for a CPU while
// runnable, which on a loaded machine is the scheduler's share, not the
// database's.
void BM_FsDbRenameWithReader(benchmark::State& state)
{
    // The reader thread writes these four without locking. That holds because the benchmark thread
    // reads them only after the last join(). They keep running across iterations.
    double longestMs = 0;
    double longestOwnMs = 0;
    int64_t reads = 0;
    int64_t slowReads = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string dir = fsBenchTempDir();
        {
            OvFsDb db(OvPath(ovFromOsString(dir + "/fslink.db")), nullptr);
            if (!db.initialize())
                std::abort();
            fsBenchFill(db, L"/R/SRC", kFsBenchEntries);
            // Number 100,001 lies beyond the filled range of 0 to 99,999, so its dsid and fs_id
            // clash with no other entry, and its path is outside the renamed folder. The reader
            // must therefore find it at every moment of the rename.
            OvFsInfo other = fsBenchEntry(L"/OTHER/LOOKED.UP", kFsBenchEntries + 1);
            if (db.saveFileRecord(other) != OV_DB_SUCCESS)
                std::abort();
            std::atomic<bool> stop{false};
            std::atomic<bool> started{false};
            std::thread reader([&] {
                // Created inside the thread function, so it follows the reader and not the
                // benchmark thread.
                const FsBenchCpuQueueClock queue;
                while (!stop.load()) {
                    // Both queue readings lie outside the timed span, so reading the statistics
                    // does not lengthen the measured get.
                    const double queuedBefore = queue.waitedMs();
                    const auto begin = std::chrono::steady_clock::now();
                    std::unique_ptr<OvFsInfo> out;
                    if (db.get(L"/OTHER/LOOKED.UP", out) != OV_DB_SUCCESS)
                        std::abort();
                    const double ms =
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
                    const double queuedAfter = queue.waitedMs();
                    // A get of 12 ms during which the queue clock goes from 3 to 10 counts as 12
                    // ms in the first figure and 5 ms in this one. If either reading failed, the
                    // get is left out here; if none succeeds, the counter stays 0.
                    if (queuedBefore >= 0 && queuedAfter >= 0)
                        longestOwnMs = std::max(longestOwnMs, ms - (queuedAfter - queuedBefore));
                    longestMs = std::max(longestMs, ms);
                    ++reads;
                    if (ms > 10)
                        ++slowReads;
                    // Set only after a complete get, so the rename starts with the reader already
                    // in its loop.
                    started.store(true);
                }
            });
            while (!started.load())
                std::this_thread::yield();
            state.ResumeTiming();
            if (db.renameDescendants(L"/R/SRC", L"/R/DST") != OV_DB_SUCCESS)
                std::abort();
            state.PauseTiming();
            // The reader uses db until it sees this flag, so it is stopped and joined before the
            // database is closed.
            stop.store(true);
            reader.join();
            db.getDatabase()->close();
        }
        fsBenchRemoveTree(dir);
        state.ResumeTiming();
    }
    state.counters["reader_longest_wait_ms"] = longestMs;
    state.counters["reader_longest_wait_less_cpu_queue_ms"] = longestOwnMs;
    state.counters["reader_gets"] = static_cast<double>(reads);
    state.counters["reader_gets_over_10ms"] = static_cast<double>(slowReads);
    // The items are the renamed descendants, not the reader's gets, which have a counter of their
    // own.
    state.SetItemsProcessed(state.iterations() * kFsBenchEntries);
}

} // namespace

// Each look-up is registered next to its raw counterpart so the pairs stand together in the
// report. A fixed count makes three passes over all entries.
BENCHMARK(BM_FsDbGetByPath)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RawGetPrimary)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FsDbGetByDsId)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RawGetSecondaryDsId)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FsDbGetByFsId)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RawGetSecondaryFsId)->Unit(benchmark::kMillisecond)->Iterations(3);
// One iteration is enough, as it already covers thousands of transactions on a newly created
// database.
BENCHMARK(BM_FsDbSave)->Unit(benchmark::kMillisecond)->Iterations(1);
// The capture passes the target as the function's second argument and adds the label to the name,
// so the two layouts are reported as BM_RawTxnPut/Plain and BM_RawTxnPut/FsLayout.
BENCHMARK_CAPTURE(BM_RawTxnPut, Plain, FsBenchRawTarget::kPlain)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_RawTxnPut, FsLayout, FsBenchRawTarget::kFsLayout)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FsDbMigration)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_RawPutBatched, Plain, FsBenchRawTarget::kPlain)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_RawPutBatched, FsLayout, FsBenchRawTarget::kFsLayout)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_FsDbRenameWithReader)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
