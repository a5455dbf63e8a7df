"""The README's "What ZORV does not do" list, its "From Python" group: each
statement there that a run can hold, run as written."""
import subprocess
import sys
import time

import pytest

import zorv



def test_enumerations_compare_by_identity_and_int_or_repr_compare_their_values():
    d = zorv.ZORVDevice("gpu0", zorv.ZORVDeviceType.GPU)
    assert d.device_type() != zorv.ZORVDeviceType.GPU
    assert d.status() != d.status()
    match d.device_type():
        case zorv.ZORVDeviceType.GPU:
            matched = True
        case _:
            matched = False
    assert not matched
    assert int(d.device_type()) == int(zorv.ZORVDeviceType.GPU)
    assert repr(d.device_type()) == repr(zorv.ZORVDeviceType.GPU)
    assert int(d.status()) == int(d.status())
    assert len({d.device_type(), zorv.ZORVDeviceType.GPU}) == 2


def test_log_levels_compare_equal_but_have_no_hash():
    assert zorv.ZORVLogConfig.default().level == zorv.ZORVLogLevel.Info
    for use in (hash, lambda level: {level}, lambda level: {level: 1}):
        with pytest.raises(TypeError, match="unhashable"):
            use(zorv.ZORVLogLevel.Info)


def test_a_level_word_outside_the_table_reads_as_info():
    assert zorv.ZORVLogConfig.create(level="verbose").level == zorv.ZORVLogLevel.Info
    assert zorv.ZORVLogConfig.create(level="debug").level == zorv.ZORVLogLevel.Debug


# A WebSocket server that completes each handshake and then drops the
# connection at once, counting the connections it had until 3.5 s after the
# last one (a process of its own: the client keeps the interpreter lock while
# it waits on the network).
DROPPING_SERVER = r"""
import base64, hashlib, socket, time
srv = socket.socket()
srv.bind(("127.0.0.1", 0))
srv.listen()
srv.settimeout(0.1)
print(srv.getsockname()[1], flush=True)
accepted, end = 0, time.monotonic() + 30
while time.monotonic() < end:
    try:
        conn, _ = srv.accept()
    except socket.timeout:
        continue
    accepted += 1
    head = b""
    while b"\r\n\r\n" not in head:
        head += conn.recv(4096)
    key = next(l.split(b":", 1)[1].strip() for l in head.split(b"\r\n") if l.lower().startswith(b"sec-websocket-key:"))
    accept = base64.b64encode(hashlib.sha1(key + b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11").digest())
    conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
    conn.close()
    end = time.monotonic() + 3.5
print(accepted, flush=True)
"""


def test_the_websocket_client_never_reconnects_whatever_its_settings():
    server = subprocess.Popen([sys.executable, "-c", DROPPING_SERVER], stdout=subprocess.PIPE, text=True)
    try:
        port = int(server.stdout.readline())
        cfg = zorv.ZORVWSClientConfig()
        cfg.auto_reconnect, cfg.reconnect_interval = True, 1
        client = zorv.ZORVWSClientPy.with_config(f"ws://127.0.0.1:{port}/", cfg)
        client.connect()
        accepted = int(server.communicate(timeout=60)[0])
    finally:
        server.kill()
        server.wait()
    assert accepted == 1
    assert client.get_stats().total_connections == 1
    client.close()


@pytest.mark.parametrize("address, text", [
    ("127.0.0.1", "Validation passed"),
    ("::1", "Invalid IP address format"),
    ("fe80::1", "Invalid IP address format"),
])
def test_validate_ip_takes_ipv4_dotted_quads_only(address, text):
    assert text in str(zorv.ZORVValidationModule.validate_ip(address))


def test_revoke_by_user_forgets_the_users_revocations_and_says_whether_it_found_any():
    revoked = zorv.ZORVJWTRevocationList()
    revoked.revoke_token("t1", "alice", None, 3600)
    revoked.revoke_token("t2", "bob", None, 3600)
    assert revoked.revoke_by_user("alice") is True
    assert revoked.is_revoked("t1") is False  # accepted again
    assert revoked.is_revoked("t2") is True
    assert revoked.revoke_by_user("alice") is False


def test_py_run_discards_the_callbacks_result_and_exception_and_takes_any_object(workdir, capfd):
    def failing():
        raise ValueError("not shown")

    for callback in (lambda: "a result", failing, 42):
        config = zorv.ZORVLogConfig.default()
        config.console_enabled = False
        assert zorv.ZORVAppBuilder().py_with_logging(config).py_build().py_run(callback) is None
        assert (workdir / ".zor" / "observability" / "lifecycle_analytics.json").exists()  # the run took place
    seen = capfd.readouterr()
    assert "not shown" not in seen.out + seen.err
    log = workdir / ".zor" / "logs" / "zor.log"
    text = ""
    deadline = time.monotonic() + 5  # the log is written by a flusher
    while text.count("kind=Shutdown") < 3 and time.monotonic() < deadline:
        time.sleep(0.05)
        text = log.read_text() if log.exists() else ""
    assert text.count("kind=Shutdown") == 3
    assert "not shown" not in text
    assert zorv.ZORVGrpcServiceRegistryPy().register("Echo", 42) is None
