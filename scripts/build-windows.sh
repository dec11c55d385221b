#!/usr/bin/env bash
# Cross-builds quorvel for 64-bit Windows: installs what is missing, builds
# the libraries from Debian's source packages (once; they are cached outside
# the checkout), then build-windows/bin/quorvel.exe and
# quorvel-pdf-reader.exe, and the bundle build-windows/quorvel-windows-x64.mcpb.
# Usage: scripts/build-windows.sh [--tests]   (--tests also builds the test programs)
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev
          wine wine64 dpkg-dev cmake ninja-build pkg-config meson perl make python3 python3-six
          unicode-data publicsuffix icu-devtools xz-utils ccache nodejs npm)
scripts/install-missing.sh "${packages[@]}"

# One build of the prefix at a time: runs beside this one share the cache.
cache=${QUORVEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvel}
mkdir -p "$cache"
prefix=$(flock "$cache/windows-deps.lock" scripts/deps.sh windows)
# The HTML5 parser is built by the project itself, from the same source as
# on Linux.
parser=$(scripts/parser-source.sh)
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
tests=OFF
[[ "${1:-}" == "--tests" ]] && tests=ON
cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=scripts/windows/toolchain.cmake \
  -DQUORVEL_WINDOWS_PREFIX="$prefix" -DQUORVEL_GUMBO_SOURCE="$parser" -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BENCH=OFF \
  -DCMAKE_EXE_LINKER_FLAGS_RELEASE=-s >/dev/null
if [[ $tests == ON ]]; then
  cmake --build build-windows -j "$(nproc)"
else
  cmake --build build-windows -j "$(nproc)" --target quorvel quorvel-pdf-reader
fi
# Linked without symbols (-s): strip would stamp the time into them.
programs=(build-windows/bin/quorvel.exe build-windows/bin/quorvel-pdf-reader.exe)
# Self-contained: console programs that import only DLLs every Windows has.
allowed='^(kernel32|ws2_32|advapi32|crypt32|bcrypt|user32|msvcrt|ntdll|shell32|ole32|iphlpapi|secur32|normaliz|wldap32|gdi32|rpcrt4|api-ms-win-crt-[a-z0-9-]+|ucrtbase)\.dll$'
for program in "${programs[@]}"; do
  headers=$(x86_64-w64-mingw32-objdump -p "$program")
  grep -q 'Subsystem.*(Windows CUI)' <<<"$headers" || { echo "$program: not a console program" >&2; exit 1; }
  while read -r dll; do
    [[ ${dll,,} =~ $allowed ]] || { echo "$program imports $dll, which Windows does not ship" >&2; exit 1; }
  done < <(sed -n 's/^\s*DLL Name: //p' <<<"$headers")
done
# The release's record of what the programs were built from: the prefix's
# source packages, the parser's, and the sources of the cross toolchain, whose
# C and C++ runtimes and zlib are linked in too.
{ cat "$prefix/../debian-sources.txt"
  cat "$parser/../../debian-source.txt"
  dpkg-query -W -f='${source:Package} ${source:Version}\n' g++-mingw-w64-x86-64-posix \
    binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev libz-mingw-w64-dev
} | sort -u >build-windows/debian-sources.txt
scripts/windows/bundle.sh build-windows
