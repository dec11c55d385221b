#!/bin/sh
# Peak memory of one web_fetch read after its retrieval, for each page shape
# of read_cost.cpp (about 10 MB each), one process per read.
#   bench/fetch/read_cost.sh BUILD_DIR [SHAPE...]
set -eu
bin="$1/bench/fetch/read_cost"
shift
[ $# -gt 0 ] || set -- links links-p links-li short-links ragged-table paragraphs html-cp1252 json-ld-objects text-blocks cp1252 json-deep json-wide
for shape in "$@"; do
  "$bin" "$shape"
done
# Where the pages stay small enough to parse whole: short relative links
# under a final address of 20 000 bytes, and a ragged table.
READ_COST_BYTES=1100000 "$bin" short-links "https://bench.example/$(printf '%020000d' 0)"
READ_COST_BYTES=280000 "$bin" ragged-table
