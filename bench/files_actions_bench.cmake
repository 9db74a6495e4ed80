# The Files actions over a client of the real core in this process logged in
# to ovserver: a folder copied through the task manager's copy chain beside
# replicateFileGroup from a plain thread. On the tests' private Xvfb.
if(OV_GUI)
  find_package(Qt5 REQUIRED COMPONENTS Widgets Test)
  add_executable(files_actions_bench ${CMAKE_CURRENT_SOURCE_DIR}/files_actions_bench.cpp)
  target_include_directories(files_actions_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/app/ov1/Files/tasks)
  target_link_libraries(files_actions_bench PRIVATE ov1_files_code ov1test_support ovtest_support
                        benchmark::benchmark Qt5::Widgets Qt5::Test)
  add_dependencies(files_actions_bench ovserver)
  ov1_core_link(files_actions_bench)
  list(APPEND OV_BENCH_TARGETS files_actions_bench)
endif()
