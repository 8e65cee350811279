#!/usr/bin/env python3
"""A TCP proxy that holds every chunk for a fixed delay in each direction,
as a slow network does: a serial server far away, for the tests of the
network port's synchronisation.

    delay_proxy.py LISTEN_PORT TARGET_PORT DELAY_MS

Listens on 127.0.0.1 only, prints "ready" once it does, and forwards each
connection to 127.0.0.1:TARGET_PORT until either side closes."""
import socket
import sys
import threading
import time
import collections


def pump(source, sink, delay):
    queue = collections.deque()
    cond = threading.Condition()
    done = [False]

    def writer():
        while True:
            with cond:
                while not queue and not done[0]:
                    cond.wait()
                if not queue:
                    break
                due, data = queue.popleft()
            wait = due - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            try:
                sink.sendall(data)
            except OSError:
                break
        try:
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    thread = threading.Thread(target=writer, daemon=True)
    thread.start()
    while True:
        try:
            data = source.recv(4096)
        except OSError:
            data = b""
        with cond:
            if not data:
                done[0] = True
                cond.notify()
                break
            queue.append((time.monotonic() + delay, data))
            cond.notify()
    thread.join()


def serve(client, target, delay):
    try:
        server = socket.create_connection(("127.0.0.1", target))
    except OSError:
        client.close()
        return
    for s in (client, server):
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    up = threading.Thread(target=pump, args=(client, server, delay), daemon=True)
    down = threading.Thread(target=pump, args=(server, client, delay), daemon=True)
    up.start()
    down.start()
    up.join()
    down.join()
    client.close()
    server.close()


def main():
    listen_port, target, delay_ms = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", listen_port))
    listener.listen(4)
    print("ready", flush=True)
    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve, args=(client, target, delay_ms / 1000.0),
                         daemon=True).start()


if __name__ == "__main__":
    main()
