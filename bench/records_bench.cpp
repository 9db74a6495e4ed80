// Packing and unpacking photo records (three edits and Exif data each)
// beside plain file-group records with the same versions, in the same run:
// each record is saved into a fresh record, packed, parsed back from its
// bytes and loaded into a new object, as a store or a peer does. Reports
// each kind's median time per record over alternating rounds and their
// ratio (goal: at most 2).
//
// Walking a folder of 10,000 members held by a result set, as a view holds
// it, through the program's iterator (a new wrapper per member) beside
// stepping over the folder's member vector directly (goal: at least half
// the direct walk's rate).
#include <algorithm>
#include <chrono>
#include <cwchar>
#include <string>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "OvContigBuf.h"
#include "OvExifData.h"
#include "OvExportedFolder.h"
#include "OvFileFolderIterator.h"
#include "OvFileGroup.h"
#include "OvFileGroupImpl.h"
#include "OvFileInfo.h"
#include "OvFolder.h"
#include "OvFolderImpl.h"
#include "OvLogManager.h"
#include "OvLogger.h"
#include "OvPath.h"
#include "OvPhoto.h"
#include "OvRecord.h"
#include "OvRefVector.h"
#include "OvRecordChanges.h"
#include "OvResultSet.h"
#include "OvRsQueryListener.h"
#include "OvString.h"
#include "OvTestMemSession.h"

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

constexpr int kRecordsBenchMembers = 10000;

// A folder held by a result set over an in-memory volume, with its members
// added through the program's wrappers and delivered to the set as its
// query would deliver them.
class RecordsBenchFolder {
public:
    RecordsBenchFolder()
    {
        OvFolder folder;
        folder.setPath(OvPath(L"/ov/7/f_walk"));
        m_folder = dynamic_cast<OvFolder*>(deliver(folder));
        if (!m_folder)
            return;
        OVIMPL::OvFolderImpl parent(m_folder);
        for (int i = 0; i < kRecordsBenchMembers; ++i) {
            OvFileGroup file;
            file.setPath(OvPath(OvString(L"/ov/7/g_") + std::to_wstring(i)));
            OVIMPL::OvFileGroupImpl member(&file);
            if (parent.addFile(&member) != 0 || !deliver(file)) {
                m_folder = nullptr;
                return;
            }
        }
    }

    OvFolder* folder() const { return m_folder; }

private:
    OvDatastoreObject* deliver(OvDatastoreObject& object)
    {
        object.setChid(1);
        object.setRsch(1);
        m_set->getQueryListener()->handleUpdate(std::make_unique<OvRecord>(object.getRecord()), nullptr, false);
        return m_set->getObject(object.getPath());
    }

    OvTestMemSession m_memSession{2};
    std::unique_ptr<OvResultSet> m_set = std::make_unique<OvResultSet>(&m_memSession.session());
    OvFolder* m_folder = nullptr;
};

// Each walk reads every member's path, as a program listing a folder does.
size_t recordsBenchWalkIterator(OVIMPL::OvFolderImpl& folder)
{
    size_t characters = 0;
    std::unique_ptr<OV::OvFileFolderIterator> children(folder.getChildren());
    while (children->hasNext()) {
        std::unique_ptr<OV::OvRecord> member(children->next());
        if (!member)
            break;
        characters += std::wcslen(member->getPath());
    }
    return characters;
}

size_t recordsBenchWalkVector(OvFolder& folder)
{
    size_t characters = 0;
    std::unique_ptr<OvRefVectorIterator> position = folder.getChildren()->begin();
    while (OvDatastoreObject* member = **position) {
        characters += member->getPath().getPath().size();
        (*position)++;
    }
    return characters;
}

void BM_FolderWalkThroughIteratorBesideVector(benchmark::State& state)
{
    RecordsBenchFolder held;
    if (!held.folder()) {
        state.SkipWithError("the folder's members could not be added");
        return;
    }
    OVIMPL::OvFolderImpl wrapper(held.folder());
    if (recordsBenchWalkIterator(wrapper) != recordsBenchWalkVector(*held.folder())) {
        state.SkipWithError("the two walks saw different members");
        return;
    }
    constexpr int kRounds = 21;
    for (auto _ : state) {
        std::vector<double> iterator;
        std::vector<double> vector;
        for (int round = 0; round < kRounds; ++round) {
            auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(recordsBenchWalkVector(*held.folder()));
            vector.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(recordsBenchWalkIterator(wrapper));
            iterator.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        const double iteratorSeconds = recordsBenchMedian(iterator);
        const double vectorSeconds = recordsBenchMedian(vector);
        state.counters["iterator_ms"] = iteratorSeconds * 1e3;
        state.counters["vector_ms"] = vectorSeconds * 1e3;
        // The iterator's rate as a share of the direct walk's.
        state.counters["rate_ratio"] = iteratorSeconds > 0 ? vectorSeconds / iteratorSeconds : 0;
    }
}

} // namespace

BENCHMARK(BM_PhotoRecordsBesideFileGroups)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FolderWalkThroughIteratorBesideVector)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    // The bench measures records, not the log.
    OvLogManager::instance().getRoot()->setLevel(3);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
