"""Service discovery over 10,000 registered endpoints against a pure-Python
equivalent.

Both sides keep a registry of endpoint records (service name, endpoint text,
weight, metadata, health, last health check) under one lock and a discovery
cache under another, and answer `discover_service(name)` the same way: refuse
when discovery is off, answer from a cache entry younger than 30 s with new
copies of its records, else filter the service's Healthy records, store them
in the cache and hand back new copies. Rows:
  - spread: 10,000 endpoints under 1,000 services, four in five healthy;
    discoveries walk the services (from the cache after the first pass);
  - one service: all 10,000 endpoints under one service, each discovery
    hands back 10,000 copies.

The library's module gives Python no mesh configuration, so the mesh comes
from the test-only module _zorv_mesh_probe (built with the tests): the same
mesh code behind its own copy of the classes, health checks off.

Run: PYTHONPATH=<build>/lib:<build>/tests/python-support:bench/python /usr/bin/python3 bench/python/service_mesh_bench.py
"""
import os
import sys
import threading
import time

from pairs import fail, pair

build = os.environ.get("ZORV_BUILD_DIR")
if build:
    sys.path.insert(0, os.path.join(build, "tests", "python-support"))
try:
    import _zorv_mesh_probe as probe
except ImportError as e:
    fail(f"the test-only module _zorv_mesh_probe is missing ({e}); build the tests first")

ENDPOINTS = 10_000
SERVICES = 1_000
CACHE_TTL = 30.0


class PyEndpoint:
    __slots__ = ("service_name", "endpoint", "weight", "metadata", "health_status", "last_health_check")

    def __init__(self, service_name, endpoint, weight, metadata=None, health_status=2, last_health_check=None):
        self.service_name, self.endpoint, self.weight = service_name, endpoint, weight
        self.metadata = dict(metadata or {})
        self.health_status = health_status
        self.last_health_check = time.time() if last_health_check is None else last_health_check

    def copy(self):
        return PyEndpoint(self.service_name, self.endpoint, self.weight, self.metadata, self.health_status,
                          self.last_health_check)


class PyMesh:
    def __init__(self):
        self.enable_service_discovery = True
        self.services = {}
        self.services_lock = threading.Lock()
        self.cache = {}
        self.cache_lock = threading.Lock()

    def register_service(self, name, endpoint, weight):
        if not name:
            raise RuntimeError("Service name cannot be empty")
        if not endpoint:
            raise RuntimeError("Endpoint cannot be empty")
        if weight == 0:
            raise RuntimeError("Weight must be greater than zero")
        record = PyEndpoint(name, endpoint, weight)
        with self.services_lock:
            self.services.setdefault(name, []).append(record)

    def update_service_health(self, name, endpoint, healthy):
        with self.services_lock:
            for e in self.services.get(name, ()):
                if e.endpoint == endpoint:
                    e.health_status = 0 if healthy else 1
                    e.last_health_check = time.time()
                    return

    def discover_service(self, name):
        if not self.enable_service_discovery:
            raise RuntimeError("Service discovery is disabled")
        with self.cache_lock:
            entry = self.cache.get(name)
            if entry is not None and time.monotonic() < entry[1]:
                return [e.copy() for e in entry[0]]
        with self.services_lock:
            records = self.services.get(name)
            if records is None:
                raise RuntimeError(f"Service '{name}' not found")
            healthy = [e.copy() for e in records if e.health_status == 0]
            if not healthy:
                raise RuntimeError(f"No healthy endpoints for service '{name}'")
            with self.cache_lock:
                self.cache[name] = ([e.copy() for e in healthy], time.monotonic() + CACHE_TTL)
        return healthy


def fill(mesh, services):
    per = ENDPOINTS // services
    names = [f"svc-{s}" for s in range(services)]
    for s, name in enumerate(names):
        for i in range(per):
            endpoint = f"127.0.0.1:{10000 + i}"
            mesh.register_service(name, endpoint, 1 + i)
            mesh.update_service_health(name, endpoint, services == 1 or i % 5 != 4)
    return names


def discover_round_robin(mesh, names):
    count = len(names)

    def run(n):
        for k in range(n):
            mesh.discover_service(names[k % count])
    return run


def main():
    ours = probe.ZORVServiceMesh(probe.ZORVMeshProbe.config(enable_health_check=False))
    anchor = PyMesh()
    names = fill(ours, SERVICES)
    fill(anchor, SERVICES)
    got = ours.discover_service(names[0])
    want = anchor.discover_service(names[0])
    if [(e.endpoint, e.weight) for e in got] != [(e.endpoint, e.weight) for e in want] or len(got) != 8:
        fail("the two sides discover different endpoints")
    print(pair("service_mesh_discover_spread_10k", discover_round_robin(ours, names),
               discover_round_robin(anchor, names), 20_000))

    ours_one = probe.ZORVServiceMesh(probe.ZORVMeshProbe.config(enable_health_check=False))
    anchor_one = PyMesh()
    one = fill(ours_one, 1)
    fill(anchor_one, 1)
    if len(ours_one.discover_service(one[0])) != ENDPOINTS or len(anchor_one.discover_service(one[0])) != ENDPOINTS:
        fail("the one-service registries differ")
    print(pair("service_mesh_discover_one_service_10k", discover_round_robin(ours_one, one),
               discover_round_robin(anchor_one, one), 20))


if __name__ == "__main__":
    main()
