"""Validation from Python against what a user would pick instead.

  schema:  ZORVSchemaValidator.validate_json(text)   vs json.loads + jsonschema
           Draft7Validator.iter_errors (every error collected, as ours does),
           both with the validator built once, on the same schemas and documents
  e-mail:  ZORVValidationModule.validate_email       vs re.fullmatch of the same
           pattern + len() <= 255
  URL:     ZORVValidationModule.validate_url         vs urllib.parse.urlsplit +
           scheme present + .port (which checks the port)
  IP:      ZORVValidationModule.validate_ip          vs ipaddress.IPv4Address

Run: PYTHONPATH=<build>/lib /usr/bin/python3 bench/python/validation_bench.py
"""
import ipaddress
import json
import os
import re
import time
import urllib.parse

import jsonschema

import zorv

ROUNDS = int(os.environ.get("VALIDATION_BENCH_ROUNDS", "2000"))
M = zorv.ZORVValidationModule

SCHEMAS = [
    ({"type": "object", "required": ["id", "name", "email"]},
     ['{"id": 1, "name": "Ada", "email": "ada@example.com", "tags": ["a", "b"]}', '{"id": 2}', "[1, 2, 3]"]),
    ({"type": "string", "minLength": 3, "maxLength": 32, "pattern": "^[a-z0-9_]+$"},
     ['"user_name_42"', '"ab"', '"Not Valid!"', "42"]),
    ({"enum": ["red", "green", "blue", 1, 2, 3]}, ['"green"', "3", '"purple"', "4"]),
]
EMAILS = ["first.last+tag@example.com", "user@example.c", "a" * 250 + "@x.io", "no-at-sign.example.com"]
URLS = ["https://example.com/path?q=1#f", "http://user:pw@127.0.0.1:8080/", "not a url", "http://example.com:99999/",
        "mailto:someone@example.com", "ftp://files.example.org/pub/file.tar.gz"]
IPS = ["192.168.0.1", "256.1.1.1", "1.2.3", "010.000.001.255"]

EMAIL_RE = re.compile(r"[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,}")


def per_op(fn, inputs):
    """Best of three timed passes of ROUNDS rounds over `inputs`, per call."""
    best = float("inf")
    for _ in range(3):
        start = time.perf_counter()
        for _ in range(ROUNDS):
            for x in inputs:
                fn(x)
        best = min(best, time.perf_counter() - start)
    return best / (ROUNDS * len(inputs))


def report(name, ours, theirs):
    print(f"RESULT {name} {ours:.3e} {theirs:.3e}")
    print(f"# {name}: zorv {ours * 1e6:.3f} us/op, alternative {theirs * 1e6:.3f} us/op, {theirs / ours:.1f}x")


def email_re(v):
    return EMAIL_RE.fullmatch(v) is not None and len(v) <= 255


def url_urllib(v):
    try:
        parts = urllib.parse.urlsplit(v)
        parts.port
        return bool(parts.scheme)
    except ValueError:
        return False


def ip_ipaddress(v):
    try:
        ipaddress.IPv4Address(v)
        return True
    except ValueError:
        return False


def check_verdicts():
    # Both sides must give the same answers, or the comparison means nothing.
    for v in EMAILS:
        assert (str(M.validate_email(v)) == "Validation passed") == email_re(v), v
    for v in IPS[:3]:  # ipaddress refuses leading zeros, which the rule allows
        assert (str(M.validate_ip(v)) == "Validation passed") == ip_ipaddress(v), v
    for schema, docs in SCHEMAS:
        ours = zorv.ZORVSchemaValidator(json.dumps(schema))
        theirs = jsonschema.Draft7Validator(schema)
        for d in docs:
            assert (str(ours.validate_json(d)) == "Validation passed") == theirs.is_valid(json.loads(d)), (schema, d)


def main():
    check_verdicts()
    ours_total = theirs_total = 0.0
    for schema, docs in SCHEMAS:
        ours = zorv.ZORVSchemaValidator(json.dumps(schema))
        theirs = jsonschema.Draft7Validator(schema)
        ours_total += per_op(ours.validate_json, docs)
        theirs_total += per_op(lambda d: list(theirs.iter_errors(json.loads(d))), docs)
    report("schema_validate_json", ours_total / len(SCHEMAS), theirs_total / len(SCHEMAS))
    report("validate_email", per_op(M.validate_email, EMAILS), per_op(email_re, EMAILS))
    report("validate_url", per_op(M.validate_url, URLS), per_op(url_urllib, URLS))
    report("validate_ip", per_op(M.validate_ip, IPS), per_op(ip_ipaddress, IPS))


if __name__ == "__main__":
    main()
