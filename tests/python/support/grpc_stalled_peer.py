"""An HTTP/2 peer that opens every flow-control window and then reads
nothing, so a client's large request stays queued on its side. Prints
"PORT <n>", takes one connection, closes it when its standard input closes."""
import socket
import struct
import sys


def frame(kind, payload):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, 0]) + struct.pack(">I", 0) + payload


listener = socket.create_server(("127.0.0.1", 0))
print("PORT", listener.getsockname()[1], flush=True)
conn, _ = listener.accept()
conn.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
largest = 2**31 - 1
# SETTINGS with the largest stream window, and the connection's window raised to it.
conn.sendall(frame(0x4, struct.pack(">HI", 0x4, largest)) + frame(0x8, struct.pack(">I", largest - 65535)))
sys.stdin.read()
conn.close()
