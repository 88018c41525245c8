#!/usr/bin/env python3
"""Reference values for the message library's checksum and event ids, computed independently."""


def event_id(name):
    h = 0
    for ch in name:
        h = (31 * h + ord(ch)) & 0xFFFFFFFF
    return h - (1 << 32) if h >= 1 << 31 else h


def crc_table():
    table = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (0xEDB88320 ^ (c >> 1)) if c & 1 else c >> 1
        table.append(int.from_bytes(c.to_bytes(4, "little"), "big"))
    return table


def crc(data):
    table, h, i, mask = crc_table(), 0x04C11DB7, 0, 0xFFFFFFFF
    while i + 4 <= len(data):
        h ^= int.from_bytes(data[i:i + 4], "little")
        for _ in range(4):
            h = ((h << 8) & mask) ^ table[h >> 24]
        i += 4
    for b in data[i:]:
        h = ((h << 8) & mask) ^ table[(h >> 24) ^ b]
    return h


if __name__ == "__main__":
    for name in ["abc", "velumo::QueryCaps"]:
        print(name, event_id(name))
    for data in [b"", b"abc", b"abcdefg"]:
        print(data, hex(crc(data)))
