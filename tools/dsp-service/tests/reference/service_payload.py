#!/usr/bin/env python3
"""Independent build of the remote DSP service's request payload for the two records of the test:
the boost XML archive "Data" written from the record fields, deflated with Python's zlib at level 9
(window bits 15, memory level 8), and the block in JUCE's base-64 form (byte count, ".", 6-bit
characters from the least significant bit of byte 0 upwards, alphabet ".A-Za-z0-9+", no padding).

    python3 service_payload.py   # writes service_archive.xml and service_payload.txt beside it
"""
import os
import struct
import zlib

ALPHABET = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def records():
    out = []
    for channel in range(2):
        out.append({
            "desiredSampleRates": [48000, 96000] if channel == 0 else [44100, 48000],
            "excessPhaseZeros": [(0.05 + 0.01 * channel, 1.15), (0.2, 1.3)],
            "reverseSign": channel == 1,
            "sampleRate": 48000,
            "filterLengthMs": 20.0,
            "winLengthMs": 5.0,
            "magnDistThreshold": 70.0,
            "isValid": True,
        })
    return out


def archive(recs):
    # Class information is written with the first object of each class only.
    lines = ['<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>',
             "<!DOCTYPE boost_serialization>",
             '<boost_serialization signature="serialization::archive" version="18">',
             '<Data class_id="0" tracking_level="0" version="0">',
             "\t<count>%d</count>" % len(recs),
             "\t<item_version>0</item_version>"]
    for i, r in enumerate(recs):
        first = i == 0
        lines.append('\t<item class_id="1" tracking_level="0" version="0">' if first else "\t<item>")
        lines.append("\t\t<desiredSampleRates>")
        lines.append("\t\t\t<count>%d</count>" % len(r["desiredSampleRates"]))
        lines.append("\t\t\t<item_version>0</item_version>")
        lines += ["\t\t\t<item>%d</item>" % rate for rate in r["desiredSampleRates"]]
        lines.append("\t\t</desiredSampleRates>")
        lines.append('\t\t<excessPhaseZeros class_id="3" tracking_level="0" version="0">' if first
                     else "\t\t<excessPhaseZeros>")
        lines.append("\t\t\t<count>%d</count>" % len(r["excessPhaseZeros"]))
        lines.append("\t\t\t<item_version>0</item_version>")
        for j, (angle, radius) in enumerate(r["excessPhaseZeros"]):
            lines.append('\t\t\t<item class_id="4" tracking_level="0" version="0">' if first and j == 0
                         else "\t\t\t<item>")
            lines.append("\t\t\t\t<normAngle>%.17e</normAngle>" % angle)
            lines.append("\t\t\t\t<radius>%.17e</radius>" % radius)
            lines.append("\t\t\t</item>")
        lines.append("\t\t</excessPhaseZeros>")
        lines.append("\t\t<reverseSign>%d</reverseSign>" % r["reverseSign"])
        lines.append("\t\t<sampleRate>%d</sampleRate>" % r["sampleRate"])
        for name in ("filterLengthMs", "winLengthMs", "magnDistThreshold"):
            lines.append("\t\t<%s>%.9e</%s>" % (name, f32(r[name]), name))
        lines.append("\t\t<isValid>%d</isValid>" % r["isValid"])
        lines.append("\t</item>")
    lines += ["</Data>", "</boost_serialization>", "", ""]
    return "\n".join(lines)


def juce_base64(block):
    bits = int.from_bytes(block, "little")
    count = (8 * len(block) + 5) // 6
    return "%d." % len(block) + "".join(ALPHABET[(bits >> (6 * i)) & 63] for i in range(count))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    text = archive(records())
    z = zlib.compressobj(9, zlib.DEFLATED, 15, 8, zlib.Z_DEFAULT_STRATEGY)
    block = z.compress(text.encode()) + z.flush()
    with open(os.path.join(here, "service_archive.xml"), "w", newline="") as f:
        f.write(text)
    with open(os.path.join(here, "service_payload.txt"), "w") as f:
        f.write(juce_base64(block) + "\n")


if __name__ == "__main__":
    main()
