"""ZORVWSServerPy lets go of large broadcast payloads once their sends end,
while the program makes no further call into the library.

Each case runs in its own interpreter, so what is resident there is the
server's and its payloads' alone. One peer, a separate process on loopback,
reads every message and reports each one read; the program keeps a few
messages in flight and holds no reference to what it broadcast.
"""
import json
import os
import subprocess
import sys
import textwrap

import pytest

# A peer that reads every message and prints its size; ends at the close.
READER = textwrap.dedent("""
    import socket, sys

    s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
    s.sendall(b"GET / HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\nUpgrade: websocket\\r\\nConnection: Upgrade\\r\\n"
              b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\\r\\nSec-WebSocket-Version: 13\\r\\n\\r\\n")
    rest = b""
    while b"\\r\\n\\r\\n" not in rest:
        chunk = s.recv(4096)
        assert chunk, rest
        rest += chunk
    head, rest = rest.split(b"\\r\\n\\r\\n", 1)
    assert head.startswith(b"HTTP/1.1 101"), head
    print("ready", flush=True)
    room = bytearray(1 << 20)

    def exact(n):
        global rest
        while len(rest) < n:
            chunk = s.recv(1 << 16)
            if not chunk:
                raise SystemExit(0)
            rest += chunk
        out, rest = rest[:n], rest[n:]
        return out

    def skip(n):
        global rest
        taken = min(n, len(rest))
        rest, n = rest[taken:], n - taken
        while n:
            got = s.recv_into(room, min(n, len(room)))
            if not got:
                raise SystemExit(0)
            n -= got

    size = 0
    while True:
        b0, b1 = exact(2)
        length = b1 & 0x7F
        if length >= 126:
            length = int.from_bytes(exact(2 if length == 126 else 8), "big")
        skip(length)
        opcode = b0 & 0x0F
        if opcode == 8:
            break
        if opcode in (0, 2):
            size += length
            if b0 & 0x80:
                print(size, flush=True)
                size = 0
""")

CHILD = textwrap.dedent("""
    import atexit, json, os, select, socket, subprocess, sys, time, traceback
    import zorv

    READER, CASE = sys.argv[1], sys.argv[2]
    SIZE = 16 << 20
    COUNT = 50
    WINDOW = 8  # messages the peer may have left to read when the next goes out

    class Last(bytes):
        # A bytes subclass also goes out from the caller's object; its end
        # says the ones before it (sent in order on the one session) went.
        def __del__(self):
            os.write(signal_w, b"x")

    def resident():
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) * 1024

    def broadcasts(exit_at_once=False):
        global signal_w
        signal_r, signal_w = os.pipe()
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        cfg = zorv.ZORVWSServerConfig()
        cfg.port = port
        srv = zorv.ZORVWSServerPy(cfg)
        srv.start()
        peer = subprocess.Popen([sys.executable, "-c", READER, str(port)], stdout=subprocess.PIPE, text=True)
        try:
            assert peer.stdout.readline().strip() == "ready"
            for _ in range(1000):
                if srv.get_active_session_count() == 1:
                    break
                time.sleep(0.01)
            start = resident()
            for i in range(COUNT - 1):
                if i >= WINDOW:
                    assert int(peer.stdout.readline()) == SIZE
                assert srv.broadcast(bytes([i]) * SIZE) == 1
            assert srv.broadcast(Last(SIZE)) == 1
            if exit_at_once:
                # The peer goes first: what is still queued is let go at once.
                atexit.register(lambda: (peer.kill(), peer.wait()))
                return {"exit": "at once"}
            # One long wait: no bytecode runs and no call goes into the library.
            released = bool(select.select([signal_r], [], [], 60)[0])
            result = {"released": released, "start": start, "after": resident()}
            for _ in range(WINDOW + 1):
                assert int(peer.stdout.readline()) == SIZE
            return result
        finally:
            if not exit_at_once:
                srv.stop()
                peer.wait(timeout=30)
                os.close(signal_r)
                os.close(signal_w)

    if CASE == "wait":
        print(json.dumps(broadcasts()), flush=True)
    elif CASE == "forked":
        # The releases of a child forked after the parent's went on.
        broadcasts()
        pid = os.fork()
        if pid == 0:
            code = 1
            try:
                print(json.dumps(broadcasts()), flush=True)
                code = 0
            except BaseException:
                traceback.print_exc()
            finally:
                sys.stderr.flush()
                os._exit(code)
        sys.exit(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))
    elif CASE == "exit":
        # The interpreter ends while the sends and their releases go on.
        print(json.dumps(broadcasts(exit_at_once=True)), flush=True)
""")

MARGIN = 64 << 20


def run(case):
    # Each payload is a mapping of its own, unmapped when it goes, so what is
    # resident tells what is still held (the allocator's default would keep
    # freed payloads in its heap as it likes).
    env = dict(os.environ, MALLOC_MMAP_THRESHOLD_=str(1 << 20))
    r = subprocess.run([sys.executable, "-c", CHILD, READER, case], capture_output=True, text=True, timeout=240,
                       env=env)
    lines = r.stdout.splitlines()
    assert r.returncode == 0, (r.returncode, r.stderr)
    assert lines, r.stderr
    return json.loads(lines[-1])


def test_large_broadcast_payloads_go_when_their_sends_end_without_a_further_call():
    result = run("wait")
    print(f"resident: {result['start'] >> 20} MB at the start, {result['after'] >> 20} MB after the sends")
    assert result["released"]
    assert result["after"] <= result["start"] + MARGIN, result


def test_a_child_forked_after_releases_lets_its_own_payloads_go():
    # Only the release is checked here: what the child's allocator keeps of
    # the memory it inherited is not the library's.
    assert run("forked")["released"]


def test_the_interpreter_ends_cleanly_while_payloads_are_being_let_go():
    assert run("exit") == {"exit": "at once"}
