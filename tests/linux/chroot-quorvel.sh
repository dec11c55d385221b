#!/usr/bin/env bash
# Runs the self-contained quorvel inside the root QUORVEL_STATIC_ROOT
# (default: build-linux/roots/empty; tests/linux/make-root.sh makes them)
# with the arguments given. Needs root. MCP clients pass only a few
# variables on to the server they start, so the end-to-end suites reach it
# through ROOT.sh beside each root, which names the root itself.
#
# The root's /etc/hosts, /etc/resolv.conf and certificate bundle are the
# caller's own, mounted over the root's copies in a mount namespace of this
# program's: inside the test network's client (tests/testnet/run-in-client.sh)
# they are the test network's, as for the regular build. Every step execs
# the next, so the test's process is the server itself.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=${QUORVEL_STATIC_ROOT:-$here/../../build-linux/roots/empty}
exec unshare --mount --propagation private sh -euc '
  root=$1; shift
  mount -t proc proc "$root/proc"
  mount --bind /dev/null "$root/dev/null"
  for f in /etc/hosts /etc/resolv.conf /etc/ssl/certs/ca-certificates.crt; do
    if [ -f "$f" ]; then mount --bind "$f" "$root$f"; fi
  done
  exec chroot "$root" /usr/local/bin/quorvel "$@"' sh "$root" "$@"
