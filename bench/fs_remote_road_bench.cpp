// The disk side of a remote edit reaching a sync folder: 1,000 small files
// each swapped with its new content (ovplatform::replaceFile: the mode
// carried over, the old file linked to a backup name, the new one renamed
// over it, the folder synced) and the backup trashed, beside the same steps
// done directly (link, rename, trash) in the same run; the goal is at least
// 0.5 times the direct rate. The files are 4 KiB in /var/tmp; the trash is a
// fresh one below the benchmark's folder (XDG_DATA_HOME), emptied untimed
// between iterations, as are the files made again for the next one.
//
// The arrival half: 1,000 new files of 4 KiB made on computer A (an
// ovtestclient with the folder sync engine against an ovserver over
// loopback) have reached B's local volume, B's root mapped but its engine
// not started; timed from B's engine start to the last file in place in B's
// folder with its bytes, beside client C fetching the same versions into
// its file cache alone (getFileReference through "ref", every reference
// asked for, then waited for). The goal is at least 0.5 times C's rate.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "OvPlatformFile.h"
#include "OvPlatformTrash.h"
#include "OvTempDir.h"
#include "OvTestClient.h"
#include "OvTestServer.h"

namespace {

constexpr int kRoadBenchFiles = 1000;
constexpr size_t kRoadBenchFileSize = 4096;

int roadBenchRemoveOne(const char* path, const struct stat*, int type, struct FTW*)
{
    return type == FTW_DP ? ::rmdir(path) : ::unlink(path);
}

void roadBenchRemoveTree(const std::string& path)
{
    ::nftw(path.c_str(), roadBenchRemoveOne, 16, FTW_DEPTH | FTW_PHYS);
}

bool roadBenchWrite(const std::string& path, char fill)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const std::string bytes(kRoadBenchFileSize, fill);
    const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return ::close(fd) == 0 && ok;
}

// One folder of files with their new content beside them, and the trash
// their backups go to, for the whole run.
struct RoadBenchWorld {
    RoadBenchWorld()
    {
        std::string pattern = "/var/tmp/ov-remote-road-bench-XXXXXX";
        if (!::mkdtemp(&pattern[0]))
            return;
        root = pattern;
        data = root + "/data";
        folder = root + "/folder";
        if (::mkdir(data.c_str(), 0700) != 0 || ::mkdir(folder.c_str(), 0700) != 0)
            return;
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        ready = true;
    }
    ~RoadBenchWorld()
    {
        if (!root.empty())
            roadBenchRemoveTree(root);
    }

    std::string file(int i, const char* suffix) const { return folder + "/file" + std::to_string(i) + suffix; }

    // Every file with its new content beside it, and an empty trash.
    bool prepare()
    {
        roadBenchRemoveTree(data + "/Trash");
        for (int i = 0; i < kRoadBenchFiles; ++i) {
            if (!roadBenchWrite(file(i, ".txt"), 'o') || !roadBenchWrite(file(i, ".new"), 'n'))
                return false;
        }
        return true;
    }

    bool ready = false;
    std::string root;
    std::string data;
    std::string folder;
};

RoadBenchWorld& roadBenchWorld()
{
    static RoadBenchWorld world;
    return world;
}

template <typename Swap>
void roadBenchRun(benchmark::State& state, Swap swap)
{
    RoadBenchWorld& world = roadBenchWorld();
    if (!world.ready) {
        state.SkipWithError("no benchmark folder in /var/tmp");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        if (!world.prepare()) {
            state.SkipWithError("could not write the files");
            return;
        }
        state.ResumeTiming();
        for (int i = 0; i < kRoadBenchFiles; ++i) {
            const std::string p = world.file(i, ".txt");
            const std::string b = world.file(i, ".bak");
            if (!swap(p, world.file(i, ".new"), b) || !ovplatform::moveToTrash(b)) {
                state.SkipWithError("a swap or its trashing failed");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kRoadBenchFiles);
}

void BM_SwapThroughReplaceFile(benchmark::State& state)
{
    roadBenchRun(state, [](const std::string& p, const std::string& s, const std::string& b) {
        return ovplatform::replaceFile(p, s, b);
    });
}
BENCHMARK(BM_SwapThroughReplaceFile)->Unit(benchmark::kMillisecond)->Iterations(5);

// The baseline: the same link, rename and trashing with nothing around them.
void BM_SwapByLinkAndRename(benchmark::State& state)
{
    roadBenchRun(state, [](const std::string& p, const std::string& s, const std::string& b) {
        return ::link(p.c_str(), b.c_str()) == 0 && ::rename(s.c_str(), p.c_str()) == 0;
    });
}
BENCHMARK(BM_SwapByLinkAndRename)->Unit(benchmark::kMillisecond)->Iterations(5);

// The baseline with the folder synced after each rename, as the swap does so
// that a crash never finds the name without either content: where the gap
// to the swap lies.
void BM_SwapByLinkRenameAndFolderSync(benchmark::State& state)
{
    roadBenchRun(state, [](const std::string& p, const std::string& s, const std::string& b) {
        if (::link(p.c_str(), b.c_str()) != 0 || ::rename(s.c_str(), p.c_str()) != 0)
            return false;
        const int fd = ::open(p.substr(0, p.rfind('/')).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool synced = fd >= 0 && ::fsync(fd) == 0;
        if (fd >= 0)
            ::close(fd);
        return synced;
    });
}
BENCHMARK(BM_SwapByLinkRenameAndFolderSync)->Unit(benchmark::kMillisecond)->Iterations(5);

// -- arrival to placement --------------------------------------------------------

using ArrivalClock = std::chrono::steady_clock;
constexpr int kArrivalWaitSeconds = 1800;

double arrivalSeconds(ArrivalClock::time_point from, ArrivalClock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// The files of folder with exactly kRoadBenchFileSize bytes, temporaries
// not counted.
int arrivalPlaced(const std::string& folder)
{
    int placed = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!ovplatform::isTemporaryName(name) && it->is_regular_file(error) &&
            it->file_size(error) == kRoadBenchFileSize)
            ++placed;
    }
    return placed;
}

// The server; A with its engine, whose files have been uploaded; B with its
// root mapped and every group in its local volume, its engine not started;
// C, a plain client with every group, and the versions it is to fetch.
struct ArrivalWorld {
    OvTempDir dir;
    OvTestServer server{OvTestServer::clientService()};
    std::unique_ptr<OvTestClient> a;
    std::unique_ptr<OvTestClient> b;
    std::unique_ptr<OvTestClient> c;
    std::string rootB;
    // C's "NAME KEY" per version, NAME relative to the working path.
    std::vector<std::string> versions;
    std::string error;

    ArrivalWorld()
    {
        if (!server.start()) {
            error = "server did not start";
            return;
        }
        // OV_BENCH_LOG_LEVEL=debug2 puts a line per step of the road in the logs.
        const char* env = std::getenv("OV_BENCH_LOG_LEVEL");
        const std::string level = env ? env : "info";
        const std::string rootA = dir.file("a") + "/sync";
        rootB = dir.file("b") + "/sync";
        for (const std::string& folder : {rootA, rootB, dir.file("c")})
            std::filesystem::create_directories(folder);
        a = client(dir.file("a"), "5301", level);
        if (!a || !a->ok("fsroot sync " + rootA) || !a->ok("fsstart 60", 90) ||
            a->command("fsroots 1 60", 90).back() != "ok") {
            error = "client A did not start its engine";
            return;
        }
        b = client(dir.file("b"), "5302", level);
        if (!b || !b->ok("rootinfo sync 1 60", 90) || !b->ok("fsroot sync " + rootB)) {
            error = "client B did not map the root";
            return;
        }
        c = client(dir.file("c"), "5303", level);
        if (!c) {
            error = "client C did not start";
            return;
        }
        std::string bytes(kRoadBenchFileSize, 'r');
        for (int i = 0; i < kRoadBenchFiles; ++i) {
            const std::string name = "r" + std::to_string(i) + ".txt";
            bytes.replace(0, name.size(), name);
            std::ofstream(rootA + "/" + name, std::ios::binary | std::ios::trunc) << bytes;
        }
        const std::string wait = " " + std::to_string(kArrivalWaitSeconds);
        const std::string groups = "waitgroups " + std::to_string(kRoadBenchFiles) + wait;
        if (!a->ok("fsidle" + wait, kArrivalWaitSeconds + 60) ||
            !a->ok("waituploads " + std::to_string(kRoadBenchFiles) + wait, kArrivalWaitSeconds + 60) ||
            !b->ok(groups, kArrivalWaitSeconds + 60) || !c->ok(groups, kArrivalWaitSeconds + 60)) {
            error = "the files did not reach the account, B and C";
            return;
        }
        for (const std::string& line : c->command("groups", 300)) {
            std::istringstream in(line);
            std::string path;
            std::string name;
            if (line.compare(0, 3, "ok ") == 0 || !(in >> path >> name))
                continue;
            const std::string key = lastKey(*c, path);
            if (!key.empty())
                versions.push_back(path + " " + key);
        }
        if (versions.size() != static_cast<size_t>(kRoadBenchFiles))
            error = "C does not see every version";
    }

    // A client on home, its workspace bound to this computer.
    std::unique_ptr<OvTestClient> client(const std::string& home, const std::string& computer,
                                         const std::string& level)
    {
        auto out = std::make_unique<OvTestClient>(server, 0, level);
        out->setHome(home);
        out->setExtraConfig("<this_computer id=\"" + computer + "\"/>\n");
        if (!out->start() || !out->ok("fsworkspace ws_" + computer))
            return nullptr;
        return out;
    }

    // The group's "last_key", without its quotes.
    static std::string lastKey(OvTestClient& client, const std::string& path)
    {
        for (const std::string& line : client.command("fileinfo " + path)) {
            std::istringstream in(line);
            std::string what;
            std::string field;
            std::string value;
            if ((in >> what >> field >> value) && what == "group" && field == "last_key" && value.size() > 2)
                return value.substr(1, value.size() - 2);
        }
        return std::string();
    }
};

ArrivalWorld& arrivalWorld()
{
    static ArrivalWorld* world = new ArrivalWorld(); // the processes end with the program
    return *world;
}

// Runs the timed part once per iteration with the world; it returns the
// seconds the files took, or a negative number once it has marked the run
// skipped.
template <typename Timed>
void arrivalRun(benchmark::State& state, const char* what, Timed timed)
{
    ArrivalWorld& w = arrivalWorld();
    if (!w.error.empty()) {
        state.SkipWithError(w.error.c_str());
        return;
    }
    for (auto _ : state) {
        const double seconds = timed(w);
        if (seconds < 0)
            return;
        state.SetIterationTime(seconds);
        state.counters["files_per_s"] = kRoadBenchFiles / seconds;
        std::fprintf(stderr, "%s: %d files in %.3f s\n", what, kRoadBenchFiles, seconds);
    }
    state.SetItemsProcessed(state.iterations() * kRoadBenchFiles);
}

// B's engine starts on versions already in its local volume; timed until
// the last file is in its folder with its bytes.
void BM_ArrivalToPlacement(benchmark::State& state)
{
    arrivalRun(state, "arrival to placement", [&state](ArrivalWorld& w) {
        const auto start = ArrivalClock::now();
        if (!w.b->ok("fsstart " + std::to_string(kArrivalWaitSeconds), kArrivalWaitSeconds + 60)) {
            state.SkipWithError("client B did not start its engine");
            return -1.0;
        }
        state.counters["start_ms"] = 1000 * arrivalSeconds(start, ArrivalClock::now());
        const auto deadline = start + std::chrono::seconds(kArrivalWaitSeconds);
        while (arrivalPlaced(w.rootB) < kRoadBenchFiles) {
            if (ArrivalClock::now() > deadline) {
                state.SkipWithError("not every file reached B's folder");
                return -1.0;
            }
            // Another process's disk is watched.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return arrivalSeconds(start, ArrivalClock::now());
    });
}
BENCHMARK(BM_ArrivalToPlacement)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The baseline: C asks its file cache for every version at once, as the
// listener does, and waits for each reference.
void BM_FetchIntoCacheAlone(benchmark::State& state)
{
    arrivalRun(state, "fetched into the cache alone", [&state](ArrivalWorld& w) {
        const auto start = ArrivalClock::now();
        for (const std::string& version : w.versions) {
            if (!w.c->ok("ref " + version + " 4 mapped_file")) {
                state.SkipWithError("C's file cache refused a reference");
                return -1.0;
            }
        }
        const std::string wait = " " + std::to_string(kArrivalWaitSeconds);
        for (const std::string& version : w.versions) {
            if (!w.c->ok("waitref " + version + wait, kArrivalWaitSeconds + 60)) {
                state.SkipWithError("a reference did not arrive");
                return -1.0;
            }
        }
        return arrivalSeconds(start, ArrivalClock::now());
    });
}
BENCHMARK(BM_FetchIntoCacheAlone)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
