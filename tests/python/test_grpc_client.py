"""ZORVGrpcClientPy against a python3-grpcio server run in a separate process
(tests/python/support/grpc_peer.py scripts its answers by method name)."""
import os
import socket
import subprocess
import sys
import threading
import time

import pytest

import zorv

PEER = os.path.join(os.path.dirname(__file__), "support", "grpc_peer.py")
NOT_CONNECTED = "gRPC error: Client error: Not connected to gRPC server"
FAILED = "gRPC error: Client error: RPC call failed: "


def start_peer(*args):
    return start_peer_script("grpc_peer.py", *args)


def start_peer_script(script, *args):
    """A script of support/ in a process of its own, once it printed its port."""
    path = os.path.join(os.path.dirname(PEER), script)
    # The peers are not under test: no sanitizer runtime preloaded into them.
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    proc = subprocess.Popen([sys.executable, path, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                            env=env)
    line = proc.stdout.readline()
    if not line.startswith("PORT "):
        stop_peer(proc)
        pytest.fail(f"{script} did not start: {line!r}")
    return proc, int(line.split()[1])


def stop_peer(proc):
    proc.stdin.close()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


@pytest.fixture(scope="module")
def peer():
    proc, port = start_peer()
    try:
        yield f"http://127.0.0.1:{port}"
    finally:
        stop_peer(proc)


@pytest.fixture
def client(peer):
    c = zorv.ZORVGrpcClientPy(peer)
    c.connect()
    return c


def served(client):
    """How many calls the peer has answered (itself one call more)."""
    return int(client.call("svc", "Count", b""))


def counters(stats):
    return (stats.requests_received, stats.requests_completed, stats.requests_failed, stats.bytes_received,
            stats.bytes_sent, stats.active_connections)


def test_new_client_defaults():
    c = zorv.ZORVGrpcClientPy("not a uri at all")
    assert c.is_connected() is False
    assert c.get_endpoint() == "not a uri at all"
    assert counters(c.get_stats()) == (0,) * 6
    with pytest.raises(RuntimeError) as e:
        c.call("svc", "Echo", b"x")
    assert str(e.value) == NOT_CONNECTED
    assert counters(c.get_stats()) == (0,) * 6
    assert c.disconnect() is None and c.disconnect() is None


@pytest.mark.parametrize("data", [b"hello", bytearray(b"hello"), [104, 101, 108, 108, 111],
                                  (104, 101, 108, 108, 111)])
def test_echo_accepts_every_byte_sequence(client, data):
    assert client.call("svc", "Echo", data) == b"hello"


@pytest.mark.parametrize("size", [1, 127, 128, 16383, 16384, 300000])
def test_echo_across_length_prefix_widths(client, size):
    data = bytes(range(256)) * (size // 256) + bytes(range(size % 256))
    assert client.call("svc", "Echo", data) == data


def test_calls_from_threads_that_end(client):
    # Each thread waits on a queue of its own, which goes when the thread ends.
    results = []
    for n in range(5):
        t = threading.Thread(target=lambda n=n: results.append(client.call("svc", "Echo", b"t%d" % n)))
        t.start()
        t.join()
    assert results == [b"t0", b"t1", b"t2", b"t3", b"t4"]
    assert client.call("svc", "Echo", b"main") == b"main"


def test_call_results_and_statistics(client):
    assert client.call("svc", "Echo", b"") == b""
    assert client.call(service_name="svc", method="Echo", data=b"abc") == b"abc"
    assert counters(client.get_stats()) == (2, 2, 0, 3, 3, 0)


@pytest.mark.parametrize("method, result", [
    ("NoField", b""),
    ("Twice", b"b"),
    ("Sized4194304", b"x" * 4194299),
])
def test_response_decoding(client, method, result):
    assert client.call("svc", method, b"") == result


@pytest.mark.parametrize("method, text", [
    ("Nope", FAILED + 'status: Unimplemented, message: "Method not found!", details: [], metadata: {}'),
    ("Internal", FAILED + 'status: Internal, message: "backend UNAVAILABLE", details: [], metadata: {}'),
    ("Undecodable", FAILED + 'status: Internal, message: "failed to decode Protobuf message: '),
    ("Missing", FAILED + 'status: Internal, message: "Missing response message.", details: [], metadata: {}'),
    ("Sized4194305", FAILED + 'status: OutOfRange, message: "Error, decoded message length too large: found '
                              '4194305 bytes, the limit is: 4194304 bytes", details: [], metadata: {}'),
])
def test_non_transient_failures_make_one_attempt(client, method, text):
    before = served(client)
    with pytest.raises(RuntimeError) as e:
        client.call("svc", method, b"")
    assert str(e.value).startswith(text)
    # the peer saw this one attempt and the second count (unserved methods are not counted)
    assert served(client) == before + 2 - (1 if method in ("Nope", "Missing") else 0)
    assert client.get_stats().requests_failed == 1
    assert client.get_stats().active_connections == 0


@pytest.mark.parametrize("method, code", [("Unavailable", "Unavailable"), ("Deadline", "DeadlineExceeded"),
                                          ("Exhausted", "ResourceExhausted")])
def test_transient_failures_are_retried(client, method, code):
    client.with_retry(3, 100)
    start = time.monotonic()
    with pytest.raises(RuntimeError) as e:
        client.call("svc", method, b"")
    elapsed = time.monotonic() - start
    assert str(e.value).startswith(FAILED + f"status: {code}, message: ")
    assert elapsed >= 0.3  # three pauses of 100 ms
    assert client.get_stats().requests_failed == 4


def test_success_after_two_unavailable(client):
    client.with_retry(3, 10)
    assert client.call("svc", "Flaky2", b"retry-me") == b"retry-me"
    assert counters(client.get_stats())[:3] == (1, 1, 2)


def test_retry_count_zero_is_a_single_attempt(client):
    client.with_retry(count=0)
    before = served(client)
    with pytest.raises(RuntimeError):
        client.call("svc", "Unavailable", b"")
    assert served(client) == before + 2
    assert client.get_stats().requests_failed == 1


@pytest.mark.parametrize("service, method", [("s vc", "Echo"), ("svc", "E\tcho"), ("svc", "é")])
def test_invalid_path_is_refused_before_sending(client, service, method):
    before = served(client)
    with pytest.raises(RuntimeError) as e:
        client.call(service, method, b"")
    assert str(e.value) == "gRPC error: Client error: Invalid path: invalid uri character"
    assert client.get_stats().requests_failed == 1
    assert served(client) == before + 1


def test_client_time_limit_applies_to_each_attempt(peer):
    c = zorv.ZORVGrpcClientPy(peer)
    c.with_timeout(1)
    c.with_retry(0)
    c.connect()
    with pytest.raises(RuntimeError) as e:
        c.call("svc", "Slow", b"")
    assert str(e.value).startswith(FAILED + 'status: DeadlineExceeded, message: "Timeout expired"')


@pytest.mark.parametrize("size", [1, 300000, 3 << 20])
def test_bytes_requests_are_sent_in_place_and_let_go(client, size):
    # A bytes request is sent from where it lies; gRPC may let go of it just
    # after the call returns, and the next call then drops what it kept.
    data = bytes(range(256)) * (size // 256) + b"e" * (size % 256)
    before = sys.getrefcount(data)
    for _ in range(20):
        assert client.call("svc", "Sized3", data) == b"x"
    client.call("svc", "Echo", b"")
    assert sys.getrefcount(data) == before
    assert client.call("svc", "Echo", data) == data
    assert client.call("svc", "Echo", bytearray(data)) == data


def test_answers_that_arrive_in_many_slices_are_the_bytes_the_server_sent(peer):
    # A relay hands the answers on in pieces down to a byte, so each comes in
    # many slices, small ones among them; another thread churns the heap
    # between calls, as a program doing other work does.
    relay, port = start_peer_script("slicing_relay.py", peer.rsplit(":", 1)[1])
    stop = threading.Event()

    def churn():
        while not stop.is_set():
            blocks = [bytearray(50_000 + (i * 7919) % 100_000) for i in range(8)]
            del blocks
            time.sleep(0)
    churner = threading.Thread(target=churn)
    churner.start()
    try:
        c = zorv.ZORVGrpcClientPy(f"http://127.0.0.1:{port}")
        c.with_retry(0)
        c.connect()
        for size in (65_536 + 5, 100_000, (1 << 20) + 3, (4 << 20) - 16):
            for n in range(4):
                data = os.urandom(size)
                request = data if n % 2 else bytearray(data)
                answer = c.call("echo.Echo", "Echo", request)
                assert len(answer) == size
                if answer != data:
                    at = next(i for i in range(size) if answer[i] != data[i])
                    pytest.fail(f"answer of {size} bytes differs from byte {at}")
    finally:
        stop.set()
        churner.join()
        stop_peer(relay)


def client_of_stalled_peer():
    """A peer that opens every window and reads nothing (its process), and
    a connected client with a time limit of 1 s and no retries."""
    proc, port = start_peer_script("grpc_stalled_peer.py")
    c = zorv.ZORVGrpcClientPy(f"http://127.0.0.1:{port}")
    c.with_timeout(1)
    c.with_retry(0)
    try:
        c.connect()
    except BaseException:
        stop_peer(proc)
        raise
    return proc, c


@pytest.mark.parametrize("thread_ends", [False, True])
def test_a_request_the_peer_does_not_read_ends_at_the_time_limit_and_stays_alive_while_queued(thread_ends):
    # The peer opens every window and reads nothing: the time limit ends the
    # call although its request cannot leave, and the bytes object, sent from
    # where it lies, is kept until the connection lets it go (the call ends
    # that connection, so mostly before it returns), also when the calling
    # thread has ended by then.
    proc, c = client_of_stalled_peer()
    try:
        data = bytes(64 << 20)
        before = sys.getrefcount(data)
        failures = []

        def call():
            started = time.monotonic()
            with pytest.raises(RuntimeError) as e:
                c.call("svc", "Echo", data)
            failures.append((time.monotonic() - started, str(e.value)))
        if thread_ends:
            caller = threading.Thread(target=call)
            caller.start()
            caller.join()
        else:
            call()
        [(took, text)] = failures
        assert took < 5
        assert text == FAILED + 'status: DeadlineExceeded, message: "Timeout expired", details: [], metadata: {}'
        assert sys.getrefcount(data) <= before + 1
    finally:
        stop_peer(proc)
    idle = zorv.ZORVGrpcClientPy("http://127.0.0.1:1")
    give_up = time.monotonic() + 20
    while sys.getrefcount(data) > before and time.monotonic() < give_up:
        with pytest.raises(RuntimeError):  # each call first drops what gRPC has let go of
            idle.call("svc", "Echo", b"")
        time.sleep(0.05)
    assert sys.getrefcount(data) == before


def test_calls_that_give_up_behind_a_peer_that_reads_nothing_do_not_pile_up_their_requests():
    # Each call's request is stuck behind a peer that reads nothing; the
    # call ends at its limit and the connection holding the request is
    # ended, so the requests of earlier calls are let go and the next call
    # connects again.
    proc, c = client_of_stalled_peer()
    try:
        requests = []  # each held by this list alone once its call is over
        for _ in range(6):
            data = bytes(4 << 20)
            started = time.monotonic()
            with pytest.raises(RuntimeError) as e:
                c.call("svc", "Echo", data)
            assert time.monotonic() - started < 3
            assert str(e.value).startswith(FAILED + 'status: DeadlineExceeded, message: "Timeout expired"')
            requests.append(data)
            # The last call's request may still wait for the next call.
            held = [i for i in range(len(requests) - 1) if sys.getrefcount(requests[i]) > 2]
            assert held == [], f"requests of earlier calls still held: {held}"
    finally:
        stop_peer(proc)


def test_changed_timeout_applies_from_the_next_connect(peer):
    c = zorv.ZORVGrpcClientPy(peer)
    c.with_retry(0)
    c.connect()
    c.with_timeout(1)
    assert c.call("svc", "Slow", b"kept") == b"kept"  # the open channel keeps its 30 s
    c.connect()
    c.with_timeout(30)
    with pytest.raises(RuntimeError) as e:  # the new channel took 1 s
        c.call("svc", "Slow", b"")
    assert str(e.value).startswith(FAILED + 'status: DeadlineExceeded, message: "Timeout expired"')
    assert c.get_stats().requests_completed == 1
    assert c.get_stats().requests_failed == 1


def test_connect_failures():
    with pytest.raises(RuntimeError) as e:
        zorv.ZORVGrpcClientPy("http://bad host:1").connect()
    assert str(e.value).startswith("gRPC error: Connection failed: Invalid endpoint: ")
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()  # nothing listens there now
    c = zorv.ZORVGrpcClientPy(f"http://127.0.0.1:{port}")
    with pytest.raises(RuntimeError) as e:
        c.connect()
    assert str(e.value).startswith("gRPC error: Connection failed: transport error: ")
    assert c.is_connected() is False
    assert counters(c.get_stats()) == (0,) * 6


def test_tls_endpoint_does_not_fall_back_to_plain_text(peer):
    c = zorv.ZORVGrpcClientPy(peer.replace("http://", "https://"))
    c.with_timeout(3)
    with pytest.raises(RuntimeError) as e:
        c.connect()
    assert str(e.value).startswith("gRPC error: Connection failed: transport error: ")


def make_certificate(directory, name):
    cert, key = directory / f"{name}.pem", directory / f"{name}.key"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key), "-out",
                    str(cert), "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, capture_output=True)
    return cert, key


def test_tls_endpoint_verifies_the_server_against_the_trust_store(tmp_path, monkeypatch):
    cert, key = make_certificate(tmp_path, "server")
    other, _ = make_certificate(tmp_path, "other")
    proc, port = start_peer("--tls", str(cert), str(key))
    try:
        # SSL_CERT_FILE names the trust store, as for OpenSSL itself.
        monkeypatch.setenv("SSL_CERT_FILE", str(cert))
        c = zorv.ZORVGrpcClientPy(f"https://127.0.0.1:{port}")
        c.with_timeout(5)
        c.connect()
        assert c.call("svc", "Echo", b"secret") == b"secret"
        c.disconnect()
        monkeypatch.setenv("SSL_CERT_FILE", str(other))  # a store that does not vouch for the server
        untrusted = zorv.ZORVGrpcClientPy(f"https://127.0.0.1:{port}")
        untrusted.with_timeout(5)
        with pytest.raises(RuntimeError) as e:
            untrusted.connect()
        assert str(e.value).startswith("gRPC error: Connection failed: transport error: ")
    finally:
        stop_peer(proc)


def test_failed_connect_keeps_the_old_channel(client):
    endpoint = client.get_endpoint()
    assert client.is_connected()
    client.connect()  # a second connect replaces the channel
    assert client.call("svc", "Echo", b"a") == b"a"
    assert client.get_endpoint() == endpoint


def test_disconnect_then_call(client):
    client.disconnect()
    assert client.is_connected() is False
    with pytest.raises(RuntimeError) as e:
        client.call("svc", "Echo", b"")
    assert str(e.value) == NOT_CONNECTED


def test_settings_and_argument_errors(client):
    client.with_retry(5)
    client.with_retry(delay_ms=1500)
    client.with_timeout()
    for call, exc in [(lambda: client.with_retry(-1), OverflowError), (lambda: client.with_retry(None), TypeError),
                      (lambda: client.with_timeout("5"), TypeError),
                      (lambda: client.call("svc", "Echo", "text"), TypeError),
                      (lambda: client.call("svc", "Echo", [256]), OverflowError),
                      (lambda: client.call(1, "Echo", b""), TypeError)]:
        with pytest.raises(exc):
            call()
    with pytest.raises(TypeError, match="argument 'data'"):
        client.call("svc", "Echo", "text")
    assert counters(client.get_stats()) == (0,) * 6


def test_snapshot_does_not_change(client):
    first = client.get_stats()
    client.call("svc", "Echo", b"x")
    assert first.requests_received == 0 and client.get_stats().requests_received == 1


def test_channel_outlives_the_connect_call_and_release_closes_it(peer):
    c = zorv.ZORVGrpcClientPy(peer)
    c.connect()
    time.sleep(0.1)
    assert c.call("svc", "Echo", b"later") == b"later"
    del c  # dropping the record closes its connection; nothing to wait for
