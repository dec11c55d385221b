#!/usr/bin/env python3
"""Soak of the HTTP transport: well-formed calls mixed with faults.

  python3 bench/mcphttp/soak.py [--seconds N] [--sanitized] [BINARY]
      (BINARY defaults to build/bin/quorvel; loopback only, no root)

Starts the stand-in SearXNG (tests/searxng/standin.py) and `BINARY -http
127.0.0.1:0`, then for N seconds (default 180) runs side by side:
  - callers: keep-alive clients that send well-formed calls one after
    another: 2026-07-28 web_search calls, and handshake-era sessions
    (initialize, calls, DELETE); every reply is checked;
  - vanishing clients: a web_search the stand-in holds for 30 s ("slow"),
    as JSON or, with a progress token, as an event stream, whose client
    closes the socket while it runs;
  - slow clients: a call sent a few bytes at a time (it must still be
    answered correctly), connections that send nothing or stop halfway
    through the headers (the server must close them after its idle timeout);
  - refused requests: bodies over 4 MiB (413, with Content-Length and
    chunked), malformed bodies (400 with -32700 or -32600), headers over
    64 KiB (431), wrong media type (415), stateless calls whose headers
    disagree with the body (400, -32020), bytes that are no HTTP.
Every 0.5 s it samples the server's VmRSS, threads and open descriptors.
At the end one more call must be answered; then, with calls the stand-in
holds for 30 s still running (as JSON and as event streams), it sends
SIGTERM: the server must give them their 10 s, cancel them, answer each with
its reply (a tool error) and exit with status 0 and nothing more on standard
error (with --sanitized: no AddressSanitizer, LeakSanitizer or
UndefinedBehaviorSanitizer report; the project's LeakSanitizer suppressions
are applied).

Exits 1 when a well-formed call was not answered correctly, a fault got
another answer than the one expected, the server stopped serving, left a
silent connection open past its idle timeout, did not exit with status 0,
wrote anything but its start line to standard error, or when the RSS of the
last tenth of the run exceeds the peak of the second tenth by more than a
quarter (RSS must stay flat; not checked with --sanitized, whose quarantine
of freed memory fills up over the run).
"""

import argparse
import http.client
import json
import os
import random
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
STANDIN = os.path.join(ROOT, "tests", "searxng", "standin.py")
LSAN_SUPPRESSIONS = os.path.join(ROOT, "tests", "sanitizers", "lsan.supp")

CALLERS = 6               # well-formed clients, each one call at a time
SESSION_CALLERS = 2       # of which handshake-era sessions
VANISH_EVERY = 0.25       # seconds between vanishing clients
SILENT_AT_ONCE = 8        # silent / half-header connections held open
IDLE_TIMEOUT = 30         # the server's idle timeout (daemon.h)
IDLE_SLACK = 10           # seconds past it before a silent connection counts as left open
SAMPLE_SECONDS = 0.5
REPLY_TIMEOUT = 30
STATELESS = "2026-07-28"
DRAIN_SECONDS = 10        # what the server gives calls in flight at SIGTERM
BUSY_AT_STOP = 6          # slow calls running when SIGTERM comes
META = {"io.modelcontextprotocol/protocolVersion": STATELESS,
        "io.modelcontextprotocol/clientCapabilities": {}}


class Failures:
    def __init__(self):
        self.lock = threading.Lock()
        self.items = []
        self.counts = {}

    def add(self, kind, text):
        with self.lock:
            self.counts[kind] = self.counts.get(kind, 0) + 1
            if len(self.items) < 30:
                self.items.append(f"{kind}: {text}")


class Counter:
    def __init__(self):
        self.lock = threading.Lock()
        self.values = {}

    def add(self, key, n=1):
        with self.lock:
            self.values[key] = self.values.get(key, 0) + n


FAIL = Failures()
DONE = Counter()


def stateless_call(rid, query, progress=None):
    params = {"name": "web_search", "arguments": {"query": query}, "_meta": dict(META)}
    if progress is not None:
        params["_meta"]["progressToken"] = progress
    body = json.dumps({"jsonrpc": "2.0", "id": rid, "method": "tools/call", "params": params}).encode()
    headers = {"Content-Type": "application/json", "Accept": "application/json, text/event-stream",
               "MCP-Protocol-Version": STATELESS, "Mcp-Method": "tools/call", "Mcp-Name": "web_search"}
    return body, headers


def raw_request(body, headers, host="127.0.0.1"):
    lines = [b"POST /mcp HTTP/1.1", b"Host: " + host.encode()]
    lines += [f"{k}: {v}".encode() for k, v in headers.items()]
    lines.append(b"Content-Length: %d" % len(body))
    return b"\r\n".join(lines) + b"\r\n\r\n" + body


def check_search(status, text, rid, query):
    """None when `text` is the successful answer of web_search `query`."""
    if status != 200:
        return f"HTTP {status}: {text[:200]}"
    try:
        msg = json.loads(text)
        if msg.get("id") != rid or "result" not in msg or msg["result"].get("isError"):
            return f"not the result of {rid}: {text[:200]}"
        doc = json.loads(msg["result"]["content"][0]["text"])
        if doc["query"] != query or doc["resultCount"] != 3 or doc["results"][0]["title"] != f"{query} result 1":
            return f"wrong answer: {text[:200]}"
    except (ValueError, KeyError, IndexError, TypeError) as e:
        return f"unreadable reply ({e}): {text[:200]}"
    return None


def read_response(sock):
    """Reads one HTTP/1.1 response with Content-Length: (status, body)."""
    f = sock.makefile("rb")
    status_line = f.readline()
    if not status_line:
        raise ConnectionError("closed without a response")
    status = int(status_line.split()[1])
    length = 0
    while True:
        line = f.readline()
        if line in (b"\r\n", b"\n", b""):
            break
        name, _, value = line.decode("latin-1").partition(":")
        if name.strip().lower() == "content-length":
            length = int(value.strip())
    return status, f.read(length).decode("utf-8", "replace")


# ---- well-formed callers ------------------------------------------------

def stateless_caller(port, stop, n):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=REPLY_TIMEOUT)
    i = 0
    while not stop.is_set():
        i += 1
        query = f"soak {n} {i}"
        body, headers = stateless_call(i, query)
        try:
            conn.request("POST", "/mcp", body, headers)
            resp = conn.getresponse()
            text = resp.read().decode()
            why = check_search(resp.status, text, i, query)
        except (OSError, http.client.HTTPException) as e:
            why = f"{type(e).__name__}: {e}"
            conn.close()
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=REPLY_TIMEOUT)
        if why:
            FAIL.add("well-formed call", why)
        else:
            DONE.add("well-formed stateless calls")
    conn.close()


def session_caller(port, stop, n):
    """Handshake-era sessions of 20 calls each, ended with DELETE."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=REPLY_TIMEOUT)
    base = {"Content-Type": "application/json", "Accept": "application/json, text/event-stream"}
    s = 0
    while not stop.is_set():
        s += 1
        try:
            conn.request("POST", "/mcp", json.dumps({"jsonrpc": "2.0", "id": 0, "method": "initialize", "params": {
                "protocolVersion": "2025-11-25", "capabilities": {},
                "clientInfo": {"name": "soak", "version": "1"}}}), base)
            resp = conn.getresponse()
            init = json.loads(resp.read())
            sid = resp.getheader("Mcp-Session-Id")
            if resp.status != 200 or not sid or "result" not in init:
                FAIL.add("well-formed call", f"initialize: HTTP {resp.status} {init}")
                continue
            headers = dict(base, **{"Mcp-Session-Id": sid, "MCP-Protocol-Version": init["result"]["protocolVersion"]})
            conn.request("POST", "/mcp", json.dumps({"jsonrpc": "2.0", "method": "notifications/initialized"}), headers)
            resp = conn.getresponse()
            resp.read()
            if resp.status != 202:
                FAIL.add("well-formed call", f"notifications/initialized: HTTP {resp.status}")
            for i in range(1, 21):
                if stop.is_set():
                    break
                query = f"session {n} {s} {i}"
                conn.request("POST", "/mcp", json.dumps({"jsonrpc": "2.0", "id": i, "method": "tools/call",
                             "params": {"name": "web_search", "arguments": {"query": query}}}), headers)
                resp = conn.getresponse()
                why = check_search(resp.status, resp.read().decode(), i, query)
                if why:
                    FAIL.add("well-formed call", why)
                else:
                    DONE.add("well-formed session calls")
            conn.request("DELETE", "/mcp", headers={"Mcp-Session-Id": sid})
            resp = conn.getresponse()
            resp.read()
            if resp.status != 204:
                FAIL.add("well-formed call", f"DELETE: HTTP {resp.status}")
            else:
                DONE.add("sessions opened and ended")
        except (OSError, http.client.HTTPException, ValueError) as e:
            FAIL.add("well-formed call", f"session {s}: {type(e).__name__}: {e}")
            conn.close()
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=REPLY_TIMEOUT)
    conn.close()


# ---- faults --------------------------------------------------------------

def vanishing_clients(port, stop):
    """Calls the stand-in holds for 30 s; the client leaves while they run."""
    i = 0
    while not stop.is_set():
        i += 1
        stream = i % 2 == 0
        body, headers = stateless_call(f"v{i}", "slow", progress=f"p{i}" if stream else None)
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
            s.sendall(raw_request(body, headers))
            if stream:
                # The event stream's headers arrive at once; then leave.
                head = s.recv(4096)
                if not head.startswith(b"HTTP/1.1 200") or b"text/event-stream" not in head:
                    FAIL.add("fault answer", f"event stream: {head[:200]!r}")
            time.sleep(random.uniform(0.05, 0.5))
            s.close()
            DONE.add("vanished clients (event stream)" if stream else "vanished clients (JSON)")
        except OSError as e:
            FAIL.add("fault answer", f"vanishing client: {e}")
        stop.wait(VANISH_EVERY)


def slow_writer(port, stop):
    """Well-formed calls sent a few bytes at a time; each must be answered."""
    i = 0
    while not stop.is_set():
        i += 1
        query = f"slow writer {i}"
        body, headers = stateless_call(i, query)
        data = raw_request(body, headers)
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=REPLY_TIMEOUT)
            pos = 0
            while pos < len(data):
                step = random.randint(1, 16)
                s.sendall(data[pos:pos + step])
                pos += step
                time.sleep(0.002)
            status, text = read_response(s)
            s.close()
            why = check_search(status, text, i, query)
            if why:
                FAIL.add("well-formed call", f"slow writer: {why}")
            else:
                DONE.add("well-formed slow-writer calls")
        except (OSError, ValueError) as e:
            FAIL.add("well-formed call", f"slow writer: {type(e).__name__}: {e}")


def silent_connection(port, stop, half):
    """A connection that sends nothing (or half a request line and headers)
    and waits for the server to close it."""
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=IDLE_TIMEOUT + IDLE_SLACK)
        if half:
            s.sendall(b"POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Ty")
        start = time.monotonic()
        try:
            data = s.recv(4096)
            waited = time.monotonic() - start
            if stop.is_set():  # the soak is over; the server may be stopping
                s.close()
                return
            # Closed with or without an error response, but not before the
            # idle timeout and not long after it.
            if data and not data.startswith(b"HTTP/1.1 4"):
                FAIL.add("fault answer", f"silent connection got {data[:100]!r}")
            elif waited < IDLE_TIMEOUT - 2:
                FAIL.add("fault answer", f"silent connection closed after {waited:.1f} s")
            else:
                DONE.add("silent connections closed by the server")
        except socket.timeout:
            if not stop.is_set():
                FAIL.add("fault answer", f"silent connection still open after {IDLE_TIMEOUT + IDLE_SLACK} s")
        s.close()
    except OSError as e:
        FAIL.add("fault answer", f"silent connection: {e}")


def silent_clients(port, stop):
    live = []
    n = 0
    while not stop.is_set():
        live = [t for t in live if t.is_alive()]
        while len(live) < SILENT_AT_ONCE and not stop.is_set():
            n += 1
            t = threading.Thread(target=silent_connection, args=(port, stop, n % 2 == 0), daemon=True)
            t.start()
            live.append(t)
        stop.wait(1)
    return live


def one_refusal(port, kind):
    """Sends one bad request; returns None when the answer is the one expected."""
    s = socket.create_connection(("127.0.0.1", port), timeout=REPLY_TIMEOUT)
    try:
        ok_body, ok_headers = stateless_call(1, "refused")
        if kind == "oversized":
            body = b'{"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":"' + b"x" * (4 << 20) + b'"}}'
            s.sendall(raw_request(body, {"Content-Type": "application/json"}))
            expect = (413, -32600)
        elif kind == "oversized chunked":
            head = b"POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
            chunk = b"%x\r\n" % (1 << 20) + b"y" * (1 << 20) + b"\r\n"
            s.sendall(head + chunk * 5 + b"0\r\n\r\n")
            expect = (413, -32600)
        elif kind == "malformed":
            body = random.choice([b"{not json", b"", b'{"jsonrpc":"2.0","id":1,"method":', b"\xff\xfe", b"[" * 100000])
            s.sendall(raw_request(body, {"Content-Type": "application/json"}))
            expect = (400, -32700)
        elif kind == "invalid request":
            body = random.choice([b'{"jsonrpc":"1.0","id":1,"method":"ping"}', b"42", b"[]", b'{"id":1}'])
            s.sendall(raw_request(body, {"Content-Type": "application/json"}))
            expect = (400, -32600)
        elif kind == "header mismatch":
            headers = dict(ok_headers, **{"Mcp-Name": "web_fetch"})
            s.sendall(raw_request(ok_body, headers))
            expect = (400, -32020)
        elif kind == "media type":
            s.sendall(raw_request(ok_body, dict(ok_headers, **{"Content-Type": "text/plain"})))
            expect = (415, -32600)
        elif kind == "large headers":
            headers = dict(ok_headers, **{"X-Pad": "a" * (70 << 10)})
            s.sendall(raw_request(ok_body, headers))
            expect = (431, None)
        elif kind == "not http":
            s.sendall(random.choice([b"GARBAGE\r\n\r\n", b"GET / HTTP/9.9\r\n\r\n", b"\x00" * 64 + b"\r\n\r\n"]))
            try:
                data = s.recv(4096)
            except OSError:
                data = b""
            return None if not data or data.startswith(b"HTTP/1.1 4") or data.startswith(b"HTTP/1.1 505") \
                else f"not http: {data[:100]!r}"
        status, text = read_response(s)
        if status != expect[0]:
            return f"{kind}: HTTP {status} (expected {expect[0]}): {text[:200]}"
        if expect[1] is not None:
            code = json.loads(text).get("error", {}).get("code")
            if code != expect[1]:
                return f"{kind}: error {code} (expected {expect[1]}): {text[:200]}"
        return None
    finally:
        s.close()


REFUSALS = ["oversized", "oversized chunked", "malformed", "invalid request", "header mismatch",
            "media type", "large headers", "not http"]


def refusals(port, stop):
    while not stop.is_set():
        kind = random.choice(REFUSALS)
        try:
            why = one_refusal(port, kind)
        except (OSError, ValueError) as e:
            why = f"{kind}: {type(e).__name__}: {e}"
        if why:
            FAIL.add("fault answer", why)
        else:
            DONE.add(f"refused as expected: {kind}")
        stop.wait(0.05)


def busy_at_stop(port, i, results):
    """A slow call still running at SIGTERM: its reply must come, a tool
    error for the cancelled search, as JSON or as the stream's last event."""
    stream = i % 2 == 1
    body, headers = stateless_call(f"stop{i}", "slow", progress=f"s{i}" if stream else None)
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=DRAIN_SECONDS + 20)
        s.sendall(raw_request(body, headers))
        if stream:
            data = b""
            while not data.endswith(b"\r\n0\r\n\r\n"):  # the stream's last chunk
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
            text = data.decode("utf-8", "replace")
            status = 200 if text.startswith("HTTP/1.1 200") else 0
            reply = next((line[len("data: "):] for line in text.split("\n") if line.startswith("data: ")), "")
        else:
            status, reply = read_response(s)
            text = reply
        s.close()
        msg = json.loads(reply) if reply else {}
        if status != 200 or msg.get("id") != f"stop{i}" or not msg["result"].get("isError"):
            results.append(f"call running at SIGTERM ({'stream' if stream else 'JSON'}): HTTP {status} {text[:300]!r}")
    except (OSError, ValueError, KeyError) as e:
        results.append(f"call running at SIGTERM: {type(e).__name__}: {e}")


# ---- the server ----------------------------------------------------------

def proc_sample(pid):
    with open(f"/proc/{pid}/status") as f:
        fields = dict(line.split(":", 1) for line in f)
    rss = int(fields["VmRSS"].split()[0])
    threads = int(fields["Threads"])
    fds = len(os.listdir(f"/proc/{pid}/fd"))
    return rss, threads, fds


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("binary", nargs="?", default=os.path.join(ROOT, "build", "bin", "quorvel"))
    ap.add_argument("--seconds", type=float, default=180)
    ap.add_argument("--sanitized", action="store_true", help="the binary is an ASan+UBSan build")
    args = ap.parse_args()

    standin = subprocess.Popen([sys.executable, STANDIN], stdout=subprocess.PIPE, text=True)
    port_line = standin.stdout.readline()
    searxng = f"http://127.0.0.1:{port_line.split()[1]}"
    env = dict(os.environ)
    if args.sanitized:
        env["ASAN_OPTIONS"] = "detect_leaks=1:abort_on_error=0"
        env["LSAN_OPTIONS"] = f"suppressions={LSAN_SUPPRESSIONS}:print_suppressions=0"
        env["UBSAN_OPTIONS"] = "print_stacktrace=1"
    server = subprocess.Popen([args.binary, "-http", "127.0.0.1:0", "-searxng-url", searxng],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    first = server.stderr.readline().decode()
    stderr_rest = []
    threading.Thread(target=lambda: stderr_rest.append(server.stderr.read().decode("utf-8", "replace")),
                     daemon=True).start()
    port = int(first.rsplit(":", 1)[1].split("/")[0])

    samples = []  # (seconds, rss kB, threads, fds)
    stop = threading.Event()
    t0 = time.monotonic()

    def sampler():
        while not stop.is_set():
            try:
                samples.append((time.monotonic() - t0, *proc_sample(server.pid)))
            except (OSError, KeyError):
                break
            stop.wait(SAMPLE_SECONDS)

    workers = [threading.Thread(target=sampler, daemon=True)]
    for n in range(CALLERS):
        target = session_caller if n < SESSION_CALLERS else stateless_caller
        workers.append(threading.Thread(target=target, args=(port, stop, n), daemon=True))
    for target in (vanishing_clients, slow_writer, silent_clients, refusals, refusals):
        workers.append(threading.Thread(target=target, args=(port, stop), daemon=True))
    for w in workers:
        w.start()
    time.sleep(args.seconds)
    stop.set()
    for w in workers:
        w.join(timeout=REPLY_TIMEOUT + 5)
    hung = [w.name for w in workers if w.is_alive()]

    # Still serving after all of it: one more call must be answered.
    body, headers = stateless_call(99, "after the soak")
    try:
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=REPLY_TIMEOUT)
        conn.request("POST", "/mcp", body, headers)
        resp = conn.getresponse()
        why = check_search(resp.status, resp.read().decode(), 99, "after the soak")
        conn.close()
    except (OSError, http.client.HTTPException) as e:
        why = f"{type(e).__name__}: {e}"
    if why:
        FAIL.add("serving after the soak", why)
    end_sample = proc_sample(server.pid)

    busy_failures = []
    busy = [threading.Thread(target=busy_at_stop, args=(port, i, busy_failures), daemon=True)
            for i in range(BUSY_AT_STOP)]
    for t in busy:
        t.start()
    time.sleep(1)
    stop_start = time.monotonic()
    server.send_signal(15)
    try:
        code = server.wait(timeout=DRAIN_SECONDS + 50)
    except subprocess.TimeoutExpired:
        server.kill()
        code = server.wait()
        FAIL.add("exit", f"no exit within {DRAIN_SECONDS + 50} s of SIGTERM")
    stop_seconds = time.monotonic() - stop_start
    for t in busy:
        t.join(timeout=30)
    for why in busy_failures:
        FAIL.add("stop while busy", why)
    if not busy_failures:
        DONE.add("calls running at SIGTERM answered with their (cancelled) reply", BUSY_AT_STOP)
    time.sleep(0.2)
    standin.terminate()
    standin.wait()
    stderr = "".join(stderr_rest)

    # ---- report
    wall = time.monotonic() - t0
    print(f"{args.binary}{' (ASan+UBSan)' if args.sanitized else ''}: soak of {args.seconds:.0f} s "
          f"(wall {wall:.0f} s), load average {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    for key in sorted(DONE.values):
        print(f"  {key}: {DONE.values[key]}")
    if samples:
        rss = [s[1] for s in samples]
        tenth = max(1, len(samples) // 10)
        tenths = [max(rss[i:i + tenth]) for i in range(0, len(rss), tenth)][:10]
        print(f"  VmRSS kB: first {rss[0]}, last {rss[-1]}, max {max(rss)}; peak per tenth: "
              + " ".join(str(t) for t in tenths))
        print(f"  threads: first {samples[0][2]}, last {samples[-1][2]}, max {max(s[2] for s in samples)}; "
              f"open descriptors: first {samples[0][3]}, last {samples[-1][3]}, max {max(s[3] for s in samples)}")
        print(f"  after the soak (clients gone): VmRSS {end_sample[0]} kB, threads {end_sample[1]}, "
              f"descriptors {end_sample[2]}")
        # Under ASan freed memory waits in a quarantine of up to 256 MiB, so
        # RSS climbs by design there: only reported.
        if not args.sanitized and len(tenths) >= 3 and tenths[-1] > tenths[1] * 1.25:
            FAIL.add("memory", f"RSS grew: {tenths[1]} kB in the second tenth, {tenths[-1]} kB in the last")
    print(f"  SIGTERM to exit, {BUSY_AT_STOP} calls running: {stop_seconds:.2f} s, exit status {code}")
    if code != 0:
        FAIL.add("exit", f"status {code}")
    if hung:
        FAIL.add("client", f"workers still running: {hung}")
    reports = [m for m in ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:", "SUMMARY:")
               if m in stderr]
    if stderr.strip():
        FAIL.add("stderr", stderr.strip()[:3000])
    print(f"  standard error after the start line: {len(stderr)} bytes"
          + (f" (sanitizer reports: {', '.join(reports)})" if reports else ""))
    if FAIL.items:
        print(f"FAILED: {FAIL.counts}")
        for item in FAIL.items:
            print("  " + item)
        sys.exit(1)
    print("passed: every well-formed call answered correctly, every fault refused as expected")


if __name__ == "__main__":
    main()
