// A hand-set wall clock for currentTimeMillis while it lives: it starts at a
// fixed, recent time and moves only when the test sets or advances it, from
// any thread. The system clock comes back on destruction, and the shared test
// main puts it back after every test in any case.
#pragma once

#include <cstdint>

class OvTestMillisClock {
public:
    // 13 December 2026 12:00:00 UTC.
    static constexpr int64_t kStart = 1797163200000;

    explicit OvTestMillisClock(int64_t start = kStart);
    ~OvTestMillisClock();
    OvTestMillisClock(const OvTestMillisClock&) = delete;
    OvTestMillisClock& operator=(const OvTestMillisClock&) = delete;

    void set(int64_t millis);
    void advance(int64_t millis);
    static int64_t now();
};
