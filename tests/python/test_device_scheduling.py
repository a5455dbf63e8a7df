"""Scheduling vocabulary, scheduler records and resource pool records."""
import pytest

import zorv

P = zorv.ZORVSchedulingPolicy
R = zorv.ZORVSchedulingRecommendationType


def test_enumerations():
    assert (int(P.FirstFit), int(P.LoadBalanced), int(R.UseDefaultPolicy), int(R.Prioritize)) == (0, 5, 0, 6)
    assert repr(R.OptimizeForShortRunning) == "ZORVSchedulingRecommendationType.OptimizeForShortRunning"
    assert str(P.BestFit) == repr(P.BestFit) == "ZORVSchedulingPolicy.BestFit"
    assert P.FirstFit is P.FirstFit
    with pytest.raises(TypeError):
        P()


@pytest.mark.parametrize("name", ["ZORVDeviceScheduler", "ZORVAllocationRequest", "ZORVAllocationRecord",
                                  "ZORVAllocationStatistics", "ZORVDeviceTypeStatistics",
                                  "ZORVSchedulingRecommendation", "ZORVResourcePool",
                                  "ZORVConnectionPoolStatistics", "ZORVDeviceControlModule"])
def test_records_without_constructor(name):
    cls = getattr(zorv.device, name)
    assert cls is getattr(zorv, name)
    with pytest.raises(TypeError):
        cls()


def test_resource_scheduler():
    zorv.ZORVResourceScheduler()
    with pytest.raises(TypeError):
        zorv.ZORVResourceScheduler(1)


def test_pool_config():
    c = zorv.ZORVResourcePoolConfig()
    assert (c.name, str(c.device_type), c.max_concurrent_allocations, c.allocation_timeout_secs,
            c.health_check_interval_secs) == ("default_pool", "CPU", 10, 60, 30)
    g = zorv.ZORVResourcePoolConfig.py_new_with_name("gpus", zorv.ZORVDeviceType.GPU)
    assert (g.name, int(g.device_type), g.max_concurrent_allocations) == ("gpus", 1, 10)
    zorv.ZORVResourcePoolManager()


def test_pool_statistics_writes():
    s = zorv.ZORVResourcePoolStatistics()
    assert s.connection_pool_stats is None and s.status_distribution == {} and int(s.device_type) == 0
    s.total_error_count = 4294967295
    with pytest.raises(OverflowError, match="out of range integral type conversion attempted"):
        s.total_error_count = 4294967296
    assert s.total_error_count == 4294967295
    with pytest.raises(OverflowError):
        s.total_devices = -1
    with pytest.raises(AttributeError, match="can't delete attribute"):
        del s.total_devices
    s.status_distribution = {zorv.ZORVDeviceStatus.Busy: 3}
    (key, count), = s.status_distribution.items()
    assert int(key) == 2 and count == 3
    with pytest.raises(TypeError):
        s.status_distribution = {"Busy": 1}
    assert len(s.status_distribution) == 1
    s.status_distribution = {}
    assert s.status_distribution == {}
    with pytest.raises(TypeError):
        s.connection_pool_stats = 5


def test_discovery_engine_from_python():
    e = zorv.ZORVDeviceDiscoveryEngine()
    assert e.get_confidence_threshold() == 0.7
    assert e.discover_devices([]) == []
    with pytest.raises(TypeError, match="argument 'scan_results'"):
        e.discover_devices("abc")
    with pytest.raises(TypeError, match="argument 'scan_results'"):
        e.discover_devices([1])
    e.set_confidence_threshold(1)
    assert e.get_confidence_threshold() == 1.0
    stats = e.get_discovery_stats()
    assert type(stats).__name__ == "DiscoveryStats"
    assert not hasattr(zorv, "DiscoveryStats") and not hasattr(zorv, "DeviceScanResult")
