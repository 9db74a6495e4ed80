# The Files plug-in's folder tree filled through the fake core's callbacks
# until painted, beside a QTreeWidget filled directly with the same rows;
# on the tests' private Xvfb.
if(OV_GUI)
  find_package(Qt5 REQUIRED COMPONENTS Widgets)
  add_executable(files_tree_bench ${CMAKE_CURRENT_SOURCE_DIR}/files_tree_bench.cpp)
  target_include_directories(files_tree_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/app/ov1/Files/tree)
  target_link_libraries(files_tree_bench PRIVATE ov1_files_code ov1test_support benchmark::benchmark Qt5::Widgets)
  ov1_core_link(files_tree_bench)
  list(APPEND OV_BENCH_TARGETS files_tree_bench)
endif()
