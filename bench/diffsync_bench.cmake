# The differential upload benchmark runs an ovserver with its differential
# sync role and an ovtestclient process of this build through the test
# support's fixtures, and the rdiff command as its baseline.
target_sources(diffsync_bench PRIVATE
  ${CMAKE_SOURCE_DIR}/tests/support/OvTempDir.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/OvTestCertificate.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/OvTestClient.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/OvTestUnprivileged.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/OvTestLineProgram.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/OvTestPort.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/OvTestServer.cpp)
target_include_directories(diffsync_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
target_compile_definitions(diffsync_bench PRIVATE OV_SERVER_PROGRAM="$<TARGET_FILE:ovserver>"
                           OV_TEST_CLIENT_PROGRAM="$<TARGET_FILE:ovtestclient>")
find_package(GTest REQUIRED)
target_link_libraries(diffsync_bench PRIVATE OpenSSL::SSL OpenSSL::Crypto GTest::gtest)
add_dependencies(diffsync_bench ovserver ovtestclient)
