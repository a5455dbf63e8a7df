"""The protocol enumerations, frame classes and ZORVProtocolManager."""
import json
import threading

import pytest

import zorv
from zorv import protocol

ENUMS = {
    "ZORVFrameType": (["Data", "Control", "Heartbeat", "Ack", "Error"], "Frame type enumeration"),
    "ZORVProtocolType": (["Global", "Private"], "Protocol type enumeration"),
    "ZORVSecurityLevel": (["None", "Standard", "High", "Military"], "Security level"),
    "ZORVProtocolHealth": (["Healthy", "Degraded", "Unhealthy", "Unknown"], "Protocol health status"),
    "ZORVProtocolStatus": (["Inactive", "Initializing", "Ready", "Error"], "Protocol status"),
    "ZORVConnectionState": (["Disconnected", "Connecting", "Connected", "Disconnecting"], "Connection state"),
}

BARE = {
    "ZORVFrame": "Protocol frame", "ZORVFrameHeader": "Frame header", "ZORVProtocolStats": "Protocol statistics",
    "ZORVConnectionInfo": "Connection information", "ZORVProtocolConfig": "Protocol configuration",
    "ZORVMessageFlags": "Message flags for protocol messages", "ZORVConnectionStats": "Connection statistics",
}


def test_protocol_submodule_order():
    assert [n for n in protocol.__dict__ if n.startswith("ZORV")] == [
        "ZORVProtocolManager", "ZORVProtocolType", "ZORVProtocolConfig", "ZORVProtocolStatus", "ZORVProtocolStats",
        "ZORVConnectionState", "ZORVConnectionStats", "ZORVProtocolHealth", "ZORVFrame", "ZORVFrameHeader",
        "ZORVFrameType", "ZORVConnectionInfo", "ZORVMessageFlags", "ZORVSecurityLevel", "ZORVFrameParser",
        "ZORVFrameBuilder"]


@pytest.mark.parametrize("name", ENUMS)
def test_enumeration_values(name):
    cls = getattr(zorv, name)
    members, doc = ENUMS[name]
    assert cls.__doc__ == doc
    for number, member in enumerate(members):
        value = getattr(cls, member)
        assert repr(value) == f"{name}.{member}" == str(value)
        assert int(value) == number
        assert getattr(cls, member) is value
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


def test_enumeration_identity_not_equality():
    ack = zorv.ZORVFrameType.Ack
    assert ack != 3 and int(ack) == 3
    returned = zorv.ZORVProtocolManager().default_protocol_py
    assert repr(returned) == "ZORVProtocolType.Global"
    assert returned != zorv.ZORVProtocolType.Global and int(returned) == int(zorv.ZORVProtocolType.Global)
    assert repr(getattr(zorv.ZORVSecurityLevel, "None")) == "ZORVSecurityLevel.None"


@pytest.mark.parametrize("name", list(BARE) + ["ZORVFrameBuilder", "ZORVFrameParser"])
def test_bare_classes_cannot_be_created(name):
    with pytest.raises(TypeError):
        getattr(zorv, name)()


def test_bare_class_docs():
    for name, doc in BARE.items():
        assert getattr(zorv, name).__doc__ == doc
    assert zorv.ZORVFrameBuilder.__doc__.startswith(
        "Frame builder for creating protocol frames with automatic sequence numbering.")
    assert zorv.ZORVFrameParser.__doc__.startswith(
        "Frame parser for reading and assembling protocol frames from stream data.")


def reply_of(manager, target, data):
    reply = json.loads(manager.send_message(target, data))
    reply["data"] = json.loads(bytes(reply["response_data"]))
    return reply


def test_send_message_replies():
    m = zorv.ZORVProtocolManager()
    first = reply_of(m, "mod_b", b"\x01\x02\x03")
    assert list(json.loads(m.send_message("x", b""))) == ["success", "sequence_number", "target_id",
                                                         "response_data", "timestamp"]
    assert first["success"] is True and first["sequence_number"] == 0 and first["target_id"] == "mod_b"
    data = first["data"]
    assert set(data) == {"status", "target", "source", "sequence", "timestamp", "frame_type", "payload_size",
                         "protocol", "delivery"}
    assert (data["status"], data["target"], data["source"], data["sequence"], data["frame_type"],
            data["payload_size"], data["protocol"]) == (
        "delivered", "mod_b", "protocol_manager", 0, "Data", 3, "Global")
    assert data["delivery"] == {"delivered_at": first["timestamp"], "hops": 1, "route": ["protocol_manager", "mod_b"]}
    assert list(data["delivery"]) == ["delivered_at", "hops", "route"]
    assert data["timestamp"] == first["timestamp"]
    assert reply_of(m, "t", b"")["sequence_number"] == 2
    empty = reply_of(m, "t", b"")
    assert empty["data"]["payload_size"] == 0


def test_escaped_target():
    m = zorv.ZORVProtocolManager()
    raw = m.send_message('a"b\\c\td\x01é', b"")
    assert b'"target_id":"a\\"b\\\\c\\td\\u0001\xc3\xa9"' in raw
    data = json.loads(bytes(json.loads(raw)["response_data"]))
    assert data["target"] == 'a"b\\c\td\x01é' and data["delivery"]["route"][1] == data["target"]


def test_concurrent_senders_never_share_a_sequence_number():
    m = zorv.ZORVProtocolManager()
    seen = []

    def send():
        for _ in range(200):
            seen.append(json.loads(m.send_message("t", b"x"))["sequence_number"])

    threads = [threading.Thread(target=send) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert sorted(seen) == list(range(800))


def test_connections_and_stats():
    m = zorv.ZORVProtocolManager()
    assert m.close_connection("any") is False
    assert m.get_connection_info(connection_id="any") is None
    a, b = m.stats_py, m.stats_py
    assert a is not b and type(a).__name__ == "ZORVProtocolStats"


@pytest.mark.parametrize("call, name", [
    (lambda m: m.send_message("t", bytearray(b"x")), "data"),
    (lambda m: m.send_message(1, b"x"), "target"),
    (lambda m: m.initialize(None), "config"),
    (lambda m: m.build_response_data("t", None, 0, 0), "frame"),
    (lambda m: m.send_message_with_flags("t", b"x", None), "_flags"),
    (lambda m: m.send_message_with_flags("t", "x", None), "data"),
    (lambda m: m.get_connection_info(5), "connection_id"),
])
def test_argument_errors_name_the_argument(call, name):
    with pytest.raises(TypeError, match=f"argument '{name}'"):
        call(zorv.ZORVProtocolManager())

