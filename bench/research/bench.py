#!/usr/bin/env python3
"""The web_news_research benchmark driver (started by run.sh inside the test
network's client namespace; see there).

  bench.py --quorvel BIN --site URL --pages DIR [--runs N] [--out FILE]

Serves 4 queries x 10 hits = 40 candidates from the stand-in SearXNG
(tests/searxng/standin.py, started here on loopback); the hits point at the
pages in DIR as the site URL serves them (/files/NAME, "?delay=0.2" for the
slow runs). Talks raw JSON-RPC to one quorvel process and reads its CPU time
and memory from /proc:

  cpu      server CPU time of one research call, and of the same 40 pages
           read by 40 web_fetch calls with the same focus questions (the
           pages' own parsing); the difference is the workflow's own cost
  wall     wall time of one research call whose pages each answer after 200 ms
           (the corpus pages, and small generated pages that cost next to
           nothing to read, which shows the workflow's own scheduling)
  rss      peak resident memory over the single calls
  ten      10 research calls at once: all must complete; wall time, peak RSS
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    # utime and stime include threads that have already exited.
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def status_kb(pid, key):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith(key + ":"):
            return int(line.split()[1])
    return 0


def reset_peak(pid):
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")


class Server:
    """One quorvel process spoken to with raw newline-delimited JSON-RPC."""

    def __init__(self, binary, searxng):
        self.proc = subprocess.Popen([binary, "-searxng-url", searxng + "/", "-timeout", "30"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
        self.replies = {}
        self.cv = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        self.call(0, "initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                                    "clientInfo": {"name": "bench", "version": "1"}})

    def _read(self):
        for line in self.proc.stdout:
            msg = json.loads(line)
            if "id" in msg:
                with self.cv:
                    self.replies[msg["id"]] = msg
                    self.cv.notify_all()

    def send(self, id_, method, params):
        line = json.dumps({"jsonrpc": "2.0", "id": id_, "method": method, "params": params}) + "\n"
        self.proc.stdin.write(line.encode())

    def wait(self, id_):
        with self.cv:
            self.cv.wait_for(lambda: id_ in self.replies, timeout=600)
            return self.replies.pop(id_)

    def call(self, id_, method, params):
        self.send(id_, method, params)
        return self.wait(id_)

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=60)


def tool_text(reply):
    result = reply["result"]
    if result.get("isError"):
        raise RuntimeError(result["content"][0]["text"])
    return result["content"][0]["text"]


def start_standin():
    proc = subprocess.Popen([sys.executable, os.path.join(ROOT, "tests", "searxng", "standin.py")],
                            stdout=subprocess.PIPE)
    port = proc.stdout.readline().decode().split()[1]
    return proc, f"http://127.0.0.1:{port}"


def set_answers(standin, answers):
    req = urllib.request.Request(standin + "/_answers", data=json.dumps(answers).encode(), method="POST")
    urllib.request.urlopen(req).read()


def page_titles(pages_dir):
    titles = {}
    path = os.path.join(pages_dir, "titles.json")
    if os.path.exists(path):
        titles = json.load(open(path))
    names = sorted(n for n in os.listdir(pages_dir) if n.endswith(".html"))[:40]
    return [(n, titles.get(n) or n.rsplit(".", 1)[0].replace(".", " ").replace("-", " ")) for n in names]


def hits_for(site, pages, suffix):
    answers = {}
    for q in range(4):
        answers[f"bench {q}{suffix}"] = {"results": [
            {"title": title, "url": f"{site}/files/{name}{suffix}", "content": "s", "engines": ["bing"]}
            for name, title in pages[q::4]]}
    return answers


def small_hits(site):
    answers = {}
    for q in range(4):
        answers[f"bench {q}small"] = {"results": [
            {"title": f"Small page {q}-{i}", "url": f"{site}/article/small-{q}-{i}?delay=0.2&title=Small+page",
             "content": "s", "engines": ["bing"]} for i in range(10)]}
    return answers


def research_args(suffix):
    return {"queries": [f"bench {q}{suffix}" for q in range(4)], "freshness_hours": 168, "max_candidates": 40}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quorvel", required=True)
    ap.add_argument("--site", required=True)
    ap.add_argument("--pages", required=True)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--out")
    opt = ap.parse_args()
    pages = page_titles(opt.pages)
    if len(pages) < 40:
        sys.exit(f"need 40 pages in {opt.pages}, found {len(pages)}")
    standin, standin_url = start_standin()
    report = {}
    try:
        set_answers(standin_url, hits_for(opt.site, pages, ""))
        set_answers(standin_url, hits_for(opt.site, pages, "?delay=0.2"))
        set_answers(standin_url, small_hits(opt.site))
        server = Server(opt.quorvel, standin_url)
        pid = server.proc.pid
        next_id = [1]

        def research(suffix):
            next_id[0] += 1
            doc = json.loads(tool_text(server.call(next_id[0], "tools/call",
                                                   {"name": "web_news_research", "arguments": research_args(suffix)})))
            assert doc["candidateCount"] == 40 and doc["fetchedCount"] == 40, doc["candidateCount"]
            return doc

        def fetch_all():
            for name, title in pages:
                next_id[0] += 1
                tool_text(server.call(next_id[0], "tools/call", {"name": "web_fetch", "arguments": {
                    "url": f"{opt.site}/files/{name}", "query": title}}))

        research("")  # opens the libraries, warms the allocator
        fetch_all()
        reset_peak(pid)
        cpu_research, cpu_fetch, walls_fast = [], [], []
        for _ in range(opt.runs):
            c0, t0 = cpu_seconds(pid), time.monotonic()
            doc = research("")
            walls_fast.append(time.monotonic() - t0)
            cpu_research.append(cpu_seconds(pid) - c0)
            c0 = cpu_seconds(pid)
            fetch_all()
            cpu_fetch.append(cpu_seconds(pid) - c0)
        report["fetch_errors"] = len(doc["errors"])
        report["rejectedCounts"] = doc["rejectedCounts"]
        report["cpu_research_ms"] = [round(c * 1000) for c in cpu_research]
        report["cpu_40_fetches_ms"] = [round(c * 1000) for c in cpu_fetch]
        report["cpu_overhead_ms_median"] = round(1000 * statistics.median(
            r - f for r, f in zip(cpu_research, cpu_fetch)))
        report["wall_fast_ms_median"] = round(1000 * statistics.median(walls_fast))

        walls = []
        for _ in range(opt.runs):
            t0 = time.monotonic()
            research("?delay=0.2")
            walls.append(time.monotonic() - t0)
        report["wall_200ms_pages_ms"] = [round(w * 1000) for w in walls]
        report["wall_200ms_pages_ms_median"] = round(1000 * statistics.median(walls))
        walls = []
        for _ in range(opt.runs):
            t0 = time.monotonic()
            research("small")
            walls.append(time.monotonic() - t0)
        report["wall_200ms_small_pages_ms"] = [round(w * 1000) for w in walls]
        report["wall_200ms_small_pages_ms_median"] = round(1000 * statistics.median(walls))
        report["peak_rss_single_kb"] = status_kb(pid, "VmHWM")

        reset_peak(pid)
        t0 = time.monotonic()
        ids = []
        for i in range(10):
            next_id[0] += 1
            ids.append(next_id[0])
            server.send(next_id[0], "tools/call", {"name": "web_news_research", "arguments": research_args("")})
        docs = [json.loads(tool_text(server.wait(i))) for i in ids]
        report["ten_at_once_completed"] = sum(1 for d in docs if d["fetchedCount"] == 40)
        report["ten_at_once_wall_ms"] = round(1000 * (time.monotonic() - t0))
        report["peak_rss_ten_kb"] = status_kb(pid, "VmHWM")
        server.close()
    finally:
        standin.terminate()
    text = json.dumps(report, indent=2)
    print(text)
    if opt.out:
        with open(opt.out, "w") as f:
            f.write(text + "\n")


if __name__ == "__main__":
    main()
