"""Loopback peers for the health-probe tests, run as a separate process.

Listens on 127.0.0.1 (ephemeral ports) with
  http   - an HTTP server: GET /status/<code> answers <code>, GET /count
           answers the accept counts as JSON, anything else answers 200;
  silent - accepts connections and never answers;
  tcp    - accepts connections and closes them at once.
Prints one JSON line {"http": port, "silent": port, "tcp": port} on stdout
and runs until its stdin closes (so it ends with the test that started it).
"""
import json
import socket
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

counts = {"http": 0, "silent": 0, "tcp": 0}
lock = threading.Lock()


def bump(name):
    with lock:
        counts[name] += 1


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        if self.path == "/count":
            with lock:
                body = json.dumps(counts).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        bump("http")
        code = 200
        if self.path.startswith("/status/"):
            code = int(self.path[len("/status/"):])
        body = b"ok"
        self.send_response(code)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def listener():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(128)
    return s


def serve_silent(s):
    held = []
    while True:
        c, _ = s.accept()
        bump("silent")
        held.append(c)  # kept open, never read or answered


def serve_tcp(s):
    while True:
        c, _ = s.accept()
        bump("tcp")
        c.close()


def main():
    http = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    http.daemon_threads = True
    silent = listener()
    tcp = listener()
    threading.Thread(target=http.serve_forever, daemon=True).start()
    threading.Thread(target=serve_silent, args=(silent,), daemon=True).start()
    threading.Thread(target=serve_tcp, args=(tcp,), daemon=True).start()
    print(json.dumps({"http": http.server_address[1], "silent": silent.getsockname()[1],
                      "tcp": tcp.getsockname()[1]}), flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
