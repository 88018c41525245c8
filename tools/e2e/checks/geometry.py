"""Delays and gains of the design against the simulated room's geometry (simroom's room.json and its
true impulse responses at the microphone's listening position).

Delays: after correction every loudspeaker's sound must reach the listener at the same moment, so
flight time (distance / speed of sound) + the channel's filter latency + its delay correction is the
same for every full-range channel. The design measures this on its corrected responses, in whole
samples: each full-range delay lies within DELAY_TOLERANCE_MS of the geometry (one common offset
allowed), and the latest channel gets 0 ms.

Gains: the design brings every full-range channel to one level at the listening position, the
quietest at 0 dB. The direct sound's level differences follow the loudspeakers' sensitivities and
1 / distance; reflections add to that (2 m away in a room of 76 m3 with 0.4 s reverberation the
reverberant field is as loud as the direct sound), so the geometric prediction holds within
GEOMETRY_GAIN_TOLERANCE_DB, and the room's true responses over the calibration's band within
ROOM_GAIN_TOLERANCE_DB.
"""

import json
import os
import subprocess
import tempfile

import numpy as np
from scipy.io import wavfile

from .truth import room_arguments

DELAY_TOLERANCE_MS = 0.05  # 2.4 samples at 48 kHz: whole-sample delays plus the onset's own sample
GEOMETRY_GAIN_TOLERANCE_DB = 1.5
ROOM_GAIN_TOLERANCE_DB = 1.0


class Room:
    """The simulated room's loudspeakers at one listening position: distance, arrival in samples,
    sensitivity error and true impulse response."""

    def __init__(self, simroom, layout, seed, position, rate, two_way=True):
        with tempfile.TemporaryDirectory() as folder:
            result = subprocess.run([simroom, "irs", "--out", folder] + room_arguments(layout, seed, two_way)
                                    + ["--rate", str(rate), "--position", str(position)],
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            if result.returncode != 0:
                raise RuntimeError("simroom could not describe the room: " + result.stdout.strip())
            with open(os.path.join(folder, "room.json"), encoding="utf-8") as source:
                description = json.load(source)
            self.loudspeakers = description["loudspeakers"]
            self.position = position
            self.rate = rate
            self.responses = []
            for speaker in self.loudspeakers:
                _, response = wavfile.read(os.path.join(folder, "ir_%s_pos%d.wav" % (speaker["shortName"],
                                                                                     position)))
                self.responses.append(np.asarray(response, dtype=np.float64))

    def arrival(self, channel):
        return self.loudspeakers[channel]["arrivalSamples"][self.position]

    def direct_level_db(self, channel):
        speaker = self.loudspeakers[channel]
        return speaker["sensitivityErrorDb"] - 20.0 * np.log10(speaker["distances"][self.position])

    def band_level_db(self, channel, low, high):
        """The true response's mean level over low..high on a logarithmic frequency axis."""
        spectrum = np.abs(np.fft.rfft(self.responses[channel], 65536)) ** 2
        frequencies = np.arange(len(spectrum)) * self.rate / 65536.0
        grid = np.exp(np.linspace(np.log(low), np.log(high), 512))
        return float(np.mean(np.interp(grid, frequencies, 10.0 * np.log10(spectrum + 1e-30))))


def filter_latency(channel, rate):
    """The designed filter's latency in samples: the peak of its impulse response."""
    impulse = channel.filter_impulse.get(rate)
    if impulse is None or len(impulse) == 0:
        raise ValueError("%s has no designed filter impulse response at %d Hz" % (channel.name, rate))
    return int(np.argmax(np.abs(impulse)))


def gain_band(channel):
    """The gain calibration's band of the channel (its target's limits, narrowed by a third of an
    octave each when wide, at most 10 kHz, 250 Hz for a subwoofer)."""
    low, high = channel.target.low_limit, channel.target.high_limit
    if high / low > 3.0:
        low, high = low * 1.333, high / 1.333
    return low, min(high, 250.0 if channel.subwoofer else 10000.0)


def _without_common_offset(values):
    offset = float(np.mean(list(values.values())))
    return {c: v - offset for c, v in values.items()}, offset


def check_delays(project, room):
    """Returns (lines, failures): a line per channel and sentences for every deviation too large."""
    rate = project.sample_rate
    full = [c for c in sorted(project.channels) if not project.channels[c].subwoofer]
    totals = {c: room.arrival(c) + filter_latency(project.channels[c], rate) for c in project.channels}
    latest = max(totals[c] for c in full)
    expected = {c: (latest - totals[c]) / rate * 1000.0 for c in project.channels}
    deviations, offset = _without_common_offset({c: project.channels[c].delay_ms - expected[c] for c in full})
    lines, failures = [], []
    for c in full:
        channel = project.channels[c]
        lines.append("%s: delay %.3f ms, geometry %.3f ms (flight %.2f + filter latency %d samples), "
                     "deviation %+.3f ms" % (channel.name, channel.delay_ms, expected[c], room.arrival(c),
                                             filter_latency(channel, rate), deviations[c]))
        if abs(deviations[c]) > DELAY_TOLERANCE_MS:
            failures.append("%s's delay of %.3f ms is %.3f ms away from what its distance implies (%.3f ms); "
                            "more than %.2f ms" % (channel.name, channel.delay_ms, deviations[c], expected[c],
                                                   DELAY_TOLERANCE_MS))
    smallest = min(project.channels[c].delay_ms for c in project.channels)
    if abs(smallest) > 1e-6:
        failures.append("no channel has a delay of 0 ms (the smallest is %.3f ms): the latest channel "
                        "should not wait" % smallest)
    for c in project.channels:
        if project.channels[c].subwoofer:
            channel = project.channels[c]
            lines.append("%s (checked by its sum with the full-range channels, not here): delay %.3f ms, %+.2f ms "
                         "from what flight and filter latency alone imply (%.3f ms)"
                         % (channel.name, channel.delay_ms, channel.delay_ms - (expected[c] + offset),
                            expected[c] + offset))
    return lines, failures


def check_gains(project, room):
    """Returns (lines, failures) for the full-range channels' gains against the direct sound's levels
    and the room's true responses."""
    full = [c for c in sorted(project.channels) if not project.channels[c].subwoofer]
    direct = {c: room.direct_level_db(c) for c in full}
    in_room = {c: room.band_level_db(c, *gain_band(project.channels[c])) for c in full}
    by_geometry, _ = _without_common_offset(
        {c: project.channels[c].gain_db - (min(direct.values()) - direct[c]) for c in full})
    by_room, _ = _without_common_offset(
        {c: project.channels[c].gain_db - (min(in_room.values()) - in_room[c]) for c in full})
    lines, failures = [], []
    for c in full:
        channel = project.channels[c]
        lines.append("%s: gain %+.2f dB; deviation from distance and sensitivity %+.2f dB, from the room's "
                     "response %+.2f dB" % (channel.name, channel.gain_db, by_geometry[c], by_room[c]))
        if abs(by_geometry[c]) > GEOMETRY_GAIN_TOLERANCE_DB:
            failures.append("%s's gain of %+.2f dB is %.2f dB away from what its distance and sensitivity imply; "
                            "more than %.1f dB" % (channel.name, channel.gain_db, by_geometry[c],
                                                   GEOMETRY_GAIN_TOLERANCE_DB))
        if abs(by_room[c]) > ROOM_GAIN_TOLERANCE_DB:
            failures.append("%s's gain of %+.2f dB is %.2f dB away from the room's own level difference; "
                            "more than %.1f dB" % (channel.name, channel.gain_db, by_room[c],
                                                   ROOM_GAIN_TOLERANCE_DB))
    if max(project.channels[c].gain_db for c in project.channels) > 1e-6:
        failures.append("a gain above 0 dB: the design must not raise any channel")
    return lines, failures
