# The folder walk holds its folder in a result set over the tests' in-memory
# volume and session.
target_link_libraries(records_bench PRIVATE ovtest_support)
