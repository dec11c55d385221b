#!/usr/bin/env bash
# The process-wide bounds of issue 29, measured (load.py): peak memory and
# threads of quorvel under 32 concurrent reads of a 9.9 MB page of 300 000
# links over stdio, 30 such event streams over HTTP, two POSTs of 1 000-call
# batches, one stdio line of a 1 000-call batch, and one research call over
# 12 such pages, each in a 4 GiB memory control group. With more binaries
# (earlier builds), the same loads against each of them first, for a
# side-by-side run. Needs root (the
# test network, cgroup v1's memory controller); nothing leaves the machine.
#
#   bench/limits/run.sh BINARY [BEFORE_BINARY...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
[[ $(id -u) == 0 ]] || { echo "bench/limits: needs root (the test network)" >&2; exit 77; }
binaries=()
for before in "${@:2}"; do binaries+=("$(realpath "$before")"); done
binaries+=("$(realpath "${1:?usage: bench/limits/run.sh BINARY [BEFORE_BINARY...]}")")
port=8082

work=$(mktemp -d -t qv-bench-limits.XXXXXX)
started_net=0
sites_pid=
cleanup() {
  [[ -n $sites_pid ]] && kill "$sites_pid" 2>/dev/null || true
  [[ $started_net == 1 ]] && "$root/tests/testnet/testnet.sh" down || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/pages"
python3 - "$work/pages/links.html" <<'PAGE'
import sys
parts = ["<!doctype html><html><head><title>Links</title></head><body><p>"]
for i in range(300000):
    parts.append('<a href="/p/%06d">x %06d</a>\n' % (i, i))
parts.append("</p></body></html>")
open(sys.argv[1], "w").write("".join(parts))
PAGE

if ! "$root/tests/testnet/testnet.sh" status >/dev/null 2>&1; then
  "$root/tests/testnet/testnet.sh" up
  started_net=1
fi
ip netns exec qv-sites python3 "$root/tests/testnet/webserver.py" \
  --listen "198.51.100.10:$port" --fixtures "$work/pages" >"$work/sites.log" 2>&1 </dev/null &
sites_pid=$!

"$root/tests/testnet/run-in-client.sh" bash -s "$root" "$work" "$port" "${binaries[@]}" <<'INNER'
set -euo pipefail
root=$1 work=$2 port=$3; shift 3
python3 "$root/tests/searxng/standin.py" >"$work/standin.out" 2>&1 </dev/null &
standin_pid=$!
trap 'kill $standin_pid 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  grep -q PORT "$work/standin.out" 2>/dev/null &&
    python3 -c "import socket; socket.create_connection(('site-a.test', $port), 1).close()" 2>/dev/null && break
  sleep 0.1
done
searxng=http://127.0.0.1:$(awk '/PORT/ {print $2}' "$work/standin.out")
# ip netns exec gives the namespace a sysfs of its own, without the control
# groups: the memory controller's hierarchy is mounted again (in this mount
# namespace only).
if [[ ! -d /sys/fs/cgroup/memory ]]; then
  mount -t tmpfs cgroups /sys/fs/cgroup
  mkdir /sys/fs/cgroup/memory
  mount -t cgroup -o memory memory /sys/fs/cgroup/memory
fi
status=0
for binary in "$@"; do
  echo "== $binary"
  python3 "$root/bench/limits/load.py" "$binary" "http://site-a.test:$port" "$searxng" || status=1
done
exit $status
INNER
