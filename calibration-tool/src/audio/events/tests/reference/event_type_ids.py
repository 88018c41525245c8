#!/usr/bin/env python3
"""Event type ids computed independently of the C++ code: h = 0, then for every byte of the name
(taken as a signed 8-bit value, sign-extended) h = (h * 0x811C9DC5 mod 2^32) xor byte."""

import sys


def event_type_id(name: bytes) -> int:
    h = 0
    for b in name:
        signed = b - 256 if b >= 128 else b
        h = ((h * 0x811C9DC5) & 0xFFFFFFFF) ^ (signed & 0xFFFFFFFF)
    return h


NAMES = [b"", b"abc", b"18CStartCaptureEvent", b"17CStopCaptureEvent", b"21CStimulusStartedEvent",
         b"22CStimulusFinishedEvent", b"23CStimulusCompletedEvent", "Ereignis-\u00e4\u00f6\u00fc".encode()]

if __name__ == "__main__":
    for name in NAMES:
        print(f'{{"{name.decode(errors="replace")}", 0x{event_type_id(name):08X}u}},  # {list(name)}')
    sys.exit(0)
