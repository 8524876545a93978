#!/usr/bin/env python3
"""A throwaway RFC 3161 time-stamp authority on loopback, for the release check.

    timestamp_authority.py CONFIG PORT_FILE LOG_FILE SECONDS

Answers each POSTed time-stamp query with `openssl ts -reply -config CONFIG`,
on 127.0.0.1 at a port the system chooses, written to PORT_FILE once it
listens. Each answered query adds a line to LOG_FILE. It stops by itself after
SECONDS, so a test that dies never leaves it behind.
"""
import http.server
import os
import signal
import subprocess
import sys
import tempfile



class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        query = self.rfile.read(length)
        with tempfile.TemporaryDirectory() as folder:
            query_path = os.path.join(folder, "query.tsq")
            reply_path = os.path.join(folder, "reply.tsr")
            with open(query_path, "wb") as out:
                out.write(query)
            made = subprocess.run(["openssl", "ts", "-reply", "-config", self.server.config,
                                   "-queryfile", query_path, "-out", reply_path], capture_output=True, timeout=30)
            if made.returncode != 0:
                sys.stderr.write(made.stderr.decode(errors="replace"))
                self.send_error(500, "openssl ts -reply failed")
                return
            with open(reply_path, "rb") as reply_file:
                reply = reply_file.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)
        with open(self.server.log_file, "a") as log:
            log.write("reply\n")

    def log_message(self, format, *args):
        pass


def main():
    config, port_file, log_file, seconds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    signal.alarm(seconds)
    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    server.config, server.log_file = config, log_file
    # Written whole under another name first: a reader never sees half a number.
    with open(port_file + ".new", "w") as out:
        out.write(f"{server.server_address[1]}\n")
    os.rename(port_file + ".new", port_file)
    server.serve_forever()


main()
