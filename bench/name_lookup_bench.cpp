// The file engine's look-up of a new file's name among its folder's children
// (a file group or folder of that exact name, as OvFsQueryManager::queryByName
// asks it), through a client local volume, in a folder of 1,000 and of 10,000
// children: the cost of one look-up should not grow with the folder. Half the
// names asked are there, half are not (the new file's usual case). Over
// SQLite (the test clients' volume) and Berkeley DB with the volume's
// indexes as the desktop program opens it; beside them the memory database,
// which reads the whole bucket for every look-up as SQLite did before its
// look-up (the baseline whose cost grows with the folder).
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <ftw.h>
#include <unistd.h>

#include "OvBenchLogin.h"
#include "OvBdbDatabase.h"
#include "OvChildSpec.h"
#include "OvCompOp.h"
#include "OvDatabaseManager.h"
#include "OvFileGroup.h"
#include "OvFolder.h"
#include "OvLocalVolume.h"
#include "OvLogManager.h"
#include "OvQuery.h"
#include "OvQuerySession.h"
#include "OvResultAggregator.h"
#include "OvSqliteDatabase.h"
#include "OvThreadTaskManager.h"
#include "OvValue.h"

namespace {

constexpr int kLookups = 2000;
const OvString kFolder = L"/ov/7/folder";

std::string makeTempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/ovnamebench.XXXXXX";
    if (!::mkdtemp(templ.data()))
        std::abort();
    return templ;
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }
void removeTree(const std::string& dir) { ::nftw(dir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS); }

OvString childName(int i) { return L"report-" + std::to_wstring(i) + L".docx"; }

enum BenchKind { kBerkeleyDb = 0, kSqlite = 1, kMemoryScan = 2 };

std::unique_ptr<OvDatabase> benchDatabase(int kind, const std::string& dir)
{
    if (kind == kMemoryScan)
        return std::make_unique<OvMemDatabase>();
    if (kind == kSqlite)
        return std::make_unique<OvSqliteDatabase>(OvPath(ovFromOsString(dir)), OvString(L"lvol.sqlite"));
    auto bdb = std::make_unique<OvBdbDatabase>(OvPath(ovFromOsString(dir + "/lvol.db")), OvString(L"lvol.bdb"), false);
    OvDatabaseManager::instance().applyDefaultOptions(*bdb);
    // As the desktop program opens its volume.
    bdb->getOptions().addIndex(OV_DB_INDEX_FS_DN_SINGLE_PARENT, L"index_fs_dn_parent.db");
    bdb->getOptions().addIndex(OV_DB_INDEX_FS_SINGLE_PARENT, L"index_fs_parent.db");
    return bdb;
}

// A folder of `children` file groups, saved in batches.
void fill(OvLocalVolume& volume, int children)
{
    OvFolder folder;
    folder.setPath(OvDsId(kFolder));
    folder.setDn(L"folder");
    OvFolder::setParentFolder(folder, OvDsId(L"/ov/7"));
    OvRecord folderRecord = folder.getRecord();
    if (volume.saveRecord(ovBenchSuperToken(), folderRecord, 0) != OvVolume::VOL_STATUS_OK)
        std::abort();
    constexpr int kBatch = 500;
    for (int first = 0; first < children; first += kBatch) {
        std::vector<OvRecord> records;
        for (int i = first; i < std::min(children, first + kBatch); ++i) {
            OvFileGroup group;
            group.setPath(OvDsId(L"/ov/7/f" + std::to_wstring(i)));
            group.setDn(childName(i));
            OvFolder::setParentFolder(group, OvDsId(kFolder));
            records.push_back(group.getRecord());
        }
        std::vector<OvRecord*> batch;
        for (OvRecord& record : records)
            batch.push_back(&record);
        if (volume.saveRecords(ovBenchSuperToken(), batch, 0) != OvVolume::VOL_STATUS_OK)
            std::abort();
    }
}

size_t lookUp(OvBenchVolumeSession& session, const OvString& name)
{
    OvQuery query(&session);
    query.setName(L"fs-name");
    query.setPath(OvPath(L"/ov/7"));
    query.addTestSpec(OvFileGroup().OvObject::getObjectType(), std::make_unique<OvEqualOp>("dn", OvValue(name), false),
                      OvFolder::createChildSpec(OvDsId(kFolder)), "", true, -1, 0);
    query.addTestSpec(OvFolder().OvObject::getObjectType(), std::make_unique<OvEqualOp>("dn", OvValue(name), false),
                      OvFolder::createChildSpec(OvDsId(kFolder)), "", true, -1, 0);
    OvResultAggregator<OvDatastoreObject> results(&session);
    query.execute(&results, OvQuery::NOTIFY_LIVE | OvQuery::NOTIFY_DELETED_CHANGES);
    return results.getResults().size();
}

// range(0): children in the folder; range(1): the BenchKind.
void BM_NameLookUpInFolder(benchmark::State& state)
{
    const int children = static_cast<int>(state.range(0));
    const int kind = static_cast<int>(state.range(1));
    const std::string dir = makeTempDir();
    {
        OvLocalVolume volume;
        volume.setDatabase(benchDatabase(kind, dir));
        volume.setVolumeId(7);
        volume.open();
        fill(volume, children);
        OvBenchVolumeSession session(volume, ovBenchSuperToken());
        size_t found = 0;
        int asked = 0;
        double seconds = 0;
        // The baseline's look-ups are slow enough that fewer tell its cost.
        const int lookups = kind == kMemoryScan ? kLookups / 10 : kLookups;
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < lookups; ++i, ++asked) {
                // Even: a child spread over the folder; odd: a name not there.
                const int index = (asked * 7919) % children;
                found += lookUp(session, asked % 2 == 0 ? childName(index) : childName(children + index));
            }
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        if (found != static_cast<size_t>(asked + 1) / 2)
            state.SkipWithError("a look-up found the wrong number of children");
        state.SetItemsProcessed(static_cast<int64_t>(asked));
        state.counters["us_per_lookup"] = asked > 0 ? 1e6 * seconds / asked : -1;
        state.SetLabel(kind == kSqlite ? "SQLite" : kind == kBerkeleyDb ? "Berkeley DB" : "memory, whole bucket read");
        volume.close();
    }
    removeTree(dir);
}

} // namespace

BENCHMARK(BM_NameLookUpInFolder)
    ->Args({1000, 1})
    ->Args({10000, 1})
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Args({1000, 2})
    ->Args({10000, 2})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char** argv)
{
    OvLogManager::instance().getRoot()->setLevel(3);
    ovBenchLogIn();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
