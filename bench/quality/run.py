#!/usr/bin/env python3
"""Page-text quality of both content modes on a reviewed page set, and their cost.

    bench/quality/run.py TAR [--build DIR] [--scorer SCORE_PY] [--work DIR]
                             [--worst N] [--speed ROUNDS] [--only text|speed] [--jobs N]

TAR     the development set's archive (dev/html/ID.html.gz and
        dev/ground-truth/ID.json for every page)
--build the build tree holding bench/quality/quality_read (default: build)
--scorer  the set's scorer (default: score.py beside TAR)
--work  unpack and write the texts there and keep them (default: a
        temporary folder, removed at the end)

For every page it writes the text a plain web_fetch read returns in each
mode (quality_read text), scores both folders with the scorer, and prints
one table: per page kind, word F1, must-appear and boilerplate snippet
shares and the pages at F1 0, page mode beside main mode, and the pages
that main mode loses (F1 0 where the page mode scores above 0.5); then the
same table for each half of the set. The halves split the pages by a hash
of their id: tune on half A, and keep a change only where half B agrees.
--worst N lists main mode's N lowest pages. Then the two modes' CPU time per read,
side by side in one run (quality_read speed, best of ROUNDS per page).
"""
import argparse
import gzip
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile


def unpack(tar_path, work):
    pages = os.path.join(work, "pages")
    data = os.path.join(work, "data")
    os.makedirs(pages, exist_ok=True)
    entries = []
    with tarfile.open(tar_path) as tar:
        for member in tar:
            if not member.isfile():
                continue
            name = member.name
            parts = name.split("/")
            if len(parts) < 3 or parts[-3] != "dev":
                continue
            blob = tar.extractfile(member).read()
            if parts[-2] == "ground-truth" and name.endswith(".json"):
                target = os.path.join(data, "dev", "ground-truth", parts[-1])
                os.makedirs(os.path.dirname(target), exist_ok=True)
                with open(target, "wb") as out:
                    out.write(blob)
            elif parts[-2] == "html" and name.endswith(".html.gz"):
                pid = parts[-1][: -len(".html.gz")]
                with open(os.path.join(pages, pid + ".html"), "wb") as out:
                    out.write(gzip.decompress(blob))
                entries.append(pid)
    lines = []
    for pid in sorted(entries):
        truth = os.path.join(data, "dev", "ground-truth", pid + ".json")
        address = "https://page.invalid/"
        if os.path.exists(truth):
            address = json.load(open(truth, encoding="utf-8")).get("url") or address
        lines.append(f"{pid}\t{address}\t{os.path.join(pages, pid + '.html')}\n")
    list_path = os.path.join(work, "pages.list")
    with open(list_path, "w", encoding="utf-8") as out:
        out.writelines(lines)
    return data, list_path


def write_texts(tool, mode, list_path, texts, jobs):
    """quality_read text over the list, split into `jobs` parts run at once."""
    lines = open(list_path, encoding="utf-8").readlines()
    parts, procs = [], []
    for k in range(jobs):
        part = f"{list_path}.{k}"
        with open(part, "w", encoding="utf-8") as out:
            out.writelines(lines[k::jobs])
        parts.append(part)
        procs.append(subprocess.Popen([tool, "text", mode, part, texts]))
    failed = [p.wait() for p in procs]
    for part in parts:
        os.remove(part)
    if any(failed):
        sys.exit("run.py: quality_read failed")


def score(scorer, data, texts, out_json):
    subprocess.run([sys.executable, scorer, data, texts, "--json", out_json], check=True,
                   stdout=subprocess.DEVNULL)
    return {r["id"]: r for r in json.load(open(out_json, encoding="utf-8"))}


def mean(xs):
    xs = [x for x in xs if x is not None]
    return sum(xs) / len(xs) if xs else 0.0


def half(pid):
    """The half of the set a page belongs to: "A" (tune on it) or "B" (check on it), by its id's hash."""
    return "A" if hashlib.sha256(pid.encode()).digest()[0] % 2 == 0 else "B"


def table(page, main, title):
    kinds = sorted({r["kind"] for r in page.values()})
    print(title)
    print(f"{'kind':<14}{'pages':>6} | {'F1 page':>8}{'main':>7} | {'with% page':>11}{'main':>7} | "
          f"{'without% page':>14}{'main':>6} | {'F1=0 page':>10}{'main':>5} | {'lost':>4}")
    for kind in ["all"] + kinds:
        ids = [i for i, r in page.items() if kind == "all" or r["kind"] == kind]
        p = [page[i] for i in ids]
        m = [main[i] for i in ids]
        lost = sum(1 for i in ids if main[i]["f1"] == 0 and page[i]["f1"] > 0.5)
        print(f"{kind:<14}{len(ids):>6} | {mean(r['f1'] for r in p):>8.3f}{mean(r['f1'] for r in m):>7.3f} | "
              f"{100 * mean(r['with'] for r in p):>11.1f}{100 * mean(r['with'] for r in m):>7.1f} | "
              f"{100 * mean(r['without'] for r in p):>14.1f}{100 * mean(r['without'] for r in m):>6.1f} | "
              f"{sum(1 for r in p if r['f1'] == 0):>10}{sum(1 for r in m if r['f1'] == 0):>5} | {lost:>4}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("tar")
    ap.add_argument("--build", default="build")
    ap.add_argument("--scorer")
    ap.add_argument("--work")
    ap.add_argument("--worst", type=int, default=0)
    ap.add_argument("--speed", type=int, default=3, metavar="ROUNDS")
    ap.add_argument("--only", choices=["text", "speed"])
    ap.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)),
                    help="processes writing the texts (default: the CPUs this may use)")
    a = ap.parse_args()
    tool = os.path.join(a.build, "bench", "quality", "quality_read")
    if not os.access(tool, os.X_OK):
        sys.exit(f"run.py: build {tool} first (ninja -C {a.build} quality_read)")
    scorer = a.scorer or os.path.join(os.path.dirname(os.path.abspath(a.tar)), "score.py")
    work = a.work or tempfile.mkdtemp(prefix="qv-quality-")
    try:
        data, list_path = unpack(a.tar, work)
        if a.only != "speed":
            results = {}
            for mode in ("page", "main"):
                texts = os.path.join(work, "texts-" + mode)
                shutil.rmtree(texts, ignore_errors=True)
                os.makedirs(texts)
                write_texts(tool, mode, list_path, texts, a.jobs)
                results[mode] = score(scorer, data, texts, os.path.join(work, mode + ".json"))
            page, main = results["page"], results["main"]
            table(page, main, f"all pages ({len(page)})")
            for h in ("A", "B"):
                ids = [i for i in page if half(i) == h]
                print()
                table({i: page[i] for i in ids}, {i: main[i] for i in ids}, f"half {h} ({len(ids)} pages)")
            print()
            for r in sorted(results["main"].values(), key=lambda r: r["f1"])[: a.worst]:
                print(f"  {r['id']} {half(r['id'])} {r['kind']:<13} main F1 {r['f1']:.3f} P {r['precision']:.3f} "
                      f"R {r['recall']:.3f}  page F1 {results['page'][r['id']]['f1']:.3f}  {r['url']}")
        if a.only != "text":
            subprocess.run([tool, "speed", list_path, str(a.speed)], check=True)
    finally:
        if not a.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
