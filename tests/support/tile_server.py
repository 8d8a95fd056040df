#!/usr/bin/env python3
"""A map tile server for the tests, on 127.0.0.1 only.

Answers every GET with a 256 x 256 PNG tile (one colour) and appends the
request's path to the log file, one line each; paths holding "fail" get a
503, and so does every request while a file LOG_FILE.down exists. Prints its port on the first line of standard output, then serves
until it is killed.

With a certificate and its key it speaks HTTPS. With TILE_CHECKER=1 in
its environment, neighbouring tiles alternate between two shades, so that
a picture of the map shows where each tile lies; TILE_SERVER_PORT asks
for a port (a build whose tile host names it).

Usage: tile_server.py LOG_FILE [CERT_FILE KEY_FILE]
"""
import http.server
import os
import ssl
import struct
import sys
import urllib.parse
import zlib


def png(width, height, rgb):
    row = b"\x00" + bytes(rgb) * width
    raw = row * height

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw))
            + chunk(b"IEND", b""))


TILE = png(256, 256, (170, 211, 223))
OTHER_TILE = png(256, 256, (150, 190, 205))


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(sys.argv[1], "a") as log:
            log.write(self.path + "\n")
        if "fail" in self.path or os.path.exists(sys.argv[1] + ".down"):
            self.send_error(503)
            return
        tile = TILE
        if os.environ.get("TILE_CHECKER") == "1":
            # The tile's place stands in the path ("/vt/lyrs=m&x=1&y=2&z=3").
            query = urllib.parse.parse_qs(self.path.rsplit("/", 1)[-1])
            x, y = int(query.get("x", ["0"])[0]), int(query.get("y", ["0"])[0])
            tile = OTHER_TILE if (x + y) % 2 else TILE
        self.send_response(200)
        self.send_header("Content-Type", "image/png")
        self.send_header("Content-Length", str(len(tile)))
        self.end_headers()
        self.wfile.write(tile)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(
    ("127.0.0.1", int(os.environ.get("TILE_SERVER_PORT", "0"))), Handler)
if len(sys.argv) == 4:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[2], sys.argv[3])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
