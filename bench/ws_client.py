# The editor's side of the live connection, for the benchmarks that drive
# `quillmote open` from Python (they put bench/ on PYTHONPATH): the upgrade,
# a masked text message of under 126 bytes, and a message read whole.
import base64
import json
import os
import socket
import struct


def read_message(f):
    """The payload of the next message from the server (which sends no
    fragments and no masks)."""
    b0, b1 = f.read(2)
    n = b1 & 0x7F
    if n == 126:
        n = struct.unpack(">H", f.read(2))[0]
    elif n == 127:
        n = struct.unpack(">Q", f.read(8))[0]
    return f.read(n)


def send_text(s, payload):
    mask = os.urandom(4)
    s.sendall(bytes([0x81, 0x80 | len(payload)]) + mask + bytes(c ^ mask[i % 4] for i, c in enumerate(payload)))


def start_run(port, token, path):
    """Opens the live connection, reads the config message and asks for a
    run of the script at `path`; the socket and its reading file."""
    s = socket.create_connection(("127.0.0.1", port))
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall(("GET /ws?token=%s HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (token, key)).encode())
    f = s.makefile("rb")
    while f.readline() not in (b"\r\n", b""):
        pass
    read_message(f)  # the config message
    send_text(s, json.dumps({"type": "run", "path": path}).encode())
    return s, f
