# The Files plug-in's datastore tasks: over the fake core, the local tree's
# size beside `du -sb`; over a client of the real core in this process
# logged in to ovserver, the download and export tasks beside requestFile
# from a plain thread. On the tests' private Xvfb.
if(OV_GUI)
  find_package(Qt5 REQUIRED COMPONENTS Widgets Test)
  add_executable(files_tasks_bench ${CMAKE_CURRENT_SOURCE_DIR}/files_tasks_bench.cpp)
  target_include_directories(files_tasks_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/app/ov1/Files/tasks)
  target_link_libraries(files_tasks_bench PRIVATE ov1_files_code ov1test_support ovtest_support benchmark::benchmark
                        Qt5::Widgets Qt5::Test)
  add_dependencies(files_tasks_bench ovserver ovtestclient)
  ov1_core_link(files_tasks_bench)
  list(APPEND OV_BENCH_TARGETS files_tasks_bench)
endif()
