// For tests of hangs and deadlocks: runs a call on a thread of its own and
// waits for it. A call that does not come back within the time-out hangs for
// good; as nothing could join the stuck thread, the process ends at once with
// a message naming the call (the test then fails instead of stalling the run).
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>
#include <utility>

inline void ovMustReturnWithin(std::chrono::seconds timeout, const char* what, std::function<void()> fn)
{
    std::packaged_task<void()> task(std::move(fn));
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    if (done.wait_for(timeout) != std::future_status::ready) {
        std::fprintf(stderr, "hang: %s did not return within %lld s\n", what, static_cast<long long>(timeout.count()));
        std::fflush(stderr);
        std::_Exit(3);
    }
    runner.join();
    done.get();
}
