// The shell's menus: a focus change in the main window, and the start-up
// styles step.
//
// Focus: the application's focusChanged reaches the shell manager, which
// tells the active module and has the action manager ask it about Cut, Copy
// and Paste, with three modules loaded and the menus built. Beside the same
// focus change with no shell listening. Each iteration flips the active
// module's answers, so the three actions change state every time (the
// costlier case).
//
// Styles: the styles dialog's first opening as the start makes it (the
// process's style choice and its sheet applied, no dialog shown), with a
// built-in "Simple" of 200 rules (the test resource), beside
// QApplication::setStyleSheet of that sheet's text. Each ends when a label
// has been polished under the sheet, which is when Qt parses it; between
// iterations the sheet and the process's style choice are dropped, untimed.
//
// On the tests' private Xvfb.
#include <functional>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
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
#include "QOvShellApplication.h"
#include "QOvShellManager.h"
#include "QOvStylesDialog.h"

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

QString simpleSheet()
{
    QFile file(QStringLiteral(":/qss/qss/Simple.qss"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray bytes = file.readAll();
    return QString::fromLatin1(bytes.constData(), bytes.size());
}

// A widget styled under the application's sheet: the sheet is parsed and
// its rules matched by the time this returns.
void polishProbe()
{
    QLabel probe(QStringLiteral("probe"));
    probe.ensurePolished();
    benchmark::DoNotOptimize(probe.palette().color(QPalette::WindowText).rgb());
}

void clearSheet()
{
    qApp->setStyleSheet(QString());
    QOvStylesDialog::forgetStyleChoice();
}

void dropSheet(benchmark::State& state)
{
    state.PauseTiming();
    clearSheet();
    state.ResumeTiming();
}

void BM_StartUpStylesStep(benchmark::State& state)
{
    ovBenchQtApplication("gui_menus_bench");
    const QString sheet = simpleSheet();
    if (sheet.count(QLatin1Char('{')) < 200) {
        state.SkipWithError("the 200-rule \"Simple\" resource is missing");
        return;
    }
    for (auto _ : state) {
        QOvStylesDialog::applyStartUpChoice(QOvShellApplication::shellDataDirectory());
        polishProbe();
        dropSheet(state);
    }
    // The step applied the built-in sheet, not something else.
    QOvStylesDialog::applyStartUpChoice(QOvShellApplication::shellDataDirectory());
    if (qApp->styleSheet() != sheet)
        state.SkipWithError("the start-up step applied another sheet");
    clearSheet();
}
BENCHMARK(BM_StartUpStylesStep)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_SetStyleSheetBaseline(benchmark::State& state)
{
    ovBenchQtApplication("gui_menus_bench");
    const QString sheet = simpleSheet();
    for (auto _ : state) {
        qApp->setStyleSheet(sheet);
        polishProbe();
        dropSheet(state);
    }
}
BENCHMARK(BM_SetStyleSheetBaseline)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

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
