# The local road benchmark runs an ovserver and an ovtestclient with the
# folder sync engine of this build through the test support's fixtures.
target_link_libraries(fs_local_road_bench PRIVATE ovtest_support)
