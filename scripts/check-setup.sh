#!/usr/bin/env bash
# Fails when a configured build needs a Debian package that scripts/setup.sh
# does not install (named there, or pulled in by one it names), so that no
# package installed by hand on one machine can hide a gap that a fresh
# machine would meet.
#
#   scripts/check-setup.sh BUILD_DIR
#
# What the build needs: every pkg-config module that the CMake files ask for
# (by its .pc file), and every file that the configure step found outside the
# checkout (CMakeCache.txt: packages' CMake files, programs, libraries,
# headers), each mapped to the package that owns it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: check-setup.sh BUILD_DIR}
cache_file=$build/CMakeCache.txt
[[ -f $cache_file ]] || { echo "check-setup: $cache_file is missing (configure first)" >&2; exit 1; }

# The packages setup.sh names, and everything they depend on.
mapfile -t named < <(sed -n '/^packages=(/,/)/p; /^  packages+=(/,/)/p' "$top/scripts/setup.sh" |
                     sed 's/#.*//; s/packages+\{0,1\}=(//; s/)//' | tr ' ' '\n' | grep -E '^[a-z0-9][a-z0-9.+-]+$')
named+=(nodejs npm)
declare -A installed=()
while read -r p; do installed[$p]=1; done < <(
  apt-cache depends --recurse --installed --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances "${named[@]}" 2>/dev/null | sed -n 's/^\([a-z0-9][a-z0-9.+:-]*\)$/\1/p' |
    sed 's/:.*//')

needed=()
# pkg-config modules, by their .pc files.
while read -r module; do
  dir=$(pkg-config --variable=pcfiledir "$module" 2>/dev/null) || { echo "check-setup: no pkg-config module $module" >&2; exit 1; }
  needed+=("$dir/$module.pc")
done < <(find "$top" -path "$top/build*" -prune -o -path '*/node_modules' -prune -o \
           \( -name CMakeLists.txt -o -name '*.cmake' \) -print0 |
         xargs -0 grep -h -o -E 'pkg_check_modules\([^)]*\)' |
         sed -E 's/pkg_check_modules\(//; s/\)$//' | tr ' ' '\n' |
         grep -v -E '^(REQUIRED|QUIET|IMPORTED_TARGET|GLOBAL|NO_CMAKE_PATH|NO_CMAKE_ENVIRONMENT_PATH|[A-Z0-9_]+|\$\{.*\})$' |
         sed -E 's/[<>=].*//' | sort -u)
# Files the configure step found: absolute paths of the machine, not of the
# checkout or the build.
while IFS= read -r path; do
  case $path in "$top"/*|"$HOME"/*|/tmp/*) continue ;; esac
  [[ -e $path ]] && needed+=("$path")
done < <(sed -n -E 's/^[A-Za-z0-9_]+:(PATH|FILEPATH)=(\/.*)$/\2/p' "$cache_file" | sort -u)

(( ${#needed[@]} )) || { echo "check-setup: found nothing the build needs in $build" >&2; exit 1; }
problems=0
for path in "${needed[@]}"; do
  owner=$(dpkg -S "$path" 2>/dev/null | head -1 | cut -d: -f1) ||
    owner=$(dpkg -S "$(readlink -f "$path")" 2>/dev/null | head -1 | cut -d: -f1) || true
  [[ -n $owner ]] || continue
  for p in ${owner//,/ }; do
    if [[ -z ${installed[$p]:-} ]]; then
      echo "check-setup: the build needs $path from package $p, which scripts/setup.sh does not install" >&2
      problems=1
    fi
  done
done
(( ! problems )) || exit 1
echo "check-setup: ${#needed[@]} files the build needs, all from packages setup.sh installs"
