# The relay benchmark logs in over the test support's protocol peers and
# keeps its server datastore in a temporary directory, as the tests do.
target_sources(relay_bench PRIVATE
  ${CMAKE_SOURCE_DIR}/tests/support/OvProtoTestPeers.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/OvTempDir.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/OvTestSupervisor.cpp)
target_include_directories(relay_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
