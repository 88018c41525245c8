#!/usr/bin/env python3
"""Writes hand-made project files of the older class versions into ../data, each as plain XML
(.xml) and zlib-compressed (.oprj), with archive library version 13.

    make_old_project_fixtures.py

Each fixture holds one measurement position with one channel, channel results, filters at one
rate, a target and channel information, in the record versions named by its recipe below.
"""
import base64
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "data")


class Writer:
    """Boost XML archive text: class attributes on a class's first element only."""

    def __init__(self):
        self.lines = []
        self.depth = 0
        self.classes = {}
        self.objects = 0

    def attrs(self, cls, version, tracking=0):
        if cls in self.classes:
            return ""
        self.classes[cls] = len(self.classes)
        return ' class_id="%d" tracking_level="%d" version="%d"' % (self.classes[cls], tracking, version)

    def pointer_attrs(self, cls, version):
        object_id = self.objects
        self.objects += 1
        if cls in self.classes:
            return ' class_id_reference="%d" object_id="_%d"' % (self.classes[cls], object_id)
        return self.attrs(cls, version, tracking=1) + ' object_id="_%d"' % object_id

    def value(self, name, text):
        self.lines.append("\t" * self.depth + "<%s>%s</%s>" % (name, text, name))

    def open(self, name, attributes=""):
        self.lines.append("\t" * self.depth + "<%s%s>" % (name, attributes))
        self.depth += 1

    def close(self, name):
        self.depth -= 1
        self.lines.append("\t" * self.depth + "</%s>" % name)

    def raw(self, text):
        self.lines.append(text)


def f32(x):
    return "%.9e" % x


def numbers(w, name, values):
    """A list of unsigned numbers: its class takes an id but is written without class attributes."""
    w.attrs("vector<uint>", 0)
    w.open(name)
    w.value("count", len(values))
    w.value("item_version", 0)
    for v in values:
        w.value("item", v)
    w.close(name)


def vector(w, name, values):
    w.open(name, w.attrs("Vector", 0))
    w.value("size", len(values))
    if values:
        encoded = base64.b64encode(struct.pack("<%df" % len(values), *values)).decode()
        w.raw("\n".join(encoded[i:i + 76] for i in range(0, len(encoded), 76)))
    w.close(name)


def rc_pointer(w, name, ptr_cls, record_cls, version, body):
    w.open(name, w.attrs(ptr_cls, 0))
    w.open("obj", w.attrs(record_cls, version))
    body()
    w.close("obj")
    w.close(name)


def map_of(w, name, cls, item_cls, entries, write_second):
    w.open(name, w.attrs(cls, 0))
    w.value("count", len(entries))
    w.value("item_version", 0)
    for key, value in entries:
        w.open("item", w.attrs(item_cls, 0))
        w.value("first", key)
        write_second(value)
        w.close("item")
    w.close(name)


def write_project(recipe):
    v = recipe["versions"]
    w = Writer()
    w.raw('<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>')
    w.raw("<!DOCTYPE boost_serialization>")
    w.raw('<boost_serialization signature="serialization::archive" version="13">')
    w.open("Document", w.attrs("Document", v["Document"], tracking=1) + ' object_id="_0"')
    w.objects = 1
    w.value("title", "Old project")
    w.value("srPlay", recipe.get("srPlay", 48000))
    w.value("srCapture", 48000)
    w.value("channels", 2)
    w.value("recChannel", 1)
    w.value("customSystem", 0)
    numbers(w, "filterSampleRates", [48000, 96000])
    w.value("record", "In")
    w.value("playback", "Fake:Out")

    w.open("miccalpoints", w.attrs("vector<bp>", 0))
    w.value("count", 1)
    w.value("item_version", 0)
    w.open("item", w.attrs("bp", 0))
    w.value("freq", f32(1000.0))
    w.value("gain", f32(-1.0))
    w.close("item")
    w.close("miccalpoints")
    w.open("miccalfile", w.attrs("File", 0))
    w.value("path", "/tmp/mic.txt")
    w.close("miccalfile")

    def measurement_body():
        w.value("nbrOfChannels", 2)
        w.value("isAsync", 0)
        w.open("Stimulus", w.attrs("Stimulus", v["Stimulus"]))
        for name, value in (("start", "1.00000000000000000e+01"), ("end", "2.40000000000000000e+04"),
                            ("fadeOutWinStartHzFromEnd", "3.00000000000000000e+02"), ("length", 240000),
                            ("silence", 24000), ("iterations", 1), ("totalNbrOfSweeps", 2)):
            w.value(name, value)
        if v["Stimulus"] >= 1:
            for name in ("rampStartFreq", "rampEndFreq", "rampFinalAmplitude"):
                w.value(name, "1.00000000000000000e+00")
        w.close("Stimulus")

        def channel(_):
            w.open("second", w.pointer_attrs("ChannelMeasurement", 0))
            w.value("gain", f32(0.5))
            w.value("delay", 7)
            w.value("sr", 48000)
            vector(w, "impresp", [1.0, -0.5, 0.25])
            vector(w, "spectrum", [0.0])
            vector(w, "qvimpresp", [])
            vector(w, "qvspectrum", [])
            w.close("second")

        map_of(w, "channels", "map<ChannelMeasurement*>", "pair<ChannelMeasurement*>", [(0, None)], channel)
        vector(w, "waveform", [])

    map_of(w, "measurements", "map<Measurement>", "pair<Measurement>", [(1, None)],
           lambda _: rc_pointer(w, "second", "Ptr<Measurement>", "Measurement", 0, measurement_body))

    def chdata_body():
        vector(w, "avgImpResp", [0.5])
        vector(w, "avgSpectrum", [])
        vector(w, "avgQVImpResp", [])
        vector(w, "avgQVSpectrum", [])
        w.value("gainCorrection_dB", f32(-1.5))
        w.value("delayCorrection_ms", f32(2.0))
        if v["ChannelData"] >= 1:
            w.value("gainOverride_dB", f32(0.5))
            w.value("delayOverride_ms", f32(0.25))

    map_of(w, "chdata", "map<ChannelData>", "pair<ChannelData>", [(0, None)],
           lambda _: rc_pointer(w, "second", "Ptr<ChannelData>", "ChannelData", v["ChannelData"], chdata_body))

    def rate_body():
        w.value("sr", 48000)
        vector(w, "timeCorrFIR", [1.0, 0.0])
        vector(w, "mixedPhaseFIR", [])
        vector(w, "minPhaseFIR", [0.5])
        if v["FiltersForSampleRate"] >= 1:
            w.value("mixedPhaseFIIR", recipe["fiir"])
            w.value("minPhaseFIIR", "")
            vector(w, "mixedPhaseFIIRImpResponse", [0.125])
            vector(w, "mixedPhaseFIIRSpectrum", [])

    def filters_body():
        w.value("valid", 1)
        map_of(w, "filters", "map<Rate>", "pair<Rate>", [(48000, None)],
               lambda _: rc_pointer(w, "second", "Ptr<Rate>", "Rate", v["FiltersForSampleRate"], rate_body))
        if v["ChannelFilters"] >= 2:
            w.open("serverInputData", w.attrs("InputData", 0))
            numbers(w, "desiredSampleRates", [48000])
            w.open("excessPhaseZeros", w.attrs("vector<zero>", 0))
            w.value("count", 0)
            w.value("item_version", 0)
            w.close("excessPhaseZeros")
            for name, value in (("reverseSign", 1), ("sampleRate", 48000), ("filterLengthMs", f32(100.0)),
                                ("winLengthMs", f32(20.0)), ("magnDistThreshold", f32(0.5)), ("isValid", 1)):
                w.value(name, value)
            w.close("serverInputData")

    map_of(w, "chfilters", "map<ChannelFilters>", "pair<ChannelFilters>", [(0, None)],
           lambda _: rc_pointer(w, "second", "Ptr<ChannelFilters>", "ChannelFilters", v["ChannelFilters"],
                                filters_body))

    def target(_):
        w.open("second", w.attrs("targetParamS", v["targetParamS"]))
        w.open("tgtBreakPoints")
        w.value("count", 1)
        w.value("item_version", 0)
        w.open("item")
        w.value("freq", f32(20.0))
        w.value("gain", f32(3.0))
        w.close("item")
        w.close("tgtBreakPoints")
        for name, value in (("HPSlopeOn", 1), ("LPSlopeOn", 0), ("f_HP", f32(30.0)), ("f_LP", f32(18000.0)),
                            ("HPorder", 2), ("LPorder", 4), ("lowLimitHz", f32(20.0)),
                            ("highLimitHz", f32(400.0))):
            w.value(name, value)
        if v["targetParamS"] >= 1:
            w.value("tilt_per_oct", recipe["tilt"])
            w.value("specStartMode", 1)
            w.value("specEndMode", 1)
            w.value("type_LP", 1)
            w.value("type_HP", 2)
        w.close("second")

    map_of(w, "chtargets", "map<target>", "pair<target>", [(0, None)], target)

    def info(_):
        w.open("second", w.attrs("info", v["target_info_type"]))
        w.value("name", "Left")
        w.value("output", 3)
        w.value("attenuation", f32(-6.0))
        w.value("isSubwoofer", 0)
        if v["target_info_type"] >= 1:
            w.value("isNoEq", 1)
        w.close("second")

    map_of(w, "chinfomap", "map<info>", "pair<info>", [(0, None)], info)
    w.value("roomType", 2)
    numbers(w, "deletedMicIds", [5])

    if v["Document"] >= 1:
        def pairs(_):
            w.open("second", w.attrs("StringPairArray", 0))
            w.value("count", 1)
            w.open("pair", w.attrs("pair<string>", 0))
            w.value("first", "NbrOfFIRTaps")
            w.value("second", "512")
            w.close("pair")
            w.close("second")

        map_of(w, "topology", "map<topology>", "pair<topology>", [("FIR", None)],
               lambda _: map_of(w, "second", "map<rate,pairs>", "pair<rate,pairs>", [(48000, None)], pairs))
    if v["Document"] >= 2:
        w.open("channelconfig", w.attrs("ChannelsContainerConfig", 0))
        for name in ("filterConfig", "impulseConfig"):
            w.open(name, w.attrs("ChartControlsConfig", 0))
            for state in ("AVG_BEFORE", "AVG_AFTER", "ALL_BEFORE", "ALL_AFTER", "FILTER", "TARGET"):
                w.value(state, 2)
            w.value("IMPULSE_VIEW", 1)
            w.value("ZOOMED", 0)
            w.open("zoomHistory", w.attrs("vector<range>", 0))
            w.value("count", 0)
            w.value("item_version", 0)
            w.close("zoomHistory")
            w.close(name)
        w.value("activeGroupId", 1)
        map_of(w, "groups", "map<groups>", "pair<groups>", recipe["groups"],
               lambda channels: numbers(w, "second", channels))
        w.close("channelconfig")
    if v["Document"] >= 3:
        w.value("filterCreationDate", "01-02-2019")
        w.value("filterCreationTime", "10:11:12")
    if v["Document"] >= 4:
        w.value("gainDelayInFilter", 1)
    w.close("Document")
    w.raw("</boost_serialization>")
    return "\n".join(w.lines) + "\n"


JUCE_ALPHABET = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def juce_base64(block):
    """JUCE MemoryBlock text: byte count, '.', then 6-bit groups taken from the lowest bit up."""
    bits = int.from_bytes(block, "little")
    return "%d.%s" % (len(block), "".join(JUCE_ALPHABET[(bits >> p) & 63] for p in range(0, 8 * len(block), 6)))


# 1 tap (0.5) and 1 section (a1 -0.5, a2 0.25, b0 1, b1 0.5)
FIIR_1_TAP_1_SECTION = juce_base64(struct.pack("<II5f", 1, 1, 0.5, -0.5, 0.25, 1.0, 0.5))

OLDEST = {"Document": 0, "Stimulus": 0, "ChannelData": 0, "ChannelFilters": 0, "FiltersForSampleRate": 0,
          "targetParamS": 0, "target_info_type": 0}
RECIPES = {
    "document_v0": {"versions": OLDEST, "tilt": "", "groups": [], "fiir": ""},
    "document_v1": {"versions": dict(OLDEST, Document=1, targetParamS=1, ChannelFilters=1, FiltersForSampleRate=1),
                    "tilt": "1.500000000e+00", "groups": [], "fiir": FIIR_1_TAP_1_SECTION},
    "document_v2": {"versions": dict(OLDEST, Document=2, targetParamS=2, ChannelFilters=2, FiltersForSampleRate=1,
                                     Stimulus=1, ChannelData=1, target_info_type=1),
                    "tilt": "nan", "groups": [(0, [3]), (1, [1]), (2, [])], "fiir": FIIR_1_TAP_1_SECTION},
    "document_v3": {"versions": dict(OLDEST, Document=3, targetParamS=2, ChannelFilters=2, FiltersForSampleRate=1,
                                     Stimulus=1, ChannelData=1, target_info_type=1),
                    "tilt": "-1.000000000e+00", "groups": [(0, [1, 2]), (1, [5])], "fiir": FIIR_1_TAP_1_SECTION},
}


def main():
    os.makedirs(DATA, exist_ok=True)
    for name, recipe in RECIPES.items():
        text = write_project(recipe).encode()
        with open(os.path.join(DATA, name + ".xml"), "wb") as f:
            f.write(text)
        with open(os.path.join(DATA, name + ".oprj"), "wb") as f:
            f.write(zlib.compress(text, 9))


if __name__ == "__main__":
    main()
