#!/usr/bin/env bash
# Runs CMD inside the test network's client namespace, with tests/testnet/hosts
# as /etc/hosts and tests/testnet/resolv.conf as /etc/resolv.conf in a private
# mount namespace, so the system resolver answers the test names. The test
# authority of the TLS sites replaces the system's bundle of trusted
# authorities there too, so clients that trust the system's roots trust it,
# and it alone.
#
#   run-in-client.sh [--slow-dns] CMD [ARGS...]
#
# With --slow-dns, resolv-slow.conf takes the place of resolv.conf: names
# under slow.test then answer late (slowdns.py), and no other name that the
# hosts file lacks is known.
# Brings the network up when it is not. Exits 77 (skip) when not root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
resolv=resolv.conf
if [[ ${1:-} == --slow-dns ]]; then resolv=resolv-slow.conf; export QUORVEL_TESTNET_SLOW_DNS=1; shift; fi
if [[ $(id -u) != 0 ]]; then
  echo "skipped: needs root (network namespaces)"
  exit 77
fi
"$here/testnet.sh" status >/dev/null 2>&1 || "$here/testnet.sh" up
export QUORVEL_TESTNET=1
authority=${QUORVEL_TESTNET_STATE:-/run/quorvel-testnet}/tls/ca.pem
bundle=/etc/ssl/certs/ca-certificates.crt
exec ip netns exec qv-client unshare --mount --propagation private sh -c '
  here=$1 authority=$2 bundle=$3 resolv=$4; shift 4
  mount --bind "$here/hosts" /etc/hosts &&
  mount --bind "$here/$resolv" /etc/resolv.conf &&
  { [ ! -f "$bundle" ] || mount --bind "$authority" "$bundle"; } &&
  exec "$@"' sh "$here" "$authority" "$bundle" "$resolv" "$@"
