#!/usr/bin/env python3
"""Reads a spectrum export file independently and prints what it holds as JSON:
  read_curve_export.py FILE
The root "Ovrin" (namespace of the filter-set document) holds one "SpectrumXML" with "Spectra" and
one "SingleSpectrum" per channel, each with "dBSpectrum" and "freqVectHz" texts "[v1 v2 ...]"."""
import json
import sys
import xml.etree.ElementTree as ET


def local(tag):
    return tag.split("}", 1)[-1]


def numbers(text):
    text = (text or "").strip()
    if not (text.startswith("[") and text.endswith("]")):
        raise ValueError("not a number list: %r" % text[:40])
    return [float(v) for v in text[1:-1].split(" ") if v != ""]


def main(path):
    raw = open(path, "rb").read()
    if not raw.startswith(b'<?xml version="1.0" encoding="UTF-8"?>'):
        raise ValueError("no UTF-8 XML declaration")
    root = ET.fromstring(raw)
    if local(root.tag) != "Ovrin":
        raise ValueError("root is %s" % root.tag)
    children = list(root)
    if len(children) != 1 or local(children[0].tag) != "SpectrumXML":
        raise ValueError("the root must hold one SpectrumXML")
    header = children[0]
    spectra = [c for c in header if local(c.tag) == "Spectra"]
    if len(spectra) != 1:
        raise ValueError("one Spectra expected")
    result = {"namespace": root.tag.split("}", 1)[0].lstrip("{"), "attributes": dict(header.attrib), "spectra": []}
    for single in spectra[0]:
        if local(single.tag) != "SingleSpectrum":
            raise ValueError("unexpected %s" % single.tag)
        parts = [local(c.tag) for c in single]
        if parts != ["dBSpectrum", "freqVectHz"]:
            raise ValueError("SingleSpectrum holds %s" % parts)
        result["spectra"].append({"attributes": dict(single.attrib),
                                  "dB": numbers(single[0].text), "freq": numbers(single[1].text)})
    return result


if __name__ == "__main__":
    try:
        print(json.dumps(main(sys.argv[1])))
    except (ValueError, ET.ParseError) as error:
        print("error: %s" % error, file=sys.stderr)
        sys.exit(1)
