#!/usr/bin/env bash
# Runs a command of this checkout inside a Debian bookworm root made for the
# run, as on a fresh machine: nothing installed on this machine can help it.
#
#   scripts/fresh-root.sh [--keep DIR] [CMD [ARGS...]]
#                                  (default CMD: scripts/test.sh; needs root)
#   scripts/fresh-root.sh --mirror prints the archive roots are made from
#
# The root is made with debootstrap (minbase) from this machine's own Debian
# sources, given this machine's package-client settings, certificate bundle,
# /etc/hosts and /etc/resolv.conf, so it reaches the registries exactly as the
# machine does. The checkout is mounted at the same path inside it, and the
# command runs there as root with HOME=/root. Only caches come in from
# outside, all kept under $QUORVEL_CACHE (default ~/.cache/quorvel): the
# downloaded packages, the npm cache, ccache, node and the Windows
# dependency prefix. The root is removed when the command ends; its exit
# status is the command's.
#
# QUORVEL_ROOTS names the folder the root is made in (default /var/tmp).
# With --keep DIR the root is DIR: made there when it is not yet, and kept
# afterwards with what the command installed, for working in it again.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
keep="" print_mirror=""
if [[ ${1:-} == --mirror ]]; then print_mirror=1; shift; fi
if [[ ${1:-} == --keep ]]; then keep=${2:?--keep needs a folder}; shift 2; fi
(( $# )) || set -- scripts/test.sh
if [[ $(id -u) != 0 ]]; then
  echo "fresh-root: needs root (debootstrap, mounts, chroot)" >&2
  exit 1
fi
cache=${QUORVEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvel}
roots=${QUORVEL_ROOTS:-/var/tmp}
suite=bookworm
log() { echo "fresh-root: $*" >&2; }

# This machine's apt sources for the suite (one-line and deb822 forms), and
# the archive debootstrap takes the base system from: the first of them.
machine_sources() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $f ]] || continue
    awk -v s="$suite" '$1 == "deb" || $1 == "deb-src" {
        for (i = 2; i <= NF; ++i) if ($i !~ /^\[/ && $i !~ /\]$/) break
        if ($(i + 1) ~ "^" s "(-updates|-security|-backports)?$") print }' "$f"
  done
}
machine_deb822() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f $f ]] || continue
    # Stanzas are separated by blank lines; keep those of the suite.
    awk -v s="$suite" 'BEGIN { RS = ""; ORS = "\n\n" }
      { if ($0 ~ "(^|\n)Suites:[^\n]*[ \t]" s "([ \t\n-]|$)") print }' "$f"
  done
}
mirror=$(machine_sources | awk '$1 == "deb" { for (i = 2; i <= NF; ++i) if ($i !~ /^\[/ && $i !~ /\]$/) { print $i; exit } }')
if [[ -z $mirror ]]; then
  mirror=$(machine_deb822 | awk '/^URIs:/ && !/security/ { print $2; exit }')
fi
[[ -n $mirror ]] || { log "this machine's apt sources name no $suite archive"; exit 1; }
if [[ -n $print_mirror ]]; then echo "$mirror"; exit 0; fi

command -v debootstrap >/dev/null 2>&1 || {
  log "installing debootstrap"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >&2 ||
    { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >&2; }
}

mkdir -p "$cache/debootstrap" "$cache/apt-archives" "$cache/npm" "$cache/ccache" "$roots"
if [[ -n $keep ]]; then
  mkdir -p "$keep"
  root=$(cd "$keep" && pwd)
else
  root=$(mktemp -d "$roots/quorvel-root.XXXXXX")
fi
chmod 755 "$root"
started=$SECONDS

# The root's package folder is its own (apt locks it for a whole install,
# and runs beside this one would fail on that lock), filled from the cache
# at the start and giving back what it downloaded at the end: hard links
# where the two share a file system.
share_packages() {  # from-folder to-folder
  local f name
  for f in "$1"/*.deb; do
    [[ -f $f ]] || continue
    name=$(basename "$f")
    [[ -e $2/$name ]] && continue
    ln "$f" "$2/$name" 2>/dev/null ||
      { cp "$f" "$2/.$name.part" && mv "$2/.$name.part" "$2/$name"; } || true
  done
}

cleanup() {
  local status=$?
  # Processes the command left behind (a test server, wine's services) would
  # hold the mounts. A kept root may serve other commands at the same time,
  # whose processes are not this one's to end.
  local pid
  if [[ -z $keep ]]; then
    for pid in $(ls /proc | grep -E '^[0-9]+$'); do
      if [[ $(readlink "/proc/$pid/root" 2>/dev/null) == "$root" ]]; then kill -9 "$pid" 2>/dev/null || true; fi
    done
  fi
  # The mounts die with the command's mount namespace; a mount that outlives
  # it (it should not) would keep rm from the caches behind it.
  if [[ -f $root/.quorvel-root ]]; then
    share_packages "$root/var/cache/quorvel-apt" "$cache/apt-archives"
    log "the root holds $(du -sh --one-file-system --exclude=quorvel-apt "$root" 2>/dev/null |
                          cut -f1) at the end, besides its packages"
  fi
  if [[ -n $keep ]]; then
    :
  elif grep -qF " $root" /proc/self/mounts; then
    log "mounts under $root are still there; leaving it"
  else
    rm -rf --one-file-system "$root"
  fi
  exit "$status"
}
trap cleanup EXIT

make_root() {
  log "making a $suite root in $root from $mirror"
  debootstrap --variant=minbase --cache-dir="$cache/debootstrap" "$suite" "$root" "$mirror" \
    >"$root.log" 2>&1 || { tail -20 "$root.log" >&2; rm -f "$root.log"; exit 1; }
  rm -f "$root.log"

  # The machine's package-client settings: its sources for the suite, apt's
  # configuration, keys and credentials, npm's configuration; its certificate
  # bundle (with any authority it adds) and name service files.
  rm -f "$root/etc/apt/sources.list"
  machine_sources >"$root/etc/apt/sources.list"
  machine_deb822 >"$root/etc/apt/sources.list.d/machine.sources"
  for d in apt.conf.d preferences.d trusted.gpg.d auth.conf.d keyrings; do
    if [[ -d /etc/apt/$d ]]; then
      mkdir -p "$root/etc/apt/$d"
      cp -a "/etc/apt/$d/." "$root/etc/apt/$d/"
    fi
  done
  # Keyrings that the sources name by path.
  { grep -h -o 'Signed-By: */[^ ]*\|signed-by=/[^] ]*' "$root/etc/apt/sources.list" \
      "$root/etc/apt/sources.list.d/machine.sources" 2>/dev/null || true; } | sed 's/.*[:=] *//' | sort -u |
    while read -r key; do
      if [[ -f $key && ! -e $root$key ]]; then install -D -m644 "$key" "$root$key"; fi
    done
  # Downloaded packages are kept in a folder of their own (a setting of the
  # machine may delete them from apt's usual folder after every install).
  echo 'Dir::Cache::Archives "/var/cache/quorvel-apt/";' >"$root/etc/apt/apt.conf.d/99quorvel-cache"
  echo 'Binary::apt::APT::Keep-Downloaded-Packages "true";' >>"$root/etc/apt/apt.conf.d/99quorvel-cache"
  for f in /etc/npmrc /etc/hosts /etc/resolv.conf; do
    if [[ -f $f ]]; then cp -L "$f" "$root$f"; fi
  done
  if [[ -f $HOME/.npmrc ]]; then cp -L "$HOME/.npmrc" "$root/root/.npmrc"; fi
  # Authorities the machine adds survive a later update-ca-certificates.
  if [[ -d /usr/local/share/ca-certificates ]]; then
    mkdir -p "$root/usr/local/share/ca-certificates"
    cp -a /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
  fi
  if [[ -f /etc/ssl/certs/ca-certificates.crt ]]; then
    install -D -m644 /etc/ssl/certs/ca-certificates.crt "$root/etc/ssl/certs/ca-certificates.crt"
  fi
  touch "$root/.quorvel-root"
  log "root made in $(( SECONDS - started )) s, $(du -sh --one-file-system "$root" | cut -f1)"
}

if [[ -n $keep && -f $root/.quorvel-root ]]; then
  log "working in the kept root $root"
else
  make_root
fi
mkdir -p "$root/var/cache/quorvel-apt/partial"
share_packages "$cache/apt-archives" "$root/var/cache/quorvel-apt"

# The environment of a fresh login, with the variables that say how this
# machine reaches the network and which certificates it trusts.
envs=(HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" USER=root LOGNAME=root
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
while IFS='=' read -r name value; do
  case $name in
    http_proxy|https_proxy|no_proxy|all_proxy|HTTP_PROXY|HTTPS_PROXY|NO_PROXY|ALL_PROXY|\
    SSL_CERT_FILE|SSL_CERT_DIR|NODE_EXTRA_CA_CERTS|CURL_CA_BUNDLE|npm_config_*|NPM_CONFIG_*|QUORVEL_*)
      [[ $name == QUORVEL_CACHE || $name == QUORVEL_ROOTS ]] || envs+=("$name=$value") ;;
  esac
done < <(env)

# A mount namespace of its own: every mount below goes away with the command.
unshare --mount --propagation private -- bash -euo pipefail -c '
  root=$1 top=$2 cache=$3; shift 3
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount --rbind /sys "$root/sys"
  mount --rbind /dev "$root/dev"
  mount -t tmpfs -o mode=755 tmpfs "$root/run"
  mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
  mkdir -p "$root$top" "$root/root/.cache/quorvel" "$root/root/.npm" "$root/root/.cache/ccache"
  mount --bind "$top" "$root$top"
  mount --bind "$cache" "$root/root/.cache/quorvel"
  mount --bind "$cache/npm" "$root/root/.npm"
  mount --bind "$cache/ccache" "$root/root/.cache/ccache"
  cd /
  exec chroot "$root" /usr/bin/env -i "$@"
' fresh-root "$root" "$top" "$cache" "${envs[@]}" /bin/bash -c 'cd "$1" && shift && exec "$@"' \
  fresh-root "$top" "$@"
