#!/usr/bin/env python3
"""Server benchmarks, measured on the built binary.

  python3 bench/server/run.py [path/to/quorvel]    (default build/bin/quorvel)

Prints:
  - process start to the initialize reply, median of 20 runs (goal < 10 ms),
    and the same for server/discover, which 2026-07-28 clients send instead
  - peak resident set size of an idle server after initialize and tools/list
    (VmHWM; goal < 15 MB), and after server/discover and tools/list
  - one web_search on a 4 MiB SearXNG answer with 5000 results: the call's
    round trip, the time the stand-in SearXNG needs to deliver that answer to
    a plain HTTP client, and the difference, i.e. the server-side time
    (goal < 30 ms); median of 15
  - 200 concurrent web_search calls: all must succeed (wall time reported)
The server-side processing alone is also measured by search_bench (Google
Benchmark) in the same folder.
"""

import http.client
import json
import os
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
BINARY = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "bin", "quorvel")

INIT = json.dumps({"jsonrpc": "2.0", "id": 0, "method": "initialize", "params": {
    "protocolVersion": "2025-06-18", "capabilities": {}, "clientInfo": {"name": "bench", "version": "1"}}})
MODERN_META = {"io.modelcontextprotocol/protocolVersion": "2026-07-28",
               "io.modelcontextprotocol/clientCapabilities": {}}
DISCOVER = json.dumps({"jsonrpc": "2.0", "id": 0, "method": "server/discover", "params": {"_meta": MODERN_META}})


def start_standin():
    proc = subprocess.Popen([sys.executable, os.path.join(ROOT, "tests", "searxng", "standin.py")],
                            stdout=subprocess.PIPE, text=True)
    port = int(proc.stdout.readline().split()[1])
    return proc, port


class Server:
    def __init__(self, args):
        self.proc = subprocess.Popen([BINARY] + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.replies = {}
        self.cond = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            msg = json.loads(line)
            with self.cond:
                self.replies[msg.get("id")] = msg
                self.cond.notify_all()

    def send(self, obj):
        self.write((json.dumps(obj) + "\n").encode())

    def write(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def wait(self, ids):
        with self.cond:
            self.cond.wait_for(lambda: all(i in self.replies for i in ids), timeout=120)
            return [self.replies[i] for i in ids]

    def close(self):
        self.proc.stdin.close()
        return self.proc.wait(timeout=60)


def startup_latency(runs=20, first=INIT):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        proc = subprocess.Popen([BINARY], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        proc.stdin.write((first + "\n").encode())
        proc.stdin.flush()
        proc.stdout.readline()
        times.append((time.perf_counter() - start) * 1000)
        proc.stdin.close()
        proc.wait()
    return statistics.median(times), min(times), max(times)


def spawn_baseline(runs=20):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(["/bin/true"])
        times.append((time.perf_counter() - start) * 1000)
    return times


def idle_peak_rss_kb(port, first=INIT, params=None):
    server = Server(["-searxng-url", f"http://127.0.0.1:{port}"])
    server.write((first + "\n").encode())
    server.send({"jsonrpc": "2.0", "id": 1, "method": "tools/list", **({"params": params} if params else {})})
    server.wait([0, 1])
    time.sleep(0.2)
    with open(f"/proc/{server.proc.pid}/status") as f:
        hwm = next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))
    server.close()
    return hwm


def direct_fetch_ms(port, runs=15):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        conn = http.client.HTTPConnection("127.0.0.1", port)
        conn.request("GET", "/search?format=json&pageno=1&q=big", headers={"Accept": "application/json"})
        body = conn.getresponse().read()
        conn.close()
        times.append((time.perf_counter() - start) * 1000)
    assert len(body) > 4_000_000, len(body)
    return statistics.median(times)


def big_search(port, runs=15):
    server = Server(["-searxng-url", f"http://127.0.0.1:{port}", "-max-results", "20"])
    server.write((INIT + "\n").encode())
    server.wait([0])
    times, elapsed = [], []
    for i in range(runs):
        rid = 100 + i
        start = time.perf_counter()
        server.send({"jsonrpc": "2.0", "id": rid, "method": "tools/call",
                     "params": {"name": "web_search", "arguments": {"query": "big"}}})
        (reply,) = server.wait([rid])
        times.append((time.perf_counter() - start) * 1000)
        result = reply["result"]
        assert not result.get("isError"), result
        doc = json.loads(result["content"][0]["text"])
        assert doc["rawResultCount"] == 5000 and len(doc["results"]) == 20, doc["rawResultCount"]
        elapsed.append(doc["elapsedMs"])
    server.close()
    return statistics.median(times), statistics.median(elapsed)


def concurrent_searches(port, n=200):
    server = Server(["-searxng-url", f"http://127.0.0.1:{port}"])
    server.write((INIT + "\n").encode())
    server.wait([0])
    start = time.perf_counter()
    for i in range(n):
        server.send({"jsonrpc": "2.0", "id": 1000 + i, "method": "tools/call",
                     "params": {"name": "web_search", "arguments": {"query": f"concurrent {i}"}}})
    replies = server.wait([1000 + i for i in range(n)])
    wall = (time.perf_counter() - start) * 1000
    failures = [r for r in replies if "error" in r or r["result"].get("isError")]
    code = server.close()
    return n - len(failures), wall, code


def main():
    standin, port = start_standin()
    try:
        med, lo, hi = startup_latency()
        print(f"start to initialize reply: median {med:.2f} ms (min {lo:.2f}, max {hi:.2f}; 20 runs; goal < 10 ms)")
        med, lo, hi = startup_latency(first=DISCOVER)
        print(f"start to server/discover reply: median {med:.2f} ms (min {lo:.2f}, max {hi:.2f}; 20 runs)")
        base = statistics.median(spawn_baseline())
        print(f"  for scale, spawning /bin/true and waiting for it: median {base:.2f} ms")
        print(f"idle peak RSS: {idle_peak_rss_kb(port) / 1024:.1f} MB (goal < 15 MB)")
        modern = idle_peak_rss_kb(port, DISCOVER, {"_meta": MODERN_META})
        print(f"  the same after server/discover and a 2026-07-28 tools/list: {modern / 1024:.1f} MB")
        fetch_ms = direct_fetch_ms(port)
        call_ms, elapsed_ms = big_search(port)
        print(f"web_search on a 4 MiB / 5000-result answer: round trip {call_ms:.1f} ms, "
              f"plain HTTP fetch of the same answer {fetch_ms:.1f} ms, server side ~{call_ms - fetch_ms:.1f} ms "
              f"(elapsedMs {elapsed_ms}; goal < 30 ms)")
        ok, wall, code = concurrent_searches(port)
        print(f"200 concurrent web_search calls: {ok}/200 succeeded in {wall:.0f} ms, exit status {code}")
        if ok != 200 or code != 0:
            sys.exit(1)
    finally:
        standin.terminate()


if __name__ == "__main__":
    main()
