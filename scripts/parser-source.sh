#!/usr/bin/env bash
# The HTML5 parser's source: nokogiri's maintained fork of gumbo, which
# Debian carries in the ruby-nokogiri source package. Downloads the package
# by name (scripts/debian-source.sh: a private sources list and state, the
# machine's apt settings untouched), unpacks it with Debian's patches into
# the cache and prints the folder of the parser's C sources, which CMake
# builds as a library of the project (src/gumbo).
#
#   scripts/parser-source.sh            prints the folder
#   scripts/parser-source.sh --record   prints "PACKAGE VERSION" of it
#
# Each version gets a folder of its own ($cache/parser-source/PACKAGE_VERSION),
# made beside its place and renamed into it, so a build reading one version
# never sees another half unpacked. $cache/parser-source/current names the
# newest one unpacked; CMake reads it (QUORVEL_GUMBO_SOURCE overrides it).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=${QUORVEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvel}
pkg=ruby-nokogiri
out=$cache/parser-source
mkdir -p "$out"

dsc=$("$here/debian-source.sh" "$pkg")
name=$(basename "$dsc" .dsc)
version=${name#"${pkg}_"}
dir=$out/$name
if [[ ! -f $dir/gumbo-parser/src/parser.c ]]; then
  part=$(mktemp -d "$out/.part.XXXXXX")
  trap 'rm -rf "$part"' EXIT
  dpkg-source --no-check -x "$dsc" "$part/unpacked" >/dev/null
  # Only the parser and the licence texts are kept (the package holds the
  # whole Ruby library besides).
  mkdir -p "$part/keep/gumbo-parser"
  cp -R "$part/unpacked/gumbo-parser/src" "$part/keep/gumbo-parser/"
  cp "$part/unpacked/LICENSE.md" "$part/unpacked/debian/copyright" "$part/keep/"
  echo "$pkg $version" >"$part/keep/debian-source.txt"
  mv -T "$part/keep" "$dir" 2>/dev/null || [[ -f $dir/gumbo-parser/src/parser.c ]]
fi
# The pointer is replaced in one rename, never written in place.
echo "$name" >"$out/.current.$$"
mv -f "$out/.current.$$" "$out/current"
if [[ ${1:-} == --record ]]; then
  cat "$dir/debian-source.txt"
else
  echo "$dir/gumbo-parser/src"
fi
