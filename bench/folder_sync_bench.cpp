// Two computers on one disk, A and B, each an ovtestclient process running
// the folder sync engine on one root folder of the account, through an
// ovserver over loopback; what A's folder gets is timed until B's folder
// holds the same bytes, beside the system's own tools in the same run, and
// every case reports the load average it ran at:
// - the record save-to-arrival delay A -> B (a plain record saved on A until
//   B holds it), p50 and p99: what the folder road adds is judged above it;
// - one 4 KiB file written into A's folder, from its close to identical
//   bytes in B's folder (B's folder is watched every 2 ms), one file at a
//   time, p50 and p99; goals p50 <= 2 s, p99 <= 4 s;
// - a tree of 10,000 files of 1-8 KiB in 100 folders copied into A's
//   folder with `cp -a`, from the copy's start until B's tree is equal,
//   beside `rsync -a` of the same tree on the same disk, with the rates of
//   the first and the last 1,000 files on B (goals >= 300 files/s, >= 0.04x
//   rsync, the last 1,000 at >= 0.8x the first); meanwhile a 4 KiB file every 2 s goes the same way
//   as above, each timed (the same latency goals, under load), and the
//   resident sizes of A, B and the service are sampled against their idle
//   sizes (goals: the clients' max <= 2x idle, the service's <= 1.5x), and
//   read again once the engines are idle after the tree (what stays);
//   and the log syncs of A's and B's local volumes per file placed (goal
//   with the files' own syncs: <= 1 synced commit per 32 files);
// - one large file copied into A's folder, until B holds it whole, beside
//   `cp`; goal >= 0.3x cp's bytes/s;
// - the start scan of an engine over an unchanged tree of 100,000 files
//   whose records are all in its database, beside `find -printf`; goal
//   >= 0.2x find's entries/s.
// Both clients keep their local volume as the desktop program keeps its own
// (Berkeley DB, commits not synced one by one); every case's label says
// which volume ran.
// Knobs: OV_BENCH_SYNC_FILES (tree, 10,000; 2,000 for the short run),
// OV_BENCH_SYNC_LATENCY_FILES (single files timed alone, 20),
// OV_BENCH_SYNC_LARGE_MB (1,024),
// OV_BENCH_SYNC_START_FILES (100,000),
// OV_BENCH_SYNC_TEST_VOLUME (1: the clients on the tests' SQLite volume, a
// rollback journal synced at every commit, instead).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <sys/types.h>
#include <unistd.h>

#include "OvBenchScanTree.h"
#include "OvTempDir.h"
#include "OvTestClient.h"
#include "OvTestFolderTree.h"
#include "OvTestServer.h"

namespace {

namespace fs = std::filesystem;
using FolderSyncClock = std::chrono::steady_clock;

constexpr size_t kFolderSyncSmall = 4096;
constexpr int kFolderSyncFilesPerFolder = 100;
constexpr int kFolderSyncWaitSeconds = 1800;
// One file's wait before the latency case gives up on it.
constexpr int kFolderSyncLatencyWaitSeconds = 600;
// The first and last this many files of the tree give its start and end
// rates.
constexpr size_t kFolderSyncRatePart = 1000;
// How often a latency file is written while the tree travels.
constexpr std::chrono::seconds kFolderSyncProbeEvery{2};

int folderSyncKnob(const char* name, int fallback)
{
    const char* value = std::getenv(name);
    const int parsed = value ? std::atoi(value) : 0;
    return parsed > 0 ? parsed : fallback;
}

double folderSyncSeconds(FolderSyncClock::time_point from, FolderSyncClock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

double folderSyncPercentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())));
    return values[at];
}

// The one-minute load average, as the figures are read against it.
double folderSyncLoad()
{
    double load = -1;
    if (FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1)
            load = -1;
        std::fclose(file);
    }
    return load;
}

// A field of /proc/<pid>/status in KiB (VmRSS, VmHWM); -1 when unreadable.
double folderSyncStatusKiB(pid_t pid, const char* field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    const std::string wanted = std::string(field) + ":";
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, wanted.size(), wanted) == 0)
            return std::atof(line.c_str() + wanted.size());
    }
    return -1;
}

// The CPU time, user and system, a process has used so far, in ms; -1
// when unreadable. The name in /proc/<pid>/stat may hold spaces: the
// fields are counted from the parenthesis that closes it.
double folderSyncCpuMs(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return -1;
    const size_t close = line.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    double ticks = 0;
    // utime and stime are the 14th and 15th fields; the state, the 3rd,
    // comes first after the name.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index >= 14)
            ticks += std::atof(field.c_str());
    }
    const long perSecond = sysconf(_SC_CLK_TCK);
    return fields && perSecond > 0 ? 1000.0 * ticks / static_cast<double>(perSecond) : -1;
}

// The log syncs a client's local volume has made since it opened ("logstat";
// Berkeley DB only); -1 when it cannot say.
double folderSyncLogSyncs(OvTestClient& client)
{
    const std::string answer = client.command("logstat").back();
    const std::string prefix = "ok syncs=";
    return answer.rfind(prefix, 0) == 0 ? std::atof(answer.c_str() + prefix.size()) : -1;
}

std::string folderSyncRead(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::string();
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file at path holds bytes (its size looked at first).
bool folderSyncHolds(const std::string& path, const std::string& bytes)
{
    std::error_code error;
    return fs::file_size(path, error) == bytes.size() && !error && folderSyncRead(path) == bytes;
}

void folderSyncWrite(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Files below root and their bytes in all.
std::pair<int64_t, int64_t> folderSyncCount(const std::string& root)
{
    int64_t files = 0;
    int64_t bytes = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        std::error_code sized;
        if (it->is_regular_file(sized)) {
            ++files;
            bytes += static_cast<int64_t>(it->file_size(sized));
        }
    }
    return {files, bytes};
}

// The clients on the tests' SQLite volume rather than the desktop
// program's.
bool folderSyncTestVolume() { return folderSyncKnob("OV_BENCH_SYNC_TEST_VOLUME", 0) == 1; }

// The test servers' one account, without a file quota: their 1 GiB would
// refuse the full-size large file beside the tree.
OvTestServer::Options folderSyncServerOptions()
{
    OvTestServer::Options options = OvTestServer::clientService();
    OvTestServer::Account account{OvTestServer::kUserName, OvTestServer::kPassword, OvTestServer::kDisplayName};
    account.fileQuota = -1;
    options.accounts.push_back(account);
    return options;
}

// The server and both clients with their engines on one root, for the
// whole run.
struct FolderSyncWorld {
    OvTempDir dir;
    OvTestServer server{folderSyncServerOptions()};
    std::unique_ptr<OvTestClient> a;
    std::unique_ptr<OvTestClient> b;
    std::string rootA;
    std::string rootB;
    std::string error;
    // The latency files written so far, so that each case writes new names.
    int latencyFiles = 0;

    FolderSyncWorld()
    {
        if (!server.start()) {
            error = "server did not start";
            return;
        }
        rootA = dir.file("a") + "/sync";
        rootB = dir.file("b") + "/sync";
        fs::create_directories(rootA);
        fs::create_directories(rootB);
        a = startClient("a", "5401");
        b = startClient("b", "5402");
        if (!a || !b || !a->ok("fsroot sync " + rootA) || !b->ok("rootinfo sync 1 60", 90) ||
            !b->ok("fsroot sync " + rootB)) {
            error = "the root folder was not mapped on both";
            return;
        }
        for (OvTestClient* client : {a.get(), b.get()}) {
            if (!client->ok("fsstart 60", 90) || client->command("fsroots 1 60", 90).back() != "ok")
                error = "an engine did not start";
        }
        fs::create_directories(rootA + "/latency");
    }

    std::unique_ptr<OvTestClient> startClient(const std::string& name, const std::string& computer)
    {
        const std::string home = dir.file(name);
        fs::create_directories(home);
        auto client = std::make_unique<OvTestClient>(server);
        client->setHome(home);
        client->setDesktopVolume(!folderSyncTestVolume());
        client->setExtraConfig("<this_computer id=\"" + computer + "\"/>\n");
        if (!client->start() || !client->ok("fsworkspace ws_" + computer))
            return nullptr;
        return client;
    }

    // Until B's folder has files (and bytes in all) below relative, or the
    // wait's end.
    // arrivals, when given, gets the time each count of files was first
    // seen in B's tree (arrivals[k]: k + 1 files there).
    bool waitOnB(const std::string& relative, int64_t files, int64_t bytes,
                 std::vector<FolderSyncClock::time_point>* arrivals = nullptr)
    {
        const auto deadline = FolderSyncClock::now() + std::chrono::seconds(kFolderSyncWaitSeconds);
        while (FolderSyncClock::now() < deadline) {
            const std::pair<int64_t, int64_t> seen = folderSyncCount(rootB + "/" + relative);
            if (arrivals) {
                const auto now = FolderSyncClock::now();
                while (static_cast<int64_t>(arrivals->size()) < std::min(seen.first, files))
                    arrivals->push_back(now);
            }
            if (seen == std::make_pair(files, bytes))
                return true;
            // Another process's disk is watched.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // A 4 KiB file of new bytes written into A's latency folder: its path in
    // B's folder and its bytes.
    std::pair<std::string, std::string> writeLatencyFile()
    {
        const int index = latencyFiles++;
        const std::string name = "l" + std::to_string(index) + ".txt";
        std::string bytes(kFolderSyncSmall, static_cast<char>('a' + index % 26));
        const std::string stamp = "latency file " + std::to_string(index);
        bytes.replace(0, stamp.size(), stamp);
        folderSyncWrite(rootA + "/latency/" + name, bytes);
        return {rootB + "/latency/" + name, bytes};
    }

    // One latency file, from its close until B's copy holds the same bytes
    // (looked at every 2 ms): the delay in ms, or -1 when it never came.
    double oneFileCloseToB()
    {
        const auto file = writeLatencyFile();
        const auto closed = FolderSyncClock::now();
        const auto deadline = closed + std::chrono::seconds(kFolderSyncLatencyWaitSeconds);
        while (FolderSyncClock::now() < deadline) {
            if (folderSyncHolds(file.first, file.second))
                return 1000 * folderSyncSeconds(closed, FolderSyncClock::now());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return -1;
    }

    // Both engines idle and nothing left to transfer, so that a case starts
    // from rest.
    bool settle()
    {
        return a->ok("fsidle 600", 700) && b->ok("fsidle 600", 700);
    }
};

FolderSyncWorld* folderSyncWorld(benchmark::State& state)
{
    // Ended with the program: the clients and the server stop and the
    // folders go (a full run leaves gigabytes otherwise).
    static FolderSyncWorld world;
    if (!world.error.empty()) {
        state.SkipWithError(world.error.c_str());
        return nullptr;
    }
    state.SetLabel(folderSyncTestVolume() ? "tests' SQLite volume" : "desktop volume");
    return &world;
}

// Runs a command of the system; its time in seconds, or -1 when it failed.
double folderSyncTimed(const std::string& command)
{
    const auto start = FolderSyncClock::now();
    if (std::system(command.c_str()) != 0)
        return -1;
    return folderSyncSeconds(start, FolderSyncClock::now());
}

// The record save on A until B holds it, 50 times; the delay the folder
// road's figures are judged against.
void BM_RecordSaveToArrival(benchmark::State& state)
{
    FolderSyncWorld* w = folderSyncWorld(state);
    if (!w)
        return;
    std::vector<double> delays;
    for (auto _ : state) {
        for (int i = 0; i < 50; ++i) {
            const std::string name = "arrival" + std::to_string(i);
            const auto saved = FolderSyncClock::now();
            if (!w->a->ok("save " + name + " x") || !w->b->ok("wait " + name + " 10")) {
                state.SkipWithError("a save did not arrive");
                return;
            }
            delays.push_back(1000 * folderSyncSeconds(saved, FolderSyncClock::now()));
        }
    }
    state.counters["p50_ms"] = folderSyncPercentile(delays, 0.5);
    state.counters["p99_ms"] = folderSyncPercentile(delays, 0.99);
    state.counters["load"] = folderSyncLoad();
}
BENCHMARK(BM_RecordSaveToArrival)->Iterations(1)->Unit(benchmark::kMillisecond);

// Single small files, each written once the one before it is on B, with
// nothing else to sync.
void BM_FileCloseToIdenticalOnB(benchmark::State& state)
{
    FolderSyncWorld* w = folderSyncWorld(state);
    if (!w)
        return;
    const int files = folderSyncKnob("OV_BENCH_SYNC_LATENCY_FILES", 20);
    std::vector<double> delays;
    for (auto _ : state) {
        if (!w->settle()) {
            state.SkipWithError("an engine never became idle");
            return;
        }
        for (int i = 0; i < files; ++i) {
            const double delay = w->oneFileCloseToB();
            if (delay < 0) {
                state.SkipWithError("a file never reached B");
                return;
            }
            delays.push_back(delay);
        }
    }
    state.counters["p50_ms"] = folderSyncPercentile(delays, 0.5);
    state.counters["p99_ms"] = folderSyncPercentile(delays, 0.99);
    state.counters["files"] = files;
    state.counters["load"] = folderSyncLoad();
}
BENCHMARK(BM_FileCloseToIdenticalOnB)->Iterations(1)->Unit(benchmark::kMillisecond);

// The tree of small files, made once beside the homes: 100 files a folder,
// sizes 1-8 KiB in turn; its files and bytes in all.
struct FolderSyncTree {
    std::string path;
    int64_t files = 0;
    int64_t bytes = 0;
};

FolderSyncTree folderSyncTree(FolderSyncWorld& w, int files)
{
    FolderSyncTree tree;
    tree.path = w.dir.file("tree" + std::to_string(files));
    tree.files = files;
    const bool made = fs::exists(tree.path);
    for (int i = 0; i < files; ++i) {
        const size_t size = 1024 * static_cast<size_t>(1 + i % 8) - static_cast<size_t>(i % 97);
        tree.bytes += static_cast<int64_t>(size);
        if (made)
            continue;
        const std::string folder = tree.path + "/d" + std::to_string(i / kFolderSyncFilesPerFolder);
        if (i % kFolderSyncFilesPerFolder == 0)
            fs::create_directories(folder);
        const std::string name = "t" + std::to_string(i) + ".txt";
        std::string bytes(size, static_cast<char>('a' + i % 26));
        bytes.replace(0, name.size(), name);
        folderSyncWrite(folder + "/" + name, bytes);
    }
    return tree;
}

// The resident size of a process: what it had before the work (idle), the
// most seen while sampling, and what it keeps once the work is done and the
// engines are idle again (end: what stays with the files placed). Also the
// CPU time it spent from idle to end, per file placed: what bounds the rate
// once no stage waits for the disk.
struct FolderSyncRss {
    pid_t pid = -1;
    double idleKiB = -1;
    double maxKiB = -1;
    double endKiB = -1;
    double idleCpuMs = -1;
    double endCpuMs = -1;

    void idle()
    {
        idleKiB = maxKiB = folderSyncStatusKiB(pid, "VmRSS");
        idleCpuMs = folderSyncCpuMs(pid);
    }
    void sample() { maxKiB = std::max(maxKiB, folderSyncStatusKiB(pid, "VmRSS")); }
    void end()
    {
        endKiB = folderSyncStatusKiB(pid, "VmRSS");
        endCpuMs = folderSyncCpuMs(pid);
    }
    void report(benchmark::State& state, const std::string& who, size_t files) const
    {
        state.counters[who + "_cpu_ms_per_file"] =
            idleCpuMs >= 0 && endCpuMs >= 0 && files > 0 ? (endCpuMs - idleCpuMs) / static_cast<double>(files) : -1;
        state.counters[who + "_rss_idle_MiB"] = idleKiB / 1024;
        state.counters[who + "_rss_max_MiB"] = maxKiB / 1024;
        state.counters[who + "_rss_ratio"] = idleKiB > 0 ? maxKiB / idleKiB : -1;
        state.counters[who + "_rss_end_MiB"] = endKiB / 1024;
        state.counters[who + "_hwm_MiB"] = folderSyncStatusKiB(pid, "VmHWM") / 1024;
    }
};

void BM_TreeCopiedIntoAUntilEqualOnB(benchmark::State& state)
{
    FolderSyncWorld* w = folderSyncWorld(state);
    if (!w)
        return;
    const FolderSyncTree tree = folderSyncTree(*w, folderSyncKnob("OV_BENCH_SYNC_FILES", 10000));
    const std::string target = "tree" + std::to_string(tree.files);
    std::vector<double> busyDelays;
    bool busyLost = false;
    FolderSyncRss rss[3];
    for (auto _ : state) {
        if (!w->settle()) {
            state.SkipWithError("an engine never became idle");
            return;
        }
        rss[0].pid = w->a->pid();
        rss[1].pid = w->b->pid();
        rss[2].pid = w->server.pid();
        for (FolderSyncRss& process : rss)
            process.idle();
        state.counters["load_at_start"] = folderSyncLoad();
        const double syncsBefore[2] = {folderSyncLogSyncs(*w->a), folderSyncLogSyncs(*w->b)};

        // While the tree travels: the resident sizes every 100 ms, and a
        // small file every 2 s through the same road.
        std::mutex lock;
        std::condition_variable changed;
        bool done = false;
        std::thread sampler([&] {
            std::unique_lock<std::mutex> held(lock);
            while (!changed.wait_for(held, std::chrono::milliseconds(100), [&] { return done; })) {
                for (FolderSyncRss& process : rss)
                    process.sample();
            }
        });
        std::atomic<bool> treeEqual{false};
        std::thread prober([&] {
            // A new file every couple of seconds until the tree is equal,
            // each timed on its own: a file written behind the burst may
            // wait longer than one written before it.
            struct Probe {
                std::pair<std::string, std::string> file;
                FolderSyncClock::time_point closed;
            };
            std::vector<Probe> waiting;
            auto next = FolderSyncClock::now();
            const auto giveUp = [&] {
                return FolderSyncClock::now() - next > std::chrono::seconds(kFolderSyncLatencyWaitSeconds);
            };
            while (!treeEqual.load() || (!waiting.empty() && !giveUp())) {
                if (!treeEqual.load() && FolderSyncClock::now() >= next) {
                    waiting.push_back({w->writeLatencyFile(), FolderSyncClock::now()});
                    next += kFolderSyncProbeEvery;
                }
                for (auto it = waiting.begin(); it != waiting.end();) {
                    if (folderSyncHolds(it->file.first, it->file.second)) {
                        busyDelays.push_back(1000 * folderSyncSeconds(it->closed, FolderSyncClock::now()));
                        it = waiting.erase(it);
                    } else {
                        ++it;
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            busyLost = !waiting.empty();
        });

        const auto start = FolderSyncClock::now();
        const bool copied = std::system(("cp -a '" + tree.path + "' '" + w->rootA + "/" + target + "'").c_str()) == 0;
        const auto copyEnd = FolderSyncClock::now();
        std::vector<FolderSyncClock::time_point> arrivals;
        const bool equal = copied && w->waitOnB(target, tree.files, tree.bytes, &arrivals);
        const double seconds = folderSyncSeconds(start, FolderSyncClock::now());
        treeEqual.store(true);
        prober.join();
        {
            std::lock_guard<std::mutex> held(lock);
            done = true;
        }
        changed.notify_all();
        sampler.join();
        if (!equal) {
            state.SkipWithError(copied ? "B's tree never became equal" : "cp failed");
            return;
        }
        state.SetIterationTime(seconds);
        const double syncsAfter[2] = {folderSyncLogSyncs(*w->a), folderSyncLogSyncs(*w->b)};
        const char* const logSyncsNames[2] = {"A_log_syncs_per_file", "B_log_syncs_per_file"};
        for (int i = 0; i < 2; ++i)
            state.counters[logSyncsNames[i]] = syncsBefore[i] >= 0 && syncsAfter[i] >= 0
                                                   ? (syncsAfter[i] - syncsBefore[i]) / static_cast<double>(tree.files)
                                                   : -1;
        if (w->settle()) {
            for (FolderSyncRss& process : rss)
                process.end();
        }
        if (!OvTestFolderTree::read(w->rootA + "/" + target)
                 .differences(OvTestFolderTree::read(w->rootB + "/" + target))
                 .empty())
            state.SkipWithError("B's tree holds other bytes");
        state.counters["files_per_s"] = static_cast<double>(tree.files) / seconds;
        state.counters["cp_into_A_ms"] = 1000 * folderSyncSeconds(start, copyEnd);
        // The first and the last thousand files on B: whether the cost of
        // a file grows with the folders it goes into.
        const size_t part = std::min<size_t>(kFolderSyncRatePart, arrivals.size());
        if (part > 0) {
            const double first = folderSyncSeconds(start, arrivals[part - 1]);
            const auto lastFrom = arrivals.size() > part ? arrivals[arrivals.size() - part - 1] : start;
            const double last = folderSyncSeconds(lastFrom, arrivals.back());
            state.counters["first_1000_files_per_s"] = first > 0 ? static_cast<double>(part) / first : -1;
            state.counters["last_1000_files_per_s"] = last > 0 ? static_cast<double>(part) / last : -1;
            state.counters["last_to_first"] = first > 0 && last > 0 ? first / last : -1;
        }
    }
    state.counters["load"] = folderSyncLoad();
    // The system's tool on the same tree and disk.
    const double rsync = folderSyncTimed("rsync -a '" + tree.path + "/' '" + w->dir.file("rsync" + target) + "/'");
    const double rsyncRate = rsync > 0 ? static_cast<double>(tree.files) / rsync : -1;
    state.counters["rsync_files_per_s"] = rsyncRate;
    state.counters["ratio_to_rsync"] = rsyncRate > 0 ? state.counters["files_per_s"].value / rsyncRate : -1;
    state.counters["files"] = static_cast<double>(tree.files);
    state.counters["busy_p50_ms"] = busyLost ? -1 : folderSyncPercentile(busyDelays, 0.5);
    state.counters["busy_p99_ms"] = busyLost ? -1 : folderSyncPercentile(busyDelays, 0.99);
    state.counters["busy_files"] = static_cast<double>(busyDelays.size());
    rss[0].report(state, "A", tree.files);
    rss[1].report(state, "B", tree.files);
    rss[2].report(state, "server", tree.files);
}
BENCHMARK(BM_TreeCopiedIntoAUntilEqualOnB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LargeFileCopiedIntoAUntilWholeOnB(benchmark::State& state)
{
    FolderSyncWorld* w = folderSyncWorld(state);
    if (!w)
        return;
    const int64_t size = static_cast<int64_t>(folderSyncKnob("OV_BENCH_SYNC_LARGE_MB", 1024)) << 20;
    const std::string large = w->dir.file("large.bin");
    {
        std::ofstream out(large, std::ios::binary | std::ios::trunc);
        std::vector<char> block(1 << 20);
        uint32_t x = 2463534242u;
        for (int64_t done = 0; done < size; done += static_cast<int64_t>(block.size())) {
            for (size_t i = 0; i < block.size(); i += sizeof(x)) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                std::memcpy(&block[i], &x, sizeof(x));
            }
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    fs::create_directories(w->rootA + "/large");
    for (auto _ : state) {
        if (!w->settle()) {
            state.SkipWithError("an engine never became idle");
            return;
        }
        const auto start = FolderSyncClock::now();
        if (std::system(("cp '" + large + "' '" + w->rootA + "/large/large.bin'").c_str()) != 0) {
            state.SkipWithError("cp failed");
            return;
        }
        if (!w->waitOnB("large", 1, size)) {
            state.SkipWithError("B never held the whole file");
            return;
        }
        const double seconds = folderSyncSeconds(start, FolderSyncClock::now());
        state.SetIterationTime(seconds);
        if (OvTestFolderTree::sha1Of(large) != OvTestFolderTree::sha1Of(w->rootB + "/large/large.bin"))
            state.SkipWithError("B's copy holds other bytes");
        state.counters["MiB_per_s"] = static_cast<double>(size >> 20) / seconds;
    }
    state.counters["load"] = folderSyncLoad();
    const double cp = folderSyncTimed("cp '" + large + "' '" + w->dir.file("cp-large.bin") + "'");
    const double cpRate = cp > 0 ? static_cast<double>(size >> 20) / cp : -1;
    state.counters["cp_MiB_per_s"] = cpRate;
    state.counters["ratio_to_cp"] = cpRate > 0 ? state.counters["MiB_per_s"].value / cpRate : -1;
    state.counters["MiB"] = static_cast<double>(size >> 20);
}
BENCHMARK(BM_LargeFileCopiedIntoAUntilWholeOnB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The start scan of an engine over an unchanged tree all in its database
// (every entry stated, compared with its record and re-stamped with the
// start's reconcile change id), after a warm-up scan, beside find printing
// size and write time of every entry of the same tree.
void BM_EngineStartOverUnchangedTree(benchmark::State& state)
{
    const int folders =
        std::max(1, folderSyncKnob("OV_BENCH_SYNC_START_FILES", 100000) / OvBenchScanTree::kFilesPerFolder);
    OvBenchScanTree tree(folders);
    tree.scan();
    const int64_t before = tree.changes();
    double seconds = 0;
    for (auto _ : state) {
        const auto start = FolderSyncClock::now();
        tree.scan();
        seconds = folderSyncSeconds(start, FolderSyncClock::now());
        state.SetIterationTime(seconds);
    }
    if (tree.changes() != before)
        state.SkipWithError("the unchanged tree gave the engine changes");
    const double find = folderSyncTimed("find '" + tree.tree() + "' -printf '%s %T@\\n' > /dev/null");
    const double entries = static_cast<double>(tree.entries());
    state.counters["entries"] = entries;
    state.counters["entries_per_s"] = entries / seconds;
    state.counters["find_entries_per_s"] = find > 0 ? entries / find : -1;
    state.counters["ratio_to_find"] = find > 0 ? find / seconds : -1;
    state.counters["load"] = folderSyncLoad();
}
BENCHMARK(BM_EngineStartOverUnchangedTree)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
