# The transfer window's upload list filled through the fake core's
# pending-file-sync callbacks until painted, beside a QStandardItemModel
# with the same rows in a plain table; on the tests' private Xvfb.
if(OV_GUI)
  find_package(Qt5 REQUIRED COMPONENTS Widgets)
  add_executable(files_transfers_bench ${CMAKE_CURRENT_SOURCE_DIR}/files_transfers_bench.cpp)
  target_include_directories(files_transfers_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/app/ov1/Files/transfers)
  target_link_libraries(files_transfers_bench PRIVATE ov1_files_code ov1test_support benchmark::benchmark
                        Qt5::Widgets)
  ov1_core_link(files_transfers_bench)
  list(APPEND OV_BENCH_TARGETS files_transfers_bench)
endif()
