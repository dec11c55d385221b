#!/usr/bin/env python3
"""A stand-in SearXNG for the tests: answers GET /search with canned JSON
chosen by the query text, on 127.0.0.1 and an ephemeral port.

On start it prints one line, "PORT <n>", on standard output. An optional
argument names the port (a stand-in restarted on the port it had before);
--host ADDRESS listens there instead of 127.0.0.1; --auth USER:PASSWORD
answers /search only to requests with those basic credentials (HTTP 401 with
a WWW-Authenticate challenge otherwise), as a SearXNG behind a password does. Every /search
request is recorded; GET /_requests returns the records as JSON (request
target, headers) and GET /_reset clears them.

POST /_answers with a JSON object {QUERY: ANSWER, ...} sets answers for
queries, which then take precedence over everything below until /_reset:
ANSWER is either {"status": N} (that HTTP status, a text body; with
"location": URL also a Location header, for redirects) or the
fields of a SearXNG answer ({"results": [...], "unresponsive_engines": ...}),
whose missing fields are filled in. With "hold": true the answer waits until
GET /_release (at most 30 s), so a test can keep searches in flight and end
them when it chooses; /_reset ends the release.

Queries with a special answer (anything else gets three ordinary hits that
echo the query):
  status500   HTTP 500
  status403   HTTP 403 (SearXNG without the json format)
  html        an HTML page with status 200
  huge        5 MiB of valid JSON
  big         about 4 MiB of valid JSON with 5000 results (benchmark)
  slow        waits 30 s before answering (cancellation tests); a client
              that hangs up first gets nothing, and its record in
              /_requests gains "hungUp": true
  gzip        the ordinary answer, gzip-compressed
  many        30 results, 10 distinct addresses
  dups        duplicates that differ in tracking parameters, case, slashes
  dates       hits with readable, unreadable and missing dates
  long        40 hits with long titles and snippets (output limit)
  wrongtype   a title that is a number
  malformed   truncated JSON
  empty       no results
  ue-absent, ue-null, ue-empty, ue-pairs, ue-objects, ue-object,
  ue-strings, ue-number   each shape of "unresponsive_engines"

Answers a real SearXNG gave, kept in real/ (see real/README.md):
  real        its JSON for a general search, a news search, or a news search
              of the last day, by the request's categories and time_range
              (records without a URL, dates without a zone, "Suspended: ..."
              engines)
  format-off  its 403 page when search.formats leaves out json
  limiter     its bare 429 when its limiter refuses the client
and, like it, HTTP 400 with {"error": "Invalid value X for parameter
language"} for a language that is not a language code (zh-Hans, en_US).
"""

import argparse
import base64
import gzip
import json
import os
import re
import select
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

REAL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "real")
# What SearXNG takes as a language: all, auto, or a code such as en, en-GB, zh-TW.
LANGUAGE = re.compile(r"all|auto|[a-z]{2,3}(-[A-Z]{2})?")
RECORDS = []
ANSWERS = {}  # query -> answer set through /_answers
RECORDS_LOCK = threading.Lock()  # guards RECORDS, ANSWERS and RELEASE
RELEASE = threading.Event()  # set by /_release: held answers go out
AUTHORIZATION = None  # the Authorization value /search requires, when set


def hit(i, title=None, url=None, **extra):
    h = {
        "title": title if title is not None else f"Result {i}",
        "url": url if url is not None else f"https://site{i}.example/article/{i}",
        "content": f"Snippet number {i} with <b>markup</b> &amp; entities.",
        "engines": ["bing", "duckduckgo"],
        "score": 1.0 / (i + 1),
        "category": "general",
    }
    h.update(extra)
    return h


def answer(results, **extra):
    doc = {"query": "q", "number_of_results": len(results), "results": results,
           "answers": [], "corrections": [], "infoboxes": [], "suggestions": []}
    doc.update(extra)
    return json.dumps(doc).encode()


UNRESPONSIVE = {
    "ue-null": None,
    "ue-empty": [],
    "ue-pairs": [["bing", "timeout"], ["google", "CAPTCHA"]],
    "ue-objects": [{"engine": "brave"}, {"engine": "qwant", "error": "HTTP error"}],
    "ue-object": {"bing": "timeout"},
    "ue-strings": ["wikipedia", "", 5],
    "ue-number": 5,
}


def big_answer(count, target_bytes):
    results = []
    pad = "lorem ipsum dolor sit amet " * 20
    for i in range(count):
        results.append(hit(i, title=f"Big result {i} about the <em>topic</em>",
                           url=f"https://big{i % 2500}.example/path/{i}?utm_source=feed&id={i}",
                           content=pad, publishedDate="2024-05-01T12:30:45+02:00"))
    body = answer(results)
    if len(body) < target_bytes:
        body = body[:-1] + b', "padding": "' + b"x" * (target_bytes - len(body) - 16) + b'"}'
    return body


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body go out in separate writes; with Nagle's algorithm the
    # body waits for the client's delayed ACK (about 40 ms) on every reply.
    disable_nagle_algorithm = True

    def log_message(self, *args):  # keep test output clean
        pass

    def do_GET(self):
        global RELEASE
        parts = urlsplit(self.path)
        if parts.path == "/_requests":
            with RECORDS_LOCK:
                return self.send(200, json.dumps(RECORDS).encode())
        if parts.path == "/_reset":
            with RECORDS_LOCK:
                RECORDS.clear()
                ANSWERS.clear()
                RELEASE = threading.Event()
            return self.send(200, b"{}")
        if parts.path == "/_release":
            with RECORDS_LOCK:
                RELEASE.set()
            return self.send(200, b"{}")
        if not parts.path.endswith("/search"):
            return self.send(404, b"not found", "text/plain")
        self.record = {"target": self.path, "headers": {k: v for k, v in self.headers.items()}}
        with RECORDS_LOCK:
            RECORDS.append(self.record)
        if AUTHORIZATION is not None and self.headers.get("Authorization") != AUTHORIZATION:
            return self.send(401, b"authentication required", "text/plain",
                             {"WWW-Authenticate": 'Basic realm="searxng"'})
        query = parse_qs(parts.query)
        q = query.get("q", [""])[0]
        language = query.get("language", [""])[0]
        if language and not LANGUAGE.fullmatch(language):
            return self.send_real(400, "bad-language-400.json", "application/json",
                                  ("Invalid value %s for parameter language" % language))
        with RECORDS_LOCK:
            set_answer = ANSWERS.get(q)
            release = RELEASE
        if set_answer is not None and set_answer.get("hold"):
            release.wait(30)
            set_answer = {k: v for k, v in set_answer.items() if k != "hold"}
        if set_answer is not None:
            if "status" in set_answer:
                status = set_answer["status"]
                extra = {"Location": set_answer["location"]} if "location" in set_answer else None
                return self.send(status, ("status %d" % status).encode(), "text/plain", extra)
            return self.send(200, answer(set_answer.get("results", []),
                                         **{k: v for k, v in set_answer.items() if k != "results"}))
        self.route(q, query)

    def do_POST(self):
        if urlsplit(self.path).path != "/_answers":
            return self.send(404, b"not found", "text/plain")
        length = int(self.headers.get("Content-Length", "0"))
        answers = json.loads(self.rfile.read(length))
        with RECORDS_LOCK:
            ANSWERS.update(answers)
        return self.send(200, b"{}")

    def route(self, q, query):
        if q == "real":
            category = query.get("categories", ["general"])[0]
            if category == "news":
                name = "json-news-day.json" if query.get("time_range") == ["day"] else "json-news.json"
            else:
                name = "json-general.json"
            return self.send_real(200, name, "application/json")
        if q == "format-off":
            return self.send_real(403, "format-off-403.html", "text/html; charset=utf-8")
        if q == "limiter":
            return self.send_real(429, "limiter-429.body", "text/html; charset=utf-8")
        if q == "status500":
            return self.send(500, b"internal error", "text/plain")
        if q == "status403":
            return self.send(403, b"Forbidden", "text/plain")
        if q == "html":
            return self.send(200, b"<!DOCTYPE html><html><body>SearXNG</body></html>", "text/html")
        if q == "huge":
            return self.send(200, big_answer(6000, 5 * 1024 * 1024))
        if q == "big":
            return self.send(200, BIG)
        if q == "slow":
            if self.hangs_up_within(30):
                with RECORDS_LOCK:
                    self.record["hungUp"] = True
                self.close_connection = True
                return
            return self.send(200, answer([hit(1)]))
        if q == "gzip":
            body = gzip.compress(answer([hit(1, title="Compressed"), hit(2)]))
            return self.send(200, body, extra={"Content-Encoding": "gzip"})
        if q == "many":
            return self.send(200, answer([hit(i, url=f"https://many.example/{i % 10}") for i in range(30)]))
        if q == "dups":
            return self.send(200, answer([
                hit(1, title="Original", url="https://dup.example/story/?utm_source=x#top"),
                hit(2, title="Tracking", url="https://dup.example/story?fbclid=abc"),
                hit(3, title="Host case", url="https://DUP.example/story"),
                hit(4, title="Slash", url="https://dup.example/story/"),
                hit(5, title="Distinct", url="https://dup.example/other"),
            ]))
        if q == "dates":
            return self.send(200, answer([
                hit(1, title="Zoned", publishedDate="2024-05-01T12:30:45+02:00"),
                hit(2, title="No zone", publishedDate="2024-05-01T12:30:45"),
                hit(3, title="Missing"),
                hit(4, title="Old", publishedDate="2001-01-01"),
            ]))
        if q == "long":
            text = "A long snippet sentence that keeps going. " * 60
            return self.send(200, answer([hit(i, title="T" * 900 + str(i), content=text) for i in range(40)]))
        if q == "wrongtype":
            return self.send(200, answer([hit(1, title=5)]))
        if q == "malformed":
            return self.send(200, answer([hit(1)])[:-5])
        if q == "empty":
            return self.send(200, answer([]))
        if q == "ue-absent":
            return self.send(200, answer([hit(1)]))
        if q in UNRESPONSIVE:
            return self.send(200, answer([hit(1)], unresponsive_engines=UNRESPONSIVE[q]))
        return self.send(200, answer([hit(i, title=f"{q} result {i}") for i in range(1, 4)],
                                     unresponsive_engines=[]))

    def hangs_up_within(self, seconds):
        """Waits up to `seconds`; True as soon as the client closes its end."""
        deadline = time.monotonic() + seconds
        while (left := deadline - time.monotonic()) > 0:
            readable, _, _ = select.select([self.connection], [], [], min(left, 0.1))
            if not readable:
                continue
            try:
                if not self.connection.recv(1, socket.MSG_PEEK):
                    return True
            except OSError:
                return True
            time.sleep(min(left, 0.1))  # bytes of a next request: not a hang-up
        return False

    def send_real(self, status, name, content_type, error=None):
        """Sends real/NAME as SearXNG sent it; `error` replaces its "error" text."""
        with open(os.path.join(REAL, name), "rb") as f:
            body = f.read()
        if error is not None:
            body = json.dumps({"error": error}).encode()
        return self.send(status, body, content_type)

    def send(self, status, body, content_type="application/json", extra=None):
        try:
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            for k, v in (extra or {}).items():
                self.send_header(k, v)
            self.end_headers()
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass


BIG = big_answer(5000, 4 * 1024 * 1024 - 64)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 512  # hundreds of concurrent searches connect at once

    def handle_error(self, request, client_address):
        pass  # clients that hang up (cancelled searches) are expected


def main():
    global AUTHORIZATION
    parser = argparse.ArgumentParser()
    parser.add_argument("port", nargs="?", type=int, default=0)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--auth", help="USER:PASSWORD that /search requires")
    args = parser.parse_args()
    if args.auth is not None:
        AUTHORIZATION = "Basic " + base64.b64encode(args.auth.encode()).decode()
    server = Server((args.host, args.port), Handler)
    print(f"PORT {server.server_address[1]}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
