"""WebSocket server: ZORVWSServerPy against a python3-websockets server doing
the same work, both in this process, both driven by the same client load:
ws_peer processes (bench/peers/ws_peer.cpp, many connections on one epoll
loop each), cheap enough that the servers' own work is what shows.

- ws_echo_round_trip: ECHO_PROCS processes with ECHO_CONNS connections each;
  every connection makes sequential round trips of a 64-byte binary message,
  all connections at once; seconds per round trip of the whole load.
- ws_broadcast_fanout_1000: SESSIONS connections spread over FAN_PROCS
  processes; one broadcast of a 64-byte binary message, timed until every
  connection has received it; seconds per broadcast.
- ws_broadcast_fanout_1000_vs_bare_floor: the same broadcast, ours against
  ws_floor (below) with as many sending threads as our server has I/O
  threads, in the same run: how close ours comes to the machine's floor.

Large messages (LARGE_SIZES to LARGE_PEERS peers; ws_peer's echo-large and
fanout-large loads, a thread per connection):
- ws_echo_<size>_<n>_peers: every peer sends a message of that size and
  waits for its echo; seconds per round of the whole load. Ours is
  ws_zorv_server (bench/peers/ws_zorv_server.cpp), our server as a C++
  caller makes it, since the Python configuration keeps max_message_size at
  64 KiB; the websockets server takes messages of any size.
- ws_broadcast_<size>_<n>_peers: one broadcast of a message of that size
  (ZORVWSServerPy.broadcast), timed until every peer has it whole.
- the same rows ..._vs_bare_floor: ours against ws_floor THREADS SIZE (bare
  sends of a prebuilt frame; for the echo a thread per connection that reads,
  unmasks and writes back), in the same run.
- ws_echo_4MiB_after_5s_quiet: one peer's 4 MiB echo after 5 s of quiet
  (its reader has let go of its block by then), ours against websockets
  after the same quiet, and ..._vs_back_to_back against ours' next echo
  right after it.
Before a large row is timed, each side runs at least 8 rounds and then until
two in a row come within a quarter of its fastest: the first rounds to many
peers fault in the servers' buffers and take up to ten times a settled one.

With --large-vs BUILD_DIR it measures instead this build's ws_zorv_server
against that build's (an earlier commit's) on the large echo and broadcast
rows, in the same run, and prints beside each RESULT line the servers' CPU
time per MiB moved (CPU lines, not read by scripts/bench).

With --fanout-vs BUILD_DIR it measures instead this build's ZORVWSServerPy
against that build's on ws_broadcast_fanout_1000, each server in a process
of its own, with a CPU line of the servers' CPU time per broadcast.

With --floor it measures instead the least any server could take for that
broadcast on this machine: ws_floor (bench/peers/ws_floor.cpp) sends one
prebuilt frame per connection and does nothing else, with 1 and 4 sending
threads, against the same python3-websockets server and the same load. Those
lines start with FLOOR, not RESULT, so scripts/bench does not read them.
"""
import asyncio
import os
import sys
import socket
import subprocess
import threading
import time

import websockets

import zorv
from pairs import fail, pair, result_line

ECHO_PROCS = int(os.environ.get("ZORV_BENCH_WS_CLIENTS", "4"))
ECHO_CONNS = int(os.environ.get("ZORV_BENCH_WS_CONNS", "16"))
ROUNDS = int(os.environ.get("ZORV_BENCH_WS_ROUNDS", "200"))
SESSIONS = 1000  # the server's session limit
FAN_PROCS = 4
BROADCASTS = int(os.environ.get("ZORV_BENCH_WS_BROADCASTS", "20"))
PAYLOAD = bytes(range(64))
LARGE_SIZES = [int(v) for v in os.environ.get("ZORV_BENCH_WS_LARGE_SIZES", f"{1 << 20} {16 << 20}").split()]
LARGE_PEERS = [int(v) for v in os.environ.get("ZORV_BENCH_WS_LARGE_PEERS", "1 100").split()]
# Bytes each timed run of a large row moves, at least one message per peer.
LARGE_BUDGET = int(os.environ.get("ZORV_BENCH_WS_LARGE_BUDGET", str(128 << 20)))
# The server's I/O threads (as many as cores, at most 4), which do its sends.
OUR_SENDING_THREADS = max(1, min(len(os.sched_getaffinity(0)), 4))

BUILD = os.environ.get("ZORV_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
PEER = os.path.join(BUILD, "bench", "peers", "ws_peer")
FLOOR = os.path.join(BUILD, "bench", "peers", "ws_floor")
ZORV_SERVER = os.path.join(BUILD, "bench", "peers", "ws_zorv_server")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(predicate, what, bound=30):
    deadline = time.monotonic() + bound
    while not predicate():
        if time.monotonic() > deadline:
            fail(f"timed out waiting for {what}")
        time.sleep(0.01)


class PeerLoad:
    """ws_peer processes against one server; ends them on close."""

    def __init__(self, mode, port, procs, conns, *extra):
        self.procs = []
        for _ in range(procs):
            self.procs.append(subprocess.Popen([PEER, mode, str(port), str(conns), *map(str, extra)],
                                               stdin=subprocess.PIPE,
                                               stdout=subprocess.PIPE, text=True))
            self.expect(self.procs[-1], "ready")  # one at a time: the handshakes do not pile up

    @staticmethod
    def expect(proc, word):
        line = proc.stdout.readline()
        if line.strip() != word:
            fail(f"ws_peer said {line!r} instead of {word!r}")

    def command(self, line):
        for p in self.procs:
            p.stdin.write(line + "\n")
            p.stdin.flush()

    def wait_all(self, word):
        for p in self.procs:
            self.expect(p, word)

    def close(self):
        for p in self.procs:
            p.stdin.close()
        for p in self.procs:
            try:
                p.wait(timeout=30)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


class PythonServer:
    """python3-websockets: binary messages echoed, text dropped, broadcast to all."""

    def __init__(self, port, max_size=65536):
        self.port, self.max_size = port, max_size
        self.conns = set()
        self.loop = asyncio.new_event_loop()
        self.ready = threading.Event()
        self.thread = threading.Thread(target=self._run, args=(port,), daemon=True)
        self.thread.start()
        self.ready.wait()

    def _run(self, port):
        asyncio.set_event_loop(self.loop)

        async def handler(ws, path=None):
            self.conns.add(ws)
            try:
                async for msg in ws:
                    if isinstance(msg, bytes):
                        await ws.send(msg)
            except websockets.ConnectionClosed:
                pass
            finally:
                self.conns.discard(ws)

        async def main():
            async with websockets.serve(handler, "127.0.0.1", port, compression=None, max_size=self.max_size,
                                        ping_interval=None):
                self.stop = asyncio.Event()
                self.ready.set()
                await self.stop.wait()

        self.loop.run_until_complete(main())

    def session_count(self):
        return len(self.conns)

    def broadcast(self, data):
        self.loop.call_soon_threadsafe(websockets.broadcast, set(self.conns), data)

    def close(self):
        self.loop.call_soon_threadsafe(self.stop.set)
        self.thread.join(timeout=10)


def echo_pair(ours_port, alt_port, ours_count, alt_count):
    per_go = ECHO_PROCS * ECHO_CONNS
    loads = {}

    def runner(name):
        def run(number):
            loads[name].command(f"go {max(1, number // per_go)}")
            loads[name].wait_all("done")
        return run

    try:
        for name, port, count in (("ours", ours_port, ours_count), ("alt", alt_port, alt_count)):
            loads[name] = PeerLoad("echo", port, ECHO_PROCS, ECHO_CONNS)
            wait_until(lambda: count() == per_go, f"{per_go} echo sessions")
        return pair("ws_echo_round_trip", runner("ours"), runner("alt"), per_go * ROUNDS)
    finally:
        for load in loads.values():
            load.close()


def fanout_pair(ours_port, alt_port, ours, alt, row=f"ws_broadcast_fanout_{SESSIONS}", cpu=None):
    loads = {}

    def runner(name, broadcast):
        server = ours if name == "ours" else alt

        def run(number):
            before = cpu and server.cpu_seconds()
            for _ in range(number):
                broadcast(PAYLOAD)
                loads[name].wait_all("got")
            if cpu is not None:
                cpu[name].append((server.cpu_seconds() - before) / number)
        return run

    try:
        for name, port, count in (("ours", ours_port, ours.get_active_session_count),
                                  ("alt", alt_port, alt.session_count)):
            wait_until(lambda: count() == 0, "the previous sessions to end")
            loads[name] = PeerLoad("fanout", port, FAN_PROCS, SESSIONS // FAN_PROCS)
            wait_until(lambda: count() == SESSIONS, f"{SESSIONS} sessions")
        return pair(row, runner("ours", ours.broadcast), runner("alt", alt.broadcast),
                    BROADCASTS)
    finally:
        for load in loads.values():
            load.close()


class ServerProcess:
    """A server in a process of its own that answers stdin lines."""

    def __init__(self, argv, env=None):
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
        line = self.proc.stdout.readline()
        if not line.strip().isdigit():
            fail(f"{argv[0]} did not start")
        self.port = int(line)

    def ask(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().strip()

    def cpu_seconds(self):
        """CPU time of the process's threads so far (the scheduler's count, in ns)."""
        total = 0
        for task in os.listdir(f"/proc/{self.proc.pid}/task"):
            with open(f"/proc/{self.proc.pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        return total / 1e9

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


class ZorvServerProcess(ServerProcess):
    """ws_zorv_server of a build: our server with messages up to MAX bytes."""

    def __init__(self, build, max_message):
        super().__init__([os.path.join(build, "bench", "peers", "ws_zorv_server"), str(max_message)])

    def get_active_session_count(self):
        return int(self.ask("count"))

    session_count = get_active_session_count

    def broadcast(self, data):
        self.ask(f"send {len(data)}")


class PyServerProcess(ZorvServerProcess):
    """ZORVWSServerPy of a build (its zorv module) in a process of its own,
    broadcasting the 64-byte message: the fan-out row's server."""

    def __init__(self, build):
        path = os.pathsep.join([os.path.join(build, "lib"), os.path.dirname(os.path.abspath(__file__))])
        ServerProcess.__init__(self, [sys.executable, os.path.abspath(__file__), "--serve-py"],
                               env=dict(os.environ, PYTHONPATH=path))


def serve_py():
    cfg = zorv.ZORVWSServerConfig()
    cfg.port = free_port()
    server = zorv.ZORVWSServerPy(cfg)
    server.start()
    print(cfg.port, flush=True)
    for line in sys.stdin:
        if line.strip() == "count":
            print(server.get_active_session_count(), flush=True)
        elif line.startswith("send"):
            server.broadcast(PAYLOAD)
            print("ok", flush=True)
    server.stop()


class FloorServer(ServerProcess):
    """ws_floor: bare sends of one prebuilt frame (of SIZE bytes), THREADS threads."""

    def __init__(self, threads, size=None):
        super().__init__([FLOOR, str(threads)] + ([str(size)] if size else []))
        self.send_us = []

    def get_active_session_count(self):
        return int(self.ask("count"))

    session_count = get_active_session_count

    def broadcast(self, data):
        self.send_us.append(float(self.ask("send")))


def size_name(size):
    return f"{size >> 20}MiB" if size >= 1 << 20 else f"{size >> 10}KiB"


def large_rounds(size, peers):
    return max(1, LARGE_BUDGET // (size * peers))


def settled(run, number, least=8, most=30, bound=20):
    """Runs `run(number)` at least `least` times, then until two runs in a
    row take at most a quarter more than the fastest (at most `most` runs or
    `bound` seconds): a server's first rounds of large messages to many peers
    fault in its buffers and the allocator's, and take up to ten times a
    settled round, for a varying number of rounds (4 to 12 at 1 MiB to 100
    peers here), some of them alike."""
    deadline = time.monotonic() + bound
    best, near = None, 0
    for runs in range(1, most + 1):
        start = time.perf_counter()
        run(number)
        took = time.perf_counter() - start
        best = took if best is None else min(best, took)
        near = near + 1 if took <= 1.25 * best else 0
        if (runs >= least and near >= 2) or time.monotonic() > deadline:
            return


def settled_pair(row, ours, alt, rounds, cpu):
    """pair() of two runners once each has settled; the CPU times noted
    while settling are dropped."""
    for run in (ours, alt):
        settled(run, rounds)
    for times in (cpu or {}).values():
        times.clear()
    return pair(row, ours, alt, rounds)


def large_echo_pair(row, size, peers, ours, alt, cpu=None):
    """Echo rounds of `size` bytes by `peers` peers, ours against alt (each
    has .port and .session_count)."""
    loads = {}

    def runner(name, server):
        def run(number):
            before = cpu and server.cpu_seconds()
            loads[name].command(f"go {number}")
            loads[name].wait_all("done")
            if cpu is not None:
                cpu[name].append((server.cpu_seconds() - before) / (number * peers * size * 2 / (1 << 20)))
        return run

    try:
        for name, server in (("ours", ours), ("alt", alt)):
            wait_until(lambda: server.session_count() == 0, "the previous sessions to end")
            loads[name] = PeerLoad("echo-large", server.port, 1, peers, size)
            wait_until(lambda: server.session_count() == peers, f"{peers} echo sessions")
        return settled_pair(row, runner("ours", ours), runner("alt", alt), large_rounds(size, peers), cpu)
    finally:
        for load in loads.values():
            load.close()


def large_fanout_pair(row, size, peers, ours, alt, cpu=None):
    """Broadcasts of `size` bytes to `peers` peers, ours against alt (each
    has .port, .session_count and .broadcast)."""
    loads = {}
    data = bytes(size)

    def runner(name, server):
        def run(number):
            before = cpu and server.cpu_seconds()
            for _ in range(number):
                server.broadcast(data)
                loads[name].wait_all("got")
            if cpu is not None:
                cpu[name].append((server.cpu_seconds() - before) / (number * peers * size / (1 << 20)))
        return run

    try:
        for name, server in (("ours", ours), ("alt", alt)):
            wait_until(lambda: server.session_count() == 0, "the previous sessions to end")
            loads[name] = PeerLoad("fanout-large", server.port, 1, peers)
            wait_until(lambda: server.session_count() == peers, f"{peers} sessions")
        return settled_pair(row, runner("ours", ours), runner("alt", alt), large_rounds(size, peers), cpu)
    finally:
        for load in loads.values():
            load.close()


# An echo after the peer went quiet: longer than the reader's 3 s before it
# lets go of its block, so the message meets the process's warm set instead.
QUIET_SIZE = 4 << 20
QUIET_GAP = 5.0
QUIET_ROUNDS = 5


def quiet_echo_rows(ours, alt):
    """QUIET_ROUNDS rounds: a wait of QUIET_GAP, one 4 MiB echo to each
    server (the order alternating), then ours' next echo at once."""
    loads = {}
    times = {"ours": [], "alt": [], "next": []}

    def once(name):
        start = time.perf_counter()
        loads[name].command("go 1")
        loads[name].wait_all("done")
        return time.perf_counter() - start

    try:
        for name, server in (("ours", ours), ("alt", alt)):
            wait_until(lambda: server.session_count() == 0, "the previous sessions to end")
            loads[name] = PeerLoad("echo-large", server.port, 1, 1, QUIET_SIZE)
            wait_until(lambda: server.session_count() == 1, "one echo session")
            once(name)
        for r in range(QUIET_ROUNDS):
            time.sleep(QUIET_GAP)
            for name in (("ours", "alt") if r % 2 == 0 else ("alt", "ours")):
                times[name].append(once(name))
            times["next"].append(once("ours"))
    finally:
        for load in loads.values():
            load.close()
    row = f"ws_echo_{size_name(QUIET_SIZE)}_after_5s_quiet"
    return [result_line(f"{row}_vs_back_to_back", "s", times["ours"], times["next"]),
            result_line(row, "s", times["ours"], times["alt"])]


class PortOf:
    """The session count and broadcast of ZORVWSServerPy, with its port."""

    def __init__(self, server, port):
        self.server, self.port = server, port
        self.session_count = server.get_active_session_count
        self.broadcast = server.broadcast


def large_main(ours_py, ours_port):
    alt = PythonServer(free_port(), max_size=None)
    ours_echo = ZorvServerProcess(BUILD, max(LARGE_SIZES))
    try:
        for size in LARGE_SIZES:
            for peers in LARGE_PEERS:
                for kind in ("echo", "broadcast"):
                    row = f"ws_{kind}_{size_name(size)}_{peers}_peer{'s' if peers > 1 else ''}"
                    ours = ours_echo if kind == "echo" else PortOf(ours_py, ours_port)
                    measure = large_echo_pair if kind == "echo" else large_fanout_pair
                    print(measure(row, size, peers, ours, alt), flush=True)
                    floor = FloorServer(OUR_SENDING_THREADS, size)
                    try:
                        print(measure(row + "_vs_bare_floor", size, peers, ours, floor), flush=True)
                    finally:
                        floor.close()
        for line in quiet_echo_rows(ours_echo, alt):
            print(line, flush=True)
    finally:
        ours_echo.close()
        alt.close()


def large_vs_main(other_build):
    import statistics
    ours = ZorvServerProcess(BUILD, max(LARGE_SIZES))
    theirs = ZorvServerProcess(other_build, max(LARGE_SIZES))
    try:
        for size in LARGE_SIZES:
            for peers in LARGE_PEERS:
                for kind, measure in (("echo", large_echo_pair), ("broadcast", large_fanout_pair)):
                    row = f"ws_{kind}_{size_name(size)}_{peers}_peer{'s' if peers > 1 else ''}_vs_build"
                    cpu = {"ours": [], "alt": []}
                    print(measure(row, size, peers, ours, theirs, cpu), flush=True)
                    o, a = (statistics.median(cpu[k][1:]) * 1e6 for k in ("ours", "alt"))
                    print(f"CPU {row} us_per_MiB ours_min {min(cpu['ours'][1:]) * 1e6:.0f} ours_median {o:.0f} "
                          f"anchor_min {min(cpu['alt'][1:]) * 1e6:.0f} anchor_median {a:.0f} ratio {o / a:.3f}",
                          flush=True)
    finally:
        ours.close()
        theirs.close()


def fanout_vs_main(other_build):
    """The fan-out row, this build's server against that build's (an
    earlier commit's), each in a process of its own; with the servers' CPU
    time per broadcast."""
    import statistics
    ours, theirs = PyServerProcess(BUILD), PyServerProcess(other_build)
    try:
        cpu = {"ours": [], "alt": []}
        row = f"ws_broadcast_fanout_{SESSIONS}_vs_build"
        print(fanout_pair(ours.port, theirs.port, ours, theirs, row=row, cpu=cpu), flush=True)
        o, a = (statistics.median(cpu[k][1:]) * 1e6 for k in ("ours", "alt"))
        print(f"CPU {row} us_per_broadcast ours_min {min(cpu['ours'][1:]) * 1e6:.0f} ours_median {o:.0f} "
              f"anchor_min {min(cpu['alt'][1:]) * 1e6:.0f} anchor_median {a:.0f} ratio {o / a:.3f}", flush=True)
    finally:
        ours.close()
        theirs.close()


def floor_main():
    if not os.access(FLOOR, os.X_OK):
        fail(f"{FLOOR} is missing (ninja benchmarks builds it)")
    alt_port = free_port()
    alt = PythonServer(alt_port)
    try:
        for threads in (1, 4):
            floor = FloorServer(threads)
            try:
                line = fanout_pair(floor.port, alt_port, floor, alt).split()
                f_min, f_med, a_min, a_med = (float(v) for v in line[3:7])
                sends = sorted(floor.send_us)
                print(f"FLOOR ws_broadcast_fanout_{SESSIONS} threads={threads} floor {f_min:.6e} {f_med:.6e} "
                      f"anchor {a_min:.6e} {a_med:.6e} ratio_min {a_min / f_min:.1f} ratio_median "
                      f"{a_med / f_med:.1f} sends_us_median {sends[len(sends) // 2]:.0f}", flush=True)
            finally:
                floor.close()
    finally:
        alt.close()


def main():
    if "--floor" in sys.argv[1:]:
        floor_main()
        return
    if "--serve-py" in sys.argv[1:]:
        serve_py()
        return
    if "--fanout-vs" in sys.argv[1:]:
        fanout_vs_main(sys.argv[sys.argv.index("--fanout-vs") + 1])
        return
    if "--large-vs" in sys.argv[1:]:
        large_vs_main(sys.argv[sys.argv.index("--large-vs") + 1])
        return
    for tool in (PEER, FLOOR, ZORV_SERVER):
        if not os.access(tool, os.X_OK):
            fail(f"{tool} is missing (ninja benchmarks builds it)")
    cfg = zorv.ZORVWSServerConfig()
    cfg.port = free_port()
    ours = zorv.ZORVWSServerPy(cfg)
    ours.start()
    alt_port = free_port()
    alt = PythonServer(alt_port)
    try:
        print(echo_pair(cfg.port, alt_port, ours.get_active_session_count, alt.session_count), flush=True)
        print(fanout_pair(cfg.port, alt_port, ours, alt), flush=True)
        floor = FloorServer(OUR_SENDING_THREADS)
        try:
            print(fanout_pair(cfg.port, floor.port, ours, floor, row=f"ws_broadcast_fanout_{SESSIONS}_vs_bare_floor"),
                  flush=True)
        finally:
            floor.close()
        large_main(ours, cfg.port)
    finally:
        ours.stop()
        alt.close()


if __name__ == "__main__":
    main()
