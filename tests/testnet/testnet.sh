#!/usr/bin/env bash
# The project's own small public web, on this machine only.
#
#   testnet.sh up|down|status
#
# Two network namespaces joined by one veth pair and linked to nothing else:
#   qv-sites   the web sites (tests/testnet/webserver.py on every site address)
#   qv-client  where the client under test runs (run-in-client.sh); it has
#              routes to the sites' addresses only and no default route.
# Addresses come from the documentation ranges:
#   198.51.100.1   sites side of the link     198.51.100.2  client side
#   198.51.100.10  site-a.test                198.51.100.11 site-b.test
#   203.0.113.20   site-c.test (routed)       2001:db8:2::30 site-v6.test
#   198.51.100.54  a slow name server (slowdns.py; run-in-client.sh --slow-dns)
# Host names: tests/testnet/hosts, mounted over /etc/hosts by run-in-client.sh.
# Idempotent; every wait is bounded. Needs root.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
NS_SITES=qv-sites
NS_CLIENT=qv-client
state=${QUORVEL_TESTNET_STATE:-/run/quorvel-testnet}
listen=(198.51.100.10:80 198.51.100.10:8080 198.51.100.11:80 203.0.113.20:80 "[2001:db8:2::30]:80")

need_root() {
  if [[ $(id -u) != 0 ]]; then echo "testnet: needs root" >&2; exit 77; fi
}

has_ns() { ip netns list | grep -qw "$1"; }

alive() {  # name: true when the program whose pid $state/NAME.pid holds runs
  [[ -f $state/$1.pid ]] && kill -0 "$(cat "$state/$1.pid")" 2>/dev/null
}

answers() {  # host port: true when the site accepts a connection from the client side
  ip netns exec "$NS_CLIENT" python3 - "$1" "$2" <<'PY' 2>/dev/null
import socket, sys
socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=0.5).close()
PY
}

status() {
  has_ns "$NS_SITES" && has_ns "$NS_CLIENT" && alive webserver && alive slowdns && answers 198.51.100.10 80 &&
    answers 203.0.113.20 80 && answers 198.51.100.10 443 && [[ -f $state/tls/ca.pem ]]
}

# The TLS sites' keys and certificates, made afresh with every start: a test
# authority (trusted only inside the client namespace, see run-in-client.sh),
# a certificate it signs for secure.test, site-a.test and site-c.test, and a
# self-signed one for site-b.test that nobody trusts.
make_certificates() {
  local dir=$state/tls
  rm -rf "$dir"
  mkdir -p "$dir"
  local key=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  openssl req -x509 "${key[@]}" -keyout "$dir/ca.key" -out "$dir/ca.pem" -days 7 \
    -subj "/CN=quorvel test authority" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    2>/dev/null
  openssl req "${key[@]}" -keyout "$dir/site.key" -out "$dir/site.csr" \
    -subj "/CN=secure.test" 2>/dev/null
  printf '%s\n' "subjectAltName=DNS:secure.test,DNS:site-a.test,DNS:site-c.test" \
    "basicConstraints=CA:FALSE" "extendedKeyUsage=serverAuth" >"$dir/site.ext"
  openssl x509 -req -in "$dir/site.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" \
    -CAcreateserial -out "$dir/site.pem" -days 7 -extfile "$dir/site.ext" 2>/dev/null
  openssl req -x509 "${key[@]}" -keyout "$dir/untrusted.key" -out "$dir/untrusted.pem" \
    -days 7 -subj "/CN=site-b.test" -addext "subjectAltName=DNS:site-b.test" 2>/dev/null
}

down() {
  local name pid
  for name in webserver slowdns; do
    if alive "$name"; then
      pid=$(cat "$state/$name.pid")
      kill "$pid" 2>/dev/null || true
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -9 "$pid" 2>/dev/null || true
    fi
    rm -f "$state/$name.pid"
  done
  rm -rf "$state/tls"
  # Deleting a namespace deletes its end of the veth pair, and with it the pair.
  has_ns "$NS_CLIENT" && ip netns del "$NS_CLIENT"
  has_ns "$NS_SITES" && ip netns del "$NS_SITES"
  return 0
}

up() {
  if status; then return 0; fi
  down
  mkdir -p "$state"
  ip netns add "$NS_SITES"
  ip netns add "$NS_CLIENT"
  ip link add qv-c0 netns "$NS_CLIENT" type veth peer name qv-s0 netns "$NS_SITES"
  for ns in "$NS_SITES" "$NS_CLIENT"; do ip -n "$ns" link set lo up; done

  ip -n "$NS_SITES" addr add 198.51.100.1/24 dev qv-s0
  ip -n "$NS_SITES" addr add 2001:db8:1::1/64 dev qv-s0 nodad
  for a in 198.51.100.10/32 198.51.100.11/32 198.51.100.54/32 203.0.113.20/32; do
    ip -n "$NS_SITES" addr add "$a" dev lo
  done
  ip -n "$NS_SITES" addr add 2001:db8:2::30/128 dev lo
  ip -n "$NS_SITES" link set qv-s0 up

  ip -n "$NS_CLIENT" addr add 198.51.100.2/24 dev qv-c0
  ip -n "$NS_CLIENT" addr add 2001:db8:1::2/64 dev qv-c0 nodad
  ip -n "$NS_CLIENT" link set qv-c0 up
  # Only the sites' ranges are reachable; there is no default route.
  ip -n "$NS_CLIENT" route add 203.0.113.0/24 via 198.51.100.1
  ip -n "$NS_CLIENT" -6 route add 2001:db8:2::/64 via 2001:db8:1::1

  make_certificates
  local tls=$state/tls
  args=(--tls "198.51.100.10:443,$tls/site.pem,$tls/site.key"
        --tls "198.51.100.11:443,$tls/untrusted.pem,$tls/untrusted.key"
        --tls "203.0.113.20:443,$tls/site.pem,$tls/site.key,tls1.1")
  for l in "${listen[@]}"; do args+=(--listen "$l"); done
  ip netns exec "$NS_SITES" setsid python3 "$here/webserver.py" "${args[@]}" \
    >"$state/webserver.log" 2>&1 </dev/null &
  echo $! >"$state/webserver.pid"
  ip netns exec "$NS_SITES" setsid python3 "$here/slowdns.py" --listen 198.51.100.54:53 \
    >"$state/slowdns.log" 2>&1 </dev/null &
  echo $! >"$state/slowdns.pid"
  for _ in $(seq 100); do
    if answers 198.51.100.10 80 && answers 203.0.113.20 80 && answers 198.51.100.10 443 &&
       grep -q '^listening' "$state/slowdns.log"; then
      return 0
    fi
    sleep 0.1
  done
  echo "testnet: web server or name server did not come up; see $state/webserver.log, slowdns.log" >&2
  down
  return 1
}

case "${1:-}" in
  up) need_root; up ;;
  down) need_root; down ;;
  status)
    need_root
    if status; then
      echo "testnet: up"
      ip -n "$NS_CLIENT" route show
      ip -n "$NS_CLIENT" -6 route show
    else
      echo "testnet: down"; exit 1
    fi ;;
  *) echo "usage: $0 up|down|status" >&2; exit 2 ;;
esac
