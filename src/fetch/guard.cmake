# Guarded connections of the page reader: the resolver, the address checks,
# the guarded client and the retrieval road (Fetcher::Retrieve).
pkg_check_modules(IDN2 REQUIRED IMPORTED_TARGET libidn2)  # comes with libcurl4-openssl-dev
quorvel_library(fetch_guard
  SOURCES resolver.cpp guard.cpp guarded_client.cpp
  DEPS q_http q_url q_base PkgConfig::IDN2 Threads::Threads)
# The Fetcher and its retrieval road (address to classified body).
quorvel_library(fetch_retrieve SOURCES fetcher.cpp DEPS q_fetch_guard q_mime q_unicode)

quorvel_test(fetch_guard_test SOURCES guard_test.cpp DEPS q_fetch_guard)
quorvel_test(fetch_guarded_client_test SOURCES guarded_client_test.cpp
  DEPS q_fetch_retrieve q_http_testing LABELS concurrent)
# Against the project's test network (tests/testnet): needs root; the test
# binary runs inside the client namespace, which has no route off the machine.
add_executable(fetch_testnet_test testnet_test.cpp)
target_link_libraries(fetch_testnet_test PRIVATE q_fetch_retrieve GTest::gtest GTest::gtest_main Threads::Threads)
add_test(NAME fetch_testnet_test
  COMMAND ${PROJECT_SOURCE_DIR}/tests/testnet/run-in-client.sh $<TARGET_FILE:fetch_testnet_test>)
set_tests_properties(fetch_testnet_test PROPERTIES
  LABELS "root" SKIP_RETURN_CODE 77 FIXTURES_REQUIRED testnet
  ENVIRONMENT "QUORVEL_SOURCE_DIR=${PROJECT_SOURCE_DIR};QUORVEL_BINARY_DIR=${PROJECT_BINARY_DIR}")
