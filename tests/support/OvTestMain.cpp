#include <gtest/gtest.h>

#include "OvTestProcessState.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Death tests fork; the thread-safe style re-executes the binary so that
    // threads started by static objects do not leave the child in a bad state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Owned by gtest from here.
    ::testing::UnitTest::GetInstance()->listeners().Append(new OvTestProcessState());
    return RUN_ALL_TESTS();
}
