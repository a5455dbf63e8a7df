"""gRPC: our client and server against python3-grpcio, in one run.

1. Unary calls per second from one client to the same grpcio server (run in a
   child process): ZORVGrpcClientPy.call against a grpcio channel's
   unary_unary on the same method, with the same BytesValue request.
2. Requests per second through the same Python echo handler: registered on
   ZORVGrpcServerPy (127.0.0.1:50051, driven by a raw TCP client speaking its
   framing) and on a grpcio server (driven by a grpcio client). Both drivers
   run in a child process, one request at a time.
"""
import os
import subprocess
import sys
import time
from concurrent import futures

import grpc

import zorv

CALLS = int(os.environ.get("ZORV_BENCH_GRPC_CALLS", "3000"))
PAYLOAD = b"x" * 64
REQUEST = b"\x0a" + bytes([len(PAYLOAD)]) + PAYLOAD  # BytesValue of PAYLOAD


def echo(method, data):
    return data


class Generic(grpc.GenericRpcHandler):
    def __init__(self, handler):
        self.handler = handler

    def service(self, details):
        method = details.method.rsplit("/", 1)[-1]
        return grpc.unary_unary_rpc_method_handler(lambda request, context: self.handler(method, request))


def grpcio_server(handler):
    server = grpc.server(futures.ThreadPoolExecutor(max_workers=4))
    server.add_generic_rpc_handlers((Generic(handler),))
    port = server.add_insecure_port("127.0.0.1:0")
    server.start()
    return server, port


def serve_child():
    """The grpcio echo server of part 1, in its own process."""
    server, port = grpcio_server(echo)
    print(port, flush=True)
    sys.stdin.read()
    server.stop(0)


def drive_child(kind, port, calls):
    """Part 2's drivers: prints seconds per request."""
    if kind == "raw":
        import socket
        sock = socket.create_connection(("127.0.0.1", port))
        request = b":path /bench.Echo/Say\r\ncontent-length: %d\r\n\r\n" % len(PAYLOAD) + PAYLOAD
        expected = 51 + 4 + len(PAYLOAD) + 20
        start = time.perf_counter()
        for _ in range(calls):
            sock.sendall(request)
            got = 0
            while got < expected:
                got += len(sock.recv(65536))
        elapsed = time.perf_counter() - start
        sock.close()
    else:
        channel = grpc.insecure_channel(f"127.0.0.1:{port}")
        stub = channel.unary_unary("/bench.Echo/Say")
        stub(PAYLOAD)
        start = time.perf_counter()
        for _ in range(calls):
            stub(PAYLOAD)
        elapsed = time.perf_counter() - start
        channel.close()
    print(elapsed / calls, flush=True)


def child(*args):
    return subprocess.Popen([sys.executable, __file__, *map(str, args)], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)


def client_bench():
    peer = child("serve")
    try:
        port = int(peer.stdout.readline())
        ours = zorv.ZORVGrpcClientPy(f"http://127.0.0.1:{port}")
        ours.connect()
        channel = grpc.insecure_channel(f"127.0.0.1:{port}")
        theirs = channel.unary_unary("/bench.Echo/Say")
        assert ours.call("bench.Echo", "Say", PAYLOAD) == PAYLOAD
        assert theirs(REQUEST) == REQUEST
        results = {"ours": [], "theirs": []}
        for _ in range(3):  # alternate, so drift in the machine's load hits both alike
            start = time.perf_counter()
            for _ in range(CALLS):
                ours.call("bench.Echo", "Say", PAYLOAD)
            results["ours"].append((time.perf_counter() - start) / CALLS)
            start = time.perf_counter()
            for _ in range(CALLS):
                theirs(REQUEST)
            results["theirs"].append((time.perf_counter() - start) / CALLS)
        channel.close()
        ours.disconnect()
    finally:
        peer.stdin.close()
        peer.wait()
    print(f"RESULT grpc_client_unary/zorv_vs_grpcio {min(results['ours']):.6e} {min(results['theirs']):.6e}")


def driven(kind, port):
    proc = child("drive", kind, port, CALLS)
    out, _ = proc.communicate(timeout=600)
    return float(out.strip())


def server_bench():
    ours = zorv.ZORVGrpcServerPy()
    ours.register("bench.Echo", echo)
    ours.start()
    theirs, port = grpcio_server(echo)
    try:
        results = {"ours": [], "theirs": []}
        for _ in range(3):
            results["ours"].append(driven("raw", 50051))
            results["theirs"].append(driven("grpcio", port))
    finally:
        ours.stop()
        theirs.stop(0)
    print(f"RESULT grpc_server_echo/zorv_vs_grpcio {min(results['ours']):.6e} {min(results['theirs']):.6e}")


def main():
    client_bench()
    server_bench()


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "serve":
        serve_child()
    elif len(sys.argv) > 1 and sys.argv[1] == "drive":
        drive_child(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    else:
        main()
