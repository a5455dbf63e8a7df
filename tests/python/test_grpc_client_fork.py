"""ZORVGrpcClientPy across os.fork(): the parent keeps its connections to
itself whatever a child does, a child's calls fail clearly (gRPC started in
the parent cannot run in it) or, where the parent never started gRPC, work
on connections of the child's own, and the child ends promptly."""
import pytest

from forking import assert_child_ended, run_forked
from test_grpc_client import peer, start_peer_script, stop_peer  # noqa: F401 (the fixture)

FORKED = "gRPC was started before this process was forked from its parent and cannot run in it"



# Run before the fork: a connected client `c` (limit 2 s, no retry), used
# once; `calls(tag, secs)`, which calls Echo with payloads of its own and
# sorts the answers into right, wrong and failed; and `connects(client)`,
# which reports what connecting it did.
CONNECTED = """
import os, threading, zorv
c = zorv.ZORVGrpcClientPy({endpoint!r})
c.with_timeout(2)
c.with_retry(0)
c.connect()
assert c.call("svc", "Echo", b"warm") == b"warm"

def calls(tag, secs, client=c):
    right, wrong, failed = 0, [], set()
    end = time.monotonic() + secs
    i = 0
    while time.monotonic() < end:
        p = f"{{tag}}-{{i}}-".encode() * (1 + i % 40)
        try:
            r = client.call("svc", "Echo", p)
        except RuntimeError as e:
            failed.add(str(e))
        else:
            if r == p:
                right += 1
            else:
                wrong.append([p[:30].decode(), r[:30].decode(errors="replace")])
        i += 1
    return {{"right": right, "wrong": wrong, "failed": sorted(failed)}}

def connects(client):
    try:
        client.connect()
    except RuntimeError as e:
        report("errors", [str(e)])
    report("connected", client.is_connected())

def three_calls():
    return [c.call("svc", "Echo", f"after-{{i}}".encode() * 7) == f"after-{{i}}".encode() * 7 for i in range(3)]
"""


def assert_child_failed_clearly(texts):
    assert all(FORKED in t for t in texts), texts


@pytest.mark.parametrize("run", range(3))
def test_parent_and_child_calling_together_get_only_their_own_answers(peer, run):
    setup = CONNECTED.format(endpoint=peer) + """
parent_calls = {}
parent_loop = threading.Thread(target=lambda: parent_calls.update(calls("parent", 5)))
os.register_at_fork(after_in_parent=parent_loop.start)
"""
    result = run_forked(setup, child='report("calls", calls("child", 5))',
                        parent='parent_loop.join(); report("calls", parent_calls); report("after", three_calls())')
    assert_child_ended(result)
    parent, child = result["parent"]["calls"], result["child"]["calls"]
    assert parent["wrong"] == [] and parent["failed"] == [] and parent["right"] > 0, parent
    assert child["wrong"] == [], child
    assert_child_failed_clearly(child["failed"])
    assert result["parent"]["after"] == [True] * 3


CHILD_STEPS = {
    "calls on the inherited client": 'report("errors", calls("child", 0.3)["failed"])',
    "connects the inherited client again": "connects(c)",
    "makes a client of its own": "connects(zorv.ZORVGrpcClientPy(c.get_endpoint()))",
    "disconnects and drops the inherited client": """
report("connected", c.is_connected())
c.disconnect()
del c
report("errors", [])
""",
}


@pytest.mark.parametrize("step", CHILD_STEPS)
def test_a_child_of_a_process_that_used_grpc_fails_clearly_and_leaves_the_parent_alone(peer, step):
    result = run_forked(CONNECTED.format(endpoint=peer), child=CHILD_STEPS[step],
                        parent='report("after", three_calls())')
    assert_child_ended(result)
    errors = result["child"]["errors"]
    assert_child_failed_clearly(errors)
    assert (errors == []) == step.startswith("disconnects"), errors
    assert result["child"].get("connected", False) is False
    assert result["parent"]["after"] == [True] * 3


def test_a_child_call_behind_a_stalled_connection_does_not_end_the_parents_connection(peer):
    # The stalled peer reads nothing: a call that gives up there ends its
    # connection, which in a child would be the parent's own.
    stalled, port = start_peer_script("grpc_stalled_peer.py")
    try:
        setup = CONNECTED.format(endpoint=peer) + f"""
s = zorv.ZORVGrpcClientPy("http://127.0.0.1:{port}")
s.with_timeout(1)
s.with_retry(0)
s.connect()

def established():
    # Sockets of this machine connected to the stalled peer's port (gRPC's are IPv6, v4-mapped).
    rows = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            rows += [line.split() for line in f.readlines()[1:]]
    return sum(1 for r in rows if int(r[2].split(":")[1], 16) == {port} and r[3] == "01")

before = established()
"""
        child = """
try:
    s.call("svc", "Echo", bytes(16 << 20))
except RuntimeError as e:
    report("errors", [str(e)])
"""
        result = run_forked(setup, child=child, parent="""
report("before", before)
report("established", established())
report("after", three_calls())
""")
    finally:
        stop_peer(stalled)
    assert_child_ended(result)
    assert_child_failed_clearly(result["child"]["errors"])
    assert result["parent"]["before"] == 1 and result["parent"]["established"] == 1, result["parent"]
    assert result["parent"]["after"] == [True] * 3


def test_a_child_of_a_process_that_never_connected_connects_on_its_own(peer):
    setup = f"""
import zorv
c = zorv.ZORVGrpcClientPy({peer!r})
c.with_timeout(2)
"""
    step = """
c.connect()
report("echo", c.call("svc", "Echo", b"from the child").decode())
"""
    result = run_forked(setup, child=step, parent=step)
    assert_child_ended(result)
    assert result["child"]["echo"] == "from the child"
    assert result["parent"]["echo"] == "from the child"
