# The benchmark keeps its volume in a temporary directory.
target_sources(file_key_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/OvTempDir.cpp)
target_include_directories(file_key_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
