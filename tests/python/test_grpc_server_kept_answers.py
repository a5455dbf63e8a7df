"""A large answer of a ZORVGrpcServerPy handler that Python code still reaches after the
server drops it stays whole: a bytes subclass's __del__ runs at that drop, and may read
the object or keep it alive; an answer the handler keeps and gives again stays whole too.

The server listens on the fixed 127.0.0.1:50051 (grpc_port.py).
"""
import gc
import threading
import time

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
    # The server lets go of the answer once written, on a thread of its own.
    give_up = time.monotonic() + 30
    while not kind.seen and time.monotonic() < give_up:
        time.sleep(0.01)
    assert len(kind.seen) == 1
    whole = kind.seen[0] == ANSWER
    assert whole, f"{kind.seen[0].count(0)} zero bytes of {len(kind.seen[0])}, {ANSWER.count(0)} expected"
    kind.seen.clear()


def test_an_answer_the_handler_keeps_is_answered_whole_each_time_and_stays_whole():
    kept = bytes(range(256)) * ((8 << 20) // 256)
    copy = bytes(bytearray(kept))
    with holding_fixed_port():
        server = zorv.ZORVGrpcServerPy()
        server.register("answers.A", lambda method, data: kept)
        server.start()
        try:
            def ask(answers):
                with connect() as sock:
                    for _ in range(3):
                        sock.sendall(b":path /answers.A/Get\r\n\r\n")
                        answers.append(read_frame(sock))
            answers = []
            askers = [threading.Thread(target=ask, args=(answers,)) for _ in range(3)]
            for t in askers:
                t.start()
            for t in askers:
                t.join()
        finally:
            server.stop()
    expected = success_frame(copy)
    assert len(answers) == 9
    assert all(a == expected for a in answers)
    assert kept == copy
