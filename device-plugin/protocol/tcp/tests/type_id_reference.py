#!/usr/bin/env python3
"""Reference type ids of the framed device messages: the 31-hash of the UTF-8 full name over
unsigned bytes, modulo 2^32, read as signed 32-bit. WireFormatTest.cpp holds these values."""

FRAMED = ["Request", "OperationModeInfo", "StartStimulus", "StopStimulus", "LoadFilter", "FilterChannel",
          "FilterData", "FilterDataChunk", "DownloadCancelled", "RemoveFilter", "Ping", "ActiveFilterSlot",
          "FilteringState", "Volume", "ChannelAttenuation", "Acknowledge", "ProtocolInfo", "Unit",
          "TopologyInfo", "StimulusInfo", "StimulusState", "AudioData", "Pong"]


def hash31(data):
    h = 0
    for b in data:
        h = (h * 31 + b) & 0xFFFFFFFF
    return h


def type_id(name):
    h = hash31(("ovrinio." + name).encode("utf-8"))
    return h - (1 << 32) if h >= 1 << 31 else h


if __name__ == "__main__":
    assert hash31(b"abc") == 96354 and hash31(b"\xff\x01") == 7906
    for name in FRAMED:
        print(f'{{"{name}", {type_id(name)}}},')
