// The start scan of an unchanged tree whose records are all in fslink.db,
// against the system's own walk, warm cache, in one run:
// - the scanner and its reconciliator over 100,000 files in 1,000 folders
//   (every entry listed, stated, compared with its record and re-stamped with
//   the run's reconcile change id, then the pass over unvisited records);
// - find printing inode, size and write time of every entry of the same tree.
// Goal: the scan at least 0.2x find's entries/s. OV_BENCH_SCAN_FOLDERS sets
// the number of folders (100 files each). The database is opened again
// after it was filled, as a start opens it.
#include <cstdlib>

#include <benchmark/benchmark.h>

#include "OvBenchFind.h"
#include "OvBenchScanTree.h"

namespace {

int scanBenchFolders()
{
    const char* value = std::getenv("OV_BENCH_SCAN_FOLDERS");
    const int folders = value ? std::atoi(value) : 0;
    return folders > 0 ? folders : 1000;
}

// The tree and its records, made once for the whole run.
OvBenchScanTree& scanBenchTree()
{
    static OvBenchScanTree tree(scanBenchFolders());
    return tree;
}

// Arg 1: a start's scan; 0: the same walk and comparisons with every
// record stamped already.
void BM_StartScanUnchangedTree(benchmark::State& state)
{
    OvBenchScanTree& setup = scanBenchTree();
    const bool restamp = state.range(0) != 0;
    // Warm: the system's caches, as find's run after it finds them.
    setup.scan();
    const int64_t before = setup.changes();
    for (auto _ : state)
        setup.scan(restamp);
    if (setup.changes() != before)
        state.SkipWithError("the unchanged tree gave the engine changes");
    state.SetItemsProcessed(setup.entries() * static_cast<int64_t>(state.iterations()));
    state.counters["entries"] = static_cast<double>(setup.entries());
}
BENCHMARK(BM_StartScanUnchangedTree)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_FindPrintf(benchmark::State& state)
{
    ovBenchFindPrintf(state, scanBenchTree().tree());
}
BENCHMARK(BM_FindPrintf)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
