#!/usr/bin/env bash
# Makes ROOT an empty root for the self-contained programs, holding nothing
# but them (in /bin), /etc/hosts, /etc/resolv.conf and a certificate bundle
# at the place the programs read it, all copied from this machine, and the
# places where chroot-quorvel.sh mounts what every system has: /proc (the
# program finds its PDF reader through /proc/self/exe) and /dev/null (the
# reader's error output).
#
#   make-root.sh ROOT BIN_DIR
set -euo pipefail
root=${1:?usage: make-root.sh ROOT BIN_DIR}
bin=${2:?usage: make-root.sh ROOT BIN_DIR}
bundle=/etc/ssl/certs/ca-certificates.crt
rm -rf "$root"
mkdir -p "$root/bin" "$root/etc/ssl/certs" "$root/proc" "$root/dev"
: >"$root/dev/null"
install -m755 "$bin/quorvel" "$bin/quorvel-pdf-reader" "$root/bin/"
cp -L /etc/hosts /etc/resolv.conf "$root/etc/"
cp -L "$bundle" "$root$bundle"
