/*
 * Holds one process-wide time in an atomic that currentTimeMillis reads through an installed
 * function, so clock objects share it.
 */
#include "OvTestMillisClock.h"

#include <atomic>

#include "OvTimeUtil.h"

namespace {

std::atomic<int64_t> s_testMillis{OvTestMillisClock::kStart};

int64_t testClockMillis()
{
    return s_testMillis.load();
}

} // namespace

OvTestMillisClock::OvTestMillisClock(int64_t start)
{
    // Set before the clock is installed, so no reader gets an earlier test's time.
    s_testMillis.store(start);
    setCurrentTimeMillisClock(&testClockMillis);
}

OvTestMillisClock::~OvTestMillisClock()
{
    setCurrentTimeMillisClock(nullptr);
}

void OvTestMillisClock::set(int64_t millis)
{
    s_testMillis.store(millis);
}

void OvTestMillisClock::advance(int64_t millis)
{
    s_testMillis.fetch_add(millis);
}

int64_t OvTestMillisClock::now()
{
    return s_testMillis.load();
}
