"""The binding layer as Python sees it: argument errors, conversions, borrows,
class objects, the module tree and PanicException."""
import datetime
import os
import subprocess
import sys
import textwrap

import pytest

import zorv


def raised(call):
    with pytest.raises(BaseException) as info:
        call()
    return type(info.value), str(info.value)


BINDER_CASES = [
    ("constructor missing both", lambda: zorv.ZORVLogger(),
     TypeError, "ZORVLogger.__new__() missing 2 required positional arguments: 'config' and 'fs'"),
    ("constructor missing one", lambda: zorv.ZORVLogger(zorv.ZORVLogConfig()),
     TypeError, "ZORVLogger.__new__() missing 1 required positional argument: 'fs'"),
    ("constructor too many", lambda: zorv.ZORVLogger(1, 2, 3),
     TypeError, "ZORVLogger.__new__() takes 2 positional arguments but 3 were given"),
    ("no-parameter constructor given one", lambda: zorv.ZORVConfig(1),
     TypeError, "ZORVConfig.__new__() takes 0 positional arguments but 1 was given"),
    ("method too many", lambda: zorv.ZORVConfig().get("a", "b"),
     TypeError, "ZORVConfig.get() takes 1 positional arguments but 2 were given"),
    ("misspelt keyword", lambda: zorv.ZORVConfig().get(kee="a"),
     TypeError, "ZORVConfig.get() got an unexpected keyword argument 'kee'"),
    ("misspelt keyword wins over missing", lambda: zorv.ZORVConfig().set(kee="a"),
     TypeError, "ZORVConfig.set() got an unexpected keyword argument 'kee'"),
    ("repeated keyword", lambda: zorv.ZORVConfig().set("a", key="b"),
     TypeError, "ZORVConfig.set() got multiple values for argument 'key'"),
    ("three missing names", lambda: zorv.ZORVTracer(1.0).span_set_attribute(),
     TypeError, "ZORVTracer.span_set_attribute() missing 3 required positional arguments: "
                "'span_id', 'key', and 'value'"),
    ("defaults: too many", lambda: zorv.ZORVMetricConfig("a", zorv.ZORVMetricType.Gauge, "", None, None, 1),
     TypeError, "ZORVMetricConfig.__new__() takes from 2 to 5 positional arguments but 6 were given"),
    ("static method with defaults", lambda: zorv.ZORVLogConfig.create(1),
     TypeError, "argument 'level': 'int' object cannot be cast as 'str'"),
    ("static method without parameters given one", lambda: zorv.ZORVValidationResult.success(1),
     TypeError, "ZORVValidationResult.success() takes no arguments (1 given)"),
    ("static method without parameters given two", lambda: zorv.ZORVValidationResult(True).success(1, 2),
     TypeError, "ZORVValidationResult.success() takes no arguments (2 given)"),
    ("static method without parameters given a keyword", lambda: zorv.ZORVValidationResult.success(x=1),
     TypeError, "ZORVValidationResult.success() takes no keyword arguments"),
    ("static method without parameters given both", lambda: zorv.ZORVValidationResult.success(1, x=1),
     TypeError, "ZORVValidationResult.success() takes no keyword arguments"),
    ("static method too many", lambda: zorv.ZORVValidationModule.validate_ip("a", "b"),
     TypeError, "ZORVValidationModule.validate_ip() takes 1 positional arguments but 2 were given"),
    ("int for str", lambda: zorv.ZORVConfig().get(5),
     TypeError, "argument 'key': 'int' object cannot be cast as 'str'"),
    ("dict for a class", lambda: zorv.ZORVLogger({}, {}),
     TypeError, "argument 'config': 'dict' object cannot be cast as 'ZORVLogConfig'"),
    ("1 for bool", lambda: zorv.ZORVLockError("ctx", 1),
     TypeError, "argument 'is_poisoned': 'int' object cannot be cast as 'bool'"),
    ("str for list", lambda: zorv.ZORVError.CircularDependency("ab"),
     TypeError, "argument 'modules': Can't extract `str` to `Vec`"),
    ("non-sequence for list", lambda: zorv.ZORVError.CircularDependency(5),
     TypeError, "argument 'modules': 'int' object cannot be cast as 'Sequence'"),
    ("list item", lambda: zorv.ZORVError.CircularDependency(["a", 1]),
     TypeError, "argument 'modules': 'int' object cannot be cast as 'str'"),
    ("str for float", lambda: zorv.ZORVTracer("x"),
     TypeError, "argument 'sampling_rate': must be real number, not str"),
    ("float for int", lambda: zorv.ZORVObservabilityData("", 1.5, 0),
     TypeError, "argument 'active_traces': 'float' object cannot be interpreted as an integer"),
    ("negative unsigned 64", lambda: zorv.ZORVObservabilityData("", -1, 0),
     OverflowError, "can't convert negative int to unsigned"),
    ("unsigned 64 too large", lambda: zorv.ZORVObservabilityData("", 2**64, 0),
     OverflowError, "int too big to convert"),
    ("byte above 255", lambda: zorv.ZORVFileSystem("/nonexistent").atomic_write_bytes("x", [256]),
     OverflowError, "out of range integral type conversion attempted"),
    ("dict value", lambda: zorv.ZORVTracer(1.0).span_add_event("s", "e", {"a": 1}),
     TypeError, "argument 'attributes': 'int' object cannot be cast as 'str'"),
    ("non-dict", lambda: zorv.ZORVTracer(1.0).span_add_event("s", "e", [("a", "b")]),
     TypeError, "argument 'attributes': 'list' object cannot be cast as 'dict'"),
]


@pytest.mark.parametrize("name,call,exc,text", BINDER_CASES, ids=[c[0] for c in BINDER_CASES])
def test_binder_messages(name, call, exc, text):
    assert raised(call) == (exc, text)


def test_conversion_error_keeps_nothing_changed():
    config = zorv.ZORVConfig()
    with pytest.raises(TypeError):
        config.set("a", 1)
    assert config.len() == 0


def test_accepted_forms():
    assert zorv.ZORVLockError("ctx", True).is_poisoned is True
    assert zorv.ZORVError.CircularDependency(("a", "b")).modules == ["a", "b"]
    assert zorv.ZORVObservabilityData(metrics="m", active_traces=2**64 - 1, active_spans=0).get_active_traces() == 2**64 - 1

    class Index:
        def __index__(self):
            return 7

    assert zorv.ZORVObservabilityData("", Index(), 0).get_active_traces() == 7


STATIC_METHOD_SHAPE = """
import zorv
R, M = zorv.ZORVValidationResult, zorv.ZORVValidationModule
for cls, name in ((R, "success"), (R, "failure"), (M, "validate_email")):
    f = getattr(cls, name)
    # The class's own function, found the same way through an instance.
    assert type(vars(cls)[name]).__name__ == "builtin_function_or_method", name
    assert f.__qualname__ == cls.__name__ + "." + name and f.__name__ == name
    if cls is R:
        assert getattr(R(True), name) is f
print(R.success.__text_signature__, M.validate_email.__text_signature__, R.success(), R(True).success())
for call in (lambda: R.success(1), lambda: R.success(x=1), lambda: M.validate_email()):
    try:
        call()
    except TypeError as e:
        print(e)
"""


def test_static_methods_are_plain_functions_of_their_class():
    out = run_python(STATIC_METHOD_SHAPE)
    assert out.stdout.splitlines() == [
        "() (value) Validation passed Validation passed",
        "ZORVValidationResult.success() takes no arguments (1 given)",
        "ZORVValidationResult.success() takes no keyword arguments",
        "ZORVValidationModule.validate_email() missing 1 required positional argument: 'value'",
    ], out.stderr
    py310 = "/root/.pyenv/versions/3.10.13/bin/python3"
    if os.path.exists(py310):
        assert run_python(STATIC_METHOD_SHAPE, py310).stdout == out.stdout


def test_no_argument_method_refuses_arguments_itself():
    with pytest.raises(TypeError):
        zorv.ZORVError.io("x").is_io(1)


def test_classes_without_constructor_cannot_be_called():
    for cls in (zorv.ZORVError, zorv.ZORVLogLevel, zorv.ZORVMetricType, zorv.ZORVSystemMetrics,
                zorv.ZORVCPUMetrics, zorv.ZORVObservabilityModule, zorv.ZORVMetricSample):
        with pytest.raises(TypeError):
            cls()


def test_class_identity_and_names():
    assert zorv.ZORVConfig.__module__ == "builtins"
    assert zorv.ZORVConfig.__qualname__ == "ZORVConfig"
    assert zorv.ZORVError.Io.__module__ == "builtins"
    assert zorv.fs.ZORVFileSystem is zorv.ZORVFileSystem
    assert zorv.observability.ZORVTracer is zorv.ZORVTracer
    assert zorv.ZORVConfig.__text_signature__ == "()"
    assert zorv.ZORVConfig.get.__text_signature__ == "($self, key)"
    assert zorv.ZORVLogConfig.create.__text_signature__ == (
        '(level="info", console_enabled=True, file_enabled=False, file_name="zorv.log", '
        'json_format=False, max_bytes=10485760, color_blocks=True)')


def test_subclassing_rules():
    class MyError(zorv.ZORVError):
        pass

    with pytest.raises(TypeError):
        class Bad(zorv.ZORVConfig):
            pass


def test_instances_take_no_new_attributes():
    with pytest.raises(AttributeError):
        zorv.ZORVConfig().anything = 1


def test_deleting_a_property_is_refused_and_keeps_the_value():
    config = zorv.ZORVLogConfig()
    config.file_name = "a.log"
    with pytest.raises(AttributeError) as info:
        del config.file_name
    assert str(info.value) == "can't delete attribute"
    assert config.file_name == "a.log"


def test_reentrant_use_during_a_changing_call_raises_borrow_errors():
    config = zorv.ZORVObservabilityConfig()
    seen = []

    class ReadsBack:
        def __float__(self):
            try:
                config.get_tracing_sampling_rate()
            except RuntimeError as e:
                seen.append(str(e))
            try:
                config.set_metrics_window_size_secs(1)
            except RuntimeError as e:
                seen.append(str(e))
            return 0.5

    config.set_tracing_sampling_rate(ReadsBack())
    assert seen == ["Already mutably borrowed", "Already borrowed"]
    assert config.get_tracing_sampling_rate() == 0.5
    assert config.get_metrics_window_size_secs() == 300


def test_module_tree_shape():
    assert zorv.__doc__ == "Initialize the Python module"
    assert zorv.__all__[-14:] == ["device", "cache", "fs", "hooks", "observability", "queue", "gateway",
                                  "service_mesh", "auth", "database", "validation", "protocol", "grpc", "ws"]
    assert zorv.fs.__all__ == ["ZORVFileSystem"]
    assert zorv.observability.__all__ == [
        "ZORVObservabilityModule", "ZORVObservabilityConfig", "ZORVObservabilityData", "ZORVMetricsRegistry",
        "ZORVTracer", "ZORVMetricType", "ZORVMetricConfig", "ZORVMetricSample", "ZORVMetric",
        "ZORVSystemMetricsCollector", "ZORVSystemMetrics", "ZORVCPUMetrics", "ZORVMemoryMetrics",
        "ZORVDiskMetrics", "ZORVNetworkMetrics"]
    for name in ("ZORVConfig", "ZORVConfigManager", "ZORVError", "ZORVLogger", "ZORVLogConfig", "ZORVLogLevel",
                 "ZORVFileSystem", "ZORVLockError"):
        assert name in zorv.__all__ and getattr(zorv, name).__name__ == name
    for name in zorv.observability.__all__:
        assert getattr(zorv, name) is getattr(zorv.observability, name)
    assert zorv.cache.__name__ == "cache" and zorv.cache.__doc__ is None
    assert "zorv.cache" not in sys.modules
    assert not hasattr(zorv, "ZORVError_Io")
    assert all(not callable(v) or isinstance(v, type) for v in vars(zorv).values() if not isinstance(v, str))
    with pytest.raises(ImportError):
        __import__("zorv.cache")
    from zorv import fs
    assert fs is zorv.fs


def run_python(code, interpreter=sys.executable):
    env = dict(os.environ)
    return subprocess.run([interpreter, "-c", textwrap.dedent(code)], capture_output=True, text=True, env=env,
                          timeout=60)


def test_panic_exception_is_not_caught_by_except_exception():
    # A logger whose flusher thread cannot be started (no address space left
    # for its stack) is an internal fault.
    out = run_python("""
        import resource, zorv
        cfg = zorv.ZORVLogConfig(); cfg.console_enabled = False; cfg.file_enabled = False
        fs = zorv.ZORVFileSystem("/tmp")
        pages = int(open("/proc/self/statm").read().split()[0])
        limit = pages * resource.getpagesize() + (2 << 20)
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        try:
            try:
                zorv.ZORVLogger(cfg, fs)
            except Exception:
                print("caught by except Exception")
        except BaseException as e:
            print(type(e).__name__, isinstance(e, Exception), str(e).startswith("failed to spawn thread"))
    """)
    assert out.stdout.strip() == "PanicException False True", out.stderr


def test_imports_under_python_310():
    py310 = "/root/.pyenv/versions/3.10.13/bin/python3"
    if not os.path.exists(py310):
        pytest.skip("no Python 3.10 interpreter on this machine")
    out = run_python("import zorv; print(zorv.ZORVError.io('x'), zorv.ZORVConfig.__text_signature__)", py310)
    assert out.stdout.strip() == "IO error: x ()", out.stderr


def test_second_interpreter_gets_import_error():
    out = run_python("""
        import zorv
        try:
            import _xxsubinterpreters as interpreters
        except ImportError:
            print("skip")
            raise SystemExit
        sub = interpreters.create()
        try:
            interpreters.run_string(sub, "import zorv")
        except Exception as e:
            print(str(e).startswith("<class 'ImportError'>"))
    """)
    if out.stdout.strip() == "skip":
        pytest.skip("no sub-interpreter support")
    assert out.stdout.strip() == "True", out.stderr


def test_text_property_hands_out_one_str_until_the_value_changes():
    config = zorv.ZORVLogConfig()
    first = config.file_name
    assert config.file_name is first
    config.file_name = "other.log"
    changed = config.file_name
    assert changed == "other.log" and changed is not first
    assert config.file_name is changed
    config.file_name = "caf\u00e9.log"
    assert config.file_name == "caf\u00e9.log" and config.file_name is config.file_name


def test_plain_record_fields_follow_every_setter():
    session = zorv.ZORVSession("s1", "u1", 1, 2, 3, {"k": "v"}, None, "agent")
    assert (session.id, session.created_at, session.ip_address, session.user_agent) == ("s1", 1, None, "agent")
    session.ip_address = "127.0.0.1"
    session.user_agent = None
    session.created_at = 2**64 - 1
    assert (session.ip_address, session.user_agent, session.created_at) == ("127.0.0.1", None, 2**64 - 1)
    with pytest.raises(OverflowError):
        session.created_at = 2**64
    with pytest.raises(TypeError):
        session.id = 5
    assert (session.id, session.created_at) == ("s1", 2**64 - 1)
    # A setter through a function (ttl) leaves the other fields as they were.
    policy = zorv.ZORVCachePolicy()
    policy.max_size = 7
    policy.refresh_on_access = True
    policy.ttl = datetime.timedelta(seconds=5)
    assert (policy.ttl, policy.max_size, policy.refresh_on_access) == (datetime.timedelta(seconds=5), 7, True)
    policy.max_size = None
    assert policy.max_size is None
    config = zorv.ZORVLogConfig.create(file_name="a.log", max_bytes=12345678)
    assert (config.file_name, config.max_bytes, config.sampling_default) == ("a.log", 12345678, 1.0)
    config.sampling_default = 0.25
    assert config.sampling_default == 0.25 and config.max_bytes == 12345678


def test_read_only_fields_refuse_writes_with_pythons_text():
    disk = zorv.ZORVSystemMetricsCollector().collect().disk()
    before = disk.total_bytes
    for change in (lambda: setattr(disk, "total_bytes", 1), lambda: delattr(disk, "total_bytes")):
        with pytest.raises(AttributeError) as info:
            change()
        assert str(info.value) == "attribute 'total_bytes' of 'builtins.ZORVDiskMetrics' objects is not writable"
    assert disk.total_bytes == before
    with pytest.raises(AttributeError):
        disk.anything = 1
