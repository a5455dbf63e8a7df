"""Validation classes: results, severities, the runner and builder, the
ready-made validations of ZORVValidationModule and the sanitizer classes."""
import sys
import threading

import pytest

import zorv
from zorv import validation

M = zorv.ZORVValidationModule

VALIDATION_CLASSES = [
    "ZORVValidationError", "ZORVValidationResult", "ZORVValidationSeverity", "ZORVValidatorBuilder",
    "ZORVValidationRunner", "ZORVSanitizer", "ZORVSanitizationConfig", "ZORVSchemaValidator",
    "ZORVValidationModule",
]


def failed(*pairs):
    body = ", ".join(f"{field}: {message}" for field, message in pairs)
    return f"Validation failed with {len(pairs)} error(s): {body}"


def test_classes_at_top_level_and_in_submodule_in_order():
    names = [n for n in dir(validation) if n.startswith("ZORV")]
    assert sorted(names) == sorted(VALIDATION_CLASSES)
    assert [n for n in vars(validation) if n.startswith("ZORV")] == VALIDATION_CLASSES
    for name in VALIDATION_CLASSES:
        assert getattr(validation, name) is getattr(zorv, name)


@pytest.mark.parametrize("cls", [
    zorv.ZORVValidationError, zorv.ZORVValidationSeverity, zorv.ZORVSanitizer, zorv.ZORVSanitizationConfig,
    zorv.ZORVValidationModule,
])
def test_classes_without_constructor(cls):
    with pytest.raises(TypeError):
        cls()


def test_signatures():
    assert zorv.ZORVValidationResult.__text_signature__ == "(is_valid)"
    assert zorv.ZORVValidationRunner.__text_signature__ == "(field_name)"
    assert zorv.ZORVValidatorBuilder.__text_signature__ == "(field_name)"
    assert zorv.ZORVSchemaValidator.__text_signature__ == "(schema)"
    assert M.validate_length.__text_signature__ == "(field_name, value, min, max)"
    assert zorv.ZORVValidationRunner.validate.__text_signature__ == "($self, value)"


def test_severity_values():
    S = zorv.ZORVValidationSeverity
    assert [(repr(v), int(v)) for v in (S.Error, S.Warning, S.Info, S.Critical)] == [
        ("ZORVValidationSeverity.Error", 0), ("ZORVValidationSeverity.Warning", 1),
        ("ZORVValidationSeverity.Info", 2), ("ZORVValidationSeverity.Critical", 3),
    ]
    assert S.Critical is S.Critical
    assert S.Error != S.Warning


def test_result_texts():
    R = zorv.ZORVValidationResult
    assert str(R.success()) == "Validation passed"
    assert str(R(True)) == "Validation passed"
    assert str(R(False)) == "Validation failed with 0 error(s): "
    assert str(R.failure([])) == "Validation passed"
    assert str(R.failure(())) == "Validation passed"


def test_results_are_new_objects_that_keep_their_texts():
    # More results alive at once than the allocator keeps for reuse, then
    # released and made again from the recycled memory.
    inputs = ["192.168.0.1", "1.2.3", "300.1.1.1"] * 100
    expected = ["Validation passed", failed(("ip", "Invalid IP address format")),
                failed(("ip", "IP address octet out of range"))] * 100
    for _ in range(3):
        results = [M.validate_ip(v) for v in inputs]
        assert len({id(r) for r in results}) == len(results)
        assert [str(r) for r in results] == expected
        del results[::2]
        again = [M.validate_ip(v) for v in inputs[::2]]
        assert [str(r) for r in results] == expected[1::2]
        assert [str(r) for r in again] == expected[::2]
    assert type(M.validate_ip("1.2.3.4")) is zorv.ZORVValidationResult


def test_keyword_and_missing_arguments():
    assert str(M.validate_ip(value="1.2.3.4")) == "Validation passed"
    class Text(str):
        pass
    assert str(M.validate_ip(Text("1.2.3.4"))) == "Validation passed"
    assert str(M.validate_email(value="a@b")) == "Validation failed with 1 error(s): email: Invalid email format"
    assert str(M.validate_length("title", value="abc", min=2, max=4)) == "Validation passed"
    with pytest.raises(TypeError) as info:
        M.validate_ip()
    assert str(info.value) == "ZORVValidationModule.validate_ip() missing 1 required positional argument: 'value'"
    with pytest.raises(TypeError) as info:
        M.validate_length("title", "abc", 2)
    assert str(info.value) == "ZORVValidationModule.validate_length() missing 1 required positional argument: 'max'"


@pytest.mark.parametrize("call, exc, text", [
    (lambda: zorv.ZORVValidationResult(1), TypeError, "argument 'is_valid': 'int' object cannot be cast as 'bool'"),
    (lambda: zorv.ZORVValidationResult.failure("ab"), TypeError, "argument 'errors': Can't extract `str` to `Vec`"),
    (lambda: zorv.ZORVValidationResult.failure([1]), TypeError,
     "argument 'errors': 'int' object cannot be cast as 'ZORVValidationError'"),
    (lambda: zorv.ZORVValidationRunner(1), TypeError, "argument 'field_name': 'int' object cannot be cast as 'str'"),
    (lambda: zorv.ZORVValidationRunner("f").validate(None), TypeError,
     "argument 'value': 'NoneType' object cannot be cast as 'str'"),
    (lambda: M.validate_email(b"a@b.cd"), TypeError, "argument 'value': 'bytes' object cannot be cast as 'str'"),
    (lambda: M.validate_email("a@b.cd", "x"), TypeError,
     "ZORVValidationModule.validate_email() takes 1 positional arguments but 2 were given"),
    (lambda: M.validate_url("\ud800"), UnicodeEncodeError,
     "'utf-8' codec can't encode character '\\ud800' in position 0: surrogates not allowed"),
    (lambda: zorv.ZORVSchemaValidator("{}").validate_json("1", "2"), TypeError,
     "ZORVSchemaValidator.validate_json() takes 1 positional arguments but 2 were given"),
    (lambda: zorv.ZORVSchemaValidator("{}").validate_json("\udc00"), UnicodeEncodeError,
     "'utf-8' codec can't encode character '\\udc00' in position 0: surrogates not allowed"),
    (lambda: M.validate_length("f", "v", -1, 2), OverflowError, "can't convert negative int to unsigned"),
    (lambda: M.validate_length("f", "v", 1, 2 ** 64), OverflowError, "int too big to convert"),
    (lambda: M.validate_not_empty(None, "v"), TypeError,
     "argument 'field_name': 'NoneType' object cannot be cast as 'str'"),
])
def test_argument_errors(call, exc, text):
    with pytest.raises(exc) as info:
        call()
    assert str(info.value) == text


def test_refused_arguments_leave_no_result_object_behind():
    # A result's object is made before its arguments are converted; a refused
    # argument gives it back.
    calls = [lambda: M.validate_email(b"x"), lambda: M.validate_length("f", "v", -1, 2),
             lambda: M.validate_url("\ud800"), lambda: zorv.ZORVValidationResult.failure([1])]
    for call in calls:
        call_errors = 0
        before = sys.getrefcount(zorv.ZORVValidationResult)
        for _ in range(1000):
            try:
                call()
            except (TypeError, OverflowError, UnicodeEncodeError):
                call_errors += 1
        after = sys.getrefcount(zorv.ZORVValidationResult)  # outside the assert, which keeps its operands
        assert (call_errors, after) == (1000, before)
    assert str(M.validate_email("a@b.cd")) == "Validation passed"


def test_runner_from_python_has_no_rules():
    r = zorv.ZORVValidationRunner("email")
    for value in ["", "anything", "not an email"]:
        assert str(r.validate(value)) == "Validation passed"
        assert str(r.validate_optional(value)) == "Validation passed"
    assert str(r.validate_optional(None)) == failed(("email", "Value is required"))
    assert str(r.validate(value="x")) == "Validation passed"


def test_builder_methods_change_in_place_and_return_none():
    b = zorv.ZORVValidatorBuilder("field")
    calls = [
        lambda: b.add_not_empty(), lambda: b.add_email(), lambda: b.add_url(), lambda: b.add_ip(),
        lambda: b.add_uuid(), lambda: b.add_base64(), lambda: b.add_min_length(0), lambda: b.add_max_length(2 ** 64 - 1),
        lambda: b.add_min_value(-2 ** 63), lambda: b.add_max_value(2 ** 63 - 1), lambda: b.add_range(5, 1),
        lambda: b.add_alphanumeric(), lambda: b.add_numeric(), lambda: b.add_contains("x"),
        lambda: b.set_nullable(True), lambda: b.set_optional(False),
    ]
    for call in calls:
        assert call() is None


@pytest.mark.parametrize("call, exc, text", [
    (lambda b: b.add_min_length(-1), OverflowError, "can't convert negative int to unsigned"),
    (lambda b: b.add_max_length("3"), TypeError, "argument 'max': 'str' object cannot be interpreted as an integer"),
    (lambda b: b.add_min_value(2 ** 63), OverflowError, "int too big to convert"),
    (lambda b: b.add_range(1, 2 ** 63), OverflowError, "int too big to convert"),
    (lambda b: b.add_contains(1), TypeError, "argument 'substring': 'int' object cannot be cast as 'str'"),
    (lambda b: b.set_nullable(1), TypeError, "argument 'nullable': 'int' object cannot be cast as 'bool'"),
    (lambda b: b.set_optional(None), TypeError, "argument 'optional': 'NoneType' object cannot be cast as 'bool'"),
])
def test_builder_argument_errors(call, exc, text):
    b = zorv.ZORVValidatorBuilder("f")
    with pytest.raises(exc) as info:
        call(b)
    assert str(info.value) == text


def test_username():
    assert str(M.validate_username("")) == failed(
        ("username", "Value cannot be empty"), ("username", "Value must be at least 3 characters"),
        ("username", "Value must contain only alphanumeric characters"))
    assert str(M.validate_username("a" * 32)) == "Validation passed"
    assert str(M.validate_username("a" * 33)) == failed(("username", "Value must be at most 32 characters"))
    assert str(M.validate_username("user_name")) == failed(
        ("username", "Value must contain only alphanumeric characters"))
    assert str(M.validate_username(value="ab")) == failed(("username", "Value must be at least 3 characters"))


@pytest.mark.parametrize("value, text", [
    ("abcdefg", failed(("password", "Value must be at least 8 characters"))),
    ("", failed(("password", "Value cannot be empty"), ("password", "Value must be at least 8 characters"))),
    (" " * 8, failed(("password", "Value cannot be empty"))),
    ("\u3000" * 8, failed(("password", "Value cannot be empty"))),
    ("é" * 8, "Validation passed"),
    ("é" * 7, failed(("password", "Value must be at least 8 characters"))),
])
def test_password(value, text):
    assert str(M.validate_password(value)) == text


@pytest.mark.parametrize("method, value, text", [
    (M.validate_email, "a" * 244 + "@example.com", failed(("email", "Value must be at most 255 characters"))),
    (M.validate_email, "a" * 243 + "@example.com", "Validation passed"),
    (M.validate_email, "first.last+tag@example.co", "Validation passed"),
    (M.validate_email, "user@example.c", failed(("email", "Invalid email format"))),
    (M.validate_email, "user@example.com\n", failed(("email", "Invalid email format"))),
    (M.validate_ip, "300.1.1.1", failed(("ip", "IP address octet out of range"))),
    (M.validate_ip, "1.2.3", failed(("ip", "Invalid IP address format"))),
    (M.validate_ip, "001.002.003.004", "Validation passed"),
    (M.validate_ip, "١.2.3.4", failed(("ip", "Invalid IP address format"))),
    (M.validate_url, "https://example.com/a?b=c", "Validation passed"),
    (M.validate_url, "not a url", failed(("url", "Invalid URL format"))),
    (M.validate_url, "localhost:8080", "Validation passed"),
    (M.validate_url, "127.0.0.1:8080", failed(("url", "Invalid URL format"))),
])
def test_fixed_compositions(method, value, text):
    assert str(method(value)) == text


def test_length_and_not_empty():
    assert str(M.validate_length("title", "a", 2, 4)) == failed(("title", "Value must be at least 2 characters"))
    assert str(M.validate_length("title", "abcde", 2, 4)) == failed(("title", "Value must be at most 4 characters"))
    assert str(M.validate_length(field_name="title", value="abc", min=2, max=4)) == "Validation passed"
    for value in ["", "abc", "abcdefgh"]:
        assert str(M.validate_length("t", value, 5, 1)) != "Validation passed"
    assert str(M.validate_not_empty("comment", "  \t ")) == failed(("comment", "Value cannot be empty"))
    assert str(M.validate_not_empty("comment", " x ")) == "Validation passed"


def test_validations_from_many_threads():
    errors = []

    def work():
        try:
            for i in range(300):
                assert str(M.validate_email(f"user{i}@example.com")) == "Validation passed"
                assert str(M.validate_ip(f"10.0.{i % 256}.1")) == "Validation passed"
        except AssertionError as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
