"""Validation with the ready-made checks and with a JSON schema.

    PYTHONPATH=build/lib /usr/bin/python3 examples/validation.py
"""
import json
import sys

import zorv

SCHEMA = json.dumps({"type": "object", "required": ["name", "email"]})


def main() -> int:
    checks = zorv.ZORVValidationModule
    print(f"validation: email ada@example.org: {checks.validate_email('ada@example.org')}")
    print(f"validation: email not-an-address: {checks.validate_email('not-an-address')}")
    print(f"validation: url: {checks.validate_url('https://example.org/a')}")
    print(f"validation: name length: {checks.validate_length('name', 'Ada', 1, 40)}")

    schema = zorv.ZORVSchemaValidator(SCHEMA)
    good = schema.validate_json(json.dumps({"name": "Ada", "email": "ada@example.org"}))
    bad = schema.validate_json(json.dumps({"name": "Ada"}))
    print(f"validation: schema, complete document: {good}")
    print(f"validation: schema, no email: {bad}")
    return 0 if str(good) == "Validation passed" and str(bad) != "Validation passed" else 1


if __name__ == "__main__":
    sys.exit(main())
