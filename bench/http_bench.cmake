# The HTTP device benchmarks stream through the test support's storage
# service stand-in and compare with the curl program in the same run.
target_sources(http_bench PRIVATE
  ${CMAKE_SOURCE_DIR}/tests/support/OvTempDir.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/OvTestStorageService.cpp)
target_include_directories(http_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
set_property(SOURCE ${CMAKE_SOURCE_DIR}/tests/support/OvTestStorageService.cpp APPEND PROPERTY
             COMPILE_DEFINITIONS OV_STORAGE_SERVICE_SCRIPT="${CMAKE_SOURCE_DIR}/tests/support/ovstorageservice.py")
