"""The OAuth client from Python: records, provider administration, the
authorization address, and token, user-information and revocation requests
against a loopback stand-in provider running in its own process."""
import json
import shutil
import socket
import subprocess
import sys
import urllib.request
from pathlib import Path

import pytest

import zorv
from zorv import ZORVOAuthManager, ZORVOAuthProvider, ZORVOAuthToken, ZORVOAuthUserInfo

STANDIN = Path(__file__).with_name("oauth_standin.py")
SECRET = "s3cr3t-client-value"
DEFAULT_REDIRECT = "http://localhost:8080/auth/callback"


def provider(id="p", auth_url="A", client_id="c", scopes=("openid", "email"), redirect_uri="cb/x y",
             enabled=True, base="http://127.0.0.1:9", token_path="/token", name="Provider"):
    return ZORVOAuthProvider(id, name, client_id, SECRET, auth_url, base + token_path, base + "/userinfo",
                             list(scopes), enabled, redirect_uri)


# ---- the stand-in provider ----------------------------------------------------------


class Standin:
    def __init__(self, *args):
        self.proc = subprocess.Popen([sys.executable, str(STANDIN), *args], stdout=subprocess.PIPE)
        self.port = int(self.proc.stdout.readline())
        self.base = f"http://127.0.0.1:{self.port}"

    def _control(self, path, data=None):
        req = urllib.request.Request(self.base + path, data=data, method="POST" if data is not None else "GET")
        with urllib.request.urlopen(req, timeout=10) as r:
            return r.read()

    def script(self, answers):
        self._control("/__script", json.dumps(answers).encode())

    def answer(self, path, status=200, body=""):
        self.script({path: {"status": status, "body": body}})

    def requests(self):
        return json.loads(self._control("/__requests"))

    def reset(self):
        self._control("/__reset", b"")

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


@pytest.fixture(scope="module")
def standin_process():
    s = Standin()
    yield s
    s.stop()


@pytest.fixture
def standin(standin_process):
    standin_process.reset()
    return standin_process


@pytest.fixture
def manager(standin):
    m = ZORVOAuthManager()
    m.register_provider(provider(base=standin.base))
    return m


def headers_of(request):
    return {k.lower(): v for k, v in request["headers"]}


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


# ---- records ---------------------------------------------------------------------------


def test_classes_live_in_auth_and_at_top_level():
    for name in ("ZORVOAuthProvider", "ZORVOAuthToken", "ZORVOAuthUserInfo", "ZORVOAuthManager"):
        assert getattr(zorv.auth, name) is getattr(zorv, name)


def test_docstrings():
    assert ZORVOAuthProvider.__text_signature__ == (
        "(id, name, client_id, client_secret, auth_url, token_url, user_info_url, scopes, enabled, redirect_uri)")
    assert ZORVOAuthProvider.__doc__.startswith("OAuth provider configuration.\n\n")
    assert ZORVOAuthToken.__doc__.startswith("OAuth token response.\n\n")
    assert ZORVOAuthUserInfo.__doc__.startswith("OAuth user information.\n\n")
    assert ZORVOAuthManager.__doc__.startswith("OAuth manager for handling multiple identity providers.\n\n")
    assert ZORVOAuthProvider.redirect_uri.__doc__ == (
        f'Redirect URI for OAuth callback (defaults to "{DEFAULT_REDIRECT}" if not set)')
    assert ZORVOAuthUserInfo.provider.__doc__ == "Name of the OAuth provider that authenticated the user"
    assert ZORVOAuthManager.get_auth_url.__text_signature__ == "($self, provider_id, state)"


def test_provider_fields_read_back_as_given():
    p = ZORVOAuthProvider("", "", "", "", "", "", "", ("a", "b"), True, None)
    assert p.redirect_uri is None and p.scopes == ["a", "b"] and p.id == ""
    p.scopes.append("c")
    assert p.scopes == ["a", "b"]
    p.scopes = ["x"]
    assert p.scopes == ["x"]
    p.scopes = []
    assert p.scopes == []
    p.redirect_uri = "cb"
    assert p.redirect_uri == "cb"
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        del p.client_secret
    assert p.client_secret == ""


@pytest.mark.parametrize("build, error, text", [
    (lambda: ZORVOAuthProvider("i", "n", "c", "s", "a", "t", "u", "openid email", True, None),
     TypeError, "argument 'scopes': Can't extract `str` to `Vec`"),
    (lambda: ZORVOAuthProvider("i", "n", "c", "s", "a", "t", "u", [], 1, None),
     TypeError, "argument 'enabled': 'int' object cannot be cast as 'bool'"),
    (lambda: ZORVOAuthProvider("i", "n", "c", "s", "a", "t", "u", [], True),
     TypeError, "ZORVOAuthProvider.__new__() missing 1 required positional argument: 'redirect_uri'"),
    (lambda: ZORVOAuthToken("a", "b", None, None, 2 ** 63), OverflowError, None),
    (lambda: ZORVOAuthToken("a", "b", None, None, 3600.0), TypeError, "argument 'expires_in': "),
    (lambda: ZORVOAuthUserInfo("i", None, None, None, "p"),
     TypeError, "argument 'email': 'NoneType' object cannot be cast as 'str'"),
])
def test_record_argument_errors(build, error, text):
    with pytest.raises(error) as e:
        build()
    assert type(e.value) is error
    if text:
        assert str(e.value).startswith(text)


def test_provider_setter_errors_leave_the_field():
    p = provider()
    with pytest.raises(TypeError, match="^argument 'enabled': "):
        p.enabled = 1
    with pytest.raises(TypeError, match="^argument 'scopes': Can't extract `str` to `Vec`$"):
        p.scopes = "x"
    assert p.enabled is True and p.scopes == ["openid", "email"]


def test_token_and_user_info_records():
    t = ZORVOAuthToken("tok-123", "Bearer", None, None, None)
    assert (t.access_token, t.token_type, t.refresh_token, t.scope, t.expires_in) == (
        "tok-123", "Bearer", None, None, None)
    assert ZORVOAuthToken("a", "b", "r", "s", -5).expires_in == -5
    assert "tok-123" not in repr(t)
    with pytest.raises(AttributeError):
        t.access_token = "other"
    u = ZORVOAuthUserInfo("1", "e@x", None, None, "p")
    assert (u.id, u.email, u.name, u.avatar_url, u.provider) == ("1", "e@x", None, None, "p")
    u.name = "N"
    assert u.name == "N"


# ---- provider administration --------------------------------------------------------------


def test_new_manager_is_empty():
    m = ZORVOAuthManager()
    assert m.get_provider("p") is None and m.list_providers() == []
    assert m.enable_provider("p") is False and m.disable_provider("p") is False
    with pytest.raises(TypeError):
        ZORVOAuthManager(1)


def test_register_lookup_and_copies():
    m = ZORVOAuthManager()
    p = provider(id="google", enabled=False)
    assert m.register_provider(p) is True
    p.name = "changed"
    got = m.get_provider("google")
    assert got.enabled is False and got.name == "Provider" and got.scopes == ["openid", "email"]
    assert m.get_provider("Google") is None and m.get_provider(" google") is None
    again = m.get_provider("google")
    assert again is not got
    got.name = "x"
    assert m.get_provider("google").name == "Provider"
    [listed] = m.list_providers()
    listed.client_id = "x"
    assert m.get_provider("google").client_id == "c"
    assert m.get_provider(provider_id="google") is not None


def test_reregistering_replaces_the_whole_record():
    m = ZORVOAuthManager()
    m.register_provider(provider(id="p", enabled=True))
    m.disable_provider("p")
    assert m.register_provider(provider(id="p", client_id="second", enabled=True)) is True
    [only] = m.list_providers()
    assert only.client_id == "second" and only.enabled is True


def test_enable_and_disable():
    m = ZORVOAuthManager()
    m.register_provider(provider(id=""))
    assert m.disable_provider("") is True and m.disable_provider("") is True
    assert m.get_provider("").enabled is False
    assert m.get_auth_url("", "s") is None
    assert m.enable_provider("") is True and m.enable_provider("") is True
    assert m.get_auth_url("", "s") is not None
    assert m.enable_provider(" ") is False


@pytest.mark.parametrize("call, text", [
    (lambda m: m.get_provider(5), "argument 'provider_id': 'int' object cannot be cast as 'str'"),
    (lambda m: m.get_provider(), "ZORVOAuthManager.get_provider() missing 1 required positional argument: "
                                 "'provider_id'"),
    (lambda m: m.register_provider({}), "argument 'provider': 'dict' object cannot be cast as 'ZORVOAuthProvider'"),
    (lambda m: m.register_provider(None),
     "argument 'provider': 'NoneType' object cannot be cast as 'ZORVOAuthProvider'"),
    (lambda m: m.enable_provider(1), "argument 'provider_id': 'int' object cannot be cast as 'str'"),
    (lambda m: m.get_auth_url("p", state=1), "argument 'state': 'int' object cannot be cast as 'str'"),
])
def test_manager_argument_errors(call, text):
    m = ZORVOAuthManager()
    with pytest.raises(TypeError) as e:
        call(m)
    assert str(e.value) == text
    assert m.list_providers() == []


# ---- authorization address -----------------------------------------------------------------

TAIL = "&response_type=code&scope=openid%20email&state=s"
DEFAULT_ENCODED = "http%3A%2F%2Flocalhost%3A8080%2Fauth%2Fcallback"

AUTH_URLS = [
    ({}, "s", "A?client_id=c&redirect_uri=cb%2Fx%20y" + TAIL),
    ({"redirect_uri": None}, "s", "A?client_id=c&redirect_uri=" + DEFAULT_ENCODED + TAIL),
    ({"redirect_uri": ""}, "s", "A?client_id=c&redirect_uri=" + TAIL),
    ({"scopes": []}, "s", "A?client_id=c&redirect_uri=cb%2Fx%20y&response_type=code&scope=&state=s"),
    ({"scopes": ["openid"]}, "s", "A?client_id=c&redirect_uri=cb%2Fx%20y&response_type=code&scope=openid&state=s"),
    ({}, "", "A?client_id=c&redirect_uri=cb%2Fx%20y&response_type=code&scope=openid%20email&state="),
    ({}, "a&b=c", "A?client_id=c&redirect_uri=cb%2Fx%20y&response_type=code&scope=openid%20email&state=a%26b%3Dc"),
    ({"client_id": "c#d"}, "s", "A?client_id=c%23d&redirect_uri=cb%2Fx%20y" + TAIL),
    ({"auth_url": "A?x=1"}, "s", "A?x=1&client_id=c&redirect_uri=cb%2Fx%20y" + TAIL),
    ({"redirect_uri": "a-b.c_d~e"}, "s", "A?client_id=c&redirect_uri=a-b.c_d~e" + TAIL),
    ({"redirect_uri": "a+b"}, "s", "A?client_id=c&redirect_uri=a%2Bb" + TAIL),
    ({"client_id": "\u00e9"}, "s", "A?client_id=%C3%A9&redirect_uri=cb%2Fx%20y" + TAIL),
    ({"auth_url": "https://p/auth#frag"}, "s", "https://p/auth?client_id=c&redirect_uri=cb%2Fx%20y" + TAIL + "#frag"),
    ({"auth_url": "https://p/a?x=1#f?g"}, "s", "https://p/a?x=1&client_id=c&redirect_uri=cb%2Fx%20y" + TAIL + "#f?g"),
]


@pytest.mark.parametrize("fields, state, expected", AUTH_URLS)
def test_authorization_address(fields, state, expected):
    m = ZORVOAuthManager()
    m.register_provider(provider(**fields))
    assert m.get_auth_url("p", state) == expected


def test_authorization_address_needs_an_enabled_provider():
    m = ZORVOAuthManager()
    assert m.get_auth_url("p", "s") is None
    m.register_provider(provider(enabled=False))
    assert m.get_auth_url("p", "s") is None
    m.enable_provider("p")
    assert m.get_auth_url("p", "s").startswith("A?client_id=c&")
    assert SECRET not in m.get_auth_url("p", "s")


# ---- token requests -------------------------------------------------------------------------

TOKEN_ANSWERS = [
    ('{"access_token":"a"}', ("a", "Bearer", None, None, None)),
    ('{"access_token":"a","token_type":"mac","refresh_token":"r","scope":"s t","expires_in":3600,"id_token":"x"}',
     ("a", "mac", "r", "s t", 3600)),
    ('{"access_token":""}', ("", "Bearer", None, None, None)),
    ('{"access_token":"a","expires_in":-1}', ("a", "Bearer", None, None, -1)),
    ('{"access_token":"a","expires_in":9223372036854775807}', ("a", "Bearer", None, None, 9223372036854775807)),
    ('{"access_token":"a","expires_in":-9223372036854775808}', ("a", "Bearer", None, None, -9223372036854775808)),
    ('{"access_token":"a","expires_in":3600.0}', ("a", "Bearer", None, None, None)),
    ('{"access_token":"a","expires_in":3.6e3}', ("a", "Bearer", None, None, None)),
    ('{"access_token":"a","expires_in":9223372036854775808}', ("a", "Bearer", None, None, None)),
    ('{"access_token":"a","expires_in":"3600"}', ("a", "Bearer", None, None, None)),
    ('{"access_token":"a","expires_in":null,"token_type":null}', ("a", "Bearer", None, None, None)),
    ('{"access_token":"a","token_type":5,"refresh_token":1,"scope":[]}', ("a", "Bearer", None, None, None)),
    ('{"access_token":"a","token_type":""}', ("a", "", None, None, None)),
    ('{"Access_Token":"a"}', "External error: Missing access_token"),
    ('{"access_token":5}', "External error: Missing access_token"),
    ('{"access_token":null}', "External error: Missing access_token"),
    ('[{"access_token":"a"}]', "External error: Missing access_token"),
    ('"a"', "External error: Missing access_token"),
    ('{}', "External error: Missing access_token"),
]


def token_tuple(t):
    return (t.access_token, t.token_type, t.refresh_token, t.scope, t.expires_in)


@pytest.mark.parametrize("body, expected", TOKEN_ANSWERS)
def test_token_answers(manager, standin, body, expected):
    standin.answer("/token", 200, body)
    if isinstance(expected, str):
        with pytest.raises(RuntimeError) as e:
            manager.exchange_code_for_token("p", "code", "cb")
        assert str(e.value) == expected
        with pytest.raises(RuntimeError) as e:
            manager.refresh_token("p", "rt")
        assert str(e.value) == expected
    else:
        assert token_tuple(manager.exchange_code_for_token("p", "code", "cb")) == expected
        assert token_tuple(manager.refresh_token("p", "rt")) == expected


@pytest.mark.parametrize("status, body", [
    (400, '{"error":"invalid_grant"}'), (401, ""), (300, '{"access_token":"a"}'), (503, "oops"),
])
def test_non_2xx_token_answers_give_none(manager, standin, status, body):
    standin.answer("/token", status, body)
    assert manager.exchange_code_for_token("p", "code", "cb") is None
    assert manager.refresh_token("p", "rt") is None


@pytest.mark.parametrize("status, body", [(204, ""), (200, "not json"), (200, '{"access_token":"a"} x')])
def test_2xx_token_answer_that_is_not_json_is_an_error(manager, standin, status, body):
    standin.answer("/token", status, body)
    with pytest.raises(RuntimeError) as e:
        manager.exchange_code_for_token("p", "code", "cb")
    assert str(e.value).startswith("External error: ")
    assert SECRET not in str(e.value)


def test_299_counts_as_success(manager, standin):
    standin.answer("/token", 299, '{"access_token":"a"}')
    assert manager.exchange_code_for_token("p", "code", "cb").access_token == "a"


def test_code_exchange_on_the_wire(manager, standin):
    standin.answer("/token", 200, '{"access_token":"a"}')
    manager.exchange_code_for_token("p", "a b&c=d~*+", "")
    [req] = standin.requests()
    assert (req["method"], req["path"]) == ("POST", "/token")
    assert req["body"] == ("grant_type=authorization_code&code=a+b%26c%3Dd%7E*%2B&redirect_uri="
                           f"&client_id=c&client_secret={SECRET}")
    h = headers_of(req)
    assert h["content-type"] == "application/x-www-form-urlencoded"
    assert h["accept"] == "*/*"
    assert "user-agent" not in h and "authorization" not in h


def test_code_exchange_sends_the_callers_redirect(manager, standin):
    standin.answer("/token", 200, '{"access_token":"a"}')
    manager.exchange_code_for_token("p", "c", "http://app/cb?x=1")
    [req] = standin.requests()
    assert "&redirect_uri=http%3A%2F%2Fapp%2Fcb%3Fx%3D1&" in req["body"]


def test_refresh_on_the_wire(manager, standin):
    standin.answer("/token", 200, '{"access_token":"new"}')
    token = manager.refresh_token("p", "r t=1")
    assert token.refresh_token is None
    [req] = standin.requests()
    assert req["body"] == f"grant_type=refresh_token&refresh_token=r+t%3D1&client_id=c&client_secret={SECRET}"


def test_unknown_or_disabled_provider_sends_nothing(manager, standin):
    standin.answer("/token", 200, '{"access_token":"a"}')
    standin.answer("/userinfo", 200, '{"id":"1","email":"e"}')
    assert manager.exchange_code_for_token("nope", "c", "r") is None
    manager.disable_provider("p")
    assert manager.exchange_code_for_token("p", "c", "r") is None
    assert manager.refresh_token("p", "r") is None
    assert manager.get_user_info("p", "t") is None
    assert manager.revoke_token("p", "t") is False
    assert standin.requests() == []
    assert ZORVOAuthManager().exchange_code_for_token("p", "c", "r") is None


# ---- user information -----------------------------------------------------------------------

USER_ANSWERS = [
    ('{"id":"1","email":"e@x","name":"N","avatar_url":"http://a/p.png","login":"x"}',
     ("1", "e@x", "N", "http://a/p.png", "p")),
    ('{"id":"1","email":"e@x","name":null}', ("1", "e@x", None, None, "p")),
    ('{"id":"","email":"","name":5,"avatar_url":{}}', ("", "", None, None, "p")),
    ('{"id":1,"email":"e"}', "External error: Missing user id"),
    ('[]', "External error: Missing user id"),
    ('{"email":"e"}', "External error: Missing user id"),
    ('{"id":"1"}', "External error: Missing email"),
    ('{"id":"1","email":null}', "External error: Missing email"),
]


@pytest.mark.parametrize("body, expected", USER_ANSWERS)
def test_user_info_answers(manager, standin, body, expected):
    standin.answer("/userinfo", 200, body)
    if isinstance(expected, str):
        with pytest.raises(RuntimeError) as e:
            manager.get_user_info("p", "tok")
        assert str(e.value) == expected
    else:
        u = manager.get_user_info("p", "tok")
        assert (u.id, u.email, u.name, u.avatar_url, u.provider) == expected


@pytest.mark.parametrize("status", [401, 404, 500])
def test_user_info_error_status_gives_none(manager, standin, status):
    standin.answer("/userinfo", status, '{"id":"1","email":"e"}')
    assert manager.get_user_info("p", "tok") is None


def test_user_info_empty_204_is_an_error(manager, standin):
    standin.answer("/userinfo", 204, "")
    with pytest.raises(RuntimeError, match="^External error: "):
        manager.get_user_info("p", "tok")


def test_user_info_on_the_wire(manager, standin):
    standin.answer("/userinfo", 200, '{"id":"1","email":"e"}')
    manager.get_user_info("p", "a b&c=d")
    manager.get_user_info("p", "")
    first, empty = standin.requests()
    assert (first["method"], first["path"], first["body"]) == ("GET", "/userinfo", "")
    h = headers_of(first)
    assert h["authorization"] == "Bearer a b&c=d"
    assert h["accept"] == "*/*" and "user-agent" not in h
    assert headers_of(empty)["authorization"].rstrip() == "Bearer"


@pytest.mark.parametrize("token", ["a\nb", "a\r\nX-Injected: 1", "a\x01b", "a\x7fb", "a\x00b"])
def test_control_bytes_in_the_token_are_refused_before_sending(manager, standin, token):
    standin.answer("/userinfo", 200, '{"id":"1","email":"e"}')
    with pytest.raises(RuntimeError, match="^External error: ") as e:
        manager.get_user_info("p", token)
    assert token not in str(e.value)
    assert standin.requests() == []


def test_provider_field_is_the_registered_id(standin):
    m = ZORVOAuthManager()
    m.register_provider(provider(id="github", name="GitHub", base=standin.base))
    standin.answer("/userinfo", 200, '{"id":"1","email":"e"}')
    assert m.get_user_info("github", "t").provider == "github"


# ---- revocation --------------------------------------------------------------------------------


@pytest.mark.parametrize("status, expected", [(200, True), (204, True), (400, False), (401, False), (503, False)])
def test_revocation_status(manager, standin, status, expected):
    standin.answer("/token/revoke", status, "ignored, not json")
    assert manager.revoke_token("p", "t") is expected


def test_revocation_on_the_wire(manager, standin):
    standin.answer("/token/revoke", 200)
    assert manager.revoke_token("p", "a b&c=d") is True
    assert manager.revoke_token("p", "") is True
    first, empty = standin.requests()
    assert (first["method"], first["path"]) == ("POST", "/token/revoke")
    assert first["body"] == f"token=a+b%26c%3Dd&client_id=c&client_secret={SECRET}"
    assert headers_of(first)["content-type"] == "application/x-www-form-urlencoded"
    assert "user-agent" not in headers_of(first)
    assert empty["body"] == f"token=&client_id=c&client_secret={SECRET}"


def test_revocation_address_is_plain_concatenation(standin):
    m = ZORVOAuthManager()
    m.register_provider(provider(base=standin.base, token_path="/token/"))
    standin.answer("/token//revoke", 200)
    assert m.revoke_token("p", "t") is True
    assert [r["path"] for r in standin.requests()] == ["/token//revoke"]


# ---- failures of the exchange ------------------------------------------------------------------


def failure_text(token_url):
    m = ZORVOAuthManager()
    m.register_provider(ZORVOAuthProvider("p", "P", "c", SECRET, "A", token_url, token_url, [], True, None))
    texts = []
    for call in (lambda: m.exchange_code_for_token("p", "code", "cb"), lambda: m.refresh_token("p", "rt"),
                 lambda: m.get_user_info("p", "tok"), lambda: m.revoke_token("p", "tok")):
        with pytest.raises(RuntimeError) as e:
            call()
        texts.append(str(e.value))
    return texts


def test_closed_port_missing_scheme_and_credentials_in_the_address():
    port = closed_port()
    for url in (f"http://127.0.0.1:{port}/token", f"http://user:pw-in-url@127.0.0.1:{port}/token?key=q-secret",
                "127.0.0.1:1/token", "ftp://127.0.0.1:1/token", ""):
        for text in failure_text(url):
            assert text.startswith("External error: ")
            for secret in (SECRET, "pw-in-url", "q-secret"):
                assert secret not in text


@pytest.fixture(scope="module")
def tls_standin(tmp_path_factory):
    if not shutil.which("openssl"):
        pytest.skip("the openssl command is not installed")
    d = tmp_path_factory.mktemp("tls")
    cert, key = d / "cert.pem", d / "key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key), "-out",
                    str(cert), "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, capture_output=True)
    s = Standin("--tls", str(cert), str(key))
    yield s
    s.stop()


def test_untrusted_certificate_fails_verification(tls_standin):
    url = f"https://127.0.0.1:{tls_standin.port}/token"
    for text in failure_text(url):
        assert text.startswith("External error: ")
        assert SECRET not in text


# ---- calling convention ---------------------------------------------------------------------------


def test_call_inside_the_librarys_own_work_raises_the_panic_exception(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    cfg = zorv.ZORVLogConfig.default()
    cfg.console_enabled = False
    rt = zorv.ZORVAppBuilder().py_with_logging(cfg).py_build()
    m = ZORVOAuthManager()
    outcome = []

    def callback():
        try:
            m.register_provider(provider())
        except Exception:  # noqa: BLE001 - must not catch the panic
            outcome.append("caught by except Exception")
        except BaseException as e:  # noqa: B902
            outcome.append((type(e).__name__, str(e)))

    rt.py_run(callback)
    assert len(outcome) == 1 and outcome[0][0] == "PanicException"
    assert outcome[0][1].startswith("Cannot start a runtime from within a runtime.")
    assert m.list_providers() == []
