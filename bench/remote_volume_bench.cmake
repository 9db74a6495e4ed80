# The remote volume benchmark runs against the ovserver program of this build,
# started as a child process by the test support's server fixture, and reaches
# it through the test connector.
target_sources(remote_volume_bench PRIVATE
  ${CMAKE_SOURCE_DIR}/tests/support/OvTempDir.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/OvTestCertificate.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/OvTestPort.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/OvTestRelayConnector.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/OvTestServer.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/OvTestServerClient.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/OvTestSupervisor.cpp)
target_include_directories(remote_volume_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
target_compile_definitions(remote_volume_bench PRIVATE OV_SERVER_PROGRAM="$<TARGET_FILE:ovserver>")
# The server fixture reports a server that ends badly as a test failure.
find_package(GTest REQUIRED)
target_link_libraries(remote_volume_bench PRIVATE OpenSSL::SSL OpenSSL::Crypto GTest::gtest)
add_dependencies(remote_volume_bench ovserver)
