"""ZORVWSClientPy, its settings and statistics, against python3-websockets
servers in separate processes and a self-signed TLS server."""
import json
import os
import socket
import subprocess
import sys
import time

import pytest

import zorv

PEERS = os.path.join(os.path.dirname(__file__), "ws_peers.py")
NOT_CONNECTED = "WebSocket error: Connection error: Not connected to WebSocket server"
FAILED = "WebSocket error: Connection error: Failed to connect to WebSocket server: "


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.fixture
def ws_server():
    """A python3-websockets server process; yields (port, next_event)."""
    port = free_port()
    proc = subprocess.Popen([sys.executable, PEERS, "server", str(port)], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)

    def next_event():
        line = proc.stdout.readline()
        assert line, proc.stderr.read()
        return json.loads(line)

    assert next_event() == {"event": "listening"}
    yield port, next_event
    proc.kill()
    proc.wait()


def test_config_defaults_and_setters():
    cfg = zorv.ZORVWSClientConfig()
    fields = ("heartbeat_interval", "heartbeat_timeout", "max_message_size", "connect_timeout", "auto_reconnect",
              "reconnect_interval")
    assert [getattr(cfg, f) for f in fields] == [30, 60, 65536, 10, False, 5]
    with pytest.raises(OverflowError):
        cfg.connect_timeout = -1
    with pytest.raises(OverflowError):
        cfg.max_message_size = 2**64
    with pytest.raises(TypeError, match=r"^argument 'val': "):
        cfg.max_message_size = "big"
    with pytest.raises(TypeError, match=r"^argument 'val': 'int' object cannot be cast as 'bool'$"):
        cfg.auto_reconnect = 1
    for f in fields:
        with pytest.raises(AttributeError, match="can't delete attribute"):
            delattr(cfg, f)
    cfg.auto_reconnect, cfg.reconnect_interval = True, 2**64 - 1
    assert (cfg.auto_reconnect, cfg.reconnect_interval) == (True, 2**64 - 1)


def test_a_new_client_does_nothing_on_the_network():
    c = zorv.ZORVWSClientPy("no address at all")
    st = c.get_stats()
    assert [st.total_connections, st.total_messages_sent, st.total_messages_received, st.total_bytes_sent,
            st.total_bytes_received, st.connection_errors, st.message_errors] == [0] * 7
    assert st.last_connected_at is None
    assert c.is_connected() is False
    assert c.close() is None
    assert c.close() is None
    for call in (lambda: c.send(b"abc"), lambda: c.send_text("x"), lambda: c.send(b"")):
        with pytest.raises(RuntimeError) as e:
            call()
        assert str(e.value) == NOT_CONNECTED
    with pytest.raises(TypeError, match=r"^argument 'data': Can't extract `str` to `Vec`$"):
        c.send("abc")
    with pytest.raises(OverflowError):
        c.send([300])
    with pytest.raises(TypeError, match=r"^argument 'text': 'bytes' object cannot be cast as 'str'$"):
        c.send_text(b"x")
    with pytest.raises(TypeError, match=r"^argument 'server_url': "):
        zorv.ZORVWSClientPy(1)
    with pytest.raises(TypeError, match=r"^argument 'config': 'str' object cannot be cast as 'ZORVWSClientConfig'$"):
        zorv.ZORVWSClientPy.with_config("ws://x", "cfg")
    names = [n for n in vars(zorv.ZORVWSClientPy) if not n.startswith("_")]
    assert names == ["with_config", "get_stats", "is_connected", "connect", "send", "send_text", "close"]
    assert zorv.ZORVWSClientPy.with_config.__text_signature__ == "(server_url, config)"


@pytest.mark.parametrize("url,prefix", [
    ("ws://127.0.0.1:1/", FAILED + "Connection refused"),
    ("http://127.0.0.1:1/", FAILED),
    ("ftp://127.0.0.1/", FAILED),
    ("::not a uri::", "WebSocket error: Connection error: Invalid WebSocket URL: "),
    ("ws://127.0.0.1:00000000000000000001/", FAILED + "Connection refused"),
    ("ws://127.0.0.1:065536/", "WebSocket error: Connection error: Invalid WebSocket URL: invalid port number"),
    ("ws://127.0.0.1:000018446744073709551617/", "WebSocket error: Connection error: Invalid WebSocket URL: "),
])
def test_failed_connects(url, prefix):
    c = zorv.ZORVWSClientPy(url)
    with pytest.raises(RuntimeError) as e:
        c.connect()
    assert str(e.value).startswith(prefix)
    assert c.is_connected() is False
    st = c.get_stats()
    assert (st.total_connections, st.connection_errors, st.last_connected_at) == (0, 0, None)


def test_connect_sends_the_five_headers_and_frames_reach_the_server(ws_server):
    port, next_event = ws_server
    c = zorv.ZORVWSClientPy(f"ws://user:pw@127.0.0.1:{port}/feed?x=1")
    before = c.get_stats()
    c.connect()
    opened = next_event()
    assert opened["path"] == "/feed?x=1"
    names = sorted(k.lower() for k, _ in opened["headers"])
    assert names == ["connection", "host", "sec-websocket-key", "sec-websocket-version", "upgrade"]
    assert dict(opened["headers"])["Host"] == f"127.0.0.1:{port}"
    assert c.is_connected() is True
    st = c.get_stats()
    assert st.total_connections == 1 and abs(st.last_connected_at - time.time()) < 5
    assert before.total_connections == 0

    assert c.send(b"\x00\xff") is None
    assert c.send_text("héllo") is None
    assert c.send([1, 2]) is None
    assert next_event() == {"event": "message", "type": "binary", "data": "00ff"}
    assert next_event() == {"event": "message", "type": "text", "data": "héllo"}
    assert next_event() == {"event": "message", "type": "binary", "data": "0102"}
    c.connect()  # already connected: no second handshake
    assert c.get_stats().total_connections == 1

    c.close()
    assert next_event() == {"event": "close", "code": 1000}
    assert c.is_connected() is False
    with pytest.raises(RuntimeError) as e:
        c.send(b"x")
    assert str(e.value) == NOT_CONNECTED
    c.connect()
    assert next_event()["event"] == "open"
    assert c.get_stats().total_connections == 2
    c.close()


def test_a_port_may_have_leading_zeros(ws_server):
    port, next_event = ws_server
    c = zorv.ZORVWSClientPy(f"ws://127.0.0.1:0{port}/")
    c.connect()
    assert next_event()["event"] == "open"
    c.close()


def test_with_config_copies_the_settings(ws_server):
    port, next_event = ws_server
    cfg = zorv.ZORVWSClientConfig()
    cfg.max_message_size = 10
    c = zorv.ZORVWSClientPy.with_config(f"ws://127.0.0.1:{port}/", cfg)
    cfg.max_message_size = 1
    c.connect()
    next_event()
    c.send(b"0123456789")
    assert next_event()["data"] == "30313233343536373839"
    c.close()


def test_tls_server_with_a_self_signed_certificate_is_refused(tmp_path):
    key, cert = tmp_path / "key.pem", tmp_path / "cert.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key), "-out",
                    str(cert), "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, capture_output=True, timeout=60)
    port = free_port()
    proc = subprocess.Popen(["openssl", "s_server", "-accept", f"127.0.0.1:{port}", "-cert", str(cert), "-key",
                             str(key), "-quiet"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)
        c = zorv.ZORVWSClientPy(f"wss://127.0.0.1:{port}/")
        with pytest.raises(RuntimeError) as e:
            c.connect()
        assert str(e.value).startswith(FAILED + "certificate verify failed")
        assert c.is_connected() is False
    finally:
        proc.kill()
        proc.wait()


def make_certificate(directory, name, san):
    """A self-signed certificate for CN=name with the given subjectAltName; returns (cert, key)."""
    key, cert = directory / f"{name}.key", directory / f"{name}.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", str(key), "-out", str(cert), "-days", "1", "-subj", f"/CN={name}", "-addext",
                    f"subjectAltName={san}"], check=True, capture_output=True, timeout=60)
    return cert, key


def localhost_is_loopback_v4():
    return all(info[4][0].startswith("127.") for info in socket.getaddrinfo("localhost", 443, type=socket.SOCK_STREAM))


@pytest.mark.parametrize("san,host,accepted", [
    ("DNS:localhost", "localhost", True),
    ("IP:127.0.0.1", "127.0.0.1", True),
    ("DNS:other.example", "localhost", False),
    ("IP:127.0.0.2", "127.0.0.1", False),
    ("DNS:127.0.0.1", "127.0.0.1", False),
])
def test_wss_to_a_trusted_server_checks_the_host_name(tmp_path, monkeypatch, san, host, accepted):
    if host == "localhost" and not localhost_is_loopback_v4():
        pytest.skip("localhost resolves beyond 127.0.0.0/8 here")
    cert, key = make_certificate(tmp_path, san.split(":")[1], san)
    monkeypatch.setenv("SSL_CERT_FILE", str(cert))  # trusted the way OpenSSL's default paths allow
    port = free_port()
    proc = subprocess.Popen([sys.executable, PEERS, "server", str(port), str(cert), str(key)], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    try:
        def next_event():
            line = proc.stdout.readline()
            assert line, proc.stderr.read()
            return json.loads(line)

        assert next_event() == {"event": "listening"}
        c = zorv.ZORVWSClientPy(f"wss://{host}:{port}/secure")
        if not accepted:
            with pytest.raises(RuntimeError) as e:
                c.connect()
            assert str(e.value).startswith(FAILED + "certificate verify failed")
            assert c.is_connected() is False
            assert c.get_stats().total_connections == 0
            return
        c.connect()
        opened = next_event()
        assert (opened["event"], opened["path"]) == ("open", "/secure")
        assert dict(opened["headers"])["Host"] == f"{host}:{port}"
        assert c.is_connected() is True
        c.send(b"\x01\x02")
        c.send_text("über TLS")
        assert next_event() == {"event": "message", "type": "binary", "data": "0102"}
        assert next_event() == {"event": "message", "type": "text", "data": "über TLS"}
        st = c.get_stats()
        assert (st.total_connections, st.total_messages_sent, st.total_bytes_sent) == (1, 2, 11)
        c.close()
        assert next_event() == {"event": "close", "code": 1000}
        assert c.is_connected() is False
    finally:
        proc.kill()
        proc.wait()
