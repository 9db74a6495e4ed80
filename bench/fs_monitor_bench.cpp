// The change monitor against the system's own notification: 50,000 files
// created in 500 watched folders, once read by a plain inotify loop that only
// counts the IN_CREATE records, once through the monitor's thread, buffer and
// reader to a listener that counts the adds, on a fresh tree each in the same
// run. Times run from the first create to the last record counted. Goals: the
// monitor at least half the plain loop's events/s, no overflow at the
// system's default queue limit, at most three blocks, and the 99th percentile
// delay from a create to its event at the listener within 50 ms.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <ftw.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "OvFsEvent.h"
#include "OvFsEventListener.h"
#include "OvFsMonitorThread.h"
#include "OvPlatformChangeMonitor.h"
#include "OvThreadTaskManager.h"

namespace {

constexpr int kFsBenchFolders = 500;
constexpr int kFsBenchFiles = 50000;
constexpr auto kFsBenchWait = std::chrono::seconds(60);

using FsBenchClock = std::chrono::steady_clock;

int fsBenchRemove(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

// A fresh tree of empty folders; removed with everything in it.
class FsBenchTree {
public:
    FsBenchTree()
    {
        const char* base = std::getenv("TMPDIR");
        m_root = std::string(base && *base ? base : "/tmp") + "/ovfsmonitorbench.XXXXXX";
        if (!::mkdtemp(m_root.data()))
            std::abort();
        for (int i = 0; i < kFsBenchFolders; ++i) {
            if (::mkdir(folder(i).c_str(), 0700) != 0)
                std::abort();
        }
    }
    ~FsBenchTree() { ::nftw(m_root.c_str(), fsBenchRemove, 64, FTW_DEPTH | FTW_PHYS); }
    FsBenchTree(const FsBenchTree&) = delete;
    FsBenchTree& operator=(const FsBenchTree&) = delete;

    const std::string& root() const { return m_root; }
    std::string folder(int i) const { return m_root + "/d" + std::to_string(i); }

    // Creates the files spread over the folders (a create and nothing else:
    // no open file is closed after writing), noting when each was made.
    void createFiles(std::vector<FsBenchClock::time_point>& madeAt) const
    {
        madeAt.resize(kFsBenchFiles);
        for (int i = 0; i < kFsBenchFiles; ++i) {
            const std::string path = folder(i % kFsBenchFolders) + "/f" + std::to_string(i);
            madeAt[i] = FsBenchClock::now();
            if (::mknod(path.c_str(), S_IFREG | 0600, 0) != 0)
                std::abort();
        }
    }

private:
    std::string m_root;
};

struct FsBenchRun {
    double seconds = -1;  // from the first create to the last record; -1: lost
    double p50DelayMs = 0;
    double p99DelayMs = 0;
    size_t maxBlocks = 0;
    int overflows = 0;
};

// From each create to its record (the n-th record is of the n-th file: one
// thread creates, and records keep their order).
void fsBenchDelays(const std::vector<FsBenchClock::time_point>& madeAt,
                   const std::vector<FsBenchClock::time_point>& arrivedAt, FsBenchRun& run)
{
    run.seconds = std::chrono::duration<double>(arrivedAt.back() - madeAt.front()).count();
    std::vector<double> delays(kFsBenchFiles);
    for (int i = 0; i < kFsBenchFiles; ++i)
        delays[i] = std::chrono::duration<double, std::milli>(arrivedAt[i] - madeAt[i]).count();
    std::sort(delays.begin(), delays.end());
    run.p50DelayMs = delays[kFsBenchFiles / 2];
    run.p99DelayMs = delays[kFsBenchFiles * 99 / 100];
}

// Counts the IN_CREATE records of a plain inotify descriptor until all have
// come.
FsBenchRun fsBenchRawLoop()
{
    FsBenchRun run;
    FsBenchTree tree;
    const int fd = ::inotify_init1(IN_CLOEXEC);
    if (fd < 0)
        std::abort();
    for (int i = 0; i < kFsBenchFolders; ++i) {
        if (::inotify_add_watch(fd, tree.folder(i).c_str(), IN_CREATE | IN_ONLYDIR) < 0)
            std::abort();
    }
    std::vector<FsBenchClock::time_point> arrivedAt;
    arrivedAt.reserve(kFsBenchFiles);
    bool overflowed = false;
    std::thread reader([&] {
        alignas(inotify_event) char area[0x40000];
        int seen = 0;
        while (seen < kFsBenchFiles && !overflowed) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 60000) <= 0)
                break;
            const ssize_t n = ::read(fd, area, sizeof(area));
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(area + at);
                if (event->mask & IN_Q_OVERFLOW)
                    overflowed = true;
                else if (event->mask & IN_CREATE) {
                    ++seen;
                    arrivedAt.push_back(FsBenchClock::now());
                }
                at += sizeof(inotify_event) + event->len;
            }
        }
    });
    std::vector<FsBenchClock::time_point> madeAt;
    tree.createFiles(madeAt);
    reader.join();
    ::close(fd);
    run.overflows = overflowed ? 1 : 0;
    if (arrivedAt.size() == static_cast<size_t>(kFsBenchFiles))
        fsBenchDelays(madeAt, arrivedAt, run);
    return run;
}

// Counts the adds; notes when each arrived, in arrival order (one thread
// creates, so the n-th add is of the n-th file).
class FsBenchListener : public OvFsEventListener {
public:
    FsBenchListener() { m_arrivedAt.reserve(kFsBenchFiles); }

    void handleFsEvent(OvFsEvent* event) override
    {
        const bool add = event->operation() == OvFsEvent::kAdd;
        delete event;
        if (!add)
            return;
        std::lock_guard<std::mutex> guard(m_lock);
        m_arrivedAt.push_back(FsBenchClock::now());
        if (m_arrivedAt.size() == static_cast<size_t>(kFsBenchFiles))
            m_changed.notify_all();
    }
    void onOverflow(const OvString&) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_overflows;
        m_changed.notify_all();
    }
    // True when every add came (false on an overflow or the time-out).
    bool waitForAll()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, kFsBenchWait, [&] {
            return m_overflows > 0 || m_arrivedAt.size() == static_cast<size_t>(kFsBenchFiles);
        }) && m_overflows == 0;
    }
    const std::vector<FsBenchClock::time_point>& arrivedAt() const { return m_arrivedAt; }
    int overflows() const { return m_overflows; }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<FsBenchClock::time_point> m_arrivedAt;
    int m_overflows = 0;
};

FsBenchRun fsBenchMonitor()
{
    FsBenchRun run;
    FsBenchTree tree;
    FsBenchListener listener;
    OvFsMonitorThread monitor(&listener);
    const std::string key = ovplatform::ChangeMonitor::volumeKeyOf(tree.root());
    if (monitor.start(ovFromOsString(key)) != OvFsMonitorThread::kStatusOk
        || monitor.addFolder(ovFromOsString(tree.root())) != OvFsMonitorThread::kStatusOk)
        std::abort();
    std::vector<FsBenchClock::time_point> madeAt;
    tree.createFiles(madeAt);
    const bool all = listener.waitForAll();
    monitor.stop();
    run.overflows = listener.overflows();
    run.maxBlocks = monitor.buffer().maxBlockCount();
    if (!all)
        return run;
    fsBenchDelays(madeAt, listener.arrivedAt(), run);
    return run;
}

void BM_FsMonitorBesideRawInotify(benchmark::State& state)
{
    OvThreadTaskManager::instance()->start();
    double rawSeconds = 0;
    double monitorSeconds = 0;
    double worstP99 = 0;
    double p50Sum = 0;
    double rawWorstP99 = 0;
    size_t maxBlocks = 0;
    int overflows = 0;
    int runs = 0;
    for (auto _ : state) {
        const FsBenchRun raw = fsBenchRawLoop();
        const FsBenchRun monitor = fsBenchMonitor();
        overflows += monitor.overflows + raw.overflows;
        maxBlocks = std::max(maxBlocks, monitor.maxBlocks);
        if (raw.seconds <= 0 || monitor.seconds <= 0) {
            state.SkipWithError("events were lost (overflow or time-out)");
            break;
        }
        rawSeconds += raw.seconds;
        rawWorstP99 = std::max(rawWorstP99, raw.p99DelayMs);
        monitorSeconds += monitor.seconds;
        worstP99 = std::max(worstP99, monitor.p99DelayMs);
        p50Sum += monitor.p50DelayMs;
        ++runs;
        state.SetIterationTime(monitor.seconds);
    }
    OvThreadTaskManager::instance()->stop();
    if (runs == 0)
        return;
    const double rawRate = kFsBenchFiles * runs / rawSeconds;
    const double monitorRate = kFsBenchFiles * runs / monitorSeconds;
    state.counters["raw_events_per_s"] = rawRate;
    state.counters["monitor_events_per_s"] = monitorRate;
    state.counters["ratio_to_raw"] = monitorRate / rawRate;
    state.counters["p50_delay_ms"] = p50Sum / runs;
    state.counters["p99_delay_ms"] = worstP99;
    state.counters["raw_p99_delay_ms"] = rawWorstP99;
    state.counters["max_blocks"] = static_cast<double>(maxBlocks);
    state.counters["overflows"] = overflows;
}

} // namespace

BENCHMARK(BM_FsMonitorBesideRawInotify)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
