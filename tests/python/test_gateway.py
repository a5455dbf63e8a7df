"""Gateway configuration, router, gateway and traffic-protection records."""
import pytest

import zorv

GATEWAY_CLASSES = [
    "ZORVCircuitBreakerState", "ZORVRateLimitStats", "ZORVRateLimitConfig", "ZORVLoadBalancerStrategy",
    "ZORVGateway", "ZORVGatewayConfig", "ZORVRoute", "ZORVCircuitBreaker", "ZORVRouter",
    "ZORVCircuitBreakerMetrics", "ZORVRateLimiter", "ZORVBackendServer", "ZORVCircuitBreakerConfig",
    "ZORVLoadBalancer", "ZORVLoadBalancerServerStats", "ZORVSlidingWindowRateLimiter",
]

DEFAULTS = {
    "listen_address": "0.0.0.0",
    "listen_port": 8080,
    "max_connections": 10000,
    "request_timeout_seconds": 30,
    "enable_rate_limiting": True,
    "enable_circuit_breaker": True,
    "enable_load_balancing": True,
    "cors_enabled": True,
    "cors_origins": ["*"],
    "cors_methods": ["GET", "POST", "PUT", "DELETE", "OPTIONS"],
    "cors_headers": ["Content-Type", "Authorization", "X-Requested-With"],
    "enable_logging": True,
    "log_level": "info",
}


def test_classes_are_registered_in_gateway_and_at_the_top_level():
    for name in GATEWAY_CLASSES:
        assert getattr(zorv.gateway, name) is getattr(zorv, name)
        with pytest.raises(TypeError):
            type("Sub", (getattr(zorv, name),), {})


@pytest.mark.parametrize("name,signature,first", [
    ("ZORVGatewayConfig", "()", "Configuration for the ZORV Gateway.\n\nThis struct defines the configuration "
                                "options for the API gateway, including network settings,\nfeature toggles, "
                                "and CORS configuration."),
    ("ZORVRouter", "()", "Router for managing API routes and matching requests to handlers.\n\n"),
    ("ZORVRoute", "(method, path)", "Represents a single API route with method, path, handler, and middleware."),
    ("ZORVGateway", "()", "Main gateway struct implementing the ZORVModule trait.\n\nThis struct provides the core "
                          "gateway functionality, including request handling,\nrouting, middleware execution, "
                          "rate limiting, and circuit breaking."),
    ("ZORVRateLimitStats", "(current_tokens, total_requests)", "Statistics for rate limiting monitoring."),
    ("ZORVBackendServer", "(id, url)", "Represents a backend server in the load balancer."),
])
def test_class_documentation(name, signature, first):
    cls = getattr(zorv, name)
    assert cls.__text_signature__ == signature
    assert cls.__doc__.startswith(first)


def test_classes_without_constructor_refuse_to_be_called():
    for name in ("ZORVCircuitBreaker", "ZORVRateLimiter", "ZORVSlidingWindowRateLimiter", "ZORVLoadBalancer",
                 "ZORVLoadBalancerServerStats", "ZORVCircuitBreakerState", "ZORVLoadBalancerStrategy"):
        with pytest.raises(TypeError):
            getattr(zorv, name)()
    assert zorv.ZORVCircuitBreakerState.__doc__.startswith("Represents the three states of a circuit breaker.\n\n")


def test_config_defaults_and_property_docs():
    cfg = zorv.ZORVGatewayConfig()
    for field, value in DEFAULTS.items():
        assert getattr(cfg, field) == value, field
    assert zorv.ZORVGatewayConfig.listen_port.__doc__ == "Port to listen on"
    assert zorv.ZORVGatewayConfig.log_level.__doc__ == "Log level for gateway operations"


@pytest.mark.parametrize("address,port", [("127.0.0.1", 9000), ("", 0), ("::1", 65535)])
def test_config_with_address(address, port):
    cfg = zorv.ZORVGatewayConfig.py_new_with_address(address, port)
    assert (cfg.listen_address, cfg.listen_port) == (address, port)
    for field, value in DEFAULTS.items():
        if field not in ("listen_address", "listen_port"):
            assert getattr(cfg, field) == value
    assert zorv.ZORVGatewayConfig.py_new_with_address(listen_port=port, listen_address=address).listen_port == port


@pytest.mark.parametrize("port", [65536, -1])
def test_config_with_address_refuses_ports_out_of_range(port):
    with pytest.raises(OverflowError):
        zorv.ZORVGatewayConfig.py_new_with_address("h", port)
    with pytest.raises(TypeError, match=r"^argument 'listen_address': "):
        zorv.ZORVGatewayConfig.py_new_with_address(1, 80)


def test_config_lists_are_copies_and_refuse_a_plain_str():
    cfg = zorv.ZORVGatewayConfig()
    methods = cfg.cors_methods
    methods.append("PATCH")
    assert len(cfg.cors_methods) == 5
    cfg.cors_methods = ["GET"]
    assert cfg.cors_methods == ["GET"]
    with pytest.raises(TypeError):
        cfg.cors_methods = "GET"
    assert cfg.cors_methods == ["GET"]
    cfg.cors_methods = ("GET",)
    assert cfg.cors_methods == ["GET"]
    with pytest.raises(TypeError):
        cfg.cors_origins = ["*", 1]


def test_config_setters_convert_and_keep_the_value_on_failure():
    cfg = zorv.ZORVGatewayConfig()
    with pytest.raises(OverflowError, match="out of range integral type conversion attempted"):
        cfg.listen_port = 65536
    with pytest.raises(TypeError):
        cfg.enable_logging = 1
    with pytest.raises(TypeError):
        cfg.max_connections = 1.5
    with pytest.raises(AttributeError, match="can't delete attribute"):
        del cfg.log_level
    assert (cfg.listen_port, cfg.enable_logging, cfg.log_level) == (8080, True, "info")
    cfg.listen_port, cfg.max_connections, cfg.log_level, cfg.cors_enabled = 0, 0, "", False
    assert (cfg.listen_port, cfg.max_connections, cfg.log_level, cfg.cors_enabled) == (0, 0, "", False)


def test_router_counts_and_clears():
    r = zorv.ZORVRouter()
    assert r.get_route_count() == 0
    assert r.clear_all_routes() is None
    assert r.get_route_count() == 0
    r.add_get_route("/a")
    r.add_get_route(path="/a")
    assert r.add_custom_route("get", "/a") is None
    assert r.get_route_count() == 3
    for add in (r.add_post_route, r.add_put_route, r.add_delete_route, r.add_patch_route, r.add_options_route):
        assert add("/x") is None
    r.add_custom_route("", "")
    assert r.get_route_count() == 9
    r.clear_all_routes()
    assert r.get_route_count() == 0
    r.add_put_route("/again")
    assert r.get_route_count() == 1


def test_router_argument_errors_add_nothing():
    r = zorv.ZORVRouter()
    with pytest.raises(TypeError, match=r"^argument 'path': "):
        r.add_get_route(None)
    with pytest.raises(TypeError, match=r"^argument 'method': "):
        r.add_custom_route(1, "/a")
    with pytest.raises(TypeError):
        r.add_get_route()
    assert r.get_route_count() == 0
    assert zorv.ZORVRouter.get_route_count.__doc__ == "Gets the number of routes registered in the router"
    assert zorv.ZORVRouter.add_options_route.__doc__ == "Adds an OPTIONS route to the router from Python"


def test_route_and_gateway_expose_nothing():
    route = zorv.ZORVRoute("GET", "/")
    assert not [n for n in dir(route) if not n.startswith("__")]
    gw = zorv.ZORVGateway()
    assert not [n for n in dir(gw) if not n.startswith("__")]
    with pytest.raises(TypeError):
        zorv.ZORVGateway(1)
    with pytest.raises(TypeError, match=r"^argument 'path': "):
        zorv.ZORVRoute("GET", b"/")


def test_rate_limit_config():
    cfg = zorv.ZORVRateLimitConfig()
    assert (cfg.get_requests_per_second(), cfg.get_burst_size(), cfg.get_window_seconds()) == (10, 20, 60)
    cfg = zorv.ZORVRateLimitConfig.py_new_with_values(1, 2, 3)
    assert (cfg.get_requests_per_second(), cfg.get_burst_size(), cfg.get_window_seconds()) == (1, 2, 3)
    with pytest.raises(OverflowError):
        cfg.set_burst_size(4294967296)
    with pytest.raises(TypeError, match=r"^argument 'value': "):
        cfg.set_burst_size("4")
    assert cfg.get_burst_size() == 2
    assert cfg.set_burst_size(0) is None
    cfg.set_requests_per_second(value=4294967295)
    cfg.set_window_seconds(2**64 - 1)
    assert (cfg.get_requests_per_second(), cfg.get_burst_size(), cfg.get_window_seconds()) == (
        4294967295, 0, 2**64 - 1)
    with pytest.raises(TypeError):
        zorv.ZORVRateLimitConfig.py_new_with_values(1, 2)


def test_circuit_breaker_config():
    cfg = zorv.ZORVCircuitBreakerConfig()
    read = lambda c: (c.get_failure_threshold(), c.get_success_threshold(), c.get_timeout_seconds(),
                      c.get_monitoring_period_seconds())
    assert read(cfg) == (5, 3, 60, 30)
    cfg = zorv.ZORVCircuitBreakerConfig.py_new_with_values(0, 0, 0, 0)
    assert read(cfg) == (0, 0, 0, 0)
    cfg.set_failure_threshold(7)
    cfg.set_success_threshold(8)
    cfg.set_timeout_seconds(9)
    cfg.set_monitoring_period_seconds(10)
    assert read(cfg) == (7, 8, 9, 10)
    with pytest.raises(OverflowError):
        cfg.set_failure_threshold(-1)
    assert cfg.get_failure_threshold() == 7


def test_circuit_breaker_metrics_take_any_state_text():
    m = zorv.ZORVCircuitBreakerMetrics("Open", 1, 2, 3, 4)
    assert (m.get_state(), m.get_failure_count(), m.get_success_count(), m.get_consecutive_failures(),
            m.get_consecutive_successes()) == ("Open", 1, 2, 3, 4)
    assert zorv.ZORVCircuitBreakerMetrics("whatever", 0, 0, 0, 0).get_state() == "whatever"
    assert not hasattr(m, "set_state")
    with pytest.raises(TypeError, match=r"^argument 'state': "):
        zorv.ZORVCircuitBreakerMetrics(zorv.ZORVCircuitBreakerState.Open, 0, 0, 0, 0)


def test_rate_limit_stats_property_and_getter_agree():
    s = zorv.ZORVRateLimitStats(5, 7)
    assert (s.current_tokens, s.get_current_tokens(), s.total_requests, s.get_total_requests()) == (5, 5, 7, 7)
    s.current_tokens = 9
    assert (s.current_tokens, s.get_current_tokens()) == (9, 9)
    with pytest.raises(AttributeError, match="can't delete attribute"):
        del s.total_requests
    with pytest.raises(OverflowError):
        s.total_requests = -1
    assert s.total_requests == 7
    assert zorv.ZORVRateLimitStats.current_tokens.__doc__ == "Current number of available tokens in the bucket"
    with pytest.raises(TypeError):
        zorv.ZORVRateLimitStats(5)


def test_backend_server_stores_what_it_is_given():
    s = zorv.ZORVBackendServer("b1", "")
    assert s.set_weight(0) is None
    s.set_max_connections(2**64 - 1)
    s.set_health_check_path("")
    with pytest.raises(OverflowError):
        s.set_weight(2**32)
    with pytest.raises(TypeError, match=r"^argument 'path': "):
        s.set_health_check_path(None)
    assert not [n for n in dir(s) if not n.startswith("__") and not n.startswith("set_")]


@pytest.mark.parametrize("cls,members", [
    ("ZORVCircuitBreakerState", ["Closed", "Open", "HalfOpen"]),
    ("ZORVLoadBalancerStrategy", ["RoundRobin", "WeightedRoundRobin", "LeastConnections", "Random", "IpHash",
                                  "LeastResponseTime", "ConsistentHash"]),
])
def test_enumerations(cls, members):
    enum = getattr(zorv, cls)
    for number, name in enumerate(members):
        member = getattr(enum, name)
        assert int(member) == number
        assert repr(member) == f"{cls}.{name}"
        assert member is getattr(enum, name)
    first, second = getattr(enum, members[0]), getattr(enum, members[1])
    assert first != second and first == first
