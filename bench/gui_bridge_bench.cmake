# The core's callbacks drained on a Qt loop through the notification bridge,
# beside queued invokeMethod calls. Reaches the manual policy's internals to
# queue callbacks as the core does.
if(OV_GUI)
  find_package(Qt5 REQUIRED COMPONENTS Core)
  add_executable(gui_bridge_bench ${CMAKE_CURRENT_SOURCE_DIR}/gui_bridge_bench.cpp)
  target_include_directories(gui_bridge_bench PRIVATE ${OV_CORE_INCLUDES} ${OV_CORE_PRIVATE_INCLUDES})
  target_link_libraries(gui_bridge_bench PRIVATE ov1common benchmark::benchmark Qt5::Core)
  ov1_core_link(gui_bridge_bench)
  list(APPEND OV_BENCH_TARGETS gui_bridge_bench)
endif()
