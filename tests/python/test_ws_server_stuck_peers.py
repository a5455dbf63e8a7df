"""ZORVWSServerPy with peers that complete the handshake and then read
nothing, while more is queued for them than the socket buffers hold: stop
and the release of the server end them within the close bound."""
import json
import socket
import subprocess
import sys
import textwrap

import pytest

# The server's bound on a session's end once a close is asked for, in seconds.
CLOSE_TIMEOUT = 5

PEER = textwrap.dedent("""
    import socket, time

    def stuck_peer(port):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.connect(("127.0.0.1", port))
        s.sendall(b"GET / HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\nUpgrade: websocket\\r\\nConnection: Upgrade\\r\\n"
                  b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\\r\\nSec-WebSocket-Version: 13\\r\\n\\r\\n")
        head = b""
        while b"\\r\\n\\r\\n" not in head:
            head += s.recv(1)
        assert head.startswith(b"HTTP/1.1 101"), head
        return s

    def closed_within(s, seconds):
        s.settimeout(0.1)
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                if not s.recv(1 << 16):
                    return True
            except socket.timeout:
                pass
            except OSError:
                return True
        return False
""")


def run(code):
    """Runs `code` after PEER in a new interpreter; returns its JSON result
    and its exit status (a crash shows as a negative status)."""
    r = subprocess.run([sys.executable, "-c", PEER + textwrap.dedent(code)], capture_output=True, text=True,
                       timeout=120)
    lines = r.stdout.splitlines()
    return (json.loads(lines[-1]) if lines else None), r.returncode, r.stderr


@pytest.mark.parametrize("end", ["stop", "release"])
def test_stop_and_release_end_the_sessions_of_peers_that_read_nothing(end):
    result, status, err = run(f"""
        import gc, json, time, zorv
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        cfg = zorv.ZORVWSServerConfig()
        cfg.port = port
        srv = zorv.ZORVWSServerPy(cfg)
        srv.start()
        peers = [stuck_peer(port) for _ in range(3)]
        deadline = time.monotonic() + 10
        while srv.get_active_session_count() < 3 and time.monotonic() < deadline:
            time.sleep(0.01)
        for _ in range(16):
            srv.broadcast(b"#" * (1 << 20))
        time.sleep(0.5)
        out = {{}}
        began = time.monotonic()
        if "{end}" == "release":
            del srv
            gc.collect()
        else:
            srv.stop()
        out["seconds"] = time.monotonic() - began
        out["peers closed"] = [closed_within(p, 10) for p in peers]
        if "{end}" == "stop":
            out["sessions after stop"] = srv.get_active_session_count()
            out["active after stop"] = srv.get_stats().active_connections
            srv.start()
            out["sessions after a new start"] = srv.get_active_session_count()
            srv.stop()
        print(json.dumps(out))
    """)
    assert status == 0, err
    assert result["peers closed"] == [True] * 3
    assert result["seconds"] < CLOSE_TIMEOUT + 5
    if end == "stop":
        assert (result["sessions after stop"], result["active after stop"]) == (0, 0)
        assert result["sessions after a new start"] == 0
