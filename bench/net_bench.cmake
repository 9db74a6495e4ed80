# The payload benchmarks run two real connection ends through the test
# support's loopback (listener, test certificate, file-backed storage) and
# compare them with raw sockets and raw OpenSSL in the same run; the download
# benchmarks fetch from a real ovserver (the test server, seeded as the file
# channel's tests seed it).
target_link_libraries(net_bench PRIVATE ovtest_support OpenSSL::SSL OpenSSL::Crypto)
target_include_directories(net_bench PRIVATE
  ${CMAKE_SOURCE_DIR}/tests/datastore/sync
  ${CMAKE_SOURCE_DIR}/tests/datastore/volume)
