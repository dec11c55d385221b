#!/usr/bin/env bash
# Runs the Windows build's quorvel.exe under wine with the arguments given,
# for the end-to-end suites (QUORVEL_BIN=tests/windows/wine-quorvel.sh).
# QUORVEL_WINDOWS_BIN names the folder of the .exe (default: build-windows/bin).
#
# wine's sockets are made by its wineserver, in the wineserver's network
# namespace, so inside another network namespace than the machine's (the test
# network's client) the programs use a wine prefix of their own, whose
# wineserver starts inside that namespace. It sits beside ~/.wine rather
# than in a cache shared with other runs: two wineservers must never serve
# one prefix. The namespace is read from the
# system rather than from the environment, which MCP clients do not pass on:
# `ip netns identify` names it when it is one of the named namespaces (the
# test network's are), and prints nothing in the machine's own. (Comparing
# with process 1's namespace fails where that is not readable, as in
# containers, and would send every program to the test network's prefix.)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${QUORVEL_WINDOWS_BIN:-$here/../../build-windows/bin}
export WINEDEBUG=${WINEDEBUG:--all}
if [[ -n $(ip netns identify 2>/dev/null) ]]; then
  export WINEPREFIX=$HOME/.wine-testnet
fi
exec wine "$bin/quorvel.exe" "$@"
