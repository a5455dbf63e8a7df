"""A grpcio server run as a separate process for the gRPC client tests.

Methods of any service (the method name scripts the answer):
  Echo            the request message unchanged
  FlakyN          UNAVAILABLE for the first N calls with the same request, then Echo
  Unavailable     always UNAVAILABLE
  Deadline        always DEADLINE_EXCEEDED
  Exhausted       always RESOURCE_EXHAUSTED
  Internal        INTERNAL whose message mentions UNAVAILABLE
  SizedN          a BytesValue message of exactly N encoded bytes
  NoField         a message without field 1
  Twice           field 1 twice ("a" then "b")
  Undecodable     field 1 with the varint wire type
  Missing         OK status without any response message
  Slow            sleeps 2 s, then Echo
  Count           the number of calls this process served, as text
Anything else is UNIMPLEMENTED. With the arguments `--tls CERT KEY` it serves
over TLS with that certificate. Prints "PORT <n>" once serving; ends when its
standard input closes.
"""
import collections
import sys
import threading
import time
from concurrent import futures

import grpc

calls = collections.Counter()
served = [0]
lock = threading.Lock()


def varint(n):
    out = bytearray()
    while n >= 0x80:
        out.append((n & 0x7F) | 0x80)
        n >>= 7
    out.append(n)
    return bytes(out)


def sized(total):
    # 1 key byte + varint(length) + length == total
    for width in range(1, 6):
        length = total - 1 - width
        if length >= 0 and len(varint(length)) == width:
            return b"\x0a" + varint(length) + b"x" * length
    raise ValueError(total)


def unary(method):
    def handle(request, context):
        with lock:
            served[0] += 1
        if method == "Echo":
            return request
        if method.startswith("Flaky"):
            with lock:
                calls[(method, request)] += 1
                n = calls[(method, request)]
            if n <= int(method[5:]):
                context.abort(grpc.StatusCode.UNAVAILABLE, f"flaky {n}")
            return request
        if method == "Unavailable":
            context.abort(grpc.StatusCode.UNAVAILABLE, "try later")
        if method == "Deadline":
            context.abort(grpc.StatusCode.DEADLINE_EXCEEDED, "too slow")
        if method == "Exhausted":
            context.abort(grpc.StatusCode.RESOURCE_EXHAUSTED, "no room")
        if method == "Internal":
            context.abort(grpc.StatusCode.INTERNAL, "backend UNAVAILABLE")
        if method.startswith("Sized"):
            return sized(int(method[5:]))
        if method == "NoField":
            return b"\x12\x03abc"
        if method == "Twice":
            return b"\x0a\x01a\x0a\x01b"
        if method == "Undecodable":
            return b"\x08\x01"
        if method == "Slow":
            time.sleep(2)
            return request
        if method == "Count":
            with lock:
                text = str(served[0]).encode()
            return b"\x0a" + varint(len(text)) + text
        context.abort(grpc.StatusCode.UNIMPLEMENTED, "no such method")
    return handle


def nothing(request, context):
    return iter(())


class Generic(grpc.GenericRpcHandler):
    def service(self, details):
        method = details.method.rsplit("/", 1)[-1]
        if method == "Missing":
            return grpc.unary_stream_rpc_method_handler(nothing)
        known = ("Echo", "Unavailable", "Deadline", "Exhausted", "Internal", "NoField", "Twice",
                 "Undecodable", "Slow", "Count")
        if method in known or method.startswith(("Flaky", "Sized")):
            return grpc.unary_unary_rpc_method_handler(unary(method))
        return None


def main():
    server = grpc.server(futures.ThreadPoolExecutor(max_workers=8),
                         options=[("grpc.max_send_message_length", 64 * 1024 * 1024)])
    server.add_generic_rpc_handlers((Generic(),))
    if len(sys.argv) == 4 and sys.argv[1] == "--tls":
        with open(sys.argv[2], "rb") as c, open(sys.argv[3], "rb") as k:
            credentials = grpc.ssl_server_credentials([(k.read(), c.read())])
        port = server.add_secure_port("127.0.0.1:0", credentials)
    else:
        port = server.add_insecure_port("127.0.0.1:0")
    server.start()
    print(f"PORT {port}", flush=True)
    sys.stdin.read()  # until the test closes our input
    server.stop(0)


if __name__ == "__main__":
    main()
