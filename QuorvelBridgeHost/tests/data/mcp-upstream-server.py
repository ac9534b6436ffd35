#!/usr/bin/env python3
"""A small HTTP upstream for the MCP proxy's upstream client tests.

Listens on 127.0.0.1 at a free port, prints the port on one line and serves
until its standard input ends.
"""
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse

hits = {"target": 0}
lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_plain(self, status, body, content_type="application/json", extra=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def chunk(self, data):
        self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
        self.wfile.flush()

    def event_stream(self, parts, hold_open):
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        for part in parts:
            self.chunk(part)
        if hold_open:
            # Keeps the stream open until the reader goes away.
            try:
                while True:
                    time.sleep(0.05)
                    self.chunk(b": still here\n\n")
            except OSError:
                return
        self.wfile.write(b"0\r\n\r\n")

    def do_GET(self):
        url = urlparse(self.path)
        query = parse_qs(url.query)
        if url.path == "/redirect":
            self.send_plain(302, b"", extra=[("Location", "/target")])
        elif url.path == "/target":
            with lock:
                hits["target"] += 1
            self.send_plain(200, b'{"reached":true}')
        elif url.path == "/hits":
            with lock:
                self.send_plain(200, json.dumps(hits).encode())
        elif url.path == "/plain":
            self.send_plain(200, b"a" * int(query["bytes"][0]))
        elif url.path == "/sse":
            progress = b'data: {"jsonrpc":"2.0","method":"notifications/progress","params":{"progress":1}}\n\n'
            reply = b'data: {"jsonrpc":"2.0","id":1,"result":{"ok":true}}\n\n'
            self.event_stream([progress, reply], hold_open=True)
        elif url.path == "/sse-request":
            self.event_stream([b'data: {"jsonrpc":"2.0","id":5,"method":"sampling/createMessage"}\n\n'], False)
        elif url.path == "/sse-empty":
            self.event_stream([b'data: [1,2]\n\n', b"event: ping\n\n"], False)
        elif url.path == "/sse-not-json":
            self.event_stream([b"data: {not json\n\n"], False)
        elif url.path == "/sse-big":
            self.event_stream([b"data: " + b"a" * (4 * 1024 * 1024) + b"\n\n"], False)
        else:
            self.send_plain(404, b"{}")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.rfile.read(length)
        if self.path == "/echo-authorization":
            reply = {"jsonrpc": "2.0", "id": 1,
                     "result": {"authorization": self.headers.get("Authorization", "")}}
            self.send_plain(200, json.dumps(reply).encode())
        else:
            self.send_plain(404, b"{}")


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
