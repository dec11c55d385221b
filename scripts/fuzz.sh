#!/usr/bin/env bash
# The libFuzzer build and its campaign (clang from Debian; see README, "Fuzzing").
#
#   scripts/fuzz.sh build [TARGET...]        configure build-fuzz, build the targets (default: all)
#   scripts/fuzz.sh run TARGET SECONDS [ARG...]
#                                            fuzz TARGET for SECONDS at the lowest priority,
#                                            growing build-fuzz/corpus/TARGET from the stored corpus
#   scripts/fuzz.sh merge TARGET             minimise the grown and stored corpora into
#                                            fuzz/corpus/TARGET.tar.xz
#   scripts/fuzz.sh add TARGET FILE...       store FILEs (e.g. regression-NAME) in TARGET's corpus
#   scripts/fuzz.sh pack TARGET DIR          store DIR's files as TARGET's corpus
#   scripts/fuzz.sh check                    quick CI check that the build is instrumented,
#                                            the parser's sources included
#   scripts/fuzz.sh list                     the fuzz targets
#   scripts/fuzz.sh report                   this tree's runs per target, as a table
#                                            for fuzz/CAMPAIGN.md
# FUZZ_BUILD=0 skips the build step of `run` (parallel runs of a built tree).
#
# In build-fuzz every library is compiled with coverage, AddressSanitizer and
# UndefinedBehaviorSanitizer instrumentation (QUORVEL_FUZZ=ON), so a target
# sees the code it tests; so is the HTML5 parser, which the project builds
# from source (src/gumbo). Debian's libraries (RE2, ICU, poppler, ...) are
# linked as they come and are not instrumented.
#
# A target's stored corpus is one archive, fuzz/corpus/TARGET.tar.xz; building
# the target unpacks it into build-fuzz/fuzz/corpus/TARGET (cmake/Fuzz.cmake).
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")/.."
dir=build-fuzz
stored=$dir/fuzz/corpus
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1

# The `cov:` counter url_parse reaches over its stored corpus must reach
# this. Measured with clang 14 over the corpus of the first campaign: 117
# with only the target's own file instrumented, 1 265 with every library
# instrumented (106 and 864 over the corpus before it).
min_url_parse_cov=400
# The HTML5 parser is built by the project and instrumented with it:
# html_read reaches cov 9 995 over its stored corpus so, 5 806 with the
# parser's sources left uninstrumented (clang 14), and its coverage must
# name the parser's tokenizer and tree builder.
min_html_read_cov=8000
parser_functions=(gumbo_lex handle_in_body)

usage() {
  sed -n '2,26p' "$0" >&2
  exit 2
}

# A path given on the command line, relative to where the script was started.
from_caller() {
  if [[ $1 == /* ]]; then echo "$1"; else echo "$caller/$1"; fi
}

configure() {
  [[ -f $dir/build.ninja ]] && return
  CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_FUZZ=ON \
    -DQUORVEL_BENCH=OFF "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -gline-tables-only" \
    "-DCMAKE_C_FLAGS_RELEASE=-O1 -gline-tables-only" >/dev/null
}

targets() {
  configure
  ctest --test-dir "$dir" -N -R '_replay$' | sed -n 's/^ *Test *#[0-9]*: \(.*\)_replay$/\1/p'
}

binary() {
  find "$dir/src" -type f -name "$1" -perm -u+x | head -n 1
}

dict_args() {
  local dict
  case $1 in
    html_*) dict=fuzz/dict/html.dict ;;
    mcp_*|json_*|searxng_*) dict=fuzz/dict/json.dict ;;
    pdf_document) dict=fuzz/dict/pdf.dict ;;
    *) return 0 ;;
  esac
  echo "-dict=$dict"
}

build() {
  configure
  local list=("$@")
  (( ${#list[@]} )) || mapfile -t list < <(targets)
  cmake --build "$dir" -j "${JOBS:-2}" --target "${list[@]}"
}

# Appends "TARGET cpu_seconds wall_seconds executions cov ft" of each run to
# build-fuzz/campaign.log, the figures fuzz/CAMPAIGN.md sums up.
run() {
  local target=$1 seconds=$2; shift 2
  [[ ${FUZZ_BUILD:-1} == 0 ]] || build "$target"
  local work=$dir/corpus/$target log cpu execs final
  mkdir -p "$work" "$dir/artifacts/$target" "$dir/logs"
  log=$dir/logs/$target-$(date +%Y%m%d-%H%M%S).log
  # The fuzzer's own CPU time misses what its children's children use (the
  # reader processes of pdf_document's fork server); where a cpuacct cgroup
  # can be made, the run's whole process tree is counted instead.
  local group=/sys/fs/cgroup/cpuacct/quorvel-fuzz-$$
  mkdir "$group" 2>/dev/null || group=
  ( [[ -z $group ]] || echo "$BASHPID" >"$group/cgroup.procs"
    exec nice -n 19 /usr/bin/time -f 'cpu_seconds %U %S %e' -a -o "$log.time" \
      "$(binary "$target")" $(dict_args "$target") -max_total_time="$seconds" \
      -rss_limit_mb=2048 -timeout=30 -max_len=65536 -print_final_stats=1 \
      -artifact_prefix="$dir/artifacts/$target/" "$@" "$work" "$stored/$target" ) >"$log" 2>&1 || true
  cpu=$(awk '/^cpu_seconds/ {printf "%.0f %.0f", $2 + $3, $4}' "$log.time")
  if [[ -n $group ]]; then
    cpu="$(awk '{printf "%.0f", $1 / 1e9}' "$group/cpuacct.usage") ${cpu#* }"
    rmdir "$group" 2>/dev/null || true
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  final=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -n 1 | awk '{print $2, $4}')
  echo "$target ${cpu:-0 0} ${execs:-0} ${final:-0 0}" | tee -a "$dir/campaign.log"
  # Slow units (over 10 s) on a busy machine are not findings; timeouts are.
  if grep -E '^==[0-9]+==ERROR|^SUMMARY|deadly signal|Test unit written' "$log" | grep -q -v slow-unit; then
    echo "finding: see $log and $dir/artifacts/$target" >&2
    return 1
  fi
}

# Writes the files under DIR as fuzz/corpus/TARGET.tar.xz. The same inputs
# always give the same bytes (sorted names, no times, owners or modes of this
# machine), so re-packing an unchanged corpus changes nothing in git.
pack() {
  local target=$1 src=$2 archive=fuzz/corpus/$1.tar.xz
  [[ -d $src ]] && [[ -n $(find "$src" -type f -print -quit) ]] ||
    { echo "no inputs in $src: not packing $archive" >&2; return 1; }
  (cd "$src" && find . -type f -printf '%P\0' | LC_ALL=C sort -z |
     tar --mtime=@0 --owner=0 --group=0 --numeric-owner --mode=0644 --format=gnu \
         --null --verbatim-files-from -T - -cf - | xz -9e -T1) >"$archive.tmp"
  mv "$archive.tmp" "$archive"
  echo "$archive: $(find "$src" -type f | wc -l) inputs"
}

# The stored corpus of TARGET, unpacked from its archive (as fresh as it is).
unpack() {
  configure
  cmake --build "$dir" --target "$1_corpus" >/dev/null
}

add() {
  local target=$1 work file; shift
  unpack "$target"
  work=$(mktemp -d)
  cp -R "$stored/$target/." "$work/"
  for file; do cp -- "$(from_caller "$file")" "$work/"; done
  pack "$target" "$work"
  rm -rf "$work"
  unpack "$target"
}

merge() {
  local target=$1 fresh
  build "$target"
  fresh=$(mktemp -d)
  "$(binary "$target")" -merge=1 -rss_limit_mb=2048 -timeout=30 $(dict_args "$target") \
    "$fresh" "$stored/$target" "$dir/corpus/$target"
  # Regression inputs keep their names and stay, whatever their coverage.
  find "$stored/$target" -maxdepth 1 -name 'regression-*' -exec cp {} "$fresh/" \;
  pack "$target" "$fresh"
  rm -rf "$fresh"
  unpack "$target"
}

check() {
  build url_parse html_read
  local cov report f options
  cov=$("$(binary url_parse)" -runs=0 "$stored/url_parse" 2>&1 |
        sed -n 's/.*INITED cov: \([0-9]*\).*/\1/p' | tail -n 1)
  if [[ -z $cov ]] || (( cov < min_url_parse_cov )); then
    echo "fuzz build is blind: url_parse reaches cov ${cov:-?} over its corpus (needs $min_url_parse_cov)" >&2
    return 1
  fi
  echo "fuzz build instrumented: url_parse reaches cov $cov over its corpus (needs $min_url_parse_cov)"
  # The coverage names its functions through llvm-symbolizer, which only the
  # llvm package installs; without it binutils' addr2line (there with g++)
  # must be named, or no function is printed at all.
  options=${ASAN_OPTIONS:-}
  if ! command -v llvm-symbolizer >/dev/null; then
    options+=${options:+:}allow_addr2line=1:external_symbolizer_path=$(command -v addr2line)
  fi
  report=$(ASAN_OPTIONS=$options "$(binary html_read)" -runs=0 -print_coverage=1 "$stored/html_read" 2>&1)
  cov=$(sed -n 's/.*INITED cov: \([0-9]*\).*/\1/p' <<<"$report" | tail -n 1)
  if [[ -z $cov ]] || (( cov < min_html_read_cov )); then
    echo "fuzz build is blind to the parser: html_read reaches cov ${cov:-?} over its corpus (needs $min_html_read_cov)" >&2
    return 1
  fi
  for f in "${parser_functions[@]}"; do
    if ! grep -q "^COVERED_FUNC: .* $f " <<<"$report"; then
      echo "fuzz build is blind to the parser: html_read's coverage does not reach $f" >&2
      return 1
    fi
  done
  echo "fuzz build instrumented: html_read reaches cov $cov over its corpus (needs $min_html_read_cov)" \
       "and the parser's ${parser_functions[*]}"
}

report() {
  echo "| Target | CPU s | Wall s | Executions | Final cov | Final ft |"
  echo "|---|---:|---:|---:|---:|---:|"
  awk '{ cpu[$1] += $2; wall[$1] += $3; execs[$1] += $4; cov[$1] = $5; ft[$1] = $6 }
       END { for (t in cpu) printf "| %s | %d | %d | %d | %d | %d |\n", t, cpu[t], wall[t], execs[t], cov[t], ft[t] }' \
    "$dir/campaign.log" | sort
}

case ${1:-} in
  build) shift; build "$@" ;;
  run) shift; run "$@" ;;
  merge) shift; merge "$@" ;;
  add) shift; (( $# >= 2 )) || usage; add "$@" ;;
  pack) shift; (( $# == 2 )) || usage; pack "$1" "$(from_caller "$2")" ;;
  check) check ;;
  list) targets ;;
  report) report ;;
  *) usage ;;
esac
