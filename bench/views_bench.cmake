# The views benchmark drains its notification policy through the test
# support's owner-thread helper.
target_link_libraries(views_bench PRIVATE ovtest_support)
