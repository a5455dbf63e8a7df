"""ZORV quick start: a two-module service run once, entirely local.

Works in a directory of its own (its `.zor` data area holds everything),
starts no server, and prints where its log, metrics text and lifecycle
analytics ended up. Run it with the built library on PYTHONPATH:

    PYTHONPATH=build/lib /usr/bin/python3 examples/quickstart.py [DIR]

Without DIR it works in a temporary directory and removes it at the end;
with DIR it works there and leaves the files for you to read.
"""
import os
import sys
import tempfile
import time

import zorv


def wait_for_file(path: str, timeout_seconds: float = 5.0) -> bool:
    """The logger writes its file from a background flusher: wait for it, bounded."""
    deadline = time.monotonic() + timeout_seconds
    while time.monotonic() < deadline:
        if os.path.isfile(path) and os.path.getsize(path) > 0:
            return True
        time.sleep(0.05)
    return os.path.isfile(path)


def main() -> int:
    home = os.getcwd()
    if len(sys.argv) > 1:
        os.makedirs(sys.argv[1], exist_ok=True)
        os.chdir(sys.argv[1])
        try:
            return run()
        finally:
            os.chdir(home)
    with tempfile.TemporaryDirectory(prefix="zorv-quickstart-") as workdir:
        os.chdir(workdir)
        try:
            status = run()
        finally:
            os.chdir(home)
    print(f"(the files above are in {workdir}, removed now; pass a DIR to keep them)")
    return status


def run() -> int:
    # The builder takes the project root from the current directory and keeps
    # its data under ./.zor there.

    storage = zorv.ZORVPythonServiceModule("quickstart.storage")
    storage.priority = 10

    api = zorv.ZORVPythonServiceModule("quickstart.api")
    api.dependencies = ["quickstart.storage"]

    logging_config = zorv.ZORVLogConfig.default()
    logging_config.console_enabled = False  # the log goes to the file only

    runtime = (
        zorv.ZORVAppBuilder()
        .py_with_logging(logging_config)
        .py_with_module(storage)
        .py_with_module(api)
        .py_build()
    )
    context = runtime.get_context()
    fs = context.fs()
    metrics_path = os.path.join(fs.get_observability_dir(), "quickstart_metrics.prom")

    def on_run() -> None:
        log = context.logger()
        log.info("quickstart", "service starting with modules quickstart.storage, quickstart.api")
        registry = context.metrics_registry()
        if registry is None:
            raise RuntimeError("the service context has no metrics registry")
        requests = zorv.ZORVMetric(
            zorv.ZORVMetricConfig("quickstart_requests_total", zorv.ZORVMetricType.Counter,
                                  help="Requests handled by the quick start"))
        registry.register(requests)
        requests.record(1.0)
        fs.atomic_write_text(metrics_path, registry.export_prometheus())
        log.info("quickstart", f"metrics exported to {metrics_path}")

    runtime.py_run(on_run)

    log_path = os.path.join(fs.get_logs_dir(), logging_config.file_name)
    analytics_path = os.path.join(fs.get_observability_dir(), "lifecycle_analytics.json")
    print(f"log: {log_path}")
    print(f"metrics: {metrics_path}")
    print(f"analytics: {analytics_path}")
    wait_for_file(log_path)
    missing = [p for p in (log_path, metrics_path, analytics_path) if not os.path.isfile(p)]
    if missing:
        print("missing: " + ", ".join(missing), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
