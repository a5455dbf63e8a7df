"""ZORVMethodCall, ZORVMethodResponse, ZORVModuleEndpoint and the bare module-RPC classes."""
import socket
import uuid

import pytest

import zorv
from grpc_port import PORT, holding_fixed_port


def test_top_level_only():
    for name in ["ZORVModuleRPC", "ZORVModuleClient", "ZORVModuleEndpoint", "ZORVMethodCall", "ZORVMethodResponse"]:
        assert hasattr(zorv, name)
        assert not hasattr(zorv.protocol, name)


def test_endpoint():
    e = zorv.ZORVModuleEndpoint("mod_a")
    assert e.get_module_name() == "mod_a"
    assert e.list_methods() == []
    assert zorv.ZORVModuleEndpoint(module_name="").get_module_name() == ""
    assert zorv.ZORVModuleEndpoint.__text_signature__ == "(module_name)"


@pytest.mark.parametrize("params", [b"\x01\x02", bytearray(b"\x01\x02"), [1, 2], (1, 2)])
def test_method_call_params(params):
    assert type(zorv.ZORVMethodCall("m", params)).__name__ == "ZORVMethodCall"
    zorv.ZORVMethodCall(method_name="", params=params)


@pytest.mark.parametrize("params, exc", [([256], OverflowError), ([-1], OverflowError), ("ab", TypeError),
                                         (5, TypeError)])
def test_method_call_refusals(params, exc):
    with pytest.raises(exc):
        zorv.ZORVMethodCall("m", params)


def test_method_call_str_params_names_the_argument():
    with pytest.raises(TypeError, match="argument 'params'"):
        zorv.ZORVMethodCall("m", "ab")
    with pytest.raises(TypeError, match="argument 'method_name'"):
        zorv.ZORVMethodCall(1, b"")


def test_response_and_bare_classes():
    zorv.ZORVMethodResponse()
    with pytest.raises(TypeError):
        zorv.ZORVMethodResponse(1)
    for cls in (zorv.ZORVModuleRPC, zorv.ZORVModuleClient):
        with pytest.raises(TypeError):
            cls()


def test_list_methods_from_a_runtime_thread_is_refused():
    endpoint = zorv.ZORVModuleEndpoint("m")
    seen = []
    server = zorv.ZORVGrpcServerPy()
    token = uuid.uuid4().hex

    def handler(method, data):
        if method != token:
            return b""  # not our request: only ours is judged
        try:
            endpoint.list_methods()
        except BaseException as e:
            seen.append((type(e).__name__, str(e)))
        return b"done"

    # A gRPC handler runs on a thread that drives the server's asynchronous work.
    server.register("s", handler)
    with holding_fixed_port():
        server.start()
        try:
            with socket.create_connection(("127.0.0.1", PORT), timeout=60) as sock:
                sock.sendall(b":path /s/%s\r\n\r\n" % token.encode())
                reply = b""
                while b"done" not in reply:  # the handler has returned
                    chunk = sock.recv(1000)
                    assert chunk, reply
                    reply += chunk
        finally:
            server.stop()
    assert seen == [("PanicException", "Cannot block the current thread from within a runtime. This happens because "
                     "a function attempted to block the current thread while the thread is being used to drive "
                     "asynchronous tasks.")]
