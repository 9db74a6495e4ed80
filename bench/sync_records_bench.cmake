# The sync benchmark keeps its client datastores in temporary directories, as
# the tests do.
target_sources(sync_records_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/OvTempDir.cpp)
target_include_directories(sync_records_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
