#!/usr/bin/env bash
# web_fetch latency and memory, side by side with two npm page readers:
# quorvel's web_fetch, the web_url_read tool of mcp-searxng and the
# fetch_markdown tool of mcp-fetch-server, all driven through the official
# MCP client (bench.mjs), each server a stdio child process. Needs root (the
# test network); nothing leaves the machine: everything runs in the test
# network's client namespace, which has no route off it.
#
#   bench/fetch/run.sh BUILD_DIR [RUNS] [PEER_RUNS]
#
# Pages: five real pages of 300 KB to 1 MB from the shared corpus
# (../shared/corpus beside the repository), a 100-page PDF and a 10 MiB HTML
# page made by make_pages.py into a temporary directory. They are served by
# extra instances of tests/testnet/webserver.py: on site-a.test:8081 for
# quorvel and mcp-searxng, and on the client namespace's own loopback for
# mcp-fetch-server, whose address check refuses the documentation ranges.
# Everything started here is stopped on exit; the whole run is bounded by
# BENCH_TIMEOUT seconds (default 1800). BENCH_OUT=FILE keeps the raw numbers
# (JSON).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:?usage: bench/fetch/run.sh BUILD_DIR [RUNS] [PEER_RUNS]}
build=$(cd "$build" && pwd)
runs=${2:-5}
peer_runs=${3:-3}
limit=${BENCH_TIMEOUT:-1800}
corpus=${BENCH_CORPUS:-$root/../shared/corpus/html/readability}
port=8081

[[ $(id -u) == 0 ]] || { echo "bench/fetch: needs root (the test network)" >&2; exit 77; }
[[ -x $build/bin/quorvel && -x $build/bin/quorvel-pdf-reader ]] || {
  echo "build first: ninja -C $build quorvel quorvel-pdf-reader" >&2; exit 1; }
[[ -d $corpus ]] || { echo "no corpus at $corpus (set BENCH_CORPUS)" >&2; exit 1; }
if [[ ! -d $here/node_modules/@modelcontextprotocol/sdk ]]; then
  (cd "$here" && npm ci --no-audit --no-fund >/dev/null)
fi

work=$(mktemp -d -t qv-bench-fetch.XXXXXX)
started_net=0
sites_pid=
cleanup() {
  [[ -n ${BENCH_OUT:-} && -f $work/report.json ]] && cp "$work/report.json" "$BENCH_OUT" || true
  [[ -n $sites_pid ]] && kill "$sites_pid" 2>/dev/null || true
  [[ $started_net == 1 ]] && "$root/tests/testnet/testnet.sh" down || true
  rm -rf "$work"
}
trap cleanup EXIT

# The pages: real ones from 320 KB to 945 KB of HTML.
names=(qq pixnet nytimes-4 breitbart nytimes-5)
args=()
for n in "${names[@]}"; do args+=("$n=$corpus/$n/source.html"); done
python3 "$here/make_pages.py" "$work/pages" "${args[@]}"
pages=$(printf '%s.html,' "${names[@]}"); pages=${pages%,}

if ! "$root/tests/testnet/testnet.sh" status >/dev/null 2>&1; then
  "$root/tests/testnet/testnet.sh" up
  started_net=1
fi
ip netns exec qv-sites python3 "$root/tests/testnet/webserver.py" \
  --listen "198.51.100.10:$port" --fixtures "$work/pages" >"$work/sites.log" 2>&1 </dev/null &
sites_pid=$!

export BENCH_PAGES=$work/pages
timeout --kill-after=10 "$limit" "$root/tests/testnet/run-in-client.sh" bash -s \
  "$here" "$build/bin/quorvel" "$work" "$port" "$pages" "$runs" "$peer_runs" <<'INNER'
set -euo pipefail
here=$1 quorvel=$2 work=$3 port=$4 pages=$5 runs=$6 peer_runs=$7
# The loopback copy for mcp-fetch-server, in this namespace only.
python3 "$here/../../tests/testnet/webserver.py" --listen "127.0.0.1:$port" \
  --fixtures "$work/pages" >"$work/loopback.log" 2>&1 </dev/null &
lo_pid=$! node_pid=
trap 'kill $lo_pid $node_pid 2>/dev/null || true' EXIT
trap 'exit 143' TERM INT
for _ in $(seq 100); do
  grep -q listening "$work/loopback.log" 2>/dev/null &&
    python3 -c "import socket; socket.create_connection(('site-a.test', $port), 1).close()" 2>/dev/null && break
  sleep 0.1
done
node "$here/bench.mjs" --quorvel "$quorvel" --site "http://site-a.test:$port" \
  --loopback "http://[::ffff:127.0.0.1]:$port" --pages "$pages" --runs "$runs" \
  --peer-runs "$peer_runs" --out "$work/report.json" &
node_pid=$!
wait $node_pid
INNER
