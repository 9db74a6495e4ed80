# The word-wrap label's size hint beside QLabel's, on Qt's offscreen platform;
# a seeded web request beside two plain GETs, to the tests' loopback site.
if(OV_GUI)
  find_package(Qt5 REQUIRED COMPONENTS Widgets Network)
  add_executable(gui_widgets_bench ${CMAKE_CURRENT_SOURCE_DIR}/gui_widgets_bench.cpp)
  target_link_libraries(gui_widgets_bench PRIVATE ov1common ov1test_support benchmark::benchmark Qt5::Widgets Qt5::Network)
  ov1_core_link(gui_widgets_bench)
  list(APPEND OV_BENCH_TARGETS gui_widgets_bench)
endif()
