"""Resource request, allocation and pool records."""
import re

import pytest

import zorv

T = zorv.ZORVDeviceType
SLA = zorv.ZORVRequestSlaClass


def request(**kw):
    return zorv.ZORVResourceRequest("r1", T.GPU, zorv.ZORVDeviceCapabilities(), **kw)


def test_registration():
    assert zorv.device.ZORVResourceRequest is zorv.ZORVResourceRequest
    assert hasattr(zorv, "ZORVResourcePoolStatus") and not hasattr(zorv.device, "ZORVResourcePoolStatus")


def test_sla_class_forms():
    assert (int(SLA.Critical), int(SLA.Low)) == (0, 3)
    assert (str(SLA.Medium), repr(SLA.Medium)) == ("Medium", "ZORVRequestSlaClass.Medium")


def test_request_defaults_and_optional_fields():
    r = request()
    assert (r.priority(), r.timeout_secs(), r.request_id(), str(r.device_type())) == (5, 60, "r1", "GPU")
    assert r.sla_class() is None and r.resource_weights() is None
    assert r.affinity() is None and r.anti_affinity() is None
    assert str(r) == "ZORVResourceRequest(id: r1, type: GPU, priority: 5, timeout: 60s)"
    r.set_sla_class(SLA.Low)
    assert int(r.sla_class()) == 3 and r.sla_class() is not SLA.Low
    r.set_sla_class(None)
    assert r.sla_class() is None
    r.set_affinity(zorv.ZORVAffinityRules())
    r.set_resource_weights(zorv.ZORVResourceWeights(compute_weight=0.5))
    assert r.resource_weights().compute_weight() == 0.5
    r.set_affinity(None)
    assert r.affinity() is None
    with pytest.raises(OverflowError):
        request(priority=256)
    with pytest.raises(OverflowError):
        r.set_timeout_secs(-1)


def test_weights_rules_and_pool_texts():
    w = zorv.ZORVResourceWeights(compute_weight=0.5, memory_weight=2.0)
    assert str(w) == "ZORVResourceWeights(compute: 0.5, memory: 2, storage: 1, bandwidth: 1)"
    w.set_storage_weight(float("nan"))
    w.set_bandwidth_weight(1e20)
    assert str(w) == "ZORVResourceWeights(compute: 0.5, memory: 2, storage: NaN, bandwidth: 100000000000000000000)"
    assert str(zorv.ZORVResourceWeights.default_weights()) == \
        "ZORVResourceWeights(compute: 1, memory: 1, storage: 1, bandwidth: 1)"
    rules = zorv.ZORVAffinityRules.default_rules()
    rules.required_labels()["zone"] = "a"
    assert rules.required_labels() == {} and rules.forbidden_labels() == {}
    assert str(rules) == "ZORVAffinityRules(required: 0, preferred: 0, forbidden: 0)"
    p = zorv.ZORVResourcePoolStatus(10, 4, 6, 3, 0.6)
    assert str(p) == "ZORVResourcePoolStatus(total: 10, available: 4, allocated: 6, utilization: 0.60%)"
    assert str(zorv.ZORVResourcePoolStatus.default_status()) == \
        "ZORVResourcePoolStatus(total: 0, available: 0, allocated: 0, utilization: 0.00%)"
    assert p.pending_requests() == 3 and p.utilization_rate() == 0.6


RFC3339 = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00$")


def test_allocation_window():
    r = request()
    a = zorv.ZORVResourceAllocation("a1", "dev-7", "gpu0", r)
    assert RFC3339.match(a.allocated_at()) and RFC3339.match(a.expires_at())
    assert a.allocated_at()[19:] == a.expires_at()[19:]  # same sub-second digits
    assert not a.is_expired() and a.remaining_time() in (59, 60)
    r.set_priority(9)
    assert a.request().priority() == 5
    assert re.match(r"^ZORVResourceAllocation\(id: a1, device: gpu0 \(dev-7\), expires: "
                    r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d+)? UTC\)$", str(a))
    zero = zorv.ZORVResourceAllocation("a2", "d", "n", request(timeout_secs=0))
    assert zero.remaining_time() == 0


@pytest.mark.parametrize("timeout,text", [
    (9_223_372_036_854_776, "number of seconds out of bounds"),
    (18_446_744_073_709_551_615, "number of seconds out of bounds"),
    (9_000_000_000_000_000, "adding the duration to the date overflowed"),
])
def test_allocation_timeouts_past_the_calendar_are_refused_as_out_of_range(timeout, text):
    with pytest.raises(OverflowError) as e:
        zorv.ZORVResourceAllocation("a", "d", "n", request(timeout_secs=timeout))
    assert str(e.value) == text
