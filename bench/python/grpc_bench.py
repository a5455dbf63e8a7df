"""gRPC: our client and server against python3-grpcio, in one run.

1. Unary calls from one client to the same server, a C++ server on grpc++
   (bench/servers/grpc_echo_server.cpp: "Say" echoes, "Drop" answers an
   empty message, "Fill" a BytesValue of 1 MiB; no size limits) in a child
   process: ZORVGrpcClientPy.call against a grpcio channel's unary_unary on
   the same method. The grpcio side sends a request already encoded as the
   BytesValue ours builds, and takes the answer's bytes undecoded, so it
   does less work than ours.
2. Requests through a Python echo handler: ZORVGrpcServerPy (127.0.0.1:50051)
   driven by a raw TCP client speaking its framing, against a grpcio server
   with the same handler driven by a grpcio client; each driver a child
   process that stays up, one request at a time, both servers in this
   process. The 64 B row has no ratio: a grpcio server can only be timed
   with a grpcio client, which costs more than the raw one at that size. Its
   line starts with INFO, not RESULT, so scripts/bench does not read it as a
   pair.
3. The floor of a large-message row, timed with it: the same request and
   answer bytes over one loopback TCP connection to a raw peer in a child
   process (read into a buffer kept for the run), plus one copy of the
   larger of the two into a new bytes object. Rows "..._vs_floor".

Arguments choose parts: "client", "server" (both by default).
"""
import os
import socket
import struct
import subprocess
import sys

import statistics
import time

import grpc

import zorv
from pairs import REPEATS, fail, interleave, pair, result_line

CALLS = int(os.environ.get("ZORV_BENCH_GRPC_CALLS", "3000"))
# Bytes a large-message row moves per timing, request and answer together.
VOLUME = int(os.environ.get("ZORV_BENCH_GRPC_MIB", "256")) << 20
MIB = 1 << 20
PAYLOAD = b"x" * 64
UNLIMITED = [("grpc.max_send_message_length", -1), ("grpc.max_receive_message_length", -1)]
HEAD = 51  # "HTTP/2.0 200 OK\r\ncontent-type: application/grpc\r\n\r\n"
TAIL = 4 + 20  # the message's 0x00 and length; "\r\ngrpc-status: 0\r\n\r\n"


def bytes_value(data):
    """The BytesValue message holding `data`, as ours encodes it."""
    if not data:
        return b""
    head = bytearray(b"\x0a")
    n = len(data)
    while n >= 0x80:
        head.append((n & 0x7F) | 0x80)
        n >>= 7
    head.append(n)
    return bytes(head) + data


def calls_for(moved):
    return max(5, VOLUME // max(moved, 1))


def echo(method, data):
    return data


def read_exactly(sock, view, n):
    got = 0
    while got < n:
        r = sock.recv_into(view[got:n])
        if r == 0:
            raise ConnectionError("peer closed")
        got += r


def serve_lines(one):
    """A driver's loop: for each count read from stdin, makes that many
    requests one after another, then answers "done"."""
    one()
    print("ready", flush=True)
    for line in sys.stdin:
        for _ in range(int(line)):
            one()
        print("done", flush=True)


def raw_driver(port, size):
    sock = socket.create_connection(("127.0.0.1", port))
    # One send: a head sent alone would wait for the server's delayed acknowledgement.
    request = b":path /bench.Echo/Say\r\ncontent-length: %d\r\n\r\n" % size + b"y" * size
    expected = HEAD + TAIL + size
    view = memoryview(bytearray(expected))

    def one():
        sock.sendall(request)
        read_exactly(sock, view, expected)
    serve_lines(one)


def grpcio_driver(port, size):
    channel = grpc.insecure_channel(f"127.0.0.1:{port}", options=UNLIMITED)
    say = channel.unary_unary("/bench.Echo/Say")
    body = b"y" * size

    def one():
        if len(say(body)) != size:
            raise RuntimeError("short answer")
    serve_lines(one)


def floor_peer():
    """The floor's peer: per exchange an 8-byte head (request and answer
    lengths), the request; answers that many bytes."""
    listener = socket.create_server(("127.0.0.1", 0))
    print(listener.getsockname()[1], flush=True)
    sock, _ = listener.accept()
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    inbox = memoryview(bytearray(32 * MIB))
    outbox = memoryview(b"z" * (32 * MIB))
    head = memoryview(bytearray(8))
    while True:
        try:
            read_exactly(sock, head, 8)
        except ConnectionError:
            return
        request, answer = struct.unpack(">II", head)
        read_exactly(sock, inbox, request)
        sock.sendall(outbox[:answer])


def child(*args):
    return subprocess.Popen([sys.executable, __file__, *map(str, args)], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)


class Floor:
    """The floor peer, a child process, and this side of its connection."""

    def __init__(self):
        self.proc = child("floor")
        port = int(self.proc.stdout.readline())
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.inbox = memoryview(bytearray(32 * MIB))

    def runner(self, request_size, answer_size):
        head = struct.pack(">II", request_size, answer_size)
        request = memoryview(b"r" * request_size)
        sock, inbox = self.sock, self.inbox
        copied = inbox if answer_size >= request_size else request
        copy_size = max(request_size, answer_size)

        def run(n):
            for _ in range(n):
                sock.sendall(head)
                sock.sendall(request)
                read_exactly(sock, inbox, answer_size)
                bytes(copied[:copy_size])
        return run

    def close(self):
        self.sock.close()
        self.proc.stdin.close()
        self.proc.wait()


def interleaved(row, ours, anchors, number):
    """Like pairs.pair, for ours against several anchors at once (a list of
    (name, fn)): one RESULT line "{row}_vs_{name}" each."""
    times = interleave([("ours", ours), *anchors], number)
    return [result_line(f"{row}_vs_{name}", "s", times["ours"], times[name]) for name, _ in anchors]


def info_throughput(row, fn, size, number):
    times = []
    fn(1)
    for _ in range(REPEATS):
        start = time.perf_counter()
        fn(number)
        times.append((time.perf_counter() - start) / number)
    print(f"INFO {row} s {min(times):.6e} {statistics.median(times):.6e} "
          f"({size / statistics.median(times) / 1e9:.2f} GB/s)")


def floor_info(floor):
    """The floor's two parts alone: one copy, and one way over the socket."""
    for size, label in ((MIB, "1mib"), (16 * MIB, "16mib")):
        source = memoryview(b"c" * size)

        def copy(n, source=source):
            for _ in range(n):
                bytes(source)
        info_throughput(f"grpc_floor_copy_{label}", copy, size, calls_for(size))
        info_throughput(f"grpc_floor_loopback_{label}", floor.runner(size, 0), size, calls_for(size))


def echo_server():
    build = os.environ.get("ZORV_BUILD_DIR", os.path.join(os.path.dirname(zorv.__file__), ".."))
    program = os.path.join(build, "bench", "grpc_echo_server")
    if not os.access(program, os.X_OK):
        fail(f"grpc_bench: {program} is missing (ninja benchmarks builds it)")
    return subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)


# row, method, request data size, answer data size ("Fill" answers 1 MiB)
CLIENT_ROWS = [
    ("grpc_client_echo_1mib", "Say", MIB, MIB),
    ("grpc_client_1mib_request_empty_answer", "Drop", MIB, 0),
    ("grpc_client_16mib_request_empty_answer", "Drop", 16 * MIB, 0),
    ("grpc_client_64b_request_1mib_answer", "Fill", 64, MIB),
]


def client_bench(floor):
    peer = echo_server()
    lines = []
    try:
        port = int(peer.stdout.readline())
        ours = zorv.ZORVGrpcClientPy(f"http://127.0.0.1:{port}")
        ours.connect()
        channel = grpc.insecure_channel(f"127.0.0.1:{port}", options=UNLIMITED)
        say = channel.unary_unary("/bench.Echo/Say")
        if ours.call("bench.Echo", "Say", PAYLOAD) != PAYLOAD or say(bytes_value(PAYLOAD)) != bytes_value(PAYLOAD):
            fail("grpc_bench: the echo server answered something else")

        def ours_n(n):
            for _ in range(n):
                ours.call("bench.Echo", "Say", PAYLOAD)

        request = bytes_value(PAYLOAD)

        def theirs_n(n):
            for _ in range(n):
                say(request)

        lines.append(pair("grpc_client_unary_vs_grpcio", ours_n, theirs_n, CALLS))

        for row, method, request_size, answer_size in CLIENT_ROWS:
            data = b"q" * request_size
            answer = b"f" * answer_size if method == "Fill" else data if method == "Say" else b""
            stub = channel.unary_unary(f"/bench.Echo/{method}")
            message = bytes_value(data)
            if ours.call("bench.Echo", method, data) != answer or stub(message) != bytes_value(answer):
                fail(f"grpc_bench: {row}: the server answered something else")

            def ours_n(n, method=method, data=data):
                for _ in range(n):
                    ours.call("bench.Echo", method, data)

            def theirs_n(n, stub=stub, message=message):
                for _ in range(n):
                    stub(message)

            lines += interleaved(row, ours_n, [("grpcio", theirs_n), ("floor", floor.runner(request_size, answer_size))],
                                 calls_for(request_size + answer_size))
        channel.close()
        ours.disconnect()
    finally:
        peer.stdin.close()
        peer.wait()
    for line in lines:
        print(line)


def driver(kind, port, size=len(PAYLOAD)):
    proc = child("drive", kind, port, size)
    if proc.stdout.readline().strip() != "ready":
        fail(f"grpc_bench: the {kind} driver did not start")

    def run(n):
        proc.stdin.write(f"{n}\n")
        proc.stdin.flush()
        if proc.stdout.readline().strip() != "done":
            fail(f"grpc_bench: the {kind} driver stopped")
    return proc, run


def grpcio_server():
    from concurrent.futures import ThreadPoolExecutor

    def say(request, context):
        return echo("Say", request)
    server = grpc.server(ThreadPoolExecutor(max_workers=4), options=UNLIMITED)
    server.add_generic_rpc_handlers(
        [grpc.method_handlers_generic_handler("bench.Echo", {"Say": grpc.unary_unary_rpc_method_handler(say)})])
    port = server.add_insecure_port("127.0.0.1:0")
    server.start()
    return server, port


SERVER_ROWS = [
    ("grpc_server_echo_1mib", MIB),
    ("grpc_server_echo_16mib_less_64b", 16 * MIB - 64),
]


def start_fixed_port(server):
    """Starts our server on its fixed port, which a test run may hold a while."""
    give_up = time.monotonic() + 120
    while True:
        try:
            server.start()
            return
        except RuntimeError as e:
            if "Address already in use" not in str(e) or time.monotonic() > give_up:
                raise
            time.sleep(0.5)


def server_bench(floor):
    ours = zorv.ZORVGrpcServerPy()
    ours.register("bench.Echo", echo)
    start_fixed_port(ours)
    theirs, theirs_port = grpcio_server()
    drivers = []
    lines = []
    try:
        raw, raw_run = driver("raw", 50051)
        drivers.append(raw)
        raw_run(max(1, CALLS // 10))
        times = []
        for _ in range(REPEATS):
            start = time.perf_counter()
            raw_run(CALLS)
            times.append((time.perf_counter() - start) / CALLS)
        lines.append(f"INFO grpc_server_echo_own_framing s {min(times):.6e} {statistics.median(times):.6e} "
                     "(not the same protocol as grpcio: no ratio)")

        for row, size in SERVER_ROWS:
            raw, raw_run = driver("raw", 50051, size)
            drivers.append(raw)
            grpcio, grpcio_run = driver("grpcio", theirs_port, size)
            drivers.append(grpcio)
            lines += interleaved(row, raw_run, [("grpcio", grpcio_run), ("floor", floor.runner(size, size))],
                                 calls_for(2 * size))
    finally:
        for proc in drivers:
            proc.stdin.close()
            proc.wait()
        theirs.stop(None)
        ours.stop()
    for line in lines:
        print(line)


def main(parts):
    floor = Floor()
    try:
        floor_info(floor)
        if "client" in parts:
            client_bench(floor)
        if "server" in parts:
            server_bench(floor)
    finally:
        floor.close()


if __name__ == "__main__":
    if sys.argv[1:2] == ["drive"]:
        kind, port, size = sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
        (raw_driver if kind == "raw" else grpcio_driver)(port, size)
    elif sys.argv[1:2] == ["floor"]:
        floor_peer()
    else:
        main(sys.argv[1:] or ["client", "server"])
