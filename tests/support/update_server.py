#!/usr/bin/env python3
"""An update server for the tests, HTTPS on 127.0.0.1 only.

Serves the files of ROOT (GET only; a missing file is a 404), streamed in
pieces. Marker files in ROOT change every answer while they exist:
  stall      wait 30 s before answering;
  redirect   "/version.json" answers 302 to "/moved/version.json";
  no-length  no Content-Length (the end of the body is the end of the
             connection);
  bad-length a Content-Length that is not a number;
  slow       the body in pieces of 64 KiB, 50 ms apart;
  slow-signature  a ".sig" file is answered after 1 s.
"/go/PATH" always answers 302 to "/PATH", "/insecure/PATH" 302 to the
same server's "http://" address of "/PATH".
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


def marked(name):
    return os.path.exists(os.path.join(ROOT, name))


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if marked("stall"):
            time.sleep(30)
        path = self.path.split("?", 1)[0]
        if path.endswith(".sig") and marked("slow-signature"):
            time.sleep(1)
        moved = None
        if path == "/version.json" and marked("redirect"):
            moved = "/moved/version.json"
        elif path.startswith("/go/"):
            moved = self.path[len("/go"):]
        elif path.startswith("/insecure/"):
            moved = "http://127.0.0.1:%d%s" % (self.server.server_address[1],
                                               self.path[len("/insecure"):])
        if moved is not None:
            self.send_response(302)
            self.send_header("Location", moved)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        file = os.path.realpath(os.path.join(ROOT, path.lstrip("/")))
        if not file.startswith(ROOT + os.sep) or not os.path.isfile(file):
            self.send_error(404)
            return
        slow = marked("slow")
        self.send_response(200)
        if marked("bad-length"):
            self.send_header("Content-Length", "12abc")
        elif not marked("no-length"):
            self.send_header("Content-Length", str(os.path.getsize(file)))
        self.end_headers()
        with open(file, "rb") as f:
            while True:
                piece = f.read(65536 if slow else 1 << 20)
                if not piece:
                    break
                self.wfile.write(piece)
                if slow:
                    time.sleep(0.05)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[2], sys.argv[3])
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
