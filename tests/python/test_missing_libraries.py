"""A library opened on first use that cannot be loaded is an error of the
call that needed it, never the end of the process. The child process finds
unloadable stand-ins first on LD_LIBRARY_PATH, which the loader searches
before the system's directories."""
import json
import os
import subprocess
import sys
import textwrap

import zorv

CHILD = textwrap.dedent("""
    import json, zorv
    seen = {}
    for name, path in (("yaml", "conf.yaml"), ("json", "conf.json")):
        try:
            rt = zorv.ZORVAppBuilder().py_with_config(path).py_build()
            seen[name] = ["built", rt.get_context().config().get("a")]
        except BaseException as e:
            seen[name] = [type(e).__name__, str(e)]
    for name, schema in (("pattern", '{"pattern":"^a"}'), ("plain", '{"type":"string"}')):
        try:
            seen[name] = ["result", str(zorv.ZORVSchemaValidator(schema).validate_json('"ba"'))]
        except BaseException as e:
            seen[name] = [type(e).__name__, str(e)]
    print(json.dumps(seen))
""")


def test_unloadable_libraries_raise_errors(tmp_path):
    hidden = tmp_path / "lib"
    hidden.mkdir()
    for soname in ("libre2.so.9", "libyaml-cpp.so.0.7"):
        (hidden / soname).write_bytes(b"")  # "file too short" to the loader
    (tmp_path / "conf.yaml").write_text("a: 1\n")
    (tmp_path / "conf.json").write_text('{"a": "2"}')
    module_dir = os.path.dirname(os.path.abspath(zorv.__file__))
    env = dict(os.environ, LD_LIBRARY_PATH=str(hidden), PYTHONPATH=module_dir)
    done = subprocess.run([sys.executable, "-c", CHILD], cwd=tmp_path, env=env, capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, done.stderr
    seen = json.loads(done.stdout)
    kind, text = seen["yaml"]
    assert kind == "RuntimeError"
    assert text.startswith(f"libyaml-cpp is not available: {hidden}/libyaml-cpp.so.0.7: "), text
    assert seen["json"] == ["built", "2"]
    kind, text = seen["pattern"]
    assert kind == "PanicException"
    assert text.startswith(f"libre2 is not available: {hidden}/libre2.so.9: "), text
    assert seen["plain"] == ["result", "Validation passed"]
