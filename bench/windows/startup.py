#!/usr/bin/env python3
"""Start-up to the initialize reply: the Linux program beside the Windows one
under wine, in one run (a sanity figure for the Windows build, not a goal).

  python3 bench/windows/startup.py [LINUX_BIN] [WINDOWS_EXE] [--runs N]

Defaults: build/bin/quorvel and build-windows/bin/quorvel.exe. wine runs with
a persistent wineserver (started here), as a host's repeated starts would
find one; the first, cold wine start is reported apart.
"""

import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
INIT = json.dumps({"jsonrpc": "2.0", "id": 0, "method": "initialize", "params": {
    "protocolVersion": "2025-06-18", "capabilities": {}, "clientInfo": {"name": "bench", "version": "1"}}})


def time_to_reply(command):
    start = time.perf_counter()
    child = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
    child.stdin.write((INIT + "\n").encode())
    child.stdin.flush()
    line = child.stdout.readline()
    elapsed = time.perf_counter() - start
    child.stdin.close()
    child.wait(timeout=30)
    if b'"result"' not in line:
        raise SystemExit(f"no initialize reply from {command}: {line[:200]!r}")
    return elapsed * 1000


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    runs = 20
    if "--runs" in sys.argv:
        runs = int(sys.argv[sys.argv.index("--runs") + 1])
        args = [a for a in args if a != str(runs)]
    linux = args[0] if len(args) > 0 else os.path.join(ROOT, "build", "bin", "quorvel")
    windows = args[1] if len(args) > 1 else os.path.join(ROOT, "build-windows", "bin", "quorvel.exe")
    env = dict(os.environ, WINEDEBUG="-all")
    os.environ.update(env)
    subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], stderr=subprocess.DEVNULL)
    cold = time_to_reply(["wine", windows])
    subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-p"], check=True)
    try:
        figures = {
            "linux": [time_to_reply([linux]) for _ in range(runs)],
            "windows (wine)": [time_to_reply(["wine", windows]) for _ in range(runs)],
        }
    finally:
        subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)
    print(f"start-up to the initialize reply, median of {runs} runs (min .. max)")
    for name, values in figures.items():
        print(f"  {name:15} {statistics.median(values):8.1f} ms  ({min(values):.1f} .. {max(values):.1f})")
    print(f"  wine, first start without a wineserver: {cold:.0f} ms")


if __name__ == "__main__":
    main()
