#!/usr/bin/env bash
# Installs those of the Debian packages named that are not installed yet
# (nodejs and npm count as present when their command is, whichever way it
# came). Usage: scripts/install-missing.sh PACKAGE...
set -euo pipefail
missing=()
for p in "$@"; do
  case $p in nodejs|npm) command -v "${p/nodejs/node}" >/dev/null 2>&1 && continue ;; esac
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
(( ${#missing[@]} )) || exit 0
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
echo "installing: ${missing[*]}" >&2
# dpkg's progress (thousands of lines) goes to a log, shown when it fails.
log=$(mktemp)
apt-get install -y -qq --no-install-recommends "${missing[@]}" >"$log" 2>&1 ||
  { tail -40 "$log" >&2; rm -f "$log"; exit 1; }
rm -f "$log"
