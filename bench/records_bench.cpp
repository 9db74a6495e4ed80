// Packing and unpacking photo records (three edits and Exif data each)
// beside plain file-group records with the same versions, in the same run:
// each record is saved into a fresh record, packed, parsed back from its
// bytes and loaded into a new object, as a store or a peer does. Reports
// each kind's median time per record over alternating rounds and their
// ratio (goal: at most 2).
#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "OvContigBuf.h"
#include "OvExifData.h"
#include "OvFileGroup.h"
#include "OvFileInfo.h"
#include "OvLogManager.h"
#include "OvLogger.h"
#include "OvPath.h"
#include "OvPhoto.h"
#include "OvRecord.h"

namespace {

constexpr int kRecordsBenchCount = 100000;

void recordsBenchVersions(OvFileGroup& group)
{
    for (const wchar_t* key : {L"orig", L"jpg1600x1200", L"jpg160x120"}) {
        OvFileInfo info;
        info.setTotalSize(3000000);
        info.setPresentOnServer(true);
        info.setStorageKey(OvString(L"file:///store/bench/") + key);
        info.setLastModified(1700000000);
        group.addGlobalFile(key, info);
    }
}

std::unique_ptr<OvPhoto> recordsBenchPhoto()
{
    auto photo = std::make_unique<OvPhoto>();
    photo->setPath(OvPath(L"/ov/7/p_1"));
    photo->setVariantRoot(L"root");
    recordsBenchVersions(*photo);
    OvPhotoEdits& edits = photo->getEdits();
    edits.crop = std::make_unique<OvPhotoEditCrop>();
    edits.crop->right = 1600;
    edits.crop->bottom = 1200;
    edits.manualBrightness = std::make_unique<OvPhotoEditManualBrightness>();
    edits.manualBrightness->brightness = 12;
    edits.redEye = std::make_unique<OvPhotoEditRedEye>();
    edits.redEye->regions = {L"  120  340   20   20"};
    auto exif = std::make_unique<OvExifData>();
    exif->orientation = 1;
    exif->origDate = 1700000000;
    exif->fNumber = 28;
    exif->cameraMake = L"Maker";
    exif->cameraModel = L"Model 7";
    photo->setExifData(std::move(exif));
    photo->setRotation(1);
    return photo;
}

// Save, pack, parse and load one record; the loaded object is the result.
template <class T>
void recordsBenchRoundTrip(const T& source)
{
    OvRecord record;
    source.save(record);
    record.pack();
    const OvContigBuf* buf = record.getBuffer();
    OvRecord parsed;
    parsed.readFrom(buf->getData(), buf->getSize(), true);
    T loaded;
    loaded.load(parsed);
    benchmark::DoNotOptimize(loaded);
}

// Seconds for count round trips of the source.
template <class T>
double recordsBenchSeconds(const T& source, int count)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i)
        recordsBenchRoundTrip(source);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double recordsBenchMedian(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

void BM_PhotoRecordsBesideFileGroups(benchmark::State& state)
{
    const std::unique_ptr<OvPhoto> photo = recordsBenchPhoto();
    OvFileGroup group;
    group.setPath(OvPath(L"/ov/7/g_1"));
    recordsBenchVersions(group);
    // The two kinds take turns in rounds, so that a loaded machine slows
    // both alike; the medians of the rounds are compared.
    constexpr int kRounds = 20;
    constexpr int kPerRound = kRecordsBenchCount / kRounds;
    for (auto _ : state) {
        std::vector<double> groups;
        std::vector<double> photos;
        for (int round = 0; round < kRounds; ++round) {
            groups.push_back(recordsBenchSeconds(group, kPerRound));
            photos.push_back(recordsBenchSeconds(*photo, kPerRound));
        }
        const double groupSeconds = recordsBenchMedian(groups);
        const double photoSeconds = recordsBenchMedian(photos);
        state.counters["group_us"] = groupSeconds * 1e6 / kPerRound;
        state.counters["photo_us"] = photoSeconds * 1e6 / kPerRound;
        state.counters["ratio"] = groupSeconds > 0 ? photoSeconds / groupSeconds : 0;
    }
}

} // namespace

BENCHMARK(BM_PhotoRecordsBesideFileGroups)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    // The bench measures records, not the log.
    OvLogManager::instance().getRoot()->setLevel(3);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
