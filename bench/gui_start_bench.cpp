// From starting a GUI program to the first paint of its main window on the
// display: the shell (BrimwaterManager) beside an empty Qt program that shows
// a QMainWindow (this binary, started with --baseline-window). Both run on
// one private Xvfb, started once for the run; a window counts as painted
// when the pixel at its centre turns the window colour of Qt's default
// palette.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMainWindow>

#include "QOvTestX11.h"
#include "QOvTestXvfb.h"

extern char** environ;

namespace {

// Qt's default palette: the window colour the main window is painted in.
constexpr uint32_t kWindowColour = 0xefefef;

// The centre pixel of a mapped top-level window of the process; -1 when
// there is none.
int64_t centrePixelOf(xcb_connection_t* c, pid_t pid)
{
    const std::vector<xcb_window_t> windows = ov1ViewableWindowsOf(c, pid);
    return windows.empty() ? -1 : ov1CentrePixel(c, windows.front());
}

pid_t spawnProgram(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

// Asks the shell to quit as a later start would ("CloseMainWidget").
void closeShell()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string path = std::string(runtime ? runtime : "") + "/Brimwater/Brimwater.socket";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
        const char line[] = "CloseMainWidget\n";
        if (::write(fd, line, sizeof(line) - 1) > 0) {
            char answer[8];
            (void)::read(fd, answer, sizeof(answer));
        }
    }
    ::close(fd);
}

void startToFirstPaint(benchmark::State& state, bool shell)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        state.SkipWithError("no display");
        xcb_disconnect(c);
        return;
    }
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    self[n > 0 ? n : 0] = '\0';
    const std::vector<std::string> args =
        shell ? std::vector<std::string>{OV1_SHELL_PROGRAM} : std::vector<std::string>{self, "--baseline-window"};

    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = spawnProgram(args);
        if (pid < 0) {
            state.SkipWithError("cannot start the program");
            break;
        }
        bool painted = false;
        while (!painted && std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
            painted = centrePixelOf(c, pid) == kWindowColour;
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count());
        if (shell)
            closeShell();
        else
            ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!painted) {
            state.SkipWithError("no first paint within 30 s");
            break;
        }
    }
    xcb_disconnect(c);
}

void BM_EmptyQtMainWindowToFirstPaint(benchmark::State& state)
{
    startToFirstPaint(state, false);
}
BENCHMARK(BM_EmptyQtMainWindowToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ShellToFirstPaint(benchmark::State& state)
{
    startToFirstPaint(state, true);
}
BENCHMARK(BM_ShellToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The baseline: nothing but a QApplication and an empty QMainWindow.
int runBaselineWindow(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.resize(640, 480);
    window.show();
    return app.exec();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--baseline-window") == 0)
        return runBaselineWindow(argc, argv);
    QOvTestXvfb xvfb;
    QString error;
    if (!xvfb.start(&error)) {
        std::fprintf(stderr, "cannot start Xvfb: %s\n", qPrintable(error));
        return 1;
    }
    // No server runs here: the shell's core opens its session at once.
    if (!ov1WriteServerlessCoreConf()) {
        std::fprintf(stderr, "cannot write the core's configuration\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
