#!/usr/bin/env python3
"""What a proxy costs a web_fetch read, in round trips (needs root).

  nice python3 bench/proxy/run.py [--quorvel PATH] [--samples 30] [--delay-ms 10]

Reads a small page (/bytes/1000) on the test network, plain HTTP and HTTPS,
directly, through tinyproxy, and through tinyproxy with basic credentials,
all in one run with the samples interleaved. Every sample starts a fresh
quorvel and makes three web_fetch calls, each timed from writing the request
line to reading the reply:
  cold    the process's first read (also pays its one-time set-up)
  first   a read of another origin: a new connection (with a proxy, a new
          CONNECT tunnel) in a warmed-up process
  repeat  the same URL again: the connection is reused
Prints medians and p90 in ms and the differences in emulated round trips.

The test link answers in well under a millisecond and netem is not
available, so distance is emulated by a delay line of our own (this script's
"relay" mode) in the sites namespace: each chunk of data between it and the
client waits D ms, so a data round trip takes 2D. The kernel completes the
TCP handshake before the relay sees the connection, so the handshake is not
delayed: the figures count data round trips only.

  client --D-- 198.51.100.13 (relay) --> the test site 198.51.100.10
  client --D-- 198.51.100.14 (relay) --> tinyproxy on the sites' 127.0.0.1
                                         --> 198.51.100.13 --> the site

tinyproxy's CONNECT names the address quorvel checked, 198.51.100.13, but
the relay delays only the client's own connections: the proxy sits next to
the site. Every relay port has a twin without the delay on the same path,
which leaves the programs' own time; the difference, divided by the round
trip, is the number of round trips a read takes. Expected: a plain read
takes 1 directly, 2 through the proxy (the CONNECT exchange); HTTPS adds the
TLS handshake (1 with TLS 1.3) to both; a repeat read takes 1 either way.

Takes the test network's lock, brings the network up if it is down (and
takes it down again afterwards), and removes everything it started: relay,
tinyproxy, the two extra addresses.
"""

import argparse
import fcntl
import json
import math
import os
import queue
import random
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
TESTNET = os.path.join(ROOT, "tests", "testnet")
NS_SITES = "qv-sites"

SITE = "198.51.100.10"       # the test sites (testnet.sh)
CLIENT = "198.51.100.2"      # the client namespace's address
FAR_SITE = "198.51.100.13"   # the site through the relay
FAR_PROXY = "198.51.100.14"  # tinyproxy through the relay
TINYPROXY = {"open": 13128, "auth": 13129}  # on the sites' own 127.0.0.1
PROXY_USER, PROXY_PASSWORD = "agent", "bench-pass"
# Relay ports: "far" ones delay, "near" ones are the same path without it.
# Two site ports per scheme: the cold read and the timed first read must
# not share an origin.
PORTS = {
    "far": {"http": (80, 81), "https": (443, 444), "open": 3128, "auth": 3129},
    "near": {"http": (8080, 8081), "https": (8443, 8444), "open": 8128, "auth": 8129},
}
SITE_PORT = {"http": 80, "https": 443}
PAGE = "/bytes/1000"
BODY = "a" * 1000

MODES = ("direct", "proxy", "proxy+auth")
SCHEMES = ("http", "https")
KINDS = ("cold", "first", "repeat")
CONFIGS = [(distance, mode, scheme) for distance in ("near", "far")
           for scheme in SCHEMES for mode in MODES]


# -- relay mode (runs in the sites namespace) --------------------------------

def relay_main(args):
    """Listens on every LISTEN=TARGET=DELAY_MS; data to and from `--far`
    waits DELAY_MS in each direction, anyone else's is forwarded at once."""
    log = open(args.log, "a", buffering=1)
    log_lock = threading.Lock()

    def note(text):
        with log_lock:
            log.write(text + "\n")

    def pump(src, dst, wait, done, listen=None):
        # A delay line: the reader stamps each chunk, the writer sends it
        # when it is due, so chunks in flight overlap as on a real link.
        line = queue.Queue()

        def reader():
            while True:
                try:
                    data = src.recv(65536)
                    # Acknowledge at once: a sender without TCP_NODELAY
                    # (tinyproxy) would otherwise hold its next small write
                    # for our delayed ACK, 40 ms that are no one's round trip.
                    src.setsockopt(socket.IPPROTO_TCP, socket.TCP_QUICKACK, 1)
                except OSError:
                    data = b""
                line.put((time.monotonic() + wait, data))
                if not data:
                    return

        threading.Thread(target=reader, daemon=True).start()
        first = True
        try:
            while True:
                due, data = line.get()
                if first and listen and data.startswith(b"CONNECT "):
                    # What the proxy is asked for (never the credentials).
                    target = data.split(b" ", 2)[1].decode("ascii", "replace")
                    auth = b"\nproxy-authorization:" in data.lower()
                    note(f"connect {listen} {target} {'credentials' if auth else 'none'}")
                first = False
                left = due - time.monotonic()
                if left > 0:
                    time.sleep(left)
                if not data:
                    dst.shutdown(socket.SHUT_WR)
                    break
                dst.sendall(data)
        except OSError:
            for s in (src, dst):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
        done()

    def serve(conn, peer, listen, target, delay):
        client = peer[0] == args.far
        note(f"accept {listen} {peer[0]} {'client' if client else 'local'}")
        try:
            up = socket.create_connection(target, timeout=10)
        except OSError:
            conn.close()
            return
        wait = delay if client else 0.0
        for s in (conn, up):
            s.settimeout(300)  # bound on an idle connection
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        left = [2]
        lock = threading.Lock()

        def done():
            with lock:
                left[0] -= 1
                if left[0]:
                    return
            conn.close()
            up.close()

        threading.Thread(target=pump, args=(conn, up, wait, done, listen), daemon=True).start()
        threading.Thread(target=pump, args=(up, conn, wait, done), daemon=True).start()

    def accept_loop(server, listen, target, delay):
        while True:
            conn, peer = server.accept()
            serve(conn, peer, listen, target, delay)

    for entry in args.map:
        listen, target, delay_ms = entry.split("=")
        lhost, lport = listen.rsplit(":", 1)
        thost, tport = target.rsplit(":", 1)
        server = socket.create_server((lhost, int(lport)), backlog=64)
        threading.Thread(target=accept_loop, daemon=True,
                         args=(server, listen, (thost, int(tport)), float(delay_ms) / 1000)).start()
    print("ready", flush=True)
    signal.sigwait({signal.SIGTERM, signal.SIGINT})


# -- measure mode (runs in the client namespace) -----------------------------

class Quorvel:
    """One quorvel over MCP stdio. Replies are read straight off the pipe,
    with no reader thread between the reply and the clock."""

    def __init__(self, binary, proxy, stderr):
        argv = [binary, "-timeout", "20"] + (["-proxy-url", proxy] if proxy else [])
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=stderr)
        self.fd = self.proc.stdout.fileno()
        self.buf = b""

    def _line(self, deadline):
        while b"\n" not in self.buf:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                raise RuntimeError("quorvel did not answer in time")
            data = os.read(self.fd, 1 << 20)
            if not data:
                raise RuntimeError("quorvel exited")
            self.buf += data
        line, self.buf = self.buf.split(b"\n", 1)
        return line

    def send(self, obj):
        self.proc.stdin.write((json.dumps(obj) + "\n").encode())
        self.proc.stdin.flush()

    def call(self, ident, method, params):
        """The reply and the ms from writing the request to reading it."""
        data = (json.dumps({"jsonrpc": "2.0", "id": ident, "method": method,
                            "params": params}) + "\n").encode()
        deadline = time.monotonic() + 60
        start = time.perf_counter()
        self.proc.stdin.write(data)
        self.proc.stdin.flush()
        while True:
            msg = json.loads(self._line(deadline))
            if msg.get("id") == ident:
                return msg, (time.perf_counter() - start) * 1000

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def check_page(reply):
    result = reply.get("result") or {}
    text = "".join(c.get("text", "") for c in result.get("content", []))
    if result.get("isError") or BODY not in text:
        raise RuntimeError("web_fetch failed: " + json.dumps(reply)[:400])


def one_sample(binary, urls, proxy, stderr):
    """ms of the cold, first and repeat reads in one fresh quorvel."""
    q = Quorvel(binary, proxy, stderr)
    try:
        q.call(1, "initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                                 "clientInfo": {"name": "bench", "version": "1"}})
        q.send({"jsonrpc": "2.0", "method": "notifications/initialized"})
        times = []
        for ident, url in enumerate(urls, 2):
            reply, ms = q.call(ident, "tools/call", {
                "name": "web_fetch", "arguments": {"url": url, "metadata_only": False}})
            check_page(reply)
            times.append(ms)
        return times
    finally:
        q.close()


def read_relay_log(path):
    """Connections the client opened, per relay port, and the CONNECT
    requests the proxy was sent."""
    accepts, connects = {}, []
    with open(path) as f:
        for line in f:
            words = line.split()
            if words[0] == "accept" and words[3] == "client":
                accepts[words[1]] = accepts.get(words[1], 0) + 1
            elif words[0] == "connect":
                connects.append(words[1:])
    return accepts, connects


def keepalive_get_ms(host, port, runs):
    """Keep-alive GETs of the page from python on one connection: one data
    round trip each, plus the site's own time."""
    s = socket.create_connection((host, port), timeout=10)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    request = f"GET {PAGE} HTTP/1.1\r\nHost: {host}\r\n\r\n".encode()
    times = []
    try:
        for _ in range(runs + 1):
            start = time.perf_counter()
            s.sendall(request)
            data = b""
            while not (b"\r\n\r\n" in data and len(data.split(b"\r\n\r\n", 1)[1]) >= len(BODY)):
                chunk = s.recv(65536)
                if not chunk:
                    raise RuntimeError("the site closed the connection")
                data += chunk
            times.append((time.perf_counter() - start) * 1000)
    finally:
        s.close()
    return times[1:]


def connect_ms(host, port, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        socket.create_connection((host, port), timeout=10).close()
        times.append((time.perf_counter() - start) * 1000)
    return times


def measure_main(args):
    def proxy_url(distance, mode):
        if mode == "direct":
            return None
        if mode == "proxy":
            return f"http://{FAR_PROXY}:{PORTS[distance]['open']}"
        return f"http://{PROXY_USER}:{PROXY_PASSWORD}@{FAR_PROXY}:{PORTS[distance]['auth']}"

    def urls(distance, scheme):
        host = FAR_SITE if scheme == "http" else "secure.test"
        cold, other = (f"{scheme}://{host}:{port}{PAGE}" for port in PORTS[distance][scheme])
        return [cold, other, other]

    def listeners(distance, mode, scheme):
        """Where the client's connections should go."""
        if mode == "direct":
            return {f"{FAR_SITE}:{port}" for port in PORTS[distance][scheme]}
        return {f"{FAR_PROXY}:{PORTS[distance]['open' if mode == 'proxy' else 'auth']}"}

    far_http, near_http = PORTS["far"]["http"][0], PORTS["near"]["http"][0]
    base = {
        "far_get": keepalive_get_ms(FAR_SITE, far_http, args.samples),
        "near_get": keepalive_get_ms(FAR_SITE, near_http, args.samples),
        "far_connect": connect_ms(FAR_SITE, far_http, args.samples),
    }
    # The relay logs a bare connect after the client has moved on: wait for
    # those lines so that they are not charged to the first sample.
    for _ in range(100):
        if sum(read_relay_log(args.relay_log)[0].values()) >= 2 + args.samples:
            break
        time.sleep(0.05)
    results = {" ".join(c): {**{k: [] for k in KINDS}, "connections": []} for c in CONFIGS}
    stderr = open(args.stderr, "ab")
    rng = random.Random(1)
    for round_ in range(args.samples + 1):  # round 0 warms up and is dropped
        order = list(CONFIGS)
        rng.shuffle(order)
        for config in order:
            before = read_relay_log(args.relay_log)[0]
            times = one_sample(args.quorvel, urls(config[0], config[2]),
                               proxy_url(config[0], config[1]), stderr)
            after = read_relay_log(args.relay_log)[0]
            opened = {k: n - before.get(k, 0) for k, n in after.items() if n - before.get(k, 0)}
            if set(opened) - listeners(*config):
                raise RuntimeError(f"{' '.join(config)} connected elsewhere: {opened}")
            if round_ == 0:
                continue
            cell = results[" ".join(config)]
            for kind, ms in zip(KINDS, times):
                cell[kind].append(ms)
            # Two per process (the cold read's and the first read's): the
            # repeat read reused its connection.
            cell["connections"].append(sum(opened.values()))
        print(f"round {round_}/{args.samples}", file=sys.stderr, flush=True)
    json.dump({"base": base, "results": results,
               "connects": read_relay_log(args.relay_log)[1]}, sys.stdout)


# -- driver (runs in the root namespaces) ------------------------------------

def pct(values, p):
    s = sorted(values)
    return s[max(0, math.ceil(p / 100 * len(s)) - 1)]


def report(data, args):
    base, results = data["base"], data["results"]
    far, near = statistics.median(base["far_get"]), statistics.median(base["near_get"])
    rtt = far - near
    label = {"cold": "cold: first read of the process", "first": "first read, new connection",
             "repeat": "repeat read, reused connection"}
    rows = [(scheme, kind) for scheme in SCHEMES for kind in KINDS]

    def values(distance, mode, scheme, kind):
        return results[f"{distance} {mode} {scheme}"][kind]

    def med(*key):
        return statistics.median(values(*key))

    print(f"\ndelay D = {args.delay_ms:g} ms each way (nominal round trip {2 * args.delay_ms:g} ms); "
          f"{args.samples} samples per cell, one fresh quorvel per sample")
    print(f"python keep-alive GET {PAGE} through the relay: {far:.2f} ms with the delay, "
          f"{near:.2f} ms without -> measured round trip RTT = {rtt:.2f} ms")
    print(f"TCP connect through the delaying relay: {statistics.median(base['far_connect']):.2f} ms "
          f"(the handshake is not delayed)")
    header = ["| read | direct | proxy | proxy + auth | proxy - direct | auth - direct |",
              "|---|---|---|---|---|---|"]

    for distance, title in (("far", f"With the delay (RTT {rtt:.1f} ms): web_fetch call in ms, median / p90"),
                            ("near", "Without the delay (the programs' own time): ms, median / p90")):
        print(f"\n{title}\n")
        print("\n".join(header))
        for scheme, kind in rows:
            cells = [f"{med(distance, m, scheme, kind):.1f} / {pct(values(distance, m, scheme, kind), 90):.1f}"
                     for m in MODES]
            for m in MODES[1:]:
                extra = med(distance, m, scheme, kind) - med(distance, "direct", scheme, kind)
                cells.append(f"{extra:+.1f}" + (f" ({extra / rtt:+.2f} RTT)" if distance == "far" else ""))
            print(f"| {scheme} {label[kind]} | " + " | ".join(cells) + " |")

    print("\nRound trips per read: (median with the delay - median without) / RTT\n")
    print("\n".join(header))
    for scheme, kind in rows:
        trips = {m: (med("far", m, scheme, kind) - med("near", m, scheme, kind)) / rtt for m in MODES}
        cells = [f"{trips[m]:.2f}" for m in MODES]
        cells += [f"{trips[m] - trips['direct']:+.2f}" for m in MODES[1:]]
        print(f"| {scheme} {label[kind]} | " + " | ".join(cells) + " |")

    print("\nconnections opened per quorvel (2: the repeat read reused the first read's):")
    for name, cell in results.items():
        counts = {}
        for c in cell["connections"]:
            counts[c] = counts.get(c, 0) + 1
        print(f"  {name}: " + ", ".join(f"{n} in {k} samples" for n, k in sorted(counts.items())))
    seen = {}
    for listen, target, auth in data["connects"]:
        key = (listen, target, auth)
        seen[key] = seen.get(key, 0) + 1
    print("CONNECT requests the proxy received (relay port, target, credentials):")
    for (listen, target, auth), n in sorted(seen.items()):
        print(f"  {listen} <- CONNECT {target} ({auth}) x{n}")


def run(argv, **kw):
    return subprocess.run(argv, check=True, **kw)


def wait_port(ns, host, port, proc, name, seconds=10):
    probe = ("import socket,sys\n"
             "socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=0.5).close()")
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise RuntimeError(f"{name} exited with {proc.returncode}")
        if subprocess.run(["ip", "netns", "exec", ns, sys.executable, "-c", probe, host, str(port)],
                          stderr=subprocess.DEVNULL).returncode == 0:
            return
        time.sleep(0.1)
    raise RuntimeError(f"nothing listens on {host}:{port} in {ns}")


BARE_CONNECT = """
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10)
s.sendall(("CONNECT %s HTTP/1.1\\r\\nHost: %s\\r\\n\\r\\n" % (sys.argv[2], sys.argv[2])).encode())
print(s.makefile("rb").readline().decode("latin-1").strip())
"""


def copy_lines(src, dst):
    for line in src:
        dst.write(line)
        dst.flush()


def stop(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def driver_main(args):
    if os.geteuid() != 0:
        print("bench/proxy: needs root (the test network)", file=sys.stderr)
        return 77
    if not os.access(args.quorvel, os.X_OK):
        print(f"bench/proxy: no quorvel at {args.quorvel} (give --quorvel)", file=sys.stderr)
        return 1
    tinyproxy = shutil.which("tinyproxy", path="/usr/bin:/usr/sbin")
    if not tinyproxy:
        print("bench/proxy: needs tinyproxy", file=sys.stderr)
        return 1
    args.quorvel = os.path.abspath(args.quorvel)
    # A plain kill must still clean up.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))

    # The suite's network tests and the other benchmarks share the network.
    lock = open(os.path.join(tempfile.gettempdir(), "quorvel-testnet.lock"), "w")
    for _ in range(1200):
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            break
        except BlockingIOError:
            time.sleep(0.5)
    else:
        print("bench/proxy: the test network stayed busy for 10 minutes", file=sys.stderr)
        return 1

    testnet = os.path.join(TESTNET, "testnet.sh")
    started_net = False
    added = []
    procs = []
    work = tempfile.mkdtemp(prefix="qv-bench-proxy.")
    try:
        if subprocess.run([testnet, "status"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode != 0:
            run([testnet, "up"])
            started_net = True
        for address in (FAR_SITE, FAR_PROXY):
            shown = subprocess.run(["ip", "-n", NS_SITES, "-4", "addr", "show", "dev", "lo"],
                                   capture_output=True, text=True, check=True).stdout
            if f" {address}/" in shown:
                raise RuntimeError(f"{address} is already on {NS_SITES}'s lo (left by a killed run?"
                                   f" ip -n {NS_SITES} addr del {address}/32 dev lo)")
            run(["ip", "-n", NS_SITES, "addr", "add", f"{address}/32", "dev", "lo"])
            added.append(address)

        # tinyproxy fsyncs its LogFile after every line (about 4 ms each on
        # this disk, seven lines before it answers a CONNECT) and refuses a
        # pipe there; without a LogFile it logs to its output, which we copy.
        log_out = open(os.path.join(work, "tinyproxy.log"), "ab")
        for name, port in TINYPROXY.items():
            conf = os.path.join(work, f"tinyproxy-{name}.conf")
            with open(conf, "w") as f:
                f.write("\n".join([f"Port {port}", "Listen 127.0.0.1", "Timeout 30", "LogLevel Info",
                                   "MaxClients 50", "DisableViaHeader Yes"]
                                  + ([f"BasicAuth {PROXY_USER} {PROXY_PASSWORD}"] if name == "auth" else [])
                                  + [""]))
            proc = subprocess.Popen(["ip", "netns", "exec", NS_SITES, tinyproxy, "-d", "-c", conf],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT)
            procs.append(proc)
            threading.Thread(target=copy_lines, args=(proc.stdout, log_out), daemon=True).start()
            wait_port(NS_SITES, "127.0.0.1", port, proc, "tinyproxy")
        # Credentials that cost nothing because they are not checked would
        # prove nothing: the locked proxy must refuse a bare CONNECT.
        status = subprocess.run(["ip", "netns", "exec", NS_SITES, sys.executable, "-c", BARE_CONNECT,
                                 str(TINYPROXY["auth"]), f"{SITE}:80"],
                                capture_output=True, text=True, timeout=30).stdout.strip()
        if " 407 " not in status + " ":
            raise RuntimeError(f"tinyproxy with BasicAuth answered a CONNECT without credentials: {status!r}")

        relay_log = os.path.join(work, "relay.log")
        maps = []
        for distance, ports in PORTS.items():
            delay = args.delay_ms if distance == "far" else 0
            for scheme in SCHEMES:
                maps += [f"{FAR_SITE}:{p}={SITE}:{SITE_PORT[scheme]}={delay}" for p in ports[scheme]]
            maps += [f"{FAR_PROXY}:{ports[name]}=127.0.0.1:{port}={delay}" for name, port in TINYPROXY.items()]
        relay = subprocess.Popen(
            ["ip", "netns", "exec", NS_SITES, sys.executable, os.path.abspath(__file__), "relay",
             "--far", CLIENT, "--log", relay_log] + sum((["--map", m] for m in maps), []),
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        procs.append(relay)
        if not select.select([relay.stdout], [], [], 10)[0] or relay.stdout.readline() != b"ready\n":
            raise RuntimeError("the relay did not start")

        # secure.test at the relay, for the client only: run-in-client.sh
        # gives it the test names, resolver and authority in a mount
        # namespace of its own, and this hosts file goes over its hosts.
        hosts = os.path.join(work, "hosts")
        with open(hosts, "w") as f:
            f.write(f"127.0.0.1 localhost\n{FAR_SITE} secure.test\n")
        out = os.path.join(work, "measure.json")
        with open(out, "w") as f:
            run([os.path.join(TESTNET, "run-in-client.sh"), "unshare", "--mount", "--propagation", "private",
                 "sh", "-c", 'mount --bind "$1" /etc/hosts && shift && exec "$@"', "sh", hosts,
                 sys.executable, os.path.abspath(__file__), "measure", "--quorvel", args.quorvel,
                 "--samples", str(args.samples), "--relay-log", relay_log,
                 "--stderr", os.path.join(work, "quorvel.stderr")],
                stdout=f, timeout=3600)
        with open(out) as f:
            data = json.load(f)
        report(data, args)
        if args.json:
            with open(args.json, "w") as f:
                json.dump(data, f)
        return 0
    finally:
        for proc in reversed(procs):
            stop(proc)
        for address in added:
            subprocess.run(["ip", "-n", NS_SITES, "addr", "del", f"{address}/32", "dev", "lo"])
        if started_net:
            subprocess.run([testnet, "down"])
        if args.keep:
            print(f"kept {work}", file=sys.stderr)
        else:
            shutil.rmtree(work, ignore_errors=True)
        lock.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quorvel", default=os.path.join(ROOT, "build", "bin", "quorvel"))
    parser.add_argument("--samples", type=int, default=30)
    parser.add_argument("--delay-ms", type=float, default=10.0, help="delay each way (D)")
    parser.add_argument("--json", help="also write the samples to this file")
    parser.add_argument("--keep", action="store_true", help="keep the logs and configuration")
    sub = parser.add_subparsers(dest="mode")
    relay = sub.add_parser("relay")
    relay.add_argument("--far", required=True)
    relay.add_argument("--log", required=True)
    relay.add_argument("--map", action="append", required=True)
    measure = sub.add_parser("measure")
    measure.add_argument("--quorvel", required=True)
    measure.add_argument("--samples", type=int, required=True)
    measure.add_argument("--relay-log", required=True)
    measure.add_argument("--stderr", required=True)
    args = parser.parse_args()
    if args.mode == "relay":
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
        relay_main(args)
        return 0
    if args.mode == "measure":
        measure_main(args)
        return 0
    return driver_main(args)


if __name__ == "__main__":
    sys.exit(main())
