#!/usr/bin/env bash
# Makes ROOT a root for the self-contained programs and ROOT.sh, the program
# that runs quorvel inside it (tests/linux/chroot-quorvel.sh with ROOT).
#
#   make-root.sh ROOT BIN_DIR            an empty root
#   make-root.sh ROOT BIN_DIR SUITE      a Debian SUITE root (bullseye, trixie)
#
# The empty root holds nothing but the programs, /etc/hosts, /etc/resolv.conf
# and a certificate bundle at the place the programs read it, all copied
# from this machine, and the places where chroot-quorvel.sh mounts what every
# system has: /proc (the program finds its PDF reader through
# /proc/self/exe) and /dev/null (the reader's error output). A SUITE root is
# Debian's minimal system of that release, made the way scripts/fresh-root.sh
# makes its root (debootstrap from this machine's archive; once, kept in the
# cache), with the same files copied in. The programs go to /usr/local/bin.
set -euo pipefail
usage="usage: make-root.sh ROOT BIN_DIR [SUITE]"
root=${1:?$usage}
bin=${2:?$usage}
suite=${3:-}
top=$(cd "$(dirname "$0")/../.." && pwd)
cache=${QUORVEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvel}
bundle=/etc/ssl/certs/ca-certificates.crt
rm -rf "$root"
if [[ -n $suite ]]; then
  base=$cache/linux-roots/$suite
  mkdir -p "$cache/linux-roots" "$cache/debootstrap-$suite"
  exec 9>"$base.lock"
  flock 9
  if [[ ! -f $base.done ]]; then
    rm -rf "$base"
    mirror=$("$top/scripts/fresh-root.sh" --mirror)
    debootstrap --variant=minbase --cache-dir="$cache/debootstrap-$suite" "$suite" "$base" "$mirror" \
      >"$base.log" 2>&1 || { tail -20 "$base.log" >&2; exit 1; }
    touch "$base.done"
  fi
  cp -a "$base" "$root"
  exec 9>&-
else
  mkdir -p "$root/dev"
  : >"$root/dev/null"
fi
mkdir -p "$root/usr/local/bin" "$root/etc/ssl/certs" "$root/proc"
install -m755 "$bin/quorvel" "$bin/quorvel-pdf-reader" "$root/usr/local/bin/"
cp -L /etc/hosts /etc/resolv.conf "$root/etc/"
cp -L "$bundle" "$root$bundle"
printf '#!/bin/sh\nQUORVEL_STATIC_ROOT=%q exec %q "$@"\n' "$root" "$top/tests/linux/chroot-quorvel.sh" >"$root.sh"
chmod 755 "$root.sh"
