// The event consolidator against a plain mutex-guarded FIFO, in one run:
// 100,000 events of a folder copied in (1,000 folders, each an add followed
// by adds of its 100 files) and 100,000 adds of unrelated files, each pass
// making the events, enqueueing them through the rules, moving a hand-set
// clock past the hold time and running the dequeue tasks to a counting sink;
// the FIFO pushes and pops the same events to the same sink. Goals: the
// copy-in at least 0.3 of the FIFO's events/s, the unrelated adds (12 rule
// steps each) at least 0.1; the peak queue length is reported. Also the event
// filter's isExpected with 1,000 live expectations beside 1: only the head is
// compared, so the two should cost the same within 2x.
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <ace/Guard_T.h>
#include <ace/Recursive_Thread_Mutex.h>
#include <benchmark/benchmark.h>

#include "OvFsEvent.h"
#include "OvFsEventConsolidator.h"
#include "OvFsEventDispatcher.h"
#include "OvFsEventFilter.h"
#include "OvManualTaskHelper.h"
#include "OvManualTaskManager.h"
#include "OvTimeUtil.h"

namespace {

using ConsolidatorBenchClock = std::chrono::steady_clock;

std::atomic<int64_t> s_benchMillis{1797163200000};

int64_t consolidatorBenchMillis()
{
    return s_benchMillis.load();
}

class ConsolidatorBenchSink : public OvFsEventDispatcher {
public:
    void dispatchEvent(OvFsWatcherListener*, const OvFsEvent&) override { ++count; }
    size_t count = 0;
};

class ConsolidatorBenchThread : public OvManualTaskHelper {
public:
    bool isNotificationThread() override { return true; }
    void notificationsPending() override {}
};

// The events of one pass, as (flags, path) pairs made before timing starts;
// the events themselves are made inside each timed pass.
struct ConsolidatorBenchInput {
    std::vector<OvString> paths;
};

ConsolidatorBenchInput consolidatorCopyIn()
{
    ConsolidatorBenchInput input;
    input.paths.reserve(101000);
    for (int folder = 0; folder < 1000; ++folder) {
        const OvString dir = L"/HOME/SYNC/COPY/FOLDER" + std::to_wstring(folder);
        input.paths.push_back(dir);
        for (int file = 0; file < 100; ++file)
            input.paths.push_back(dir + L"/FILE" + std::to_wstring(file) + L".TXT");
    }
    return input;
}

ConsolidatorBenchInput consolidatorUnrelated()
{
    ConsolidatorBenchInput input;
    input.paths.reserve(100000);
    for (int i = 0; i < 100000; ++i)
        input.paths.push_back(L"/HOME/SYNC/FOLDER" + std::to_wstring(i % 997) + L"/FILE" + std::to_wstring(i));
    return input;
}

OvFsEvent* consolidatorBenchAdd(const OvString& path)
{
    auto* event = new OvFsEvent();
    event->flags = OvFsEvent::kAdd;
    event->dst = path;
    return event;
}

struct ConsolidatorBenchPass {
    double seconds = 0;
    size_t dispatched = 0;
    size_t peakQueue = 0;
};

ConsolidatorBenchPass consolidatorPass(const ConsolidatorBenchInput& input)
{
    ConsolidatorBenchThread thread;
    OvManualTaskManager fs(&thread);
    ConsolidatorBenchSink sink;
    ConsolidatorBenchPass pass;
    {
        OvFsEventConsolidator consolidator(nullptr, &sink, &fs);
        const auto start = ConsolidatorBenchClock::now();
        for (const OvString& path : input.paths)
            consolidator.enqueue(consolidatorBenchAdd(path));
        pass.peakQueue = consolidator.queueSize();
        s_benchMillis += 10000;
        {
            ACE_Guard<ACE_Recursive_Thread_Mutex> guard(fs.getLock());
            while (fs.getQueueCount() > 0)
                fs.executeTask();
        }
        pass.seconds = std::chrono::duration<double>(ConsolidatorBenchClock::now() - start).count();
    }
    pass.dispatched = sink.count;
    return pass;
}

ConsolidatorBenchPass fifoPass(const ConsolidatorBenchInput& input)
{
    ConsolidatorBenchSink sink;
    std::mutex lock;
    std::deque<std::unique_ptr<OvFsEvent>> fifo;
    ConsolidatorBenchPass pass;
    const auto start = ConsolidatorBenchClock::now();
    for (const OvString& path : input.paths) {
        std::unique_ptr<OvFsEvent> event(consolidatorBenchAdd(path));
        std::lock_guard<std::mutex> guard(lock);
        fifo.push_back(std::move(event));
        pass.peakQueue = std::max(pass.peakQueue, fifo.size());
    }
    for (;;) {
        std::unique_ptr<OvFsEvent> event;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (fifo.empty())
                break;
            event = std::move(fifo.front());
            fifo.pop_front();
        }
        sink.dispatchEvent(nullptr, *event);
    }
    pass.seconds = std::chrono::duration<double>(ConsolidatorBenchClock::now() - start).count();
    pass.dispatched = sink.count;
    return pass;
}

void consolidatorBeside(benchmark::State& state, const ConsolidatorBenchInput& input)
{
    setCurrentTimeMillisClock(&consolidatorBenchMillis);
    const double events = static_cast<double>(input.paths.size());
    double ours = 0, fifo = 0;
    ConsolidatorBenchPass last;
    for (auto _ : state) {
        const ConsolidatorBenchPass baseline = fifoPass(input);
        last = consolidatorPass(input);
        ours += last.seconds;
        fifo += baseline.seconds;
        state.SetIterationTime(last.seconds);
    }
    setCurrentTimeMillisClock(nullptr);
    const double runs = static_cast<double>(state.iterations());
    state.counters["events_per_s"] = events * runs / ours;
    state.counters["fifo_events_per_s"] = events * runs / fifo;
    state.counters["ratio_to_fifo"] = fifo / ours;
    state.counters["peak_queue"] = static_cast<double>(last.peakQueue);
    state.counters["dispatched"] = static_cast<double>(last.dispatched);
}

void BM_ConsolidatorCopyInBesideFifo(benchmark::State& state)
{
    static const ConsolidatorBenchInput input = consolidatorCopyIn();
    consolidatorBeside(state, input);
}

void BM_ConsolidatorUnrelatedAddsBesideFifo(benchmark::State& state)
{
    static const ConsolidatorBenchInput input = consolidatorUnrelated();
    consolidatorBeside(state, input);
}

// ns per isExpected call of an event that matches nothing, the filter holding
// `live` expectations.
double filterNanosPerCall(int live)
{
    OvFsEventFilter filter;
    for (int i = 0; i < live; ++i)
        filter.expect(OvFsEvent::kAdd, L"/HOME/SYNC/EXPECTED" + std::to_wstring(i));
    OvFsEvent event;
    event.flags = OvFsEvent::kAdd | OvFsEvent::kData;
    event.dst = L"/HOME/SYNC/OTHER";
    constexpr int kCalls = 200000;
    const auto start = ConsolidatorBenchClock::now();
    for (int i = 0; i < kCalls; ++i) {
        event.flags = OvFsEvent::kAdd | OvFsEvent::kData;
        benchmark::DoNotOptimize(filter.isExpected(event));
    }
    return std::chrono::duration<double, std::nano>(ConsolidatorBenchClock::now() - start).count() / kCalls;
}

void BM_FilterThousandExpectationsBesideOne(benchmark::State& state)
{
    double one = 0, thousand = 0;
    for (auto _ : state) {
        const double a = filterNanosPerCall(1);
        const double b = filterNanosPerCall(1000);
        one += a;
        thousand += b;
        state.SetIterationTime(b * 1e-9);
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["ns_per_call_1"] = one / runs;
    state.counters["ns_per_call_1000"] = thousand / runs;
    state.counters["ratio_1000_to_1"] = thousand / one;
}

} // namespace

BENCHMARK(BM_ConsolidatorCopyInBesideFifo)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConsolidatorUnrelatedAddsBesideFifo)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterThousandExpectationsBesideOne)->Iterations(5)->UseManualTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
