"""gRPC: our client and server against python3-grpcio, in one run.

1. Unary calls from one client to the same server, a C++ echo server on
   grpc++ (bench/servers/grpc_echo_server.cpp) in a child process:
   ZORVGrpcClientPy.call against a grpcio channel's unary_unary on the same
   method, with the same BytesValue request.
2. Requests through a Python echo handler registered on ZORVGrpcServerPy
   (127.0.0.1:50051), driven by a raw TCP client speaking its framing in a
   child process that stays up, one request at a time. No ratio: our server
   speaks its own framing over TCP and grpcio HTTP/2, and a grpcio server can
   only be timed together with a grpcio client, so no anchor does the same
   work. The line starts with INFO, not RESULT, so scripts/bench does not
   read it as a pair.
"""
import os
import subprocess
import sys

import statistics
import time

import grpc

import zorv
from pairs import REPEATS, fail, pair

CALLS = int(os.environ.get("ZORV_BENCH_GRPC_CALLS", "3000"))
PAYLOAD = b"x" * 64
REQUEST = b"\x0a" + bytes([len(PAYLOAD)]) + PAYLOAD  # BytesValue of PAYLOAD


def echo(method, data):
    return data


def drive_child(kind, port):
    """Part 2's driver: for each count read from stdin, makes that many
    requests one after another, then answers "done"."""
    import socket
    sock = socket.create_connection(("127.0.0.1", port))
    request = b":path /bench.Echo/Say\r\ncontent-length: %d\r\n\r\n" % len(PAYLOAD) + PAYLOAD
    expected = 51 + 4 + len(PAYLOAD) + 20

    def one():
        sock.sendall(request)
        got = 0
        while got < expected:
            got += len(sock.recv(65536))
    one()
    print("ready", flush=True)
    for line in sys.stdin:
        for _ in range(int(line)):
            one()
        print("done", flush=True)


def child(*args):
    return subprocess.Popen([sys.executable, __file__, *map(str, args)], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)


def echo_server():
    build = os.environ.get("ZORV_BUILD_DIR", os.path.join(os.path.dirname(zorv.__file__), ".."))
    program = os.path.join(build, "bench", "grpc_echo_server")
    if not os.access(program, os.X_OK):
        fail(f"grpc_bench: {program} is missing (ninja benchmarks builds it)")
    return subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)


def client_bench():
    peer = echo_server()
    try:
        port = int(peer.stdout.readline())
        ours = zorv.ZORVGrpcClientPy(f"http://127.0.0.1:{port}")
        ours.connect()
        channel = grpc.insecure_channel(f"127.0.0.1:{port}")
        theirs = channel.unary_unary("/bench.Echo/Say")
        if ours.call("bench.Echo", "Say", PAYLOAD) != PAYLOAD or theirs(REQUEST) != REQUEST:
            fail("grpc_bench: the echo server answered something else")

        def ours_n(n):
            for _ in range(n):
                ours.call("bench.Echo", "Say", PAYLOAD)

        def theirs_n(n):
            for _ in range(n):
                theirs(REQUEST)

        line = pair("grpc_client_unary_vs_grpcio", ours_n, theirs_n, CALLS)
        channel.close()
        ours.disconnect()
    finally:
        peer.stdin.close()
        peer.wait()
    print(line)


def driver(kind, port):
    proc = child("drive", kind, port)
    if proc.stdout.readline().strip() != "ready":
        fail(f"grpc_bench: the {kind} driver did not start")

    def run(n):
        proc.stdin.write(f"{n}\n")
        proc.stdin.flush()
        if proc.stdout.readline().strip() != "done":
            fail(f"grpc_bench: the {kind} driver stopped")
    return proc, run


def server_bench():
    ours = zorv.ZORVGrpcServerPy()
    ours.register("bench.Echo", echo)
    ours.start()
    raw = None
    try:
        raw, raw_run = driver("raw", 50051)
        raw_run(max(1, CALLS // 10))
        times = []
        for _ in range(REPEATS):
            start = time.perf_counter()
            raw_run(CALLS)
            times.append((time.perf_counter() - start) / CALLS)
    finally:
        if raw:
            raw.stdin.close()
            raw.wait()
        ours.stop()
    print(f"INFO grpc_server_echo_own_framing s {min(times):.6e} {statistics.median(times):.6e} "
          "(not the same protocol as grpcio: no ratio)")


def main():
    client_bench()
    server_bench()


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "drive":
        drive_child(sys.argv[2], int(sys.argv[3]))
    else:
        main()
