"""The URL rule against Node's URL parser (WHATWG URL Standard) as the
oracle: every input of a corpus of tricky and generated URLs must get the
same valid/invalid answer."""
import itertools
import json
import shutil
import subprocess

import pytest

import zorv
from conftest import in_ci

TRICKY = [
    "https://example.com/a?b=c#d", "http://example.com", "HTTP://EXAMPLE.COM", "http:example.com",
    "http:/example.com", "http:\\\\example.com", "http://\\example.com", "https:////example.com///x",
    "mailto:someone@example.com", "urn:isbn:0451450523", "javascript:alert(1)", "data:text/plain,hi",
    "localhost:8080", "example.com", "/path/only", "//example.com", "127.0.0.1:80", "1http://x",
    "", " ", "\t\n", " http://example.com ", "http://exa\tmple.com", "http://exa\nmple.com",
    "\x00http://example.com\x1f", "http://ex ample.com", "http://example.com/pa th", "a:", "a+b-c.d:x",
    "a_b:x", "-a:x", "+a:x", "http://", "http:///", "http://?", "http://#", "http://@example.com",
    "http://user@", "http://user:pass@example.com:8080/", "http://user:pa@ss@example.com",
    "http://:80", "http://example.com:", "http://example.com:0", "http://example.com:65535",
    "http://example.com:65536", "http://example.com:99999999999999999999", "http://example.com:8o",
    "http://example.com:-1", "http://example.com:+1", "http://example.com: 80", "foo://:80",
    "foo://", "foo:///", "foo://host:99999", "foo://ho st", "foo://ho%20st", "foo://ho^st", "foo://ho|st",
    "foo://[::1]", "foo://[::1", "foo://ho<st", "foo://h\\st", "foo:/\\host", "foo://üñí.com",
    "http://[::1]", "http://[::1]:8080/", "http://[::1]x", "http://[::1", "http://::1]", "http://[]",
    "http://[:]", "http://[::]", "http://[1:2:3:4:5:6:7:8]", "http://[1:2:3:4:5:6:7:8:9]",
    "http://[1:2:3:4:5:6:7]", "http://[1::2::3]", "http://[::ffff:1.2.3.4]", "http://[::1.2.3.4]",
    "http://[::1.2.3.256]", "http://[::1.2.3]", "http://[::1.2.3.4.5]", "http://[::01.2.3.4]",
    "http://[1:2:3:4:5:6:1.2.3.4]", "http://[1:2:3:4:5:6:7:1.2.3.4]", "http://[12345::]",
    "http://[g::]", "http://[:1]", "http://[1:]", "http://[1::]", "http://[::1]:", "http://[::1]:a",
    "http://[fe80::1%25eth0]", "http://[0:0:0:0:0:0:0:0]", "http://[ABCD::EF]",
    "http://1.2.3.4", "http://1.2.3.4.", "http://1.2.3.4..", "http://1.2.3.4.5", "http://256.1.1.1",
    "http://1.2.3.256", "http://1.2.65535", "http://1.2.65536", "http://1.16777215",
    "http://1.16777216", "http://4294967295", "http://4294967296", "http://0x7f.1", "http://0x",
    "http://0x.0x.0", "http://0xg", "http://08", "http://07", "http://0.0.0.08", "http://1.2.3.09",
    "http://foo.1", "http://foo.0x10", "http://1.foo", "http://foo.09", "http://999999999999",
    "http://0X7F000001", "http://017700000001", "http://1..2", "http://.1.2.3.4", "http://a..b",
    "http://.", "http://..", "http://a.", "http://%41.com", "http://%zz.com", "http://%25.com",
    "http://ex%41mple.com", "http://%00.com", "http://%2e", "http://%2e%2e", "http://ex%2Fample.com",
    "http://%e2%98%83.com", "http://%ff.com", "http://%c3%a9.com", "http://a%", "http://a%2",
    "http://a<b", "http://a>b", "http://a^b", "http://a|b", "http://a b", "http://a_b.com",
    "http://a*b.com", "http://a!b.com", "http://a$b.com", "http://a'b.com", "http://a(b).com",
    "http://a,b.com", "http://a;b.com", "http://a=b.com", "http://a~b.com", "http://a`b.com",
    "http://a{b}.com", "http://a\"b.com", "http://a\x7fb.com", "http://a\x01b.com",
    "http://xn--", "http://xn--a", "http://xn--a.com", "http://xn--nxasmq6b.com", "http://xn--zca.com",
    "http://XN--ZCA.com", "http://xn--ls8h.la", "http://xn--1ug.com", "http://-a-.com", "http://a--b.com",
    "http://ab--c.com", "http://bücher.de", "http://BÜCHER.DE", "http://straße.de", "http://ﬁ.com",
    "http://例え.テスト", "http://例え。テスト", "http://xn--r8jz45g.xn--zckzah", "http://☃.com",
    "http://\u00ad", "http://a\u00adb.com", "http://\u200d.com", "http://a\u200db.com",
    "http://\u0661\u0662.com", "http://\u05d0\u05d1.com", "http://a\u05d0.com", "http://1\u05d0.com",
    "http://\ufffd.com", "http://\u2488.com", "http://\u3002", "http://a\uff0eb", "http://ＥＸＡＭＰＬＥ.com",
    "http://\u0130.com", "http://\u0301a.com", "http://a" + "b" * 70 + ".com", "http://" + "a." * 200 + "com",
    "https://user:password@host.example:443/path/to?x=1&y=2#frag", "ftp://ftp.example.com/file.txt",
    "ws://127.0.0.1:8080/socket", "wss://example.com", "ws://", "wss://[::1]:1", "ftp://:21",
    "file:///etc/passwd", "file://localhost/etc", "file://host/share", "file:", "file:foo",
    "file:/foo", "file:\\\\host\\share", "file://C:/x", "file://C|/x", "file://C", "file://CC:/",
    "file://host:80/", "file://user@host/", "file://[::1]/", "file://[::1/", "file://%41/",
    "file://%zz/", "file://1.2.3.256/", "file://1.2.3.4/", "file://ex ample/", "file:///C:/x",
    "file://bücher/", "file://\u00ad/", "FILE://host", "file://?q", "file://#f",
    "http://example.com/%zz", "http://example.com/?%zz", "http://example.com/#%zz",
    "http://example.com/\u00e9", "http://example.com/\x01", "http://example.com\\path",
    "foo://example.com\\path", "http://example.com?", "http://example.com#", "http://ex:am@ple.com",
    "http://a@b@c.com", "http://a:b:c@d.com", "http://[::1]@host", "http://host@[::1]",
    "http://host@[::1]:80", "http://h@:80", "http://@:80", "http://@", "http://a@/",
    "non-spec:/.//", "non-spec:/..//", "sc://ñ", "sc://ñ.test", "sc://%/", "sc://@/", "sc://:/",
    "sc://\x1f!\"$&'()*+,-.;=_`{}~/", "sc://a\x00b/", "sc:\\../", "sc::", "sc://:12/", "sc://[/",
    "sc://\\/", "sc://]/", "x:y:z", "h:", "h://", "a1:b", "1a:b", "é:x", "ht tp://x", "http//x",
    "http:", "https:", "ws:", "http:?", "http:#", "http:/?", "http:\\", "http://a:80?", "http://a:80#",
    "http://a:80/", "http://a:80\\", "foo://a:80\\", "http://a:0080", "http://a:000000000000000080",
    # credentials, ports and hosts judged in one pass
    "http://u:99999@h", "http://u:1@h:2", "http://u:p@h:8o", "http://h:80 ", "http://h:8 0", "http://u\t:p@h",
    "http://u:p\n@h", "http://u:8\t@h", "http://a b@h", "http://[x]@h", "http://u:p@q@h:1", "http://255.255.255.255",
    "http://0.0.0.0", "http://9999999999", "http://00.1", "http://1.2.3.04", "http://a.0x", "http://a.0X",
    "http://a.be", "http://a.1.", "http://1.2.3.4.", "http://a.0x1g", "http://1.2.3.0x4", "http://0xffffffff",
    "http://0x100000000", "HtTpS://x", "wS://x", "ws:x", "htt://a b", "httpss://a b", "foo:/\t/a b", "foo:\t//a b",
    "foo:/x", "foo:/\\a b", "h\tttp://a", "http:/\t/a", "http://a\t.com", "ftp://a:21", "wss://a:65536", "http://@",
    "http://u:p@", "http://u:p@:80", "http://a<b@c", "http://c@a<b", "http://a-b.xn--zca", "http://a.b-c",
    "http://%61", "http://1.2.3.4:65535/", "http://1.2.3.4:65536/", "http://001.2.3.4", "http://4294967295.",
    "http://1.2.3.4\\x", "http://a:80\\x", "http://a:8\\0",
    # the deciding byte before, inside and after the 16-byte blocks the scan reads
    "http://a.bc:8080", "http://a.bcd:8080", "http://ab.c:80800", "http://abcdefghi", "http://abcdefghi.",
    "http://abcdefghijklmnop<q.com/", "http://abcdefghijklmnopqrstuvwxyz.example.com:99999",
    "https://abcdefghijklmnopqrstu.com:65536/", "https://abcdefghijklmnopqrstu.com:65535/",
    "http://user:password@abcdefghijklmnopqrstuvwxyz.com:8080/path",
    "http://u:p@abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz.example.com:1/",
    "http://abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnop q.com",
    "http://abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnop\tq.com", "abcdefghijklmnopqrstuvwxyz+-.0123456789:x",
    "abcdefghijklmnopqrstuvwxyz0123456789 :x", "http://abcdefghijklmno.1", "http://1.2.3.4abcdefghijklmnopqr",
    "http://a.b-c-d.e-f-g-h-i-j-k-l-m.xn--zca", "http://a.b-c-d.e-f-g-h-i-j-k-l-m.xn--",
]

SCHEMES = ["http", "https", "ftp", "ws", "file", "foo", "mailto"]
HOSTS = ["example.com", "EXAMPLE.org", "127.0.0.1", "[::1]", "[2001:db8::7]", "bücher.de", "xn--bcher-kva.de",
         "a_b", "", "exa mple", "300.1.1.1", "0x7f.0.0.1", "%41b", "ex%zz"]
PORTS = ["", ":", ":80", ":65535", ":65536", ":x"]
TAILS = ["", "/", "/a/b?c=d#e", "?q", "#f", "\\p"]


def corpus():
    out = list(TRICKY)
    for scheme, host, port, tail in itertools.product(SCHEMES, HOSTS, PORTS, TAILS[:3]):
        out.append(f"{scheme}://{host}{port}{tail}")
    for host, tail in itertools.product(HOSTS, TAILS):
        out.append(f"http://user:pw@{host}{tail}")
        out.append(f"{host}{tail}")
    seen = set()
    return [u for u in out if not (u in seen or seen.add(u))]


NODE_VERDICTS = (
    "const a = JSON.parse(require('fs').readFileSync(0, 'utf8'));"
    "process.stdout.write(JSON.stringify(a.map(s => { try { new URL(s); return true } catch (e) { return false } })));"
)


@pytest.fixture(scope="module")
def node():
    path = shutil.which("node") or shutil.which("nodejs")
    if not path:
        if in_ci():
            pytest.fail("node is not installed (CI=true: the URL oracle may not be skipped)", pytrace=False)
        pytest.skip("node is not installed; run scripts/install-deps")
    return path


def test_corpus_is_large_and_mixed():
    inputs = corpus()
    assert len(inputs) >= 300
    verdicts = [str(zorv.ZORVValidationModule.validate_url(u)) == "Validation passed" for u in inputs]
    assert 0.25 < sum(verdicts) / len(verdicts) < 0.75


def test_url_rule_agrees_with_node(node):
    inputs = corpus()
    run = subprocess.run([node, "-e", NODE_VERDICTS], input=json.dumps(inputs), capture_output=True, text=True,
                         timeout=60, check=True)
    expected = json.loads(run.stdout)
    assert len(expected) == len(inputs)
    mismatches = []
    for url, valid in zip(inputs, expected):
        result = str(zorv.ZORVValidationModule.validate_url(url))
        ours = result == "Validation passed"
        if ours != valid:
            mismatches.append((url, valid, result))
    assert mismatches == []
