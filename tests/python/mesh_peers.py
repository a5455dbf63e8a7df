"""Starts tests/python/mesh_standin.py as a child process for a test module."""
import json
import os
import subprocess
import sys
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))


class MeshPeers:
    def __init__(self):
        self.proc = subprocess.Popen([sys.executable, os.path.join(HERE, "mesh_standin.py")],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        ports = json.loads(self.proc.stdout.readline())
        self.http_port = ports["http"]
        self.silent_port = ports["silent"]
        self.tcp_port = ports["tcp"]

    def http_url(self, path):
        return f"http://127.0.0.1:{self.http_port}{path}"

    def silent_url(self):
        return f"http://127.0.0.1:{self.silent_port}/health"

    def tcp_address(self):
        return f"127.0.0.1:{self.tcp_port}"

    def counts(self):
        with urllib.request.urlopen(self.http_url("/count"), timeout=10) as r:
            return json.loads(r.read())

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
