"""ZORVError with its variant classes, and ZORVLockError."""
import pytest

import zorv

E = zorv.ZORVError

KINDS = ["Io", "Serde", "Config", "Hook", "Prometheus", "ServiceMesh", "InvalidState", "InvalidInput",
         "SecurityViolation", "DeviceNotFound", "DeviceAllocationFailed", "AllocationNotFound", "ModuleNotFound",
         "ModuleInitFailed", "ModuleStartFailed", "ModuleShutdownFailed", "CircularDependency",
         "MissingDependency", "Other", "ExternalError", "PoolError", "DeviceError", "RedisError",
         "HttpClientError", "TomlError", "YamlError", "Queue", "FrameError", "Database"]


def test_every_kind_is_a_variant_class_attribute():
    for kind in KINDS:
        cls = getattr(E, kind)
        assert cls.__name__ == "ZORVError_" + kind
        assert cls.__bases__ == (E,)
    assert E.Io is E.Io


def test_factory_io():
    e = E.io("disk full")
    assert type(e) is E.Io and isinstance(e, E)
    assert e.is_io() and not any(getattr(e, p)() for p in dir(e) if p.startswith("is_") and p != "is_io")
    assert e._0 == "disk full"
    assert str(e) == "IO error: disk full"
    assert repr(e) == 'Io("disk full")'


@pytest.mark.parametrize("factory,cls,text", [
    ("io", "Io", "IO error: m"), ("serde", "Serde", "Serialization error: m"),
    ("config", "Config", "Configuration error: m"), ("hook", "Hook", "Hook error: m"),
    ("from_str", "Other", "m"),
])
def test_factories(factory, cls, text):
    e = getattr(E, factory)("m")
    assert type(e) is getattr(E, cls) and str(e) == text


def test_objects_compare_by_identity():
    a, b = E.Io("x"), E.Io("x")
    assert a != b and a == a


def test_tuple_like_variant():
    e = E.Io("text")
    assert len(e) == 1 and e[0] == "text" and list(e) == ["text"]
    (only,) = e
    assert only == "text"
    with pytest.raises(IndexError) as info:
        e[1]
    assert str(info.value) == "tuple index out of range"
    with pytest.raises(OverflowError):
        e[-1]
    with pytest.raises(TypeError) as info:
        e["a"]
    assert str(info.value) == "argument 'idx': 'str' object cannot be interpreted as an integer"


def test_named_fields_variant():
    e = E.ModuleInitFailed("db", "timeout")
    assert (e.module_name, e.reason) == ("db", "timeout")
    assert E.ModuleInitFailed.__match_args__ == ("module_name", "reason")
    assert E.Io.__match_args__ == ("_0",)
    assert e.is_module_init_failed() and not e.is_module_start_failed()
    assert str(e) == "Module initialization failed for db: timeout"
    with pytest.raises(TypeError):
        len(e)
    with pytest.raises(AttributeError):
        e.module_name = "x"
    e2 = E.ModuleShutdownFailed(reason="r", module_name="m")
    assert (e2.module_name, e2.reason) == ("m", "r")


def test_match_statement_binds_fields():
    match E.MissingDependency("api", "db"):
        case E.MissingDependency(module, dependency):
            assert (module, dependency) == ("api", "db")
        case _:
            pytest.fail("no match")


def test_circular_dependency_list_is_a_copy():
    given = ["a", "b"]
    e = E.CircularDependency(given)
    got = e.modules
    assert got == given
    got.append("c")
    assert e.modules == ["a", "b"]


def test_frame_error_and_database_have_no_predicate():
    assert not hasattr(E.FrameError("x"), "is_frame_error")
    assert not hasattr(E.Database("x"), "is_database")


def test_wrong_argument_and_not_raisable():
    with pytest.raises(TypeError) as info:
        E.config(1)
    assert str(info.value) == "argument 'message': 'int' object cannot be cast as 'str'"
    with pytest.raises(TypeError):
        raise E.io("x")
    with pytest.raises(TypeError):
        E.is_io(5)


def test_variant_docstrings():
    assert E.Io.__text_signature__ == "(_0)"
    assert E.is_io.__doc__.startswith("Checks if this error is an IO error.\n\nThis predicate method returns true "
                                      "if the error is an Io variant.")
    assert E.io.__text_signature__ == "(message)"


def test_lock_error():
    poisoned = zorv.ZORVLockError("registry", True)
    assert str(poisoned) == "Lock poisoned during acquisition: registry"
    assert repr(poisoned) == 'ZORVLockError { context: "registry", is_poisoned: true }'
    plain = zorv.ZORVLockError.create_from_context("registry")
    assert plain.is_poisoned is False and str(plain) == "Lock acquisition failed: registry"
    assert repr(zorv.ZORVLockError.create_poisoned('a"b')) == 'ZORVLockError { context: "a\\"b", is_poisoned: true }'
    with pytest.raises(AttributeError):
        plain.context = "x"
