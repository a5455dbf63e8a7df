"""Signed tokens from Python: issue, validate, the token format, the decoder's
refusals with their texts, and interoperation with PyJWT both ways."""
import base64
import hashlib
import hmac
import json
import time

import jwt as pyjwt
import pytest

import zorv
from zorv import ZORVJWTClaims, ZORVJWTManager, ZORVJWTValidationOptions

SECRET = "test-secret-value"


def b64(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def unb64(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def forge(payload, header=None, secret=SECRET, alg=hashlib.sha256, raw_payload=None):
    """A token signed like ours, from any header and payload."""
    header = header if header is not None else {"typ": "JWT", "alg": "HS256"}
    h = b64(json.dumps(header, separators=(",", ":")).encode())
    p = b64(raw_payload if raw_payload is not None else json.dumps(payload, separators=(",", ":")).encode())
    sig = hmac.new(secret.encode(), f"{h}.{p}".encode(), alg).digest()
    return f"{h}.{p}.{b64(sig)}"


def claims(**overrides):
    now = int(time.time())
    c = {"sub": "u", "exp": now + 600, "iat": now, "roles": [], "permissions": []}
    c.update(overrides)
    return c


def refusal(manager, token):
    with pytest.raises(RuntimeError) as e:
        manager.py_validate_token(token)
    return str(e.value)


def test_classes_live_in_auth_and_at_top_level():
    for name in ("ZORVJWTManager", "ZORVJWTClaims", "ZORVJWTValidationOptions"):
        assert getattr(zorv.auth, name) is getattr(zorv, name)


def test_round_trip_and_format():
    m = ZORVJWTManager(SECRET, 3600)
    assert m.py_get_token_expiry() == 3600
    token = m.py_generate_token("alice", ["admin", "x"], ("read",))
    header, payload, signature = token.split(".")
    assert unb64(header) == b'{"typ":"JWT","alg":"HS256"}'
    body = json.loads(unb64(payload))
    assert list(body) == ["sub", "exp", "iat", "roles", "permissions"]
    assert body["sub"] == "alice" and body["roles"] == ["admin", "x"] and body["permissions"] == ["read"]
    assert body["exp"] - body["iat"] == 3600
    assert len(signature) == 43 and "=" not in token
    assert type(m.py_validate_token(token)) is ZORVJWTClaims
    assert ZORVJWTManager(SECRET, 5).py_validate_token(token) is not None


def test_empty_subject_and_lists():
    m = ZORVJWTManager(SECRET, 0)
    token = m.py_generate_token("", [], [])
    assert json.loads(unb64(token.split(".")[1]))["sub"] == ""
    m.py_validate_token(token)  # exp == iat, inside the 60 s leeway


def test_interoperates_with_pyjwt():
    m = ZORVJWTManager(SECRET, 600)
    ours = m.py_generate_token("bob", ["r"], ["p"])
    decoded = pyjwt.decode(ours, SECRET, algorithms=["HS256"])
    assert decoded["sub"] == "bob" and decoded["roles"] == ["r"]
    theirs = pyjwt.encode(claims(sub="carol", roles=["a"]), SECRET, algorithm="HS256")
    m.py_validate_token(theirs)
    assert refusal(m, pyjwt.encode(claims(), "other", algorithm="HS256")) == "JWT decoding failed: InvalidSignature"


def test_empty_secret_is_refused():
    with pytest.raises(RuntimeError, match="^Configuration error: "):
        ZORVJWTManager("", 60)


def test_expiry_leeway():
    m = ZORVJWTManager(SECRET, 60)
    now = int(time.time())
    m.py_validate_token(forge(claims(exp=now - 50)))
    assert refusal(m, forge(claims(exp=now - 70))) == "JWT decoding failed: ExpiredSignature"


REFUSALS = [
    ("a.b", "JWT decoding failed: InvalidToken"),
    ("abc", "JWT decoding failed: InvalidToken"),
    ("", "JWT decoding failed: InvalidToken"),
    (forge(claims(), header={"typ": "JWT", "alg": "HS384"}, alg=hashlib.sha384), "JWT decoding failed: InvalidAlgorithm"),
    (forge(claims(), header={"typ": "JWT", "alg": "HS512"}, alg=hashlib.sha512), "JWT decoding failed: InvalidAlgorithm"),
    (forge(claims(), header={"alg": "none"}), "JWT decoding failed: JSON error: "),
    (forge(claims(), header={"typ": "JWT"}), "JWT decoding failed: JSON error: missing field `alg`"),
    (forge(claims(), secret="other"), "JWT decoding failed: InvalidSignature"),
    ("x." + forge(claims()), "JWT decoding failed: Base64 error: "),
    (forge(None, raw_payload=b"[1,2]"), "JWT decoding failed: JSON error: "),
    (forge({k: v for k, v in claims().items() if k != "roles"}),
     "JWT decoding failed: JSON error: missing field `roles`"),
    (forge({"sub": "u"}), "JWT decoding failed: JSON error: missing field `exp`"),
    (forge(None, raw_payload=b'{"sub":"a","sub":"b","exp":9999999999,"iat":1,"roles":[],"permissions":[]}'),
     "JWT decoding failed: JSON error: duplicate field `sub`"),
    (forge(None, raw_payload=json.dumps(["u", 9999999999, 1, [], []]).encode()),
     "JWT decoding failed: Missing required claim: exp"),
    (forge(claims(aud="service")), "JWT decoding failed: InvalidAudience"),
    (forge(claims(aud=["a", "b"])), "JWT decoding failed: InvalidAudience"),
    (forge(claims(exp=-5)), "JWT decoding failed: JSON error: "),
    (forge(None, raw_payload=b'{"sub":"u","exp":99999999999.0,"iat":1,"roles":[],"permissions":[]}'),
     "JWT decoding failed: JSON error: "),
    (forge(claims(roles="admin")), "JWT decoding failed: JSON error: "),
]


@pytest.mark.parametrize("token, text", REFUSALS)
def test_refusals(token, text):
    message = refusal(ZORVJWTManager(SECRET, 60), token)
    assert message.startswith(text) if text.endswith(": ") else message == text
    assert SECRET not in message


@pytest.mark.parametrize("extra", [{"aud": 5}, {"nbf": 2 ** 40}, {"iat": 2 ** 40}, {"iss": "x", "other": [1]}])
def test_ignored_claims(extra):
    ZORVJWTManager(SECRET, 60).py_validate_token(forge(claims(**extra)))


def test_argument_errors_and_options():
    m = ZORVJWTManager(SECRET, 60)
    with pytest.raises(TypeError, match="^argument 'roles': Can't extract `str` to `Vec`$"):
        m.py_generate_token("u", "admin", [])
    with pytest.raises(OverflowError):
        ZORVJWTManager(SECRET, -1)
    ZORVJWTValidationOptions(True, False, ["a"], [])
    with pytest.raises(TypeError):
        ZORVJWTValidationOptions(1, False, [], [])
    with pytest.raises(TypeError):
        ZORVJWTClaims()


def check_issued(token, sub, roles, permissions, expiry):
    header, payload, signature = token.split(".")
    assert header == b64(b'{"typ":"JWT","alg":"HS256"}')
    body = json.loads(unb64(payload))
    assert list(body) == ["sub", "exp", "iat", "roles", "permissions"]
    assert (body["sub"], body["roles"], body["permissions"]) == (sub, list(roles), list(permissions))
    assert body["exp"] - body["iat"] == expiry
    assert signature == b64(hmac.new(SECRET.encode(), f"{header}.{payload}".encode(), hashlib.sha256).digest())


def test_tokens_of_every_size_in_turn():
    # Growing and shrinking tokens one after another on one thread: nothing of
    # an earlier token shows in a later one.
    m = ZORVJWTManager(SECRET, 90)
    sizes = list(range(0, 300, 7)) + list(range(300, 0, -13)) + [5000, 3, 4999, 0]
    for n in sizes:
        sub = "s" * n
        roles = [f"r{i}" * (1 + i % 5) for i in range(n % 23)]
        permissions = tuple(f"p:{i}" for i in range(n % 11))
        token = m.py_generate_token(sub, roles, permissions)
        check_issued(token, sub, roles, permissions, 90)
        assert pyjwt.decode(token, SECRET, algorithms=["HS256"])["sub"] == sub
        m.py_validate_token(token)


@pytest.mark.parametrize("secret", ["k", SECRET, "s" * 63, "s" * 64, "s" * 65, "\u00e9" * 100])
def test_signatures_are_hmac_sha256_at_every_length(secret):
    # Signed text of every length from about 120 to 520 bytes (subjects of
    # three lengths, because base64url skips one length in four), so each
    # padding edge of the hash (55, 56, 63 and 64 bytes into a block) is
    # crossed, on both sides: tokens signed by hmac validate, and ours carry
    # hmac's signature.
    m = ZORVJWTManager(secret, 600)
    for sub in ("u", "uu", "uuu"):
        body = b64(json.dumps(claims(sub=sub), separators=(",", ":")).encode())
        for spaces in range(0, 300):
            header = b64(b'{"alg":"HS256"' + b" " * spaces + b"}")
            signed = f"{header}.{body}"
            sig = b64(hmac.new(secret.encode(), signed.encode(), hashlib.sha256).digest())
            m.py_validate_token(f"{signed}.{sig}")
            wrong = ("B" if sig[0] == "A" else "A") + sig[1:]
            assert refusal(m, f"{signed}.{wrong}") == "JWT decoding failed: InvalidSignature"
    for n in range(0, 200):
        token = m.py_generate_token("u" * n, [], [])
        signed, _, sig = token.rpartition(".")
        assert sig == b64(hmac.new(secret.encode(), signed.encode(), hashlib.sha256).digest()), n


class Items:
    """A sequence that is neither list nor tuple; reading it may run code."""

    def __init__(self, items, on_read=None):
        self.items, self.on_read = items, on_read

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        if self.on_read:
            self.on_read()
        return self.items[i]


def test_list_arguments_of_every_kind():
    m = ZORVJWTManager(SECRET, 60)
    escaped = ["é", 'q"uote', "back\\slash", "\x01"]
    for roles, permissions in [
        (["a", "b"], ("c",)),
        (Items(["x"] * 12), Items([])),
        ([f"role-{i}-" + "y" * 20 for i in range(40)], escaped),
    ]:
        check_issued(m.py_generate_token("u", roles, permissions), "u", roles.items if isinstance(roles, Items) else roles,
                     permissions.items if isinstance(permissions, Items) else permissions, 60)


def test_list_items_stay_alive_while_later_arguments_are_read():
    # Reading `permissions` empties `roles`: the token still carries the roles
    # as they were when read.
    m = ZORVJWTManager(SECRET, 60)
    roles = [f"role-{i}-" + "z" * 30 for i in range(12)]
    expected = list(roles)
    token = m.py_generate_token("u", roles, Items(["p"], on_read=roles.clear))
    assert roles == []
    check_issued(token, "u", expected, ["p"], 60)


@pytest.mark.parametrize("roles, permissions, text", [
    (["a"] * 9 + [5], [], "argument 'roles': 'int' object cannot be cast as 'str'"),
    (["a"], ("p", None), "argument 'permissions': 'NoneType' object cannot be cast as 'str'"),
    ([], "p", "argument 'permissions': Can't extract `str` to `Vec`"),
    (5, [], "argument 'roles': 'int' object cannot be cast as 'Sequence'"),
])
def test_list_argument_refusals(roles, permissions, text):
    with pytest.raises(TypeError) as e:
        ZORVJWTManager(SECRET, 60).py_generate_token("u", roles, permissions)
    assert str(e.value) == text
