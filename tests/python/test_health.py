"""The core health vocabulary: status, check result, report and check settings."""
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


def test_report_counts_every_result_and_merges_the_stored_ones():
    report = zorv.ZORVHealthReport.from_results([
        R.create_healthy("db", None),
        R("db", S.Degraded, "slow"),  # replaces the stored "db", still counted
        R.create_unknown("queue", None),
    ])
    assert (report.total_components, report.healthy_count, report.degraded_count,
            report.unhealthy_count, report.unknown_count) == (3, 1, 1, 0, 1)
    assert str(report.overall_status) == "degraded"
    assert str(report) == "ZORVHealthReport: degraded (1/3 healthy, 1 degraded, 0 unhealthy, 1 unknown)"
    assert repr(report) == "ZORVHealthReport { overall_status: Degraded, total_components: 3 }"


def test_empty_reports():
    for report in (zorv.ZORVHealthReport(), zorv.ZORVHealthReport.create(), zorv.ZORVHealthReport.from_results(())):
        assert str(report) == "ZORVHealthReport: unknown (0/0 healthy, 0 degraded, 0 unhealthy, 0 unknown)"
    with pytest.raises(TypeError, match="argument 'results'"):
        zorv.ZORVHealthReport.from_results("db")


def test_check_config_defaults_setters_and_texts():
    config = zorv.ZORVHealthCheckConfig.default_config()
    text = ("ZORVHealthCheckConfig { check_interval: 30, timeout: 5, failure_threshold: 3, "
            "success_threshold: 2, enabled: true }")
    assert repr(config) == text and str(config) == text
    config.check_interval = 60
    config.timeout = 9
    assert (config.check_interval, config.timeout) == (60, 9)
    with pytest.raises(OverflowError):
        config.timeout = -1
    with pytest.raises(TypeError, match="^argument 'value': "):
        config.timeout = "9"
    with pytest.raises(AttributeError, match="can't delete attribute"):
        del config.check_interval
    with pytest.raises(AttributeError):
        config.enabled = False
    assert config.timeout == 9 and config.check_interval == 60
    custom = zorv.ZORVHealthCheckConfig(1, 2, 3, 4, False)
    assert repr(custom) == ("ZORVHealthCheckConfig { check_interval: 1, timeout: 2, failure_threshold: 3, "
                            "success_threshold: 4, enabled: false }")
    with pytest.raises(OverflowError):
        zorv.ZORVHealthCheckConfig(1, 2, 2**32, 4, True)
