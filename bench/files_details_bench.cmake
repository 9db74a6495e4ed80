# The Files plug-in's details list filled through the fake core's callbacks,
# refreshed by a status event and sorted, beside a QStandardItemModel under
# the same proxy and view; on the tests' private Xvfb.
if(OV_GUI)
  find_package(Qt5 REQUIRED COMPONENTS Widgets Test)
  add_executable(files_details_bench ${CMAKE_CURRENT_SOURCE_DIR}/files_details_bench.cpp)
  target_include_directories(files_details_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/app/ov1/Files/details)
  target_link_libraries(files_details_bench PRIVATE ov1_files_code ov1test_support benchmark::benchmark Qt5::Widgets
                        Qt5::Test)
  ov1_core_link(files_details_bench)
  list(APPEND OV_BENCH_TARGETS files_details_bench)
endif()
