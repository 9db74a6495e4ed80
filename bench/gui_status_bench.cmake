# A status event from a core thread to the status bar's label painted with
# its new text, beside QLabel::setText to paint on the same loop, on the
# tests' private Xvfb. Reaches the manual policy's internals to queue
# callbacks as the core does. Then the built shell's start to "Connected"
# against ovserver, with the test module beside it, beside an empty Qt
# program and ovtestclient.
if(OV_GUI)
  find_package(Qt5 REQUIRED COMPONENTS Widgets)
  add_executable(gui_status_bench ${CMAKE_CURRENT_SOURCE_DIR}/gui_status_bench.cpp)
  target_include_directories(gui_status_bench PRIVATE ${OV_CORE_INCLUDES} ${OV_CORE_PRIVATE_INCLUDES})
  target_link_libraries(gui_status_bench PRIVATE ov1_shell ov1test_support ovtest_support benchmark::benchmark
                        Qt5::Widgets)
  # The tests' copy of the program, with the test module beside it.
  get_property(_ov1_test_program GLOBAL PROPERTY OV1_TEST_PROGRAM)
  target_compile_definitions(gui_status_bench PRIVATE OV1_SHELL_PROGRAM="${_ov1_test_program}")
  add_dependencies(gui_status_bench ov1_test_program ovserver)
  ov1_core_link(gui_status_bench)
  list(APPEND OV_BENCH_TARGETS gui_status_bench)
endif()
