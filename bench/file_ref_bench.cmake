# The file reference benchmark fetches versions from a real ovserver (seeded
# as the file channel's tests seed it) into ovtestclient processes of this
# build, through the file cache manager and straight through the sync
# manager, in the same run.
target_link_libraries(file_ref_bench PRIVATE ovtest_support OpenSSL::SSL OpenSSL::Crypto)
target_include_directories(file_ref_bench PRIVATE
  ${CMAKE_SOURCE_DIR}/tests/datastore/sync
  ${CMAKE_SOURCE_DIR}/tests/datastore/volume)
add_dependencies(file_ref_bench ovserver ovtestclient)
