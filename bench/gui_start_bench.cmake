# The shell's start to its main window's first paint, beside an empty Qt
# program painting a QMainWindow, both on the tests' private Xvfb.
if(OV_GUI)
  find_package(Qt5 REQUIRED COMPONENTS Widgets)
  add_executable(gui_start_bench ${CMAKE_CURRENT_SOURCE_DIR}/gui_start_bench.cpp)
  target_link_libraries(gui_start_bench PRIVATE ov1test_support benchmark::benchmark Qt5::Widgets)
  # The tests' copy of the program: the shell ends at once without a module,
  # and the test module sits beside that copy only.
  get_property(_ov1_test_program GLOBAL PROPERTY OV1_TEST_PROGRAM)
  target_compile_definitions(gui_start_bench PRIVATE OV1_SHELL_PROGRAM="${_ov1_test_program}")
  ov1_core_link(gui_start_bench)
  add_dependencies(gui_start_bench ov1_test_program)
  list(APPEND OV_BENCH_TARGETS gui_start_bench)
endif()
