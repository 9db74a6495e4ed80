# The compressing floor of bdb_bench calls zlib directly.
target_link_libraries(bdb_bench PRIVATE ZLIB::ZLIB)
