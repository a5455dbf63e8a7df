"""Shared helpers for the pytest suite.

Server tests get their addresses from the ZORV_TEST_* variables printed by
`scripts/services env`. Without one a test is skipped, except under CI=true,
where a missing server is a failure: CI must never pass by skipping.

Under CI=true any skip whose reason is not a line of tests/skip-allowlist.txt
fails the run (the hooks at the end of this file).
"""
import os
from pathlib import Path

import pytest

SKIP_ALLOWLIST = Path(__file__).resolve().parent.parent / "skip-allowlist.txt"


def in_ci():
    return os.environ.get("CI") == "true"


def require_env(name):
    """Returns the value of `name`; skips the test when it is unset or empty,
    or fails it under CI=true."""
    value = os.environ.get(name, "")
    if not value:
        if in_ci():
            pytest.fail(f"{name} is not set (CI=true: server tests may not be skipped)",
                        pytrace=False)
        pytest.skip(f"{name} is not set; run: eval \"$(scripts/services env)\"")
    return value


@pytest.fixture
def server_env():
    """The `require_env` function, as a fixture."""
    return require_env


# ---- no silent skips in CI ----------------------------------------------------

@pytest.fixture
def workdir(tmp_path, monkeypatch):
    """A fresh current directory without config files or ZORV_ settings."""
    for key in list(os.environ):
        if key.startswith("ZORV_"):
            monkeypatch.delenv(key)
    monkeypatch.chdir(tmp_path)
    return tmp_path


def allowed_skip_reasons(path=SKIP_ALLOWLIST):
    """The reasons a CI run may skip for: the allow-list's lines, comments
    (#) and blank lines left out."""
    lines = path.read_text(encoding="utf-8").splitlines()
    return {line for line in lines if line and not line.startswith("#")}


def skip_reason(report):
    """The reason text a skipped report carries ("Skipped: " taken off)."""
    longrepr = report.longrepr
    text = longrepr[2] if isinstance(longrepr, tuple) else str(longrepr)
    return text[len("Skipped: "):] if text.startswith("Skipped: ") else text


_refused_skips = []


def _note_skip(report):
    if in_ci() and report.skipped and not hasattr(report, "wasxfail"):
        reason = skip_reason(report)
        if reason not in allowed_skip_reasons():
            _refused_skips.append(f"{report.nodeid}: {reason}")


def pytest_runtest_logreport(report):
    _note_skip(report)


def pytest_collectreport(report):
    _note_skip(report)


def pytest_sessionfinish(session, exitstatus):
    if _refused_skips and exitstatus in (pytest.ExitCode.OK, pytest.ExitCode.NO_TESTS_COLLECTED):
        session.exitstatus = pytest.ExitCode.TESTS_FAILED


def pytest_terminal_summary(terminalreporter):
    if _refused_skips:
        terminalreporter.section("skipped under CI=true (reason not in tests/skip-allowlist.txt)")
        for line in _refused_skips:
            terminalreporter.line(line)
