#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: a release
# build, a warnings-only build under clang, a check that the fuzz build is
# instrumented, then everything again under AddressSanitizer+
# UndefinedBehaviorSanitizer, then the concurrent parts under ThreadSanitizer,
# then the self-contained Linux build in an empty root and in older and
# newer Debian roots, then the Windows build: its suites under wine and its
# bundle.
#
# Each stage starts with a banner; a table at the end gives every stage's
# time and result, so a failed log shows which stage failed.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
# ccache (when present) may reuse objects across checkouts in other folders.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1

stages=() results=() seconds=()
report() {
  local i
  printf '\n%-22s %8s  %s\n' stage seconds result
  for i in "${!stages[@]}"; do
    printf '%-22s %8s  %s\n' "${stages[$i]}" "${seconds[$i]}" "${results[$i]}"
  done
}
# Runs a stage in a subshell of its own, where a failing command ends it
# (errexit does not hold in a function whose status is tested).
stage() {  # name, command...
  local name=$1 start=$SECONDS status=0; shift
  printf '\n==== %s ====\n' "$name"
  ( "$@" ) &
  wait $! || status=$?
  stages+=("$name") seconds+=($(( SECONDS - start )))
  if (( status )); then
    results+=("failed ($status)")
    report
    exit "$status"
  fi
  results+=(passed)
}

run_suite() {  # dir, cmake args..., -- ctest args...
  local dir=$1; shift
  local cmake_args=() ctest_args=() targets=()
  while (( $# )) && [[ $1 != -- ]]; do cmake_args+=("$1"); shift; done
  (( $# )) && shift
  ctest_args=("$@")
  cmake -S . -B "$dir" -G Ninja "${cmake_args[@]}" >/dev/null
  if [[ " ${ctest_args[*]} " == *" -L "* ]]; then
    # Build only what the selected tests run: their binaries, the server and
    # the PDF reader (test names are target names).
    mapfile -t targets < <(ctest --test-dir "$dir" -N "${ctest_args[@]}" |
                           sed -n 's/^ *Test *#[0-9]*: \([A-Za-z0-9_-]*\)$/\1/p')
    targets+=(quorvel quorvel-pdf-reader)
    cmake --build "$dir" -j "$jobs" --target "${targets[@]}"
  else
    cmake --build "$dir" -j "$jobs"
  fi
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" "${ctest_args[@]}"
}

# The folder of the node the tests run on goes first on PATH for every
# later stage.
setup() {
  scripts/setup.sh --test >"$node_dir_file"
  echo "node $("$(cat "$node_dir_file")/node" --version) from $(cat "$node_dir_file")"
}
node_dir_file=$(mktemp)

# The end-to-end tests' MCP clients, pinned by tests/e2e/package-lock.json,
# and the MCP Inspector, pinned by its version alone in tests/e2e/inspector.
clients() {
  (cd tests/e2e && npm ci --no-audit --no-fund)
  (cd tests/e2e/inspector && npm install --no-audit --no-fund --no-package-lock)
}

# A new compiler warning fails the run: under g++ in the release suite, and
# under clang in a build without optimisation that only compiles and links.
release() {
  run_suite build -DCMAKE_BUILD_TYPE=Release -DQUORVEL_WERROR=ON
  # Every package the build needs comes from setup.sh.
  scripts/check-setup.sh build
}
clang_build() {
  CC=clang CXX=clang++ cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_WERROR=ON \
    -DCMAKE_CXX_FLAGS_RELEASE=-O0 -DCMAKE_C_FLAGS_RELEASE=-O0 >/dev/null
  cmake --build build-clang -j "$jobs"
}

# Sanitizer builds: -O1 without debug information keeps them quick to build.
sanitized=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O1 -DCMAKE_C_FLAGS_RELEASE=-O1
           -DQUORVEL_BENCH=OFF)
asan() {
  LSAN_OPTIONS=suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0 \
    run_suite build-asan "${sanitized[@]}" -DQUORVEL_SANITIZE=address -- -LE no-sanitizer
}
tsan() { run_suite build-tsan "${sanitized[@]}" -DQUORVEL_SANITIZE=thread -- -L concurrent; }

# The self-contained Linux programs (build-linux, their shared-library needs
# checked as they are built), then the end-to-end suites against them in an
# empty root holding little more than them and in Debian bullseye and trixie
# roots (tests/linux), beside the regular program for the same-bytes check.
linux_static() {
  scripts/build-linux.sh --tests
  cmake -S . -B build-linux -DQUORVEL_LINUX_BIN="$PWD/build/bin/quorvel" >/dev/null
  ctest --test-dir build-linux --output-on-failure -j "$jobs" -L linux-static
}

# Windows: the cross-built programs and their release set (bundle, registry
# entry, checksums, the Debian sources they came from), the same again in a
# second folder with another HOME to show the bytes do not depend on either,
# then the unit suites under wine and the end-to-end suites against
# quorvel.exe (beside the Linux program for the same-bytes check).
windows_build() { scripts/build-windows.sh --tests; }
windows_reproducible() { scripts/windows/reproducible.sh build-windows; }
windows_tests() {
  cmake -S . -B build-windows -DQUORVEL_LINUX_BIN="$PWD/build/bin/quorvel" >/dev/null
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  # wine's own services start with the first program and outlive it: started
  # here, beside a wineserver that stays up, they hold no test's output open.
  # The test network's prefix (tests/windows/wine-quorvel.sh) is made here too,
  # but its wineserver must start inside that network, so it is let go.
  local testnet_prefix=$HOME/.wine-testnet
  WINEPREFIX=$testnet_prefix wineboot -i >/dev/null 2>&1
  WINEPREFIX=$testnet_prefix wineserver -w
  trap 'wineserver -k 2>/dev/null || true' EXIT
  # The bundle step's server may still be up; this one must stay.
  wineserver -k 2>/dev/null || true
  wineserver -w
  wineserver -p
  wineboot -i >/dev/null 2>&1
  ctest --test-dir build-windows --output-on-failure -j "$jobs"
}

stage setup setup
PATH=$(cat "$node_dir_file"):$PATH
rm -f "$node_dir_file"
stage clients clients
stage release release
stage clang clang_build
# The fuzz build must still see the code under test (about a minute).
stage fuzz-check scripts/fuzz.sh check
stage asan+ubsan asan
stage tsan tsan
stage linux-static linux_static
stage windows-build windows_build
stage windows-reproducible windows_reproducible
stage windows-tests windows_tests
report
