"""The one address ZORVGrpcServerPy listens on, 127.0.0.1:50051, shared by
every test run on the machine.

The server cannot be told another port, so two test runs at once (two
worktrees, two checkouts) would meet on it: one fails to bind, or one's
requests reach the other's server. A test that starts the server holds this
machine-wide lock (a file lock in the temporary directory) while it does;
another run waits for it, at most WAIT_SECS.
"""
import contextlib
import fcntl
import os
import tempfile
import time

PORT = 50051
WAIT_SECS = 600


@contextlib.contextmanager
def holding_fixed_port():
    path = os.path.join(tempfile.gettempdir(), f"zorv-tests-127.0.0.1-{PORT}.lock")
    fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o666)
    try:
        deadline = time.monotonic() + WAIT_SECS
        while True:
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                break
            except BlockingIOError:
                if time.monotonic() > deadline:
                    raise TimeoutError(f"127.0.0.1:{PORT} stayed held by another test run for {WAIT_SECS} s")
                time.sleep(0.05)
        yield
    finally:
        os.close(fd)  # releases the lock
