# Guarded connections of the page reader: the resolver, the address checks,
# the guarded client and the retrieval road (Fetcher::Retrieve).
pkg_check_modules(IDN2 REQUIRED IMPORTED_TARGET libidn2)  # comes with libcurl4-openssl-dev
quorvel_library(fetch_guard
  SOURCES resolver.cpp guard.cpp guarded_client.cpp fetcher.cpp
  DEPS q_http q_url q_mime q_unicode q_base PkgConfig::IDN2 Threads::Threads)

quorvel_test(fetch_guard_test SOURCES guard_test.cpp DEPS q_fetch_guard)
quorvel_test(fetch_guarded_client_test SOURCES guarded_client_test.cpp
  DEPS q_fetch_guard q_http_testing LABELS concurrent)
