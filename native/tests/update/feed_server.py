#!/usr/bin/python3
"""A local HTTPS update feed for the tests.

   feed_server.py CERT KEY ROUTES PORT_FILE [PORT]

Serves on 127.0.0.1 (PORT, or a free port written to PORT_FILE). Every request reads ROUTES, a JSON
object mapping a path to {"status": 200, "body": "text" | "file": "path", "headers": {name: value},
"reset_after": N, "close_after": N, "length": N}: with reset_after the server announces the whole length, sends N
bytes and resets the connection; with close_after it closes the connection cleanly after N bytes;
length is the Content-Length announced in place of the body's own (the body is sent, then the
connection closed).
Unknown paths answer 404. Each request's path and headers are appended to ROUTES + ".log".
"""
import http.server
import json
import socket
import ssl
import struct
import sys
import time

cert, key, routes_path, port_file = sys.argv[1:5]
port = int(sys.argv[5]) if len(sys.argv) > 5 else 0


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(routes_path + ".log", "a") as log:
            log.write(json.dumps({"path": self.path, "accept": self.headers.get("Accept"),
                                  "user_agent": self.headers.get("User-Agent")}) + "\n")
        try:
            with open(routes_path) as f:
                routes = json.load(f)
        except (OSError, ValueError):
            routes = {}
        route = routes.get(self.path)
        if route is None:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if "file" in route:
            with open(route["file"], "rb") as f:
                body = f.read()
        else:
            body = route.get("body", "").encode()
        status = route.get("status", 200)
        self.send_response(status)
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value)
        if status == 204:
            self.end_headers()
            return
        self.send_header("Content-Type", route.get("type", "application/json"))
        self.send_header("Content-Length", str(route.get("length", len(body))))
        self.end_headers()
        if "length" in route:
            self.wfile.write(body)
            self.close_connection = True
            return
        if "reset_after" in route:
            self.wfile.write(body[:route["reset_after"]])
            self.wfile.flush()
            time.sleep(0.3)  # let the client read the head first: a reset drops unread data
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.connection.close()
            self.close_connection = True
            return
        if "close_after" in route:
            self.wfile.write(body[:route["close_after"]])
            self.close_connection = True
            return
        self.wfile.write(body)


server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
import os
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
