# Two journeys of the real program, each beside its baseline in the same run:
# a file written into another computer's sync folder until the Files list
# reads "Backed Up" (beside a second ovtestclient seeing the version on the
# server), and the program's start until the setup wizard's first page has
# painted (beside an empty Qt program painting a dialog). On the tests'
# private Xvfb, against an ovserver of this build.
if(OV_GUI)
  find_package(Qt5 REQUIRED COMPONENTS Widgets Network Test)
  add_executable(files_journey_bench ${CMAKE_CURRENT_SOURCE_DIR}/files_journey_bench.cpp
                                     ${CMAKE_SOURCE_DIR}/tests/support/OvTestGui.cpp)
  target_include_directories(files_journey_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/app/ov1/driver
                             ${CMAKE_SOURCE_DIR}/tests/support)
  target_link_libraries(files_journey_bench PRIVATE ov1test_support ovtest_support benchmark::benchmark Qt5::Widgets
                        Qt5::Network Qt5::Test)
  get_property(_ov1_test_program GLOBAL PROPERTY OV1_TEST_PROGRAM)
  target_compile_definitions(files_journey_bench PRIVATE
    OV1_SHELL_PROGRAM="${_ov1_test_program}"
    OV1_FILES_MODULE="$<TARGET_FILE:ov1_files>"
    OV1_GUI_DRIVER="$<TARGET_FILE:ovguidriver>"
    OV1_TEST_ARTIFACTS_DIR="${CMAKE_BINARY_DIR}/test-artifacts/bench")
  ov1_core_link(files_journey_bench)
  add_dependencies(files_journey_bench ov1_test_program ov1_files ovguidriver ovserver ovtestclient)
  list(APPEND OV_BENCH_TARGETS files_journey_bench)
endif()
