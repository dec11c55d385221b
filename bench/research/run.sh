#!/usr/bin/env bash
# web_news_research speed and memory on the test network (needs root):
# server CPU time of a call with 4 queries and 40 candidates against real
# corpus pages that answer at once, beside the CPU time of reading the same
# pages through web_fetch; wall time when every page answers after 200 ms
# (goal: within 10% of ceil(40/4) x 200 ms = 2000 ms); peak RSS; and ten
# calls at once. See bench.py for the measurements.
#
#   flock /tmp/quorvel-testnet.lock bench/research/run.sh BUILD_DIR [RUNS]
#
# Pages: the first 40 news pages of the shared corpus
# (../shared/corpus/html/news beside the repository), served by an extra
# tests/testnet/webserver.py on site-a.test:8082. Everything started here is
# stopped on exit, and the test network is taken down again if this script
# brought it up. BENCH_OUT=FILE keeps the numbers (JSON).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:?usage: bench/research/run.sh BUILD_DIR [RUNS]}
build=$(cd "$build" && pwd)
runs=${2:-5}
corpus=${BENCH_CORPUS:-$root/../shared/corpus/html/news}
port=8082

[[ $(id -u) == 0 ]] || { echo "bench/research: needs root (the test network)" >&2; exit 77; }
[[ -x $build/bin/quorvel ]] || { echo "build first: ninja -C $build quorvel" >&2; exit 1; }
[[ -d $corpus/html ]] || { echo "no corpus at $corpus (set BENCH_CORPUS)" >&2; exit 1; }

work=$(mktemp -d -t qv-bench-research.XXXXXX)
started_net=0
sites_pid=
cleanup() {
  [[ -n $sites_pid ]] && kill "$sites_pid" 2>/dev/null || true
  [[ $started_net == 1 ]] && "$root/tests/testnet/testnet.sh" down || true
  rm -rf "$work"
}
trap cleanup EXIT

# The pages and their titles (where the corpus gives one) as search titles.
mkdir -p "$work/pages"
python3 - "$corpus" "$work/pages" <<'PY'
import json, os, shutil, sys
corpus, out = sys.argv[1], sys.argv[2]
expect = json.load(open(os.path.join(corpus, "expectations.json")))
names = sorted(n for n in os.listdir(os.path.join(corpus, "html")) if n.endswith(".html"))[:40]
titles = {}
for n in names:
    shutil.copyfile(os.path.join(corpus, "html", n), os.path.join(out, n))
    titles[n] = (expect.get("html/" + n) or {}).get("title") or ""
json.dump(titles, open(os.path.join(out, "titles.json"), "w"))
PY

if ! "$root/tests/testnet/testnet.sh" status >/dev/null 2>&1; then
  "$root/tests/testnet/testnet.sh" up
  started_net=1
fi
ip netns exec qv-sites python3 "$root/tests/testnet/webserver.py" \
  --listen "198.51.100.10:$port" --fixtures "$work/pages" >"$work/sites.log" 2>&1 </dev/null &
sites_pid=$!
for _ in $(seq 100); do grep -q listening "$work/sites.log" 2>/dev/null && break; sleep 0.1; done

out=${BENCH_OUT:-$work/report.json}
"$root/tests/testnet/run-in-client.sh" timeout --kill-after=10 1200 \
  python3 "$here/bench.py" --quorvel "$build/bin/quorvel" --site "http://site-a.test:$port" \
  --pages "$work/pages" --runs "$runs" --out "$out"
