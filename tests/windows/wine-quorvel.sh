#!/usr/bin/env bash
# Runs the Windows build's quorvel.exe under wine with the arguments given,
# for the end-to-end suites (QUORVEL_BIN=tests/windows/wine-quorvel.sh).
# QUORVEL_WINDOWS_BIN names the folder of the .exe (default: build-windows/bin).
#
# wine's sockets are made by its wineserver, in the wineserver's network
# namespace, so inside the test network (QUORVEL_TESTNET=1) the programs use
# a wine prefix of their own, whose wineserver starts inside that namespace.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${QUORVEL_WINDOWS_BIN:-$here/../../build-windows/bin}
export WINEDEBUG=${WINEDEBUG:--all}
if [[ ${QUORVEL_TESTNET:-} == 1 ]]; then
  export WINEPREFIX=${QUORVEL_WINE_TESTNET_PREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvel/wine-testnet}
fi
exec wine "$bin/quorvel.exe" "$@"
