# The client API benchmark signs its test installer with the test code
# signer of the test support library.
target_link_libraries(sdk_bench PRIVATE ovtest_support OpenSSL::Crypto)
