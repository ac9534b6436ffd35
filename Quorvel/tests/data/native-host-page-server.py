#!/usr/bin/env python3
"""The test extension's web server: a login page, and where the extension
reports what Quorvel's native host answered.

    native-host-page-server.py FOLDER

Listens on 127.0.0.1 on a free port, written to FOLDER/port
once it listens; serves GET /login; appends the body of each POST /report
to FOLDER/reports, one line each; logs every request to FOLDER/requests.log.
"""
import http.server
import os
import sys

folder = sys.argv[1]


class Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"<!doctype html><title>Sign in</title><form><input name=user><input type=password></form>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).replace(b"\n", b" ")
        with open(os.path.join(folder, "reports"), "ab") as reports:
            reports.write(body + b"\n")
        self.send_response(204)
        self.end_headers()

    def log_message(self, format, *arguments):
        with open(os.path.join(folder, "requests.log"), "a") as log:
            log.write(format % arguments + "\n")


# A thread per connection: the browser opens connections ahead of its
# requests, and one left idle must not hold the report back.
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
with open(os.path.join(folder, "port.tmp"), "w") as port:
    port.write(str(server.server_address[1]))
os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
server.serve_forever()
