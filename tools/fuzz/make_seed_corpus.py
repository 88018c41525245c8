#!/usr/bin/env python3
"""Writes the small seed corpora of valid frames for the fuzzers (committed under corpus/).
Run from anywhere: python3 tools/fuzz/make_seed_corpus.py"""

import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "common", "ipc", "tests"))
from event_id_reference import crc  # noqa: E402  (the message library's checksum, computed apart)


def hash31(data):
    h = 0
    for b in data:
        h = (h * 31 + b) & 0xFFFFFFFF
    return h


def device_frame(name, payload):
    type_id = hash31(("ovrinio." + name).encode())
    return b"\x21\x01\xff" + struct.pack(">III", len(payload), type_id, hash31(payload)) + payload


def event_body(event_id, fields):
    return struct.pack("<ii", event_id, 0) + fields


def ipc_tcp_frame(body):
    return struct.pack("<II", 0xF2B49E2C, len(body)) + body


def ipc_udp_frame(body, r=0x1234ABCD):
    return struct.pack("<IIII", r, r ^ 0x8FB67C4A, len(body), crc(body)) + body


def write(folder, name, data):
    path = os.path.join(HERE, "corpus", folder)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, name), "wb") as f:
        f.write(data)


if __name__ == "__main__":
    write("device-receive", "ping", device_frame("Pong", b""))
    write("device-receive", "volume-query-and-ack", device_frame("Request", bytes.fromhex("08011000"))
          + device_frame("Acknowledge", bytes.fromhex("0801")))
    write("device-receive", "refusal", device_frame("Acknowledge", bytes.fromhex("0800") + b"\x12\x04Busy"))
    write("device-receive", "audio", device_frame("AudioData", bytes.fromhex("080515000080 3F15000080BF".replace(" ", ""))))
    write("device-receive", "unit", device_frame("Unit", bytes.fromhex(
        "0A014D120155200A2A0C0A0144220 70A014C100020003500 00A041".replace(" ", ""))))
    write("device-receive", "stray-bytes", b"\x21\x00\x21\x21" + device_frame("ProtocolInfo", bytes.fromhex("0808108008")))
    body = event_body(96354, b"\x2a\x00\x00\x00hi\x00")
    # The first byte of an ipc seed also steers the fuzzer's datagram size: 0x05 gives 16-byte pieces.
    write("ipc-frames", "tcp-two-frames", ipc_tcp_frame(body) + ipc_tcp_frame(event_body(7, b"")))
    write("ipc-frames", "udp-frame", b"\xff" + ipc_udp_frame(body))
    write("ipc-frames", "udp-split", b"\x05" + ipc_udp_frame(event_body(1, bytes(range(40)))))
