"""Device records and the device controller from Python."""
import time

import pytest

import zorv
from zorv import device as dev_mod

T = zorv.ZORVDeviceType
S = zorv.ZORVDeviceStatus


def test_classes_in_both_places():
    assert dev_mod.ZORVDevice is zorv.ZORVDevice
    assert dev_mod.ZORVDeviceController is zorv.ZORVDeviceController


@pytest.mark.parametrize("member,number,text", [
    (T.CPU, 0, "CPU"), (T.GPU, 1, "GPU"), (T.Storage, 3, "Storage"), (T.Custom, 7, "Custom")])
def test_device_type_forms(member, number, text):
    assert int(member) == number
    assert str(member) == text
    assert repr(member) == "ZORVDeviceType." + text


def test_type_factories_and_status_forms():
    g = T.new_gpu()
    assert (int(g), str(g), repr(g)) == (1, "GPU", "ZORVDeviceType.GPU")
    assert str(S.Busy) == repr(S.Busy) == "ZORVDeviceStatus.Busy"
    assert T.CPU is T.CPU
    with pytest.raises(TypeError):
        T()


def test_new_device_and_allocation():
    d = zorv.ZORVDevice("gpu0", T.GPU)
    assert int(d.status()) == 0 and d.health_score() == 0
    assert not d.is_available() and not d.is_allocated()
    assert d.tags() == [] and d.metadata() == {} and d.group() is None
    assert d.allocate("a") is False and d.get_allocation_id() is None
    d.set_status(S.Available)
    assert d.status() != S.Available and int(d.status()) == int(S.Available)
    assert d.allocate("a") is True
    assert int(d.status()) == int(S.Busy) and d.get_allocation_id() == "a"
    assert d.allocate("b") is False and d.get_allocation_id() == "a"
    d.release()
    assert d.is_available()


def test_device_results_are_copies():
    d = zorv.ZORVDevice("d", T.CPU)
    d.add_metadata("k", "v")
    d.add_tag("t")
    d.metadata()["k"] = "changed"
    d.tags().append("x")
    m = d.health_metrics()
    m.error_count = 5
    caps = d.capabilities()
    caps.memory_gb = 3.0
    assert d.metadata() == {"k": "v"}
    assert d.tags() == ["t"]
    assert d.health_metrics().error_count == 0
    assert d.capabilities().memory_gb is None
    other = d.with_capabilities(zorv.ZORVDeviceCapabilities().with_memory_gb(8))
    assert other.id() == d.id() and other.capabilities().get_memory_gb() == 8.0
    assert d.capabilities().get_memory_gb() is None


def test_device_argument_errors():
    d = zorv.ZORVDevice("d", T.CPU)
    with pytest.raises(TypeError, match="argument 'location'"):
        d.set_location(None)
    with pytest.raises(OverflowError):
        d.update_throughput(-1)
    with pytest.raises(TypeError, match="argument 'device_type'"):
        zorv.ZORVDevice("d", 1)
    d.set_group("g")
    d.set_group(None)
    assert d.group() is None


def test_dynamic_score_and_health():
    d = zorv.ZORVDevice("d", T.CPU)
    d.set_status(S.Available)
    m = zorv.ZORVDeviceHealthMetrics()
    assert d.dynamic_health_score(m) == 60
    m.battery_level_percent = 100
    m.response_time_ms = 99
    assert d.dynamic_health_score(m) == 51
    assert d.is_healthy(m, 10)
    assert not d.is_healthy(m, 0)
    m.error_count = 4294967295
    with pytest.raises(OverflowError):
        m.error_count = 4294967296
    with pytest.raises(AttributeError, match="can't delete attribute"):
        del m.disk_iops


def test_capabilities_builder_and_properties():
    base = zorv.ZORVDeviceCapabilities()
    c = base.with_memory_gb(32).with_compute_units(4)
    assert (c.get_memory_gb(), c.get_compute_units(), base.get_memory_gb()) == (32.0, 4, None)
    c.memory_gb = None
    assert c.get_memory_gb() is None
    with pytest.raises(TypeError):
        c.custom_capabilities = None
    c.custom_capabilities = {"cuda": "12"}
    c.get_custom_capabilities()["cuda"] = "x"
    assert c.custom_capabilities == {"cuda": "12"}
    assert c.meets_requirements(c)
    assert not base.meets_requirements(zorv.ZORVDeviceCapabilities().with_custom_capability("cuda", "12"))
    with pytest.raises(OverflowError):
        base.with_compute_units(-1)


def test_controller_errors_and_texts():
    c = zorv.ZORVDeviceController()
    assert c.device_count() == 0 and c.get_all_devices() == []
    assert c.find_suitable_device(T.GPU, zorv.ZORVDeviceCapabilities()) is None
    assert c.release_all_devices() is None
    assert c.get_all_device_health() == {} and c.perform_health_checks() == []
    with pytest.raises(RuntimeError) as e:
        c.allocate_device("x", "a")
    assert str(e.value) == "Device allocation failed: Device not found: x"
    with pytest.raises(RuntimeError) as e:
        c.release_device_by_allocation("a")
    assert str(e.value) == "Device release failed: Allocation not found: a"
    with pytest.raises(RuntimeError) as e:
        c.get_device_health("q")
    assert str(e.value) == "Failed to get device health: Device not found: q"
    assert c.start_health_checks(0) == "Health check task started with interval 0 seconds"
    assert zorv.ZORVDeviceController.default_controller() is not zorv.ZORVDeviceController.default_controller()


@pytest.fixture
def fake_host(tmp_path, monkeypatch):
    """wmic and nvidia-smi stand-ins first on PATH, printing recorded outputs."""
    import os
    tool = os.path.join(os.environ["ZORV_SOURCE_DIR"], "tests", "support", "fake-host-tool")
    bin_dir = tmp_path / "bin"
    data = tmp_path / "data"
    bin_dir.mkdir()
    data.mkdir()
    for name in ("wmic", "nvidia-smi"):
        (bin_dir / name).symlink_to(tool)
    monkeypatch.setenv("PATH", f"{bin_dir}:{os.environ['PATH']}")
    monkeypatch.setenv("ZORV_FAKE_TOOL_DIR", str(data))
    outputs = {
        "wmic-cpu.out": "Name=A\r\nNumberOfCores=4\r\nNumberOfLogicalProcessors=8\r\n",
        "nvidia-smi.out": "Card A, 10240 MiB\n",
        "wmic-memorychip.out": "Capacity=8589934592\r\n",
        "wmic-diskdrive.out": "Model=Disk A\r\nSize=500107862016\r\n",
        "wmic-nic.out": "Name=Ethernet\r\nSpeed=1000000000\r\n",
    }
    for name, text in outputs.items():
        (data / name).write_bytes(text.encode())
    return bin_dir


def test_system_probe_then_allocation(fake_host):
    c = zorv.ZORVDeviceController()
    assert c.discover_system_devices(zorv.ZORVDeviceControlConfig()) is None
    assert sorted(d.name() for d in c.get_all_devices()) == [
        "CPU-4-cores-8-threads", "GPU-1-Card A", "Memory-8GB-total", "Network-1-Ethernet", "Storage-1-Disk A"]
    gpu = c.find_suitable_device(T.GPU, zorv.ZORVDeviceCapabilities().with_memory_gb(8))
    assert gpu.capabilities().get_memory_gb() == 10.0
    c.allocate_device(gpu.id(), "job")
    with pytest.raises(RuntimeError) as e:
        c.allocate_device(gpu.id(), "job2")
    assert str(e.value) == f"Device allocation failed: Device allocation failed for {gpu.id()}: Device not available"
    assert c.find_suitable_device(T.GPU, zorv.ZORVDeviceCapabilities()) is None
    c.release_device_by_allocation("job")
    assert [d.id() for d in c.get_devices_by_type(T.GPU)] == [gpu.id()]
    scores = dict(c.perform_health_checks())
    assert set(scores) == {d.id() for d in c.get_all_devices()}
    assert all(0 <= s <= 100 for s in scores.values())


def test_discovery_runs_do_not_multiply_devices(fake_host):
    c = zorv.ZORVDeviceController()
    first = c.discover_devices()
    second = c.discover_devices()
    assert str(first).startswith("ZORVDiscoveryResult(discovered: ")
    assert c.device_count() >= 5
    assert second.total_devices_impl() == c.device_count()
    assert len(second.updated_devices_impl()) == first.total_devices_impl()
    names = [d.name() for d in c.get_all_devices() if not d.name().endswith(("-cores", "-GB", "-TB", "-Gbps"))]
    assert sorted(names) == sorted(set(names))


TOOL_KEYS = ("wmic-cpu", "nvidia-smi", "wmic-memorychip", "wmic-diskdrive", "wmic-nic")


def still_running(pid):
    """True while the process runs (a zombie waiting for init has ended)."""
    for _ in range(500):
        try:
            with open(f"/proc/{pid}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except (FileNotFoundError, ProcessLookupError):
            return False
        if state == "Z":
            return False
        time.sleep(0.01)
    return True


def children_of_tools(data):
    return [int(line) for key in TOOL_KEYS if (data / f"{key}.child").exists()
            for line in (data / f"{key}.child").read_text().split()]


@pytest.mark.parametrize("mode, expected", [
    # Every tool hangs, with a `sleep 1000` of its own: one 10 s deadline for
    # all five, and nothing they started is left.
    ("spawn", []),
    # Every tool prints and exits, leaving a child that holds its output open.
    ("leave", ["CPU-4-cores-8-threads", "GPU-1-Card A", "Memory-8GB-total", "Network-1-Ethernet",
               "Storage-1-Disk A"]),
])
def test_probe_ends_tools_and_what_they_started(fake_host, mode, expected):
    import os
    data = fake_host.parent / "data"
    assert str(data) == os.environ["ZORV_FAKE_TOOL_DIR"]
    for key in TOOL_KEYS:
        (data / f"{key}.{mode}").touch()
    c = zorv.ZORVDeviceController()
    start = time.monotonic()
    try:
        assert c.discover_system_devices(zorv.ZORVDeviceControlConfig()) is None
        took = time.monotonic() - start
    finally:
        children = children_of_tools(data)
        running = [pid for pid in children if still_running(pid)]
        for pid in running:
            os.kill(pid, 9)
    assert took < 20
    assert children and running == []
    assert sorted(d.name() for d in c.get_all_devices()) == expected


def test_probe_without_tools(monkeypatch, tmp_path):
    monkeypatch.setenv("PATH", str(tmp_path))
    c = zorv.ZORVDeviceController()
    with pytest.raises(RuntimeError) as e:
        c.discover_system_devices(zorv.ZORVDeviceControlConfig.default_config())
    assert str(e.value) == ("System device discovery failed: Device error: Failed to query CPU info: "
                            "No such file or directory (os error 2)")
    with pytest.raises(TypeError, match="argument 'config'"):
        c.discover_system_devices(None)


def test_settings_records_and_module():
    assert str(zorv.ZORVDiscoveryResult()) == "ZORVDiscoveryResult(discovered: 0, updated: 0, removed: 0, total: 0)"
    r = zorv.ZORVDiscoveryResult.default_result()
    assert r.discovered_devices_impl() == [] and r.removed_devices_impl() == [] and r.total_devices_impl() == 0
    zorv.ZORVDeviceConfig()
    zorv.ZORVDeviceSchedulingConfig.default_config()
    with pytest.raises(TypeError):
        zorv.ZORVDeviceControlModule()


@pytest.mark.parametrize("start,after", [
    (0, 1),
    (4294967294, 4294967295),
    (4294967295, 4294967295),  # counters saturate, never wrap to 0
])
def test_error_count_saturates(start, after):
    d = zorv.ZORVDevice("d", T.CPU)
    m = zorv.ZORVDeviceHealthMetrics()
    m.error_count = start
    d.update_health_metrics(m)
    d.increment_error_count()
    assert d.health_metrics().error_count == after
