// Saving a file group into a server volume on SQLite, with conflict
// resolution and server pruning running on every save, beside saving a plain
// record of the same packed size into the same volume in the same run. Each
// group save adds one version to a group of twenty (so one head settles the
// last key and pruning takes out one old version); each plain save changes
// the record's value. Reports the median of each and their ratio (goal: at
// most 2).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "OvAuthToken.h"
#include "OvBenchLogin.h"
#include "OvDatastoreObject.h"
#include "OvDsId.h"
#include "OvFileGroup.h"
#include "OvFileGroupSaveCallbacks.h"
#include "OvFileKey.h"
#include "OvLocalVolume.h"
#include "OvLogManager.h"
#include "OvManualTaskHelper.h"
#include "OvManualTaskManager.h"
#include "OvPath.h"
#include "OvRecord.h"
#include "OvSqliteDatabase.h"
#include "OvTempDir.h"

namespace {

constexpr int kGroupBenchVersions = 20;
constexpr int kGroupBenchSaves = 500;

OvAuthToken groupBenchToken()
{
    OvAuthToken token = ovBenchSuperToken();
    token.setAgentName(L"file_group_save_bench");
    return token;
}

// The removal requests pruning queues stay queued: the bench times saves.
class GroupBenchTaskHelper : public OvManualTaskHelper {
public:
    bool isNotificationThread() override { return false; }
    void notificationsPending() override {}
};

OvFileInfo groupBenchVersion(const OvString& previous)
{
    OvFileInfo info;
    info.setPreviousKey(previous);
    info.setTotalSize(4096);
    info.setPresentOnServer(true);
    info.setStorageKey(L"file:///store/bench/" + previous);
    info.setLastModified(1700000000);
    return info;
}

double groupBenchMedian(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples.empty() ? 0 : samples[samples.size() / 2];
}

void BM_FileGroupSaveBesidePlainSave(benchmark::State& state)
{
    const OvTempDir temp;
    const std::string& dir = temp.path();
    {
        GroupBenchTaskHelper helper;
        OvManualTaskManager tasks(&helper);
        OvLocalVolume volume;
        volume.setDatabase(std::make_unique<OvSqliteDatabase>(OvPath(ovFromOsString(dir)), OvString(L"bench.sqlite")));
        volume.setVolumeId(7);
        volume.setServer(true);
        volume.setServerTaskManager(&tasks);
        OvStandardFileGroupCallbacks::instance().addCallbacks(volume, true);
        volume.open();
        const OvAuthToken token = groupBenchToken();

        OvFileGroup group;
        group.setPath(OvDsId(L"/ov/7/bench_group"));
        group.setDn(L"bench.doc");
        OvString last;
        int64_t counter = 0;
        for (; counter < kGroupBenchVersions; ++counter) {
            const OvString key = ovMakeFileKey(7, counter + 1);
            group.addGlobalFile(key, groupBenchVersion(last));
            last = key;
        }
        OvRecord groupRecord = group.getRecord();
        if (volume.saveRecord(token, groupRecord, 0) != 0)
            std::abort();
        OvRecord packed(groupRecord);
        packed.pack();
        const uint32_t groupSize = packed.getBuffer()->getSize();

        OvDatastoreObject plain;
        plain.setPath(OvDsId(L"/ov/7/bench_plain"));
        OvRecord plainRecord = plain.getRecord();
        plainRecord.setStringField("v", OvString(groupSize, L'x'));
        if (volume.saveRecord(token, plainRecord, 0) != 0)
            std::abort();

        std::vector<double> groupSamples;
        std::vector<double> plainSamples;
        for (auto _ : state) {
            for (int i = 0; i < kGroupBenchSaves; ++i) {
                OvFileGroup stored;
                stored.load(groupRecord);
                const OvString key = ovMakeFileKey(7, ++counter);
                stored.addGlobalFile(key, groupBenchVersion(stored.getLastKey()));
                OvRecord next = stored.getRecord();
                auto start = std::chrono::steady_clock::now();
                if (volume.saveRecord(token, next, 0) != 0)
                    std::abort();
                groupSamples.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
                groupRecord = next;

                plainRecord.setStringField("v", OvString(groupSize, i % 2 ? L'x' : L'y'));
                OvRecord plainNext(plainRecord);
                start = std::chrono::steady_clock::now();
                if (volume.saveRecord(token, plainNext, 0) != 0)
                    std::abort();
                plainSamples.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
                plainRecord = plainNext;
            }
        }
        const double groupP50 = groupBenchMedian(groupSamples);
        const double plainP50 = groupBenchMedian(plainSamples);
        state.counters["group_p50_us"] = groupP50 * 1e6;
        state.counters["plain_p50_us"] = plainP50 * 1e6;
        state.counters["ratio"] = plainP50 > 0 ? groupP50 / plainP50 : 0;
        state.counters["packed_bytes"] = groupSize;
        volume.close();
    }
}

} // namespace

BENCHMARK(BM_FileGroupSaveBesidePlainSave)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    // The bench measures saves, not the log.
    OvLogManager::instance().getRoot()->setLevel(3);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
