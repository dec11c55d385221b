#!/usr/bin/env bash
# Installs what is missing, builds in release mode and runs quorvel with the
# given arguments (the MCP host talks to it over stdin/stdout).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh >&2
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >&2
cmake --build build --target quorvel quorvel-pdf-reader >&2
exec build/bin/quorvel "$@"
