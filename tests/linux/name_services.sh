#!/usr/bin/env bash
# The self-contained quorvel looks host names up with the name services built
# into it alone, whatever the machine's nsswitch.conf names: in a root whose
# nsswitch.conf names a module before files and dns, a web_fetch of a name
# that /etc/hosts holds must find it there (and be refused, for it is
# loopback) without the program opening any NSS module, or any of glibc's
# conversion modules.
#
#   name_services.sh BIN_DIR   (needs root and strace)
set -euo pipefail
bin=${1:?usage: name_services.sh BIN_DIR}
if [[ $(id -u) != 0 ]] || ! command -v strace >/dev/null 2>&1; then
  echo "skipped: needs root and strace"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
mkdir -p "$root/bin" "$root/etc" "$root/proc" "$root/dev"
: >"$root/dev/null"
install -m755 "$bin/quorvel" "$bin/quorvel-pdf-reader" "$root/bin/"
echo '127.0.0.1 qv-nss-check.test' >"$root/etc/hosts"
: >"$root/etc/resolv.conf"
echo 'hosts: qvmodule files dns' >"$root/etc/nsswitch.conf"

# The server's input stays open until the fetch's reply is out: at its end
# the server would cancel the call in flight.
coproc server {
  strace -f -qq -e trace=open,openat,execve -o "$work/trace" \
    unshare --mount --propagation private sh -euc '
      mount -t proc proc "$1/proc"; mount --bind /dev/null "$1/dev/null"; exec chroot "$1" /bin/quorvel -searxng-url http://127.0.0.1:9/' \
    sh "$root"
}
printf '%s\n' \
  '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"nss","version":"1"}}}' \
  '{"jsonrpc":"2.0","method":"notifications/initialized"}' \
  '{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"web_fetch","arguments":{"url":"http://qv-nss-check.test/"}}}' \
  >&"${server[1]}"
reply=""
# Two replies at most; a server that answers neither fails on the bound.
for _ in 1 2; do
  IFS= read -r -t 60 line <&"${server[0]}" || break
  if [[ $line == *'"id":2'* ]]; then reply=$line; break; fi
done
input=${server[1]}
exec {input}>&-
wait "$server_PID" || true

status=0
# Found in /etc/hosts: the guard refuses the address, not the name.
if [[ $reply != *127.0.0.1* ]]; then
  echo "FAIL: the fetch did not resolve qv-nss-check.test through /etc/hosts: ${reply:-no reply}" >&2
  status=1
fi
# Only what the program opened counts, not the tools that started it.
if awk '/execve\("\/bin\/quorvel"/ { started = 1 } started' "$work/trace" | grep -E 'libnss_|gconv' >&2; then
  echo "FAIL: the program opened the modules above" >&2
  status=1
fi
(( status )) || echo "name services: /etc/hosts answered, no module opened"
exit "$status"
