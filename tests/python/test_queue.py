import pytest

import zorv
from zorv import queue as zq


def test_classes_registered_in_both_places():
    for name in ["ZORVQueueModule", "ZORVQueueConfig", "ZORVQueueManager", "ZORVQueueMessage",
                 "ZORVQueueStats", "ZORVQueueBackendType", "ZORVRetryPolicy", "ZORVDeadLetterConfig"]:
        assert getattr(zorv, name) is getattr(zq, name)


def test_message_constructors_and_payload_text():
    a = zorv.ZORVQueueMessage(b"")
    b = zorv.ZORVQueueMessage(b"")
    assert a.get_id() != b.get_id() and len(a.get_id()) == 36
    assert a.get_payload_string() == ""
    assert zorv.ZORVQueueMessage([104, 105]).get_payload_string() == "hi"
    assert zorv.ZORVQueueMessage(bytearray(b"\xffA")).get_payload_string() == "\ufffdA"
    assert zorv.ZORVQueueMessage.py_new_with_string("héllo").get_payload_string() == "héllo"
    with pytest.raises(TypeError):
        zorv.ZORVQueueMessage("text")
    with pytest.raises((TypeError, OverflowError)):
        zorv.ZORVQueueMessage([256])
    with pytest.raises(TypeError):
        zorv.ZORVQueueMessage.py_new_with_string(b"x")


def test_stats_constructor():
    zorv.ZORVQueueStats("orders")
    with pytest.raises(TypeError):
        zorv.ZORVQueueStats(1)


def test_config_defaults():
    for c in (zorv.ZORVQueueConfig(), zorv.ZORVQueueConfig.py_new_with_memory_backend()):
        assert c.enabled is True
        assert int(c.backend_type) == 0
        assert c.connection_string == "memory://localhost"
        assert (c.max_connections, c.message_max_size) == (10, 1048576)
        assert (c.consumer_timeout_ms, c.producer_timeout_ms) == (30000, 5000)
        p = c.retry_policy
        assert (p.max_retries, p.initial_delay_ms, p.max_delay_ms, p.backoff_multiplier) == (3, 1000, 60000, 2.0)
        assert c.dead_letter_config is None
    r = zorv.ZORVQueueConfig.py_new_with_redis_backend("redis://127.0.0.1:6379")
    assert int(r.backend_type) == 3 and r.connection_string == "redis://127.0.0.1:6379"
    assert r.max_connections == 10


def test_config_copy_semantics():
    c = zorv.ZORVQueueConfig()
    p = c.retry_policy
    p.max_retries = 9
    assert c.retry_policy.max_retries == 3
    c.retry_policy = p
    assert c.retry_policy.max_retries == 9
    d = zorv.ZORVDeadLetterConfig.py_new_enabled("dlq", 48)
    c.dead_letter_config = d
    d.ttl_hours = 1
    got = c.dead_letter_config
    assert (got.enabled, got.max_retry_count, got.dead_letter_queue_name, got.ttl_hours) == (True, 3, "dlq", 48)
    c.dead_letter_config = None
    assert c.dead_letter_config is None


def test_config_value_rules():
    p = zorv.ZORVRetryPolicy.py_new_with_values(0, 0, 0, 0.0)
    assert p.max_retries == 0
    p.backoff_multiplier = 3
    assert p.backoff_multiplier == 3.0 and isinstance(p.backoff_multiplier, float)
    c = zorv.ZORVQueueConfig()
    with pytest.raises(OverflowError):
        c.max_connections = 4294967296
    assert c.max_connections == 10
    d = zorv.ZORVDeadLetterConfig()
    with pytest.raises(OverflowError):
        d.ttl_hours = -1
    assert d.ttl_hours == 24
    with pytest.raises(AttributeError, match="can't delete attribute"):
        del c.enabled


def test_backend_type_enum():
    T = zorv.ZORVQueueBackendType
    assert T.Memory is T.Memory
    assert repr(T.Redis) == "ZORVQueueBackendType.Redis" and int(T.Redis) == 3
    cases = {"Redis": 3, "REDIS": 3, "redis": 3, "RabbitMQ": 1, " redis": 0, "": 0, "postgres": 0,
             "\u212aAFKA": 2}
    for text, code in cases.items():
        assert int(T.from_string(text)) == code, text
    assert T.from_string("memory") != T.Memory
    with pytest.raises(TypeError):
        T()


def test_manager_has_no_constructor():
    with pytest.raises(TypeError):
        zorv.ZORVQueueManager()


def test_module_constructor():
    a = zorv.ZORVQueueModule()
    b = zorv.ZORVQueueModule()
    assert a is not b
    with pytest.raises(TypeError):
        zorv.ZORVQueueModule(1)
    with pytest.raises(TypeError):
        zorv.ZORVQueueModule(x=1)
