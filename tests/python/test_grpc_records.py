"""ZORVGrpcConfig, ZORVGrpcStats and ZORVGrpcServiceRegistryPy, and their place in the module."""
import gc
import weakref

import pytest

import zorv
from zorv import grpc as zgrpc


def test_grpc_submodule_order():
    names = [n for n in dir(zgrpc) if n.startswith("ZORV")]
    assert set(names) == {"ZORVGrpcConfig", "ZORVGrpcStats", "ZORVGrpcServiceRegistryPy", "ZORVGrpcServerPy",
                          "ZORVGrpcClientPy"}
    for n in names:
        assert getattr(zgrpc, n) is getattr(zorv, n)


@pytest.mark.parametrize("cls, signature", [
    (zorv.ZORVGrpcConfig, "()"),
    (zorv.ZORVGrpcServiceRegistryPy, "()"),
    (zorv.ZORVGrpcServerPy, "()"),
    (zorv.ZORVGrpcClientPy, "(endpoint)"),
])
def test_text_signatures(cls, signature):
    assert cls.__text_signature__ == signature
    assert not cls.__doc__


def test_config_defaults_and_fields():
    c = zorv.ZORVGrpcConfig()
    assert (c.addr, c.port, c.max_concurrent_requests, c.enable_tls, c.cert_path, c.key_path) == (
        "127.0.0.1", 50051, 100, False, None, None)
    c.port = 65535
    c.addr = "::1"
    c.enable_tls = True
    c.cert_path = "/c.pem"
    c.max_concurrent_requests = 4294967295
    assert (c.port, c.addr, c.enable_tls, c.cert_path, c.max_concurrent_requests) == (
        65535, "::1", True, "/c.pem", 4294967295)
    c.cert_path = None
    assert c.cert_path is None


@pytest.mark.parametrize("field, value, exc", [
    ("port", 65536, OverflowError), ("port", -1, OverflowError), ("port", "1", TypeError),
    ("max_concurrent_requests", 2 ** 32, OverflowError), ("addr", 1, TypeError), ("enable_tls", 1, TypeError),
    ("key_path", 3, TypeError),
])
def test_config_refusals_keep_the_value(field, value, exc):
    c = zorv.ZORVGrpcConfig()
    before = getattr(c, field)
    with pytest.raises(exc):
        setattr(c, field, value)
    assert getattr(c, field) == before


def test_config_overflow_text_and_delete():
    c = zorv.ZORVGrpcConfig()
    with pytest.raises(OverflowError, match="out of range integral type conversion attempted"):
        c.port = 65536
    with pytest.raises(AttributeError, match="can't delete attribute"):
        del c.port
    assert c.port == 50051


def test_stats_cannot_be_created():
    with pytest.raises(TypeError):
        zorv.ZORVGrpcStats()
    s = zorv.ZORVGrpcServerPy().get_stats()
    with pytest.raises(AttributeError):
        s.requests_received = 1


def test_registry_register_and_list():
    r = zorv.ZORVGrpcServiceRegistryPy()
    assert r.list_services() == []
    r.register("Echo", lambda m, d: d)
    r.register(service_name="Echo", handler=lambda m, d: b"2")
    r.register("echo", 5)  # not examined until a request comes
    r.register("", None)
    assert sorted(r.list_services()) == ["", "Echo", "echo"]
    with pytest.raises(TypeError, match="argument 'service_name'"):
        r.register(b"x", None)
    with pytest.raises(TypeError):
        r.register("x")


def test_registry_cycle_is_collected():
    r = zorv.ZORVGrpcServiceRegistryPy()

    class H:
        pass

    h = H()
    h.registry = r
    r.register("h", h)
    alive = weakref.ref(h)
    del h, r
    gc.collect()
    assert alive() is None
