"""ZORVCacheManager, the record classes and the event classes."""
import threading

import pytest

import zorv
from zorv import cache

from leftovers import Snapshot


@pytest.fixture
def manager():
    return zorv.ZORVCacheManager()


@pytest.mark.parametrize("value", [
    "", "plain", 'say "hi" \\ bye', "\b\t\n\f\r", "\x00\x01\x1f", "\x7f", "café € 😀", "a/b",
])
def test_set_get_round_trip(manager, value):
    manager.set("k", value, None)
    assert manager.get("k") == value


def test_every_argument_by_keyword(manager):
    manager.set(key="k", value="v", ttl_seconds=60)
    assert manager.get(key="k") == "v"
    assert manager.exists(key="k") is True
    assert manager.delete(key="k") is True
    assert manager.exists("k") is False
    assert manager.delete("k") is False


@pytest.mark.parametrize("call, exc, text", [
    (lambda m: m.get("a", "b"), TypeError, "ZORVCacheManager.get() takes 1 positional arguments but 2 were given"),
    (lambda m: m.set("k", "v"), TypeError,
     "ZORVCacheManager.set() missing 1 required positional argument: 'ttl_seconds'"),
    (lambda m: m.set("k", 42, None), TypeError, "argument 'value': 'int' object cannot be cast as 'str'"),
    (lambda m: m.set(1, "v", None), TypeError, "argument 'key': 'int' object cannot be cast as 'str'"),
    (lambda m: m.set("k", "v", 1.5), TypeError,
     "argument 'ttl_seconds': 'float' object cannot be interpreted as an integer"),
    (lambda m: m.set("k", "v", -1), OverflowError, "can't convert negative int to unsigned"),
    (lambda m: m.set("k", "v", 2 ** 64), OverflowError, "int too big to convert"),
    (lambda m: m.get(key="k", other=1), TypeError,
     "ZORVCacheManager.get() got an unexpected keyword argument 'other'"),
])
def test_argument_errors_store_nothing(manager, call, exc, text):
    with pytest.raises(exc) as info:
        call(manager)
    assert str(info.value) == text
    assert manager.exists("k") is False
    assert manager.stats().hits == 0


def test_ttl_seconds_rule(manager):
    manager.set("zero", "v", 0)
    assert manager.get("zero") is None
    manager.set("bool", "v", True)  # an integer index: one second
    assert manager.get("bool") == "v"
    manager.set("max", "v", 2 ** 64 - 1)
    assert manager.get("max") == "v"
    assert manager.cleanup_expired() == 0


def test_success_results(manager):
    assert manager.set("k", "v", None) is None
    assert manager.clear() is None
    assert manager.get("k") is None
    assert manager.cleanup_expired() == 0


def test_managers_are_independent_and_stats_are_copies():
    a, b = zorv.ZORVCacheManager(), zorv.ZORVCacheManager()
    a.set("k", "v", None)
    assert b.get("k") is None
    before = a.stats()
    a.get("k")
    assert before.hits == 0
    after = a.stats()
    assert (after.hits, after.misses) == (1, 0)
    assert after is not a.stats()
    assert isinstance(after, cache.ZORVCacheStats)


def test_constructor_takes_no_arguments():
    with pytest.raises(TypeError):
        zorv.ZORVCacheManager(1)


def test_no_thread_left_behind_after_1000_calls(manager):
    before = Snapshot()
    for i in range(250):
        manager.set(f"k{i}", "v", None)
        manager.get(f"k{i}")
        manager.exists(f"k{i}")
        manager.delete(f"k{i}")
    assert before.new_threads() == []


def test_calls_from_plain_threads(manager):
    errors = []

    def work(n):
        try:
            for i in range(100):
                manager.set(f"{n}:{i}", str(i), 60)
                assert manager.get(f"{n}:{i}") == str(i)
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(n,)) for n in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []


# ---- records -------------------------------------------------------------------

def test_cache_stats_attributes():
    s = zorv.ZORVCacheStats()
    names = ["hits", "misses", "entries", "memory_usage_bytes", "hit_count", "miss_count", "eviction_count"]
    assert [getattr(s, n) for n in names] == [0] * 7
    assert s.avg_hit_rate == 0.0
    assert zorv.ZORVCacheStats.default_stats().hits == 0
    s.hits = 5
    with pytest.raises(OverflowError):
        s.hits = -1
    with pytest.raises(TypeError) as info:
        s.hits = "x"
    assert str(info.value) == "argument 'hits': 'str' object cannot be interpreted as an integer"
    with pytest.raises(AttributeError) as info:
        del s.hits
    assert str(info.value) == "can't delete attribute"
    assert s.hits == 5
    s.avg_hit_rate = 1
    assert s.avg_hit_rate == 1.0


def test_cached_value():
    import time
    v = zorv.ZORVCachedValue("x", 0)
    assert v.is_expired() is True
    assert zorv.ZORVCachedValue(value="x", ttl_seconds=None).is_expired() is False
    now = int(time.time())
    v = zorv.ZORVCachedValue("x", 10)
    assert v.expires_at == v.last_accessed + 10
    assert abs(v.last_accessed - now) <= 1
    v.expires_at = int(time.time())
    assert v.is_expired() is True
    v.expires_at = int(time.time()) + 2
    assert v.is_expired() is False
    v.last_accessed = 0
    assert v.touch() is None
    assert v.last_accessed >= now
    d = zorv.ZORVCachedValue.default()
    assert (d.value, d.expires_at) == ("", None)
    assert abs(d.last_accessed - now) <= 1
    with pytest.raises(TypeError):
        zorv.ZORVCachedValue("x")
    with pytest.raises(TypeError):
        v.value = 1
    assert v.value == "x"


# ---- events --------------------------------------------------------------------

def test_event_variant_classes():
    ev = zorv.ZORVCacheEvent
    assert cache.ZORVCacheEvent is ev
    inv = ev.Invalidate("k")
    assert inv.key == "k"
    assert isinstance(inv, ev)
    assert ev.Invalidate.__match_args__ == ("key",)
    pat = ev.InvalidatePattern(pattern="^u")
    assert pat.pattern == "^u"
    assert ev.InvalidatePattern.__match_args__ == ("pattern",)
    clr = ev.Clear()
    assert len(clr) == 0
    assert ev.Clear.__match_args__ == ()
    with pytest.raises(IndexError) as info:
        clr[0]
    assert str(info.value) == "tuple index out of range"
    with pytest.raises(TypeError) as info:
        clr["a"]
    assert str(info.value).startswith("argument 'idx': ")
    with pytest.raises(AttributeError):
        inv.key = "other"
    assert type(ev.Invalidate).__name__ == "type"
    assert ev.Invalidate is ev.Invalidate
    assert not hasattr(zorv, "ZORVCacheEvent_Invalidate")

    class Mine(ev):  # the base class may be subclassed
        pass

    with pytest.raises(TypeError):
        class Nope(zorv.ZORVCacheManager):
            pass
