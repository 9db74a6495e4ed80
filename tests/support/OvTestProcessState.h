// Puts the process-wide services that tests change back as a new process
// has them, after every test: a test program then passes whole (and twice)
// in one process as it does with one test per process. Installed by the
// test programs' main.
#pragma once

#include <gtest/gtest.h>

class OvTestProcessState : public ::testing::EmptyTestEventListener {
public:
    // Runs after the test's fixture is gone.
    void OnTestEnd(const ::testing::TestInfo& test) override;
};
