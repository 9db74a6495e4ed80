// The cost of handing each save to the open queries: 10k saves of typical
// records through a client local volume over Berkeley DB, with 0, 10 and 100
// open queries on the saved records' bucket, in the same run. Each query
// receives every save (its listener drops it). The 0-query run is the
// baseline.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <ftw.h>
#include <unistd.h>

#include "OvAuthToken.h"
#include "OvBdbDatabase.h"
#include "OvBenchLogin.h"
#include "OvDatabaseManager.h"
#include "OvLocalVolume.h"
#include "OvLogManager.h"
#include "OvLoginHandler.h"
#include "OvLoginInfo.h"
#include "OvLoginManager.h"
#include "OvPath.h"
#include "OvQuery.h"
#include "OvQueryListener.h"
#include "OvQuerySession.h"
#include "OvRecord.h"
#include "OvThreadTaskManager.h"

namespace {

// Fixed number of saves per benchmark iteration; the input vector, the save loop and the items
// count below must agree on it.
constexpr int kSaves = 10000;

OvRecord typicalRecord(int i)
{
    OvRecord r;
    r.setObjectType(OvObjectType(L"OvFileGroup.OvDatastoreObject"));
    r.setPathField("p", OvPath(L"/ov/7/f" + std::to_wstring(i)));
    r.setStringField("dn", OvString(L"report-") + std::to_wstring(i) + L".docx");
    r.setInt64Field("ch", 0);
    r.setBoolField("d", false);
    r.setUIntField("f", 15);
    r.setStringField("owner", OvString(L"someone@example.com"));
    r.setUIntField("ver", 7);
    r.setPathField("parent", OvPath(L"/ov/7/folder"));
    r.setInt64Field("size", 123456 + i);
    r.pack();
    return r;
}

// An empty TMPDIR counts as unset. mkdtemp overwrites the six X characters in place, so the string
// returned is the name of the directory actually created.
std::string makeTempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/ovdispatchbench.XXXXXX";
    if (!::mkdtemp(templ.data()))
        std::abort();
    return templ;
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }
// FTW_DEPTH visits a directory's contents before the directory itself, which remove() needs
// because it deletes only empty ones. FTW_PHYS keeps the walk from following symbolic links out of
// the tree.
void removeTree(const std::string& dir) { ::nftw(dir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS); }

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

// Carries the same user id, 7, that BenchLogin hands out.
OvAuthToken token()
{
    OvAuthToken t;
    t.setUserId(7);
    t.setRoles(OvAuthToken::ROLE_REGISTERED);
    return t;
}

// Drops what it receives (the base callbacks free their arguments).
class DroppingListener : public OvQueryListener {
public:
    using OvQueryListener::OvQueryListener;
    ~DroppingListener() override { cancel(); }
};

// Each iteration builds a new volume on a new database, so no iteration saves over the records of
// the one before. Only the save loop runs with the timer on.
void BM_SaveWithOpenQueries(benchmark::State& state)
{
    const int queries = static_cast<int>(state.range(0));
    const OvAuthToken caller = token();
    std::vector<OvRecord> input;
    input.reserve(kSaves);
    for (int i = 0; i < kSaves; ++i)
        input.push_back(typicalRecord(i));
    for (auto _ : state) {
        state.PauseTiming();
        const std::string dir = makeTempDir();
        {
            OvLocalVolume volume;
            auto bdb = std::make_unique<OvBdbDatabase>(OvPath(ovFromOsString(dir + "/lvol.db")),
                                                       OvString(L"lvol.bdb"), false);
            OvDatabaseManager::instance().applyDefaultOptions(*bdb);
            volume.setDatabase(std::move(bdb));
            volume.setVolumeId(7);
            volume.open();
            OvBenchVolumeSession session(volume, token());
            // Destruction runs in reverse order of declaration: queries go before the listeners
            // they were opened with, then the session, then the volume. All are gone before
            // removeTree deletes the database files.
            std::vector<std::unique_ptr<DroppingListener>> listeners;
            std::vector<std::unique_ptr<OvQuery>> open;
            for (int q = 0; q < queries; ++q) {
                listeners.push_back(std::make_unique<DroppingListener>(&session));
                open.push_back(std::make_unique<OvQuery>(&session, OvPath(OvString(L"/ov/7")), 0));
                open.back()->open(listeners.back().get(), OvQuery::NOTIFY_LIVE_NO_SCAN, false);
            }
            std::vector<OvRecord> records = input;
            state.ResumeTiming();
            for (int i = 0; i < kSaves; ++i) {
                // A refused save aborts the run, since its time would otherwise be counted as that
                // of a completed one.
                if (volume.saveRecord(caller, records[i], 0) != OvVolume::VOL_STATUS_OK)
                    std::abort();
            }
            state.PauseTiming();
            for (auto& query : open)
                query->close();
        }
        removeTree(dir);
        // The timer must be running again when the loop takes its next step, as that iteration
        // begins by pausing it.
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kSaves);
}

} // namespace

// Wall-clock time is used, so time the saving thread spends waiting is measured too.
BENCHMARK(BM_SaveWithOpenQueries)->Arg(0)->Arg(10)->Arg(100)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    OvLogManager::instance().getRoot()->setLevel(3);
    static BenchLogin login;
    OvLoginManager::instance().setLoginHandler(&login);
    OvLoginInfo info;
    OvLoginManager::instance().getLoginInfo(info);
    OvLoginManager::instance().loginResult(info, 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
