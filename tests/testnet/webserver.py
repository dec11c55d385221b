#!/usr/bin/env python3
"""The project's test web server: fixture files and routes that misbehave on
purpose (redirect chains, slow replies, oversized and compressed bodies).

Usage: webserver.py [--listen HOST:PORT]... [--tls HOST:PORT,CERT,KEY[,tls1.1]]...
                    [--fixtures DIR] [--proxy-auth USER:PASSWORD]
A port of 0 picks a free one. For every address it prints one line
"listening HOST:PORT" on standard output once it accepts connections.
--tls serves the same routes over TLS with the given certificate chain and
key; with "tls1.1" it offers nothing newer than TLS 1.1.
Every listener is also a CONNECT proxy that tunnels to the address named
(with --proxy-auth only for requests with those basic credentials, else 407,
which also holds for absolute-form requests);
GET /_connects lists the CONNECT requests seen, oldest first.
Routes are listed in README.md beside this file.
"""

import argparse
import base64
import gzip
import html
import json
import select
import mimetypes
import os
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")
CHUNK = b"a" * 65536
_gzip_cache = {}
_gzip_lock = threading.Lock()
CONNECTS = []  # CONNECT requests: {"target", "authorization"}
_connects_lock = threading.Lock()
PROXY_AUTH = None  # expected Proxy-Authorization value, when set

CONTENT_TYPES = {
    ".html": "text/html; charset=utf-8",
    ".htm": "text/html; charset=utf-8",
    ".txt": "text/plain; charset=utf-8",
    ".json": "application/json",
    ".pdf": "application/pdf",
    ".xml": "application/xml",
    ".md": "text/markdown",
}


def gzipped(kind, size):
    """The gzip form of `size` bytes ("a" or zero bytes), built once."""
    key = (kind, size)
    with _gzip_lock:
        if key not in _gzip_cache:
            data = (b"\0" if kind == "zero" else b"a") * size
            _gzip_cache[key] = gzip.compress(data, 9)
        return _gzip_cache[key]


# Paragraphs without news words, for long pages (distinct, so that repeated
# blocks are not dropped; about 600 characters each).
FILLER = [("Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor "
           "incididunt ut labore et dolore magna aliqua, paragraphus %d. " % i) * 5 for i in range(200)]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "quorvel-testnet/1"
    # Headers and body go out in separate writes; with Nagle's algorithm the
    # body waits for the client's delayed ACK (about 40 ms) on every reply.
    disable_nagle_algorithm = True

    def log_message(self, fmt, *args):  # quiet
        pass

    # -- helpers --------------------------------------------------------
    def reply(self, status, body=b"", content_type="text/plain; charset=utf-8",
              headers=None, length=True):
        self.send_response(status)
        if content_type is not None:
            self.send_header("Content-Type", content_type)
        for name, value in (headers or []):
            self.send_header(name, value)
        if length:
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if body:
            self.wfile.write(body)

    def q(self, name, default=None):
        values = self.query.get(name)
        return values[0] if values else default

    def qi(self, name, default):
        return int(self.q(name, str(default)))

    # -- proxy ---------------------------------------------------------
    def do_CONNECT(self):
        authorization = self.headers.get("Proxy-Authorization")
        with _connects_lock:
            CONNECTS.append({"target": self.path, "authorization": authorization})
        self.close_connection = True
        if PROXY_AUTH is not None and authorization != PROXY_AUTH:
            return self.reply(407, b"proxy authentication required\n",
                              headers=[("Proxy-Authenticate", 'Basic realm="test"')])
        host, _, port = self.path.rpartition(":")
        try:
            upstream = socket.create_connection((host.strip("[]"), int(port)), timeout=10)
        except (OSError, ValueError):
            return self.reply(502, b"cannot reach the target\n")
        self.send_response(200, "Connection established")
        self.end_headers()
        self.wfile.flush()
        sockets = [self.connection, upstream]
        try:
            while True:
                readable, _, _ = select.select(sockets, [], [], 30)
                if not readable:
                    break
                for s in readable:
                    other = upstream if s is self.connection else self.connection
                    data = s.recv(65536)
                    if not data:
                        return
                    other.sendall(data)
                    # A TLS listener (an https proxy) may hold decrypted
                    # bytes that select does not see.
                    while getattr(s, "pending", lambda: 0)():
                        other.sendall(s.recv(65536))
        except OSError:
            pass
        finally:
            upstream.close()

    # -- dispatch ------------------------------------------------------
    def do_GET(self):
        if self.path.startswith("http://") or self.path.startswith("https://"):
            # Absolute-form target: someone used this server as a proxy.
            if PROXY_AUTH is not None and self.headers.get("Proxy-Authorization") != PROXY_AUTH:
                return self.reply(407, b"proxy authentication required\n",
                                  headers=[("Proxy-Authenticate", 'Basic realm="test"')])
            body = ("proxied " + self.path).encode()
            return self.reply(200, body, headers=[("X-Proxied", "1")])
        parsed = urllib.parse.urlsplit(self.path)
        self.query = urllib.parse.parse_qs(parsed.query, keep_blank_values=True)
        parts = [p for p in parsed.path.split("/") if p]
        route = parts[0] if parts else ""
        handler = getattr(self, "route_" + route.replace("-", "_"), None)
        if handler is None:
            return self.reply(404, b"not found\n")
        try:
            handler(parts[1:])
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def route_(self, args):
        self.reply(200, b"<html><head><title>quorvel test site</title></head>"
                        b"<body><p>It works.</p></body></html>",
                   "text/html; charset=utf-8")

    def route_files(self, args):
        # /files/NAME[?delay=S]: the fixture, after S seconds when asked.
        path = os.path.realpath(os.path.join(self.server.fixtures, *args))
        root = os.path.realpath(self.server.fixtures)
        if not path.startswith(root + os.sep) or not os.path.isfile(path):
            return self.reply(404, b"no such fixture\n")
        time.sleep(float(self.q("delay", "0")))
        with open(path, "rb") as f:
            body = f.read()
        ext = os.path.splitext(path)[1].lower()
        ctype = CONTENT_TYPES.get(ext) or mimetypes.guess_type(path)[0] or "application/octet-stream"
        self.reply(200, body, ctype)

    def route_article(self, args):
        # /article/SLUG?title=T&published=D&jsonld=D&time=D&modified=D&name_date=D
        #   &authors=A|B&publisher=P&body=TEXT&filler=N&before=TEXT&delay=S
        # A news page made from its query: each date parameter, when given,
        # becomes one kind of date metadata with exactly that text
        # (meta article:published_time, JSON-LD datePublished, a time
        # element, meta article:modified_time, meta name=date). `filler`
        # paragraphs of unrelated text, then the short paragraph `before`,
        # come before the body, so a story can sit deep inside a long page.
        esc = html.escape
        title = self.q("title", "Untitled")
        head = ["<meta charset=\"utf-8\">", "<title>%s</title>" % esc(title),
                "<link rel=\"canonical\" href=\"/article/%s\">" % esc("/".join(args))]
        if self.q("publisher"):
            head.append("<meta property=\"og:site_name\" content=\"%s\">" % esc(self.q("publisher")))
        for param, prop in (("published", "article:published_time"), ("modified", "article:modified_time")):
            if self.q(param):
                head.append("<meta property=\"%s\" content=\"%s\">" % (prop, esc(self.q(param))))
        if self.q("name_date"):
            head.append("<meta name=\"date\" content=\"%s\">" % esc(self.q("name_date")))
        record = {"@context": "https://schema.org", "@type": "NewsArticle", "headline": title}
        if self.q("jsonld"):
            record["datePublished"] = self.q("jsonld")
        authors = [a for a in self.q("authors", "").split("|") if a]
        if authors:
            record["author"] = [{"@type": "Person", "name": a} for a in authors]
        head.append("<script type=\"application/ld+json\">%s</script>"
                    % json.dumps(record).replace("<", "\\u003c"))
        body = ["<h1>%s</h1>" % esc(title)]
        for i in range(self.qi("filler", 0)):
            body.append("<p>%s</p>" % FILLER[i % len(FILLER)])
        if self.q("before"):
            body.append("<p>%s</p>" % esc(self.q("before")))
        body.append("<p>%s</p>" % esc(self.q("body", "The story in brief.")))
        if self.q("time"):
            body.append("<p>Posted <time datetime=\"%s\">recently</time>.</p>" % esc(self.q("time")))
        page = ("<!doctype html><html lang=\"en\"><head>%s</head><body><article>%s</article></body></html>"
                % ("".join(head), "".join(body)))
        time.sleep(float(self.q("delay", "0")))
        self.reply(200, page.encode(), "text/html; charset=utf-8")

    def route_status(self, args):
        code = int(args[0]) if args else 200
        if code in (204, 304) or code < 200:
            self.send_response(code)
            self.end_headers()
            return
        self.reply(code, ("status %d\n" % code).encode())

    def route_redirect(self, args):
        # /redirect/N[?code=302&final=URL]: N hops down to /redirect/0, which
        # answers "done" or redirects once more to `final`.
        n = int(args[0]) if args else 1
        code = self.qi("code", 302)
        final = self.q("final")
        rest = "?" + urllib.parse.urlencode({k: v[0] for k, v in self.query.items()}) \
            if self.query else ""
        if n > 0:
            return self.reply(code, b"moved\n", headers=[("Location", "/redirect/%d%s" % (n - 1, rest))])
        if final:
            return self.reply(code, b"moved\n", headers=[("Location", final)])
        self.reply(200, b"done\n")

    def route_redirect_to(self, args):
        # /redirect-to?url=LOCATION[&code=302]: Location exactly as given.
        code = self.qi("code", 302)
        self.reply(code, b"moved\n", headers=[("Location", self.q("url", "/"))])

    def route_redirect_nolocation(self, args):
        self.reply(self.qi("code", 302), b"no location\n")

    def route_slow_headers(self, args):
        time.sleep(float(self.q("delay", "5")))
        self.reply(200, b"late\n")

    def route_slow_body(self, args):
        # /slow-body?chunks=N&delay=S: N chunks of 1 KiB, S seconds apart.
        chunks, delay = self.qi("chunks", 10), float(self.q("delay", "1"))
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(chunks * 1024))
        self.end_headers()
        for _ in range(chunks):
            self.wfile.write(b"s" * 1024)
            self.wfile.flush()
            time.sleep(delay)

    def route_bytes(self, args):
        # /bytes/N[?nolength=1]: exactly N bytes of "a" (no Content-Length and
        # the connection closed after the body with nolength).
        n = int(args[0]) if args else 0
        with_length = self.q("nolength") is None
        self.send_response(200)
        self.send_header("Content-Type", self.q("type", "text/plain"))
        if with_length:
            self.send_header("Content-Length", str(n))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        while n > 0:
            piece = CHUNK[:min(n, len(CHUNK))]
            self.wfile.write(piece)
            n -= len(piece)

    def route_gzip(self, args):
        # /gzip/N[?fill=zero]: N decoded bytes sent gzip-compressed.
        n = int(args[0]) if args else 0
        body = gzipped(self.q("fill", "a"), n)
        self.reply(200, body, "text/plain", headers=[("Content-Encoding", "gzip")])

    def route_gzip_bomb(self, args):
        # 64 MiB of zero bytes in about 64 KB of gzip.
        self.reply(200, gzipped("zero", 64 << 20), "text/plain",
                   headers=[("Content-Encoding", "gzip")])

    def route_declared_length(self, args):
        # /declared-length/N: declares N bytes, sends 16 and hangs up.
        n = int(args[0]) if args else 0
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(n))
        self.end_headers()
        self.wfile.write(b"x" * min(n, 16))
        self.close_connection = True

    def route_content_length(self, args):
        # /content-length?values=5,50[&list=1]: one Content-Length field per
        # value (with list, one field holding them all), then as many bytes of
        # "a" as the largest value, and the connection closed.
        values = self.q("values", "0").split(",")
        fields = [", ".join(values)] if self.q("list") else values
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        for value in fields:
            self.send_header("Content-Length", value.strip())
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(b"a" * max(int(v) for v in values))
        self.close_connection = True

    def route_no_content_type(self, args):
        # /no-content-type?body=TEXT or ?file=FIXTURE: no Content-Type header.
        body = self.fixture_or_text()
        self.reply(200, body, content_type=None)

    def route_content_type(self, args):
        # /content-type?value=V&body=TEXT (or file=FIXTURE): Content-Type V.
        self.reply(200, self.fixture_or_text(), content_type=self.q("value", ""))

    def fixture_or_text(self):
        name = self.q("file")
        if name:
            path = os.path.realpath(os.path.join(self.server.fixtures, name))
            if path.startswith(os.path.realpath(self.server.fixtures) + os.sep):
                with open(path, "rb") as f:
                    return f.read()
        return self.q("body", "").encode()

    def route_echo(self, args):
        # The request as the server saw it, as JSON.
        body = json.dumps({
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "server": "%s:%d" % self.connection.getsockname()[:2],
            "client": self.client_address[0],
            "client_port": self.client_address[1],
        }).encode()
        self.reply(200, body, "application/json")

    def route__connects(self, args):
        with _connects_lock:
            body = json.dumps(CONNECTS).encode()
        self.reply(200, body, "application/json")

    def route_set_cookie(self, args):
        self.reply(200, b"cookie set\n", headers=[("Set-Cookie", "session=secret; Path=/")])


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 256

    def __init__(self, address, fixtures):
        host = address[0]
        self.address_family = socket.AF_INET6 if ":" in host else socket.AF_INET
        super().__init__(address, Handler)
        self.fixtures = fixtures

    def handle_error(self, request, client_address):
        pass  # clients that hang up early are part of the tests


class TLSServer(Server):
    def __init__(self, address, fixtures, context):
        super().__init__(address, fixtures)
        self.context = context

    def finish_request(self, request, client_address):
        # The handshake runs on the request's own thread, so that a client
        # that stalls in it holds up nobody else.
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return  # refused handshakes are part of the tests
        try:
            super().finish_request(tls, client_address)
        finally:
            tls.close()


def tls_context(cert, key, legacy):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    if legacy:
        context.set_ciphers("DEFAULT:@SECLEVEL=0")
        context.minimum_version = ssl.TLSVersion.TLSv1
        context.maximum_version = ssl.TLSVersion.TLSv1_1
    return context


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--listen", action="append", default=[])
    parser.add_argument("--tls", action="append", default=[])
    parser.add_argument("--fixtures", default=FIXTURES)
    parser.add_argument("--exit-on-eof", action="store_true",
                        help="stop when standard input closes (tests that start the server)")
    parser.add_argument("--proxy-auth", help="USER:PASSWORD that CONNECT requests must carry")
    args = parser.parse_args()
    if args.proxy_auth is not None:
        global PROXY_AUTH
        PROXY_AUTH = "Basic " + base64.b64encode(args.proxy_auth.encode()).decode()
    servers = []
    listeners = [(item, None) for item in args.listen]
    for item in args.tls:
        address, cert, key, *flags = item.split(",")
        listeners.append((address, tls_context(cert, key, "tls1.1" in flags)))
    for item, context in listeners or [("127.0.0.1:0", None)]:
        host, _, port = item.rpartition(":")
        host = host.strip("[]")
        if context is None:
            server = Server((host, int(port)), args.fixtures)
        else:
            server = TLSServer((host, int(port)), args.fixtures, context)
        servers.append(server)
        shown = "[%s]" % host if ":" in host else host
        print("listening %s:%d" % (shown, server.server_address[1]), flush=True)
    threads = [threading.Thread(target=s.serve_forever, daemon=True) for s in servers]
    for t in threads:
        t.start()
    try:
        if args.exit_on_eof:
            # Standard input may be a socket handed over in non-blocking mode
            # (a Windows test under Wine gives one); the read must wait.
            try:
                os.set_blocking(sys.stdin.fileno(), True)
            except OSError:
                pass
            sys.stdin.buffer.read()  # the parent went away
        else:
            threading.Event().wait()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
