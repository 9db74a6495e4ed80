// The core's callbacks reaching the GUI thread: 100,000 callbacks queued from
// a core thread on the manual notification policy, woken through the Qt
// bridge and drained in the GUI thread's event loop, beside 100,000 queued
// invokeMethod calls from a plain thread on the same kind of loop. During
// each flood a 10 ms timer records how late it fires at worst: the slices
// must leave the loop free for timers, painting and input.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QTimer>

#include "OvManualNotificationPolicy.h"
#include "OvTask.h"
#include "OvTaskGroup.h"
#include "OvThreadTaskManager.h"
#include "QOvSdkThreadNotifHelper.h"

namespace {

constexpr int kCallbacks = 100000;

class BridgeBenchCallback : public OvTask {
public:
    BridgeBenchCallback(OvTaskManager* manager, std::atomic<int>* done) : OvTask(0, manager), m_done(done) {}
    void execute() override
    {
        if (m_done->fetch_add(1) + 1 == kCallbacks)
            QCoreApplication::quit();
    }

private:
    std::atomic<int>* m_done;
};

// A 10 ms timer on the loop; the worst lateness of any firing, in ms.
class LatenessProbe {
public:
    LatenessProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            m_worst = std::max(m_worst, now - m_last - 10);
            m_last = now;
        });
        m_clock.start();
        m_timer.start();
    }
    qint64 worst() const { return m_worst; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_worst = 0;
};

void reportFlood(benchmark::State& state, qint64 worstLateMs)
{
    state.SetItemsProcessed(state.iterations() * kCallbacks);
    // The worst of all iterations: the goal is about every firing.
    state.counters["worst_timer_late_ms"] = static_cast<double>(worstLateMs);
}

void BM_CoreCallbacksThroughBridge(benchmark::State& state)
{
    OvThreadTaskManager::instance()->start();
    qint64 worst = 0;
    for (auto _ : state) {
        // The policy owns the bridge, as in the shell.
        auto policy = std::make_unique<OVIMPL::OvManualNotificationPolicy>(new QOvSdkThreadNotifHelper);
        auto group = std::make_unique<OvTaskGroup>(policy->getTaskManager(), true, false);
        group->start();
        std::atomic<int> done{0};
        LatenessProbe probe;
        std::thread core([&] {
            for (int i = 0; i < kCallbacks; ++i)
                group->addTask(new BridgeBenchCallback(policy->getTaskManager(), &done));
        });
        QCoreApplication::exec();
        core.join();
        worst = std::max(worst, probe.worst());
        group.reset();
        policy.reset();
    }
    reportFlood(state, worst);
    OvThreadTaskManager::instance()->stop();
}
BENCHMARK(BM_CoreCallbacksThroughBridge)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_QueuedInvokeMethodBaseline(benchmark::State& state)
{
    qint64 worst = 0;
    for (auto _ : state) {
        QObject receiver;
        std::atomic<int> done{0};
        LatenessProbe probe;
        std::thread sender([&] {
            for (int i = 0; i < kCallbacks; ++i)
                QMetaObject::invokeMethod(
                    &receiver,
                    [&done] {
                        if (done.fetch_add(1) + 1 == kCallbacks)
                            QCoreApplication::quit();
                    },
                    Qt::QueuedConnection);
        });
        QCoreApplication::exec();
        sender.join();
        worst = std::max(worst, probe.worst());
    }
    reportFlood(state, worst);
}
BENCHMARK(BM_QueuedInvokeMethodBaseline)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
