"""ZORVGrpcServerPy on 127.0.0.1:50051, driven by raw TCP clients speaking its framing.

The server listens on that one port only, so the whole module holds it against
other test runs on the machine (grpc_port.py).
"""
import gc
import os
import socket
import sys
import threading
import time
import weakref

import pytest

import zorv
import host_memory
from grpc_port import PORT, holding_fixed_port
from leftovers import Snapshot

HEADER = b"HTTP/2.0 200 OK\r\ncontent-type: application/grpc\r\n\r\n"


def success_frame(message):
    n = len(message)
    return HEADER + b"\x00" + n.to_bytes(3, "big") + message + b"\r\ngrpc-status: 0\r\n\r\n"


def error_frame(text):
    return HEADER + b"\r\ngrpc-status: 2\r\ngrpc-message: " + text.encode() + b"\r\n\r\n"


def read_frame(sock):
    """One response frame (success or error) from the stream."""
    data = b""
    while len(data) < len(HEADER) + 1:
        chunk = sock.recv(65536)
        if not chunk:
            return data
        data += chunk
    if data[len(HEADER)] == 0:
        n = int.from_bytes(data[len(HEADER) + 1:len(HEADER) + 4], "big")
        total = len(HEADER) + 4 + n + 20
    else:
        total = None
    while total is None or len(data) < total:
        if total is None and data.endswith(b"\r\n\r\n") and len(data) > len(HEADER) + 4:
            break
        chunk = sock.recv(65536)
        if not chunk:
            break
        data += chunk
    return data


def connect():
    sock = socket.create_connection(("127.0.0.1", PORT), timeout=10)
    return sock


def thread_count():
    return len(os.listdir("/proc/self/task"))


def handler(method, data):
    if method == "Say":
        return b"hi"
    if method == "Empty":
        return b""
    if method == "List":
        return [104, 105]
    if method == "TooBig":
        return [256]
    if method == "Text":
        return "hi"
    if method == "Boom":
        raise ValueError("boom")
    if method == "Method":
        return method.encode() + b":" + data
    return data


@pytest.fixture(scope="module", autouse=True)
def fixed_port():
    with holding_fixed_port():
        yield


@pytest.fixture
def server():
    s = zorv.ZORVGrpcServerPy()
    s.register("echo.Echo", handler)
    s.start()
    yield s
    s.stop()
    del s
    gc.collect()


def test_new_server_state():
    s = zorv.ZORVGrpcServerPy()
    stats = s.get_stats()
    assert [stats.requests_received, stats.requests_completed, stats.requests_failed, stats.bytes_received,
            stats.bytes_sent, stats.active_connections] == [0] * 6
    assert s.is_running() is False
    assert s.list_services() == []
    assert s.stop() is None
    assert s.stop() is None


def test_say_hi_is_77_bytes_exactly(server):
    with connect() as sock:
        sock.sendall(b":path /echo.Echo/Say\r\n\r\nhello")
        frame = read_frame(sock)
    assert len(frame) == 77
    assert frame == HEADER + b"\x00\x00\x00\x02hi\r\ngrpc-status: 0\r\n\r\n"


@pytest.mark.parametrize("method, body, reply", [
    ("Empty", b"x", b""),
    ("List", b"", b"hi"),
    ("Echo", b"hello", b"hello"),
    ("Method", b"abc", b"Method:abc"),
])
def test_handler_results(server, method, body, reply):
    with connect() as sock:
        sock.sendall(b":path /echo.Echo/" + method.encode() + b"\r\n\r\n" + body)
        assert read_frame(sock) == success_frame(reply)


def test_empty_response_is_75_bytes(server):
    with connect() as sock:
        sock.sendall(b":path /echo.Echo/Empty\r\n\r\n")
        frame = read_frame(sock)
    assert len(frame) == 75 and frame[51:55] == b"\x00\x00\x00\x00"


@pytest.mark.parametrize("request_bytes, reply", [
    (b":path //echo.Echo/Echo\r\n\r\nx", b"x"),
    (b"x-:path-info /echo.Echo/Echo\r\n\r\ny", b"y"),
    (b":path /a/b/c\r\n:path /a\r\n:path /echo.Echo/Echo\r\n\r\nz", b"z"),
    (b"POST x\r\n  :path \t /echo.Echo/Method  \r\n\r\n", b"Method:"),
])
def test_path_lines(server, request_bytes, reply):
    with connect() as sock:
        sock.sendall(request_bytes)
        assert read_frame(sock) == success_frame(reply)


def test_unknown_service_gives_an_error_frame_and_keeps_the_connection(server):
    with connect() as sock:
        sock.sendall(b":path /nosuch/M\r\n\r\n")
        assert read_frame(sock) == error_frame("Service not found: nosuch")
        sock.sendall(b":path /echo.Echo/Say\r\n\r\n")
        assert read_frame(sock) == success_frame(b"hi")
    stats = server.get_stats()
    assert stats.requests_failed == 1 and stats.requests_received == 1


def test_request_without_path_closes_without_reply(server):
    with connect() as sock:
        sock.sendall(b"GET / HTTP/1.1\r\nhost: x\r\n\r\n")
        assert sock.recv(100) == b""


def test_no_blank_line_before_end_of_input_gives_empty_body(server):
    with connect() as sock:
        sock.sendall(b":path /echo.Echo/Echo\r\n")
        sock.shutdown(socket.SHUT_WR)
        assert read_frame(sock) == success_frame(b"")
    assert server.get_stats().bytes_received == 0


def test_split_and_pipelined_requests(server):
    with connect() as sock:
        # a header in pieces, then a body announced by content-length that comes later
        sock.sendall(b":pa")
        time.sleep(0.05)
        sock.sendall(b"th /echo.Echo/Echo\r\ncontent-length: 10\r\n\r\nhello")
        time.sleep(0.05)
        sock.sendall(b"world")
        assert read_frame(sock) == success_frame(b"helloworld")
        # two requests in one write
        sock.sendall(b":path /echo.Echo/Echo\r\ncontent-length: 1\r\n\r\na"
                     b":path /echo.Echo/Echo\r\ncontent-length: 2\r\n\r\nbc")
        # both answers, which may come in one read
        want = success_frame(b"a") + success_frame(b"bc")
        got = b""
        while len(got) < len(want):
            chunk = sock.recv(65536)
            if not chunk:
                break
            got += chunk
        assert got == want


@pytest.mark.parametrize("method, start", [
    ("Boom", "Python handler error: PyErr { type: <class 'ValueError'>, value: ValueError('boom') }"),
    ("TooBig", "Failed to extract response bytes: PyErr { type: <class 'OverflowError'>"),
    ("Text", "Failed to extract response bytes: PyErr { type: <class 'TypeError'>"),
])
def test_failing_handlers_give_error_frames_without_traceback(server, method, start):
    with connect() as sock:
        sock.sendall(b":path /echo.Echo/" + method.encode() + b"\r\n\r\n")
        frame = read_frame(sock)
        text = frame[len(HEADER) + len(b"\r\ngrpc-status: 2\r\ngrpc-message: "):-4].decode()
        assert frame.startswith(HEADER + b"\r\ngrpc-status: 2\r\ngrpc-message: ")
        assert text.startswith(start)
        assert "Traceback" not in text and "test_grpc_server.py" not in text
        sock.sendall(b":path /echo.Echo/Say\r\n\r\n")
        assert read_frame(sock) == success_frame(b"hi")


def test_non_callable_handler_fails_each_request(server):
    server.register("num", 5)
    with connect() as sock:
        sock.sendall(b":path /num/M\r\n\r\n")
        assert b"Python handler error: PyErr { type: <class 'TypeError'>" in read_frame(sock)


def test_statistics_of_one_request():
    s = zorv.ZORVGrpcServerPy()
    s.register("echo.Echo", handler)
    s.start()
    try:
        before = s.get_stats()
        with connect() as sock:
            sock.sendall(b":path /echo.Echo/Say\r\n\r\nhello")
            read_frame(sock)
        deadline = time.monotonic() + 5
        while s.get_stats().active_connections and time.monotonic() < deadline:
            time.sleep(0.01)
        stats = s.get_stats()
        assert (stats.requests_received, stats.requests_completed, stats.requests_failed, stats.bytes_received,
                stats.bytes_sent, stats.active_connections) == (1, 1, 0, 5, 2, 0)
        assert before.requests_received == 0  # a snapshot
    finally:
        s.stop()


def test_register_replaces_and_lists(server):
    server.register("echo.Echo", lambda m, d: b"second")
    server.register("", lambda m, d: b"empty")
    assert sorted(server.list_services()) == ["", "echo.Echo"]
    with connect() as sock:
        sock.sendall(b":path /echo.Echo/Say\r\n\r\n")
        assert read_frame(sock) == success_frame(b"second")


def test_heads_take_room_only_for_the_bytes_that_came(server):
    # Sixteen heads announcing the largest body (16 MiB) and sending none of it
    # would fill the default room (256 MiB) if it went by what they announce;
    # it goes by what came, so calls with bodies small and large are answered.
    head = b":path /echo.Echo/Echo\r\ncontent-length: " + str(16 << 20).encode() + b"\r\n\r\n"
    peers = []
    try:
        for _ in range(16):
            peers.append(connect())
            peers[-1].sendall(head)
        time.sleep(0.2)
        for body in (b"abc", b"x" * (1 << 20)):
            with connect() as sock:
                sock.sendall(b":path /echo.Echo/Echo\r\ncontent-length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
                assert read_frame(sock) == success_frame(body)
        assert server.get_stats().requests_failed == 0
    finally:
        for p in peers:
            p.close()


def test_a_refused_request_is_told_why(server):
    with connect() as sock:
        sock.sendall(b":path /echo.Echo/Echo\r\ncontent-length: 16777217\r\n\r\n")
        assert read_frame(sock) == (HEADER + b"\r\ngrpc-status: 8\r\ngrpc-message: "
                                    b"Request too large: 16777217 bytes (max: 16777216)\r\n\r\n")
        assert sock.recv(1) == b""
    assert server.get_stats().requests_failed == 1


def vm_flags_at(address):
    """The VmFlags of the mapping of this process that holds `address`."""
    inside = False
    with open("/proc/self/smaps") as smaps:
        for line in smaps:
            first = line.split(" ", 1)[0]
            if "-" in first and not first.endswith(":"):
                begin, end = (int(x, 16) for x in first.split("-"))
                inside = begin <= address < end
            elif inside and line.startswith("VmFlags:"):
                return line.split()[1:]
    return []


@pytest.mark.skipif(not os.path.exists("/sys/kernel/mm/transparent_hugepage/enabled"),
                    reason="this kernel has no transparent huge pages")
def test_a_large_request_reaches_the_handler_in_memory_that_asks_for_the_fastest_pages(server):
    # Fresh memory faults in a page at a time; 16 MiB of it costs more than the
    # echo itself, so a large request's bytes ask for huge pages, except where
    # the host takes back free memory and a huge page costs milliseconds.
    flag = "nh" if host_memory.takes_back_free_memory() else "hg"
    flags = []

    def look(method, data):
        payload = id(data) + sys.getsizeof(b"") - 1  # where a bytes object's bytes start
        flags.extend(vm_flags_at(payload + len(data) // 2))
        return b"seen"

    server.register("echo.Look", look)
    body = b"x" * (8 << 20)
    with connect() as sock:
        sock.sendall(b":path /echo.Look/Any\r\ncontent-length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
        assert read_frame(sock) == success_frame(b"seen")
    assert flag in flags, flags


def test_is_running_follows_start_and_stop():
    s = zorv.ZORVGrpcServerPy()
    s.start()
    assert s.is_running() is True
    s.stop()
    assert s.is_running() is False
    with pytest.raises(ConnectionRefusedError):
        socket.create_connection(("127.0.0.1", PORT), timeout=5)


def test_start_on_a_taken_port_reports_the_bind_failure():
    blocker = socket.socket()
    blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    blocker.bind(("127.0.0.1", PORT))
    blocker.listen()
    try:
        s = zorv.ZORVGrpcServerPy()
        with pytest.raises(RuntimeError) as e:
            s.start()
        assert str(e.value).startswith("gRPC error: Server error: Failed to bind 127.0.0.1:50051: ")
        assert s.is_running() is False
        assert s.stop() is None
    finally:
        blocker.close()


def test_open_connections_are_served_after_stop(server):
    with connect() as sock:
        sock.sendall(b":path /echo.Echo/Say\r\n\r\n")
        assert read_frame(sock) == success_frame(b"hi")
        server.stop()
        sock.sendall(b":path /echo.Echo/Say\r\n\r\n")
        assert read_frame(sock) == success_frame(b"hi")


def test_nested_calls_from_a_handler_are_refused(server):
    seen = {}

    def nested(method, data):
        for name, call in [("start", server.start), ("list", server.list_services),
                           ("registry", zorv.ZORVGrpcServiceRegistryPy().list_services)]:
            try:
                call()
            except BaseException as e:  # the panic exception is a BaseException
                seen[name] = (type(e).__name__, str(e))
        return b"ok"

    server.register("nested", nested)
    with connect() as sock:
        sock.sendall(b":path /nested/M\r\n\r\n")
        assert read_frame(sock) == success_frame(b"ok")
    assert seen["start"] == ("PanicException", "Cannot start a runtime from within a runtime. This happens because a "
                             "function attempted to block the current thread while the thread is being used to drive "
                             "asynchronous tasks.")
    blocking = ("PanicException", "Cannot block the current thread from within a runtime. This happens because a "
                "function attempted to block the current thread while the thread is being used to drive "
                "asynchronous tasks.")
    assert seen["list"] == blocking and seen["registry"] == blocking
    assert server.is_running() is True


def test_panic_in_a_handler_becomes_an_error_frame(server):
    def panics(method, data):
        server.start()  # refused with the panic exception, which escapes the handler

    server.register("panics", panics)
    with connect() as sock:
        sock.sendall(b":path /panics/M\r\n\r\n")
        frame = read_frame(sock)
    assert b"Python handler error: PyErr { type: <class 'zorv_runtime.PanicException'>" in frame


def test_fifty_start_stop_cycles_leave_nothing_behind():
    gc.collect()
    before = Snapshot()
    s = zorv.ZORVGrpcServerPy()
    s.register("echo.Echo", handler)
    for _ in range(50):
        s.start()
        with connect() as sock:
            sock.sendall(b":path /echo.Echo/Say\r\n\r\n")
            assert read_frame(sock) == success_frame(b"hi")
        s.stop()
    del s
    gc.collect()
    assert before.new_threads() == []
    assert before.new_fds() == []


def test_release_while_a_handler_runs_joins_without_deadlock():
    entered = threading.Event()

    def slow(method, data):
        entered.set()
        time.sleep(0.2)
        return b"late"

    s = zorv.ZORVGrpcServerPy()
    s.register("slow", slow)
    s.start()
    sock = connect()
    sock.sendall(b":path /slow/M\r\n\r\n")
    assert entered.wait(5)
    threads = thread_count()
    del s  # joins the workers with the interpreter lock released
    gc.collect()
    assert thread_count() < threads
    sock.close()


def test_cycle_through_a_handler_is_collected():
    s = zorv.ZORVGrpcServerPy()

    class Handler:
        def __call__(self, method, data):
            return data

    h = Handler()
    h.server = s  # server -> registry -> handler -> server
    s.register("cyc", h)
    alive = weakref.ref(h)
    del s, h
    gc.collect()
    assert alive() is None


def test_argument_errors():
    s = zorv.ZORVGrpcServerPy()
    with pytest.raises(TypeError, match="argument 'service_name'"):
        s.register(1, handler)
    with pytest.raises(TypeError):
        s.register("x")
    with pytest.raises(TypeError):
        s.start(1)


def test_interpreter_exits_cleanly_with_a_started_server():
    import subprocess
    import sys
    script = (
        "import socket, zorv\n"
        "server = zorv.ZORVGrpcServerPy()\n"
        "server.register('s', lambda m, d: d)\n"
        "server.start()\n"
        "with socket.create_connection(('127.0.0.1', 50051)) as c:\n"
        "    c.sendall(b':path /s/m\\r\\n\\r\\nabc'); c.recv(100)\n"
        "print('served')\n")
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert (done.returncode, done.stdout) == (0, "served\n"), done.stderr


def test_large_bytes_a_handler_keeps_or_returns_stay_whole(server):
    # The pages of a large request or answer are given back once the server
    # holds the last reference; one the handler keeps must not lose them.
    kept = []

    def keep(method, data):
        kept.append(data)
        return data if method == "Same" else bytes(data)

    server.register("echo.Keep", keep)
    body = bytes(range(256)) * ((8 << 20) // 256)
    for method in ("Same", "Copy"):
        with connect() as sock:
            sock.sendall(b":path /echo.Keep/" + method.encode() + b"\r\ncontent-length: "
                         + str(len(body)).encode() + b"\r\n\r\n" + body)
            assert read_frame(sock) == success_frame(body), method
    assert kept == [body, body]
