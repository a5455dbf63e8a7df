"""ZORVWSServerPy against python3-websockets clients in separate processes."""
import json
import os
import socket
import subprocess
import sys
import time

import pytest

import zorv

PEERS = os.path.join(os.path.dirname(__file__), "ws_peers.py")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def eventually(cond, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if cond():
            return True
        time.sleep(0.02)
    return cond()


class Peer:
    """A python3-websockets client process running a list of steps."""

    def __init__(self, port, steps):
        self.proc = subprocess.Popen([sys.executable, PEERS, "client", f"ws://127.0.0.1:{port}/", json.dumps(steps)],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def line(self):
        text = self.proc.stdout.readline()
        assert text, self.proc.stderr.read()
        return json.loads(text)

    def finish(self):
        try:
            self.proc.wait(timeout=30)
        finally:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()


@pytest.fixture
def server():
    cfg = zorv.ZORVWSServerConfig()
    cfg.port = free_port()
    srv = zorv.ZORVWSServerPy(cfg)
    srv.start()
    yield srv, cfg.port
    srv.stop()


def test_a_new_server():
    srv = zorv.ZORVWSServerPy(zorv.ZORVWSServerConfig())
    stats = srv.get_stats()
    assert [getattr(stats, f) for f in ("total_connections", "active_connections", "total_messages_sent",
                                        "total_messages_received", "total_bytes_sent", "total_bytes_received",
                                        "connection_errors", "message_errors")] == [0] * 8
    assert srv.is_running() is False
    assert srv.get_active_session_count() == 0
    assert srv.stop() is None
    assert srv.broadcast(b"abc") == 0
    after = srv.get_stats()
    assert (after.total_messages_sent, after.total_bytes_sent) == (1, 0)
    assert stats.total_messages_sent == 0  # a snapshot
    names = [n for n in vars(zorv.ZORVWSServerPy) if not n.startswith("_")]
    assert names == ["get_stats", "is_running", "start", "stop", "broadcast", "get_active_session_count"]
    assert zorv.ZORVWSServerPy.start.__text_signature__ == "($self)"
    assert zorv.ZORVWSServerPy.broadcast.__text_signature__ == "($self, data)"


def test_argument_errors():
    with pytest.raises(TypeError, match=r"^argument 'config': 'int' object cannot be cast as 'ZORVWSServerConfig'$"):
        zorv.ZORVWSServerPy(1)
    srv = zorv.ZORVWSServerPy(config=zorv.ZORVWSServerConfig())
    with pytest.raises(TypeError, match=r"^argument 'data': Can't extract `str` to `Vec`$"):
        srv.broadcast("abc")
    with pytest.raises(OverflowError):
        srv.broadcast([1, 256])


@pytest.mark.parametrize("addr", ["localhost", "::1", "127.0.0.1:1", "example.com"])
def test_addresses_that_are_not_ip_literals(addr):
    cfg = zorv.ZORVWSServerConfig()
    cfg.addr = addr
    srv = zorv.ZORVWSServerPy(cfg)
    with pytest.raises(RuntimeError) as e:
        srv.start()
    assert str(e.value) == "WebSocket error: Server error: Invalid address: invalid socket address syntax"
    assert srv.is_running() is False


def test_bracketed_ipv6_loopback_binds_and_a_busy_port_does_not():
    cfg = zorv.ZORVWSServerConfig()
    cfg.addr, cfg.port = "[::1]", free_port()
    srv = zorv.ZORVWSServerPy(cfg)
    srv.start()
    assert srv.is_running() is True
    other = zorv.ZORVWSServerPy(cfg)
    with pytest.raises(RuntimeError) as e:
        other.start()
    assert str(e.value) == "WebSocket error: Server error: Failed to bind: Address already in use"
    assert other.is_running() is False
    srv.stop()


def test_config_is_copied_at_construction():
    cfg = zorv.ZORVWSServerConfig()
    port = free_port()
    cfg.port = port
    srv = zorv.ZORVWSServerPy(cfg)
    cfg.port = 1
    srv.start()
    try:
        socket.create_connection(("127.0.0.1", port), timeout=5).close()
    finally:
        srv.stop()


def test_echo_text_drop_and_counters(server):
    srv, port = server
    peer = Peer(port, [["text", "hello"], ["send", "000102"], ["recv"], ["close"]])
    assert peer.line() == {"type": "binary", "data": "000102"}
    peer.finish()
    assert eventually(lambda: srv.get_active_session_count() == 0)
    st = srv.get_stats()
    assert (st.total_connections, st.active_connections) == (1, 0)
    assert (st.total_messages_received, st.total_bytes_received) == (2, 8)
    assert (st.total_messages_sent, st.total_bytes_sent) == (1, 3)
    assert (st.connection_errors, st.message_errors) == (0, 0)


def ready_peers(srv, port, n, steps):
    """`n` peers with sessions on the server, each to run `steps` next."""
    peers = [Peer(port, [["ready"], *steps]) for _ in range(n)]
    for p in peers:
        assert p.line() == {"ready": True}
    assert eventually(lambda: srv.get_active_session_count() == n)
    return peers


def test_broadcast_reaches_every_session(server):
    srv, port = server
    peers = ready_peers(srv, port, 3, [["recv"], ["recv"]])
    assert srv.broadcast(b"\x01\x02") == 3
    assert srv.broadcast([3, 4, 5]) == 3
    for p in peers:
        assert p.line() == {"type": "binary", "data": "0102"}
        assert p.line() == {"type": "binary", "data": "030405"}
        p.finish()
    st = srv.get_stats()
    assert (st.total_messages_sent, st.total_bytes_sent) == (2, 15)
    assert eventually(lambda: srv.get_active_session_count() == 0)
    assert srv.broadcast(b"") == 0


def test_a_large_broadcast_is_sent_from_the_callers_bytes_and_lets_them_go(server):
    # A large bytes object is shared with the sessions, not copied: every peer
    # gets it whole and the reference goes once the sends end. A bytearray is
    # copied, so changing it after the call changes nothing sent.
    srv, port = server
    peers = ready_peers(srv, port, 3, [["recv"], ["recv"]])
    data = bytes(range(256)) * 4096 + b"end"  # 1 MiB and 3 bytes
    before = sys.getrefcount(data)
    mutable = bytearray(b"\x07") * (1 << 17)
    assert srv.broadcast(data) == 3
    assert srv.broadcast(mutable) == 3
    mutable[:] = b"\x08" * len(mutable)
    for p in peers:
        assert p.line() == {"type": "binary", "data": data.hex()}
        assert p.line() == {"type": "binary", "data": "07" * (1 << 17)}
        p.finish()
    # The sessions' last reference goes soon after their sends end.
    assert eventually(lambda: srv.get_active_session_count() == 0 and sys.getrefcount(data) == before)
    st = srv.get_stats()
    assert (st.total_messages_sent, st.total_bytes_sent) == (2, 3 * (len(data) + len(mutable)))


def test_oversized_message_ends_that_session_only(server):
    srv, port = server
    big = Peer(port, [["sendn", "61", 70000], ["closed"]])
    small = Peer(port, [["ready"], ["hold", "1"], ["sendn", "62", 65536], ["recv"]])
    assert small.line() == {"ready": True}
    assert big.line() == {"code": 1009, "reason": "Message too large: 70000 bytes (max: 65536)"}
    assert small.line() == {"type": "binary", "data": "62" * 65536}
    big.finish()
    small.finish()
    assert srv.get_stats().message_errors == 1


def test_stop_closes_sessions_and_start_binds_again(server):
    srv, port = server
    peer = Peer(port, [["ready"], ["closed"]])
    assert peer.line() == {"ready": True}
    assert eventually(lambda: srv.get_active_session_count() == 1)
    srv.stop()
    assert srv.is_running() is False
    assert peer.line()["code"] == 1000
    peer.finish()
    assert srv.get_active_session_count() == 0
    with pytest.raises(OSError):
        socket.create_connection(("127.0.0.1", port), timeout=5)
    srv.start()
    assert srv.is_running() is True
    again = Peer(port, [["send", "ff"], ["recv"]])
    assert again.line() == {"type": "binary", "data": "ff"}
    again.finish()
    assert srv.get_stats().total_connections == 2


def test_bad_handshake_counts_an_error_and_the_server_goes_on(server):
    srv, port = server
    with socket.create_connection(("127.0.0.1", port), timeout=5) as raw:
        raw.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
        assert raw.recv(100).startswith(b"HTTP/1.1 400")
    assert eventually(lambda: srv.get_stats().connection_errors == 1)
    peer = Peer(port, [["send", "aa"], ["recv"]])
    assert peer.line() == {"type": "binary", "data": "aa"}
    peer.finish()
    assert srv.get_stats().active_connections in (0, 1)
