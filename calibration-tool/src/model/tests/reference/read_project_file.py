#!/usr/bin/env python3
"""Independent reader of a project file, for the tests: inflates it with zlib (unless it is plain
XML), parses the XML, and prints as JSON the Document's element order and the values the test
asks for, decoding the sample vectors' base-64 blocks and the FIIR filter texts itself.

    read_project_file.py <file>
"""
import base64
import json
import struct
import sys
import xml.etree.ElementTree as ET

import zlib

JUCE_ALPHABET = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def floats(element):
    """A sample vector: its <size> child, then little-endian floats as base-64 text after it."""
    size_element = element.find("size")
    count = int(size_element.text)
    if count == 0:
        return []
    raw = base64.b64decode("".join((size_element.tail or "").split()), validate=True)
    if len(raw) != 4 * count:
        raise ValueError("%d bytes for %d floats" % (len(raw), count))
    return list(struct.unpack("<%df" % count, raw))


def juce_base64(text):
    """JUCE MemoryBlock text: byte count, '.', then 6-bit groups packed from the lowest bit up."""
    count_text, _, payload = text.partition(".")
    count = int(count_text)
    bits = 0
    position = 0
    for ch in payload:
        bits |= JUCE_ALPHABET.index(ch) << position
        position += 6
    return (bits & ((1 << (8 * count)) - 1)).to_bytes(count, "little")


def fiir(text):
    if not text:
        return None
    block = juce_base64(text)
    taps, sections = struct.unpack_from("<II", block, 0)
    if len(block) != 8 + 4 * taps + 16 * sections:
        raise ValueError("FIIR block of %d bytes for %d taps and %d sections" % (len(block), taps, sections))
    values = struct.unpack_from("<%df" % (taps + 4 * sections), block, 8)
    return {"taps": list(values[:taps]),
            "sections": [list(values[taps + 4 * i: taps + 4 * i + 4]) for i in range(sections)]}


def entry(map_element, key):
    for item in map_element.findall("item"):
        if item.find("first").text == str(key):
            return item.find("second")
    raise KeyError(key)


def main(path):
    data = open(path, "rb").read()
    text = data if data.startswith(b"<?xml") else zlib.decompress(data)
    root = ET.fromstring(text)
    if root.tag != "boost_serialization" or root.get("signature") != "serialization::archive":
        raise ValueError("not a serialization archive")
    document = root.find("Document")
    measurement = entry(document.find("measurements"), 1).find("obj")
    channel = entry(measurement.find("channels"), 0)
    filters = entry(entry(document.find("chfilters"), 0).find("obj").find("filters"), 48000).find("obj")
    result = {
        "documentVersion": int(document.get("version")),
        "order": [child.tag for child in document],
        "impresp": floats(channel.find("impresp")),
        "qvspectrum": floats(channel.find("qvspectrum")),
        "avgSpectrumCount": len(floats(entry(document.find("chdata"), 0).find("obj").find("avgSpectrum"))),
        "timeCorrFIR": floats(filters.find("timeCorrFIR")),
        "mixedPhaseFIIR": fiir(filters.find("mixedPhaseFIIR").text or ""),
        "minPhaseFIIR": fiir(filters.find("minPhaseFIIR").text or ""),
    }
    json.dump(result, sys.stdout)


if __name__ == "__main__":
    main(sys.argv[1])
