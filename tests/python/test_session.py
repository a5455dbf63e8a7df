"""Session records and the session manager from Python."""
import re
import time

import pytest

import zorv
from zorv import ZORVSession, ZORVSessionManager

UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


def bare(user="u", **kw):
    args = dict(id=None, user_id=user, created_at=None, last_accessed=None, expires_at=None, data=None,
                ip_address=None, user_agent=None)
    args.update(kw)
    return ZORVSession(**args)


def test_classes_live_in_auth_and_at_top_level():
    for name in ("ZORVSession", "ZORVSessionManager"):
        assert getattr(zorv.auth, name) is getattr(zorv, name)


def test_record_defaults():
    before = int(time.time())
    s = bare()
    after = int(time.time())
    assert UUID4.match(s.id)
    assert before <= s.created_at <= after and s.last_accessed == s.created_at
    assert s.expires_at == s.created_at + 28800
    assert s.data == {} and s.ip_address is None and s.user_agent is None
    assert bare().id != s.id
    t = bare(id="", created_at=100, expires_at=0)
    assert t.id == "" and t.created_at == 100 and t.expires_at == 0 and t.last_accessed >= before


def test_record_attributes():
    s = bare(data={"a": "1"})
    s.data["b"] = "2"
    assert s.data == {"a": "1"}
    s.data = {"x": "y"}
    assert s.data == {"x": "y"}
    s.user_agent = "ua"
    s.user_agent = None
    assert s.user_agent is None
    with pytest.raises(TypeError):
        s.user_id = None
    with pytest.raises(TypeError):
        s.expires_at = None
    with pytest.raises(OverflowError):
        s.expires_at = -1
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        del s.user_agent
    with pytest.raises(TypeError):
        ZORVSession(None, "u", None, None, None, None, None)
    with pytest.raises(TypeError, match="^argument 'data': "):
        bare(data={"a": 1})


def test_create_and_get():
    m = ZORVSessionManager(3600)
    assert m.get_timeout() == 3600 and ZORVSessionManager(0).get_timeout() == 0
    before = int(time.time())
    sid = m.create_session("alice", None, None)
    assert UUID4.match(sid)
    s = m.get_session(sid)
    assert s.user_id == "alice" and before <= s.created_at and s.expires_at == s.created_at + 3600
    assert s.data == {} and s.ip_address is None and s.user_agent is None
    s.data = {"k": "v"}
    assert m.get_session(sid).data == {}
    assert m.create_session("bob", "127.0.0.1", "agent") and m.get_session("nope") is None


def test_per_user_cap_evicts_the_smallest_id():
    m = ZORVSessionManager(3600)
    first = [m.create_session("u", None, None) for _ in range(5)]
    other = m.create_session("U", None, None)
    sixth = m.create_session("u", None, None)
    alive = [sid for sid in first if m.get_session(sid)]
    assert sorted(set(first) - set(alive)) == [min(first)]
    assert m.get_session(sixth) and m.get_session(other)


def test_cap_counts_what_is_left_after_each_removal():
    m = ZORVSessionManager(3600)
    ids = sorted(m.create_session("u", None, None) for _ in range(5))
    others = [m.create_session(f"other-{i}", None, None) for i in range(50)]
    # A destroyed session no longer counts: the next one evicts nothing.
    assert m.destroy_session(ids[2]) is True
    sixth = m.create_session("u", None, None)
    assert [bool(m.get_session(i)) for i in ids] == [True, True, False, True, True]
    # Five again: the smallest live id goes, then the next smallest.
    seventh = m.create_session("u", None, None)
    eighth = m.create_session("u", None, None)
    expected = {ids[0], ids[1], ids[3], ids[4], sixth}
    for new in (seventh, eighth):
        expected.remove(min(expected))
        expected.add(new)
    live = [i for i in ids + [sixth, seventh, eighth] if m.get_session(i)]
    assert set(live) == expected
    # Another user's sessions never count for this one, nor the reverse.
    assert all(m.get_session(i) for i in others)
    assert m.destroy_session(others[0]) and m.create_session("other-0", None, None)
    assert all(m.get_session(i) for i in live)


def second_after(second, limit=10.0):
    """Waits (bounded) until the clock's second has passed `second`; returns the one it is in."""
    deadline = time.monotonic() + limit
    while int(time.time()) <= second and time.monotonic() < deadline:
        time.sleep(0.01)
    now = int(time.time())
    assert now > second, "the clock's second did not pass"
    return now


def test_expired_sessions_do_not_count_and_are_removed():
    # Sessions of no lifetime expire once the clock's second has passed the
    # one they were made in. The newest is live only within its own second:
    # a try in which that second passed before both cleanups ran is made again.
    for _ in range(5):
        m = ZORVSessionManager(0)
        ids = [m.create_session("u", None, None) for _ in range(5)]
        second = second_after(int(time.time()))
        newest = m.create_session("u", None, None)
        cleaned = m.cleanup_expired(), m.cleanup_expired()
        if int(time.time()) == second:
            break
    assert cleaned == (5, 0)
    second_after(int(time.time()))
    assert m.get_session(newest) is None
    assert m.destroy_session(newest) is False
    assert all(m.destroy_session(i) is False for i in ids)


def test_update_extend_destroy():
    m = ZORVSessionManager(100)
    sid = m.create_session("u", None, None)
    assert m.update_session(sid, {"a": "0", "b": "2"})
    assert m.update_session(sid, {"a": "1"}) and m.update_session(sid, {})
    s = m.get_session(sid)
    assert s.data == {"a": "1", "b": "2"}
    assert m.extend_session(sid)
    assert m.get_session(sid).expires_at >= s.expires_at
    assert m.update_session("nope", {}) is False and m.extend_session("nope") is False
    assert m.destroy_session(sid) is True and m.destroy_session(sid) is False
    with pytest.raises(TypeError, match="^argument 'data': "):
        m.update_session(sid, {"a": 1})
