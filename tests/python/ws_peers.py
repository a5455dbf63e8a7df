"""python3-websockets peers for the WebSocket tests, run as separate processes
(the library holds the interpreter lock while it waits on the network).

    client: python3 ws_peers.py client URL STEPS_JSON
        steps: ["send", hex] ["sendn", hex, count] ["text", s] ["recv"] ["closed"] ["close"] ["hold", seconds] ["ready"]
        prints one JSON line per recv / closed / ready step.
    server: python3 ws_peers.py server PORT [CERT KEY]
        (TLS with that certificate and key when given) prints {"event": "listening"}, then one line per opened connection
        (with its request headers), message and close.
"""
import asyncio
import json
import ssl
import sys

import websockets


def out(**record):
    print(json.dumps(record), flush=True)


async def client(url, steps):
    async with websockets.connect(url, max_size=None, ping_interval=None, compression=None) as ws:
        for step in steps:
            kind = step[0]
            if kind == "send":
                await ws.send(bytes.fromhex(step[1]))
            elif kind == "sendn":
                await ws.send(bytes.fromhex(step[1]) * int(step[2]))
            elif kind == "text":
                await ws.send(step[1])
            elif kind == "recv":
                msg = await asyncio.wait_for(ws.recv(), 10)
                out(type="text" if isinstance(msg, str) else "binary",
                    data=msg if isinstance(msg, str) else msg.hex())
            elif kind == "closed":
                try:
                    await asyncio.wait_for(ws.wait_closed(), 20)
                except asyncio.TimeoutError:
                    pass
                out(code=ws.close_code, reason=ws.close_reason)
            elif kind == "close":
                await ws.close()
            elif kind == "hold":
                await asyncio.sleep(float(step[1]))
            elif kind == "ready":
                out(ready=True)


async def server(port, tls_files):
    async def handler(ws, path=None):
        out(event="open", path=ws.path, headers=[[k, v] for k, v in ws.request_headers.raw_items()])
        try:
            async for msg in ws:
                out(event="message", type="text" if isinstance(msg, str) else "binary",
                    data=msg if isinstance(msg, str) else msg.hex())
        except websockets.ConnectionClosed:
            pass
        out(event="close", code=ws.close_code)

    tls = None
    if tls_files:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(*tls_files)
    async with websockets.serve(handler, "127.0.0.1", port, compression=None, ssl=tls):
        out(event="listening")
        await asyncio.Future()


if __name__ == "__main__":
    if sys.argv[1] == "client":
        asyncio.run(client(sys.argv[2], json.loads(sys.argv[3])))
    else:
        asyncio.run(server(int(sys.argv[2]), sys.argv[3:5]))
