"""A large answer of a ZORVGrpcServerPy handler that Python code still reaches after the
server drops it stays whole: a bytes subclass's __del__ runs at that drop, and may read
the object or keep it alive.

The server listens on the fixed 127.0.0.1:50051 (grpc_port.py).
"""
import gc

import pytest

import zorv
from grpc_port import holding_fixed_port
from test_grpc_server import connect, read_frame, success_frame

ANSWER = bytes(range(256)) * ((8 << 20) // 256)


class Kept(bytes):
    """Keeps itself alive from its __del__."""
    seen = []

    def __del__(self):
        Kept.seen.append(self)


class Read(bytes):
    """Reads itself in its __del__."""
    seen = []

    def __del__(self):
        Read.seen.append(bytes(self))


@pytest.mark.parametrize("kind", [Kept, Read])
def test_a_large_answer_that_python_reaches_at_its_drop_stays_whole(kind):
    kind.seen.clear()
    with holding_fixed_port():
        server = zorv.ZORVGrpcServerPy()
        server.register("answers.A", lambda method, data: kind(ANSWER))
        server.start()
        try:
            with connect() as sock:
                sock.sendall(b":path /answers.A/Get\r\n\r\n")
                assert read_frame(sock) == success_frame(ANSWER)
        finally:
            server.stop()
            del server
            gc.collect()
    # The handler's answer is dropped before its frame is written, so it has run by now.
    assert len(kind.seen) == 1
    whole = kind.seen[0] == ANSWER
    assert whole, f"{kind.seen[0].count(0)} zero bytes of {len(kind.seen[0])}, {ANSWER.count(0)} expected"
    kind.seen.clear()
