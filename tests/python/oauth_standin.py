"""A loopback stand-in for an OAuth provider, run as its own process.

    python3 oauth_standin.py [--tls CERT KEY]

Prints its port on the first line of stdout, then serves until terminated.
Every request to a path other than the control paths is recorded and answered
from the script for that path (404 with an empty body when none is set):

    POST /__script   {"<path>": {"status": 200, "body": "<text>", "delay": 0.0}, ...}
                     replaces the script
    GET  /__requests the recorded requests, oldest first:
                     [{"method", "path", "headers": [[name, value], ...], "body"}]
    POST /__reset    forgets the script and the recorded requests

The library holds the interpreter lock while it waits for an answer, so the
stand-in must not share the test's process.
"""
import json
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

_lock = threading.Lock()
_script = {}
_requests = []


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):  # keep stderr quiet
        pass

    def _body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def _send(self, status, body=b"", content_type="application/json"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if body:
            self.wfile.write(body)

    def _serve(self):
        body = self._body()
        if self.path == "/__script" and self.command == "POST":
            global _script
            with _lock:
                _script = json.loads(body)
            return self._send(204)
        if self.path == "/__reset" and self.command == "POST":
            with _lock:
                _script.clear()
                _requests.clear()
            return self._send(204)
        if self.path == "/__requests" and self.command == "GET":
            with _lock:
                data = json.dumps(_requests).encode()
            return self._send(200, data)
        with _lock:
            _requests.append({
                "method": self.command,
                "path": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": body.decode("utf-8", "replace"),
            })
            answer = _script.get(self.path) or _script.get(self.path.split("?")[0])
        if answer is None:
            return self._send(404)
        if answer.get("delay"):
            time.sleep(answer["delay"])
        self._send(answer.get("status", 200), answer.get("body", "").encode())

    do_GET = _serve
    do_POST = _serve


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if len(sys.argv) == 4 and sys.argv[1] == "--tls":
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
