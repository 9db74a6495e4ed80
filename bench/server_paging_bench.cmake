# The server paging benchmark keeps its volume in a temporary directory.
target_sources(server_paging_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/OvTempDir.cpp)
target_include_directories(server_paging_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
