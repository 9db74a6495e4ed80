# The end-to-end sync benchmark runs an ovserver and ovtestclient processes of
# this build through the test support's fixtures.
target_sources(sync_e2e_bench PRIVATE
  ${CMAKE_SOURCE_DIR}/tests/support/OvTempDir.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/OvTestCertificate.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/OvTestClient.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/OvTestUnprivileged.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/OvTestLineProgram.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/OvTestPort.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/OvTestServer.cpp)
target_include_directories(sync_e2e_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
target_compile_definitions(sync_e2e_bench PRIVATE OV_SERVER_PROGRAM="$<TARGET_FILE:ovserver>"
                           OV_TEST_CLIENT_PROGRAM="$<TARGET_FILE:ovtestclient>")
find_package(GTest REQUIRED)
target_link_libraries(sync_e2e_bench PRIVATE OpenSSL::SSL OpenSSL::Crypto GTest::gtest)
add_dependencies(sync_e2e_bench ovserver ovtestclient)
