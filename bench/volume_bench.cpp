// Saves and reads of typical records through the local volume over Berkeley
// DB, side by side with the floor: raw Berkeley DB puts (each in a
// transaction of its own and committed, or 1000 to a transaction) and gets of
// the very bytes the volume stores, into a database opened in the volume's own
// environment, so that every environment flag is the same; the raw puts run
// once more into a database opened with the volume database's own flags.
// Each benchmark handles 100k records once, on a fresh environment in a
// temporary directory.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <db_cxx.h>
#include <ftw.h>
#include <unistd.h>

#include "OvAuthToken.h"
#include "OvBdbDatabase.h"
#include "OvBdbEnv.h"
#include "OvDataBlock.h"
#include "OvDatabaseManager.h"
#include "OvDbt.h"
#include "OvDsId.h"
#include "OvLocalVolume.h"
#include "OvLogManager.h"
#include "OvLoginHandler.h"
#include "OvLoginInfo.h"
#include "OvLoginManager.h"
#include "OvPath.h"
#include "OvRecord.h"
#include "OvValue.h"

namespace {

// Compares the cost of saving and reading records through a local volume with the cost of bare
// Berkeley DB calls on the same keys and bytes. A shared set of records is built once, and one
// pass through a scratch volume captures the bytes it stores for them, which then feed the raw
// puts and gets. Each benchmark opens its own volume in a temporary directory, and the raw ones
// add a second database inside that volume's environment. Setup and removal stay outside the
// measured time. Everything must be closed before its directory is removed, which the inner scopes
// see to.
constexpr int kRecords = 100000;
// Has to divide kRecords evenly, because the batch loops run to i + kBatch without checking the
// end: 100000 / 1000 makes exactly 100 batches.
constexpr int kBatch = 1000;

const uint8_t kHash[20] = {0xda, 0x39, 0xa3, 0xee, 0x5e, 0x6b, 0x4b, 0x0d, 0x32, 0x55,
                           0xbf, 0xef, 0x95, 0x60, 0x18, 0x90, 0xaf, 0xd8, 0x07, 0x09};

// The one source of paths for saved records, raw keys and lookups. They have to agree, or the
// reads would not find what was written.
OvString pathOf(int i) { return L"/ov/7/f" + std::to_wstring(i); }

// A file record as a client saves it: about fifteen fields, 300-odd bytes.
OvRecord typicalRecord(int i)
{
    OvRecord r;
    r.setObjectType(OvObjectType(L"OvFileGroup.OvDatastoreObject"));
    r.setPathField("p", OvPath(pathOf(i)));
    r.setStringField("dn", OvString(L"report-") + std::to_wstring(i) + L".docx");
    r.setInt64Field("ch", 0);
    r.setBoolField("d", false);
    r.setUIntField("f", 15);
    r.setStringField("sp", OvString(L"store-07/ab/cd/abcdef0123456789"));
    r.setStringField("owner", OvString(L"someone@example.com"));
    r.setStringField("mime", OvString(L"application/vnd.openxmlformats-officedocument.wordprocessingml.document"));
    r.setValueField("hash", OvValue(OvBinary(kHash, sizeof kHash)));
    r.setUIntField("ver", 7);
    r.setPathField("parent", OvPath(L"/ov/7/folder"));
    r.setStringField("etag", OvString(L"\"5f2a-61c8e3b0\""));
    r.setInt64Field("size", 123456 + i);
    r.pack();
    return r;
}

std::string makeTempDir()
{
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the six X characters in place, so it needs
    // the string's own writable buffer.
    std::string templ = std::string(base && *base ? base : "/tmp") + "/ovvolbench.XXXXXX";
    if (!::mkdtemp(templ.data()))
        std::abort();
    return templ;
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }
// FTW_DEPTH visits the contents before their directory, which remove() needs as it deletes only
// empty directories. FTW_PHYS keeps the walk from following symbolic links out of the tree.
void removeTree(const std::string& dir) { ::nftw(dir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS); }

// Answers each login request at once with a fixed user. Its id 7 is also the one in the token, the
// volume id and the record paths.
class BenchLogin : public OvLoginHandler {
public:
    bool getLogin(OvLoginInfo& login, int32_t, const OvString&) override
    {
        login.setUsername(L"bench@example.org");
        login.setUserId(7);
        return true;
    }
    void loginResult(const OvLoginInfo&, int32_t) override {}
    void versionIncompatible(const OvCapability&) override {}
};

OvAuthToken token()
{
    OvAuthToken t;
    t.setUserId(7);
    t.setRoles(OvAuthToken::ROLE_REGISTERED);
    return t;
}

// An open client volume (id 7) over Berkeley DB in dir, and its database.
struct BenchVolume {
    explicit BenchVolume(const std::string& dir)
    {
        auto bdb = std::make_unique<OvBdbDatabase>(OvPath(ovFromOsString(dir + "/lvol.db")), OvString(L"lvol.bdb"),
                                                   false);
        OvDatabaseManager::instance().applyDefaultOptions(*bdb);
        // Keeps a plain pointer before ownership moves into the volume. It is for looking at the
        // database directly and is valid only as long as the volume holds it.
        db = bdb.get();
        volume.setDatabase(std::move(bdb));
        volume.setVolumeId(7);
        volume.open();
    }
    OvLocalVolume volume;
    OvBdbDatabase* db;
};

// A raw database in the volume's environment: the same environment flags,
// the same cache, the same log. With volumeFlags it is also opened with the
// database flag the volume's own database adds (multiversion reads, which
// its snapshot reads need), so that what that flag costs a put can be told
// from the volume's own work.
struct RawStore {
    // The environment handle is borrowed from the volume's database, so a RawStore has to go
    // before its BenchVolume does. Declaring it after the volume in the same scope ensures that.
    RawStore(OvBdbDatabase& volumeDb, bool volumeFlags = false) : env(volumeDb.getEnv()->getHandle())
    {
        // With this flag Berkeley DB reports errors as return codes instead of exceptions, which
        // is why the calls below compare their result with 0.
        db = new Db(env, DB_CXX_NO_EXCEPTIONS);
        // The page size can only be chosen before the database is opened.
        db->set_pagesize(1024);
        const uint32_t multiversion = volumeFlags ? volumeDb.getEnv()->getMultiversionFlag() : 0;
        // DB_AUTO_COMMIT runs the open in a transaction, which later transactional use of the
        // handle requires, and it lets a put without a transaction commit by itself.
        if (db->open(nullptr, "raw.bdb", "raw.bdb", DB_BTREE, DB_CREATE | DB_THREAD | DB_AUTO_COMMIT | multiversion,
                     0600) != 0)
            std::abort();
    }
    ~RawStore()
    {
        db->close(0);
        delete db;
    }
    // With a null txn the put is a transaction of its own, as when BM_RawGet fills the store.
    // Otherwise it becomes durable only with the caller's commit.
    void put(DbTxn* txn, int i, const std::string& bytes)
    {
        OvDbt key;
        key.setFromBuf(OvPath(pathOf(i)));
        // Points at the caller's bytes without copying them. The cast is only there because Dbt
        // takes a non-const pointer; a put reads the data.
        Dbt data(const_cast<char*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
        if (db->put(txn, &key, &data, 0) != 0)
            std::abort();
    }
    DbTxn* begin()
    {
        DbTxn* txn = nullptr;
        if (env->txn_begin(nullptr, &txn, 0) != 0)
            std::abort();
        return txn;
    }
    void commit(DbTxn* txn)
    {
        if (txn->commit(0) != 0)
            std::abort();
    }
    DbEnv* env;
    Db* db;
};

// Built on the first call and then shared. The benchmarks that save take a copy first, so each
// starts from the same records whatever a save does to the ones it is given.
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

// The bytes the volume stores for every record.
const std::vector<std::string>& storedBytes()
{
    // Saves each record in a throwaway volume and reads its block straight from the database
    // beneath, so the strings hold the stored form and not the record as packed above. The
    // benchmarks call this before their timed loop, so the first caller's extra work is not
    // measured.
    static const std::vector<std::string> all = [] {
        std::vector<std::string> out;
        const std::string dir = makeTempDir();
        {
            BenchVolume v(dir);
            for (int i = 0; i < kRecords; ++i) {
                OvRecord r = records()[i];
                if (v.volume.saveRecord(token(), r, 0) != OvVolume::VOL_STATUS_OK)
                    std::abort();
                OvDataBlock block;
                v.db->getRecord(OvPath(pathOf(i)), block, nullptr);
                // Copied out because the block lasts only for this pass of the loop.
                out.emplace_back(reinterpret_cast<const char*>(block.getData()), block.getSize());
            }
        }
        removeTree(dir);
        return out;
    }();
    return all;
}

// perTxn sets the number of commits: 1 makes 100000 transactions, 1000 makes 100. It must divide
// kRecords, as the inner loop does not check the end of the bytes.
void BM_RawPutCommit(benchmark::State& state, int perTxn, bool volumeFlags)
{
    const auto& bytes = storedBytes();
    for (auto _ : state) {
        state.PauseTiming();
        const std::string dir = makeTempDir();
        {
            BenchVolume v(dir);
            RawStore raw(*v.db, volumeFlags);
            state.ResumeTiming();
            for (int i = 0; i < kRecords; i += perTxn) {
                DbTxn* txn = raw.begin();
                for (int j = i; j < i + perTxn; ++j)
                    raw.put(txn, j, bytes[j]);
                raw.commit(txn);
            }
            // Paused before the scope ends, so closing the raw database and the volume is not
            // counted. The directory can go only after both are closed.
            state.PauseTiming();
        }
        removeTree(dir);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_VolumeSave(benchmark::State& state)
{
    const OvAuthToken caller = token();
    for (auto _ : state) {
        state.PauseTiming();
        // A fresh copy for each iteration, made while the clock is stopped.
        std::vector<OvRecord> input = records();
        const std::string dir = makeTempDir();
        {
            BenchVolume v(dir);
            state.ResumeTiming();
            for (int i = 0; i < kRecords; ++i) {
                if (v.volume.saveRecord(caller, input[i], 0) != OvVolume::VOL_STATUS_OK)
                    std::abort();
            }
            state.PauseTiming();
        }
        removeTree(dir);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_VolumeSaveBatch(benchmark::State& state)
{
    const OvAuthToken caller = token();
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<OvRecord> input = records();
        // The batches hold pointers into input, so input must neither grow nor go away while they
        // are in use. Building them here keeps that work out of the measured saves.
        std::vector<std::vector<OvRecord*>> batches;
        for (int i = 0; i < kRecords; i += kBatch) {
            batches.emplace_back();
            for (int j = i; j < i + kBatch; ++j)
                batches.back().push_back(&input[j]);
        }
        const std::string dir = makeTempDir();
        {
            BenchVolume v(dir);
            state.ResumeTiming();
            for (const auto& batch : batches) {
                if (v.volume.saveRecords(caller, batch, 0) != OvVolume::VOL_STATUS_OK)
                    std::abort();
            }
            state.PauseTiming();
        }
        removeTree(dir);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_RawGet(benchmark::State& state)
{
    const auto& bytes = storedBytes();
    const std::string dir = makeTempDir();
    {
        BenchVolume v(dir);
        RawStore raw(*v.db);
        // Filled before the timed loop, one transaction per put, so only the reads are measured.
        for (int i = 0; i < kRecords; ++i)
            raw.put(nullptr, i, bytes[i]);
        for (auto _ : state) {
            for (int i = 0; i < kRecords; ++i) {
                OvDbt key;
                key.setFromBuf(OvPath(pathOf(i)));
                Dbt data;
                // The handle was opened with DB_THREAD, so a get needs to be told how the result's
                // memory is managed. Here Berkeley DB allocates it with malloc and the caller
                // frees it, and both are part of the measured time.
                data.set_flags(DB_DBT_MALLOC);
                if (raw.db->get(nullptr, &key, &data, 0) != 0)
                    std::abort();
                std::free(data.get_data());
            }
        }
    }
    removeTree(dir);
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_VolumeGet(benchmark::State& state)
{
    const OvAuthToken caller = token();
    const std::string dir = makeTempDir();
    {
        BenchVolume v(dir);
        std::vector<OvRecord> input = records();
        for (int i = 0; i < kRecords; ++i)
            v.volume.saveRecord(caller, input[i], 0);
        // Made ahead so that the timed loop holds only the volume's reads and the release of their
        // results.
        std::vector<OvDsId> paths;
        for (int i = 0; i < kRecords; ++i)
            paths.emplace_back(pathOf(i));
        for (auto _ : state) {
            for (int i = 0; i < kRecords; ++i) {
                std::unique_ptr<OvRecord> out;
                if (v.volume.getRecord(caller, paths[i], out) != OvVolume::VOL_STATUS_OK)
                    std::abort();
                // Keeps the compiler from dropping the result as unused.
                benchmark::DoNotOptimize(out);
            }
        }
    }
    removeTree(dir);
    state.SetItemsProcessed(state.iterations() * kRecords);
}

} // namespace

// The captured arguments are the puts per transaction and whether the volume's database flag is
// added. One iteration is enough since it covers 100000 records, and real time includes the waits
// for the disk that CPU time would miss.
BENCHMARK_CAPTURE(BM_RawPutCommit, single, 1, false)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VolumeSave)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_RawPutCommit, batch1000, kBatch, false)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_VolumeSaveBatch)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_RawPutCommit, single_volume_flags, 1, true)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_RawPutCommit, batch1000_volume_flags, kBatch, true)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_RawGet)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VolumeGet)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Has its own main because the log level and the login must be in place before the first benchmark
// opens a volume.
int main(int argc, char** argv)
{
    // The bench measures the volume, not the log: only warnings and worse.
    OvLogManager::instance().getRoot()->setLevel(3);
    // Static, so the handler whose address the login manager is given lasts until the process
    // ends.
    static BenchLogin login;
    OvLoginManager::instance().setLoginHandler(&login);
    OvLoginInfo info;
    // Obtains the login details and then reports them back with result 0, which completes the
    // login before any benchmark runs.
    OvLoginManager::instance().getLoginInfo(info);
    OvLoginManager::instance().loginResult(info, 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
