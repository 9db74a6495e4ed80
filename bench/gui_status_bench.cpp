// A status event's way to the screen: a core thread queues a callback on
// the manual notification policy; the Qt bridge drains it on the GUI
// thread, where it reaches the status manager as the SDK manager's listener
// hands it on; the status bar rebuilds its line and the label paints the
// new text. Timed from the queueing to the label's paint, one event every
// 100 ms, beside a plain thread's queued QLabel::setText painted on the
// same loop. Then the GUI thread's CPU time while events arrive at 1,000/s
// for 5 s.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QLabel>
#include <QMetaObject>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>

#include "OvManualNotificationPolicy.h"
#include "OvTask.h"
#include "OvTaskGroup.h"
#include "OvThreadTaskManager.h"
#include "QOvFakeCore.h"
#include "QOvMainWindow.h"
#include "QOvSdkThreadNotifHelper.h"
#include "QOvShellManager.h"
#include "QOvStatusBar.h"
#include "QOvStatusManager.h"
#include "QOvTestXvfb.h"

namespace {

using Clock = std::chrono::steady_clock;

int eventCount()
{
    const char* text = std::getenv("OV_BENCH_STATUS_EVENTS");
    const int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : 1000;
}

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The event carrying upload number i: its name, and so the line, differs
// from the one before.
QOvFakeStatusEvent statusEventNumber(int i)
{
    QOvFakeStatusEvent event;
    const std::wstring name = L"file" + std::to_wstring(i) + L".txt";
    event.connected(true).uploadsWaiting(3, 30 * 1024 * 1024).bandwidth(2400, 0);
    event.upload({L"u" + std::to_wstring(i), name, i, 30 * 1024 * 1024});
    return event;
}

// Latencies from the queueing of event i (written by the sending thread
// before it queues) to the first paint of the label after the GUI thread
// took event i.
class PaintClock : public QObject
{
public:
    PaintClock(QWidget* label, int count) : m_sent(count)
    {
        label->installEventFilter(this);
    }
    void markSent(int i) { m_sent[i] = Clock::now(); }
    void markTaken(int i) { m_taken = i; }
    int painted() const { return m_painted; }
    std::vector<double>& latencies() { return m_latencyMs; }

    // Runs until the last event painted. Not the application's loop: its
    // end would run the shell's quit handler, which ends the process.
    QEventLoop loop;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && m_taken > m_painted) {
            m_painted = m_taken;
            m_latencyMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - m_sent[m_painted]).count());
            if (m_painted + 1 == static_cast<int>(m_sent.size()))
                loop.quit();
        }
        return false;
    }

private:
    std::vector<Clock::time_point> m_sent;
    std::vector<double> m_latencyMs;
    int m_taken = -1;
    int m_painted = -1;
};

class StatusBenchCallback : public OvTask {
public:
    StatusBenchCallback(OvTaskManager* manager, std::function<void()> run) : OvTask(0, manager), m_run(std::move(run))
    {
    }
    void execute() override { m_run(); }

private:
    std::function<void()> m_run;
};

struct BenchDisplay
{
    BenchDisplay()
    {
        QString error;
        if (!xvfb.start(&error))
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QOvTestXvfb xvfb;
};

QApplication& benchApplication()
{
    static BenchDisplay display;
    static int argc = 1;
    static char name[] = "gui_status_bench";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

// The shell's window, connected, its status bar following the status
// manager as the shell wires it.
struct ShellWindow
{
    ShellWindow()
        : shell(nullptr, QHash<QString, QString>{}, dir.path() + QStringLiteral("/Brimwater")), window(&shell)
    {
        QOvStatusBar* bar = window.ovStatusBar();
        QOvStatusManager* status = shell.statusManager();
        QObject::connect(status, &QOvStatusManager::sig_syncStart, bar, &QOvStatusBar::slot_syncStart);
        QObject::connect(status, &QOvStatusManager::sig_syncComplete, bar, &QOvStatusBar::slot_syncComplete);
        QObject::connect(status, &QOvStatusManager::sig_syncStatusChange, bar, &QOvStatusBar::slot_syncStatusChange);
        bar->slot_connected();
        window.resize(1000, 200);
        window.show();
    }
    QTemporaryDir dir;
    QOvShellManager shell;
    QOvMainWindow window;
};

void pace(int i, int perSecond, Clock::time_point start)
{
    std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * i / perSecond));
}

// Sends count events at perSecond from a core thread through the policy
// and the bridge into the shell's status manager; the GUI thread's loop runs
// until the last one painted (or a generous end). Returns the share of one
// core the GUI thread used meanwhile, in percent.
double runThroughShell(ShellWindow& shell, PaintClock& clock, int count, int perSecond)
{
    auto policy = std::make_unique<OVIMPL::OvManualNotificationPolicy>(new QOvSdkThreadNotifHelper);
    auto group = std::make_unique<OvTaskGroup>(policy->getTaskManager(), true, false);
    group->start();
    QOvStatusManager* status = shell.shell.statusManager();
    std::atomic<bool> stop{false};
    std::thread core([&] {
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < count && !stop; ++i) {
            pace(i, perSecond, start);
            clock.markSent(i);
            group->addTask(new StatusBenchCallback(policy->getTaskManager(), [&clock, status, i] {
                const QOvFakeStatusEvent event = statusEventNumber(i);
                status->handleStatusEvent(&event);
                clock.markTaken(i);
            }));
        }
    });
    QTimer::singleShot(count * 1000 / perSecond + 10000, &clock.loop, &QEventLoop::quit);
    const double cpuBefore = threadCpuSeconds();
    const Clock::time_point wallBefore = Clock::now();
    clock.loop.exec();
    const double cpu = threadCpuSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
    stop = true;
    core.join();
    group.reset();
    policy.reset();
    return wall > 0 ? 100.0 * cpu / wall : 0.0;
}

void reportLatencies(benchmark::State& state, std::vector<double>& ms)
{
    if (ms.empty()) {
        state.SkipWithError("nothing painted");
        return;
    }
    std::sort(ms.begin(), ms.end());
    state.counters["painted"] = static_cast<double>(ms.size());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    state.counters["max_ms"] = ms.back();
}

void BM_StatusEventToPaintedLabel(benchmark::State& state)
{
    benchApplication();
    OvThreadTaskManager::instance()->start();
    const int count = eventCount();
    for (auto _ : state) {
        ShellWindow shell;
        PaintClock clock(shell.window.ovStatusBar()->statusLabel(), count);
        runThroughShell(shell, clock, count, 10);
        reportLatencies(state, clock.latencies());
    }
    OvThreadTaskManager::instance()->stop();
}
BENCHMARK(BM_StatusEventToPaintedLabel)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_QueuedSetTextToPaintBaseline(benchmark::State& state)
{
    benchApplication();
    const int count = eventCount();
    for (auto _ : state) {
        QWidget window;
        auto* label = new QLabel(&window);
        label->setGeometry(600, 160, 390, 30);
        window.resize(1000, 200);
        window.show();
        PaintClock clock(label, count);
        std::thread sender([&] {
            const Clock::time_point start = Clock::now();
            for (int i = 0; i < count; ++i) {
                pace(i, 10, start);
                clock.markSent(i);
                QMetaObject::invokeMethod(
                    label,
                    [label, &clock, i] {
                        label->setText(QStringLiteral("Uploading 'file%1.txt' at 2 mb/s (3 files, about 1 minute to go)").arg(i));
                        clock.markTaken(i);
                    },
                    Qt::QueuedConnection);
            }
        });
        QTimer::singleShot(count * 100 + 10000, &clock.loop, &QEventLoop::quit);
        clock.loop.exec();
        sender.join();
        reportLatencies(state, clock.latencies());
    }
}
BENCHMARK(BM_QueuedSetTextToPaintBaseline)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// 5,000 events at 1,000/s: the share of one core the GUI thread spends.
void BM_GuiThreadCpuAtThousandEventsPerSecond(benchmark::State& state)
{
    benchApplication();
    OvThreadTaskManager::instance()->start();
    for (auto _ : state) {
        ShellWindow shell;
        PaintClock clock(shell.window.ovStatusBar()->statusLabel(), 5000);
        state.counters["gui_cpu_share_pct"] = runThroughShell(shell, clock, 5000, 1000);
        state.counters["painted"] = static_cast<double>(clock.latencies().size());
    }
    OvThreadTaskManager::instance()->stop();
}
BENCHMARK(BM_GuiThreadCpuAtThousandEventsPerSecond)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchApplication();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
