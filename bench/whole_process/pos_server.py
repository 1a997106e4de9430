#!/usr/bin/env python3
"""A small POS-like web server for the whole-process benchmark.

Serves the page in pos/ on 127.0.0.1 (a free port) and reports, as one JSON object per line on
standard output, every accepted TCP connection and every request with its CLOCK_MONOTONIC
time, which is the same clock as the harness's time.monotonic(). The first line is
{"event": "listening", "port": N}.

A request to /go is held open until the line "release" arrives on standard input, so the
harness decides when the page starts reloading itself.

Under /launcher/ it also serves the shell's own launcher page (src/) with a stand-in for the
shell's bridge, so that chromium can be measured showing the very page the shell shows:
?mode=splash waits for a server that never answers, ?mode=form shows the setup form with its
address field focused; &software=1 marks the page as the shell marks it on a software renderer.
"""

import argparse
import json
import os
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

HERE = os.path.dirname(os.path.abspath(__file__))
LAUNCHER_DIR = os.path.join(os.path.dirname(os.path.dirname(HERE)), "src")
GO_HOLD_LIMIT_S = 900  # a /go that is never released must still end

_out_lock = threading.Lock()
_release = threading.Event()


def emit(**fields):
    line = json.dumps(fields)
    with _out_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def load_files(reloads):
    def read(name):
        with open(os.path.join(HERE, "pos", name), "rb") as f:
            return f.read()

    def read_launcher(name):
        with open(os.path.join(LAUNCHER_DIR, name), "rb") as f:
            return f.read()

    index = read("index.html").replace(b"{{RELOADS}}", str(reloads).encode())
    launcher = read_launcher("index.html").replace(
        b'<script src="app.js">', b'<script src="stub.js"></script>\n<script src="app.js">', 1)
    return {
        "/launcher/index.html": ("text/html; charset=utf-8", launcher),
        "/launcher/styles.css": ("text/css; charset=utf-8", read_launcher("styles.css")),
        "/launcher/app.js": ("text/javascript; charset=utf-8", read_launcher("app.js")),
        "/launcher/stub.js": ("text/javascript; charset=utf-8", read("launcher_stub.js")),
        "/": ("text/html; charset=utf-8", index),
        "/index.html": ("text/html; charset=utf-8", index),
        "/pos.css": ("text/css; charset=utf-8", read("pos.css")),
        "/pos.js": ("text/javascript; charset=utf-8", read("pos.js")),
        "/receipt": ("text/html; charset=utf-8", read("receipt.html")),
    }


class Server(ThreadingHTTPServer):
    daemon_threads = True
    # A server coming back on the port of one that just ended must not wait for the old
    # connections to time out.
    allow_reuse_address = True

    def get_request(self):
        conn, addr = super().get_request()
        # As production servers do (nginx's tcp_nodelay, Node's default): the handler writes the
        # headers and the body separately, and with Nagle's algorithm the body would wait for
        # the client's delayed acknowledgement, about 40 ms on Linux, in both programs' loads.
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        # The launcher's reachability probe only connects; it shows up here and nowhere else.
        emit(t=time.monotonic(), event="accept")
        return conn, addr


def make_handler(files):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        server_version = "BenchPOS"

        def log_message(self, format, *args):  # noqa: A002 - BaseHTTPRequestHandler's name
            pass

        def reply(self, status, body=b"", content_type="text/plain; charset=utf-8"):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            # Every load must reach the server, or reloads would be counted from a cache.
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(body)

        def do_GET(self):
            now = time.monotonic()
            parts = urlsplit(self.path)
            emit(t=now, event="request", method=self.command, path=parts.path, query=parts.query)
            if parts.path in files:
                content_type, body = files[parts.path]
                self.reply(200, body, content_type)
            elif parts.path in ("/loaded", "/done", "/ping", "/printing"):
                self.reply(200, b"ok")
            elif parts.path == "/go":
                if _release.wait(GO_HOLD_LIMIT_S):
                    self.reply(200, b"go")
                else:
                    self.reply(503, b"not released")
            else:
                self.reply(404, b"not found")

        do_HEAD = do_GET

    return Handler


def watch_stdin():
    for line in sys.stdin:
        if line.strip() == "release":
            _release.set()
    # The harness is gone: nothing is left to serve.
    os._exit(0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--reloads", type=int, default=0)
    parser.add_argument("--port", type=int, default=0,
                        help="a fixed port, for a server coming back after an outage")
    args = parser.parse_args()

    server = Server(("127.0.0.1", args.port), make_handler(load_files(args.reloads)))
    emit(event="listening", port=server.server_address[1])
    threading.Thread(target=watch_stdin, daemon=True).start()
    server.serve_forever(poll_interval=0.5)


if __name__ == "__main__":
    main()
