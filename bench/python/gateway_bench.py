"""Traffic-route lookup over 10,000 routes against a pure-Python equivalent.

Both sides keep 10,000 routes filed under 1,000 source services (10 each) and
answer `get_traffic_routes(service)` the same way: refuse when disabled, take
the table's lock, find the service and hand back a snapshot of its routes,
oldest first, in a new list that later changes to the table never reach.
The headline anchor is the plain lookup a Python user would write: a new list
of the stored route objects. Ours hands back new objects that share the
stored routes, which cannot be changed from Python. The `_deepcopy` row keeps
the stricter anchor that deep-copies each route (name, source, destination,
match criteria with its two tables, the action's destination list), since
Python route objects can be changed: it shows what such isolation costs.

Run: PYTHONPATH=<build>/lib:bench/python /usr/bin/python3 bench/python/gateway_bench.py
"""
import os
import threading

import zorv
from pairs import fail, pair

ROUTES = 10_000
SERVICES = 1_000
ROUNDS = int(os.environ.get("GATEWAY_BENCH_ROUNDS", "2000"))


class PyMatchCriteria:
    __slots__ = ("path_prefix", "method", "headers", "query_params")

    def __init__(self, path_prefix=None, method=None, headers=None, query_params=None):
        self.path_prefix, self.method = path_prefix, method
        self.headers = dict(headers or {})
        self.query_params = dict(query_params or {})

    def copy(self):
        return PyMatchCriteria(self.path_prefix, self.method, self.headers, self.query_params)


class PyRouteAction:
    __slots__ = ("destinations",)

    def __init__(self, destinations=()):
        self.destinations = list(destinations)

    def copy(self):
        return PyRouteAction(self.destinations)


class PyTrafficRoute:
    __slots__ = ("name", "source_service", "destination_service", "match_criteria", "action",
                 "retry_policy", "fault_injection", "timeout")

    def __init__(self, name, source_service, destination_service, criteria=None, action=None):
        self.name, self.source_service, self.destination_service = name, source_service, destination_service
        self.match_criteria = criteria or PyMatchCriteria()
        self.action = action or PyRouteAction()
        self.retry_policy = self.fault_injection = self.timeout = None

    def copy(self):
        return PyTrafficRoute(self.name, self.source_service, self.destination_service,
                              self.match_criteria.copy(), self.action.copy())


class PyTrafficManager:
    def __init__(self, enabled):
        self.enabled = enabled
        self.lock = threading.Lock()
        self.routes = {}

    def add_traffic_route(self, route):
        if not self.enabled:
            raise RuntimeError("Failed to add traffic route: Service mesh error: Traffic management is disabled")
        with self.lock:
            self.routes.setdefault(route.source_service, []).append(route.copy())

    def get_traffic_routes(self, service_name):
        if not self.enabled:
            raise RuntimeError("Failed to get traffic routes: Service mesh error: Traffic management is disabled")
        with self.lock:
            return list(self.routes.get(service_name, ()))

    def get_traffic_routes_copied(self, service_name):
        if not self.enabled:
            raise RuntimeError("Failed to get traffic routes: Service mesh error: Traffic management is disabled")
        with self.lock:
            return [r.copy() for r in self.routes.get(service_name, ())]


def main():
    names = [f"service-{i}" for i in range(SERVICES)]
    ours, theirs = zorv.ZORVTrafficManager(True), PyTrafficManager(True)
    for i in range(ROUTES):
        source = names[i % SERVICES]
        ours.add_traffic_route(zorv.ZORVTrafficRoute(f"route-{i}", source, f"dest-{i}"))
        theirs.add_traffic_route(PyTrafficRoute(f"route-{i}", source, f"dest-{i}"))
    a = [r.get_name() for r in ours.get_traffic_routes(names[7])]
    b = [r.name for r in theirs.get_traffic_routes(names[7])]
    c = [r.name for r in theirs.get_traffic_routes_copied(names[7])]
    if a != b or a != c or len(a) != ROUTES // SERVICES:
        fail("the two lookups differ")

    def run_ours(n):
        get = ours.get_traffic_routes
        for i in range(n):
            get(names[i % SERVICES])

    def run_theirs(n):
        get = theirs.get_traffic_routes
        for i in range(n):
            get(names[i % SERVICES])

    def run_theirs_copied(n):
        get = theirs.get_traffic_routes_copied
        for i in range(n):
            get(names[i % SERVICES])

    print(pair("traffic_route_lookup_10k_vs_python_list", run_ours, run_theirs, ROUNDS))
    print(pair("traffic_route_lookup_10k_vs_python_deepcopy", run_ours, run_theirs_copied, ROUNDS))


if __name__ == "__main__":
    main()
