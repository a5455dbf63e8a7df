"""A TCP relay run as a separate process: it takes one connection and
forwards it to 127.0.0.1:<upstream port> (its argument). What the client
sends goes on as it comes; what the server answers goes back in pieces cut at
sizes from a table, down to one byte, with a short pause after each small
one, so the client reads them apart. Prints "PORT <n>"; ends when its
standard input closes."""
import selectors
import socket
import sys
import threading
import time

CUTS = [1, 40000, 3, 17, 9000, 23, 24, 2, 65536, 7, 1000, 5, 16384, 31]


def forward(client, server):
    cut = 0
    sel = selectors.DefaultSelector()
    sel.register(client, selectors.EVENT_READ)
    sel.register(server, selectors.EVENT_READ)
    while True:
        for key, _ in sel.select():
            data = key.fileobj.recv(256 * 1024)
            if not data:
                return
            if key.fileobj is client:
                server.sendall(data)
                continue
            at = 0
            while at < len(data):
                piece = data[at:at + CUTS[cut % len(CUTS)]]
                cut += 1
                client.sendall(piece)
                at += len(piece)
                if len(piece) < 64:
                    time.sleep(0.001)


def main():
    upstream = int(sys.argv[1])
    listener = socket.create_server(("127.0.0.1", 0))
    print("PORT", listener.getsockname()[1], flush=True)

    def serve():
        client, _ = listener.accept()
        server = socket.create_connection(("127.0.0.1", upstream))
        for s in (client, server):
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            forward(client, server)
        except OSError:
            pass

    threading.Thread(target=serve, daemon=True).start()
    sys.stdin.read()


main()
