"""ZORVHealthStatus and ZORVHealthCheckResult."""
import pytest

import zorv

S = zorv.ZORVHealthStatus
R = zorv.ZORVHealthCheckResult


@pytest.mark.parametrize("name, value, text", [
    ("Healthy", 0, "healthy"),
    ("Degraded", 1, "degraded"),
    ("Unhealthy", 2, "unhealthy"),
    ("Unknown", 3, "unknown"),
])
def test_status_forms(name, value, text):
    status = getattr(S, name)
    assert int(status) == value
    assert str(status) == text
    assert repr(status) == "ZORVHealthStatus::" + text
    assert status is getattr(S, name)


@pytest.mark.parametrize("items, expected", [
    ([], "unknown"),
    (["Healthy"], "healthy"),
    (["Healthy", "Unknown"], "unknown"),
    (["Unknown", "Degraded"], "degraded"),
    (["Healthy", "Degraded", "Unhealthy"], "unhealthy"),
    (("Unhealthy", "Healthy"), "unhealthy"),
])
def test_merge_statuses(items, expected):
    merged = S.merge_statuses([getattr(S, n) for n in items])
    assert str(merged) == expected


def test_status_identity_and_argument_errors():
    merged = S.merge_statuses([S.Healthy])
    assert merged is not S.Healthy and (merged == S.Healthy) is False
    assert int(merged) == int(S.Healthy) == 0
    with pytest.raises(TypeError, match="^argument 'statuses': Can't extract `str` to `Vec`$"):
        S.merge_statuses("healthy")
    with pytest.raises(TypeError, match="^argument 'statuses': "):
        S.merge_statuses([S.Healthy, 1])
    with pytest.raises(TypeError):
        S()
    with pytest.raises(TypeError):
        type("Sub", (S,), {})


@pytest.mark.parametrize("factory, text", [
    (R.create_healthy, "healthy"),
    (R.create_degraded, "degraded"),
    (R.create_unhealthy, "unhealthy"),
    (R.create_unknown, "unknown"),
])
def test_result_factories(factory, text):
    r = factory("cache", None)
    assert r.name == "cache" and r.message is None
    assert str(r.status) == text
    assert str(r) == "cache: " + text
    assert factory(name="db", message="slow").message == "slow"


def test_result_constructor_and_texts():
    r = R("db", S.Degraded, "slow")
    assert (r.name, str(r.status), r.message) == ("db", "degraded", "slow")
    assert r.status is not r.status
    assert repr(r) == 'ZORVHealthCheckResult { name: "db", status: Degraded }'
    odd = R(name='a"b\nc\\', status=S.Unhealthy, message=None)
    assert str(odd) == 'a"b\nc\\: unhealthy'
    assert repr(odd) == 'ZORVHealthCheckResult { name: "a\\"b\\nc\\\\", status: Unhealthy }'
    assert repr(R("é\t", S.Healthy, None)) == 'ZORVHealthCheckResult { name: "é\\t", status: Healthy }'


@pytest.mark.parametrize("args", [
    ("db", S.Healthy),
    (1, S.Healthy, None),
    ("db", 0, None),
    ("db", S.Healthy, 5),
])
def test_result_argument_errors(args):
    with pytest.raises(TypeError):
        R(*args)


def test_result_properties_are_read_only():
    r = R.create_healthy("db", None)
    with pytest.raises(AttributeError):
        r.name = "x"
    assert r.name == "db"
