# Choosing sync folders: the folder crawler listing a 10,000-folder tree
# beside `find -type d`.
if(OV_GUI)
  find_package(Qt5 REQUIRED COMPONENTS Widgets)
  add_executable(files_syncfolders_bench ${CMAKE_CURRENT_SOURCE_DIR}/files_syncfolders_bench.cpp)
  target_link_libraries(files_syncfolders_bench PRIVATE ov1_files_code benchmark::benchmark Qt5::Widgets)
  ov1_core_link(files_syncfolders_bench)
  list(APPEND OV_BENCH_TARGETS files_syncfolders_bench)
endif()
