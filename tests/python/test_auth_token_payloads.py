"""Token payloads written in every way JSON allows: each reads exactly as the
general JSON reader reads it, the common shape and the unusual ones alike."""
import base64
import hashlib
import hmac
import time

import pytest

from zorv import ZORVJWTManager

SECRET = "payload-secret"
HEADER = "eyJ0eXAiOiJKV1QiLCJhbGciOiJIUzI1NiJ9"
EXP = int(time.time()) + 600


def b64(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def token(payload: bytes, header=HEADER):
    body = f"{header}.{b64(payload)}"
    sig = hmac.new(SECRET.encode(), body.encode(), hashlib.sha256).digest()
    return f"{body}.{b64(sig)}"


def body(sub='"u"', exp=EXP, iat="1", roles="[]", permissions="[]", extra=""):
    return (f'{{"sub":{sub},"exp":{exp},"iat":{iat},"roles":{roles},"permissions":{permissions}{extra}}}').encode()


ACCEPTED = [
    body(),
    body(roles='["a","b"]', permissions='["p:q"]'),
    f' \t\r\n{{ "sub" : "u" , "exp" : {EXP} , "iat" : 0 , "roles" : [ ] , "permissions" : [ "x" , "y" ] }} \n'.encode(),
    f'{{"permissions":[],"roles":[],"iat":1,"exp":{EXP},"sub":"u"}}'.encode(),
    body(sub='"a\\"b\\u00e9"'),              # escapes go to the general reader
    body(sub="\"\u00e9l\u00e8ve\""),  # raw UTF-8 bytes
    body(iat="18446744073709551615"),
    body(iat="10000000000000000000"),
    body(iat="9999999999999999999"),
    body(extra=',"aud":5,"nbf":1'),
    body(roles='["\\u0041"]'),
]


@pytest.mark.parametrize("payload", ACCEPTED)
def test_accepted_payloads(payload):
    ZORVJWTManager(SECRET, 60).py_validate_token(token(payload))


SERDE = "JWT decoding failed: JSON error: Serialization error: "
TYPE = "JWT decoding failed: JSON error: invalid type for field "

# exp has ten digits until 2286, so the columns hold.
REFUSED = [
    (body(iat="01"), SERDE + "expected `,` or `}` at line 1 column 36"),
    (body(iat="18446744073709551616"), TYPE + "`iat`, expected a non-negative 64-bit integer"),
    (body(iat="99999999999999999999"), TYPE + "`iat`, expected a non-negative 64-bit integer"),
    (body(iat="100000000000000000000"), TYPE + "`iat`, expected a non-negative 64-bit integer"),
    (body(iat="1.0"), TYPE + "`iat`, expected a non-negative 64-bit integer"),
    (body(iat="1e3"), TYPE + "`iat`, expected a non-negative 64-bit integer"),
    (body(iat="-1"), TYPE + "`iat`, expected a non-negative 64-bit integer"),
    (body() + b" x", SERDE + "trailing characters at line 1 column 66"),
    (body()[:-1], SERDE + "EOF while parsing an object at line 1 column 63"),
    (body(roles='["a",]'), SERDE + "trailing comma at line 1 column 50"),
    (body(roles='["a"', permissions='[]'), SERDE + "expected `,` or `]` at line 1 column 63"),
    (body(roles="[1]"), TYPE + "`roles`, expected a sequence of strings"),
    (body(sub='"a\tb"'), SERDE + "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 10"),
    (body(extra=',"sub":"v"'), "JWT decoding failed: JSON error: duplicate field `sub`"),
    (body(extra=',"aud":"x"'), "JWT decoding failed: InvalidAudience"),
    (body(exp=int(time.time()) - 120), "JWT decoding failed: ExpiredSignature"),
    (b'{"sub":"u","exp":1,"iat":1,"roles":[]}', "JWT decoding failed: JSON error: missing field `permissions`"),
]


@pytest.mark.parametrize("payload, text", REFUSED)
def test_refused_payloads(payload, text):
    with pytest.raises(RuntimeError) as e:
        ZORVJWTManager(SECRET, 60).py_validate_token(token(payload))
    assert str(e.value) == text
