"""ZORVGrpcClientPy lets go of a lent bytes request once gRPC does, while the
program makes no further call into the library."""
import os
import select
import subprocess
import sys

import pytest

import zorv

STALLED = os.path.join(os.path.dirname(__file__), "support", "grpc_stalled_peer.py")


def test_a_request_held_past_its_call_goes_when_grpc_lets_go_without_a_further_call():
    signal_r, signal_w = os.pipe()

    class Lent(bytes):
        # A bytes subclass is lent as bytes are; its end is signalled.
        def __del__(self):
            os.write(signal_w, b"x")

    # The peer reads nothing, so the request waits in the connection's queue
    # past the call's time limit, until the call ends the connection or the
    # peer closes it: gRPC lets go of it on a thread of its own.
    proc = subprocess.Popen([sys.executable, STALLED], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        port = int(proc.stdout.readline().split()[1])
        c = zorv.ZORVGrpcClientPy(f"http://127.0.0.1:{port}")
        c.with_timeout(1)
        c.with_retry(0)
        c.connect()
        with pytest.raises(RuntimeError):
            c.call("svc", "Echo", Lent(64 << 20))
    finally:
        proc.stdin.close()
        try:
            proc.wait(30)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
    # One long wait: no bytecode runs and no call goes into the library.
    released = bool(select.select([signal_r], [], [], 60)[0])
    assert released  # else the pipe stays open for the object's end
    os.close(signal_r)
    os.close(signal_w)
