#!/usr/bin/env python3
"""Expected FIIR data blocks of the two-rate reference set, written independently of the plug-in:
per channel a window of TAPS little-endian float32 taps then SECTIONS sections (a1, a2, b0, b1),
zero-padded, channels in the order the device configuration lists them.

    python3 fiir_blocks.py  (writes two_rate_fiir_<order>_<rate>.bin beside this script)
"""
import os
import xml.etree.ElementTree as ET

import struct

TAPS, SECTIONS = 200, 8
here = os.path.dirname(os.path.abspath(__file__))
source = os.path.join(here, "..", "..", "..", "..", "topology", "tests", "reference", "two_rate_set.xml")


def numbers(text):
    return [float(t) for t in text.strip().strip("[]").split()]


def local(tag):
    return tag.split("}")[-1]


channels = {}
for channel in ET.parse(source).getroot().iter():
    if local(channel.tag) != "Channel":
        continue
    index = int(channel.get("Number")) - 1
    per_rate = {}
    for coeffs in channel:
        if local(coeffs.tag) != "Coefficients":
            continue
        taps, sections = [], []
        for part in coeffs.iter():
            if local(part.tag) == "taps":
                taps = numbers(part.text)
            elif local(part.tag) == "section":
                sections.append(numbers(part.text))
        per_rate[int(coeffs.get("Fs"))] = (taps, sections)
    channels[index] = per_rate

for name, order in (("ordered", [0, 1]), ("reversed", [1, 0])):
    for rate in (48000, 96000):
        out = bytearray()
        for c in order:
            taps, sections = channels[c][rate]
            window = [0.0] * (TAPS + 4 * SECTIONS)
            window[: len(taps)] = taps
            flat = [v for s in sections for v in s]
            window[TAPS : TAPS + len(flat)] = flat
            out += struct.pack("<%df" % len(window), *window)
        with open(os.path.join(here, f"two_rate_fiir_{name}_{rate}.bin"), "wb") as f:
            f.write(out)
