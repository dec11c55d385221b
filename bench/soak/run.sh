#!/usr/bin/env bash
# Soak benchmark of the server binary (see soak.py): takes the test network's
# lock, runs the soak inside the client namespace, and brings the network
# down again before releasing the lock. Needs root.
#
#   bench/soak/run.sh [CALLS] [path/to/quorvel]    (defaults: 3000, build/bin/quorvel)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
calls=${1:-3000}
binary=$(realpath "${2:-$root/build/bin/quorvel}")
[[ -x $binary ]] || { echo "no server binary at $binary (build the quorvel target)" >&2; exit 2; }
exec flock /tmp/quorvel-testnet.lock sh -c '
  root=$1; shift
  status=0
  "$root/tests/testnet/run-in-client.sh" python3 "$root/bench/soak/soak.py" "$@" || status=$?
  "$root/tests/testnet/testnet.sh" down >/dev/null 2>&1 || true
  exit $status' sh "$root" "$calls" "$binary"
