// The client API's callback road: one million callbacks queued by four core
// threads and run on the owner's thread, which sleeps in poll on the
// on-demand policy's wake-up descriptor and drains the policy when woken,
// against a plain mutex-and-condition queue drained by the same owner; and
// the delay from queuing one callback to its run on an owner asleep in poll
// (or in the condition wait), median and 99th percentile.
#include <benchmark/benchmark.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "OvCountdown.h"
#include "OvOnDemandNotificationPolicy.h"
#include "OvTask.h"
#include "OvTaskGroup.h"
#include "OvThreadTaskManager.h"

namespace {

constexpr int kProducers = 4;
constexpr int kCallbacks = 1000000;
constexpr int kEach = kCallbacks / kProducers;

using Clock = std::chrono::steady_clock;

class CountTask : public OvTask {
public:
    CountTask(OvTaskManager* m, int* ran) : OvTask(0, m), m_ran(ran) {}
    // Runs on the owner only, one callback at a time: no atomic needed.
    void execute() override { ++*m_ran; }

private:
    int* m_ran;
};

void waitReadable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, -1) != 1) {
    }
}

// The owner's side: an on-demand policy made on the benchmark's thread, with
// the shared pool running as in a client.
struct OnDemandOwner {
    OnDemandOwner()
    {
        OvThreadTaskManager::instance()->start();
        policy.reset(OVIMPL::OvOnDemandNotificationPolicy::create(0, &fd, 0));
    }
    ~OnDemandOwner()
    {
        policy.reset();
        OvThreadTaskManager::instance()->stop();
    }

    int fd = -1;
    std::unique_ptr<OVIMPL::OvOnDemandNotificationPolicy> policy;
};

void BM_OnDemandPolicyFourProducers(benchmark::State& state)
{
    OnDemandOwner owner;
    OVIMPL::OvOnDemandNotificationPolicy* policy = owner.policy.get();
    const int fd = owner.fd;
    OvTaskManager* manager = policy->getTaskManager();
    for (auto _ : state) {
        std::vector<std::unique_ptr<OvTaskGroup>> groups;
        for (int t = 0; t < kProducers; ++t) {
            groups.push_back(std::make_unique<OvTaskGroup>(manager, true, false));
            groups.back()->start();
        }
        int ran = 0;
        std::vector<std::thread> producers;
        for (int t = 0; t < kProducers; ++t)
            producers.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i)
                    groups[t]->addTask(new CountTask(manager, &ran));
            });
        while (ran < kCallbacks) {
            waitReadable(fd);
            policy->processNotifications();
        }
        for (auto& p : producers)
            p.join();
    }
    state.SetItemsProcessed(state.iterations() * kCallbacks);
}

// The baseline: heap-allocated callables in a deque under one mutex; the
// owner waits on a condition that a producer signals when the queue was
// empty, and takes the whole queue at once.
struct BaselineQueue {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>*> queue;

    void post(std::function<void()>* f)
    {
        bool wasEmpty;
        {
            std::lock_guard<std::mutex> g(lock);
            wasEmpty = queue.empty();
            queue.push_back(f);
        }
        if (wasEmpty)
            wake.notify_one();
    }
    void drain()
    {
        std::deque<std::function<void()>*> batch;
        {
            std::unique_lock<std::mutex> g(lock);
            wake.wait(g, [&] { return !queue.empty(); });
            batch.swap(queue);
        }
        for (auto* f : batch) {
            (*f)();
            delete f;
        }
    }
};

void BM_BaselineMutexConditionQueue(benchmark::State& state)
{
    BaselineQueue q;
    for (auto _ : state) {
        int ran = 0;
        std::vector<std::thread> producers;
        for (int t = 0; t < kProducers; ++t)
            producers.emplace_back([&] {
                for (int i = 0; i < kEach; ++i)
                    q.post(new std::function<void()>([&ran] { ++ran; }));
            });
        while (ran < kCallbacks)
            q.drain();
        for (auto& p : producers)
            p.join();
    }
    state.SetItemsProcessed(state.iterations() * kCallbacks);
}

class StampTask : public OvTask {
public:
    StampTask(OvTaskManager* m, Clock::time_point* ran) : OvTask(0, m), m_ran(ran) {}
    void execute() override { *m_ran = Clock::now(); }

private:
    Clock::time_point* m_ran;
};

void reportLatency(benchmark::State& state, std::vector<double>& micros)
{
    std::sort(micros.begin(), micros.end());
    if (micros.empty())
        return;
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    state.counters["max_us"] = micros.back();
}

// One callback at a time from a core thread while the owner sleeps: the
// producer gives the owner 200 us to get into poll before it stamps and
// queues.
void BM_OnDemandWakeupLatency(benchmark::State& state)
{
    OnDemandOwner owner;
    OVIMPL::OvOnDemandNotificationPolicy* policy = owner.policy.get();
    const int fd = owner.fd;
    OvTaskManager* manager = policy->getTaskManager();
    OvTaskGroup group(manager, true, false);
    group.start();
    std::vector<double> micros;
    for (auto _ : state) {
        Clock::time_point queued;
        Clock::time_point ran;
        std::thread producer([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            queued = Clock::now();
            group.addTask(new StampTask(manager, &ran));
        });
        waitReadable(fd);
        policy->processNotifications();
        producer.join();
        micros.push_back(std::chrono::duration<double, std::micro>(ran - queued).count());
    }
    group.stop();
    reportLatency(state, micros);
}

void BM_BaselineWakeupLatency(benchmark::State& state)
{
    BaselineQueue q;
    std::vector<double> micros;
    for (auto _ : state) {
        Clock::time_point queued;
        Clock::time_point ran;
        std::thread producer([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            queued = Clock::now();
            q.post(new std::function<void()>([&ran] { ran = Clock::now(); }));
        });
        q.drain();
        producer.join();
        micros.push_back(std::chrono::duration<double, std::micro>(ran - queued).count());
    }
    reportLatency(state, micros);
}

} // namespace

BENCHMARK(BM_OnDemandPolicyFourProducers)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BaselineMutexConditionQueue)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OnDemandWakeupLatency)->Iterations(5000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BaselineWakeupLatency)->Iterations(5000)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
