"""WebSocket records, events, handler and the Python session manager."""
import gc

import pytest

import zorv

WS_CLASSES = [
    "ZORVWSServerConfig", "ZORVWSEvent", "ZORVWSSessionInfo", "ZORVWSServerStats", "ZORVWSPythonHandler",
    "ZORVWSSessionManagerPy", "ZORVWSServerPy", "ZORVWSClientConfig", "ZORVWSClientStats", "ZORVWSClientPy",
]


def test_classes_are_registered_in_ws_and_at_the_top_level():
    for name in WS_CLASSES:
        assert getattr(zorv.ws, name) is getattr(zorv, name)
        assert getattr(zorv, name).__module__ == "builtins"
    for variant in ("Connected", "Disconnected", "Message", "Error"):
        assert not hasattr(zorv, "ZORVWSEvent_" + variant)
        assert not hasattr(zorv.ws, "ZORVWSEvent_" + variant)


@pytest.mark.parametrize("name,signature", [
    ("ZORVWSServerConfig", "()"),
    ("ZORVWSServerPy", "(config)"),
    ("ZORVWSSessionManagerPy", "(max_connections)"),
    ("ZORVWSPythonHandler", "(on_connect, on_disconnect, on_message, on_error)"),
    ("ZORVWSClientConfig", "()"),
    ("ZORVWSClientPy", "(server_url)"),
])
def test_constructors_show_their_signature(name, signature):
    assert getattr(zorv, name).__text_signature__ == signature


@pytest.mark.parametrize("name", ["ZORVWSServerStats", "ZORVWSSessionInfo", "ZORVWSClientStats", "ZORVWSEvent"])
def test_records_without_constructor(name):
    cls = getattr(zorv, name)
    assert cls.__doc__ is None
    with pytest.raises(TypeError):
        cls()


@pytest.mark.parametrize("name", [n for n in WS_CLASSES if n != "ZORVWSEvent"])
def test_only_the_event_class_can_be_subclassed(name):
    with pytest.raises(TypeError):
        type("Sub", (getattr(zorv, name),), {})


def test_server_config_defaults_setters_and_their_errors():
    cfg = zorv.ZORVWSServerConfig()
    assert (cfg.addr, cfg.port) == ("127.0.0.1", 8080)
    for hidden in ("max_connections", "heartbeat_interval", "heartbeat_timeout", "max_message_size", "reserved_limit"):
        assert not hasattr(cfg, hidden)
    with pytest.raises(OverflowError, match="out of range integral type conversion attempted"):
        cfg.port = 70000
    with pytest.raises(OverflowError):
        cfg.port = -1
    with pytest.raises(TypeError, match=r"^argument 'val': "):
        cfg.port = "80"
    with pytest.raises(TypeError, match=r"^argument 'val': 'int' object cannot be cast as 'str'$"):
        cfg.addr = 1
    assert cfg.port == 8080
    for attr in ("addr", "port"):
        with pytest.raises(AttributeError, match="can't delete attribute"):
            delattr(cfg, attr)
    cfg.addr, cfg.port = "[::1]", 0
    assert (cfg.addr, cfg.port) == ("[::1]", 0)


def test_event_variants():
    E = zorv.ZORVWSEvent
    connected = E.Connected("a")
    assert isinstance(connected, E.Connected) and isinstance(connected, E)
    assert type(connected).__name__ == "ZORVWSEvent_Connected"
    assert connected.session_id == "a"
    assert E.Disconnected(session_id="b").session_id == "b"
    message = E.Message("s", [104, 105])
    assert message.data == b"hi"
    assert E.Message("s", bytearray(b"xy")).data == b"xy"
    error = E.Error("s", "boom")
    assert (error.session_id, error.message) == ("s", "boom")
    assert E.Connected.__match_args__ == ("session_id",)
    assert E.Disconnected.__match_args__ == ("session_id",)
    assert E.Message.__match_args__ == ("session_id", "data")
    assert E.Error.__match_args__ == ("session_id", "message")
    match message:
        case E.Message(sid, data):
            assert (sid, data) == ("s", b"hi")
        case _:
            pytest.fail("no match")
    with pytest.raises(TypeError, match=r"^argument 'data': Can't extract `str` to `Vec`$"):
        E.Message("s", "hi")
    with pytest.raises(OverflowError):
        E.Message("s", [256])
    with pytest.raises(TypeError, match=r"^argument 'session_id': "):
        E.Connected(1)
    with pytest.raises(AttributeError):
        connected.session_id = "x"
    with pytest.raises(TypeError):
        type("Sub", (E.Connected,), {})
    type("Sub", (E,), {})  # the base may be subclassed


def test_python_handler_keeps_its_objects_and_breaks_cycles():
    handler = zorv.ZORVWSPythonHandler(None, None, None, None)
    assert not hasattr(handler, "on_connect")
    zorv.ZORVWSPythonHandler(on_connect=1, on_disconnect="x", on_message=print, on_error=[])
    with pytest.raises(TypeError):
        zorv.ZORVWSPythonHandler(None, None, None)

    freed = []

    class Callback:
        def __del__(self):
            freed.append(True)

    cb = Callback()
    cb.handler = zorv.ZORVWSPythonHandler(cb, None, None, None)  # a reference cycle
    del cb
    gc.collect()
    assert freed == [True]


def test_python_session_manager_is_empty_and_stays_so():
    m = zorv.ZORVWSSessionManagerPy(10)
    assert m.get_session_count() == 0
    assert m.get_all_sessions() == []
    assert m.broadcast(b"data") == 0
    assert m.broadcast([1, 2, 3]) == 0
    zorv.ZORVWSSessionManagerPy(max_connections=2**64 - 1)
    with pytest.raises(OverflowError):
        zorv.ZORVWSSessionManagerPy(-1)
    with pytest.raises(TypeError, match=r"^argument 'max_connections': "):
        zorv.ZORVWSSessionManagerPy("10")
    with pytest.raises(TypeError, match=r"^argument 'data': Can't extract `str` to `Vec`$"):
        m.broadcast("data")
    names = [n for n in vars(zorv.ZORVWSSessionManagerPy) if not n.startswith("_")]
    assert names == ["get_session_count", "get_all_sessions", "broadcast"]
