"""A WebSocket server and the library's own client, on loopback.

The server listens on 127.0.0.1 on a free port; the client connects, sends a
text and a binary message, and closes. Both count what they did.

    PYTHONPATH=build/lib /usr/bin/python3 examples/websocket.py
"""
import socket
import sys
import time

import zorv


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port: int = s.getsockname()[1]
        return port


def main() -> int:
    config = zorv.ZORVWSServerConfig()
    config.addr = "127.0.0.1"
    config.port = free_port()
    server = zorv.ZORVWSServerPy(config)
    server.start()
    try:
        client = zorv.ZORVWSClientPy(f"ws://127.0.0.1:{config.port}/")
        client.connect()
        client.send_text("hello")
        client.send(b"\x01\x02\x03")
        deadline = time.monotonic() + 5
        while server.get_stats().total_messages_received < 2 and time.monotonic() < deadline:
            time.sleep(0.05)
        sessions = server.get_active_session_count()
        client.close()
        stats = server.get_stats()
        print(f"websocket: {sessions} session, server received {stats.total_messages_received} messages, "
              f"client sent {client.get_stats().total_messages_sent}")
        return 0 if stats.total_messages_received == 2 else 1
    finally:
        server.stop()


if __name__ == "__main__":
    sys.exit(main())
