#!/usr/bin/env bash
# Time to read a 10 MiB body from the test network through the guarded client
# against the curl command-line tool reading the same address, and peak
# memory while 4 such reads run at once. Needs root (the test network).
#
#   bench/http/run.sh [BUILD_DIR] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
runs=${2:-10}
bin=$build/bench/http/http_read_bench
url=http://site-a.test/bytes/10485760
[[ -x $bin ]] || { echo "build http_read_bench first (ninja -C $build http_read_bench)" >&2; exit 1; }

exec "$root/tests/testnet/run-in-client.sh" bash -s "$bin" "$url" "$runs" <<'INNER'
set -euo pipefail
bin=$1 url=$2 runs=$3
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
wall() {  # CMD...: prints "seconds peak_kb" (also when CMD fails)
  # Seconds from the shell's clock (time(1) counts only hundredths).
  local start=$EPOCHREALTIME end
  /usr/bin/time -f "%M" -o /tmp/qv-bench-time.$$ "$@" >/dev/null 2>&1 || true
  end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" -v kb="$(tail -n 1 /tmp/qv-bench-time.$$)" \
    'BEGIN { printf "%.4f %s\n", b - a, kb }'
  rm -f /tmp/qv-bench-time.$$
}
"$bin" "$url" >/dev/null; curl -s -o /dev/null "$url"  # warm up
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{ if (b>0) printf "%.2f", a/b; else print "n/a" }'; }
out=$(mktemp)
ours=() devnull=() tofile=()
for _ in $(seq "$runs"); do
  ours+=("$(wall "$bin" "$url" | cut -d' ' -f1)")
  devnull+=("$(wall curl -s --compressed -o /dev/null "$url" | cut -d' ' -f1)")
  tofile+=("$(wall curl -s --compressed -o "$out" "$url" | cut -d' ' -f1)")
done
rm -f "$out"
o=$(printf '%s\n' "${ours[@]}" | median)
d=$(printf '%s\n' "${devnull[@]}" | median)
f=$(printf '%s\n' "${tofile[@]}" | median)
echo "10 MiB read, median of $runs runs (whole process): guarded client ${o}s (body kept in memory)"
echo "  curl CLI to /dev/null ${d}s: ratio $(ratio "$o" "$d"); curl CLI to a file ${f}s: ratio $(ratio "$o" "$f") (goal < 1.1)"
read -r secs kb < <(wall "$bin" "$url" 4)
echo "4 concurrent 10 MiB reads: ${secs}s, peak RSS $((kb / 1024)) MiB (goal < $((4 * 10 + 20)) MiB)"
read -r secs kb < <(wall "$bin" "http://site-a.test/gzip-bomb" 1)
echo "gzip bomb (64 MiB when inflated; refused at the 10 MiB limit): peak RSS $((kb / 1024)) MiB"
INNER
