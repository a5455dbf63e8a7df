"""ZORVGrpcServerPy gives back the memory of a burst of large responses once the peers that
asked for them, and read none of them, are gone.

The server runs in a child process, so what is resident there is the server's alone; it
listens on the fixed 127.0.0.1:50051 (grpc_port.py).
"""
import socket
import subprocess
import sys
import time

from grpc_port import PORT, holding_fixed_port

PEERS = 101
RESPONSE = 6 << 20
MARGIN = 64 << 20

# Answers every request with RESPONSE bytes; for each line read prints
# "<requests completed> <active connections>"; ends when its input closes.
CHILD = f"""
import sys, zorv
server = zorv.ZORVGrpcServerPy()
server.register("large", lambda method, data: b"r" * {RESPONSE})
server.start()
print("ready", flush=True)
for _ in sys.stdin:
    s = server.get_stats()
    print(s.requests_completed, s.active_connections, flush=True)
server.stop()
"""


def resident(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmRSS")


def stats(child):
    child.stdin.write("\n")
    child.stdin.flush()
    completed, active = child.stdout.readline().split()
    return int(completed), int(active)


def wait_for(done, limit):
    deadline = time.monotonic() + limit
    while not done():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def stalled_peer():
    """A peer that sends one request and reads nothing."""
    sock = socket.socket()
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 << 10)
    sock.connect(("127.0.0.1", PORT))
    sock.sendall(b":path /large/Get\r\n\r\n")
    return sock


def test_resident_memory_returns_after_peers_that_read_nothing_leave():
    with holding_fixed_port():
        child = subprocess.Popen([sys.executable, "-c", CHILD], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 text=True)
        peers = []
        try:
            assert child.stdout.readline().strip() == "ready"
            before = resident(child.pid)
            peers = [stalled_peer() for _ in range(PEERS)]
            # Every response is framed and being written when the peers leave (the write bound,
            # 30 s by default, would drop them only later).
            assert wait_for(lambda: stats(child)[0] == PEERS, 60)
            peak = resident(child.pid)
            for sock in peers:
                sock.close()
            assert wait_for(lambda: stats(child)[1] == 0, 10)
            wait_for(lambda: resident(child.pid) <= before + MARGIN, 10)
            after = resident(child.pid)
            print(f"resident: {before >> 20} MB before, {peak >> 20} MB at the peak, {after >> 20} MB after")
            assert after <= before + MARGIN, (before, peak, after)
        finally:
            for sock in peers:
                sock.close()
            child.stdin.close()
            try:
                child.wait(timeout=30)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()
            child.stdout.close()
