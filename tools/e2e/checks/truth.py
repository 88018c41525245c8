"""The simulated room's truth at the listening positions a walk measured: the acoustic impulse
responses (loudspeaker and room, what a measurement finds once the microphone's calibration is
applied) and the direct sound's arrival of every loudspeaker, as `simroom irs` writes them."""

import copy
import json
import os
import subprocess
import tempfile

import numpy as np
from scipy.io import wavfile


def room_arguments(layout, seed, two_way):
    """simroom's options that choose the room: two_way, the full-range loudspeakers two-way ones (the
    walk's room, as tools/demo-setup.sh starts the simulators)."""
    return ["--layout", layout, "--seed", str(seed)] + (["--two-way"] if two_way else [])


class RoomTruth:
    """responses[position][channel]: the acoustic impulse response (time zero the moment the
    loudspeaker plays); arrival(channel, position): the direct sound's arrival in samples. kind: simroom's
    response kind, "microphone" for what an uncalibrated measurement microphone adds to the acoustic
    response."""

    def __init__(self, simroom, layout, seed, positions, rate, two_way=True, kind="acoustic"):
        self.rate = rate
        self.responses = {}
        with tempfile.TemporaryDirectory() as folder:
            for position in sorted(set(positions)):
                result = subprocess.run([simroom, "irs", "--out", folder] + room_arguments(layout, seed, two_way)
                                        + ["--rate", str(rate), "--position", str(position), "--kind", kind],
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                if result.returncode != 0:
                    raise RuntimeError("simroom could not render the room's responses at listening position %d: %s"
                                       % (position, result.stdout.strip()))
                with open(os.path.join(folder, "room.json"), encoding="utf-8") as source:
                    self.loudspeakers = json.load(source)["loudspeakers"]
                self.responses[position] = [
                    np.asarray(wavfile.read(os.path.join(folder, "ir_%s_pos%d.wav" % (s["shortName"], position)))[1],
                               dtype=np.float64) for s in self.loudspeakers]

    def at(self, position):
        """The room at one listening position as geometry.Room offers it: responses per channel (the
        acoustic ones) and arrival(channel)."""
        truth = self

        class AtPosition:
            responses = truth.responses[position]
            loudspeakers = truth.loudspeakers

            @staticmethod
            def arrival(channel):
                return truth.arrival(channel, position)

        return AtPosition()

    def arrival(self, channel, position):
        return float(self.loudspeakers[channel]["arrivalSamples"][position])

    def subwoofer(self, channel):
        return bool(self.loudspeakers[channel]["subwoofer"])

    def channel_as_played(self, channel, number, asked, target=None):
        """A copy of the project's channel whose responses are the room's true ones at the positions its
        measurements were asked for (measurement: listening position), each brought to the level of the
        response measured there (over the target's band; the measurement normalises every take's
        level), through the designed filter. The designed gain and delay move the whole response in
        level and time alone: the deviations from the target's shape, which the response check reads,
        do not change with them. The band is that of target, or of the channel's own target."""
        played = copy.copy(channel)
        target = channel.target if target is None else target
        band = (max(20.0, target.low_limit), min(20000.0, target.high_limit))
        played.responses = []
        for measurement, measured, _, _ in channel.responses:
            if measurement in asked:
                true_response = self.responses[asked[measurement]][number]
                scale = 10.0 ** ((band_level_db(measured, self.rate, band) - band_level_db(true_response, self.rate,
                                                                                           band)) / 20.0)
                played.responses.append((measurement, true_response * scale, 0, 1.0))
        return played


def band_level_db(impulse, rate, band):
    """The response's mean level in dB over band, on a logarithmic frequency axis (1 Hz bins weighted
    by 1 / frequency)."""
    spectrum = np.abs(np.fft.rfft(impulse, rate)) ** 2
    k = np.arange(int(np.ceil(band[0])), int(band[1]) + 1)
    return float(np.sum(10.0 * np.log10(spectrum[k] + 1e-30) / k) / np.sum(1.0 / k))
