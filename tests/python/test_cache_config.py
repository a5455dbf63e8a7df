"""ZORVCacheConfig, ZORVCachePolicy, ZORVCacheBackendType and ZORVCacheModule."""
import datetime
import subprocess
import sys

import pytest

import zorv
from zorv import cache

BT = zorv.ZORVCacheBackendType


def test_registration_order():
    assert cache.__all__ == ["ZORVCacheModule", "ZORVCacheManager", "ZORVCacheConfig", "ZORVCacheBackendType",
                             "ZORVCachePolicy", "ZORVCacheStats", "ZORVCachedValue", "ZORVCacheEvent"]
    for name in cache.__all__:
        assert getattr(cache, name) is getattr(zorv, name)


def test_default_config():
    for c in (zorv.ZORVCacheConfig(), zorv.ZORVCacheConfig.default_config()):
        assert c.enabled is True
        assert (c.default_ttl_secs, c.max_memory_mb, c.cleanup_interval_secs, c.redis_pool_size) == (3600, 512, 300, 10)
        assert int(c.backend_type) == 0
        assert c.redis_url == "redis://127.0.0.1:6379"


def test_backend_type_enum():
    assert [repr(BT.Memory), repr(BT.Redis), repr(BT.Hybrid)] == [
        "ZORVCacheBackendType.Memory", "ZORVCacheBackendType.Redis", "ZORVCacheBackendType.Hybrid"]
    assert [int(BT.Memory), int(BT.Redis), int(BT.Hybrid)] == [0, 1, 2]
    assert BT.Memory is BT.Memory and BT.Memory == BT.Memory
    read = zorv.ZORVCacheConfig().backend_type
    assert read != BT.Memory and int(read) == int(BT.Memory)
    with pytest.raises(TypeError):
        BT()


def test_config_copy_semantics():
    c = zorv.ZORVCacheConfig()
    c.backend_type = BT.Hybrid
    first = c.backend_type
    assert first is not c.backend_type
    c.backend_type = BT.Redis
    assert int(first) == 2  # a copy, not a view
    with pytest.raises(TypeError) as info:
        c.backend_type = 1
    assert str(info.value) == "argument 'backend_type': 'int' object cannot be cast as 'ZORVCacheBackendType'"
    assert int(c.backend_type) == 1
    with pytest.raises(OverflowError):
        c.max_memory_mb = -1
    c.max_memory_mb = 0
    c.redis_url = "anything at all"
    assert (c.max_memory_mb, c.redis_url) == (0, "anything at all")
    with pytest.raises(AttributeError) as info:
        del c.redis_url
    assert str(info.value) == "can't delete attribute"


def test_policy():
    p = zorv.ZORVCachePolicy()
    assert p.ttl == datetime.timedelta(hours=1)
    assert p.refresh_on_access is False and p.max_size is None
    assert zorv.ZORVCachePolicy.default_policy().ttl == datetime.timedelta(seconds=3600)
    p.ttl = datetime.timedelta(days=1, seconds=2, microseconds=3)
    assert p.ttl == datetime.timedelta(days=1, seconds=2, microseconds=3)
    p.ttl = None
    assert p.ttl is None
    with pytest.raises(ValueError):
        p.ttl = datetime.timedelta(seconds=-1)
    with pytest.raises(TypeError) as info:
        p.ttl = 5
    assert str(info.value).startswith("argument 'ttl': ")
    assert p.ttl is None
    p.max_size = 2 ** 64 - 1
    assert p.max_size == 2 ** 64 - 1


def test_module_from_default_config():
    c = zorv.ZORVCacheConfig()
    m = zorv.ZORVCacheModule(config=c)
    assert m.get_cache_manager_status() == "Cache manager initialized with backend: Memory"
    c.backend_type = BT.Redis
    assert m.get_cache_manager_status() == "Cache manager initialized with backend: Memory"


@pytest.mark.parametrize("args", [(), (42,), (zorv.ZORVCacheConfig(), 1)])
def test_module_constructor_refuses(args):
    with pytest.raises(TypeError):
        zorv.ZORVCacheModule(*args)


def test_module_constructor_wrong_type_text():
    with pytest.raises(TypeError) as info:
        zorv.ZORVCacheModule(42)
    assert str(info.value) == "argument 'config': 'int' object cannot be cast as 'ZORVCacheConfig'"


def test_unreachable_redis_falls_back_to_memory_with_a_warning():
    # In a child process, to read its standard error (the warning's place
    # when no application logger exists).
    code = (
        "import zorv\n"
        "c = zorv.ZORVCacheConfig()\n"
        "c.backend_type = zorv.ZORVCacheBackendType.Redis\n"
        "c.redis_url = 'redis://:s3cret@127.0.0.1:1/0'\n"
        "m = zorv.ZORVCacheModule(c)\n"
        "print(m.get_cache_manager_status())\n"
    )
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "Cache manager initialized with backend: Memory (fallback from Redis)"
    assert "WARN ZORV.Cache: " in r.stderr
    assert "Redis connection error: Connection refused (127.0.0.1:1)" in r.stderr
    assert "s3cret" not in r.stderr


def test_malformed_redis_url_never_shows_its_password():
    # Each URL fails to parse; its warning names the part that is wrong,
    # and shows nothing of the URL but its scheme.
    rows = [
        ("redis//:S3CRETzz@127.0.0.1:1", "malformed scheme"),
        ("redis:/:S3CRETzz@127.0.0.1:1", "no '//' after the scheme"),
        ("redis:S3CRETzz@127.0.0.1:1/0", "no '//' after the scheme"),
        ("redis:///:S3CRETzz@127.0.0.1:1", "no host"),
        ("://u:S3CRETzz@127.0.0.1:1?x=S3CRETzz", "no scheme"),
        ("redis//127.0.0.1:1?password=S3CRETzz", "malformed scheme"),
        ("redis://u:1/S3CRETzz@127.0.0.1:1", "invalid database number in the URL path (redis://<host name>:1)"),
        ("S3CRETzz", "no scheme"),
        ("S3CRETzz!x", "no scheme"),
        ("ab/S3CRETzz", "no scheme"),
        ("S3CRETzz x", "no scheme"),
        ("redis://:S3CRETzz", "no host"),
        ("redis://default:S3CRETzz", "malformed port"),
        ("redis://S3CRETzz!x", "malformed host"),
        ("redis://127.0.0.1:1/S3CRETzz", "invalid database number in the URL path (redis://127.0.0.1:1)"),
    ]
    code = (
        "import sys, zorv\n"
        "for url in sys.argv[1:]:\n"
        "    c = zorv.ZORVCacheConfig()\n"
        "    c.backend_type = zorv.ZORVCacheBackendType.Hybrid\n"
        "    c.redis_url = url\n"
        "    print(zorv.ZORVCacheModule(c).get_cache_manager_status())\n"
    )
    r = subprocess.run([sys.executable, "-c", code] + [url for url, _ in rows], capture_output=True, text=True,
                       timeout=120)
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == ["Cache manager initialized with backend: Memory (fallback from Hybrid)"] * len(rows)
    assert r.stderr.splitlines() == [
        f"WARN ZORV.Cache: Cache backend Hybrid is not available "
        f"(Redis client error: Redis URL did not parse: {why}); using the Memory backend"
        for _, why in rows]


def test_module_over_redis(server_env):
    url = server_env("ZORV_TEST_REDIS_URL")
    c = zorv.ZORVCacheConfig()
    c.backend_type = BT.Hybrid
    c.redis_url = url
    assert zorv.ZORVCacheModule(c).get_cache_manager_status() == "Cache manager initialized with backend: Hybrid"
