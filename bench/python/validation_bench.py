"""Validation from Python against what a user would pick instead.

  schema:  ZORVSchemaValidator.validate_json(text)   vs json.loads + iter_errors
           (every error collected, as ours does) of a jsonschema validator
           made of only the six keywords ours applies ("type", "required",
           "minLength", "maxLength", "pattern", "enum"), both built once, on
           the same schemas and documents; the `_draft7` row keeps the full
           Draft7Validator, which also looks for every other keyword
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
import urllib.parse

import jsonschema

import zorv
from pairs import pair

ROUNDS = int(os.environ.get("VALIDATION_BENCH_ROUNDS", "500"))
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

# Ours applies these keywords and ignores every other: the anchor does the same.
SCHEMA_KEYWORDS = ("type", "required", "minLength", "maxLength", "pattern", "enum")
SameKeywordsValidator = jsonschema.validators.create(
    meta_schema=jsonschema.Draft7Validator.META_SCHEMA,
    validators={k: jsonschema.Draft7Validator.VALIDATORS[k] for k in SCHEMA_KEYWORDS},
    type_checker=jsonschema.Draft7Validator.TYPE_CHECKER)

EMAIL_RE = re.compile(r"[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,}")


def calls(fn, inputs):
    """n calls of fn, cycling through inputs (pairs.pair times them)."""
    def run(n):
        k = len(inputs)
        for i in range(n):
            fn(inputs[i % k])
    return run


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
        for theirs in (jsonschema.Draft7Validator(schema), SameKeywordsValidator(schema)):
            for d in docs:
                assert (str(ours.validate_json(d)) == "Validation passed") == theirs.is_valid(json.loads(d)), (schema, d)


def main():
    check_verdicts()
    n = ROUNDS * 4
    ours_all = [(zorv.ZORVSchemaValidator(json.dumps(schema)).validate_json, d) for schema, docs in SCHEMAS for d in docs]
    for row, kind in (("schema_validate_json_vs_jsonschema_same_keywords", SameKeywordsValidator),
                      ("schema_validate_json_vs_jsonschema_draft7", jsonschema.Draft7Validator)):
        theirs_validators = [kind(schema) for schema, _ in SCHEMAS]
        theirs_all = [(lambda d, v=v: list(v.iter_errors(json.loads(d))), d)
                      for v, (_, docs) in zip(theirs_validators, SCHEMAS) for d in docs]
        print(pair(row, calls(lambda x: x[0](x[1]), ours_all), calls(lambda x: x[0](x[1]), theirs_all), n))
    print(pair("validate_email_vs_re", calls(M.validate_email, EMAILS), calls(email_re, EMAILS), n))
    print(pair("validate_url_vs_urllib", calls(M.validate_url, URLS), calls(url_urllib, URLS), n))
    print(pair("validate_ip_vs_ipaddress", calls(M.validate_ip, IPS), calls(ip_ipaddress, IPS), n))


if __name__ == "__main__":
    main()
