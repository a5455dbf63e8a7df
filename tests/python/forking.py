"""Runs a program that makes a live object, forks, and lets the child use it
(or not) and end with sys.exit, as a pre-forking server or multiprocessing
would; the parent then checks that its own object still works.

The program runs in an interpreter of its own (not inside pytest, which would
catch the child's SystemExit and go on running tests in it), so the child
finalizes the interpreter the way a real program does.

    result = run_forked(setup, child, parent)

`setup`, `child` and `parent` are Python texts run at the top level of the
program (so they share names): `setup` before the fork, `child` in the child
before its sys.exit(0), `parent` in the parent once the child has ended;
`meanwhile` (optional) runs in the parent right after the fork, while the
child runs. A
text may call `report(key, value)`; the result holds what the parent reported
under "parent" and what the child reported under "child", the child's exit
code ("child_exit", or None when it was killed) and how long the child took
from the fork to its end ("child_seconds").
"""
import json
import os
import subprocess
import sys
import tempfile
import textwrap

# The child must end this soon after its last step; past it it is killed.
CHILD_LIMIT_SECS = 2.0

_PROGRAM = """
import json, os, signal, sys, time
_reports = {{}}
def report(key, value):
    _reports[key] = value

{setup}

_child_out = {child_out!r}
_forked_at = time.monotonic()
_pid = os.fork()
if _pid == 0:
    try:
{child}
    finally:
        with open(_child_out, "w") as f:
            json.dump(_reports, f)
    _child_done = time.monotonic()
    with open(_child_out + ".t", "w") as f:
        f.write(repr(_child_done))
    sys.exit(0)

_reports.clear()
{meanwhile}
# The child's own work has no bound here; its end after that has CHILD_LIMIT_SECS.
_child_exit = None
while True:
    _done, _status = os.waitpid(_pid, os.WNOHANG)
    if _done:
        _child_exit = os.waitstatus_to_exitcode(_status)
        break
    if os.path.exists(_child_out + ".t"):
        with open(_child_out + ".t") as f:
            _text = f.read()
        if _text and time.monotonic() - float(_text) > {limit}:
            os.kill(_pid, signal.SIGKILL)
            os.waitpid(_pid, 0)
            break
    time.sleep(0.01)
_ended = time.monotonic()
_child_seconds = None
if _child_exit is not None and os.path.exists(_child_out + ".t"):
    with open(_child_out + ".t") as f:
        _child_seconds = _ended - float(f.read())

_child_reports = {{}}
if os.path.exists(_child_out):
    with open(_child_out) as f:
        _child_reports = json.load(f)
{parent}
print(json.dumps({{"child_exit": _child_exit, "child_seconds": _child_seconds,
                  "child": _child_reports, "parent": _reports}}), flush=True)
"""


def run_forked(setup, child="pass", parent="pass", *, meanwhile="pass", timeout=120, env=None):
    with tempfile.TemporaryDirectory() as tmp:
        program = _PROGRAM.format(
            setup=textwrap.dedent(setup),
            child=textwrap.indent(textwrap.dedent(child), " " * 8),
            parent=textwrap.dedent(parent),
            meanwhile=textwrap.dedent(meanwhile),
            child_out=os.path.join(tmp, "child.json"),
            limit=CHILD_LIMIT_SECS,
        )
        r = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True, timeout=timeout,
                           env=dict(os.environ, **(env or {})))
        lines = r.stdout.splitlines()
        assert r.returncode == 0 and lines, f"exit {r.returncode}\nstdout:\n{r.stdout}\nstderr:\n{r.stderr}"
        result = json.loads(lines[-1])
        result["stderr"] = r.stderr
        return result


def assert_child_ended(result):
    """The child ended by itself with code 0 within CHILD_LIMIT_SECS of its last step."""
    assert result["child_exit"] == 0, (
        f"the child did not end by itself (exit {result['child_exit']}); stderr:\n{result['stderr']}")
    assert result["child_seconds"] is not None and result["child_seconds"] <= CHILD_LIMIT_SECS, result
