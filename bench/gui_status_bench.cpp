// A status event's way to the screen: a core thread queues a callback on
// the manual notification policy; the Qt bridge drains it on the GUI
// thread, where it reaches the status manager as the SDK manager's listener
// hands it on; the status bar rebuilds its line and the label paints the
// new text. Timed from the queueing to the label's paint, one event every
// 100 ms, beside a plain thread's queued QLabel::setText painted on the
// same loop. Then the GUI thread's CPU time while events arrive at 1,000/s
// for 5 s.
//
// Then the start as a person meets it: from starting the built shell
// against ovserver on loopback (the test module beside it answers the
// sign-in dialog at once and reports the status bar's texts on a pipe) to
// its status bar showing "Connected", beside the sum of its two floors: an
// empty Qt program (this binary, --baseline-window) from start to its
// window's first paint, and ovtestclient from start to "ready" on the same
// server.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QMetaObject>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>

#include "OvBenchQtApp.h"
#include "OvManualNotificationPolicy.h"
#include "OvTask.h"
#include "OvTaskGroup.h"
#include "OvTestClient.h"
#include "OvTestServer.h"
#include "OvThreadTaskManager.h"
#include "QOvFakeCore.h"
#include "QOvMainWindow.h"
#include "QOvSdkThreadNotifHelper.h"
#include "QOvShellManager.h"
#include "QOvStatusBar.h"
#include "QOvStatusManager.h"
#include "QOvTestShellRun.h"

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

QApplication& benchApplication()
{
    return ovBenchQtApplication("gui_status_bench");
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

extern "C" char** environ;

// A started program whose standard output the benchmark reads.
struct StartedProgram
{
    pid_t pid = -1;
    int output = -1;
};

StartedProgram startWithOutputPipe(const std::vector<std::string>& args)
{
    StartedProgram started;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return started;
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    if (::posix_spawn(&started.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        started.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (started.pid < 0)
        ::close(fds[0]);
    else
        started.output = fds[0];
    return started;
}

// Reads the program's output until a line holds every part (true), the
// program closes it, or the time passes. seen (may be empty) is called with
// every line read.
bool awaitOutputLine(int fd, const std::vector<std::string>& parts, std::chrono::seconds patience,
                     const std::function<void(const std::string&)>& seen = {})
{
    const Clock::time_point end = Clock::now() + patience;
    std::string pending;
    for (;;) {
        size_t newline;
        while ((newline = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            if (seen)
                seen(line);
            if (std::all_of(parts.begin(), parts.end(),
                            [&](const std::string& part) { return line.find(part) != std::string::npos; }))
                return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char chunk[4096];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0)
            return false;
        pending.append(chunk, static_cast<size_t>(n));
    }
}

// Ends the program (the shell through its socket, anything else by
// SIGTERM), at most 10 s later by SIGKILL.
void endStartedProgram(StartedProgram& started, bool shell)
{
    if (started.pid < 0)
        return;
    if (shell)
        sendInstanceLine("CloseMainWidget");
    else
        ::kill(started.pid, SIGTERM);
    const Clock::time_point end = Clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (::waitpid(started.pid, &status, WNOHANG) == 0) {
        if (Clock::now() > end) {
            ::kill(started.pid, SIGKILL);
            ::waitpid(started.pid, &status, 0);
            break;
        }
        // The program's own shut-down: nothing to wake this thread.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::close(started.output);
    started = StartedProgram();
}

// Milliseconds from the start to the line, or a negative value; markMs
// (when not null) gets those to the first line holding mark, or -1.
double startToLine(const std::vector<std::string>& args, const std::vector<std::string>& parts, bool shell,
                   const std::string& mark = std::string(), double* markMs = nullptr)
{
    const Clock::time_point start = Clock::now();
    StartedProgram started = startWithOutputPipe(args);
    if (started.pid < 0)
        return -1;
    if (markMs)
        *markMs = -1;
    const bool seen = awaitOutputLine(started.output, parts, std::chrono::seconds(30), [&](const std::string& line) {
        if (markMs && *markMs < 0 && line.find(mark) != std::string::npos)
            *markMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    });
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    endStartedProgram(started, shell);
    return seen ? ms : -1;
}

double medianOf(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// Rounds of the three starts in turn, the first of each a warm-up (the
// shell's and the client's first start make their data folders).
void BM_ShellStartToConnectedBesideBaselines(benchmark::State& state)
{
    benchApplication();
    OvTestServer server(OvTestServer::clientService());
    if (!server.start()) {
        state.SkipWithError("ovserver did not start");
        return;
    }
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // Beside the data folder that writing the core's settings makes.
    const QString arguments = dataHome + QStringLiteral("/status-bench-arguments.xml");
    if (!ov1WriteServiceCoreConf(dataHome, server.port()) ||
        !ov1WriteShellArguments(arguments, server.port(), QString::fromLatin1(OvTestServer::kUserName),
                                QString::fromLatin1(OvTestServer::kPassword))) {
        state.SkipWithError("cannot write the shell's files");
        return;
    }
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    self[n > 0 ? n : 0] = '\0';
    const std::vector<std::string> shellArgs{OV1_SHELL_PROGRAM, "-xmlfile=" + arguments.toStdString()};
    const std::vector<std::string> windowArgs{self, "--baseline-window"};
    OvTestClient client(server);

    const char* roundsText = std::getenv("OV_BENCH_START_ROUNDS");
    const int rounds = roundsText && std::atoi(roundsText) > 0 ? std::atoi(roundsText) : 5;
    for (auto _ : state) {
        std::vector<double> shells, windows, clients, dialogs;
        for (int round = 0; round <= rounds; ++round) {
            const double window = startToLine(windowArgs, {"painted"}, false);
            const Clock::time_point start = Clock::now();
            const bool ready = client.start();
            const double clientMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            client.quit();
            // The sign-in dialog answered: the program and its core have
            // started; the rest is the sign-in and the session's start.
            double dialog = -1;
            const double shell =
                startToLine(shellArgs, {"status bar: ", "Connected"}, true, "sign-in dialog answered", &dialog);
            if (window < 0 || !ready || shell < 0) {
                state.SkipWithError(window < 0 ? "the empty window was not painted"
                                    : !ready   ? "ovtestclient did not get ready"
                                               : "the shell did not show Connected within 30 s");
                return;
            }
            if (round == 0)
                continue;
            windows.push_back(window);
            clients.push_back(clientMs);
            shells.push_back(shell);
            if (dialog >= 0)
                dialogs.push_back(dialog);
        }
        const double shellMs = medianOf(shells);
        const double baseline = medianOf(windows) + medianOf(clients);
        state.counters["shell_ms"] = shellMs;
        state.counters["window_ms"] = medianOf(windows);
        state.counters["client_ms"] = medianOf(clients);
        if (!dialogs.empty())
            state.counters["to_sign_in_ms"] = medianOf(dialogs);
        state.counters["over_baselines_ms"] = shellMs - baseline;
        state.counters["ratio"] = baseline > 0 ? shellMs / baseline : 0;
    }
    server.stop();
    // For a breakdown of the starts by the core's log lines.
    if (const char* keep = std::getenv("OV_BENCH_SHELL_LOG")) {
        QFile::remove(QString::fromLocal8Bit(keep));
        QFile::copy(dataHome + QStringLiteral("/Brimwater/ov1.log"), QString::fromLocal8Bit(keep));
    }
}
BENCHMARK(BM_ShellStartToConnectedBesideBaselines)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The baseline window: a QApplication and a QMainWindow, which says
// "painted" at its first paint and ends.
class FirstPaintReporter : public QObject
{
protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !m_reported) {
            m_reported = true;
            std::printf("painted\n");
            std::fflush(stdout);
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return false;
    }

private:
    bool m_reported = false;
};

int runBaselineWindow(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    FirstPaintReporter reporter;
    window.installEventFilter(&reporter);
    window.resize(1000, 200);
    window.show();
    return app.exec();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--baseline-window") == 0)
        return runBaselineWindow(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchApplication();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
