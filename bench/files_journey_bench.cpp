// Two journeys of the real program (the shell with the Files module), each
// beside its baseline in the same run, on one private Xvfb.
//
// Backed up: a new file written into another computer's sync folder (an
// ovtestclient syncing it) until its row in the program's Files list reads
// "Backed Up". The driver's "waitrow" answers on the loop turn after the
// list's model changes, so the figure carries no polling step. Beside it the
// same write until a second ovtestclient of the account holds the version
// marked present on the server: the upload and the server's fan-out alone,
// with no GUI. Each iteration writes a new file; the syncing computer is
// idle again before the next.
//
// Wizard: from spawning the program on a first start (no account in its
// arguments) to the first paint of the setup wizard's first page, beside
// this binary (--baseline-dialog) painting an empty QDialog in the same
// fresh folders. The program runs without the driver (it would add its own
// start-up), against an ovserver of its own made untimed for each start;
// the page counts as painted when the pixel at its window's centre reads
// what the page renders there (learnt once, untimed, from a start with the
// driver), looked at every millisecond.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QByteArray>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include "OvTestClient.h"
#include "OvTestGui.h"
#include "QOvFilesProcessTestBed.h"
#include "QOvTestX11.h"
#include "QOvTestXvfb.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace QOvFilesProcess;

constexpr int kWaitMs = 30000;
// Qt's default palette: the window colour an empty dialog is painted in.
constexpr int64_t kWindowColour = 0xefefef;
const char kWizardTitle[] = "title=Brimwater Login";
const char kBaselineTitle[] = "Baseline Dialog";

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The iterations' own times beside the mean Google Benchmark reports: a
// journey over processes has a long tail.
void reportSpread(benchmark::State& state, std::vector<double> seconds)
{
    if (seconds.empty())
        return;
    std::sort(seconds.begin(), seconds.end());
    state.counters["median_ms"] = seconds[seconds.size() / 2] * 1000;
    state.counters["min_ms"] = seconds.front() * 1000;
    state.counters["max_ms"] = seconds.back() * 1000;
}

// The program showing another computer's sync folder, that computer
// (ovtestclient) syncing it, and a second ovtestclient of the account.
struct BackupWorld {
    OvTestGui gui{filesProcessOptions()};
    OvTestClient laptop{gui.server()};
    std::unique_ptr<OvTestClient> observer;
    std::string root;
    std::string error;
    int files = 0;

    BackupWorld()
    {
        root = (gui.folder() + QStringLiteral("/laptop-home/sync")).toStdString();
        if (!QDir().mkpath(QString::fromStdString(root)) || !writeFile(root + "/seed.txt", 100, 's') ||
            !openOtherComputersSyncFolder(gui, laptop, root, {QStringLiteral("seed.txt")})) {
            error = "the program or the syncing computer did not start";
            return;
        }
        if (waitForRow(gui, QStringLiteral("seed.txt"), QStringLiteral("Backed Up")).isEmpty()) {
            error = "the list never showed the first file backed up: " + listDiagnostics(gui).toStdString();
            return;
        }
        observer = std::make_unique<OvTestClient>(gui.server());
        if (!observer->start())
            error = "the second client did not start: " + observer->log();
    }
    ~BackupWorld()
    {
        if (observer)
            observer->quit();
        laptop.quit();
        gui.quit();
    }

    // A new file in the sync folder: its name.
    std::string writeNext()
    {
        const std::string name = "journey-" + std::to_string(++files) + ".txt";
        return writeFile(root + "/" + name, 8 * 1024 + files, 'j') ? name : std::string();
    }
};

// Made by the first benchmark that needs it; gone before the application.
std::unique_ptr<BackupWorld> g_backupWorld;

BackupWorld& backupWorld()
{
    if (!g_backupWorld)
        g_backupWorld = std::make_unique<BackupWorld>();
    return *g_backupWorld;
}

// Each iteration times a new file's write and then until(name), which
// answers the reason it failed, empty when it saw what it waits for.
void timeBackups(benchmark::State& state, const std::function<std::string(BackupWorld&, const std::string&)>& until)
{
    BackupWorld& w = backupWorld();
    if (!w.error.empty()) {
        state.SkipWithError(w.error.c_str());
        return;
    }
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = Clock::now();
        const std::string name = w.writeNext();
        const std::string failure = name.empty() ? std::string("cannot write the file") : until(w, name);
        const double elapsed = secondsSince(start);
        state.SetIterationTime(elapsed);
        times.push_back(elapsed);
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            break;
        }
        if (!w.laptop.ok("fsidle 30", 60)) {
            state.SkipWithError("the syncing computer stayed busy");
            break;
        }
    }
    reportSpread(state, times);
}

void BM_FileToBackedUpInList(benchmark::State& state)
{
    timeBackups(state, [](BackupWorld& w, const std::string& name) {
        const QByteArray reply = w.gui.command(
            {"waitrow", QString::number(kWaitMs), kDetailsView, QString::fromStdString(name), "Backed Up"},
            kWaitMs + 5000);
        return reply.startsWith("ok") ? std::string()
                                      : "no backed-up row: " + reply.toStdString() + ' ' +
                                            listDiagnostics(w.gui).toStdString();
    });
}
BENCHMARK(BM_FileToBackedUpInList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_FileToSecondClient(benchmark::State& state)
{
    timeBackups(state, [](BackupWorld& w, const std::string& name) {
        // The syncing computer's record of the file names its group; the
        // second client learns the version's key from the group once it
        // arrives, then waits for the server's mark on that version.
        const std::vector<std::string> found = w.laptop.command("fsrecord " + w.root + "/" + name + " 30", 60);
        std::string group, key;
        for (const std::string& line : found)
            if (line.compare(0, 7, "record ") == 0)
                group = line.substr(7, line.find(' ', 7) - 7);
        std::vector<std::string> info;
        if (!group.empty() && w.observer->ok("waitversions " + group + " 1 30", 60))
            info = w.observer->command("fileinfo " + group);
        for (const std::string& line : info)
            if (key.empty() && line.compare(0, 8, "version ") == 0)
                key = line.substr(8, line.find(' ', 8) - 8);
        if (!key.empty() && w.observer->ok("waitupload " + group + " " + key + " 30", 60))
            return std::string();
        std::string answer = "the second client never saw the version:";
        for (const std::string& line : found)
            answer += " " + line + ";";
        for (const std::string& line : info)
            answer += " " + line + ";";
        return answer;
    });
}
BENCHMARK(BM_FileToSecondClient)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

// The wizard's first start: no account, no computer in the arguments.
OvTestGui::Options wizardOptions()
{
    OvTestGui::Options options = filesProcessOptions();
    options.signIn = false;
    options.computerName.clear();
    return options;
}

// The colour at the centre of the wizard's first page as the page renders
// it, from a start with the driver; -1 when it could not be had.
int64_t wizardCentreColour(std::string* error)
{
    OvTestGui gui(wizardOptions());
    QString why;
    if (!gui.start(&why)) {
        *error = why.toStdString();
        return -1;
    }
    if (!gui.ok({"wait", QString::number(kWaitMs), "find", kWizardTitle})) {
        *error = "no wizard page: " + gui.command({"windows"}).toStdString();
        return -1;
    }
    const QString picture = gui.grab(kWizardTitle, QStringLiteral("files-journey-wizard-page"));
    const QImage image(picture);
    gui.quit();
    if (image.isNull()) {
        *error = "no picture of the page";
        return -1;
    }
    return image.pixel(image.width() / 2, image.height() / 2) & 0xffffff;
}

// The window's title (WM_NAME, which Qt sets before it maps the window).
std::string windowTitle(xcb_connection_t* c, xcb_window_t window)
{
    xcb_get_property_reply_t* prop = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
    std::string title;
    if (prop)
        title.assign(static_cast<const char*>(xcb_get_property_value(prop)),
                     static_cast<size_t>(xcb_get_property_value_length(prop)));
    std::free(prop);
    return title;
}

pid_t spawnProgram(const std::vector<std::string>& args, const std::vector<std::string>& env)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
        return -1;
    return pid;
}

// Spawned at the start of the time; the time ends when the centre of the
// process's mapped window of that title reads colour. False after 30 s.
bool timeToPaint(xcb_connection_t* c, const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const std::string& title, int64_t colour, double* seconds)
{
    const auto start = Clock::now();
    const pid_t pid = spawnProgram(args, env);
    if (pid < 0)
        return false;
    bool painted = false;
    while (!painted && Clock::now() - start < std::chrono::milliseconds(kWaitMs)) {
        for (xcb_window_t window : ov1ViewableWindowsOf(c, pid))
            painted = painted || (windowTitle(c, window) == title && ov1CentrePixel(c, window) == colour);
        // A pause between looks: a tight loop here and in Xvfb answering it
        // takes two processors from a program that starts several threads.
        if (!painted)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    *seconds = secondsSince(start);
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return painted;
}

std::vector<std::string> environmentOf(const QProcessEnvironment& env)
{
    std::vector<std::string> lines;
    for (const QString& line : env.toStringList())
        lines.push_back(line.toStdString());
    return lines;
}

// The fixture's environment with the driver left out.
QProcessEnvironment withoutDriver(QProcessEnvironment env)
{
    env.remove(QStringLiteral("QT_QPA_GENERIC_PLUGINS"));
    return env;
}

// Each iteration a first start in fresh folders (HOME, XDG, no font cache
// of its own; with the fixture's server when server), made before the time
// starts: the command line args(fixture) timed until its window of that
// title paints colour.
void timeStarts(benchmark::State& state, bool server, const std::function<std::vector<std::string>(OvTestGui&)>& args,
                const std::string& title, int64_t colour)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    std::vector<double> times;
    for (auto _ : state) {
        OvTestGui fixture(wizardOptions());
        QString why;
        if ((server && !fixture.server().start()) || !fixture.prepare(&why)) {
            state.SkipWithError(("cannot prepare the start: " + why).toUtf8().constData());
            break;
        }
        double seconds = 0;
        const bool painted = timeToPaint(c, args(fixture), environmentOf(withoutDriver(fixture.environment())), title,
                                         colour, &seconds);
        state.SetIterationTime(seconds);
        times.push_back(seconds);
        if (!painted) {
            state.SkipWithError(("no painted window within 30 s: " + title).c_str());
            break;
        }
    }
    xcb_disconnect(c);
    reportSpread(state, times);
}

void BM_WizardFirstPageToFirstPaint(benchmark::State& state)
{
    // The backup journey's processes would go on syncing beside these starts.
    g_backupWorld.reset();
    std::string error;
    const int64_t colour = wizardCentreColour(&error);
    if (colour < 0) {
        state.SkipWithError(error.c_str());
        return;
    }
    state.counters["centre_colour"] = static_cast<double>(colour);
    timeStarts(
        state, true,
        [](OvTestGui& gui) {
            return std::vector<std::string>{
                gui.programCopy().toStdString(),
                (QStringLiteral("-xmlfile=") + gui.folder() + QStringLiteral("/arguments.xml")).toStdString()};
        },
        kWizardTitle + 6, colour);
}
BENCHMARK(BM_WizardFirstPageToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_EmptyQtDialogToFirstPaint(benchmark::State& state)
{
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    self[n > 0 ? n : 0] = '\0';
    const std::string program = self;
    timeStarts(
        state, false, [&](OvTestGui&) { return std::vector<std::string>{program, "--baseline-dialog"}; },
        kBaselineTitle, kWindowColour);
}
BENCHMARK(BM_EmptyQtDialogToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The baseline: nothing but a QApplication and an empty QDialog.
int runBaselineDialog(int argc, char** argv)
{
    QApplication app(argc, argv);
    QDialog dialog;
    dialog.setWindowTitle(QString::fromLatin1(kBaselineTitle));
    dialog.resize(480, 360);
    dialog.show();
    return app.exec();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--baseline-dialog") == 0)
        return runBaselineDialog(argc, argv);
    QOvTestXvfb xvfb;
    QString error;
    if (!xvfb.start(&error)) {
        std::fprintf(stderr, "cannot start Xvfb: %s\n", qPrintable(error));
        return 1;
    }
    // The fixtures' processes and sockets want an application; this one
    // paints nothing.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    g_backupWorld.reset();
    benchmark::Shutdown();
    return 0;
}
