#!/usr/bin/env python3
"""Soak benchmark: the server binary under load and faults.

  bench/soak/run.sh [CALLS] [path/to/quorvel]     (the usual way: takes the
                                                   test network's lock)
  python3 bench/soak/soak.py CALLS BINARY         (inside the client
                                                   namespace of tests/testnet)

Sends CALLS tools/call requests (web_fetch on the test sites and web_search
on the stand-in SearXNG, about half each) with up to WINDOW of them in
flight, mixed with:
  - cancellations (notifications/cancelled for about one call in twelve,
    some of them on searches that would take 30 s),
  - slow, truncated, oversized, redirected, refused and failing pages,
  - a stand-in SearXNG that is killed and restarted on the same port, twice,
  - malformed, unknown and oversized messages on standard input (lines of
    up to 4 MiB, below the 16 MiB message bound; each must get its error).
Then it closes standard input and waits for the exit.

Prints the resident set size of the server over time (sampled from /proc
every half second) and a summary: calls sent, answered (result or error),
cancelled, peak RSS of the middle and of the last third of the run, bytes on
standard error, exit status; then checks that a message that is not JSON
ends a server with status 1 and one line on standard error. Exits 1 when a
request other than a cancelled call got no reply, something reached
standard error, the exit status is not 0, or the peak RSS of the last third
exceeds that of the middle third by more than a quarter.
"""

import json
import os
import random
import selectors
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
STANDIN = os.path.join(ROOT, "tests", "searxng", "standin.py")

WINDOW = 64            # calls in flight at most
CANCEL_EVERY = 12      # one call in this many is cancelled
MALFORMED_EVERY = 25   # one malformed or odd message per this many calls
SAMPLE_SECONDS = 0.5
DEADLINE_SECONDS = 900  # the whole run, bounded
STANDIN_DOWN_SECONDS = 2

FETCH_URLS = [
    "http://site-a.test/files/page.html",
    "http://site-a.test/files/article.html",
    "http://site-b.test/files/cp1251.html",
    "http://site-a.test/files/latin1.html",
    "http://site-a.test/files/report.pdf",
    "http://site-c.test/files/plain.txt",
    "http://site-a.test/files/valid.json",
    "http://site-a.test/files/feed.xml",
    "http://site-a.test/slow-body?chunks=4&delay=0.3",
    "http://site-a.test/slow-headers?delay=1",
    "http://site-a.test/declared-length/50000",
    "http://site-a.test/bytes/300000",
    "http://site-a.test/bytes/20000?nolength=1&type=text/html",
    "http://site-a.test/gzip/200000",
    "http://site-a.test/gzip-bomb",
    "http://site-a.test/redirect/3",
    "http://site-a.test/redirect-to?url=http://loopback.test/",
    "http://site-a.test/status/503",
    "http://loopback.test/",
    "http://mixed.test/",
    "https://secure.test/files/page.html",
    "https://wrong-name.test/",
]
FETCH_QUESTIONS = [None, "What does the page say about prices?", "report summary"]
SEARCH_QUERIES = ["soak news", "many", "dups", "dates", "long", "gzip", "big", "huge",
                  "malformed", "status500", "html", "empty", "wrongtype", "ue-objects"]
SLOW_QUERY = "slow"

# Valid JSON that is no valid request: each is answered with an error (or,
# for notifications, not at all) and serving goes on. Text that is not JSON
# ends serving by design; see undecodable_ends_serving.
MALFORMED = [
    b"[]",
    b"42",
    b'[{"jsonrpc":"2.0","id":1,"method":"ping"}]',
    b'{"jsonrpc":"1.0","id":"m","method":"ping"}',
    b'{"jsonrpc":"2.0","id":{"x":1},"method":"ping"}',
    b'{"jsonrpc":"2.0","id":"u","method":"no/such/method"}',
    b'{"jsonrpc":"2.0","id":"t","method":"tools/call","params":{"name":"web_fetch","arguments":{}}}',
    b'{"jsonrpc":"2.0","id":"n","method":"tools/call","params":{"name":"nope","arguments":{}}}',
    b'{"jsonrpc":"2.0","id":"d","method":"ping","params":' + b"[" * 200 + b"]" * 200 + b"}",
    b'{"jsonrpc":"2.0","method":"notifications/unknown"}',
]


def oversized(kind):
    """A message of about 4 MiB (the bound is 16 MiB): a call with a huge
    argument, a ping with a huge parameter, or a huge invalid request."""
    blob = "x" * (4 << 20)
    if kind == 0:
        return json.dumps({"jsonrpc": "2.0", "id": "big-args", "method": "tools/call",
                           "params": {"name": "web_fetch", "arguments": {"url": "http://site-a.test/" + blob}}}).encode()
    if kind == 1:
        return json.dumps({"jsonrpc": "1.0", "id": "big-bad", "pad": [blob]}).encode()
    return json.dumps({"jsonrpc": "2.0", "id": "big-ping", "method": "ping", "params": {"pad": blob}}).encode()


class Standin:
    """The stand-in SearXNG, restartable on its port."""

    def __init__(self):
        self.proc = None
        self.port = 0
        self.start()

    def start(self):
        args = [sys.executable, STANDIN] + ([str(self.port)] if self.port else [])
        error = ""
        for _ in range(20):
            self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            line = self.proc.stdout.readline()
            if line.startswith("PORT "):
                self.port = int(line.split()[1])
                self.proc.stderr.close()
                return
            error = self.proc.stderr.read().strip().splitlines()[-1:]
            self.proc.wait()
            time.sleep(0.25)  # the port may still be held by the dead one
        raise RuntimeError(f"stand-in SearXNG did not start: {error}")

    def kill(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def kill_for(self, seconds):
        """Kills the stand-in and starts it again after `seconds`."""
        self.settle()
        self.kill()
        self.timer = threading.Timer(seconds, self.start)
        self.timer.start()

    def settle(self):
        """Waits for a pending restart, so that no stand-in is left behind."""
        if getattr(self, "timer", None):
            self.timer.join()
            self.timer = None

    def stop(self):
        self.settle()
        self.kill()


class Server:
    def __init__(self, binary, searxng_url):
        self.proc = subprocess.Popen([binary, "-searxng-url", searxng_url, "-timeout", "5"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.lock = threading.Lock()
        self.replies = {}          # id -> reply
        self.unmatched = 0         # replies whose id was never sent, or twice (must stay 0)
        self.null_id_replies = 0   # errors for messages without a usable id
        self.stderr = b""
        self.samples = []          # (seconds since start, VmRSS kB)
        self.start = time.monotonic()
        self.done = threading.Event()
        self.cond = threading.Condition(self.lock)
        self.sent_ids = set()
        self.readers = [threading.Thread(target=self._read_stdout, daemon=True),
                        threading.Thread(target=self._read_stderr, daemon=True),
                        threading.Thread(target=self._sample, daemon=True)]
        for t in self.readers:
            t.start()

    def send(self, line, msg_id=None):
        """Writes one message; False once the server has stopped reading."""
        with self.lock:
            if msg_id is not None:
                self.sent_ids.add(json.dumps(msg_id))
        try:
            self.proc.stdin.write(line + b"\n")
            self.proc.stdin.flush()
            return True
        except BrokenPipeError:
            return False

    def _read_stdout(self):
        for raw in self.proc.stdout:
            reply = json.loads(raw)
            key = json.dumps(reply.get("id"))
            with self.cond:
                if reply.get("id") is None:
                    self.null_id_replies += 1
                elif key in self.replies or key not in self.sent_ids:
                    self.unmatched += 1
                self.replies[key] = reply
                self.cond.notify_all()

    def _read_stderr(self):
        self.stderr = self.proc.stderr.read()

    def _sample(self):
        path = f"/proc/{self.proc.pid}/status"
        while not self.done.is_set():
            try:
                with open(path) as f:
                    for line in f:
                        if line.startswith("VmRSS:"):
                            self.samples.append((time.monotonic() - self.start, int(line.split()[1])))
            except OSError:
                return
            time.sleep(SAMPLE_SECONDS)

    def answered(self, msg_id):
        return json.dumps(msg_id) in self.replies

    def wait_for_room(self, in_flight, cancelled, limit):
        """Waits until fewer than `limit` calls await their reply."""
        with self.cond:
            while sum(1 for i in in_flight if i not in cancelled and json.dumps(i) not in self.replies) >= limit:
                self.cond.wait(1)


def call(msg_id, name, arguments):
    return json.dumps({"jsonrpc": "2.0", "id": msg_id, "method": "tools/call",
                       "params": {"name": name, "arguments": arguments}}).encode()


def cancel(msg_id):
    return json.dumps({"jsonrpc": "2.0", "method": "notifications/cancelled",
                       "params": {"requestId": msg_id, "reason": "soak"}}).encode()


def undecodable_ends_serving(binary, searxng_url):
    """Text that is not JSON ends the server: status 1, one line on stderr."""
    proc = subprocess.Popen([binary, "-searxng-url", searxng_url], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = proc.communicate(b'{"jsonrpc":"2.0","id":1,"method":"ping"}\n{\n', timeout=30)
    ok = proc.returncode == 1 and err.count(b"\n") == 1
    print(f"undecodable message:      status {proc.returncode}, stderr {err!r}")
    return ok


def main():
    calls = int(sys.argv[1])
    binary = sys.argv[2]
    rng = random.Random(20261215)
    standin = Standin()
    server = Server(binary, f"http://127.0.0.1:{standin.port}")
    began = time.monotonic()
    try:
        server.send(json.dumps({"jsonrpc": "2.0", "id": "init", "method": "initialize", "params": {
            "protocolVersion": "2025-06-18", "capabilities": {},
            "clientInfo": {"name": "soak", "version": "1"}}}).encode(), "init")
        server.send(b'{"jsonrpc":"2.0","method":"notifications/initialized"}')

        in_flight, cancelled, odd_ids = [], set(), []
        kills = {calls // 3, 2 * calls // 3}
        for n in range(calls):
            if time.monotonic() - began > DEADLINE_SECONDS or server.proc.poll() is not None:
                break
            in_flight = [i for i in in_flight if not server.answered(i) and i not in cancelled]
            server.wait_for_room(in_flight, cancelled, WINDOW)
            if n in kills:
                # Down for two seconds: searches in flight break, later ones
                # find nothing listening, then it is back on the same port.
                standin.kill_for(STANDIN_DOWN_SECONDS)

            msg_id = n + 1
            doomed = n % CANCEL_EVERY == 0
            if n % 2 == 0:
                args = {"query": SLOW_QUERY if doomed and n % 24 == 0 else rng.choice(SEARCH_QUERIES)}
                if rng.random() < 0.3:
                    args["max_results"] = rng.randint(1, 20)
                server.send(call(msg_id, "web_search", args), msg_id)
            else:
                args = {"url": rng.choice(FETCH_URLS)}
                question = rng.choice(FETCH_QUESTIONS)
                if question:
                    args["query"] = question
                server.send(call(msg_id, "web_fetch", args), msg_id)
            in_flight.append(msg_id)
            if doomed:
                time.sleep(rng.random() * 0.05)
                cancelled.add(msg_id)
                server.send(cancel(msg_id))
            if n % MALFORMED_EVERY == 0:
                i = (n // MALFORMED_EVERY) % (len(MALFORMED) + 3)
                if i < len(MALFORMED):
                    line = MALFORMED[i]
                else:
                    line = oversized(i - len(MALFORMED))
                odd_id = f"odd-{n}"
                # Re-key messages with a string id so each reply can be matched.
                for known in (b'"id":"m"', b'"id":"u"', b'"id":"t"', b'"id":"n"', b'"id":"d"',
                              b'"id":"big-args"', b'"id":"big-ping"', b'"id": "big-args"', b'"id": "big-ping"',
                              b'"id": "big-bad"'):
                    if known in line:
                        line = line.replace(known, b'"id":"' + odd_id.encode() + b'"')
                        odd_ids.append(odd_id)
                        server.send(line, odd_id)
                        break
                else:
                    server.send(line)

        standin.settle()
        # Every call not cancelled must be answered; then end the input.
        expected = [i for i in range(1, calls + 1) if i not in cancelled] + odd_ids + ["init"]
        with server.cond:
            end = time.monotonic() + 120
            while (any(json.dumps(i) not in server.replies for i in expected) and time.monotonic() < end and
                   server.proc.poll() is None):
                server.cond.wait(1)
        try:
            server.proc.stdin.close()
        except BrokenPipeError:
            pass
        status = server.proc.wait(timeout=60)
    finally:
        server.done.set()
        if server.proc.poll() is None:
            server.proc.kill()
            server.proc.wait()
        standin.stop()
    for t in server.readers:
        t.join(timeout=5)

    missing = [i for i in expected if json.dumps(i) not in server.replies]
    cancelled_answered = sum(1 for i in cancelled if server.answered(i))
    errors = sum(1 for r in server.replies.values() if "error" in r)
    tool_errors = sum(1 for r in server.replies.values() if r.get("result", {}).get("isError"))
    samples = server.samples
    # The first third warms up (thread stacks, allocator arenas, the reader's
    # fork server); after that the peak must hold.
    third = max(1, len(samples) // 3)
    middle_peak = max(kb for _, kb in samples[third:2 * third] or samples)
    last_peak = max(kb for _, kb in samples[2 * third:] or samples)
    elapsed = time.monotonic() - began

    texts = {}
    for r in server.replies.values():
        if r.get("result", {}).get("isError"):
            text = r["result"]["content"][0]["text"][:150]
            texts[text] = texts.get(text, 0) + 1
    print("tool errors by text:")
    for text, count in sorted(texts.items(), key=lambda kv: -kv[1]):
        print(f"  {count:5d}  {text}")
    print("peak VmRSS (kB) per tenth of the run:")
    tenth = max(1, len(samples) // 10)
    for i in range(0, len(samples), tenth):
        window = samples[i:i + tenth]
        print(f"  {window[0][0]:6.1f}-{window[-1][0]:6.1f} s  {max(kb for _, kb in window)}")
    print(f"calls sent:               {calls} ({calls - len(cancelled)} to answer, {len(cancelled)} cancelled)")
    print(f"odd messages:             {len(odd_ids)} with an id to answer, "
          f"{calls // MALFORMED_EVERY + 1 - len(odd_ids)} without")
    print(f"replies:                  {len(server.replies)} ({errors} JSON-RPC errors, "
          f"{tool_errors} tool errors); cancelled calls answered anyway: {cancelled_answered}")
    print(f"unanswered:               {len(missing)} {missing[:10]}")
    print(f"unmatched replies:        {server.unmatched}; replies with a null id: {server.null_id_replies}")
    print(f"peak RSS middle/last third: {middle_peak} / {last_peak} kB")
    print(f"stderr bytes:             {len(server.stderr)} {server.stderr[:200]!r}")
    print(f"exit status:              {status}")
    print(f"wall time:                {elapsed:.1f} s")
    ok = (not missing and not server.stderr and status == 0 and server.unmatched == 0 and
          last_peak <= middle_peak * 1.25)
    ok = undecodable_ends_serving(binary, f"http://127.0.0.1:{standin.port}") and ok
    print("PASS" if ok else "FAIL")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
