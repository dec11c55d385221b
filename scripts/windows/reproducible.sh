#!/usr/bin/env bash
# Builds the Windows release set a second time, from a copy of the sources in
# another folder, with another HOME and without ccache, and fails unless
# every file of it has the same bytes as BUILD_DIR's: the bundle depends on
# the sources and the Debian packages they were built with, not on where,
# when or by whom.
#
#   scripts/windows/reproducible.sh BUILD_DIR   (after scripts/build-windows.sh)
#
# The dependency prefix is shared through the cache (QUORVEL_CACHE): it is
# built from the same recipe and source versions by the same steps.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
first=$(cd "${1:?usage: reproducible.sh BUILD_DIR}" && pwd)
cache=${QUORVEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvel}
files=(quorvel-windows-x64.mcpb server.json debian-sources.txt SHA256SUMS
       bin/quorvel.exe bin/quorvel-pdf-reader.exe)
for f in "${files[@]}"; do
  [[ -f $first/$f ]] || { echo "reproducible: $first/$f is missing" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'HOME=$work/home wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/quorvel"
# The sources as they are, without build folders and installed packages.
tar -C "$top" --exclude=node_modules --exclude=.git --anchored --exclude='./build*' -cf - . |
  tar -C "$work/quorvel" -xf -
(cd "$work/quorvel" &&
 env HOME="$work/home" QUORVEL_CACHE="$cache" CCACHE_DISABLE=1 \
     npm_config_cache="${npm_config_cache:-$HOME/.npm}" WINEDEBUG=-all scripts/build-windows.sh >&2)
second=$work/quorvel/build-windows

status=0
for f in "${files[@]}"; do
  if cmp -s "$first/$f" "$second/$f"; then
    echo "same bytes: $f"
  else
    echo "reproducible: $f differs between $first and a second build:" >&2
    cmp -l "$first/$f" "$second/$f" 2>&1 | head -5 >&2 || true
    status=1
  fi
done
exit "$status"
