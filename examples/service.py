"""A service with two modules, a configuration file and a log file.

The builder reads config/zor.toml (or zor.yaml, zor.yml, zor.json) under the
current directory, then every ZORV_* environment variable, and orders the
modules by their dependencies. Everything is written into a temporary
directory that is removed at the end.

    PYTHONPATH=build/lib /usr/bin/python3 examples/service.py
"""
import os
import sys
import tempfile
import time

import zorv

CONFIG = """\
[greeting]
text = "hello from zor.toml"

[log]
level = "debug"
"""


def wait_for_text(path: str, text: str, timeout_seconds: float = 5.0) -> bool:
    """The logger writes from a background flusher: wait for a line, bounded."""
    deadline = time.monotonic() + timeout_seconds
    while time.monotonic() < deadline:
        if os.path.isfile(path):
            with open(path, encoding="utf-8") as f:
                if text in f.read():
                    return True
        time.sleep(0.05)
    return False


def main() -> int:
    home = os.getcwd()
    with tempfile.TemporaryDirectory(prefix="zorv-service-") as workdir:
        os.chdir(workdir)
        try:
            return run(workdir)
        finally:
            os.chdir(home)


def run(workdir: str) -> int:
    os.mkdir("config")
    with open(os.path.join("config", "zor.toml"), "w", encoding="utf-8") as f:
        f.write(CONFIG)

    storage = zorv.ZORVPythonServiceModule("example.storage")
    storage.priority = 10
    api = zorv.ZORVPythonServiceModule("example.api")
    api.dependencies = ["example.storage"]

    logging_config = zorv.ZORVLogConfig.default()
    logging_config.console_enabled = False  # the log goes to its file only

    runtime = (
        zorv.ZORVAppBuilder()
        .py_with_logging(logging_config)
        .py_with_module(storage)
        .py_with_module(api)
        .py_build()
    )
    context = runtime.get_context()
    greeting = str(context.config().get("greeting.text"))

    def on_run() -> None:
        context.logger().info("example", f"greeting: {greeting}")

    runtime.py_run(on_run)

    log_path = os.path.join(context.fs().get_logs_dir(), logging_config.file_name)
    if not wait_for_text(log_path, "greeting: hello from zor.toml"):
        print(f"service: no greeting in {log_path}", file=sys.stderr)
        return 1
    print(f"service: ran example.storage and example.api, greeting: {greeting}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
