// A focus change in the main window: the application's focusChanged reaches
// the shell manager, which tells the active module and has the action
// manager ask it about Cut, Copy and Paste, with three modules loaded and
// the menus built. Beside the same focus change with no shell listening.
// Each iteration flips the active module's answers, so the three actions
// change state every time (the costlier case).
#include <functional>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHash>
#include <QLineEdit>
#include <QMainWindow>
#include <QSet>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include "OvBenchQtApp.h"
#include "QOvActionManager.h"
#include "QOvFakeShellModule.h"
#include "QOvShellManager.h"

namespace {

// A shown, active window with two line edits to move the focus between.
struct FocusWindow
{
    FocusWindow()
    {
        auto* central = new QWidget;
        auto* layout = new QVBoxLayout(central);
        for (QLineEdit*& edit : edits) {
            edit = new QLineEdit;
            layout->addWidget(edit);
        }
        window.setCentralWidget(central);
        window.show();
        exposed = QTest::qWaitForWindowExposed(&window);
        QApplication::setActiveWindow(&window);
        window.activateWindow();
        active = QTest::qWaitForWindowActive(&window);
        // The first iteration's move to the first edit is a real change.
        edits[1]->setFocus(Qt::OtherFocusReason);
    }
    QMainWindow window;
    QLineEdit* edits[2] = {};
    bool exposed = false;
    bool active = false;
};

// Moves the focus once per iteration and counts the changes the
// application reported, so that a run without real changes shows.
void runFocusChanges(benchmark::State& state, FocusWindow& focus, const std::function<void(bool)>& flip)
{
    int changes = 0;
    auto counter = QObject::connect(qApp, &QApplication::focusChanged, [&changes] { ++changes; });
    int i = 0;
    for (auto _ : state) {
        flip(i % 2 == 0);
        focus.edits[i % 2]->setFocus(Qt::OtherFocusReason);
        ++i;
    }
    QObject::disconnect(counter);
    state.counters["focus_changes"] = changes;
    if (!focus.exposed || !focus.active || changes < i)
        state.SkipWithError("the focus did not move");
}

void BM_BareFocusChange(benchmark::State& state)
{
    ovBenchQtApplication("gui_menus_bench");
    FocusWindow focus;
    QSet<int> takes;
    runFocusChanges(state, focus, [&takes](bool on) { takes = on ? QSet<int>{0, 1, 2} : QSet<int>{}; });
}
BENCHMARK(BM_BareFocusChange)->Unit(benchmark::kMicrosecond);

void BM_FocusChangeUpdatesStandardActions(benchmark::State& state)
{
    ovBenchQtApplication("gui_menus_bench");
    QTemporaryDir dir;
    std::vector<std::unique_ptr<QOvFakeShellModule>> modules;
    // Listens to the application's focus changes from its constructor.
    QOvShellManager shell(nullptr, QHash<QString, QString>{}, dir.path() + QStringLiteral("/Brimwater"));
    for (const char* name : {"One", "Two", "Three"}) {
        modules.push_back(std::make_unique<QOvFakeShellModule>(QString::fromLatin1(name)));
        shell.addModule(modules.back().get());
    }
    FocusWindow focus;
    shell.actionManager()->createMenus(nullptr, &focus.window);
    shell.activateModule(shell.modules().first(), {});
    QOvFakeShellModule* active = modules.front().get();
    runFocusChanges(state, focus, [active](bool on) { active->takes = on ? QSet<int>{0, 1, 2} : QSet<int>{}; });
    if (shell.actionManager()->action(QOvActionManager::ActionCut)->isEnabled() == active->takes.isEmpty())
        state.SkipWithError("the actions did not follow the module");
}
BENCHMARK(BM_FocusChangeUpdatesStandardActions)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    ovBenchQtApplication("gui_menus_bench");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
