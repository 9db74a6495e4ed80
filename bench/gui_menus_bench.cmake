# A focus change with the shell's actions following the active module,
# beside a bare focus change; the shell's start-up styles step with the
# 200-rule test sheet built in as "Simple", beside
# QApplication::setStyleSheet of that sheet; on the tests' private Xvfb.
if(OV_GUI)
  find_package(Qt5 REQUIRED COMPONENTS Widgets)
  add_executable(gui_menus_bench ${CMAKE_CURRENT_SOURCE_DIR}/gui_menus_bench.cpp
                                 ${CMAKE_SOURCE_DIR}/tests/app/ov1/Shell/sheets/ov1_test_sheets.qrc)
  set_target_properties(gui_menus_bench PROPERTIES AUTORCC ON)
  target_link_libraries(gui_menus_bench PRIVATE ov1_shell ov1test_support benchmark::benchmark Qt5::Widgets)
  ov1_core_link(gui_menus_bench)
  list(APPEND OV_BENCH_TARGETS gui_menus_bench)
endif()
