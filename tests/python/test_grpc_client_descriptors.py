"""ZORVGrpcClientPy takes one file descriptor per connection, and a connect
that finds none left says so."""
import json
import subprocess
import sys

from test_grpc_client import peer  # noqa: F401 (the fixture)

# Run in a process of its own, under the common soft limit of 1,024 open files.
PROGRAM = """
import json, os, resource, sys
import zorv
hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
resource.setrlimit(resource.RLIMIT_NOFILE, (min(1024, hard), hard))
endpoint = sys.argv[1]
clients, failures = [], []
for i in range(600):
    c = zorv.ZORVGrpcClientPy(endpoint)
    c.with_timeout(10)
    c.with_retry(0)
    try:
        c.connect()
        assert c.call("svc", "Echo", b"%d" % i) == b"%d" % i
        clients.append(c)
    except RuntimeError as e:
        failures.append(str(e))
held = []
try:
    while True:
        held.append(os.open("/dev/null", os.O_RDONLY | os.O_CLOEXEC))
except OSError:
    pass
late = zorv.ZORVGrpcClientPy(endpoint)
late.with_timeout(2)
try:
    late.connect()
    none_left = None
except RuntimeError as e:
    none_left = str(e)
for fd in held:
    os.close(fd)
late.connect()
print(json.dumps({"connected": len(clients), "failures": failures[:3], "none_left": none_left,
                  "late": late.call("svc", "Echo", b"late").decode()}))
"""



def test_six_hundred_clients_connect_under_a_limit_of_1024_and_running_out_is_named(peer):
    r = subprocess.run([sys.executable, "-c", PROGRAM, peer], capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stderr
    result = json.loads(r.stdout.splitlines()[-1])
    assert result["connected"] == 600, result
    assert result["none_left"] is not None and "no file descriptor left" in result["none_left"], result
    assert result["late"] == "late"
