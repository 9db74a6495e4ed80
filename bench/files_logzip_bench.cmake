# log.zip of the client's logs written by the log sender's zip writer,
# beside the system's zip program at level 6 on the same files.
if(OV_GUI)
  find_package(Qt5 REQUIRED COMPONENTS Core)
  add_executable(files_logzip_bench ${CMAKE_CURRENT_SOURCE_DIR}/files_logzip_bench.cpp)
  target_link_libraries(files_logzip_bench PRIVATE ov1_files_code benchmark::benchmark Qt5::Core)
  ov1_core_link(files_logzip_bench)
  list(APPEND OV_BENCH_TARGETS files_logzip_bench)
endif()
