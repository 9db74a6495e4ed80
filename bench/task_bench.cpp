// Throughput and latency of the task machinery: one million empty tasks
// scheduled and run on a pool and on a serial group, against a plain
// mutex-and-condition worker pool doing the same, and the delay between
// scheduling a task and its start on an idle pool.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "OvCountdown.h"
#include "OvPlatformSystem.h"
#include "OvTask.h"
#include "OvTaskGroup.h"
#include "OvThreadTaskManager.h"

namespace {

// Measures what the task machinery costs when the tasks do next to nothing. Two benchmarks push a
// million empty tasks through an OvTaskGroup, parallel or serial, and a third pushes as many empty
// callables through a hand-written mutex pool, so that items per second can be compared. The last
// one sends single tasks to an otherwise idle pool and reports percentiles of the delay before
// each starts. Pools are started before the timed loops and stopped after them.
constexpr int kTasks = 1000000;

class EmptyTask : public OvTask {
public:
    explicit EmptyTask(OvTaskManager* m) : OvTask(0, m) {}
    void execute() override {}
};

void runOnGroup(benchmark::State& state, bool serial)
{
    OvThreadTaskManager pool(L"BenchPool", nullptr);
    pool.start();
    for (auto _ : state) {
        OvTaskGroup group(&pool, true, serial);
        group.start();
        for (int i = 0; i < kTasks; ++i)
            group.addTask(new EmptyTask(&pool));
        // Waiting inside the loop makes the time cover running the tasks as well as adding them,
        // and no task is left when the group goes out of scope.
        group.waitForAllTasks();
    }
    pool.stop();
    state.SetItemsProcessed(state.iterations() * kTasks);
    state.counters["threads"] = pool.getNumThreads();
}

void BM_PoolScheduleAndRun(benchmark::State& state) { runOnGroup(state, false); }
void BM_SerialGroupScheduleAndRun(benchmark::State& state) { runOnGroup(state, true); }

// The baseline: the same pool size, a deque under one mutex, heap-allocated
// callables, a counter the submitter waits on.
void BM_BaselineMutexPool(benchmark::State& state)
{
    // On a machine with 8 processors this gives 9 workers.
    const unsigned threads = ovplatform::processorCount() + 1;
    std::mutex lock;
    std::condition_variable wake, idle;
    std::deque<std::function<void()>*> queue;
    bool running = true;
    long pending = 0;
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            std::unique_lock<std::mutex> g(lock);
            for (;;) {
                // A worker leaves only when the queue is empty, so work still queued when running
                // turns false is finished first.
                wake.wait(g, [&] { return !queue.empty() || !running; });
                if (queue.empty())
                    return;
                std::function<void()>* f = queue.front();
                queue.pop_front();
                // The lock is released while the callable runs, so other workers and the submitter
                // can use the queue, and taken again before pending is touched.
                g.unlock();
                (*f)();
                delete f;
                g.lock();
                // Lowered after the callable has run, so pending counts queued and running work.
                // With an empty queue and one callable still running it is 1, and the submitter
                // keeps waiting.
                if (--pending == 0)
                    idle.notify_one();
            }
        });
    }
    for (auto _ : state) {
        for (int i = 0; i < kTasks; ++i) {
            auto* f = new std::function<void()>([] {});
            std::lock_guard<std::mutex> g(lock);
            // Raised under the same lock as the push, so no worker can finish an item that has not
            // been counted.
            ++pending;
            queue.push_back(f);
            wake.notify_one();
        }
        std::unique_lock<std::mutex> g(lock);
        // The count may reach zero several times during submission, when nobody waits. The
        // predicate covers this: if all work is already done, the wait returns at once.
        idle.wait(g, [&] { return pending == 0; });
    }
    {
        std::lock_guard<std::mutex> g(lock);
        // Changed under the lock so that a worker cannot test the old value and then fall asleep
        // after the notification has passed.
        running = false;
    }
    wake.notify_all();
    for (auto& w : workers)
        w.join();
    state.SetItemsProcessed(state.iterations() * kTasks);
}

// Records when it starts to run and then signals the submitter. Both pointers refer to the
// submitter's objects, which have to stay alive until the task has run.
class StampTask : public OvTask {
public:
    StampTask(OvTaskManager* m, std::chrono::steady_clock::time_point* started, OvCountdown* done)
        : OvTask(0, m), m_started(started), m_done(done)
    {
    }
    void execute() override
    {
        *m_started = std::chrono::steady_clock::now();
        // Comes after the time stamp is written, so the waiting thread reads a finished value.
        m_done->countDown();
    }

private:
    std::chrono::steady_clock::time_point* m_started;
    OvCountdown* m_done;
};

// One task at a time on an idle pool: time from addTask to execute.
void BM_ScheduleToRunLatency(benchmark::State& state)
{
    OvThreadTaskManager pool(L"LatencyPool", nullptr);
    pool.start();
    OvTaskGroup group(&pool, true, false);
    group.start();
    std::vector<double> micros;
    for (auto _ : state) {
        OvCountdown done(1);
        std::chrono::steady_clock::time_point started;
        const auto scheduled = std::chrono::steady_clock::now();
        group.addTask(new StampTask(&pool, &started, &done));
        done.wait();
        // Ends at the task's own stamp, which leaves out the time to wake this thread. The
        // benchmark's own time per iteration covers the whole round trip.
        micros.push_back(std::chrono::duration<double, std::micro>(started - scheduled).count());
    }
    group.waitForAllTasks();
    pool.stop();
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        state.counters["median_us"] = micros[micros.size() / 2];
        // With 20,000 samples this is index 19,800, and the median is index 10,000.
        state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    }
}

} // namespace

BENCHMARK(BM_PoolScheduleAndRun)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SerialGroupScheduleAndRun)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BaselineMutexPool)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
// The fixed count leaves 200 samples from the 99th percentile up, enough to keep a single outlier
// from deciding it.
BENCHMARK(BM_ScheduleToRunLatency)->Iterations(20000)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
