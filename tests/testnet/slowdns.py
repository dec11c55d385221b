#!/usr/bin/env python3
"""A name server that takes its time: the test network's stand-in for a slow
DNS, so that tests can show what a time limit does to name lookups.

Usage: slowdns.py --listen HOST:PORT [--address IP] [--delay SECONDS]

It answers every query for a name under slow.test after a delay: the
seconds that the name's first label gives ("3.slow.test": 3 s), or --delay
for any other name under slow.test ("slow.test" itself included). An A
query gets --address (default 198.51.100.10, site-a.test), any other type an
empty answer. A query for a name outside slow.test is refused at once with
NXDOMAIN. Each query is answered on a thread of its own, so a slow one never
holds up the next. Prints "listening HOST:PORT" once it is ready.
"""

import argparse
import socket
import struct
import sys
import threading
import time

ZONE = ("slow", "test")


def parse_question(packet):
    """(id, flags, labels, qtype, end of the question) of a query, or None."""
    if len(packet) < 12:
        return None
    ident, flags, qdcount = struct.unpack("!HHH", packet[:6])
    if qdcount != 1:
        return None
    labels, i = [], 12
    while i < len(packet):
        n = packet[i]
        i += 1
        if n == 0:
            break
        if n & 0xC0 or i + n > len(packet):
            return None
        labels.append(packet[i:i + n].decode("ascii", "replace").lower())
        i += n
    if i + 4 > len(packet):
        return None
    qtype = struct.unpack("!H", packet[i:i + 2])[0]
    return ident, flags, labels, qtype, i + 4


def answer(packet, question, rcode, address):
    ident, flags, labels, qtype, end = question
    records = []
    if rcode == 0 and qtype == 1:  # A
        records.append(struct.pack("!HHHIH", 0xC00C, 1, 1, 60, 4) + socket.inet_aton(address))
    head = struct.pack("!HHHHHH", ident, 0x8180 | (flags & 0x0100) | rcode, 1, len(records), 0, 0)
    return head + packet[12:end] + b"".join(records)


def serve(sock, packet, peer, args):
    question = parse_question(packet)
    if question is None:
        return
    labels = question[2]
    if tuple(labels[-2:]) != ZONE:
        sock.sendto(answer(packet, question, 3, args.address), peer)
        return
    delay = args.delay
    if len(labels) > 2 and labels[0].isdigit():
        delay = float(labels[0])
    time.sleep(delay)
    sock.sendto(answer(packet, question, 0, args.address), peer)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--listen", required=True)
    parser.add_argument("--address", default="198.51.100.10")
    parser.add_argument("--delay", type=float, default=13.0)
    args = parser.parse_args()
    host, _, port = args.listen.rpartition(":")
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((host, int(port)))
    print("listening %s:%d" % sock.getsockname(), flush=True)
    while True:
        packet, peer = sock.recvfrom(4096)
        threading.Thread(target=serve, args=(sock, packet, peer, args), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
