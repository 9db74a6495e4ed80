# The folder sync benchmark runs an ovserver and two ovtestclients with the
# folder sync engine of this build through the test support's fixtures.
target_link_libraries(folder_sync_bench PRIVATE ovtest_support)
