#!/usr/bin/env bash
# Runs CMD inside the test network's client namespace, with tests/testnet/hosts
# as /etc/hosts and tests/testnet/resolv.conf as /etc/resolv.conf in a private
# mount namespace, so the system resolver answers the test names. The test
# authority of the TLS sites replaces the system's bundle of trusted
# authorities there too, so clients that trust the system's roots trust it,
# and it alone.
#
#   run-in-client.sh CMD [ARGS...]
#
# Brings the network up when it is not. Exits 77 (skip) when not root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [[ $(id -u) != 0 ]]; then
  echo "skipped: needs root (network namespaces)"
  exit 77
fi
"$here/testnet.sh" status >/dev/null 2>&1 || "$here/testnet.sh" up
export QUORVEL_TESTNET=1
authority=${QUORVEL_TESTNET_STATE:-/run/quorvel-testnet}/tls/ca.pem
bundle=/etc/ssl/certs/ca-certificates.crt
exec ip netns exec qv-client unshare --mount --propagation private sh -c '
  here=$1 authority=$2 bundle=$3; shift 3
  mount --bind "$here/hosts" /etc/hosts &&
  mount --bind "$here/resolv.conf" /etc/resolv.conf &&
  { [ ! -f "$bundle" ] || mount --bind "$authority" "$bundle"; } &&
  exec "$@"' sh "$here" "$authority" "$bundle" "$@"
