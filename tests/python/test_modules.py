"""The Python module classes and ZORVModulePhase."""
import pytest

import zorv

MODULE_CLASSES = [
    zorv.ZORVPythonModule,
    zorv.ZORVPythonServiceModule,
    zorv.ZORVPythonAsyncServiceModule,
    zorv.ZORVPythonModuleAdapter,
]


@pytest.mark.parametrize("cls", MODULE_CLASSES)
def test_new_object_holds_the_defaults(cls):
    m = cls("m")
    assert (m.name, m.dependencies, m.priority, m.is_critical) == ("m", [], 0, True)
    assert cls(name="k").name == "k"


@pytest.mark.parametrize("cls", MODULE_CLASSES)
def test_constructor_refuses_missing_or_non_str_name(cls):
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError, match="argument 'name'"):
        cls(3)


def test_dependencies_read_a_copy_and_take_list_or_tuple():
    m = zorv.ZORVPythonServiceModule("m")
    m.dependencies.append("x")
    assert m.dependencies == []
    m.dependencies = ("a", "b")
    assert m.dependencies == ["a", "b"]
    m.dependencies = ["c"]
    assert m.dependencies == ["c"]


def test_priority_range():
    m = zorv.ZORVPythonAsyncServiceModule("m")
    m.priority = 2147483647
    assert m.priority == 2147483647
    m.priority = -2147483648
    assert m.priority == -2147483648
    with pytest.raises(OverflowError):
        m.priority = 2147483648
    assert m.priority == -2147483648


@pytest.mark.parametrize("attr, value, text", [
    ("name", 1, "argument 'name': 'int' object cannot be cast as 'str'"),
    ("is_critical", 1, "argument 'is_critical': 'int' object cannot be cast as 'bool'"),
    ("priority", "1", "argument 'priority': 'str' object cannot be interpreted as an integer"),
    ("dependencies", "ab", "argument 'dependencies': Can't extract `str` to `Vec`"),
    ("dependencies", ["a", 2], "argument 'dependencies': 'int' object cannot be cast as 'str'"),
])
def test_bad_writes_raise_and_keep_the_value(attr, value, text):
    m = zorv.ZORVPythonModuleAdapter("m")
    m.dependencies = ["keep"]
    before = getattr(m, attr)
    with pytest.raises(TypeError) as info:
        setattr(m, attr, value)
    assert str(info.value) == text
    assert getattr(m, attr) == before


@pytest.mark.parametrize("attr", ["name", "dependencies", "priority", "is_critical"])
def test_delete_is_refused(attr):
    m = zorv.ZORVPythonModule("m")
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        delattr(m, attr)
    assert m.name == "m"


def test_service_module_classes_are_subclassable_and_the_others_not():
    class Svc(zorv.ZORVPythonServiceModule):
        pass

    class Asv(zorv.ZORVPythonAsyncServiceModule):
        pass

    s = Svc("s")
    assert type(s) is Svc and s.name == "s" and s.is_critical is True
    assert Asv("a").dependencies == []
    for cls in (zorv.ZORVPythonModule, zorv.ZORVPythonModuleAdapter, zorv.ZORVModulePhase):
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})


@pytest.mark.parametrize("method, obj, accepted", [
    ("py_with_module", zorv.ZORVPythonModule("m"), False),
    ("py_with_python_module", zorv.ZORVPythonModule("m"), False),
    ("py_with_module", zorv.ZORVPythonAsyncServiceModule("m"), False),
    ("py_with_async_module", zorv.ZORVPythonServiceModule("m"), False),
    ("py_with_zor_module", zorv.ZORVPythonAsyncServiceModule("m"), False),
    ("py_with_python_module", zorv.ZORVPythonModuleAdapter("m"), True),
    ("py_with_zor_module", zorv.ZORVPythonModuleAdapter("m"), True),
    ("py_with_async_module", zorv.ZORVPythonAsyncServiceModule("m"), True),
    ("py_with_module", zorv.ZORVPythonServiceModule("m"), True),
])
def test_builder_methods_take_only_their_class(method, obj, accepted):
    builder = zorv.ZORVAppBuilder()
    if accepted:
        assert isinstance(getattr(builder, method)(obj), zorv.ZORVAppBuilder)
    else:
        with pytest.raises(TypeError, match="^argument 'module': "):
            getattr(builder, method)(obj)


PHASES = ["Init", "BeforeStart", "Start", "AfterStart", "BeforeShutdown", "Shutdown", "AfterShutdown",
          "AsyncInit", "AsyncBeforeStart", "AsyncStart", "AsyncAfterStart", "AsyncBeforeShutdown",
          "AsyncShutdown", "AsyncAfterShutdown"]


@pytest.mark.parametrize("value, name", list(enumerate(PHASES)))
def test_phase_int_and_repr(value, name):
    phase = getattr(zorv.ZORVModulePhase, name)
    assert int(phase) == value
    assert repr(phase) == "ZORVModulePhase." + name


def test_phase_identity_semantics():
    assert zorv.ZORVModulePhase.Start is zorv.ZORVModulePhase.Start
    assert zorv.hooks.ZORVModulePhase is zorv.ZORVModulePhase
    assert (zorv.ZORVModulePhase.Start == 2) is False
    assert int(zorv.ZORVModulePhase.Start) == 2
    assert zorv.ZORVModulePhase.Start != zorv.ZORVModulePhase.Init
    with pytest.raises(TypeError):
        zorv.ZORVModulePhase()
