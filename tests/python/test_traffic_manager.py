"""Traffic routes, route actions, the mesh's policy records and ZORVTrafficManager."""
import threading

import pytest

import zorv

A = zorv.ZORVRouteAction
DISABLED = "Service mesh error: Traffic management is disabled"


def route(name, source="orders", destination="billing"):
    return zorv.ZORVTrafficRoute(name, source, destination)


def names(routes):
    return [r.get_name() for r in routes]


def test_classes_are_registered_and_variants_are_not():
    for name in ("ZORVTrafficManager", "ZORVTrafficRoute", "ZORVMatchCriteria", "ZORVRouteAction",
                 "ZORVWeightedDestination"):
        assert getattr(zorv.service_mesh, name) is getattr(zorv, name)
    for variant in ("Route", "Redirect", "DirectResponse"):
        cls = getattr(A, variant)
        assert cls.__name__ == "ZORVRouteAction_" + variant
        assert issubclass(cls, A)
        assert not hasattr(zorv, cls.__name__) and not hasattr(zorv.service_mesh, cls.__name__)
    assert zorv.ZORVTrafficRoute.__text_signature__ == "(name, source_service, destination_service)"
    assert zorv.ZORVTrafficManager.__text_signature__ == "(enabled)"
    assert zorv.ZORVTrafficManager.get_traffic_routes.__doc__ == "Get traffic routes from Python"
    type("Sub", (A,), {})
    for name in ("ZORVTrafficManager", "ZORVTrafficRoute", "ZORVMatchCriteria", "ZORVWeightedDestination"):
        with pytest.raises(TypeError):
            type("Sub", (getattr(zorv, name),), {})


def test_route_and_criteria_values():
    r = zorv.ZORVTrafficRoute("", "", "")
    assert (r.get_name(), r.get_source_service(), r.get_destination_service()) == ("", "", "")
    r = route("n", "a", "b")
    assert (r.get_name(), r.get_source_service(), r.get_destination_service()) == ("n", "a", "b")
    c = zorv.ZORVMatchCriteria()
    assert c.get_path_prefix() is None and c.get_method() is None
    with pytest.raises(TypeError, match=r"^argument 'source_service': "):
        zorv.ZORVTrafficRoute("n", 1, "b")


@pytest.mark.parametrize("weight", [0, 4294967295])
def test_weighted_destination_accepts_the_full_range(weight):
    d = zorv.ZORVWeightedDestination("svc", weight)
    assert (d.get_service(), d.get_weight()) == ("svc", weight)


@pytest.mark.parametrize("weight,error", [(4294967296, OverflowError), (-1, OverflowError), (2.0, TypeError)])
def test_weighted_destination_refuses(weight, error):
    with pytest.raises(error):
        zorv.ZORVWeightedDestination("svc", weight)


def test_route_variant_is_a_one_tuple_of_copies():
    dests = [zorv.ZORVWeightedDestination("a", 1), zorv.ZORVWeightedDestination("b", 2)]
    action = A.Route(dests)
    dests.append(zorv.ZORVWeightedDestination("c", 3))
    assert len(action) == 1
    first, second = action._0, action[0]
    assert first is not second
    assert [(d.get_service(), d.get_weight()) for d in first] == [("a", 1), ("b", 2)]
    first.clear()
    assert len(action._0) == 2
    empty = A.Route(_0=())
    assert (len(empty), empty[0], empty._0) == (1, [], [])
    with pytest.raises(IndexError, match="^tuple index out of range$"):
        empty[1]
    with pytest.raises(AttributeError):
        empty._0 = []


@pytest.mark.parametrize("value,error", [("ab", TypeError), ([1], TypeError), (5, TypeError)])
def test_route_variant_refuses(value, error):
    with pytest.raises(error, match=r"^argument '_0': "):
        A.Route(value)


def test_direct_response_and_redirect():
    d = A.DirectResponse(204, "")
    assert (len(d), d[0], d[1], d._0, d._1) == (2, 204, "", 204, "")
    with pytest.raises(IndexError, match="^tuple index out of range$"):
        d[2]
    for status in (65536, -1):
        with pytest.raises(OverflowError):
            A.DirectResponse(status, "x")
    r = A.Redirect("/elsewhere")
    assert (len(r), r[0], r._0) == (1, "/elsewhere", "/elsewhere")
    assert isinstance(r, A)
    with pytest.raises(TypeError):
        A()
    assert A.DirectResponse.__match_args__ == ("_0", "_1")
    assert A.Route.__match_args__ == ("_0",) and A.Redirect.__match_args__ == ("_0",)


@pytest.mark.parametrize("value", [A.Route([]), A.Redirect("x"), A.DirectResponse(1, "y")])
def test_negative_index_fails_in_the_conversion(value):
    with pytest.raises(OverflowError):
        value[-1]


def test_pattern_matching_binds_fields_by_position():
    def describe(action):
        match action:
            case A.DirectResponse(status, body):
                return f"direct {status} {body!r}"
            case A.Redirect(target):
                return f"redirect {target}"
            case A.Route(dests):
                return f"route {len(dests)}"
    assert describe(A.DirectResponse(503, "down")) == "direct 503 'down'"
    assert describe(A.Redirect("/b")) == "redirect /b"
    assert describe(A.Route([zorv.ZORVWeightedDestination("s", 1)])) == "route 1"


def test_mesh_policy_forms_are_not_the_module_classes():
    assert zorv.ZORVCircuitBreakerConfig().get_failure_threshold() == 5  # the gateway form
    manager = zorv.ZORVTrafficManager(True)
    with pytest.raises(TypeError, match=r"^argument 'config': "):
        manager.set_rate_limit_config("svc", zorv.ZORVRateLimitConfig())
    with pytest.raises(TypeError, match=r"^argument 'config': "):
        manager.set_circuit_breaker_config("svc", zorv.ZORVCircuitBreakerConfig())
    with pytest.raises(TypeError, match=r"^argument 'config': "):
        manager.set_circuit_breaker_config("svc", None)


def test_constructor_takes_a_bool_only():
    zorv.ZORVTrafficManager(True)
    zorv.ZORVTrafficManager(enabled=False)
    for value in (1, None, "yes"):
        with pytest.raises(TypeError, match=r"^argument 'enabled': "):
            zorv.ZORVTrafficManager(value)
    with pytest.raises(TypeError):
        zorv.ZORVTrafficManager()


@pytest.mark.parametrize("call,template", [
    (lambda m: m.add_traffic_route(route("a")), "Failed to add traffic route: "),
    (lambda m: m.get_traffic_routes("orders"), "Failed to get traffic routes: "),
    (lambda m: m.remove_traffic_route("orders", "a"), "Failed to remove traffic route: "),
])
def test_disabled_manager_refuses_every_operation(call, template):
    manager = zorv.ZORVTrafficManager(False)
    with pytest.raises(RuntimeError) as info:
        call(manager)
    assert str(info.value) == template + DISABLED


def test_argument_errors_come_before_the_switch():
    manager = zorv.ZORVTrafficManager(False)
    with pytest.raises(TypeError, match=r"^argument 'service_name': "):
        manager.get_traffic_routes(None)
    with pytest.raises(TypeError, match=r"^argument 'route': "):
        manager.add_traffic_route(zorv.ZORVMatchCriteria())
    with pytest.raises(TypeError, match=r"^argument 'route_name': "):
        manager.remove_traffic_route("a", 1)


def test_routes_are_filed_under_their_source_in_order():
    manager = zorv.ZORVTrafficManager(True)
    assert manager.get_traffic_routes("never") == []
    assert manager.add_traffic_route(route("r1")) is None
    manager.add_traffic_route(route=route("r2"))
    manager.add_traffic_route(route("r1"))
    assert names(manager.get_traffic_routes("orders")) == ["r1", "r2", "r1"]
    assert manager.get_traffic_routes("billing") == []
    assert manager.get_traffic_routes("Orders") == []

    class Name(str):
        pass
    assert names(manager.get_traffic_routes(service_name=Name("orders"))) == ["r1", "r2", "r1"]


def test_returned_routes_are_new_objects():
    manager = zorv.ZORVTrafficManager(True)
    added = route("r1")
    manager.add_traffic_route(added)
    first, second = manager.get_traffic_routes("orders"), manager.get_traffic_routes("orders")
    assert first[0] is not added and first[0] is not second[0]
    assert names(first) == names(second) == ["r1"]


def test_returned_routes_outlive_changes_and_the_manager():
    manager = zorv.ZORVTrafficManager(True)
    for n in ("a", "b"):
        manager.add_traffic_route(route(n))
    before = manager.get_traffic_routes("orders")
    manager.remove_traffic_route("orders", "a")
    manager.add_traffic_route(route("c", destination="stock"))
    after = manager.get_traffic_routes("orders")
    del manager
    assert [(r.get_name(), r.get_destination_service()) for r in before] == [("a", "billing"), ("b", "billing")]
    assert [(r.get_name(), r.get_destination_service()) for r in after] == [("b", "billing"), ("c", "stock")]


def test_remove_takes_every_route_of_the_name_under_that_source_only():
    manager = zorv.ZORVTrafficManager(True)
    for n in ("a", "b", "a", "c"):
        manager.add_traffic_route(route(n))
    assert manager.remove_traffic_route("billing", "b") is None
    assert manager.remove_traffic_route("orders", "missing") is None
    assert names(manager.get_traffic_routes("orders")) == ["a", "b", "a", "c"]
    assert manager.remove_traffic_route("orders", "a") is None
    assert manager.remove_traffic_route("orders", "a") is None
    assert names(manager.get_traffic_routes("orders")) == ["b", "c"]
    manager.remove_traffic_route(source_service="orders", route_name="b")
    manager.remove_traffic_route("orders", "c")
    assert manager.get_traffic_routes("orders") == []
    manager.add_traffic_route(route("fresh"))
    assert names(manager.get_traffic_routes("orders")) == ["fresh"]


def test_managers_share_no_tables():
    one, two = zorv.ZORVTrafficManager(True), zorv.ZORVTrafficManager(True)
    one.add_traffic_route(route("r"))
    assert two.get_traffic_routes("orders") == []


def test_calls_from_several_threads_all_land():
    manager = zorv.ZORVTrafficManager(True)

    def add(i):
        for j in range(50):
            manager.add_traffic_route(route(f"{i}-{j}"))

    threads = [threading.Thread(target=add, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert sorted(names(manager.get_traffic_routes("orders"))) == sorted(
        f"{i}-{j}" for i in range(4) for j in range(50))
