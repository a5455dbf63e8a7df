"""An HTTP/2 peer that opens every flow-control window and then reads
nothing, so a client's large request stays queued on its side. Prints
"PORT <n>", takes every connection that comes (each treated the same), and
closes them when its standard input closes."""
import socket
import struct
import sys
import threading


def frame(kind, payload):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, 0]) + struct.pack(">I", 0) + payload


largest = 2**31 - 1
# SETTINGS with the largest stream window, and the connection's window raised to it.
OPENING = frame(0x4, struct.pack(">HI", 0x4, largest)) + frame(0x8, struct.pack(">I", largest - 65535))

listener = socket.create_server(("127.0.0.1", 0))
print("PORT", listener.getsockname()[1], flush=True)
taken = []


def take():
    while True:
        try:
            conn, _ = listener.accept()
        except OSError:
            return
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        conn.sendall(OPENING)
        taken.append(conn)


threading.Thread(target=take, daemon=True).start()
sys.stdin.read()
for conn in taken:
    conn.close()
listener.close()
