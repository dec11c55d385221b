#!/usr/bin/env bash
# Builds the self-contained Linux programs: installs what is missing, builds
# the libraries from Debian's source packages (once; they are cached outside
# the checkout, by the recipe the Windows build uses), then
# build-linux/bin/quorvel and quorvel-pdf-reader, linked fully static, so
# that they run on any x86-64 Linux without a library of its own. Beside
# them, build-linux/debian-sources.txt names every Debian source package
# they were built from.
# Usage: scripts/build-linux.sh [--tests]   (--tests also registers the suites
#                                            that run the programs in an empty root)
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++ libc6-dev zlib1g-dev binutils dpkg-dev cmake ninja-build pkg-config meson perl make
          python3 python3-six unicode-data publicsuffix icu-devtools xz-utils ccache)
scripts/install-missing.sh "${packages[@]}"

# One build of the prefix at a time: runs beside this one share the cache.
cache=${QUORVEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvel}
mkdir -p "$cache"
prefix=$(flock "$cache/linux-deps.lock" scripts/deps.sh linux)
# The HTML5 parser is built by the project itself, from the source every
# other build compiles too.
parser=$(scripts/parser-source.sh)
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
tests=OFF
[[ "${1:-}" == "--tests" ]] && tests=ON
cmake -S . -B build-linux -G Ninja -DQUORVEL_LINUX_PREFIX="$prefix" -DQUORVEL_GUMBO_SOURCE="$parser" \
  -DCMAKE_BUILD_TYPE=Release \
  -DQUORVEL_BENCH=OFF -DQUORVEL_LINUX_TESTS=$tests -DCMAKE_EXE_LINKER_FLAGS_RELEASE=-s >/dev/null
cmake --build build-linux -j "$(nproc)" --target quorvel quorvel-pdf-reader
programs=(build-linux/bin/quorvel build-linux/bin/quorvel-pdf-reader)
# Self-contained: no program interpreter and no shared library at all. (Were
# the C library ever left dynamic, it alone would be allowed, and no symbol
# version newer than glibc 2.31, Debian bullseye's.)
newest_glibc=2.31
for program in "${programs[@]}"; do
  headers=$(objdump -p "$program")
  if grep -q '^ *INTERP' <<<"$headers"; then
    needed=$(sed -n 's/^ *NEEDED *//p' <<<"$headers")
    while read -r lib; do
      [[ -z $lib || $lib == libc.so.6 ]] ||
        { echo "$program needs $lib, a library the machine may not have" >&2; exit 1; }
    done <<<"$needed"
    newest=$(objdump -T "$program" | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -uV | tail -1)
    if [[ -n $newest && $(printf '%s\n' "$newest" "$newest_glibc" | sort -V | tail -1) != "$newest_glibc" ]]; then
      echo "$program needs glibc $newest, newer than $newest_glibc" >&2
      exit 1
    fi
  elif grep -q '^ *NEEDED' <<<"$headers"; then
    echo "$program names shared libraries but no program interpreter" >&2
    exit 1
  fi
done
# The release's record of what the programs were built from: the prefix's
# source packages, the parser's, and the sources of the C and C++ runtimes
# and zlib, which are linked in too.
{ cat "$prefix/../debian-sources.txt"
  cat "$parser/../../debian-source.txt"
  dpkg-query -W -f='${source:Package} ${source:Version}\n' libc6-dev libstdc++-12-dev zlib1g-dev
} | sort -u >build-linux/debian-sources.txt
for program in "${programs[@]}"; do
  echo "$program: $(stat -c %s "$program") bytes, $(objdump -p "$program" | grep -c '^ *NEEDED') shared libraries" >&2
done
