#include <cstdlib>

#include <gtest/gtest.h>

#include "OvTestProcessState.h"

int main(int argc, char** argv)
{
    // The first SSL context of a process loads the system's trusted CA
    // certificates into itself (a listening side also lists every CA's name
    // for client certificates): under the sanitizers seconds at every start
    // of a test program, ovserver or a client. Nothing here uses that store:
    // connections verify peers against the trust store their configuration
    // names. An empty file in its place loads nothing; the programs the tests
    // start inherit it.
    ::setenv("SSL_CERT_FILE", "/dev/null", 0);
    ::testing::InitGoogleTest(&argc, argv);
    // Death tests fork; the thread-safe style re-executes the binary so that
    // threads started by static objects do not leave the child in a bad state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Owned by gtest from here.
    ::testing::UnitTest::GetInstance()->listeners().Append(new OvTestProcessState());
    return RUN_ALL_TESTS();
}
