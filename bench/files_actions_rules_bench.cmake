# The Files actions' rules after Select All over a long details list,
# beside a bare selectAll of the same list; on the tests' private Xvfb.
if(OV_GUI)
  find_package(Qt5 REQUIRED COMPONENTS Widgets Test)
  add_executable(files_actions_rules_bench ${CMAKE_CURRENT_SOURCE_DIR}/files_actions_rules_bench.cpp)
  target_include_directories(files_actions_rules_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/app/ov1/Files/actions
                             ${CMAKE_SOURCE_DIR}/tests/app/ov1/Files/details)
  target_link_libraries(files_actions_rules_bench PRIVATE ov1_files_code ov1test_support benchmark::benchmark
                        Qt5::Widgets Qt5::Test)
  ov1_core_link(files_actions_rules_bench)
  list(APPEND OV_BENCH_TARGETS files_actions_rules_bench)
endif()
