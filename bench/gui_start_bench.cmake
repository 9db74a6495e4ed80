# The shell's start to its main window's first paint, beside an empty Qt
# program painting a QMainWindow, both on the tests' private Xvfb.
if(OV_GUI)
  find_package(Qt5 REQUIRED COMPONENTS Widgets)
  add_executable(gui_start_bench ${CMAKE_CURRENT_SOURCE_DIR}/gui_start_bench.cpp)
  target_link_libraries(gui_start_bench PRIVATE ov1test_support benchmark::benchmark Qt5::Widgets)
  target_compile_definitions(gui_start_bench PRIVATE OV1_SHELL_PROGRAM="$<TARGET_FILE:BrimwaterManager>")
  ov1_core_link(gui_start_bench)
  add_dependencies(gui_start_bench BrimwaterManager)
  list(APPEND OV_BENCH_TARGETS gui_start_bench)
endif()
