#!/usr/bin/env python3
"""Self-test of the walk's project checks, without the application: the smoothing against the
toolbox's reference fixtures (which its own test holds the C++ kernel to), the corrected-response
check on synthetic channels, and the delay and gain checks on a made-up room.

    selftest.py <source root>
"""

import os
import sys
import unittest

import numpy as np
from scipy import signal

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from checks import geometry, response  # noqa: E402
from checks.project import Channel, Target  # noqa: E402
import xml.etree.ElementTree as ET  # noqa: E402

SOURCE = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "..")
FIXTURES = os.path.join(SOURCE, "calibration-tool", "src", "dsp", "toolbox", "tests", "reference")
RATE = 48000
BINS = 24001


def flat_target(low=20.0, high=20000.0):
    element = ET.fromstring(
        "<t><tgtBreakPoints><item><freq>100</freq><gain>0</gain></item><item><freq>1000</freq><gain>0</gain>"
        "</item><item><freq>10000</freq><gain>0</gain></item></tgtBreakPoints><HPSlopeOn>0</HPSlopeOn>"
        "<LPSlopeOn>0</LPSlopeOn><f_HP>0</f_HP><f_LP>0</f_LP><HPorder>4</HPorder><LPorder>4</LPorder>"
        "<lowLimitHz>%g</lowLimitHz><highLimitHz>%g</highLimitHz></t>" % (low, high))
    return Target(element)


def channel_with_filter(filter_db):
    channel = Channel(0)
    channel.name = "Test"
    channel.target = flat_target()
    impulse = np.zeros(24000)
    impulse[100] = 1.0
    channel.responses = [(0, impulse, 0, 1.0)]
    channel.filter_spectrum_db[RATE] = np.asarray(filter_db, dtype=np.float32)
    return channel


class Smoothing(unittest.TestCase):
    def test_matches_the_toolbox_fixtures(self):
        values = np.fromfile(os.path.join(FIXTURES, "smooth_in.f32"), "<f4").astype(np.float64)
        for name, fraction in (("smooth_eighth", 0.125), ("smooth_third", 1.0 / 3.0)):
            expected = np.fromfile(os.path.join(FIXTURES, name + ".f32"), "<f4")
            np.testing.assert_allclose(response.octave_smooth(values, fraction), expected, rtol=1e-6, err_msg=name)


class CorrectedResponse(unittest.TestCase):
    frequencies = np.arange(BINS) * (RATE / 2.0) / (BINS - 1)

    def test_a_flat_result_passes(self):
        result = response.check_channel(channel_with_filter(np.zeros(BINS)), RATE)
        self.assertTrue(result.passed())
        self.assertLess(abs(result.worst), 0.05)

    def test_a_dip_deeper_than_three_db_fails_where_it_is(self):
        filter_db = np.where((self.frequencies > 800) & (self.frequencies < 1250), -6.0, 0.0)
        result = response.check_channel(channel_with_filter(filter_db), RATE)
        self.assertFalse(result.passed())
        self.assertLess(result.worst, -5.0)
        self.assertTrue(800 < result.worst_hz < 1250, result.worst_hz)

    def test_a_dip_beside_a_boost_beyond_the_knee_is_left_out(self):
        # A notch at 1 kHz in the measurement that the filter boosts by 10 dB over 980-1020 Hz only:
        # what stays unfilled beside the boost lies within its smoothing window.
        channel = channel_with_filter(np.where((self.frequencies >= 980) & (self.frequencies <= 1020), 10.0, 0.0))
        b, a = signal.iirnotch(1000.0, 5.0, fs=RATE)
        channel.responses = [(0, signal.lfilter(b, a, channel.responses[0][1]), 0, 1.0)]
        result = response.check_channel(channel, RATE)
        self.assertGreater(result.limited, 0)
        # Counted when only the boosted bins themselves are left out; what is left lies further out.
        self.assertLess(result.strict_worst, -3.0)
        self.assertGreater(result.worst, result.strict_worst)


class FakeRoom:
    position = 0

    def __init__(self, arrivals, levels):
        self.arrivals = arrivals
        self.levels = levels

    def arrival(self, channel):
        return self.arrivals[channel]

    def direct_level_db(self, channel):
        return self.levels[channel]

    def band_level_db(self, channel, low, high):
        return self.levels[channel]


class FakeProject:
    sample_rate = RATE

    def __init__(self, delays, gains):
        self.channels = {}
        for number, (delay, gain) in enumerate(zip(delays, gains)):
            channel = Channel(number)
            channel.name = "channel %d" % (number + 1)
            channel.delay_ms, channel.gain_db = delay, gain
            channel.target = flat_target(50.0, 20000.0)
            impulse = np.zeros(2000)
            impulse[700] = 1.0
            channel.filter_impulse[RATE] = impulse
            self.channels[number] = channel


class DelaysAndGains(unittest.TestCase):
    room = FakeRoom([300.0, 348.0, 324.0], [-8.0, -6.0, -7.0])

    def test_a_design_that_follows_the_geometry_passes(self):
        project = FakeProject([1.0, 0.0, 0.5], [0.0, -2.0, -1.0])
        for check in (geometry.check_delays, geometry.check_gains):
            lines, failures = check(project, self.room)
            self.assertEqual(failures, [])
            self.assertEqual(len(lines), 3)

    def test_a_delay_a_tenth_of_a_millisecond_off_is_named(self):
        _, failures = geometry.check_delays(FakeProject([1.0, 0.0, 0.6], [0.0, -2.0, -1.0]), self.room)
        self.assertTrue(any(f.startswith("channel 3's delay") for f in failures), failures)

    def test_a_gain_two_db_off_is_named(self):
        _, failures = geometry.check_gains(FakeProject([1.0, 0.0, 0.5], [0.0, -2.0, -3.0]), self.room)
        self.assertTrue(any(f.startswith("channel 3's gain") for f in failures), failures)


if __name__ == "__main__":
    unittest.main()
