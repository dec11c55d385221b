#!/usr/bin/env python3
"""Lays out the pages of the web_fetch benchmark in one directory, to be
served by tests/testnet/webserver.py --fixtures DIR:

  NAME.html      copies of the chosen real pages (given as NAME=PATH)
  report-100.pdf a text PDF of 100 pages made here (Flate-compressed pages)
  big-10mib.html an HTML article of just under 10 MiB (10485760 bytes is the
                 largest body web_fetch accepts)

Usage: make_pages.py OUT_DIR [NAME=PATH]...
The text is made from a fixed seed, so every run serves the same bytes.
"""
import os
import random
import shutil
import sys
import zlib

WORDS = ("harbour authority channel berth dredging tonnage vessel quay crane "
         "pilot tide survey budget council report finance cargo container "
         "river estuary lock gate warehouse rail freight customs ferry "
         "passenger terminal safety audit maintenance contract tender "
         "depth metre season winter summer storm forecast weather record "
         "annual growth decline market region trade export import fuel").split()


def sentence(rng, low=8, high=20):
    words = [rng.choice(WORDS) for _ in range(rng.randint(low, high))]
    return " ".join(words).capitalize() + "."


def escape(text):
    return text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")


def pdf(pages=100, lines_per_page=44, seed=7):
    """A PDF 1.4 file of `pages` pages of text, one Flate stream per page."""
    rng = random.Random(seed)
    objects = ["<< /Type /Catalog /Pages 2 0 R >>", None]
    font = 3 + 2 * pages
    kids = []
    for p in range(pages):
        kids.append(f"{3 + 2 * p} 0 R")
        objects.append(f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                       f"/Resources << /Font << /F1 {font} 0 R >> >> /Contents {4 + 2 * p} 0 R >>")
        ops = ["BT", "/F1 10 Tf", "56 740 Td", "15 TL",
               f"(Section {p + 1}: {escape(sentence(rng, 3, 6))}) Tj T*"]
        for _ in range(lines_per_page - 1):
            ops.append(f"({escape(sentence(rng, 9, 13))}) Tj T*")
        ops.append("ET")
        data = zlib.compress("\n".join(ops).encode("latin-1"), 6)
        objects.append((f"<< /Length {len(data)} /Filter /FlateDecode >>\nstream\n".encode()
                        + data + b"\nendstream"))
    objects[1] = f"<< /Type /Pages /Kids [{' '.join(kids)}] /Count {pages} >>"
    objects.append("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        body = body if isinstance(body, bytes) else body.encode("latin-1")
        out += f"{number} 0 obj\n".encode() + body + b"\nendobj\n"
    xref = len(out)
    out += f"xref\n0 {len(objects) + 1}\n0000000000 65535 f \n".encode()
    for offset in offsets:
        out += f"{offset:010d} 00000 n \n".encode()
    out += (f"trailer\n<< /Size {len(objects) + 1} /Root 1 0 R >>\n"
            f"startxref\n{xref}\n%%EOF\n").encode()
    return bytes(out)


def big_html(limit=10485760 - 4096, seed=11):
    """An article page with navigation, sections, lists and a table, cut to
    whole sections just under `limit` bytes."""
    rng = random.Random(seed)
    head = ("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
            "<title>Harbour authority: the complete annual record</title>"
            "<meta name=\"author\" content=\"Test Desk\">"
            "<meta property=\"article:published_time\" content=\"2024-03-05T10:00:00Z\">"
            "</head><body><nav><ul>" +
            "".join(f"<li><a href=\"/s/{i}\">Section {i}</a></li>" for i in range(40)) +
            "</ul></nav><article><h1>Harbour authority: the complete annual record</h1>\n")
    tail = "</article><footer><p>Footer of the test site.</p></footer></body></html>\n"
    parts = [head]
    size = len(head) + len(tail)
    section = 0
    while True:
        section += 1
        chunk = [f"<section><h2>Section {section}: {sentence(rng, 3, 6)}</h2>"]
        for _ in range(6):
            chunk.append("<p>" + " ".join(sentence(rng) for _ in range(5)) + "</p>")
        chunk.append("<ul>" + "".join(f"<li>{sentence(rng, 4, 8)}</li>" for _ in range(4)) + "</ul>")
        chunk.append("<table><tr><th>Item</th><th>Value</th></tr>" +
                     "".join(f"<tr><td>{rng.choice(WORDS)}</td><td>{rng.randint(1, 99999)}</td></tr>"
                             for _ in range(4)) + "</table></section>\n")
        text = "".join(chunk)
        if size + len(text) > limit:
            break
        parts.append(text)
        size += len(text)
    parts.append(tail)
    return "".join(parts).encode()


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: make_pages.py OUT_DIR [NAME=PATH]...")
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for item in sys.argv[2:]:
        name, _, path = item.partition("=")
        shutil.copyfile(path, os.path.join(out, name + ".html"))
    with open(os.path.join(out, "report-100.pdf"), "wb") as f:
        f.write(pdf())
    with open(os.path.join(out, "big-10mib.html"), "wb") as f:
        f.write(big_html())


if __name__ == "__main__":
    main()
