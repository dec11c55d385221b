#!/usr/bin/env bash
# Runs CMD inside the test network's client namespace, with tests/testnet/hosts
# as /etc/hosts and tests/testnet/resolv.conf as /etc/resolv.conf in a private
# mount namespace, so the system resolver answers the test names.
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
exec ip netns exec qv-client unshare --mount --propagation private sh -c '
  mount --bind "$0/hosts" /etc/hosts &&
  mount --bind "$0/resolv.conf" /etc/resolv.conf &&
  exec "$@"' "$here" "$@"
