# The payload benchmarks run two real connection ends through the test
# support's loopback (listener, test certificate, file-backed storage) and
# compare them with raw sockets and raw OpenSSL in the same run.
target_sources(net_bench PRIVATE
  ${CMAKE_SOURCE_DIR}/tests/support/OvTestCertificate.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/OvTestFileStorage.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/OvTestLoopback.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/OvTestProtoChannel.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/OvTestSupervisor.cpp)
target_include_directories(net_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
target_link_libraries(net_bench PRIVATE OpenSSL::SSL OpenSSL::Crypto)
