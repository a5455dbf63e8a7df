"""The token revocation list and its record class from Python."""
import pytest

import zorv
from zorv import ZORVJWTRevocationList, ZORVRevokedTokenInfo


def test_classes_live_in_auth_and_at_top_level():
    for name in ("ZORVJWTRevocationList", "ZORVRevokedTokenInfo"):
        assert getattr(zorv.auth, name) is getattr(zorv, name)


def test_new_list_is_empty():
    r = ZORVJWTRevocationList()
    assert r.get_revoked_count() == 0 and r.is_revoked("t") is False
    assert r.cleanup() == 0 and r.revoke_by_user("u") is False


def test_revoke_lookup_and_replace():
    r = ZORVJWTRevocationList()
    assert r.revoke_token("tok", "u", None, 3600) is None
    assert r.is_revoked("tok") and not r.is_revoked("tok ") and not r.is_revoked("TOK")
    r.revoke_token("tok", "u", "user_logout", 3600)
    assert r.get_revoked_count() == 1


def test_zero_ttl_leaves_nothing():
    r = ZORVJWTRevocationList()
    r.revoke_token("tok", "u", None, 0)
    assert r.is_revoked("tok") is False and r.get_revoked_count() == 0


def test_revoke_by_user():
    r = ZORVJWTRevocationList()
    r.revoke_token("a", "u1", None, 3600)
    r.revoke_token("b", "u1", None, 3600)
    r.revoke_token("c", "u2", None, 3600)
    assert r.revoke_by_user("u1") is True and r.revoke_by_user("u1") is False
    assert [r.is_revoked(t) for t in "abc"] == [False, False, True]


def test_cap_keeps_the_newest_entry():
    r = ZORVJWTRevocationList()
    for i in range(10001):
        r.revoke_token(f"t{i}", "u", None, 10 ** 6)
    assert r.get_revoked_count() == 10000
    assert r.is_revoked("t10000")


def test_huge_ttl_saturates():
    r = ZORVJWTRevocationList()
    r.revoke_token("t", "u", None, 2 ** 64 - 1)
    assert r.is_revoked("t") and r.cleanup() == 0


def test_arguments_and_records():
    r = ZORVJWTRevocationList()
    with pytest.raises(TypeError):
        r.revoke_token("t", "u", None)
    with pytest.raises(OverflowError):
        r.revoke_token("t", "u", None, -1)
    info = ZORVRevokedTokenInfo("id", "u", 1, 2, None)
    assert info.reason is None
    info.reason = "security_breach"
    info.expires_at = 99
    assert (info.reason, info.expires_at) == ("security_breach", 99)
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        del info.user_id
