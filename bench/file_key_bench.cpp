// New file versions against the counter they draw their keys from: 10,000
// updateFile calls through the file key manager on a server-mode local
// volume, beside 1,000 plain incrCounter calls on the same volume in the same
// run. The manager reserves ten keys per counter round trip, so keys should
// come at least five times as fast as counter calls. Reports the mean time
// the manager's lock is held per round trip (the counter increment it waits
// for under the lock).
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "OvAuthToken.h"
#include "OvBdbDatabase.h"
#include "OvBenchLogin.h"
#include "OvDatabaseManager.h"
#include "OvDatastoreCounter.h"
#include "OvDsId.h"
#include "OvDsIdManager.h"
#include "OvFileGroup.h"
#include "OvFileKeyManager.h"
#include "OvLocalVolume.h"
#include "OvLogManager.h"
#include "OvPath.h"
#include "OvRecord.h"
#include "OvTempDir.h"

namespace {

constexpr int kFileKeyBenchUpdates = 10000;
constexpr int kFileKeyBenchCounterCalls = 1000;

OvAuthToken fileKeyBenchToken()
{
    OvAuthToken token = ovBenchSuperToken();
    token.setAgentName(L"file_key_bench");
    return token;
}

// The manager's counter increments on the volume directly, timed: the lock
// is held for exactly this call on every reservation.
class FileKeyBenchBackend : public OvFileKeyManager::Backend {
public:
    FileKeyBenchBackend(OvLocalVolume& volume, double& heldSeconds, int& roundTrips)
        : m_volume(volume), m_heldSeconds(heldSeconds), m_roundTrips(roundTrips)
    {
        OvDsIdManager::instance().getFileVersionCounterDsId(m_counter);
    }
    bool volumeIdOf(const OvPath&, uint32_t& volumeId) override
    {
        volumeId = m_volume.getVolumeId();
        return true;
    }
    int32_t incrCounter(int64_t initial, int64_t increment, int64_t& value) override
    {
        const auto start = std::chrono::steady_clock::now();
        std::unique_ptr<OvRecord> record;
        const OvVolumeStatus status = m_volume.incrCounter(fileKeyBenchToken(), m_counter, initial, increment, record);
        m_heldSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++m_roundTrips;
        if (status != 0 || !record)
            return 3;
        OvDatastoreCounter counter;
        counter.load(*record);
        value = int64_t(counter.getValue());
        return 0;
    }

private:
    OvLocalVolume& m_volume;
    OvDsId m_counter;
    double& m_heldSeconds;
    int& m_roundTrips;
};

OvFileKeyManager* s_fileKeyBenchManager = nullptr;

void BM_FileKeysBesideCounterCalls(benchmark::State& state)
{
    const OvTempDir temp;
    const std::string& dir = temp.path();
    {
        OvLocalVolume volume;
        auto bdb = std::make_unique<OvBdbDatabase>(OvPath(ovFromOsString(dir + "/keys.db")), OvString(L"keys.bdb"),
                                                   false);
        OvDatabaseManager::instance().applyDefaultOptions(*bdb);
        volume.setDatabase(std::move(bdb));
        volume.setVolumeId(7);
        volume.setServer(true);
        volume.open();

        double heldSeconds = 0;
        int roundTrips = 0;
        OvFileKeyManager manager(std::make_unique<FileKeyBenchBackend>(volume, heldSeconds, roundTrips), false);
        s_fileKeyBenchManager = &manager;
        const OvFileKeySource::Maker previous =
            OvFileKeySource::setMaker([]() -> OvFileKeySource* { return s_fileKeyBenchManager; });
        OvDsId plainCounter;
        OvDsIdManager::instance().getFileVersionCounterDsId(plainCounter);

        double keySeconds = 0;
        double counterSeconds = 0;
        for (auto _ : state) {
            OvFileGroup group;
            group.setPath(OvDsId(L"/ov/7/bench_group"));
            OvFileInfo version;
            OvString key;
            auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kFileKeyBenchUpdates; ++i) {
                if (!group.updateFile(version, key, key))
                    std::abort();
            }
            keySeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

            start = std::chrono::steady_clock::now();
            for (int i = 0; i < kFileKeyBenchCounterCalls; ++i) {
                std::unique_ptr<OvRecord> record;
                if (volume.incrCounter(fileKeyBenchToken(), plainCounter, 110, 10, record) != 0)
                    std::abort();
            }
            counterSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            benchmark::DoNotOptimize(group.getGlobalMap().size());
        }
        const double iterations = double(state.iterations());
        const double keysPerSecond = kFileKeyBenchUpdates * iterations / keySeconds;
        const double countersPerSecond = kFileKeyBenchCounterCalls * iterations / counterSeconds;
        state.counters["keys_per_s"] = keysPerSecond;
        state.counters["counter_calls_per_s"] = countersPerSecond;
        state.counters["ratio"] = keysPerSecond / countersPerSecond;
        state.counters["round_trips"] = roundTrips;
        state.counters["lock_hold_us_per_round_trip"] = roundTrips ? heldSeconds * 1e6 / roundTrips : 0;

        OvFileKeySource::setMaker(previous);
        s_fileKeyBenchManager = nullptr;
        volume.close();
    }
}

} // namespace

BENCHMARK(BM_FileKeysBesideCounterCalls)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    // The bench measures keys and counters, not the log.
    OvLogManager::instance().getRoot()->setLevel(3);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
