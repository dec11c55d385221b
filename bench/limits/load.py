#!/usr/bin/env python3
"""The process-wide bounds of a quorvel binary under the loads of issue 29.

  python3 bench/limits/load.py BINARY SITE SEARXNG [--only NAME ...]

Run by run.sh inside the test network's client namespace: SITE serves
/files/links.html (9.9 MB, 300 000 links) and /slow-body; SEARXNG is a
stand-in SearXNG (tests/searxng/standin.py). Each load runs against a fresh
server process inside a memory control group of its own (cgroup v1, limit
4 GiB), started with default settings:

  stdio-32     32 concurrent web_fetch calls of the page over stdio
  http-30      30 concurrent event-stream requests of the same over HTTP
  batches      2 POSTs at once, each a batch of 1 000 tools/call (revision
               2025-03-26) reading a page that takes 2 s
  stdio-batch  one line over stdio: a batch of 1 000 such calls
  research     one web_news_research call whose 12 candidates are the page

For each: the replies (results, tool errors, protocol errors, missing),
whether the process was killed, its peak resident memory (VmHWM), the
group's peak usage, the most threads it had at once (sampled every 20 ms)
and the wall time. Prints one table; exits 1 when a request went unanswered.
"""

import argparse
import http.client
import json
import os
import signal
import subprocess
import sys
import threading
import time

LIMIT = 4 << 30
DEADLINE = 600  # seconds, per load
PAGE = "/files/links.html"


def group_root():
    for line in open("/proc/self/cgroup"):
        _, controllers, path = line.rstrip("\n").split(":", 2)
        if "memory" in controllers.split(","):
            return "/sys/fs/cgroup/memory" + path
    raise SystemExit("no cgroup v1 memory controller")


class Group:
    """A memory control group of its own, removed at the end."""

    def __init__(self, name):
        self.path = os.path.join(group_root(), name)
        os.makedirs(self.path, exist_ok=True)
        self.write("memory.limit_in_bytes", str(LIMIT))
        self.write("memory.max_usage_in_bytes", "0")

    def write(self, name, value):
        with open(os.path.join(self.path, name), "w") as f:
            f.write(value)

    def read(self, name):
        with open(os.path.join(self.path, name)) as f:
            return f.read()

    def peak(self):
        return int(self.read("memory.max_usage_in_bytes"))

    def oom_kills(self):
        for line in self.read("memory.oom_control").splitlines():
            if line.startswith("oom_kill "):
                return int(line.split()[1])
        return 0

    def remove(self):
        for _ in range(100):
            try:
                os.rmdir(self.path)
                return
            except OSError:
                time.sleep(0.1)


class Server:
    """The binary in `group`, its /proc status sampled."""

    def __init__(self, binary, args, group):
        self.proc = subprocess.Popen(
            ["sh", "-c", 'echo $$ > "$0/cgroup.procs" && exec "$@"', group.path, binary] + args,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=0)
        self.threads = 0
        self.rss = 0
        self.hwm = 0
        self.stop = False
        self.sampler = threading.Thread(target=self.sample, daemon=True)
        self.sampler.start()

    def sample(self):
        while not self.stop:
            try:
                with open("/proc/%d/status" % self.proc.pid) as f:
                    for line in f:
                        key, _, value = line.partition(":")
                        if key == "Threads":
                            self.threads = max(self.threads, int(value))
                        elif key == "VmRSS":
                            self.rss = max(self.rss, int(value.split()[0]) * 1024)
                        elif key == "VmHWM":
                            self.hwm = max(self.hwm, int(value.split()[0]) * 1024)
            except (OSError, ValueError):
                pass
            time.sleep(0.02)

    def end(self):
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.stop = True
        self.sampler.join()
        return self.proc.returncode


def fetch_args(site):
    return {"url": site + PAGE, "query": "link 150000"}


def tally(replies, expected):
    """(results, tool errors, protocol errors, missing) of JSON-RPC replies."""
    results = tool_errors = protocol = 0
    for r in replies:
        if "error" in r:
            protocol += 1
        elif r.get("result", {}).get("isError"):
            tool_errors += 1
        else:
            results += 1
    return results, tool_errors, protocol, expected - len(replies)


def first_error_text(replies):
    for r in replies:
        if "error" in r:
            return r["error"]["message"]
        if r.get("result", {}).get("isError"):
            return r["result"]["content"][0]["text"]
    return ""


def stdio_calls(binary, site, searxng, group, calls):
    """Runs `calls` (name, arguments) at once over stdio; the replies."""
    server = Server(binary, ["-searxng-url", searxng], group)
    out = server.proc.stdout

    def send(msg):
        server.proc.stdin.write((json.dumps(msg) + "\n").encode())

    replies, buffer = [], b""
    deadline = time.time() + DEADLINE
    send({"jsonrpc": "2.0", "id": 0, "method": "initialize",
          "params": {"protocolVersion": "2025-06-18", "capabilities": {}, "clientInfo": {"name": "load", "version": "1"}}})
    send({"jsonrpc": "2.0", "method": "notifications/initialized"})
    for i, (name, arguments) in enumerate(calls, 1):
        send({"jsonrpc": "2.0", "id": i, "method": "tools/call", "params": {"name": name, "arguments": arguments}})
    os.set_blocking(out.fileno(), False)
    while len(replies) < len(calls) and time.time() < deadline and server.proc.poll() is None:
        try:
            chunk = out.read(1 << 16)
        except BlockingIOError:
            chunk = None
        if not chunk:
            time.sleep(0.01)
            continue
        buffer += chunk
        while b"\n" in buffer:
            line, buffer = buffer.split(b"\n", 1)
            msg = json.loads(line)
            if msg.get("id", 0) != 0:
                replies.append(msg)
    return server, replies


def http_server(binary, searxng, group):
    server = Server(binary, ["-searxng-url", searxng, "-http", "127.0.0.1:0"], group)
    line = server.proc.stderr.readline().decode()
    port = int(line.rsplit(":", 1)[1].split("/")[0])
    return server, port


def post(port, body, headers, timeout=DEADLINE):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    conn.request("POST", "/mcp", body=json.dumps(body),
                 headers={"Content-Type": "application/json", "Accept": "application/json, text/event-stream",
                          **headers})
    response = conn.getresponse()
    data = response.read()
    conn.close()
    return response.status, response.getheader("Mcp-Session-Id"), data


STATELESS = {"io.modelcontextprotocol/protocolVersion": "2026-07-28",
             "io.modelcontextprotocol/clientCapabilities": {}}


def load_stdio(binary, site, searxng, group):
    server, replies = stdio_calls(binary, site, searxng, group, [("web_fetch", fetch_args(site))] * 32)
    return server, replies, 32


def load_http(binary, site, searxng, group):
    server, port = http_server(binary, searxng, group)
    replies, lock = [], threading.Lock()

    def stream(i):
        body = {"jsonrpc": "2.0", "id": i, "method": "tools/call",
                "params": {"name": "web_fetch", "arguments": fetch_args(site),
                           "_meta": {"progressToken": i, **STATELESS}}}
        try:
            status, _, data = post(port, body, {"MCP-Protocol-Version": "2026-07-28", "Mcp-Method": "tools/call",
                                                "Mcp-Name": "web_fetch"})
        except (OSError, http.client.HTTPException):
            return
        text = data.decode(errors="replace")
        events = [l[6:] for l in text.splitlines() if l.startswith("data: ")]
        if status == 200 and events:
            reply = json.loads(events[-1])
        else:
            reply = {"error": {"message": "HTTP %d %s" % (status, text[:200])}}
        with lock:
            replies.append(reply)

    threads = [threading.Thread(target=stream, args=(i,)) for i in range(1, 31)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return server, replies, 30


def load_batches(binary, site, searxng, group):
    server, port = http_server(binary, searxng, group)
    _, session, _ = post(port, {"jsonrpc": "2.0", "id": 0, "method": "initialize",
                                "params": {"protocolVersion": "2025-03-26", "capabilities": {},
                                           "clientInfo": {"name": "load", "version": "1"}}}, {})
    replies, lock = [], threading.Lock()

    def batch(b):
        calls = [{"jsonrpc": "2.0", "id": b * 1000 + i, "method": "tools/call",
                  "params": {"name": "web_fetch", "arguments": {"url": site + "/slow-body?chunks=2&delay=1"}}}
                 for i in range(1000)]
        try:
            status, _, data = post(port, calls, {"Mcp-Session-Id": session})
        except (OSError, http.client.HTTPException):
            return
        got = json.loads(data) if status == 200 else []
        with lock:
            replies.extend(got)

    threads = [threading.Thread(target=batch, args=(b,)) for b in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return server, replies, 2000


def load_stdio_batch(binary, site, searxng, group):
    """One line: a batch of 1 000 tools/call of the slow page."""
    server = Server(binary, ["-searxng-url", searxng], group)
    out = server.proc.stdout
    init = {"jsonrpc": "2.0", "id": 0, "method": "initialize",
            "params": {"protocolVersion": "2025-03-26", "capabilities": {}, "clientInfo": {"name": "load", "version": "1"}}}
    calls = [{"jsonrpc": "2.0", "id": 1 + i, "method": "tools/call",
              "params": {"name": "web_fetch", "arguments": {"url": site + "/slow-body?chunks=2&delay=1"}}}
             for i in range(1000)]
    lines = [init, {"jsonrpc": "2.0", "method": "notifications/initialized"}, calls]
    server.proc.stdin.write("".join(json.dumps(m) + "\n" for m in lines).encode())
    replies, buffer = [], b""
    deadline = time.time() + DEADLINE
    os.set_blocking(out.fileno(), False)
    while not replies and time.time() < deadline and server.proc.poll() is None:
        try:
            chunk = out.read(1 << 16)
        except BlockingIOError:
            chunk = None
        if not chunk:
            time.sleep(0.01)
            continue
        buffer += chunk
        while b"\n" in buffer:
            line, buffer = buffer.split(b"\n", 1)
            msg = json.loads(line)
            if isinstance(msg, list):
                replies.extend(msg)
    return server, replies, 1000


def load_research(binary, site, searxng, group):
    results = [{"title": "Links page %d" % i, "url": site + PAGE + "?n=%d" % i, "content": "links",
                "engines": ["bench"], "category": "news"} for i in range(12)]
    conn = http.client.HTTPConnection(searxng.split("//")[1].split("/")[0])
    conn.request("POST", "/_answers", body=json.dumps({"links": {"results": results}}))
    conn.getresponse().read()
    conn.close()
    server, replies = stdio_calls(binary, site, searxng, group, [
        ("web_news_research", {"queries": ["links"], "freshness_hours": 24, "max_candidates": 12})])
    return server, replies, 1


LOADS = {"stdio-32": load_stdio, "http-30": load_http, "batches": load_batches, "stdio-batch": load_stdio_batch, "research": load_research}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("site")
    parser.add_argument("searxng")
    parser.add_argument("--only", action="append")
    args = parser.parse_args()
    rows, lost = [], False
    for name in args.only or LOADS:
        group = Group("qv-limits-%d-%s" % (os.getpid(), name))
        start = time.time()
        server, replies, expected = LOADS[name](args.binary, args.site, args.searxng, group)
        seconds = time.time() - start
        status = server.end()
        results, tool_errors, protocol, missing = tally(replies, expected)
        lost |= missing > 0
        rows.append((name, expected, results, tool_errors, protocol, missing,
                     "yes" if group.oom_kills() or status == -signal.SIGKILL else "no",
                     server.hwm >> 20, group.peak() >> 20, server.threads, seconds, first_error_text(replies)))
        group.remove()
    print("| load | requests | results | tool errors | protocol errors | unanswered | OOM-killed | peak RSS MiB"
          " | group peak MiB | peak threads | seconds | first error |")
    print("|---|---:|---:|---:|---:|---:|---|---:|---:|---:|---:|---|")
    for r in rows:
        print("| %s | %d | %d | %d | %d | %d | %s | %d | %d | %d | %.1f | %s |" % r)
    sys.exit(1 if lost else 0)


if __name__ == "__main__":
    main()
