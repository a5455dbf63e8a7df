"""ZORVAppBuilder, ZORVAppRuntime and ZORVServiceContext: chains, builds, runs."""
import json
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

import zorv

NESTED_TEXT = ("Cannot start a runtime from within a runtime. This happens because a function "
               "attempted to block the current thread while the thread is being used to drive "
               "asynchronous tasks.")
ROOT = Path(__file__).resolve().parents[2]



def quiet_logging():
    cfg = zorv.ZORVLogConfig.default()
    cfg.console_enabled = False
    return cfg


def log_text(workdir, needle, timeout=5.0):
    """The log file's text once it holds `needle` (the file is written by a flusher)."""
    path = workdir / ".zor" / "logs" / "zor.log"
    deadline = time.monotonic() + timeout
    while True:
        text = path.read_text() if path.exists() else ""
        if needle in text or time.monotonic() > deadline:
            return text
        time.sleep(0.02)


def panic_of(call):
    try:
        call()
    except BaseException as e:  # noqa: B902 - PanicException derives from BaseException only
        return e
    return None


def service(name, deps=(), priority=0):
    m = zorv.ZORVPythonServiceModule(name)
    m.dependencies = list(deps)
    m.priority = priority
    return m


# ---- builder -------------------------------------------------------------------------

def test_each_chained_call_empties_the_builder_it_was_called_on(workdir):
    (workdir / "config").mkdir()
    (workdir / "config" / "zor.yaml").write_text("app:\n  name: default\n")
    (workdir / "custom.yaml").write_text("app:\n  name: custom\n")
    b = zorv.ZORVAppBuilder()
    c = b.py_with_config("custom.yaml")
    assert c is not b
    # b gave its state to c: it builds from the default files, c from its path.
    assert b.py_build().get_context().config().get("app.name") == "default"
    d = c.py_with_module(service("x", deps=["nope"]))
    with pytest.raises(RuntimeError, match="^Module x depends on missing module: nope$"):
        d.py_build()
    # c gave its state to d, and d to py_build: both build empty now.
    assert c.py_build().get_context().config().get("app.name") == "default"
    assert d.py_build().get_context().config().get("app.name") == "default"
    e = zorv.ZORVAppBuilder().py_with_config("custom.yaml")
    assert e.py_build().get_context().config().get("app.name") == "custom"


@pytest.mark.parametrize("call", [
    lambda b: b.py_with_config(1),
    lambda b: b.py_with_logging("info"),
    lambda b: b.py_with_observability(None),
    lambda b: b.py_with_module(zorv.ZORVPythonAsyncServiceModule("a")),
    lambda b: b.py_with_modules("ab"),
    lambda b: b.py_with_modules([service("ok"), zorv.ZORVPythonAsyncServiceModule("bad")]),
    lambda b: b.py_with_async_modules([zorv.ZORVPythonAsyncServiceModule("ok"), 3]),
    lambda b: b.py_with_zor_modules(5),
])
def test_refused_argument_leaves_the_builder_unchanged(workdir, call):
    missing = service("needs", deps=["absent"])
    b = zorv.ZORVAppBuilder().py_with_module(missing)
    with pytest.raises(TypeError):
        call(b)
    # The module added before is still there: the build sees its missing dependency.
    with pytest.raises(RuntimeError, match="^Module needs depends on missing module: absent$"):
        b.py_build()


def test_argument_error_texts(workdir):
    b = zorv.ZORVAppBuilder()
    with pytest.raises(TypeError) as info:
        b.py_with_modules("ab")
    assert str(info.value) == "argument 'modules': Can't extract `str` to `Vec`"
    with pytest.raises(TypeError) as info:
        b.py_with_module(zorv.ZORVPythonAsyncServiceModule("a"))
    assert str(info.value) == ("argument 'module': 'ZORVPythonAsyncServiceModule' object cannot be "
                               "cast as 'ZORVPythonServiceModule'")


def test_sequence_methods_take_any_sequence_in_order(workdir):
    a, b = service("a"), service("b", deps=["a"])
    adapters = (zorv.ZORVPythonModuleAdapter("c"), zorv.ZORVPythonModuleAdapter("d"))
    asyncs = [zorv.ZORVPythonAsyncServiceModule("e")]
    rt = (zorv.ZORVAppBuilder().py_with_logging(quiet_logging()).py_with_modules((a, b))
          .py_with_zor_modules(adapters).py_with_async_modules(asyncs).py_build())
    assert rt.py_run(None) is None
    text = log_text(workdir, "kind=Shutdown")
    for name in "abcde":
        assert f"module={name} phase=start" in text or f"module={name} phase=async_start" in text


def test_build_errors_have_no_prefix(workdir):
    x, y = service("x", deps=["y"]), service("y", deps=["x"])
    b = zorv.ZORVAppBuilder().py_with_modules([x, y])
    with pytest.raises(RuntimeError) as info:
        b.py_build()
    assert str(info.value).startswith("Circular dependency detected: ")
    # The failed build left the builder empty.
    assert isinstance(b.py_build(), zorv.ZORVAppRuntime)


def test_later_changes_to_a_module_object_do_not_reach_the_builder(workdir):
    x = service("x")
    b = zorv.ZORVAppBuilder().py_with_module(x)
    x.dependencies = ["absent"]
    x.name = "renamed"
    b = b.py_with_module(x)  # the same object again: an independent copy
    with pytest.raises(RuntimeError, match="^Module renamed depends on missing module: absent$"):
        b.py_build()


def test_registered_priority_is_the_one_at_registration(workdir):
    low, high = service("low", priority=0), service("high", priority=5)
    b = zorv.ZORVAppBuilder().py_with_logging(quiet_logging()).py_with_modules([low, high])
    low.priority = 50
    b.py_build().py_run(None)
    text = log_text(workdir, "kind=Shutdown")
    assert text.index("module=high phase=start") < text.index("module=low phase=start")


# ---- py_run --------------------------------------------------------------------------

def test_run_writes_analytics_and_lifecycle_records(workdir):
    a = service("storage")
    b = zorv.ZORVPythonAsyncServiceModule("api")
    b.dependencies = ["storage"]
    rt = zorv.ZORVAppBuilder().py_with_logging(quiet_logging()).py_with_module(a).py_with_async_module(b).py_build()
    assert rt.py_run(None) is None
    analytics = json.loads((workdir / ".zor" / "observability" / "lifecycle_analytics.json").read_text())
    assert analytics["per_module"]["storage"] > 0 and analytics["per_module"]["api"] > 0
    text = log_text(workdir, "kind=Shutdown")
    assert "ZORV.Lifecycle" in text
    assert "module=api phase=async_init" in text


@pytest.mark.parametrize("callback", [
    None,
    42,
    lambda: (_ for _ in ()).throw(ValueError("ignored")),
    lambda: 1 / 0,
])
def test_callback_failure_is_swallowed_and_the_run_takes_place(workdir, callback, capsys):
    rt = zorv.ZORVAppBuilder().py_with_logging(quiet_logging()).py_build()
    assert rt.py_run(callback) is None
    assert (workdir / ".zor" / "observability" / "lifecycle_analytics.json").exists()
    assert "ignored" not in capsys.readouterr().err


@pytest.mark.parametrize("exit_request", [SystemExit(3), KeyboardInterrupt(), GeneratorExit()],
                         ids=["SystemExit", "KeyboardInterrupt", "GeneratorExit"])
def test_exit_request_from_the_callback_leaves_py_run_and_no_run_takes_place(workdir, exit_request):
    rt = zorv.ZORVAppBuilder().py_with_logging(quiet_logging()).py_build()

    def callback():
        raise exit_request

    with pytest.raises(BaseException) as raised:
        rt.py_run(callback)
    assert raised.value is exit_request
    assert not (workdir / ".zor" / "observability" / "lifecycle_analytics.json").exists()


EXIT_SCRIPT = """
import os, signal, sys, zorv
cfg = zorv.ZORVLogConfig.default()
cfg.console_enabled = False
rt = zorv.ZORVAppBuilder().py_with_logging(cfg).py_build()
def exit_3():
    sys.exit(3)
def interrupted():
    os.kill(os.getpid(), signal.SIGINT)
    while True:
        pass
rt.py_run({callback})
print("run ended")
"""


@pytest.mark.parametrize("callback,status,stderr", [
    ("exit_3", 3, ""),
    ("interrupted", -signal.SIGINT, "KeyboardInterrupt"),
])
def test_exit_request_ends_the_process_with_its_status(workdir, callback, status, stderr):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [os.path.dirname(zorv.__file__), os.environ.get("PYTHONPATH", "")]))
    out = subprocess.run([sys.executable, "-c", EXIT_SCRIPT.format(callback=callback)],
                         capture_output=True, text=True, env=env, timeout=60)
    assert out.returncode == status, out.stderr
    assert out.stdout == ""
    assert stderr in out.stderr
    assert not (workdir / ".zor" / "observability" / "lifecycle_analytics.json").exists()


THREADS_SCRIPT = """
import json, os, signal, socket, sys, time, zorv
cfg = zorv.ZORVLogConfig.default()
cfg.console_enabled = False
rt = zorv.ZORVAppBuilder().py_with_logging(cfg).py_build()
with socket.socket() as s:
    s.bind(("127.0.0.1", 0))
    ws_cfg = zorv.ZORVWSServerConfig()
    ws_cfg.port = s.getsockname()[1]
ws = zorv.ZORVWSServerPy(ws_cfg)
ws.start()
grpc = zorv.ZORVGrpcClientPy(sys.argv[1])
grpc.connect()
grpc.call("svc", "Count", b"")

def blocked(tid):
    with open(f"/proc/self/task/{tid}/status") as status:
        return next(int(line.split()[1], 16) for line in status if line.startswith("SigBlk:"))

def bit(sig):
    return 1 << (sig - 1)

main = str(os.getpid())
for _ in range(400):  # a thread starts with every signal blocked, until it runs
    others = [t for t in os.listdir("/proc/self/task") if t != main]
    if not any(blocked(t) & bit(signal.SIGSEGV) for t in others):
        break
    time.sleep(0.005)
takers = [open(f"/proc/self/task/{t}/comm").read().strip() for t in others if not blocked(t) & bit(signal.SIGINT)]
print(json.dumps({"threads": len(others), "takers": takers, "main_blocks": bool(blocked(main) & bit(signal.SIGINT))}))
ws.stop()
"""


# Ctrl-C reaches the interpreter's main thread only if no thread of ours
# takes it: CPython 3.11 leaves a signal that lands elsewhere unhandled while
# the main thread runs Python code.
def test_no_thread_of_the_library_takes_a_signal_sent_to_the_process(workdir):
    peer = subprocess.Popen([sys.executable, str(ROOT / "tests" / "python" / "support" / "grpc_peer.py")],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        port = int(peer.stdout.readline().split()[1])
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(
            [os.path.dirname(zorv.__file__), os.environ.get("PYTHONPATH", "")]))
        out = subprocess.run([sys.executable, "-c", THREADS_SCRIPT, f"http://127.0.0.1:{port}"],
                             capture_output=True, text=True, env=env, timeout=60)
    finally:
        peer.stdin.close()
        peer.wait(10)
    assert out.returncode == 0, out.stderr
    seen = json.loads(out.stdout)
    assert seen["threads"] >= 3  # the flusher, the server's, gRPC's
    assert (seen["takers"], seen["main_blocks"]) == ([], False)


def test_callback_runs_before_the_modules_and_its_value_is_discarded(workdir):
    seen = []
    rt = zorv.ZORVAppBuilder().py_with_logging(quiet_logging()).py_build()
    assert rt.py_run(callback=lambda: seen.append("called") or "value") is None
    assert seen == ["called"]


def test_nested_py_run_raises_panic_and_no_module_runs(workdir):
    rt = zorv.ZORVAppBuilder().py_with_logging(quiet_logging()).py_build()
    other = zorv.ZORVAppBuilder().py_build()
    inner = []

    def callback():
        inner.append(panic_of(lambda: other.py_run(None)))
        raise inner[0]

    outer = panic_of(lambda: rt.py_run(callback))
    assert type(outer).__name__ == "PanicException"
    assert type(outer).__module__ == "zorv_runtime"
    assert not isinstance(outer, Exception)
    assert str(outer) == NESTED_TEXT and str(inner[0]) == NESTED_TEXT
    assert not (workdir / ".zor" / "observability" / "lifecycle_analytics.json").exists()


def test_caught_nested_panic_lets_the_run_go_on(workdir):
    rt = zorv.ZORVAppBuilder().py_with_logging(quiet_logging()).py_build()
    seen = []

    def callback():
        seen.append(panic_of(lambda: rt.py_run(None)))

    assert rt.py_run(callback) is None
    assert str(seen[0]) == NESTED_TEXT
    assert (workdir / ".zor" / "observability" / "lifecycle_analytics.json").exists()


def test_form1_method_in_callback_raises_panic_not_caught_by_except_exception(workdir):
    manager = zorv.ZORVCacheManager()
    outcome = []

    def callback():
        try:
            try:
                manager.get("k")
            except Exception:
                outcome.append("caught by except Exception")
        except BaseException as e:  # noqa: B902
            outcome.append((type(e).__name__, str(e)))

    rt = zorv.ZORVAppBuilder().py_with_logging(quiet_logging()).py_build()
    assert rt.py_run(callback) is None
    assert outcome == [("PanicException", NESTED_TEXT)]
    assert manager.get("k") is None  # fine again outside the run


def test_run_twice_on_one_runtime(workdir):
    rt = zorv.ZORVAppBuilder().py_with_logging(quiet_logging()).py_with_module(service("m")).py_build()
    rt.py_run(None)
    first = log_text(workdir, "kind=Shutdown").count("module=m phase=start")
    analytics = workdir / ".zor" / "observability" / "lifecycle_analytics.json"
    analytics.unlink()
    assert rt.py_run(None) is None
    assert analytics.exists()
    deadline = time.monotonic() + 5
    while log_text(workdir, "").count("module=m phase=start") <= first and time.monotonic() < deadline:
        time.sleep(0.02)
    assert log_text(workdir, "").count("module=m phase=start") > first


def test_subclass_methods_are_never_called(workdir):
    calls = []

    class Mine(zorv.ZORVPythonServiceModule):
        def init(self, *args):
            calls.append("init")

        def start(self, *args):
            calls.append("start")

    rt = zorv.ZORVAppBuilder().py_with_logging(quiet_logging()).py_with_module(Mine("mine")).py_build()
    assert rt.py_run(None) is None
    assert calls == []
    assert "module=mine phase=start" in log_text(workdir, "kind=Shutdown")


def test_runtime_cannot_be_created_from_python():
    with pytest.raises(TypeError):
        zorv.ZORVAppRuntime()


# ---- accessors and the service context ----------------------------------------------------

def test_runtime_logger_and_context_share_the_runtime_services(workdir):
    rt = zorv.ZORVAppBuilder().py_with_logging(quiet_logging()).py_build()
    assert isinstance(rt.logger(), zorv.ZORVLogger)
    rt.logger().info("quick.test", "from the runtime logger")
    ctx = rt.get_context()
    assert isinstance(ctx, zorv.ZORVServiceContext)
    reg = ctx.metrics_registry()
    reg.register(zorv.ZORVMetric(zorv.ZORVMetricConfig("shared_total", zorv.ZORVMetricType.Counter)))
    assert "shared_total" in rt.get_context().metrics_registry().get_all_metric_names()
    assert "from the runtime logger" in log_text(workdir, "from the runtime logger")


def test_plain_context(workdir, monkeypatch):
    monkeypatch.setenv("ZORV_APP__NAME", "from-env")
    ctx = zorv.ZORVServiceContext()
    assert ctx.metrics_registry() is None
    h1, h2 = ctx.hooks(), ctx.hooks()
    assert isinstance(h1, zorv.ZORVHookBus) and h1 is not h2
    assert ctx.config().get("app.name") == "from-env"
    assert isinstance(ctx.fs(), zorv.ZORVFileSystem)
    assert ctx.fs().get_project_root() == str(workdir)
    assert isinstance(ctx.logger(), zorv.ZORVLogger)


def test_builtin_module_classes():
    obs = zorv.ZORVLifecycleObserver()
    assert obs.name() == "ZORV.LifecycleObserver"
    assert obs.is_critical() is False
    assert repr(obs) == "ZORVLifecycleObserver"
    assert "analytics.enabled" in zorv.ZORVLogAnalyticsModule.__doc__
    with pytest.raises(TypeError):
        zorv.ZORVLogAnalyticsModule()
    with pytest.raises(TypeError):
        zorv.ZORVLifecycleObserver(1)


def test_quickstart_example_runs(tmp_path):
    env = dict(os.environ)
    env["TMPDIR"] = str(tmp_path)
    # Given a directory, the example leaves its files there to be read.
    out = subprocess.run([sys.executable, str(ROOT / "examples" / "quickstart.py"), str(tmp_path / "run")],
                         capture_output=True, text=True, env=env, timeout=60)
    assert out.returncode == 0, out.stderr
    printed = dict(line.split(": ", 1) for line in out.stdout.splitlines() if ": " in line)
    assert set(printed) >= {"log", "metrics", "analytics"}
    for key in ("log", "metrics", "analytics"):
        assert Path(printed[key]).is_file(), key
    assert "quickstart_requests_total" in Path(printed["metrics"]).read_text()
