#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, only
# when one is missing. Usage: scripts/setup.sh [--test]
set -euo pipefail

packages=(g++ cmake ninja-build pkg-config libcurl4-openssl-dev libgumbo-dev
          libre2-dev libpoppler-cpp-dev libpsl-dev libutf8proc-dev nlohmann-json3-dev
          libssl-dev zlib1g-dev libgtest-dev libidn2-dev)
if [[ "${1:-}" == "--test" ]]; then
  # Tests also need: Google Benchmark, clang for the fuzz targets' replay,
  # node for the MCP client, python3 for the test web servers, and the
  # network-namespace tools for the test network with its proxy (tinyproxy),
  # and haproxy for the load-balancer suite (its own process; the service
  # the package sets up is not used).
  packages+=(libbenchmark-dev clang libclang-rt-dev python3 iproute2 util-linux
             curl ca-certificates openssl ccache tinyproxy-bin haproxy)
  # A node that came from elsewhere brings its own npm; Debian's would conflict.
  command -v node >/dev/null 2>&1 || packages+=(nodejs)
  command -v npm >/dev/null 2>&1 || packages+=(npm)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if (( ${#missing[@]} )); then
  echo "installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi
