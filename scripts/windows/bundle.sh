#!/usr/bin/env bash
# Packs the Windows build into its release set, in BUILD_DIR:
#   quorvel-windows-x64.mcpb  the MCP bundle of bin/quorvel.exe and
#                             bin/quorvel-pdf-reader.exe
#   server.json               the registry entry: packaging/windows/server.json
#                             (the template) with the bundle's SHA-256
#   SHA256SUMS                the hashes of the bundle, its programs, the entry
#                             and (when there) debian-sources.txt, which
#                             build-windows.sh writes
#
# Usage: scripts/windows/bundle.sh [--template FILE] [--tools-from PROGRAM] BUILD_DIR
#
# The manifest is packaging/windows/manifest.template.json with the version
# and the tools (names and descriptions) that the server itself announces:
# quorvel.exe asked under wine, or PROGRAM (the Linux build's bin/quorvel
# answers the same). The MCP bundle CLI pinned by packaging/windows/
# package-lock.json validates the manifest and packs the files (staged in
# BUILD_DIR/mcpb-stage); the bundle's entry timestamps are then fixed, so
# the same files give the same bundle. A validation error, or a template
# whose version or download address is not the server's, fails the run.
set -euo pipefail

usage() { sed -n 's/^# Usage: //p' "$0" >&2; exit 2; }
template="" tools_from=""
while (( $# )); do
  case $1 in
    --template) template=${2:?}; shift ;;
    --tools-from) tools_from=${2:?}; shift ;;
    -h|--help) usage ;;
    -*) echo "bundle.sh: unknown option $1" >&2; usage ;;
    *) break ;;
  esac
  shift
done
(( $# == 1 )) || usage
build_dir=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
pkg=$root/packaging/windows
template=${template:-$pkg/server.json}
bundle=$build_dir/quorvel-windows-x64.mcpb
stage=$build_dir/mcpb-stage

for exe in quorvel.exe quorvel-pdf-reader.exe; do
  [[ -f $build_dir/bin/$exe ]] || { echo "bundle.sh: $build_dir/bin/$exe is missing" >&2; exit 1; }
done
if [[ -n $tools_from ]]; then
  server=("$tools_from")
else
  command -v wine >/dev/null || { echo "bundle.sh: wine is needed to ask quorvel.exe for its tools (or give --tools-from)" >&2; exit 1; }
  server=(wine "$build_dir/bin/quorvel.exe")
fi

# The CLI, installed again only when the lock file changed.
if ! cmp -s "$pkg/package-lock.json" "$pkg/node_modules/.installed-lock.json"; then
  (cd "$pkg" && npm ci --no-audit --no-fund >&2)
  cp "$pkg/package-lock.json" "$pkg/node_modules/.installed-lock.json"
fi
mcpb() { node "$pkg/node_modules/@anthropic-ai/mcpb/dist/cli/cli.js" "$@"; }

# The staged files carry fixed permissions: the packer records them.
rm -rf "$stage" "$bundle" "$build_dir/server.json" "$build_dir/SHA256SUMS"
mkdir -p "$stage/server"
install -m 0755 "$build_dir/bin/quorvel.exe" "$build_dir/bin/quorvel-pdf-reader.exe" "$stage/server/"
node "$pkg/bundle.mjs" manifest "$pkg/manifest.template.json" "$stage/manifest.json" "${server[@]}"
chmod 0644 "$stage/manifest.json"

mcpb validate "$stage/manifest.json" >&2
mcpb pack "$stage" "$bundle" >&2
node "$pkg/bundle.mjs" normalize "$bundle"
node "$pkg/bundle.mjs" server-json "$template" "$bundle" "$build_dir/server.json"

sums=(quorvel-windows-x64.mcpb server.json bin/quorvel.exe bin/quorvel-pdf-reader.exe)
[[ -f $build_dir/debian-sources.txt ]] && sums+=(debian-sources.txt)
(cd "$build_dir" && sha256sum "${sums[@]}" >SHA256SUMS)
echo "$bundle: $(stat -c %s "$bundle") bytes"
