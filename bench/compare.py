#!/usr/bin/env python3
"""Two builds side by side in one run: the search, HTML read and JSON
benchmarks (Google Benchmark), start-up and one web_search call
(bench/server/run.py) and, as root, the research benchmark
(bench/research/run.sh). The runs of the two builds alternate, so both see
the same machine.

  python3 bench/compare.py BEFORE_BUILD AFTER_BUILD [--rounds N] [--no-research]
      [--only BENCHMARK]... [--html-pages LABEL=DIR]... [--no-server]

--only keeps the named Google Benchmark binaries (html_bench, ...);
--html-pages runs html_bench over the pages under DIR (default: the shared
corpus), its figures labelled "html_bench LABEL"; --no-server leaves out
start-up and the web_search call.

Each build directory must have been built with QUORVEL_BENCH=ON (search_bench,
html_bench, json_reindent_bench, bin/quorvel). Prints one Markdown table:
per measurement the median over the rounds for each build (times in
milliseconds, memory in kB), and the change.
"""

import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# Google Benchmark binaries, relative to a build directory.
BENCHMARKS = ["bench/server/search_bench", "bench/html/html_bench", "bench/json_reindent/json_reindent_bench"]

# Lines of bench/server/run.py and the figure each gives (milliseconds).
SERVER_LINES = {
    "start to initialize reply": re.compile(r"start to initialize reply: median ([0-9.]+) ms"),
    "start to server/discover reply": re.compile(r"start to server/discover reply: median ([0-9.]+) ms"),
    "web_search, 4 MiB answer, round trip": re.compile(r"round trip ([0-9.]+) ms"),
    "idle peak RSS (kB)": re.compile(r"idle peak RSS: ([0-9.]+) MB"),
}
# Figures printed in MB, reported in kB like the others.
SERVER_SCALE = {"idle peak RSS (kB)": 1024}

# Figures of bench/research/bench.py's report (milliseconds, or kB for RSS).
RESEARCH_KEYS = ["cpu_research_ms_median", "wall_fast_ms_median", "wall_200ms_pages_ms_median", "peak_rss_single_kb"]


def google_benchmark(build, binary, args=()):
    """Median real time (ms) of every benchmark of one binary, one run."""
    path = os.path.join(build, binary)
    with tempfile.NamedTemporaryFile(suffix=".json") as report:
        # The report goes to a file: some benchmarks print to standard output.
        subprocess.run([path, *args, "--benchmark_repetitions=3", "--benchmark_report_aggregates_only=true",
                        "--benchmark_out=" + report.name, "--benchmark_out_format=json"],
                       stdout=subprocess.DEVNULL, check=True, env=dict(os.environ, QUORVEL_SOURCE_DIR=ROOT))
        data = json.load(open(report.name))
    figures = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
        figures[b["run_name"]] = b["real_time"] * scale
    return figures


def server_figures(build):
    out = subprocess.run([sys.executable, os.path.join(HERE, "server", "run.py"), os.path.join(build, "bin", "quorvel")],
                         capture_output=True, text=True, check=True).stdout
    figures = {}
    for name, pattern in SERVER_LINES.items():
        m = pattern.search(out)
        if m:
            figures[name] = float(m.group(1)) * SERVER_SCALE.get(name, 1)
    return figures


def research_figures(build):
    with tempfile.NamedTemporaryFile(suffix=".json") as report:
        subprocess.run(["flock", "/tmp/quorvel-testnet.lock", os.path.join(HERE, "research", "run.sh"), build, "3"],
                       check=True, stdout=subprocess.DEVNULL, env=dict(os.environ, BENCH_OUT=report.name))
        data = json.load(open(report.name))
    figures = {}
    if "cpu_research_ms" in data:
        data["cpu_research_ms_median"] = statistics.median(data["cpu_research_ms"])
    for key in RESEARCH_KEYS:
        if key in data:
            figures["research: " + key] = float(data[key])
    return figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--no-research", action="store_true")
    parser.add_argument("--no-server", action="store_true")
    parser.add_argument("--only", action="append", default=[])
    parser.add_argument("--html-pages", action="append", default=[])
    args = parser.parse_args()
    html_pages = [tuple(a.split("=", 1)) for a in args.html_pages]
    if not html_pages:
        html_pages = [("corpus", os.path.join(ROOT, "..", "shared", "corpus", "html"))]
    binaries = [b for b in BENCHMARKS if not args.only or os.path.basename(b) in args.only]
    builds = {"before": os.path.abspath(args.before), "after": os.path.abspath(args.after)}

    samples = {}  # (measurement, build) -> [values]
    def record(label, figures):
        for name, value in figures.items():
            samples.setdefault((name, label), []).append(value)

    for _ in range(args.rounds):
        for label, build in builds.items():
            for binary in binaries:
                name = os.path.basename(binary)
                if name != "html_bench":
                    record(label, {f"{name}: {k}": v for k, v in google_benchmark(build, binary).items()})
                    continue
                for pages_label, pages in html_pages:
                    record(label, {f"{name} {pages_label}: {k}": v
                                   for k, v in google_benchmark(build, binary, [os.path.abspath(pages)]).items()})
            if not args.no_server:
                record(label, server_figures(build))
    if not args.no_research and os.geteuid() == 0:
        for label, build in builds.items():
            record(label, research_figures(build))

    names = sorted({name for name, _ in samples})
    print("| measurement | before | after | change |")
    print("|---|---:|---:|---:|")
    for name in names:
        before = samples.get((name, "before"))
        after = samples.get((name, "after"))
        if not before or not after:
            continue
        b, a = statistics.median(before), statistics.median(after)
        change = f"{100 * (a - b) / b:+.1f} %" if b else "n/a"
        print(f"| {name} | {b:.2f} | {a:.2f} | {change} |")


if __name__ == "__main__":
    main()
