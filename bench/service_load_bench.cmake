# The load benchmark starts the ovserver of this build and connects to it
# through the test support's fixtures.
target_link_libraries(service_load_bench PRIVATE ovtest_support)
