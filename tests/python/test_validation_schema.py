"""ZORVSchemaValidator from Python: the six keywords at the top level, and
unreadable schemas or documents reported as errors."""
import threading

import pytest

import zorv

PASS = "Validation passed"


def one(field, message):
    return f"Validation failed with 1 error(s): {field}: {message}"


@pytest.mark.parametrize("schema, data, text", [
    ('{"type":"string"}', "42", one("root", "Expected string, got 42")),
    ('{"type":"number"}', '"abc"', one("root", 'Expected number, got "abc"')),
    ('{"type":"integer"}', "5", PASS),
    ('{"type":"integer"}', "-9223372036854775808", PASS),
    ('{"type":"integer"}', "5.0", one("root", "Expected integer, got 5.0")),
    ('{"type":"integer"}', "9223372036854775808", one("root", "Expected integer, got 9223372036854775808")),
    ('{"type":"object"}', '[{"b":1,"a":"é"}]', one("root", 'Expected object, got [{"a":"é","b":1}]')),
    ('{"type":"null"}', "1", PASS),
    ('{"required":["a","b"]}', '{"a":1}', one("b", "Field is required")),
    ('{"required":["a","b"]}', "[1]", PASS),
    ('{"minLength":3}', '"ab"', one("root", "String must be at least 3 characters")),
    ('{"minLength":3}', "12", PASS),
    ('{"minLength":3.0}', '"a"', PASS),
    ('{"maxLength":2}', '"éé"', PASS),
    ('{"pattern":"^a"}', '"ba"', one("root", "String does not match required pattern")),
    ('{"pattern":"b"}', '"abc"', PASS),
    ('{"pattern":"(a"}', '"zzz"', PASS),
    ('{"pattern":"^a"}', "7", PASS),
    ('{"enum":["a",1]}', "1", PASS),
    ('{"enum":["a",1]}', "1.0", one("root", "Value must be one of the allowed values")),
    ('{"enum":[]}', "null", one("root", "Value must be one of the allowed values")),
    ('{"properties":{"a":{"type":"string"}}}', '{"a":1}', PASS),
    ('{"type":"string","minLength":5,"enum":["hello"]}', "3",
     "Validation failed with 2 error(s): root: Expected string, got 3, root: Value must be one of the allowed values"),
    ('{"type":"object"}', "not json", one("root", "Invalid JSON document: expected ident at line 1 column 2")),
    ('{"type":"array"}', "[" * 128 + "]" * 128,
     one("root", "Invalid JSON document: recursion limit exceeded at line 1 column 128")),
    ('{"type":"array"}', "[" * 127 + "]" * 127, PASS),
    ("not a schema", "1", one("root", "Invalid JSON schema: expected ident at line 1 column 2")),
])
def test_validate_json(schema, data, text):
    assert str(zorv.ZORVSchemaValidator(schema).validate_json(data)) == text


def test_argument_errors():
    with pytest.raises(TypeError) as info:
        zorv.ZORVSchemaValidator({"type": "string"})
    assert str(info.value) == "argument 'schema': 'dict' object cannot be cast as 'str'"
    v = zorv.ZORVSchemaValidator(schema='{"type":"string"}')
    with pytest.raises(TypeError) as info:
        v.validate_json(1)
    assert str(info.value) == "argument 'data': 'int' object cannot be cast as 'str'"
    assert str(v.validate_json(data='"x"')) == PASS


def test_one_validator_from_many_threads():
    v = zorv.ZORVSchemaValidator('{"type":"string","pattern":"^\\\\d+$"}')
    bad = []

    def work():
        for i in range(500):
            if str(v.validate_json(f'"{i}"')) != PASS or str(v.validate_json("1")) == PASS:
                bad.append(i)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert bad == []
