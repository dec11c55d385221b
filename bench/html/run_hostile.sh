#!/bin/sh
# CPU time and peak memory of the HTML readers on the hostile pages (about
# 10 MiB each) and on the largest corpus page, with the page rendering and
# with the main-content reader side by side.
#   bench/html/run_hostile.sh BUILD_DIR [LARGEST_PAGE]
set -eu
bin="$1/bench/html/html_hostile"
for kind in divs bold tables list-items reopen spans-end-tags attributes text json-ld json-ld-deep; do
  /usr/bin/time -f "$kind, page: %U s user, %S s system, %M KiB peak" "$bin" "$kind" > /dev/null
  /usr/bin/time -f "$kind, main: %U s user, %S s system, %M KiB peak" "$bin" --main "$kind" > /dev/null
done
if [ $# -gt 1 ]; then
  /usr/bin/time -f "$2, page: %U s user, %S s system, %M KiB peak" "$bin" "$2" > /dev/null
  /usr/bin/time -f "$2, main: %U s user, %S s system, %M KiB peak" "$bin" --main "$2" > /dev/null
fi
