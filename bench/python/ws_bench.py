"""WebSocket server: ZORVWSServerPy against a python3-websockets server doing
the same work, both in this process, both driven by the same python3-websockets
clients running in separate processes.

- echo: CLIENTS processes each make ROUNDS sequential round trips of a
  64-byte binary message; seconds per round trip of the whole load.
- fan-out: SESSIONS connections spread over CLIENTS processes; one broadcast
  of a 64-byte binary message, timed until every connection has received it;
  seconds per broadcast.
"""
import asyncio
import json
import os
import socket
import subprocess
import sys
import threading
import time

import websockets

import zorv

CLIENTS = int(os.environ.get("ZORV_BENCH_WS_CLIENTS", "4"))
ROUNDS = int(os.environ.get("ZORV_BENCH_WS_ROUNDS", "3000"))
SESSIONS = int(os.environ.get("ZORV_BENCH_WS_SESSIONS", "1000"))
BROADCASTS = int(os.environ.get("ZORV_BENCH_WS_BROADCASTS", "30"))
PAYLOAD = bytes(range(64))

CLIENT_CODE = r'''
import asyncio, json, sys, time
import websockets

async def echo(url, rounds):
    async with websockets.connect(url, compression=None, ping_interval=None) as ws:
        payload = bytes(range(64))
        for _ in range(50):
            await ws.send(payload); await ws.recv()
        print("ready", flush=True)
        sys.stdin.readline()
        t = time.perf_counter()
        for _ in range(rounds):
            await ws.send(payload)
            await ws.recv()
        print(json.dumps({"seconds": time.perf_counter() - t}), flush=True)

async def fanout(url, n, rounds):
    conns = [await websockets.connect(url, compression=None, ping_interval=None, close_timeout=1) for _ in range(n)]
    got = 0
    all_in = asyncio.Event()

    async def reader(ws):
        nonlocal got
        async for _ in ws:
            got += 1
            if got == n:
                all_in.set()

    readers = [asyncio.create_task(reader(ws)) for ws in conns]
    print("ready", flush=True)
    for _ in range(rounds):
        await all_in.wait()
        all_in.clear()
        got = 0
        print("got", flush=True)
    for ws in conns:
        await ws.close()
    await asyncio.gather(*readers, return_exceptions=True)

mode, url = sys.argv[1], sys.argv[2]
if mode == "echo":
    asyncio.run(echo(url, int(sys.argv[3])))
else:
    asyncio.run(fanout(url, int(sys.argv[3]), int(sys.argv[4])))
'''


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def spawn(*args):
    return subprocess.Popen([sys.executable, "-c", CLIENT_CODE, *map(str, args)], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)


def expect(proc, word):
    line = proc.stdout.readline()
    if not line.startswith(word):
        raise RuntimeError(f"client said {line!r}")
    return line


def run_echo(url):
    procs = [spawn("echo", url, ROUNDS) for _ in range(CLIENTS)]
    for p in procs:
        expect(p, "ready")
    for p in procs:
        p.stdin.write("go\n")
        p.stdin.flush()
    longest = max(json.loads(expect(p, "{"))["seconds"] for p in procs)
    for p in procs:
        p.wait(timeout=60)
    return longest / (ROUNDS * CLIENTS)


def run_fanout(url, broadcast):
    per = SESSIONS // CLIENTS
    procs = [spawn("fanout", url, per, BROADCASTS) for _ in range(CLIENTS)]
    for p in procs:
        expect(p, "ready")
    time.sleep(0.5)  # let the last handshakes settle on the server side
    times = []
    for _ in range(BROADCASTS):
        t = time.perf_counter()
        broadcast(PAYLOAD)
        for p in procs:
            expect(p, "got")
        times.append(time.perf_counter() - t)
    for p in procs:
        p.wait(timeout=60)
    times.sort()
    return times[len(times) // 2]


class PythonServer:
    """python3-websockets: binary messages echoed, text dropped, broadcast to all."""

    def __init__(self, port):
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
            async with websockets.serve(handler, "127.0.0.1", port, compression=None, max_size=65536,
                                        ping_interval=None):
                self.ready.set()
                self.stop = asyncio.Event()
                await self.stop.wait()

        self.loop.run_until_complete(main())

    def broadcast(self, data):
        self.loop.call_soon_threadsafe(websockets.broadcast, set(self.conns), data)

    def close(self):
        self.loop.call_soon_threadsafe(self.stop.set)
        self.thread.join(timeout=10)


def main():
    cfg = zorv.ZORVWSServerConfig()
    cfg.port = free_port()
    ours = zorv.ZORVWSServerPy(cfg)
    ours.start()
    alt_port = free_port()
    alt = PythonServer(alt_port)
    try:
        ours_url, alt_url = f"ws://127.0.0.1:{cfg.port}/", f"ws://127.0.0.1:{alt_port}/"
        echo_ours, echo_alt = run_echo(ours_url), run_echo(alt_url)
        print(f"echo round trips/s ({CLIENTS} clients): zorv {1 / echo_ours:10.0f}   "
              f"python3-websockets {1 / echo_alt:10.0f}")
        print(f"RESULT ws_echo_round_trip {echo_ours:.9f} {echo_alt:.9f}")
        fan_ours = run_fanout(ours_url, ours.broadcast)
        fan_alt = run_fanout(alt_url, alt.broadcast)
        print(f"broadcast to {SESSIONS} sessions, delivered: zorv {fan_ours * 1e3:8.2f} ms   "
              f"python3-websockets {fan_alt * 1e3:8.2f} ms")
        print(f"RESULT ws_broadcast_fanout_{SESSIONS} {fan_ours:.9f} {fan_alt:.9f}")
    finally:
        ours.stop()
        alt.close()


if __name__ == "__main__":
    main()
