#!/usr/bin/env bash
# Downloads a Debian source package by name into the cache, without
# touching the machine's apt configuration: a private sources list (the
# machine's own Debian sources, as deb-src) and a private state folder serve.
#
#   scripts/debian-source.sh PACKAGE   prints the .dsc of the newest version
#                                      whose files the archive still has
#   scripts/debian-source.sh --versions PACKAGE...
#                                      prints "PACKAGE VERSION" of the newest
#                                      version apt knows, a line each
#   scripts/debian-source.sh --suite SUITE ...
#                                      the same from another Debian release
#                                      (trixie): the machine's archives with
#                                      that suite, in a state folder of its own
#
# Sources already downloaded are kept in the cache and used again while
# their version is the newest one apt knows.
#
# The private index is refreshed once per hour at most.
set -euo pipefail
usage="usage: debian-source.sh [--suite SUITE] PACKAGE | --versions PACKAGE..."
suite=
if [[ ${1:-} == --suite ]]; then
  suite=${2:?$usage}
  [[ $suite =~ ^[a-z]+$ ]] || { echo "debian-source: $suite is not a suite name" >&2; exit 2; }
  shift 2
fi
(( $# )) || { echo "$usage" >&2; exit 2; }
cache=${QUORVEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvel}
sources=$cache/debian-sources
state=$cache/apt-source-state${suite:+-$suite}
mkdir -p "$sources" "$state/sources.list.d" "$state/lists/partial" "$state/cache/archives/partial"

# The machine's sources, one-line and deb822, each made a deb-src entry;
# with --suite, the machine's own release's suites (bookworm,
# bookworm-updates, bookworm-security) become that suite's.
write_sources() {
  local f out=$state/sources.list.d own=
  rm -f "$out"/*
  if [[ -n $suite ]]; then
    own=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    [[ -n $own ]] || { echo "debian-source: /etc/os-release names no release" >&2; exit 1; }
  fi
  rename() { if [[ -n $own ]]; then sed -E "/^(Suites:|deb-src)/ s/\\b$own(-[a-z]+)?\\b/$suite\\1/g"; else cat; fi; }
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $f ]] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" | rename >"$out/$(basename "$f" .list).list"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f $f ]] || continue
    sed -E 's/^Types:.*/Types: deb-src/' "$f" | rename >"$out/$(basename "$f")"
  done
}
cat >"$state/apt.conf" <<CONF
Dir::Etc::SourceList "/dev/null";
Dir::Etc::SourceParts "$state/sources.list.d";
Dir::State::Lists "$state/lists";
Dir::Cache "$state/cache";
CONF
export APT_CONFIG=$state/apt.conf

# One index refresh at a time; runs beside this one share the cache.
exec 9>"$state/lock"
flock 9
if [[ -z $(find "$state/updated" -mmin -60 2>/dev/null) ]]; then
  write_sources
  apt-get update -qq >&2
  touch "$state/updated"
fi

newest_first() { apt-cache showsrc "$1" | sed -n 's/^Version: //p' | sort -rV; }
if [[ $1 == --versions ]]; then
  shift
  for pkg in "$@"; do
    v=$(newest_first "$pkg" | head -1)
    [[ -n $v ]] || { echo "debian-source: apt knows no source package $pkg" >&2; exit 1; }
    echo "$pkg $v"
  done
  exit 0
fi
(( $# == 1 )) || { echo "$usage" >&2; exit 2; }
pkg=$1

# The newest version apt knows, from the cache when it is there.
mapfile -t versions < <(newest_first "$pkg")
(( ${#versions[@]} )) || { echo "debian-source: apt knows no source package $pkg" >&2; exit 1; }
for v in "${versions[@]}"; do
  dsc=$sources/${pkg}_${v#*:}.dsc
  [[ -f $dsc ]] && { echo "$dsc"; exit 0; }
  # The newest version's files may already be gone from the archive.
  if (cd "$sources" && apt-get source --download-only -qq "$pkg=$v" >/dev/null 2>&1) && [[ -f $dsc ]]; then
    echo "$dsc"
    exit 0
  fi
  rm -f "$sources/${pkg}_${v#*:}".*
done
echo "debian-source: no version of $pkg could be downloaded" >&2
exit 1
