// The Files actions' rules after Select All.
//
// Load: a folder of 100,000 files listed in the details widget over the
// fake core, the list focused. Select All as the action runs it: every row
// selected and the rules run once over the whole selection (the flag word
// reads each selected row), the shell's standard actions updated. Beside
// the bare selectAll of the same view with the actions disconnected from
// its selection. The shell answers the rules' updateStandardActions by
// asking the module about Cut, Copy and Paste from inside that call (the
// test shell does the same): those three answers are timed with the rules. Each iteration starts from an empty selection, cleared
// untimed; both include the turn of the event loop that paints the list.
#include <memory>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QItemSelectionModel>

#include "OvBenchQtApp.h"
#include "QOvActionsTestBed.h"

namespace {

const int kFiles = 100000;

struct RulesBed {
    RulesBed()
    {
        bed = std::make_unique<QOvActionsTestBed>();
        QList<QPair<QString, QOvDetailsRowSpec>> rows;
        rows.reserve(kFiles);
        for (int i = 0; i < kFiles; ++i)
            rows.append({QStringLiteral("report %1.txt").arg(i, 6, 10, QLatin1Char('0')), QOvDetailsRowSpec()});
        bed->open(QOvDetailsWidgetTestBed::docs(), rows);
        bed->focusList();
        bed->files.shell.standardActionsModule = &bed->files.module;
    }
    void clear()
    {
        bed->view()->selectionModel()->clearSelection();
        QApplication::processEvents();
    }
    int selectedRows() const { return bed->view()->selectionModel()->selectedRows().size(); }

    std::unique_ptr<QOvActionsTestBed> bed;
};

RulesBed& rulesBed()
{
    static RulesBed* bed = new RulesBed;
    return *bed;
}

void BM_SelectAllWithRules(benchmark::State& state)
{
    ovBenchQtApplication("files_actions_rules_bench");
    RulesBed& bed = rulesBed();
    bed.bed->actions->slot_newSelectionModel();
    QAction* selectAll = bed.bed->action(Act::ActSelectAll);
    int updates = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bed.clear();
        const int before = bed.bed->files.shell.standardActionUpdates;
        state.ResumeTiming();
        selectAll->trigger();
        QApplication::processEvents();
        state.PauseTiming();
        updates = bed.bed->files.shell.standardActionUpdates - before;
        state.ResumeTiming();
    }
    state.counters["rows"] = bed.selectedRows();
    state.counters["rule_updates"] = updates;
    if (bed.selectedRows() != kFiles)
        state.SkipWithError("not every row was selected");
}
BENCHMARK(BM_SelectAllWithRules)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void BM_SelectAllBare(benchmark::State& state)
{
    ovBenchQtApplication("files_actions_rules_bench");
    RulesBed& bed = rulesBed();
    // The actions stop following the view's selection.
    bed.bed->actions->slot_replacingSelectionModel();
    for (auto _ : state) {
        state.PauseTiming();
        bed.clear();
        state.ResumeTiming();
        bed.bed->view()->selectAll();
        QApplication::processEvents();
    }
    state.counters["rows"] = bed.selectedRows();
    bed.bed->actions->slot_newSelectionModel();
    if (bed.selectedRows() != kFiles)
        state.SkipWithError("not every row was selected");
}
BENCHMARK(BM_SelectAllBare)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
