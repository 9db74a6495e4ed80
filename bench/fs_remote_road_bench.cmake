# The remote road benchmark's arrival half runs an ovserver and ovtestclients
# with the folder sync engine of this build through the test support's
# fixtures.
target_link_libraries(fs_remote_road_bench PRIVATE ovtest_support)
