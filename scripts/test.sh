#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: a release
# build, then everything again under AddressSanitizer+UndefinedBehaviorSanitizer,
# then the concurrent parts under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --test
jobs=$(nproc)

run_suite() {  # dir, cmake args..., -- ctest args...
  local dir=$1; shift
  local cmake_args=() ctest_args=()
  while (( $# )) && [[ $1 != -- ]]; do cmake_args+=("$1"); shift; done
  (( $# )) && shift
  ctest_args=("$@")
  cmake -S . -B "$dir" -G Ninja "${cmake_args[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" "${ctest_args[@]}"
}

# The end-to-end tests' MCP client, pinned by tests/e2e/package-lock.json.
(cd tests/e2e && npm ci --no-audit --no-fund)

run_suite build -DCMAKE_BUILD_TYPE=Release
run_suite build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_SANITIZE=address -- -LE no-sanitizer
run_suite build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_SANITIZE=thread -- -L concurrent
