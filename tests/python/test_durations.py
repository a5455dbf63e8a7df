"""Seconds and milliseconds from Python: every value the binder accepts is
either used or refused with OverflowError, never with the panic exception.
One row per constructor or method that takes a span of time."""
import pytest
import zorv

U64_MAX = 2**64 - 1
TOO_BIG = "int too big to convert"
NEGATIVE = "can't convert negative int to unsigned"
OUT_OF_BOUNDS = "number of seconds out of bounds"
PAST_CALENDAR = "adding the duration to the date overflowed"
# The longest timeout that a span in milliseconds holds.
MAX_SPAN_SECS = 9_223_372_036_854_775


def request(secs):
    return zorv.ZORVResourceRequest("r", zorv.ZORVDeviceType.GPU, zorv.ZORVDeviceCapabilities(),
                                    timeout_secs=secs)


def allocation(secs):
    return zorv.ZORVResourceAllocation("a", "d", "n", request(secs))


def db_pool(secs):
    return zorv.ZORVDatabasePool(zorv.ZORVDatabaseConfig(
        zorv.DatabaseType.SQLite, "", 0, ":memory:", "", "", 1, 0, secs, secs, secs, zorv.SslMode.Disable, 0))


def ws_connect_timeout(secs):
    zorv.ZORVWSClientConfig().connect_timeout = secs


def device():
    return zorv.ZORVDevice("d", zorv.ZORVDeviceType.CPU)


# (call, value, expected OverflowError text or None for accepted)
CASES = {
    "ZORVResourceAllocation, timeout 2**64-1": (allocation, U64_MAX, OUT_OF_BOUNDS),
    "ZORVResourceAllocation, timeout above the span": (allocation, MAX_SPAN_SECS + 1, OUT_OF_BOUNDS),
    "ZORVResourceAllocation, expiry past the calendar": (allocation, MAX_SPAN_SECS, PAST_CALENDAR),
    "ZORVResourceAllocation, timeout 2**64": (allocation, 2**64, TOO_BIG),
    "ZORVResourceAllocation, timeout 60": (allocation, 60, None),
    "ZORVResourceRequest timeout_secs": (request, U64_MAX, None),
    "ZORVResourceRequest.set_timeout_secs": (lambda v: request(1).set_timeout_secs(v), U64_MAX, None),
    "ZORVCacheManager.set ttl_seconds": (lambda v: zorv.ZORVCacheManager().set("k", "1", v), U64_MAX, None),
    "ZORVCacheManager.set ttl_seconds negative": (lambda v: zorv.ZORVCacheManager().set("k", "1", v), -1, NEGATIVE),
    "ZORVCachedValue ttl_seconds": (lambda v: zorv.ZORVCachedValue("x", v), U64_MAX, None),
    "ZORVCircuitBreakerConfig timeouts": (
        lambda v: zorv.ZORVCircuitBreakerConfig.py_new_with_values(1, 1, v, v), U64_MAX, None),
    "ZORVDatabasePool connection timeouts": (db_pool, U64_MAX, None),
    "ZORVDevice.is_responsive": (lambda v: device().is_responsive(v), 2**63 - 1, None),
    "ZORVDevice.is_responsive 2**63": (lambda v: device().is_responsive(v), 2**63, TOO_BIG),
    "ZORVDevice.is_healthy": (lambda v: device().is_healthy(zorv.ZORVDeviceHealthMetrics(), v), 2**63 - 1, None),
    "ZORVDeviceController.start_health_checks": (
        lambda v: zorv.ZORVDeviceController().start_health_checks(v), U64_MAX, None),
    "ZORVGrpcClientPy.with_timeout": (lambda v: zorv.ZORVGrpcClientPy("http://127.0.0.1:1").with_timeout(v),
                                      U64_MAX, None),
    "ZORVGrpcClientPy.with_retry delay_ms": (
        lambda v: zorv.ZORVGrpcClientPy("http://127.0.0.1:1").with_retry(1, v), U64_MAX, None),
    "ZORVHealthCheckConfig": (lambda v: zorv.ZORVHealthCheckConfig(v, v, 1, 1, True), U64_MAX, None),
    "ZORVHealthChecker check_interval": (zorv.ZORVHealthChecker, U64_MAX, None),
    "ZORVJWTManager expiry_secs": (lambda v: zorv.ZORVJWTManager("s", v).py_generate_token("u", [], []),
                                   U64_MAX, None),
    "ZORVJWTRevocationList.revoke_token ttl_secs": (
        lambda v: zorv.ZORVJWTRevocationList().revoke_token("t", "u", None, v), U64_MAX, None),
    "ZORVOAuthToken expires_in": (lambda v: zorv.ZORVOAuthToken("a", "b", None, None, v), 2**63 - 1, None),
    "ZORVOAuthToken expires_in 2**63": (lambda v: zorv.ZORVOAuthToken("a", "b", None, None, v), 2**63, TOO_BIG),
    "ZORVObservabilityConfig window": (
        lambda v: zorv.ZORVObservabilityConfig().set_metrics_window_size_secs(v), U64_MAX, None),
    "ZORVObservabilityConfig bucket": (
        lambda v: zorv.ZORVObservabilityConfig().set_metrics_bucket_size_secs(v), U64_MAX, None),
    "ZORVRateLimitConfig window_seconds": (
        lambda v: zorv.ZORVRateLimitConfig.py_new_with_values(1, 1, v), U64_MAX, None),
    "ZORVRetryPolicy delays": (lambda v: zorv.ZORVRetryPolicy.py_new_with_values(1, v, v, 2.0), U64_MAX, None),
    "ZORVSessionManager timeout_secs": (lambda v: zorv.ZORVSessionManager(v).create_session("u", None, None),
                                        U64_MAX, None),
    "ZORVWSClientConfig.connect_timeout": (ws_connect_timeout, U64_MAX, None),
    "ZORVWSClientConfig.connect_timeout 2**64": (ws_connect_timeout, 2**64, TOO_BIG),
}


@pytest.mark.parametrize("name", list(CASES))
def test_span_is_used_or_refused_with_overflow_error(name):
    call, value, refusal = CASES[name]
    if refusal is None:
        call(value)
    else:
        with pytest.raises(OverflowError) as raised:
            call(value)
        assert str(raised.value) == refusal


def test_refused_allocation_leaves_the_request_usable():
    r = request(U64_MAX)
    with pytest.raises(OverflowError):
        zorv.ZORVResourceAllocation("a", "d", "n", r)
    r.set_timeout_secs(30)
    assert zorv.ZORVResourceAllocation("a", "d", "n", r).remaining_time() in (29, 30)
