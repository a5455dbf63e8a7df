"""find_suitable_device over 10,000 registered devices against a pure-Python
equivalent over the same capabilities.

The devices come from the host probe reading a recorded `wmic` output (the
stand-in tool of the tests, first on PATH), so both sides select among the
same 10,000 network adapters with the same rule: free, meets the required
bandwidth, highest score, first added on ties.
"""
import os
import tempfile

import zorv
from pairs import fail, pair

N = 10_000
ROUNDS = 20  # selections per timed repeat
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def setup_fake_host(tmp):
    bin_dir = os.path.join(tmp, "bin")
    data = os.path.join(tmp, "data")
    os.makedirs(bin_dir)
    os.makedirs(data)
    tool = os.path.join(ROOT, "tests", "support", "fake-host-tool")
    for name in ("wmic", "nvidia-smi"):
        os.symlink(tool, os.path.join(bin_dir, name))
    with open(os.path.join(data, "wmic-cpu.out"), "w") as f:
        f.write("Name=A\nNumberOfCores=4\n")
    with open(os.path.join(data, "wmic-nic.out"), "w") as f:
        for i in range(N):
            f.write(f"Name=nic{i}\nSpeed={(i % 97 + 1) * 100_000_000}\n")
    os.environ["PATH"] = bin_dir + ":" + os.environ["PATH"]
    os.environ["ZORV_FAKE_TOOL_DIR"] = data


class PyDevice:
    __slots__ = ("status", "allocation_id", "bandwidth")

    def __init__(self, bandwidth):
        self.status, self.allocation_id, self.bandwidth = 1, None, bandwidth


def py_find(by_type, kind, required_bandwidth):
    best, best_score = None, 0
    for d in by_type.get(kind, ()):
        if d.status != 1 or d.allocation_id is not None:
            continue
        if required_bandwidth is not None and (d.bandwidth is None or required_bandwidth > d.bandwidth):
            continue
        score = 10000 + (int(d.bandwidth * 20) if d.bandwidth and d.bandwidth > 0 else 0)
        if best is None or score > best_score:
            best, best_score = d, score
    return best


def main():
    with tempfile.TemporaryDirectory() as tmp:
        setup_fake_host(tmp)
        controller = zorv.ZORVDeviceController()
        controller.discover_system_devices(zorv.ZORVDeviceControlConfig())
    devices = controller.get_devices_by_type(zorv.ZORVDeviceType.Network)
    if len(devices) != N:
        fail(f"device_bench: expected {N} network devices, got {len(devices)}")
    by_type = {"Network": [PyDevice(d.capabilities().get_bandwidth_gbps()) for d in devices]}
    kind = zorv.ZORVDeviceType.Network
    req = zorv.ZORVDeviceCapabilities().with_bandwidth_gbps(5.0)
    ours = controller.find_suitable_device(kind, req)
    theirs = py_find(by_type, "Network", 5.0)
    if ours.capabilities().get_bandwidth_gbps() != theirs.bandwidth:
        fail("device_bench: the two selections differ")

    def ours_n(n):
        for _ in range(n):
            controller.find_suitable_device(kind, req)

    def theirs_n(n):
        for _ in range(n):
            py_find(by_type, "Network", 5.0)

    print(pair("device_find_suitable_10k_vs_python", ours_n, theirs_n, ROUNDS))


if __name__ == "__main__":
    main()
