"""Objects that own threads or a runtime, made live in a process that then
forks: the child does nothing with its copy, uses it, or stops it, and ends
with sys.exit; it must end at once, and the parent's object must go on
working as if there had been no child."""
import contextlib

import pytest

from forking import assert_child_ended, run_forked
from grpc_port import PORT, holding_fixed_port

# Helpers of the programs: a WebSocket peer on a raw socket, so the program
# needs nothing but the standard library.
COMMON = r'''
import base64, os, socket, struct, tempfile
import zorv

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]

def recv_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise EOFError("the server closed the connection")
        data += chunk
    return data

def ws_connect(port):
    sock = socket.create_connection(("127.0.0.1", port), timeout=30)
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall((f"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
    head = b""
    while not head.endswith(b"\r\n\r\n"):
        head += recv_exact(sock, 1)
    assert head.startswith(b"HTTP/1.1 101"), head
    return sock

def ws_next_binary(sock):
    while True:
        first, second = recv_exact(sock, 2)
        n = second & 0x7F
        if n == 126:
            n = struct.unpack("!H", recv_exact(sock, 2))[0]
        elif n == 127:
            n = struct.unpack("!Q", recv_exact(sock, 8))[0]
        payload = recv_exact(sock, n)
        if first & 0x0F == 0x8:
            return "closed"
        if first & 0x0F == 0x2:
            return payload.decode()

def wait_until(fn, limit=60.0):
    import time
    deadline = time.monotonic() + limit
    while not fn():
        assert time.monotonic() < deadline, "timed out"
        time.sleep(0.02)

def grpc_say(port):
    with socket.create_connection(("127.0.0.1", port), timeout=30) as sock:
        sock.sendall(b":path /echo.Echo/Say\r\n\r\nhello")
        sock.shutdown(socket.SHUT_WR)
        data = b""
        while b"grpc-status" not in data or not data.endswith(b"\r\n\r\n"):
            chunk = sock.recv(65536)
            if not chunk:
                break
            data += chunk
    return data.split(b"\r\n\r\n", 1)[1][4:6].decode()

def log_lines():
    with open(os.path.join(log_fs.get_logs_dir(), "fork.log")) as f:
        return [line.split(" | ")[4] for line in f if line.strip()]

def report_start(obj):
    try:
        obj.start()
        report("start", "started")
    except RuntimeError as e:
        report("start", str(e))

def ws_echo(sock, text):
    data, mask = text.encode(), os.urandom(4)
    sock.sendall(bytes([0x82, 0x80 | len(data)]) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))
    return ws_next_binary(sock)
'''

# One row per class: `setup` makes `obj` live (started, used once); `use` is
# what a child does with it; `stop` stops or drops it; `check` runs in the
# parent once the child has ended and reports what the parent's object does.
ROWS = {
    "ws_server": dict(
        setup='''
cfg = zorv.ZORVWSServerConfig()
cfg.port = free_port()
obj = zorv.ZORVWSServerPy(cfg)
obj.start()
peer = ws_connect(cfg.port)
assert ws_echo(peer, "before") == "before"
''',
        use='''
report_start(obj)
report("running", obj.is_running())
report("broadcast", obj.broadcast(b"from the child"))
report("sessions", obj.get_active_session_count())
''',
        child_reports={"start": "WebSocket error: Server error: Failed to bind: Address already in use", "running": False,
                       "broadcast": 0, "sessions": 0},
        stop='''
obj.stop()
del obj
''',
        check='''
report("old peer", ws_echo(peer, "after"))
report("new peer", ws_echo(ws_connect(cfg.port), "new"))
report("running", obj.is_running())
obj.stop()
''',
        parent_reports={"old peer": "after", "new peer": "new", "running": True},
    ),
    "grpc_server": dict(
        setup=f'''
obj = zorv.ZORVGrpcServerPy()
obj.register("echo.Echo", lambda method, data: b"hi")
obj.start()
assert grpc_say({PORT}) == "hi"
''',
        use='''
report_start(obj)
report("running", obj.is_running())
report("services", obj.list_services())
''',
        child_reports={"start": f"gRPC error: Server error: Failed to bind 127.0.0.1:{PORT}: Address already in use",
                       "running": False, "services": ["echo.Echo"]},
        stop='''
obj.stop()
del obj
''',
        check=f'''
report("answer", grpc_say({PORT}))
report("running", obj.is_running())
obj.stop()
''',
        parent_reports={"answer": "hi", "running": True},
        fixed_port=True,
    ),
    "logger": dict(
        setup='''
cfg = zorv.ZORVLogConfig()
cfg.console_enabled = False
cfg.color_blocks = False
cfg.file_name = "fork.log"
log_fs = zorv.ZORVFileSystem(tempfile.mkdtemp())
obj = zorv.ZORVLogger(cfg, log_fs)
obj.warn("app", "parent before the fork")
''',
        use='''
obj.warn("app", "child")
''',
        child_reports={},
        stop='''
del obj
''',
        check='''
obj.warn("app", "parent after the fork")
del obj
report("lines", sorted(log_lines()))
''',
        # The child's record is checked in the test: it is there only when the child logged.
        parent_reports=None,
    ),
    "health_checker": dict(
        setup='''
probed = socket.socket()
probed.bind(("127.0.0.1", 0))
probed.listen(64)
obj = zorv.ZORVHealthChecker(1)
obj.start_health_check("svc", "127.0.0.1:%d" % probed.getsockname()[1])
wait_until(lambda: len(obj.get_health_status("svc")) >= 1)
''',
        use='''
report("answers", len(obj.get_health_status("svc")) >= 1)
obj.start_health_check("child-svc", "127.0.0.1:%d" % probed.getsockname()[1])
wait_until(lambda: len(obj.get_health_status("child-svc")) >= 1)
report("probed", obj.get_health_status("child-svc")[0].get_is_healthy())
''',
        child_reports={"answers": True, "probed": True},
        stop='''
del obj
''',
        check='''
seen = len(obj.get_health_status("svc"))
wait_until(lambda: len(obj.get_health_status("svc")) > seen)
report("probing", True)
report("child's service", obj.get_health_status("child-svc"))
''',
        parent_reports={"probing": True, "child's service": []},
    ),
}


@pytest.mark.parametrize("child_does", ["nothing", "use", "stop"])
@pytest.mark.parametrize("row", list(ROWS))
def test_a_child_ends_and_leaves_the_parents_object_working(row, child_does):
    r = ROWS[row]
    child = {"nothing": "pass", "use": r["use"], "stop": r["stop"]}[child_does]
    with holding_fixed_port() if r.get("fixed_port") else contextlib.nullcontext():
        result = run_forked(COMMON + r["setup"], child, r["check"])
    assert_child_ended(result)
    if child_does == "use":
        assert result["child"] == r["child_reports"]
    if row == "logger":
        # Each record once: the parent's are its own to write, the child's the child's.
        child_lines = ["child"] if child_does == "use" else []
        assert result["parent"] == {"lines": sorted(["parent before the fork", "parent after the fork"] + child_lines)}
    else:
        assert result["parent"] == r["parent_reports"]
