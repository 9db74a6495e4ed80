# record_bench compares packing and parsing records with protobuf on the same
# content; protobuf is used by this benchmark only.
if(TARGET record_bench)
  find_package(Protobuf REQUIRED)
  protobuf_generate_cpp(OV_RECORD_BENCH_PROTO_SRCS OV_RECORD_BENCH_PROTO_HDRS
                        ${CMAKE_CURRENT_SOURCE_DIR}/record_bench.proto)
  target_sources(record_bench PRIVATE ${OV_RECORD_BENCH_PROTO_SRCS} ${OV_RECORD_BENCH_PROTO_HDRS})
  target_include_directories(record_bench PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
  target_link_libraries(record_bench PRIVATE protobuf::libprotobuf)
endif()
