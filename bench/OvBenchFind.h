// The baseline of the benchmarks that walk a tree: find printing inode, size
// and write time of every entry, as the scanner and statEntry learn them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

inline void ovBenchFindPrintf(benchmark::State& state, const std::string& root)
{
    const std::string command = "find '" + root + "' -printf '%i %s %T@\\n'";
    int64_t entries = 0;
    for (auto _ : state) {
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) {
            state.SkipWithError("cannot run find");
            return;
        }
        char line[256];
        while (std::fgets(line, sizeof(line), pipe))
            ++entries;
        ::pclose(pipe);
    }
    state.SetItemsProcessed(entries);
    state.counters["entries"] = static_cast<double>(entries) / static_cast<double>(state.iterations());
}
