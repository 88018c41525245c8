"""Delays and gains of the design against the simulated room's geometry (simroom's room.json and its
true impulse responses at the microphone's listening position).

Delays: after correction every loudspeaker's sound must reach the listener at the same moment, so
flight time (distance / speed of sound) + the channel's filter latency + its delay correction is the
same for every full-range channel. The design measures this on its corrected responses, in whole
samples, where each starts (the delay calibration's onset): the filter's latency is read the same
way, where the room's true response through it starts, not at the filter's own peak. Each
full-range delay lies within DELAY_TOLERANCE_MS of the geometry (one common offset allowed), so does
the spread of those deviations (a wrong rate scales every delay, which the common offset partly
hides), and the latest channel gets 0 ms.

The subwoofer's level: the room's true responses through the filters and gains the device received,
each against its target, as the gain calibration reads them; the last subwoofer of a system of the
application's layouts plays SUBWOOFER_LIFT_DB above the full-range channels, in a custom system as
loud (check_subwoofer_gain).

Gains: the design brings every full-range channel to one level at the listening position, the
quietest at 0 dB. The direct sound's level differences follow the loudspeakers' sensitivities and
1 / distance; reflections add to that (2 m away in a room of 76 m3 with 0.4 s reverberation the
reverberant field is as loud as the direct sound), so the geometric prediction holds within
GEOMETRY_GAIN_TOLERANCE_DB, and the room's true responses over the calibration's band within
ROOM_GAIN_TOLERANCE_DB.

The gain calibration levels what the listener hears over each channel's band, the whole response
against its target, not the direct sound: the reverberant field, the same for every loudspeaker,
evens out the level differences that distance makes, and the room's modes at the main position,
which differ with each loudspeaker's place, weigh in over the band's lowest octaves. Over the
simulated rooms of seeds 1 to 12 in 2.0, 5.1 and 7.1 the room's own level differences over 63 Hz to
10 kHz depart from the direct sound's by up to 2.1 dB (one common offset taken off; 5.1 of seed 2:
1.9 dB, where the walks' designs lie 1.88 and 1.93 dB off), and the walks' designs follow the room's
within 0.7 dB (ROOM_GAIN_TOLERANCE_DB holds them). So the prediction from distance bounds the gains
to 3 dB, against gross errors only (a gain counted the wrong way, the channels left level in a room whose distances and
sensitivities part them by more); the room's responses and the gain calibration's own rule
(gain_rule.py) hold them closely.
"""

import json
import os
import subprocess
import tempfile

import numpy as np
from scipy.io import wavfile

from .truth import room_arguments

DELAY_TOLERANCE_MS = 0.05  # 2.4 samples at 48 kHz: whole-sample delays plus the onset's own sample
GEOMETRY_GAIN_TOLERANCE_DB = 3.0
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


def sound_arrival(channel, room, number, rate):
    """When the full-range channel's sound reaches the position through its filter, in samples from the
    moment the filter's input starts: the delay calibration's onset (timing.full_range_onset) of the
    room's true response through the filter. A filter's own peak is not where its sound starts: a
    correction that adds energy after the direct sound (a reflection's dip filled) can peak later."""
    from .timing import corrected, full_range_onset
    impulse = channel.filter_impulse.get(rate)
    if impulse is None or len(impulse) == 0:
        raise ValueError("%s has no designed filter impulse response at %d Hz" % (channel.name, rate))
    return full_range_onset(corrected(room.responses[number], np.asarray(impulse, dtype=np.float64)), rate)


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
    """Returns (lines, failures): a line per channel and sentences for every deviation too large, and
    for a spread of the full-range channels' deviations (largest less smallest) beyond
    DELAY_TOLERANCE_MS."""
    rate = project.sample_rate
    full = [c for c in sorted(project.channels) if not project.channels[c].subwoofer]
    totals = {c: sound_arrival(project.channels[c], room, c, rate) for c in full}
    # The subwoofer, only noted here: its slow rise has no onset of its own to read.
    totals.update({c: room.arrival(c) + filter_latency(project.channels[c], rate) for c in project.channels
                   if c not in totals})
    latest = max(totals[c] for c in full)
    expected = {c: (latest - totals[c]) / rate * 1000.0 for c in project.channels}
    deviations, offset = _without_common_offset({c: project.channels[c].delay_ms - expected[c] for c in full})
    lines, failures = [], []
    for c in full:
        channel = project.channels[c]
        lines.append("%s: delay %.3f ms, geometry %.3f ms (flight %.2f + filter latency %.2f samples, where the room's "
                     "true response through the filter starts), deviation %+.3f ms"
                     % (channel.name, channel.delay_ms, expected[c], room.arrival(c), totals[c] - room.arrival(c),
                        deviations[c]))
        if abs(deviations[c]) > DELAY_TOLERANCE_MS:
            failures.append("%s's delay of %.3f ms is %.3f ms away from what its distance implies (%.3f ms); "
                            "more than %.2f ms" % (channel.name, channel.delay_ms, deviations[c], expected[c],
                                                   DELAY_TOLERANCE_MS))
    spread = max(deviations.values()) - min(deviations.values())
    earliest, last = min(deviations, key=deviations.get), max(deviations, key=deviations.get)
    lines.append("spread of the deviations %.3f ms (%s to %s; at most %.2f ms)"
                 % (spread, project.channels[earliest].name, project.channels[last].name, DELAY_TOLERANCE_MS))
    if spread > DELAY_TOLERANCE_MS:
        failures.append("the full-range channels' delays stray from what their distances imply by %.3f ms between "
                        "%s (%+.3f ms) and %s (%+.3f ms), more than %.2f ms: they do not bring the channels' sound "
                        "to the main position together"
                        % (spread, project.channels[earliest].name, deviations[earliest],
                           project.channels[last].name, deviations[last], DELAY_TOLERANCE_MS))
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


SUBWOOFER_LEVEL_TOLERANCE_DB = 1.0
# A sound system of the application's own layouts plays its subwoofer this much louder than the
# full-range channels; a custom one levels it like them.
SUBWOOFER_LIFT_DB = 10.0
LOG_GRID_POINTS = 1024


def level_against_target_db(impulse, rate, target, band):
    """The gain calibration's level of a response against its target over band: its power through a
    65536-point FFT (or longer, to hold the response), smoothed over half an octave, divided by the
    target's power (response.target_ratio), in dB, read on a grid of LOG_GRID_POINTS points from 1 Hz
    to half the rate and averaged between the points nearest the band's ends."""
    from . import response
    count = max(65536, 1 << int(np.ceil(np.log2(len(impulse)))))
    power = np.abs(np.fft.rfft(np.asarray(impulse, dtype=np.float64), count)) ** 2
    ratio = response.target_ratio(response.octave_smooth(power, 0.5), target, rate)
    frequencies = np.fft.rfftfreq(count, 1.0 / rate)
    nyquist = rate // 2
    grid = np.exp2(np.arange(LOG_GRID_POINTS) * np.log2(nyquist) / (LOG_GRID_POINTS - 1))
    level = np.interp(grid, frequencies, 10.0 * np.log10(np.maximum(ratio, 1e-30)))

    def index(frequency):
        return int(np.clip(int(np.log2(frequency) / (np.log2(nyquist) / (LOG_GRID_POINTS - 1)) + 0.5), 0,
                           LOG_GRID_POINTS - 1))

    return float(np.mean(level[index(band[0]):index(band[1]) + 1]))


def target_gain_band(target, subwoofer):
    """The gain calibration's band of a channel of that target (gain_band with the target given)."""
    low, high = target.low_limit, target.high_limit
    if high / low > 3.0:
        low, high = low * 1.333, high / 1.333
    high = min(high, 250.0 if subwoofer else 10000.0)
    return (high * 0.5 if low >= high else low), high


def check_subwoofer_gain(project, room, targets):
    """Returns (lines, failures): the subwoofer's level at the main position against the full-range
    channels', each the room's true response through the filter and gain the device received (project:
    received.played_project), against its target rebuilt from the measurements (targets), over the
    gain calibration's band. The last subwoofer of a system of three channels or more that is not a
    custom one plays SUBWOOFER_LIFT_DB above the full-range channels' mean, any other as loud."""
    from .timing import corrected
    rate = project.sample_rate
    full = [c for c in sorted(project.channels) if not project.channels[c].subwoofer]
    subwoofers = [c for c in sorted(project.channels) if project.channels[c].subwoofer]
    if not full or not subwoofers:
        return [], []
    levels = {}
    for c in full + subwoofers:
        channel = project.channels[c]
        impulse = channel.filter_impulse.get(rate)
        if impulse is None or len(impulse) == 0:
            raise ValueError("%s has no filter at %d Hz to play its level through" % (channel.name, rate))
        band = target_gain_band(targets[c], channel.subwoofer)
        levels[c] = (level_against_target_db(corrected(room.responses[c], np.asarray(impulse, np.float64)), rate,
                                             targets[c], band) + channel.gain_db, band)
    mean = float(np.mean([levels[c][0] for c in full]))
    lifted = subwoofers[-1] if len(project.channels) >= 3 and not project.custom_system else None
    lines = ["full-range channels at the main position through what the device received, against their targets: "
             + ", ".join("%s %+.2f dB (%.0f to %.0f Hz)" % (project.channels[c].name, levels[c][0], *levels[c][1])
                         for c in full) + "; mean %+.2f dB" % mean]
    failures = []
    for c in subwoofers:
        channel = project.channels[c]
        expected = SUBWOOFER_LIFT_DB if c == lifted else 0.0
        off = levels[c][0] - mean - expected
        lines.append("%s: %+.2f dB against its target (%.0f to %.0f Hz, gain %+.2f dB), %+.2f dB above the full-range "
                     "channels; a %s system asks for %+.1f dB: %+.2f dB off (at most %.1f dB)"
                     % (channel.name, levels[c][0], levels[c][1][0], levels[c][1][1], channel.gain_db,
                        levels[c][0] - mean, "custom" if project.custom_system else "layout's", expected, off,
                        SUBWOOFER_LEVEL_TOLERANCE_DB))
        if abs(off) > SUBWOOFER_LEVEL_TOLERANCE_DB:
            failures.append("%s plays %+.2f dB against the full-range channels at the main position (the room's true "
                            "responses through what the device received, each against its target), where %s asks "
                            "for %+.1f dB: %+.2f dB off, more than %.1f dB"
                            % (channel.name, levels[c][0] - mean, "a custom system" if project.custom_system
                               else "a system of the application's layouts", expected, off,
                               SUBWOOFER_LEVEL_TOLERANCE_DB))
    return lines, failures
