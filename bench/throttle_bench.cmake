# The throttle benchmark streams through a real connection end with the test
# support's file-backed storage and protocol channel stand-in.
target_sources(throttle_bench PRIVATE
  ${CMAKE_SOURCE_DIR}/tests/support/OvTempDir.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/OvTestFileStorage.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/OvTestProtoChannel.cpp)
target_include_directories(throttle_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
