#!/usr/bin/env python3
"""An update server for the tests, HTTPS on 127.0.0.1 only.

Serves the files of ROOT (GET only; a missing file is a 404). While a file
ROOT/stall exists, every request waits 30 s before its answer; while
ROOT/redirect exists, "/version.json" answers 302 to "/moved/version.json".
Prints its port on the first line of standard output, then serves until
it is killed.

Usage: update_server.py ROOT CERT_FILE KEY_FILE
"""
import http.server
import os
import ssl
import sys
import time

ROOT = os.path.realpath(sys.argv[1])


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if os.path.exists(os.path.join(ROOT, "stall")):
            time.sleep(30)
        path = self.path.split("?", 1)[0]
        if path == "/version.json" and os.path.exists(os.path.join(ROOT, "redirect")):
            self.send_response(302)
            self.send_header("Location", "/moved/version.json")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        file = os.path.realpath(os.path.join(ROOT, path.lstrip("/")))
        if not file.startswith(ROOT + os.sep) or not os.path.isfile(file):
            self.send_error(404)
            return
        with open(file, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[2], sys.argv[3])
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
