"""Under CI=true a skip whose reason is not in tests/skip-allowlist.txt fails
the run: pytest (conftest.py), GoogleTest (tests/cpp/support/ci_skip_guard.cpp)
and the ctest-level checks (tests/ci-skip). Each is run in a subprocess."""
import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import zorv

HERE = Path(__file__).resolve().parent
TESTS = HERE.parent
BUILD = Path(zorv.__file__).resolve().parent.parent
PROBE = BUILD / "tests" / "ci_skip_guard_probe"

ALLOWED = "no Python 3.10 interpreter on this machine"

PYTEST_PROBE = textwrap.dedent(f"""
    import pytest

    def test_skips_for_an_allowed_reason():
        pytest.skip({ALLOWED!r})

    def test_skips_for_another_reason():
        pytest.skip("deliberately skipped")

    @pytest.mark.skipif(True, reason="deliberately skipped by a mark")
    def test_skipped_by_a_mark():
        pass

    def test_passes():
        pass
""")

REFUSED_SECTION = "skipped under CI=true (reason not in tests/skip-allowlist.txt)"


def environment(ci):
    env = {k: v for k, v in os.environ.items() if k != "CI"}
    if ci:
        env["CI"] = "true"
    return env


def run_pytest_probe(tmp_path, ci, select):
    (tmp_path / "test_probe.py").write_text(PYTEST_PROBE)
    env = environment(ci)
    env["PYTHONPATH"] = str(HERE) + os.pathsep + env.get("PYTHONPATH", "")
    return subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-p", "conftest",
                           "--rootdir", str(tmp_path), "-k", select, str(tmp_path / "test_probe.py")],
                          cwd=tmp_path, env=env, capture_output=True, text=True, timeout=120)


@pytest.mark.parametrize("ci,select,code,refused", [
    (True, "another", 1, ["test_probe.py::test_skips_for_another_reason: deliberately skipped"]),
    (True, "mark", 1, ["test_probe.py::test_skipped_by_a_mark: deliberately skipped by a mark"]),
    (True, "allowed or passes", 0, []),
    (False, "another or mark or allowed or passes", 0, []),
])
def test_pytest_skips_fail_a_ci_run_unless_allowed(tmp_path, ci, select, code, refused):
    out = run_pytest_probe(tmp_path, ci, select)
    assert out.returncode == code, out.stdout + out.stderr
    if refused:
        section = out.stdout.split(REFUSED_SECTION, 1)[1].splitlines()
        assert [line for line in section[1:] if line.startswith("test_probe.py")] == refused
    else:
        assert REFUSED_SECTION not in out.stdout


@pytest.mark.parametrize("ci,gtest_filter,code,refused", [
    (True, "*", 1, "CiSkipGuardProbe.SkipsForAnotherReason: deliberately skipped"),
    (True, "*Allowed*:*Passes", 0, None),
    (False, "*", 0, None),
])
def test_googletest_skips_fail_a_ci_run_unless_allowed(ci, gtest_filter, code, refused):
    out = subprocess.run([str(PROBE), f"--gtest_filter={gtest_filter}"], env=environment(ci),
                         capture_output=True, text=True, timeout=60)
    assert out.returncode == code, out.stdout + out.stderr
    text = "skipped under CI=true with a reason not in tests/skip-allowlist.txt: "
    if refused:
        assert text + refused in out.stdout
    else:
        assert text not in out.stdout


@pytest.mark.parametrize("ci,reason,code", [
    (True, "deliberately skipped", 1),
    (True, ALLOWED, 0),
    (False, "deliberately skipped", 0),
])
def test_ctest_level_skips_fail_a_ci_run_unless_allowed(ci, reason, code):
    out = subprocess.run([str(TESTS / "ci-skip"), reason], env=environment(ci), capture_output=True, text=True,
                         timeout=60)
    assert out.returncode == code, out.stdout + out.stderr
    assert out.stdout.splitlines()[0] == f"skipped: {reason}"
