"""gRPC: our client and server against python3-grpcio, in one run.

1. Unary calls from one client to the same server, a C++ server on grpc++
   (bench/servers/grpc_echo_server.cpp: "Say" echoes, "Drop" answers an
   empty message, "Fill" a BytesValue of 1 MiB; no size limits) in a child
   process: ZORVGrpcClientPy.call against a grpcio channel's unary_unary on
   the same method. The grpcio side sends a request already encoded as the
   BytesValue ours builds, and takes the answer's bytes undecoded, so it
   does less work than ours.
2. Requests through a Python echo handler: ZORVGrpcServerPy (127.0.0.1:50051)
   against a grpcio server with the same handler, each in a child process of
   its own (our server's memory return trims the whole process's heap),
   each driven by a C++ client in a child process that stays up, one
   request at a time (bench/peers/grpc_peer.cpp): ours by a plain socket
   speaking its framing, grpcio's by a grpc++ channel. Rows
   "..._cxx_client_vs_grpcio".
   The calls of those rows come back to back, so the server's memory return
   (two seconds after the last large buffer) never falls inside one; rows
   "..._3s_apart_...": one call to each server 3 s after its previous one
   (GAP_ROUNDS of them, interleaved), ours against grpcio's, and against
   ours' next call right after it ("_vs_back_to_back"); "..._10s_apart_..."
   the same 10 s apart. Their INFO line
   shows our server's resident memory before such a call and after. Rows
   "..._past_warm_period_...": the same with calls that come after the
   process's warm set has gone (a warm period of 2 s set for that server,
   calls 8 s apart), as a call a minute after the last meets it.
   Row "grpc_server_echo_64b_servers_own_share_vs_grpcio": each server's
   share of the 64-byte call, its driver's round trip less its protocol's
   bare one in the same run (ours: a plain socket to the floor peer;
   grpcio's: grpc++ to bench/servers/grpc_echo_server), since the two
   drivers differ in cost. Rows "..._fresh_memory_floor_{3,8}s_apart_vs_right_after":
   the machine's own cost of bytes landing in memory fresh from the system
   after a gap, against right after a free, which a call past the warm
   period pays for its body and for the handler's bytes. Rows
   "..._floor_peer_8s_apart_vs_right_after": the floor peer's own call 8 s
   after its last against the next, the machine's cost of a call after the
   quiet of the past-warm rows (waking from idle, the kernel's socket
   memory), which no server avoids.
3. The floor of a large-message row, timed with it: the least this machine
   does for the same bytes, to grpc_peer's floor peer over one loopback TCP
   connection (buffers kept for the run, on huge pages). For the client
   rows the request goes from the caller's bytes and the answer (one byte
   for an empty one) into a new bytes object, as a Python caller gets it;
   for the server rows grpc_peer drives it as it drives ours. Rows
   "..._vs_floor".

Arguments choose parts: "client", "server" (both by default).
"""
import ctypes
import mmap
import os
import socket
import statistics
import subprocess
import sys
import time

import grpc

import zorv
from pairs import REPEATS, fail, interleave, pair, result_line

CALLS = int(os.environ.get("ZORV_BENCH_GRPC_CALLS", "3000"))
# Bytes a large-message row moves per timing, request and answer together.
VOLUME = int(os.environ.get("ZORV_BENCH_GRPC_MIB", "256")) << 20
MIB = 1 << 20
PAYLOAD = b"x" * 64
UNLIMITED = [("grpc.max_send_message_length", -1), ("grpc.max_receive_message_length", -1)]
# Calls spaced out: longer than the quiet period after which our server
# gives memory back; few rounds, each costs the wait.
GAP = 3.0
GAP_ROUNDS = 5
# And well inside the warm period, past the memory return's trims.
LONG_GAP = 10.0
BUILD = os.environ.get("ZORV_BUILD_DIR", os.path.join(os.path.dirname(zorv.__file__), ".."))
GRPC_PEER = os.path.join(BUILD, "bench", "peers", "grpc_peer")


def bytes_value(data):
    """The BytesValue message holding `data`, as ours encodes it."""
    if not data:
        return b""
    head = bytearray(b"\x0a")
    n = len(data)
    while n >= 0x80:
        head.append((n & 0x7F) | 0x80)
        n >>= 7
    head.append(n)
    return bytes(head) + data


def calls_for(moved):
    return max(5, VOLUME // max(moved, 1))


def echo(method, data):
    return data


def program(path):
    if not os.access(path, os.X_OK):
        fail(f"grpc_bench: {path} is missing (ninja benchmarks builds it)")
    return path


class Floor:
    """grpc_peer's floor peer, a child process, and this side of a connection
    to it for the client rows."""

    def __init__(self):
        self.proc = subprocess.Popen([program(GRPC_PEER), "floor-peer"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        self.port = int(self.proc.stdout.readline())
        self.sock = socket.create_connection(("127.0.0.1", self.port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def runner(self, request_size, answer_size):
        """A caller's least: the request sent from its bytes, the answer
        received into a new bytes object."""
        head = struct_head(request_size, answer_size)
        request = memoryview(b"r" * request_size)
        sock, wanted = self.sock, max(answer_size, 1)

        def run(n):
            for _ in range(n):
                sock.sendall(head)
                sock.sendall(request)
                if len(sock.recv(wanted, socket.MSG_WAITALL)) != wanted:
                    fail("grpc_bench: the floor peer's answer was cut short")
        return run

    def close(self):
        self.sock.close()
        self.proc.stdin.close()
        self.proc.wait()


def struct_head(request_size, answer_size):
    return request_size.to_bytes(4, "big") + answer_size.to_bytes(4, "big")


def interleaved(row, ours, anchors, number):
    """Like pairs.pair, for ours against several anchors at once (a list of
    (name, fn)): one RESULT line "{row}_vs_{name}" each."""
    times = interleave([("ours", ours), *anchors], number)
    return [result_line(f"{row}_vs_{name}", "s", times["ours"], times[name]) for name, _ in anchors]


def info_throughput(row, fn, size, number):
    times = []
    fn(1)
    for _ in range(REPEATS):
        start = time.perf_counter()
        fn(number)
        times.append((time.perf_counter() - start) / number)
    print(f"INFO {row} s {min(times):.6e} {statistics.median(times):.6e} "
          f"({size / statistics.median(times) / 1e9:.2f} GB/s)")


def floor_info(floor):
    """The floor's one way over the socket alone."""
    for size, label in ((MIB, "1mib"), (16 * MIB, "16mib")):
        info_throughput(f"grpc_floor_loopback_{label}", floor.runner(size, 0), size, calls_for(size))


def echo_server():
    return subprocess.Popen([program(os.path.join(BUILD, "bench", "grpc_echo_server"))], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)


# row, method, request data size, answer data size ("Fill" answers 1 MiB)
CLIENT_ROWS = [
    ("grpc_client_echo_1mib", "Say", MIB, MIB),
    ("grpc_client_1mib_request_empty_answer", "Drop", MIB, 0),
    ("grpc_client_16mib_request_empty_answer", "Drop", 16 * MIB, 0),
    ("grpc_client_64b_request_1mib_answer", "Fill", 64, MIB),
]


def client_bench(floor):
    peer = echo_server()
    lines = []
    try:
        port = int(peer.stdout.readline())
        ours = zorv.ZORVGrpcClientPy(f"http://127.0.0.1:{port}")
        ours.connect()
        channel = grpc.insecure_channel(f"127.0.0.1:{port}", options=UNLIMITED)
        say = channel.unary_unary("/bench.Echo/Say")
        if ours.call("bench.Echo", "Say", PAYLOAD) != PAYLOAD or say(bytes_value(PAYLOAD)) != bytes_value(PAYLOAD):
            fail("grpc_bench: the echo server answered something else")

        def ours_n(n):
            for _ in range(n):
                ours.call("bench.Echo", "Say", PAYLOAD)

        request = bytes_value(PAYLOAD)

        def theirs_n(n):
            for _ in range(n):
                say(request)

        lines.append(pair("grpc_client_unary_vs_grpcio", ours_n, theirs_n, CALLS))

        for row, method, request_size, answer_size in CLIENT_ROWS:
            data = b"q" * request_size
            answer = b"f" * answer_size if method == "Fill" else data if method == "Say" else b""
            stub = channel.unary_unary(f"/bench.Echo/{method}")
            message = bytes_value(data)
            if ours.call("bench.Echo", method, data) != answer or stub(message) != bytes_value(answer):
                fail(f"grpc_bench: {row}: the server answered something else")

            def ours_n(n, method=method, data=data):
                for _ in range(n):
                    ours.call("bench.Echo", method, data)

            def theirs_n(n, stub=stub, message=message):
                for _ in range(n):
                    stub(message)

            lines += interleaved(row, ours_n, [("grpcio", theirs_n), ("floor", floor.runner(request_size, answer_size))],
                                 calls_for(request_size + answer_size))
        channel.close()
        ours.disconnect()
    finally:
        peer.stdin.close()
        peer.wait()
    for line in lines:
        print(line)


class Driver:
    """A grpc_peer client in a child process: `run(n)` makes n calls one
    after another and returns the seconds they took on its clock."""

    def __init__(self, kind, port, size):
        self.kind = kind
        self.proc = subprocess.Popen([program(GRPC_PEER), kind, str(port), str(size)], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        if self.proc.stdout.readline().strip() != "ready":
            fail(f"grpc_bench: the {kind} client did not start")

    def run(self, n):
        self.proc.stdin.write(f"{n}\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        if not line:
            fail(f"grpc_bench: the {self.kind} client stopped")
        return float(line)

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def start_fixed_port(server):
    """Starts our server on its fixed port, which a test run may hold a while."""
    give_up = time.monotonic() + 120
    while True:
        try:
            server.start()
            return
        except RuntimeError as e:
            if "Address already in use" not in str(e) or time.monotonic() > give_up:
                raise
            time.sleep(0.5)


def serve(kind):
    """A server child: the echo handler on ours or grpcio's server; prints
    its port and serves until stdin's end of file."""
    if kind == "ours":
        # The test runs' lock on the fixed port, held while this child serves:
        # a test run beside the bench waits for it instead of failing to bind.
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "python"))
        from grpc_port import holding_fixed_port
        held = holding_fixed_port()
        held.__enter__()
        server = zorv.ZORVGrpcServerPy()
        server.register("bench.Echo", echo)
        start_fixed_port(server)
        port = 50051

        def stop():
            server.stop()
            held.__exit__(None, None, None)
    else:
        from concurrent.futures import ThreadPoolExecutor

        def say(request, context):
            return echo("Say", request)
        server = grpc.server(ThreadPoolExecutor(max_workers=4), options=UNLIMITED)
        server.add_generic_rpc_handlers(
            [grpc.method_handlers_generic_handler("bench.Echo", {"Say": grpc.unary_unary_rpc_method_handler(say)})])
        port = server.add_insecure_port("127.0.0.1:0")
        server.start()

        def stop():
            server.stop(None)
    print(port, flush=True)
    sys.stdin.read()
    stop()


class ServerChild:
    def __init__(self, kind, env=None):
        self.proc = subprocess.Popen([sys.executable, __file__, "serve", kind], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, env=dict(os.environ, **(env or {})))
        line = self.proc.stdout.readline()
        if not line.strip().isdigit():
            fail(f"grpc_bench: the {kind} server did not start")
        self.port = int(line)

    def resident(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) * 1024
        return 0

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


SERVER_ROWS = [
    ("grpc_server_echo_1mib", MIB),
    ("grpc_server_echo_16mib_less_64b", 16 * MIB - 64),
]


def spaced_out(row, ours, theirs, ours_server, gap=GAP, label="3s_apart"):
    """GAP_ROUNDS rounds: a wait of `gap`, then one call to each server (the
    order alternating), then ours' next call at once."""
    for driver in (ours, theirs):
        driver.run(3)
    first = {"ours": [], "grpcio": []}
    following, before, after = [], [], []
    sides = [("ours", ours), ("grpcio", theirs)]
    for r in range(GAP_ROUNDS):
        time.sleep(gap)
        before.append(ours_server.resident())
        for name, driver in (sides if r % 2 == 0 else sides[::-1]):
            first[name].append(driver.run(1))
        following.append(ours.run(1))
        after.append(ours_server.resident())
    print(f"INFO {row}_{label} our server's resident MiB before the call {statistics.median(before) / MIB:.0f}, "
          f"after the next {statistics.median(after) / MIB:.0f}")
    return [result_line(f"{row}_{label}_cxx_client_vs_grpcio", "s", first["ours"], first["grpcio"]),
            result_line(f"{row}_{label}_vs_back_to_back", "s", first["ours"], following)]


def fresh_memory_floor(row, size, gap=GAP):
    """The machine's own cost of a cold large call: `size` bytes copied, on
    one thread, into memory fresh from the system (whole 2 MiB pages of a
    mapping of its own, asked for the pages our blocks ask for), GAP_ROUNDS
    times after a wait of `gap` with nothing freed meanwhile, against the same
    copy right after the previous mapping went. On a virtual machine whose
    host takes back free memory, huge pages pay the host's fault-in after the
    gap, which no server can avoid for bytes that must land in memory nothing
    kept; small pages fault in one by one either way."""
    data = b"f" * size
    huge = 2 << 20
    length = -(-size // huge) * huge
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "python"))
    from host_memory import takes_back_free_memory
    small_pages = takes_back_free_memory()

    def copy():
        m = mmap.mmap(-1, length + huge, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS)
        view = ctypes.c_char.from_buffer(m)
        at = -ctypes.addressof(view) % huge
        del view
        if hasattr(mmap, "MADV_HUGEPAGE"):
            m.madvise(mmap.MADV_NOHUGEPAGE if small_pages else mmap.MADV_HUGEPAGE, at, length)
        start = time.perf_counter()
        m[at:at + size] = data
        took = time.perf_counter() - start
        m.close()
        return took

    after_gap, right_after = [], []
    copy()
    for _ in range(GAP_ROUNDS):
        time.sleep(gap)
        after_gap.append(copy())
        right_after.append(copy())
    return result_line(f"{row}_fresh_memory_floor_{gap:.0f}s_apart_vs_right_after", "s", after_gap, right_after)


def servers_own_share(ours, theirs, ours_bare, theirs_bare):
    """Each server's own share of a 64-byte call: its driver's round trip less
    its protocol's bare one (ours: a plain socket to the floor peer; grpcio's:
    its grpc++ driver to a grpc++ echo server), interleaved in one run."""
    times = interleave([("ours", ours.run), ("grpcio", theirs.run), ("ours_bare", ours_bare.run),
                        ("grpcio_bare", theirs_bare.run)], CALLS)
    print("INFO grpc_server_echo_64b bare round trips: plain socket "
          f"{statistics.median(times['ours_bare']) * 1e6:.1f} us, grpc++ to grpc++ "
          f"{statistics.median(times['grpcio_bare']) * 1e6:.1f} us")
    ours_share = [a - b for a, b in zip(times["ours"], times["ours_bare"])]
    theirs_share = [a - b for a, b in zip(times["grpcio"], times["grpcio_bare"])]
    return result_line("grpc_server_echo_64b_servers_own_share_vs_grpcio", "s", ours_share, theirs_share)


# Calls after the warm set has gone: our server runs with a warm period of
# COLD_WARM_MS (the process-wide setting), and the calls come COLD_GAP apart,
# past it and past the quiet period, as a call 45 s after the last meets the
# default 30 s period. grpcio's calls come as far apart. The gap leaves the
# unmapped pages free for several seconds: a virtual machine's host may take
# back memory that has been free for a while (free page reporting), and a
# page it took back costs its fault-in when touched again, as it does for a
# call a minute after the last.
COLD_WARM_MS = 2000
COLD_GAP = 8.0


def past_warm_period(theirs_server, driver, floor):
    ours_server = ServerChild("ours", env={"ZORV_MEMORY_WARM_MS": str(COLD_WARM_MS)})
    lines = []
    try:
        for row, size in SERVER_ROWS:
            lines += spaced_out(row, driver("own", ours_server.port, size), driver("grpc", theirs_server.port, size),
                                ours_server, COLD_GAP, "past_warm_period")
            lines.append(floor_after_gap(row, driver("floor", floor.port, size), COLD_GAP))
    finally:
        ours_server.close()
    return lines


def floor_after_gap(row, floor_driver, gap):
    """The machine's own cost of a call after a quiet gap: the floor peer
    (buffers kept and faulted in, no server work) GAP_ROUNDS times after a
    wait of `gap`, against its next call right after. What it loses is waking
    from idle and the kernel's socket memory: a floor under every server's
    call after the same gap."""
    floor_driver.run(3)
    after_gap, right_after = [], []
    for _ in range(GAP_ROUNDS):
        time.sleep(gap)
        after_gap.append(floor_driver.run(1))
        right_after.append(floor_driver.run(1))
    return result_line(f"{row}_floor_peer_{gap:.0f}s_apart_vs_right_after", "s", after_gap, right_after)


def server_bench(floor):
    ours_server = ServerChild("ours")
    theirs_server = ServerChild("grpcio")
    drivers = []

    def driver(kind, port, size):
        drivers.append(Driver(kind, port, size))
        return drivers[-1]

    lines = []
    try:
        ours_64, theirs_64 = driver("own", ours_server.port, len(PAYLOAD)), driver("grpc", theirs_server.port, len(PAYLOAD))
        lines.append(pair("grpc_server_echo_64b_cxx_client_vs_grpcio", ours_64.run, theirs_64.run, CALLS))
        bare_server = echo_server()
        try:
            bare_port = int(bare_server.stdout.readline())
            lines.append(servers_own_share(ours_64, theirs_64, driver("floor", floor.port, len(PAYLOAD)),
                                           driver("grpc", bare_port, len(PAYLOAD))))
            for d in drivers[-1:]:
                d.close()
            drivers.pop()
        finally:
            bare_server.stdin.close()
            bare_server.wait()
        pairs_of = {}
        for row, size in SERVER_ROWS:
            ours, theirs = driver("own", ours_server.port, size), driver("grpc", theirs_server.port, size)
            pairs_of[row] = ours, theirs
            lines += interleaved(f"{row}_cxx_client", ours.run,
                                 [("grpcio", theirs.run), ("floor", driver("floor", floor.port, size).run)],
                                 calls_for(2 * size))
        for row, _ in SERVER_ROWS:
            lines += spaced_out(row, *pairs_of[row], ours_server)
        for row, _ in SERVER_ROWS:
            lines += spaced_out(row, *pairs_of[row], ours_server, LONG_GAP, f"{LONG_GAP:.0f}s_apart")
        for d in drivers:
            if d.kind == "own":
                d.close()
        drivers[:] = [d for d in drivers if d.kind != "own"]
        # The fixed port holds one of our servers at a time.
        ours_server.close()
        ours_server = None
        lines += past_warm_period(theirs_server, driver, floor)
        lines += [fresh_memory_floor(row, size, gap) for row, size in SERVER_ROWS for gap in (GAP, COLD_GAP)]
    finally:
        for d in drivers:
            d.close()
        theirs_server.close()
        if ours_server:
            ours_server.close()
    for line in lines:
        print(line)


def main(parts):
    floor = Floor()
    try:
        floor_info(floor)
        if "client" in parts:
            client_bench(floor)
        if "server" in parts:
            server_bench(floor)
    finally:
        floor.close()


if __name__ == "__main__":
    if sys.argv[1:2] == ["serve"]:
        serve(sys.argv[2])
    else:
        main(sys.argv[1:] or ["client", "server"])
