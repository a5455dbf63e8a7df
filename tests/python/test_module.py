import subprocess
import sys

import zorv


def test_module_name():
    assert zorv.__name__ == "zorv"


def test_reimport_returns_same_module():
    first = sys.modules["zorv"]
    del sys.modules["zorv"]
    import zorv as again

    assert again is first


def test_imports_in_fresh_interpreter():
    out = subprocess.run([sys.executable, "-c", "import zorv; print(zorv.__name__)"],
                         capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "zorv"
