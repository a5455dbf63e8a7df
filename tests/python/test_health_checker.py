import gc
import socket
import time

import pytest

import zorv
from mesh_peers import MeshPeers


@pytest.fixture(scope="module")
def peers():
    p = MeshPeers()
    yield p
    p.close()


def wait_for(fn, limit=20.0):
    """Polls `fn` until it returns something true (bounded)."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        value = fn()
        if value:
            return value
        time.sleep(0.02)
    return fn()


def test_class_documentation_and_registration():
    assert zorv.ZORVHealthChecker.__text_signature__ == "(check_interval)"
    assert zorv.ZORVHealthChecker.__doc__.startswith("Main health checker service.\n\nThis struct provides")
    assert zorv.ZORVHealthChecker.start_health_check.__doc__ == "Start health check from Python"
    assert zorv.ZORVHealthChecker.get_service_health_summary.__doc__ == "Get service health summary from Python"
    for name in ("ZORVHealthChecker", "ZORVHealthSummary", "ZORVHealthCheckType"):
        assert getattr(zorv.service_mesh, name) is getattr(zorv, name)
    with pytest.raises(TypeError):
        class Sub(zorv.ZORVHealthChecker):
            pass


@pytest.mark.parametrize("args, kwargs, error, text", [
    ((-1,), {}, OverflowError, None),
    ((2 ** 64,), {}, OverflowError, None),
    ((1.5,), {}, TypeError, "argument 'check_interval'"),
    ((), {}, TypeError, None),
    ((0,), {}, RuntimeError,
     "Failed to create health checker: Service mesh error: Check interval must be greater than zero"),
])
def test_constructor_refusals(args, kwargs, error, text):
    with pytest.raises(error) as e:
        zorv.ZORVHealthChecker(*args, **kwargs)
    if text:
        assert str(e.value).startswith(text)


def test_unknown_service_has_nothing():
    c = zorv.ZORVHealthChecker(check_interval=30)
    assert c.get_health_status("never") == []
    assert c.stop_health_check("never", "x") is None
    s = c.get_service_health_summary("never")
    assert (s.get_service_name(), s.get_total_checks(), s.get_healthy_checks(), s.get_unhealthy_checks(),
            s.get_success_rate(), s.get_average_response_time_ms(), s.get_overall_status()) == \
        ("never", 0, 0, 0, 0.0, 0, "Unknown")
    with pytest.raises(TypeError):
        c.get_health_status(1)


def test_check_type_members():
    t = zorv.ZORVHealthCheckType
    assert [(repr(m), int(m)) for m in (t.Http, t.Tcp, t.Grpc, t.Custom)] == [
        ("ZORVHealthCheckType.Http", 0), ("ZORVHealthCheckType.Tcp", 1),
        ("ZORVHealthCheckType.Grpc", 2), ("ZORVHealthCheckType.Custom", 3)]
    with pytest.raises(TypeError):
        t()
    with pytest.raises(TypeError):
        zorv.ZORVHealthSummary()


def test_results_of_the_three_kinds(peers):
    c = zorv.ZORVHealthChecker(3600)
    c.start_health_check("refused", "127.0.0.1:1")
    c.start_health_check("ok", peers.http_url("/status/200"))
    c.start_health_check("nocontent", peers.http_url("/status/204"))
    c.start_health_check("tcp", "grpc://" + peers.tcp_address())
    refused = wait_for(lambda: c.get_health_status("refused"))[0]
    assert refused.get_is_healthy() is False
    assert refused.get_status_code() is None
    assert refused.get_error_message() == "Connection refused"
    assert refused.get_service_name() == "unknown"
    assert refused.get_endpoint() == "127.0.0.1:1"
    assert type(refused).__name__ == "ZORVHealthCheckResult"
    assert not isinstance(refused, zorv.ZORVHealthCheckResult)

    ok = wait_for(lambda: c.get_health_status("ok"))[0]
    assert (ok.get_is_healthy(), ok.get_status_code(), ok.get_error_message()) == (True, 200, None)
    assert isinstance(ok.get_response_time_ms(), int)
    bad = wait_for(lambda: c.get_health_status("nocontent"))[0]
    assert (bad.get_is_healthy(), bad.get_status_code(), bad.get_error_message()) == \
        (False, 204, "Expected status code 200, got 204")
    tcp = wait_for(lambda: c.get_health_status("tcp"))[0]
    assert tcp.get_is_healthy() is True

    summary = c.get_service_health_summary("nocontent")
    assert (summary.get_total_checks(), summary.get_unhealthy_checks(), summary.get_overall_status()) == \
        (1, 1, "Unhealthy")


def counted_so_far(peers):
    """The standin's count of TCP connections once it has counted every one
    made before this call: it accepts them in order and closes each after
    counting it, so once it has closed one of ours it has counted them all."""
    with socket.create_connection(("127.0.0.1", peers.tcp_port), timeout=10) as marker:
        assert marker.recv(1) == b""
    return peers.counts()["tcp"]


def test_probes_outlive_the_call_and_end_with_the_checker(peers):
    c = zorv.ZORVHealthChecker(1)
    before = counted_so_far(peers)
    c.start_health_check("svc", peers.tcp_address())
    # Three intervals after the call returned the task is still probing.
    results = wait_for(lambda: len(c.get_health_status("svc")) >= 4 and c.get_health_status("svc"), limit=30)
    assert len(results) >= 4
    assert all(r.get_is_healthy() for r in results)
    assert counted_so_far(peers) - before >= 4 + 1  # and the marker

    del c, results
    gc.collect()
    after_release = counted_so_far(peers)
    # Two intervals without a probe: a task still alive would have made two.
    time.sleep(2.5)
    assert peers.counts()["tcp"] == after_release


def test_second_start_of_an_endpoint_leaves_one_task(peers):
    c = zorv.ZORVHealthChecker(1)
    began = time.monotonic()
    c.start_health_check("svc", peers.tcp_address())
    c.start_health_check("svc", peers.tcp_address())
    # One task stores a result at once and one each second after (the
    # replaced task's first probe may add one): five results take at least
    # three seconds, which a loaded machine only makes longer. Two tasks
    # would store them within two.
    results = wait_for(lambda: len(c.get_health_status("svc")) >= 5 and c.get_health_status("svc"), limit=60)
    took = time.monotonic() - began
    assert len(results) >= 5
    assert took >= 3.0, f"five results within {took:.2f} s"


def test_stop_drops_every_endpoint_of_the_service(peers):
    c = zorv.ZORVHealthChecker(3600)
    c.start_health_check("a", "127.0.0.1:1")
    c.start_health_check("a", peers.tcp_address())
    c.start_health_check("b", "127.0.0.1:1")
    held = wait_for(lambda: len(c.get_health_status("a")) == 2 and c.get_health_status("a"))
    wait_for(lambda: c.get_health_status("b"))
    assert c.stop_health_check("a", "127.0.0.1:1") is None
    assert c.get_health_status("a") == []
    assert len(c.get_health_status("b")) == 1
    assert len(held) == 2  # a list already returned is a copy
    assert c.get_health_status("A") == []


def test_silent_http_endpoint_times_out_without_hanging(peers):
    c = zorv.ZORVHealthChecker(3600)
    c.start_health_check("silent", peers.silent_url())
    assert c.get_health_status("silent") == []  # answers while the probe waits
    results = wait_for(lambda: c.get_health_status("silent"), limit=30)
    assert results[0].get_is_healthy() is False
    assert results[0].get_status_code() is None
    assert results[0].get_error_message() == "Health check timed out after 5s"
    assert c.get_service_health_summary("silent").get_overall_status() == "Unhealthy"
