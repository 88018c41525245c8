#!/usr/bin/env python3
"""Self-test of the walk's project checks, without the application: the smoothing against the
toolbox's reference fixtures (which its own test holds the C++ kernel to), the corrected-response
check on synthetic channels, and the delay and gain checks on a made-up room.

    selftest.py <source root> [<simroom program> [<filterset-blocks program>]]

With the simulated room's program, the checks that read the room's truth meet projects made from
that room: a right design passes them, and each wrong one fails the check meant to catch it, its
figure printed beside the check's limit. With the filterset-blocks program, the export check meets
what an endpoint device with dual-rate cells records of the plug-in library's download, as sent and
spoilt in ways it must catch.
"""

import copy
import json
import os
import sys
import unittest

import numpy as np
from scipy import signal

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from checks import (boost, conversion_bounds, export, gain_rule, geometry, loaded, polarity as upright, positions, rates,  # noqa: E402
                    received, response, room_fixture, sections, split_record, takes, target as target_rule,
                    time_correction, timing)
from checks.project import Channel, Fiir, Target  # noqa: E402
from checks.selftest_document import FilterSetDocument, LargestFilterGain, StoredResults, target_from  # noqa: E402,F401
from checks.selftest_aligned import AlignedResults  # noqa: E402,F401
from checks.selftest_coefficients import ExportedCoefficients  # noqa: E402,F401
from checks.selftest_delay_rule import DelayRule  # noqa: E402,F401
import xml.etree.ElementTree as ET  # noqa: E402

SOURCE = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "..")
SIMROOM = sys.argv.pop(1) if len(sys.argv) > 1 else None
FILTERSET_BLOCKS = sys.argv.pop(1) if len(sys.argv) > 1 else None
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

    def test_a_ripple_within_the_largest_deviation_fails_by_its_rms(self):
        # +-2.2 dB alternating every half octave from 40 Hz: no bin beyond 3 dB, the RMS some 2 dB.
        filter_db = 2.2 * np.sign(np.sin(np.pi * 2.0 * np.log2(np.maximum(self.frequencies, 1.0) / 40.0)))
        result = response.check_channel(channel_with_filter(filter_db), RATE)
        self.assertLess(abs(result.worst), response.TOLERANCE_DB, result.line())
        self.assertGreater(result.rms, response.RMS_TOLERANCE_DB, result.line())
        self.assertFalse(result.passed())
        report_row("a +-2.2 dB ripple every half octave", "largest %+.2f dB, RMS %.2f dB" % (result.worst, result.rms),
                   "RMS at most %.1f dB" % response.RMS_TOLERANCE_DB, ["fails"])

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

    def test_one_position_alone_shows_what_the_mean_hides(self):
        # Position 2 has a 10 dB notch at 1 kHz that the flat filter leaves; of two positions' power mean
        # it takes 2.6 dB (10 log10 of (1 + 0.1) / 2), within the tolerance, alone it fails.
        channel = channel_with_filter(np.zeros(BINS))
        impulse = channel.responses[0][1]
        spectrum = np.fft.rfft(impulse)
        frequencies = np.fft.rfftfreq(len(impulse), 1.0 / RATE)
        spectrum[(frequencies > 800) & (frequencies < 1250)] *= 10 ** (-10 / 20)
        channel.responses.append((1, np.fft.irfft(spectrum, len(impulse)), 0, 1.0))
        mean = response.check_channel(channel, RATE)
        first, second = (response.check_channel(channel, RATE, p) for p in (0, 1))
        self.assertTrue(mean.passed(), mean.line())
        self.assertTrue(first.passed(), first.line())
        self.assertFalse(second.passed(), second.line())
        self.assertIn("position 2", second.line())
        with self.assertRaises(ValueError):
            response.check_channel(channel, RATE, 2)


class AutomaticTarget(unittest.TestCase):
    """The automatic target's rule on band spectra whose crossings are known in closed form: +1 dB
    between two corners, 24 dB per octave beyond them. The level crosses -6 dB 7/24 octave and
    -12 dB 13/24 octave beyond each corner; the limits are the last bins beyond -12 dB."""

    frequencies = np.arange(BINS) * (RATE / 2.0) / (BINS - 1)

    def band(self, low, high):
        f = np.maximum(self.frequencies, 1.0)
        return 1.0 - 24.0 * np.maximum(np.log2(low / f), 0.0) - 24.0 * np.maximum(np.log2(f / high), 0.0)

    @staticmethod
    def knee(corner):
        """1.1 times where a 24 dB-per-octave slope, -3 dB at the corner, meets the tilt line."""
        from scipy import optimize
        return 1.1 * optimize.brentq(lambda f: -3.0 + 24.0 * np.log2(f / corner) - target_rule.tilt_db(f),
                                     corner / 4.0, corner * 4.0)

    def test_limits_and_breakpoints_follow_the_spectrum(self):
        for low, high in ((60.0, 12000.0), (35.0, 9000.0)):
            with self.subTest(low=low, high=high):
                target = target_rule.create_auto_target({0: self.band(low, high)}, RATE)[0]
                self.assertAlmostEqual(target.low_limit, low * 2.0 ** (-13.0 / 24.0), delta=1.0)
                self.assertAlmostEqual(target.high_limit, high * 2.0 ** (13.0 / 24.0), delta=1.0)
                knee = self.knee(target.f_hp)
                expected = [knee, np.sqrt(knee * 0.8 * target.high_limit), 0.8 * target.high_limit]
                np.testing.assert_allclose([f for f, _ in target.breakpoints], expected, rtol=1e-6)
                np.testing.assert_allclose([g for _, g in target.breakpoints],
                                           [0.25 * np.log2(1000.0) - 0.5 * np.log2(f / 20.0) for f in expected],
                                           atol=1e-9)
                self.assertFalse(target.hp_on or target.lp_on)

    def test_a_group_shares_its_widest_limits_each_channel_its_own_knee(self):
        alone = {c: target_rule.create_auto_target({c: self.band(*band)}, RATE)[c]
                 for c, band in ((0, (60.0, 12000.0)), (1, (90.0, 8000.0)))}
        both = target_rule.create_auto_target({0: self.band(60.0, 12000.0), 1: self.band(90.0, 8000.0)}, RATE)
        for c in (0, 1):
            self.assertEqual(both[c].low_limit, alone[0].low_limit)
            self.assertEqual(both[c].high_limit, alone[0].high_limit)
            self.assertAlmostEqual(both[c].breakpoints[0][0], self.knee(alone[c].f_hp), delta=1e-6)

    def test_a_quiet_channel_gets_limits_and_a_short_spectrum_none(self):
        target = target_rule.create_auto_target({0: np.full(BINS, -20.0)}, RATE)[0]
        self.assertTrue(12.0 <= target.low_limit < target.high_limit <= 19900.0, target)
        with self.assertRaises(target_rule.TargetError):
            target_rule.create_auto_target({0: np.zeros(9)}, RATE)
        with self.assertRaises(target_rule.TargetError):
            target_rule.create_auto_target({0: self.band(60.0, 12000.0)}, 32000)


class FakeRoom:
    position = 0

    def __init__(self, arrivals, levels):
        self.arrivals = arrivals
        self.levels = levels
        # A loudspeaker's sound rising within a sample at its arrival, then ringing down.
        self.responses = []
        for arrival in arrivals:
            response = np.zeros(4000)
            start = int(arrival)
            response[start:start + 200] = np.exp(-np.arange(200) / 20.0) * np.cos(np.arange(200) / 3.0)
            self.responses.append(response)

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
        for check, count in ((geometry.check_delays, 4), (geometry.check_gains, 3)):
            lines, failures = check(project, self.room)
            self.assertEqual(failures, [])
            self.assertEqual(len(lines), count)

    def test_a_delay_a_tenth_of_a_millisecond_off_is_named(self):
        _, failures = geometry.check_delays(FakeProject([1.0, 0.0, 0.6], [0.0, -2.0, -1.0]), self.room)
        self.assertTrue(any(f.startswith("channel 3's delay") for f in failures), failures)

    def test_delays_scaled_by_a_wrong_rate_fail_by_their_spread(self):
        # The right delays (1, 0 and 0.5 ms) counted at 44.1 kHz as if it were 48 kHz: every deviation lies
        # within the tolerance once their mean is taken off, their spread does not.
        scaled = [d * 48000.0 / 44100.0 for d in (1.0, 0.0, 0.5)]
        lines, failures = geometry.check_delays(FakeProject(scaled, [0.0, -2.0, -1.0]), self.room)
        self.assertEqual(len(failures), 1, failures)
        self.assertTrue(failures[0].startswith("the full-range channels' delays stray"), failures)
        spread = next(line for line in lines if line.startswith("spread"))
        report_row("delays scaled by 48/44.1", spread.split(" (")[0], "spread at most %.2f ms"
                   % geometry.DELAY_TOLERANCE_MS, failures)

    def test_filters_peaking_apart_whose_sound_starts_together_pass(self):
        # A correction that fills a reflection's dip 40 samples after the direct sound peaks there, not at
        # its start: channel 2's filter peaks 40 samples later than the others, its sound starts with
        # theirs. The right delays pass; the same with channel 3 moved by 0.1 ms fails.
        for delays, fails in (([1.0, 0.0, 0.5], False), ([1.0, 0.0, 0.6], True)):
            project = FakeProject(delays, [0.0, -2.0, -1.0])
            late_peak = np.zeros(2000)
            late_peak[700], late_peak[740] = 0.6, 1.0
            project.channels[1].filter_impulse[RATE] = late_peak
            self.assertEqual(geometry.filter_latency(project.channels[1], RATE), 740)
            lines, failures = geometry.check_delays(project, self.room)
            with self.subTest(delays=delays):
                self.assertEqual(bool(failures), fails, (lines, failures))
                if fails:
                    self.assertTrue(failures[0].startswith("channel 3's delay"), failures)

    def test_a_gain_two_db_off_is_named(self):
        _, failures = geometry.check_gains(FakeProject([1.0, 0.0, 0.5], [0.0, -2.0, -3.0]), self.room)
        self.assertTrue(any(f.startswith("channel 3's gain") for f in failures), failures)


class GainRuleProject:
    """Channels whose corrected responses at the main position are given, each with its take's
    normalisation gain and its target (flat at 0 dB from 20 Hz to 20 kHz unless given)."""
    sample_rate = RATE

    def __init__(self, levels_db, gains_db, subwoofer=None, custom=True, responses=None, targets=None,
                 subwoofers=None):
        self.custom_system = custom
        self.channels = {}
        for number, (level, gain) in enumerate(zip(levels_db, gains_db)):
            channel = Channel(number)
            channel.name = "channel %d" % (number + 1)
            channel.subwoofer = number in subwoofers if subwoofers is not None else number == subwoofer
            channel.gain_db = gain
            channel.target = (targets or {}).get(number) or flat_target()
            impulse = (responses or {}).get(number)
            if impulse is None:
                impulse = np.zeros(8192)
                impulse[100] = 1.0
            channel.corrected[0] = impulse
            channel.responses = [(0, impulse, 0, 10.0 ** (level / 20.0))]
            self.channels[number] = channel


def walk_subwoofer():
    """A subwoofer's corrected response as the walk's room gives it (a 25 Hz box tuning, a fourth-order
    Linkwitz-Riley low-pass at 115 Hz) and its automatic target (15 to 160 Hz on the tilt line)."""
    sections = np.vstack([signal.butter(2, 25.0, "highpass", fs=RATE, output="sos"),
                          signal.butter(2, 115.0, fs=RATE, output="sos"), signal.butter(2, 115.0, fs=RATE, output="sos")])
    impulse = np.zeros(16384)
    impulse[0] = 1.0
    element = ET.fromstring(
        "<t><tgtBreakPoints><item><freq>19.4</freq><gain>2.51</gain></item><item><freq>49.8</freq><gain>1.83</gain>"
        "</item><item><freq>128</freq><gain>1.15</gain></item></tgtBreakPoints><HPSlopeOn>0</HPSlopeOn>"
        "<LPSlopeOn>0</LPSlopeOn><f_HP>15</f_HP><f_LP>160</f_LP><HPorder>4</HPorder><LPorder>4</LPorder>"
        "<lowLimitHz>15</lowLimitHz><highLimitHz>160</highLimitHz></t>")
    response = signal.sosfilt(sections, impulse)
    response[8000] += 1e-6  # a measurement's floor, 120 dB down, where the low-pass leaves nothing
    return response, Target(element)


class GainRule(unittest.TestCase):
    """The stored gains against the gain calibration's rule. Flat responses against flat targets read
    their take's level, so the right gains follow in closed form: levels 2, 5 and -1 dB give -3, -6
    and 0 dB; in a layout's system of five channels a subwoofer 6 dB above the rest is lifted by 10 dB
    to +4, which every channel gives back."""

    def test_right_gains_pass_and_each_wrong_one_is_named(self):
        rows = (("the quietest at 0 dB", GainRuleProject([2, 5, -1], [-3, -6, 0]), None),
                ("one channel 0.05 dB off", GainRuleProject([2, 5, -1], [-3, -6, -0.05]), "channel 3"),
                ("a raised channel", GainRuleProject([2, 5, -1], [-2, -5, 1]), "channel 1"),
                ("the lifted subwoofer", GainRuleProject([0, 0, 0, 0, 6], [-4, -4, -4, -4, 0], 4, False), None),
                ("the lift left out", GainRuleProject([0, 0, 0, 0, 6], [0, 0, 0, 0, -6], 4, False), "channel 1"),
                ("a custom system levels its subwoofer", GainRuleProject([0, 0, 0, 0, 6], [0, 0, 0, 0, -6], 4), None),
                ("a channel 50 dB above stops at -40 dB", GainRuleProject([0, 50], [0, -40]), None))
        for row, project, named in rows:
            lines, failures = gain_rule.check_gain_rule(project)
            with self.subTest(row=row):
                self.assertEqual(len(lines), len(project.channels))
                if named is None:
                    self.assertEqual(failures, [], lines)
                else:
                    self.assertTrue(failures and failures[0].startswith(named + "'s gain"), (lines, failures))

    def test_what_the_walks_system_cannot_show_is_held_here(self):
        # The walks' systems have one subwoofer and six channels, and a channel already lies at or below
        # its target before levelling: the last subwoofer and the first, a lift in a system of two and
        # of three, and the quietest put at 0 dB or left where it lies give them the same gains.
        rows = (("two subwoofers: the last one lifted", GainRuleProject([0, 0, 6, 6], [-4, -4, -10, 0], 3, False,
                                                                        subwoofers=(2, 3)), None),
                ("two subwoofers: the first one lifted", GainRuleProject([0, 0, 6, 6], [-4, -4, 0, -10], 3, False,
                                                                         subwoofers=(2, 3)), "channel 3"),
                ("two channels: no lift", GainRuleProject([0, 6], [0, -6], 1, False), None),
                ("two channels: the subwoofer lifted", GainRuleProject([0, 6], [-4, 0], 1, False), "channel 1"),
                ("every channel above its target stays below 0 dB", GainRuleProject([2, 5, 1], [-2, -5, -1]), None),
                ("every channel above its target: the quietest at 0 dB", GainRuleProject([2, 5, 1], [-1, -4, 0]),
                 "channel 1"))
        for row, project, named in rows:
            lines, failures = gain_rule.check_gain_rule(project)
            with self.subTest(row=row):
                if named is None:
                    self.assertEqual(failures, [], lines)
                else:
                    self.assertTrue(failures and failures[0].startswith(named + "'s gain"), (lines, failures))

    def test_a_subwoofers_band_stops_at_250_hz(self):
        # A subwoofer whose target reaches 2 kHz while its response falls from 300 Hz (fourth order):
        # the band stopped at 250 Hz reads the flat part alone, one that runs on to the narrowed limit
        # of 1.5 kHz reads the fall too. The walks' subwoofer targets end below 250 Hz.
        impulse = np.zeros(16384)
        impulse[0] = 1.0
        impulse = signal.sosfilt(signal.butter(4, 300.0, fs=RATE, output="sos"), impulse)
        impulse[8000] += 1e-4  # a measurement's floor, 80 dB down
        target = target_from([(100.0, 0.0), (1000.0, 0.0)], 20.0, 2000.0)
        stopped = geometry.level_against_target_db(impulse, RATE, target, (20.0 * 1.333, 250.0))
        running_on = geometry.level_against_target_db(impulse, RATE, target, (20.0 * 1.333, 2000.0 / 1.333))
        figures = {}
        for name, level, named in (("right", stopped, None), ("not stopped at 250 Hz", running_on, "channel 2")):
            # The subwoofer's take 20 dB above the full-range one's makes it the one lowered, by its
            # level against its target.
            self.assertGreater(20.0 + level, 0.0)
            project = GainRuleProject([0.0, 20.0], [0.0, -(20.0 + level)], 1, True, {1: impulse}, {1: target})
            lines, failures = gain_rule.check_gain_rule(project)
            figures[name] = level
            with self.subTest(band=name):
                if named is None:
                    self.assertEqual(failures, [], lines)
                else:
                    self.assertTrue(failures and failures[0].startswith(named + "'s gain"), (lines, failures))
        report_row("a subwoofer's band not stopped at 250 Hz", "%+.2f dB off" % (figures["right"] - running_on),
                   "at most %.2f dB" % gain_rule.TOLERANCE_DB, ["fails"])

    def test_a_subwoofers_band_read_an_octave_too_high_fails(self):
        # The corrected response lies off its target within the band and on it (by the target's own
        # rule) above the target's limit: the band doubled reads some tenths of a dB apart. The
        # subwoofer's take 6 dB above the others' makes it the one channel lowered, by its level.
        impulse, target = walk_subwoofer()
        low, high = geometry.target_gain_band(target, True)
        stored = {}
        for name, widen in (("right", 1.0), ("an octave too high", 2.0)):
            level = 6.0 + geometry.level_against_target_db(impulse, RATE, target,
                                                           (low * widen, min(high * widen, 250.0)))
            self.assertGreater(level, 0.0)
            stored[name] = -level
            project = GainRuleProject([0.0, 0.0, 6.0], [0.0, 0.0, -level], 2, True, {2: impulse}, {2: target})
            lines, failures = gain_rule.check_gain_rule(project)
            with self.subTest(band=name):
                self.assertEqual(bool(failures), name != "right", (lines, failures))
        report_row("a subwoofer's band read an octave too high",
                   "%+.2f dB off" % (stored["an octave too high"] - stored["right"]),
                   "at most %.2f dB" % gain_rule.TOLERANCE_DB, ["fails"])


class Timing(unittest.TestCase):
    def test_the_window_share_of_an_exponential_decay_is_its_closed_form(self):
        # Energy exp(-2 t / tau): the first T hold 1 - exp(-2 T / tau) of it, and no window holds more.
        tau = 0.010
        t = np.arange(int(0.5 * RATE)) / RATE
        decay = np.exp(-t / tau)
        share = timing.window_share(np.concatenate([np.zeros(500), decay]), RATE, 5.0)
        expected = (1.0 - np.exp(-2.0 * 0.005 / tau)) / (1.0 - np.exp(-2.0 * 0.5 / tau))
        self.assertAlmostEqual(share, expected, delta=0.003)
        self.assertEqual(timing.window_share(np.eye(1, 100, 40)[0], RATE), 1.0)

    def test_a_phase_correction_makes_a_dispersed_response_compact(self):
        # A sweep-like all-pass smear of an impulse, and the filter that undoes it (its time reverse).
        smear = signal.chirp(np.arange(2400) / RATE, 20000.0, 0.05, 50.0) * np.hanning(2400)
        channel = Channel(0)
        channel.responses = [(0, smear, 0, 1.0)]
        channel.filter_impulse[RATE] = smear[::-1].astype(np.float32)
        before, after = timing.compactness(channel, RATE)
        self.assertLess(before, 0.3)
        self.assertGreater(after, 0.9)

    def test_the_full_range_onset_follows_the_calibrations_worked_examples(self):
        # A linear rise of D samples from index 100 to the peak (the design chain's own test's cases).
        for rise, expected in ((9, 109), (18, 100), (14, 106)):
            x = np.zeros(400)
            x[100:101 + rise] = np.arange(rise + 1) / rise
            for i in range(101 + rise, 400):
                x[i] = x[i - 1] * 0.9
            self.assertEqual(timing.full_range_onset(x, RATE), expected, rise)

    def test_the_sum_falls_short_of_the_coherent_sum_by_the_phase_between(self):
        frequencies = np.linspace(1.0, 400.0, 4000)
        ones = np.ones_like(frequencies, dtype=complex)
        for phase, shortfall in ((0.0, 0.0), (np.pi / 2, 10 * np.log10(2.0)), (2 * np.pi / 3, 10 * np.log10(4.0))):
            self.assertAlmostEqual(timing.sum_shortfall(ones, ones * np.exp(1j * phase), frequencies), shortfall,
                                   places=6, msg=phase)

    def test_only_where_the_two_play_alike_counts(self):
        # A quarter period apart from 50 to 100 Hz at equal levels, in phase above with one 40 dB below
        # the other: the sum is that of the overlap alone, 3.01 dB short of coherent, 0 dB against
        # random phase (the band's upper half, in phase, would have hidden half of that).
        frequencies = np.linspace(1.0, 400.0, 8000)
        first = np.ones_like(frequencies, dtype=complex)
        second = np.where(frequencies <= 100.0, 1j, 0.01)
        shortfall, gain = timing.sum_figures(first, second, frequencies)
        self.assertAlmostEqual(shortfall, 10 * np.log10(2.0), delta=0.02)
        self.assertAlmostEqual(gain, 0.0, delta=0.02)

    def test_a_subwoofer_late_by_half_a_period_at_the_crossover_is_named(self):
        # Two identical loudspeakers in a room without walls: one impulse each, band-passed alike. The
        # subwoofer delayed by 5 ms, half a period at 100 Hz, cancels across the crossover band.
        class Room:
            responses = [np.eye(1, 4800, 100)[0], np.eye(1, 4800, 100)[0]]

        low_pass = signal.firwin(1001, 300.0, fs=RATE).astype(np.float32)
        for delay_ms, fails in ((0.0, False), (5.0, True)):
            project = FakeProject([0.0, delay_ms], [0.0, 0.0])
            project.channels[1].subwoofer = True
            for channel in project.channels.values():
                channel.filter_impulse[RATE] = low_pass
            lines, failures = timing.check_subwoofer_sum(project, Room())
            self.assertEqual(bool(failures), fails, lines)
            self.assertIn("channel 1 + channel 2", lines[0])


class AgainstTheRoomsTruth(unittest.TestCase):
    """Projects made from the walk's simulated room (layout 5.1, seed 1, two-way full-range
    loudspeakers): three measurements asked for at the room's listening positions 0, 1 and 2, of the
    left, right and centre channels."""

    ASKED = {0: 0, 1: 1, 2: 2}
    CHANNELS = (0, 1, 2)

    @classmethod
    def setUpClass(cls):
        if SIMROOM is None:
            raise unittest.SkipTest("no simroom program given")
        from checks.truth import RoomTruth
        cls.truth = RoomTruth(SIMROOM, "5.1", 1, [0, 1, 2, 3], RATE)

    def project(self, taken_at=(0, 1, 2), **wrong):
        return room_fixture.project(self.truth, self.CHANNELS, taken_at, wrong.pop("designed_from", (0, 1, 2)),
                                    **wrong)

    def figures(self, project):
        """(positions' largest arrival deviation, the direct sound's largest excess group delay left by
        the time correction, the corrected mean's largest deviation and RMS against the target rebuilt
        from the project's measurements) and the failures of the three checks."""
        takes = positions.takes(project, self.truth, self.ASKED)
        _, position_failures = positions.check_positions(project, self.truth, self.ASKED)
        spreads = [time_correction.direct_sound_spreads(self.truth.responses[0][c], self.truth.arrival(c, 0),
                                                        project.channels[c], RATE) + (c,) for c in self.CHANNELS]
        _, time_failures = time_correction.check_time_correction(project, self.truth, 0)
        targets = target_rule.rebuild(project, BINS)
        means = [response.check_channel(self.truth.channel_as_played(project.channels[c], c, self.ASKED, targets[c]),
                                        RATE, target=targets[c]) for c in self.CHANNELS]
        target_lines, target_failures = target_rule.check_targets(project, targets)
        return dict(target=target_lines, target_failures=target_failures,
                    arrival=max(t.worst() for t in takes), arrival_failures=position_failures,
                    time=max(spreads, key=lambda s: s[1] / s[0]), time_failures=time_failures,
                    mean=max(means, key=lambda m: abs(m.worst)), rms=max(means, key=lambda m: m.rms),
                    mean_failures=[m.line() for m in means if not m.passed()])

    def show(self, row, figures, check):
        excess, left, channel = figures["time"]
        limits = dict(target="the project's targets against the rebuilt ones: "
                      + "; ".join(figures["target"] or figures["target_failures"]),
                      arrival="largest arrival deviation %.2f samples (at most %.1f)"
                      % (figures["arrival"], positions.ARRIVAL_TOLERANCE_SAMPLES),
                      time="direct sound's excess group delay %.2f -> %.2f samples (%s, %.0f %% left; at most %.0f %%)"
                      % (excess, left, self.truth.loudspeakers[channel]["shortName"], 100.0 * left / excess,
                         100.0 * time_correction.DIRECT_SOUND_RESIDUE),
                      mean="corrected mean of the true responses against the rebuilt target: largest deviation "
                      "%+.2f dB (%s, at most %.1f), RMS %.2f dB (%s, at most %.2f)"
                      % (figures["mean"].worst, figures["mean"].channel.name, response.TOLERANCE_DB,
                         figures["rms"].rms, figures["rms"].channel.name, figures["rms"].rms_tolerance))
        verdict = "fails" if figures[check + "_failures"] else "passes"
        print("\n%s: %s: %s" % (row, limits[check], verdict), file=sys.stderr)
        return verdict

    def test_a_right_design_passes_every_check(self):
        figures = self.figures(self.project())
        for check in ("target", "arrival", "time", "mean"):
            self.assertEqual(self.show("the right design", figures, check), "passes", figures[check + "_failures"])

    @staticmethod
    def timed_by_the_room(design, room, rate=RATE):
        """The design with its subwoofer timed as the room's true responses ask: moved by the shift at
        which the band-passed sum with the full-range channels holds the most energy (a fourth-order
        band-pass from 55 to 150 Hz, each channel's sum against its two parts' energies, searched in steps
        of 0.01 ms 20 ms either side), a reckoning of its own beside the check's overlap-weighted one.
        A shift before the subwoofer's delay of 0 delays the full-range channels instead."""
        count = 1 << 18
        sub = next(c for c in design.channels.values() if c.subwoofer)
        sub_spectrum, frequencies = timing.played(sub, room.responses[sub.number], rate, count)
        inside = (frequencies >= 40.0) & (frequencies <= 200.0)
        f, y = frequencies[inside], sub_spectrum[inside]
        _, band = signal.sosfreqz(signal.butter(4, [55.0, 150.0], "bandpass", fs=rate, output="sos"), worN=f, fs=rate)
        weight = np.abs(band) ** 2
        shifts = np.arange(-20.0, 20.0 + 0.005, 0.01)
        moved = y * np.exp(-2j * np.pi * np.outer(shifts / 1000.0, f))
        energy = np.zeros(len(shifts))
        for channel in design.channels.values():
            if not channel.subwoofer:
                x = timing.played(channel, room.responses[channel.number], rate, count)[0][inside]
                energy += (np.sum(weight * np.abs(x + moved) ** 2, axis=1)
                           / np.sum(weight * (np.abs(x) ** 2 + np.abs(y) ** 2)))
        shift = float(shifts[int(np.argmax(energy))])
        timed = copy.deepcopy(design)
        for channel in timed.channels.values():
            if channel.subwoofer and shift >= 0.0:
                channel.delay_ms += shift
            elif not channel.subwoofer and shift < 0.0:
                channel.delay_ms -= shift
        return timed, shift

    def test_the_walks_subwoofer_timing_beats_each_wrong_one(self):
        # A walk's filters and gains (checks/fixtures) in this room, the subwoofer timed as the room asks
        # (the walk's own timing lay 0.05 ms from it): the subwoofer and the full-range channels overlap
        # from about 55 to 150 Hz, a period of their middle 80 Hz is 12.5 ms. (row, the subwoofer's delay
        # added, its polarity, whether the check must fail it.)
        recorded = room_fixture.recorded_design(os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures",
                                                             "walk-subwoofer-design.json"))

        class Room:
            responses = self.truth.responses[0]

        design, shift = self.timed_by_the_room(recorded, Room())
        self.assertLess(abs(shift), timing.BEST_TIMING_TOLERANCE_MS, "the walk's own timing")
        rows = (("the room's timing", 0.0, 1.0, False),
                ("the room's timing, subwoofer one period (12.5 ms) late", 12.5, 1.0, True),
                ("the room's timing, subwoofer half a period late", 6.25, 1.0, True),
                ("the room's timing, subwoofer polarity inverted", 0.0, -1.0, True),
                # Where the first 3 % of its band-passed response put it on that walk.
                ("the room's timing, subwoofer 4.8 ms late", 4.79, 1.0, True),
                ("the room's timing, subwoofer 1 m nearer, its delay 0", -1000.0 / 343.0, 1.0, True),
                # Beyond what two right timings part by (timing.py): 2 ms either way.
                ("the room's timing, subwoofer 2 ms early", -2.0, 1.0, True),
                ("the room's timing, subwoofer 2 ms late", 2.0, 1.0, True))
        sub = next(c for c in design.channels.values() if c.subwoofer)
        for row, delay_ms, polarity, fails in rows:
            project = copy.deepcopy(design)
            wrong = project.channels[sub.number]
            if delay_ms < 0.0:
                # Earlier than the subwoofer's delay allows: the full-range channels later instead.
                earlier = min(-delay_ms, wrong.delay_ms)
                wrong.delay_ms -= earlier
                for channel in project.channels.values():
                    channel.delay_ms += 0.0 if channel.subwoofer else -delay_ms - earlier
            else:
                wrong.delay_ms += delay_ms
            wrong.filter_impulse[RATE] = polarity * wrong.filter_impulse[RATE]
            lines, failures = timing.check_subwoofer_sum(project, Room())
            with self.subTest(row=row):
                self.assertEqual(bool(failures), fails, lines)
                per_channel = [line for line in lines if "dB short of the coherent sum" in line]
                self.assertEqual(len(per_channel), len(design.channels) - 1, lines)
                report_sum_row(row, lines, failures)

    def test_the_sum_plays_what_the_device_received(self):
        # The walk's design as a first-generation unit records it (each channel's filter as FIR taps),
        # played through what the record holds: as sent it passes; the subwoofer's taps negated, the
        # project unchanged, it fails.
        design = room_fixture.recorded_design(os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures",
                                                           "walk-subwoofer-design.json"))

        class Room:
            responses = self.truth.responses[0]

        sub = next(c for c in design.channels.values() if c.subwoofer)
        for row, polarity, fails in (("walk's design as the device received it", 1.0, False),
                                     ("the subwoofer's taps negated on the way, project unchanged", -1.0, True)):
            record = {"channels": [{"index": c.number, "name": c.name, "gainDb": c.gain_db, "delayMs": c.delay_ms}
                                   for c in design.channels.values()],
                      "filters": [{"output": c.output, "cell": c.output, "rate": RATE, "sections": [],
                                   "taps": ((polarity if c.subwoofer else 1.0) * c.filter_impulse[RATE]).tolist()}
                                  for c in design.channels.values()]}
            played = received.played_project(design, record)
            np.testing.assert_allclose(played.channels[sub.number].filter_impulse[RATE][:len(sub.filter_impulse[RATE])],
                                       polarity * sub.filter_impulse[RATE])
            lines, failures = timing.check_subwoofer_sum(played, Room())
            with self.subTest(row=row):
                self.assertEqual(bool(failures), fails, lines)
                report_sum_row(row, lines, failures)

    def test_each_wrong_design_fails_its_check(self):
        rows = (
            ("a magnitude-only minimum-phase design", dict(time_corrected=False), ("time",)),
            ("the time correction switched off (no excess-phase zeros)", dict(time_corrected=False, zeros=0),
             ("time",)),
            ("a design from the main position only (the microphone never moved)",
             dict(taken_at=(0, 0, 0)), ("arrival",)),
            ("a design that ignores positions 1 and 2", dict(designed_from=(0,)), ("mean",)),
            ("a take rendered at the wrong position (measurement 2 at the room's position 3)",
             dict(taken_at=(0, 3, 2)), ("arrival",)),
            ("the automatic target 6 dB higher above 1 kHz, the project holding it",
             dict(wrong_target=lambda t: room_fixture.raised_above(t, 1000.0, 6.0)), ("target", "mean")),
            ("the automatic target drawn with the treble 3 dB high against the bass, the project holding it",
             dict(wrong_target=lambda t: room_fixture.tilted(t, 0.3)), ("target", "mean")),
        )
        for row, wrong, checks in rows:
            project = self.project(**wrong)
            figures = self.figures(project)
            if "wrong_target" in wrong:
                # Against the target the project holds, the design is right: only the rebuilt one shows it.
                for c in self.CHANNELS:
                    channel = project.channels[c]
                    own = response.check_channel(self.truth.channel_as_played(channel, c, self.ASKED), RATE)
                    self.assertTrue(own.passed(), own.line())
            for check in checks:
                with self.subTest(row=row, check=check):
                    self.assertEqual(self.show(row, figures, check), "fails")


class TakesLevelAndPolarityInTheRoom(unittest.TestCase):
    """The stored takes, the subwoofer's level and the full-range channels' polarity against the walk's
    simulated room (layout 5.1, seed 1, two-way full-range loudspeakers), on projects made from it:
    takes cut from the room's true responses at the listening positions 0, 1 and 2, and filters that
    bring the main position's takes to the automatic target rebuilt from them."""

    CHANNELS = (0, 1, 2, 3)  # L, R, C and the subwoofer
    ASKED = {0: 0, 1: 1, 2: 2}

    @classmethod
    def setUpClass(cls):
        if SIMROOM is None:
            raise unittest.SkipTest("no simroom program given")
        from checks.truth import RoomTruth
        cls.truth = RoomTruth(SIMROOM, "5.1", 1, [0, 1, 2], RATE)
        cls.project = room_fixture.project(cls.truth, cls.CHANNELS, (0, 1, 2), (0,))
        cls.targets = target_rule.rebuild(cls.project, BINS)

    def with_gains(self, custom_system, lift_db):
        """The project with the gains its takes' levels ask for: each take was brought to 0 dB over 20 Hz to
        20 kHz and its filter brings it to its target, so the room's true response through the filter
        lies at the level the take lost; every channel is brought to the quietest, the subwoofer lift_db
        above."""
        project = copy.copy(self.project)
        project.custom_system = custom_system
        project.channels = {c: copy.copy(channel) for c, channel in self.project.channels.items()}
        gains = {c: -room_fixture.take_level_db(self.truth, c, 0) + (lift_db if project.channels[c].subwoofer else 0.0)
                 for c in self.CHANNELS}
        for c in self.CHANNELS:
            project.channels[c].subwoofer = self.truth.subwoofer(c)
            project.channels[c].gain_db = gains[c] - max(gains.values())
        return project

    def test_the_subwoofers_level_follows_the_system(self):
        # (row, a custom system, the subwoofer's lift, whether the check must fail it)
        rows = (("layout's system, the subwoofer 10 dB above", False, 10.0, False),
                ("custom system, the subwoofer level with the others", True, 0.0, False),
                ("custom system, the subwoofer lifted by 10 dB", True, 10.0, True),
                ("layout's system, the subwoofer not lifted", False, 0.0, True),
                ("layout's system, the subwoofer 2 dB short of its lift", False, 8.0, True))
        for c in self.CHANNELS:
            self.project.channels[c].subwoofer = self.truth.subwoofer(c)
        for row, custom, lift, fails in rows:
            lines, failures = geometry.check_subwoofer_gain(self.with_gains(custom, lift), self.truth.at(0),
                                                            self.targets)
            with self.subTest(row=row):
                self.assertEqual(bool(failures), fails, lines + failures)
                figure = lines[-1].split(": ")[-1].split(" (")[0]
                report_row(row, figure, "at most %.1f dB" % geometry.SUBWOOFER_LEVEL_TOLERANCE_DB, failures)

    def test_the_takes_hold_the_rooms_acoustic_responses(self):
        # As measured with the microphone's calibration applied, and as a microphone without it records
        # them (simroom's microphone response kind: the capsule's presence peak and treble shelf).
        from checks.truth import RoomTruth
        uncalibrated = room_fixture.project(RoomTruth(SIMROOM, "5.1", 1, [0, 1, 2], RATE, kind="microphone"),
                                            self.CHANNELS, (0, 1, 2), (0,))
        for c in self.CHANNELS:
            for project in (self.project, uncalibrated):
                project.channels[c].subwoofer = self.truth.subwoofer(c)
        for row, project, fails in (("the takes as calibrated", self.project, False),
                                    ("the takes without the microphone's calibration", uncalibrated, True)):
            lines, failures = takes.check_takes(project, self.truth, self.ASKED)
            with self.subTest(row=row):
                self.assertEqual(bool(failures), fails, lines + failures)
                worst = max((abs(float(part.split(" dB")[0].split()[-1])), part) for line in lines
                            for part in line.split(": ")[1].split(", "))
                report_row(row, "largest %s" % worst[1], "at most %.1f dB" % takes.TOLERANCE_DB, failures)
                if fails:
                    self.assertTrue(all("(the microphone's calibration left out?)" in f for f in failures))
                    self.assertTrue(any(f.startswith("L's take") for f in failures), failures)

    def test_an_inverted_channel_is_named(self):
        for row, inverted, fails in (("every channel upright", None, False), ("R played inverted", 1, True)):
            project = copy.copy(self.project)
            project.channels = {c: copy.copy(channel) for c, channel in self.project.channels.items()}
            for c, channel in project.channels.items():
                channel.subwoofer = self.truth.subwoofer(c)
            if inverted is not None:
                channel = project.channels[inverted]
                channel.filter_impulse = {RATE: -channel.filter_impulse[RATE]}
            lines, failures = upright.check_polarity(project, self.truth.at(0))
            with self.subTest(row=row):
                self.assertEqual([f.split(" plays")[0] for f in failures], ["R"] if fails else [], lines)
                self.assertEqual(len(lines), 3, lines)
                share = max(float(line.split("(")[1].split(" %")[0]) for line in lines)
                report_row(row, "largest opposite share %.0f %%" % share,
                           "at most %.0f %%" % (100.0 * upright.OPPOSITE_SHARE), failures)


class MinimumPhaseRoom(unittest.TestCase):
    """The same room with single-driver loudspeakers: their direct sound has no excess phase, so a
    design without excess-phase zeros, or whose time correction acts only above 2 kHz (a plain delay
    here), leaves nothing undone that the check could hold; each channel is named, not held, and the
    check as a whole fails, since it holds nothing."""

    def test_nothing_held_is_named_and_fails(self):
        if SIMROOM is None:
            raise unittest.SkipTest("no simroom program given")
        from checks.truth import RoomTruth
        truth = RoomTruth(SIMROOM, "5.1", 1, [0, 1, 2], RATE, two_way=False)
        for zeros, time_corr_fir in ((0, None), (3, np.eye(1, 784, 783)[0])):
            project = room_fixture.project(truth, (0, 1, 2), (0, 1, 2), (0, 1, 2), time_corrected=False, zeros=zeros)
            for channel in project.channels.values():
                if time_corr_fir is not None:
                    channel.time_corr_fir[RATE] = time_corr_fir
            lines, failures = time_correction.check_time_correction(project, truth, 0)
            with self.subTest(zeros=zeros):
                self.assertEqual(failures, [time_correction.NOTHING_HELD])
                self.assertTrue(all("not held" in line for line in lines), lines)


def report_row(row, figure, threshold, failures):
    """The negative rows' figures beside their thresholds, for the record."""
    print("%-50s %-58s %-32s %s" % (row, figure, threshold, "fails" if failures else "passes"))


class CrossoverPair(unittest.TestCase):
    """A full-range channel and a subwoofer meeting at 80 Hz through fourth-order Linkwitz-Riley
    slopes, in a room without walls: in time they sum in phase at every frequency."""

    @staticmethod
    def project_and_room(sub_delay_ms, polarity=1.0):
        sos_low = signal.butter(2, 80.0, "low", fs=RATE, output="sos")
        sos_high = signal.butter(2, 80.0, "high", fs=RATE, output="sos")
        impulse = np.eye(1, 24000, 100)[0]

        class Room:
            responses = [signal.sosfilt(sos_high, signal.sosfilt(sos_high, impulse)),
                         signal.sosfilt(sos_low, signal.sosfilt(sos_low, impulse))]

        # A negative delay: the full-range channel delayed instead.
        project = FakeProject([max(0.0, -sub_delay_ms), max(0.0, sub_delay_ms)], [0.0, 0.0])
        project.channels[1].subwoofer = True
        for channel in project.channels.values():
            channel.filter_impulse[RATE] = np.eye(1, 64, 0)[0].astype(np.float32)
        project.channels[1].filter_impulse[RATE] *= polarity
        return project, Room()

    def test_each_wrong_timing_fails(self):
        # (row, the subwoofer's delay, its polarity, whether the check must fail it). One period of fc
        # late the subwoofer is in phase at fc and close to it, where alone the two slopes overlap: its
        # sum falls only 1 dB short of coherent, but peaks with the subwoofer 12.5 ms earlier.
        rows = (("LR4 80 Hz: subwoofer in time", 0.0, 1.0, False),
                ("LR4 80 Hz: one period (12.5 ms) late", 12.5, 1.0, True),
                ("LR4 80 Hz: half a period (6.25 ms) late", 6.25, 1.0, True),
                ("LR4 80 Hz: polarity inverted", 0.0, -1.0, True))
        for row, delay_ms, polarity, fails in rows:
            project, room = self.project_and_room(delay_ms, polarity)
            lines, failures = timing.check_subwoofer_sum(project, room)
            with self.subTest(row=row):
                self.assertEqual(bool(failures), fails, lines)
                report_sum_row(row, lines, failures)


def report_sum_row(row, lines, failures):
    """A subwoofer sum's row: the mean's figures and where it peaks, beside the limits."""
    mean = next(line for line in lines if line.startswith("mean, "))
    peak = next(line for line in lines if line.startswith("the mean peaks"))
    report_row(row, "%s; peak %s ms" % (mean.split(": ", 1)[1].split(" (at least")[0].replace(" dB", ""),
                                         peak.split("subwoofer ")[1].split(" ms")[0]),
               ">= %+.2f dB, peak within %.1f ms" % (timing.SUM_MARGIN_DB, timing.BEST_TIMING_TOLERANCE_MS),
               failures)


class TwoWayLoudspeaker(unittest.TestCase):
    """A two-way loudspeaker crossed over at 2 kHz (fourth-order Linkwitz-Riley slopes, whose sum is a
    second-order all-pass), a floor and a wall reflection, and a design that undoes the crossover as
    the toolbox's design does (its test holds the design's time correction to the time-reversed
    all-pass within a third of a sample): the time correction must take the direct sound's excess
    group delay out, and each way of losing it is named."""

    CROSSOVER_HZ = 2000.0
    ARRIVAL = 480
    TAPS = 784  # a time correction of 16.33 ms

    class Room:
        def __init__(self, impulse, arrival):
            self.responses = {0: [impulse]}
            self.arrival_samples = arrival

        def arrival(self, channel, position):
            return self.arrival_samples

    @classmethod
    def room(cls):
        impulse = np.eye(1, 24000, cls.ARRIVAL)[0]
        low = signal.butter(2, cls.CROSSOVER_HZ, "low", fs=RATE, output="sos")
        high = signal.butter(2, cls.CROSSOVER_HZ, "high", fs=RATE, output="sos")
        bass = signal.butter(2, 55.0, "high", fs=RATE, output="sos")
        direct = signal.sosfilt(bass, signal.sosfilt(low, signal.sosfilt(low, impulse))
                                + signal.sosfilt(high, signal.sosfilt(high, impulse)))
        reflected = direct.copy()
        reflected[120:] += 0.5 * direct[:-120]
        reflected[290:] -= 0.35 * direct[:-290]
        return cls.Room(reflected, cls.ARRIVAL)

    @classmethod
    def all_pass(cls):
        """The crossover's all-pass: LP^2 + HP^2 = a(1/z) z^-2 / a(z), a the Butterworth denominator."""
        _, a = signal.butter(2, cls.CROSSOVER_HZ, "low", fs=RATE)
        return signal.lfilter(a[::-1], a, np.eye(1, cls.TAPS, 0)[0])

    @classmethod
    def project(cls, time_correction, mixed_is_minimum=False):
        """A project whose channel holds a minimum-phase filter (a gentle bass lift), the time correction
        and the mixed-phase filter made from them as the magnitude job makes it (cut to the minimum-phase
        filter's length, its last millisecond faded)."""
        count = 24000
        frequencies = np.fft.rfftfreq(count, 1.0 / RATE)
        minimum = room_fixture.minimum_phase(3.0 / (1.0 + (frequencies / 120.0) ** 2), count).astype(np.float32)
        mixed = minimum.astype(np.float64) if mixed_is_minimum else \
            signal.fftconvolve(minimum.astype(np.float64), time_correction)[:count]
        mixed[-48:] *= np.hanning(96)[48:]
        channel = Channel(0)
        channel.name = "Two-way"
        channel.excess_phase_zeros = 1
        channel.excess_phase_zero_list = [(1430.0, 1.206)]
        channel.min_phase_fir[RATE] = minimum
        channel.time_corr_fir[RATE] = np.asarray(time_correction, dtype=np.float32)
        channel.mixed_phase_fir[RATE] = mixed.astype(np.float32)
        channel.filter_impulse[RATE] = mixed.astype(np.float32)
        project = FixtureProject()
        project.channels[0] = channel
        return project

    def test_the_crossovers_excess_phase_undone_passes_and_each_way_of_losing_it_fails(self):
        undone = self.all_pass()[::-1]
        rows = (
            ("the crossover's all-pass undone", self.project(undone), False),
            ("the mixed-phase filter replaced by the minimum-phase one", self.project(undone, True), True),
            ("the zeros thrown away (a plain delay)", self.project(np.eye(1, self.TAPS, self.TAPS - 1)[0]), True),
            ("the all-pass not time-reversed", self.project(self.all_pass()), True),
        )
        room = self.room()
        for row, project, fails in rows:
            lines, failures = time_correction.check_time_correction(project, room, 0)
            with self.subTest(row=row):
                self.assertEqual(bool(failures), fails, lines + failures)
                self.assertNotIn("not held", lines[0])
                figures = lines[0].split("excess group delay ")[1].split(";")[0]
                report_row(row, figures.split(" apart")[0] + " ->" + figures.split("alone,")[1].split(" through")[0],
                           "at most %.0f %% left" % (100 * time_correction.DIRECT_SOUND_RESIDUE), failures)


class FixtureProject:
    sample_rate = RATE

    def __init__(self):
        self.channels = {}


def fiir_channel(number, seed, output=None):
    """A channel with a made-up FIIR at RATE (taps and two sections) and its stored spectrum."""
    generator = np.random.default_rng(seed)
    channel = Channel(number)
    channel.name = "channel %d" % (number + 1)
    channel.output = number if output is None else output
    taps = generator.normal(0.0, 0.3, 48) * np.exp(-np.arange(48) / 8.0)
    taps[0] += 1.0
    sections = [[-1.9 + 0.05 * generator.random(), 0.91, 0.02 * generator.random(), 0.0],
                [-1.2, 0.5, 0.1 * generator.normal(), 0.05]]
    channel.fiir[RATE] = Fiir(taps.astype(np.float32), np.asarray(sections, np.float32))
    frequencies = np.linspace(0.0, RATE / 2.0, export.SPECTRUM_BINS)
    spectrum = channel.fiir[RATE].frequency_response(frequencies, RATE)
    channel.filter_spectrum_db[RATE] = (20.0 * np.log10(np.abs(spectrum))).astype(np.float32)
    channel.gain_db = -1.5 * number
    channel.delay_ms = 0.25 * number
    return channel


class LoadedProject(unittest.TestCase):
    """The project saved again after a load against the saved one: what a load may lose, one row each."""

    @staticmethod
    def saved():
        project = FixtureProject()
        for number in range(3):
            channel = fiir_channel(number, number + 1)
            channel.target = flat_target(40.0, 18000.0)
            channel.target.breakpoints = [(60.0, 1.7), (1000.0, -0.3)]
            channel.responses = [(0, np.eye(1, 64, 5)[0], 100, 1.0)]
            project.channels[number] = channel
        return project

    def test_only_a_load_that_brings_back_every_channel_passes(self):
        def delays_zero(p):
            for c in p.channels.values():
                c.delay_ms = 0.0

        def tap_changed(p):
            p.channels[1].fiir[RATE].taps[3] += 1e-3

        def breakpoint_moved(p):
            p.channels[2].target.breakpoints = [(60.0, 1.2), (1000.0, -0.3)]

        def gain_rounded(p):
            p.channels[1].gain_db = round(p.channels[1].gain_db)

        def take_lost(p):
            p.channels[0].responses = []

        rows = (("as saved", None, None), ("every delay 0", delays_zero, "its delay is 0.0000 ms, saved 0.2500 ms"),
                ("one FIIR tap off by 1e-3", tap_changed, "its FIIR filter at %d Hz differs" % RATE),
                ("one breakpoint 0.5 dB lower", breakpoint_moved, "its target's breakpoints"),
                ("a gain rounded to whole dB", gain_rounded, "its gain is"),
                ("a take lost", take_lost, "it holds takes"))
        for row, change, named in rows:
            loaded_project = self.saved()
            if change is not None:
                change(loaded_project)
            lines, failures = loaded.compare(self.saved(), loaded_project)
            with self.subTest(row=row):
                if named is None:
                    self.assertEqual(failures, [], lines)
                else:
                    self.assertTrue(failures and named in failures[0], failures)


class ExportContent(unittest.TestCase):
    class Project:
        sample_rate = RATE
        gain_delay_in_filter = False

        def __init__(self):
            self.channels = {c: fiir_channel(c, 10 + c) for c in range(3)}

    def received(self, project):
        """What a first-generation unit records of an export of the project done right."""
        return {"slot": 0, "name": "set",
                "channels": [{"index": c.number, "name": c.name, "gainDb": c.gain_db, "delayMs": c.delay_ms}
                             for c in project.channels.values()],
                "filters": [{"output": c.output, "cell": c.output, "rate": RATE,
                             "taps": c.fiir[RATE].taps.tolist(), "sections": c.fiir[RATE].sections.tolist()}
                            for c in project.channels.values()]}

    def check(self, project, record):
        lines, failures = export.check_gains_and_delays(project, record)
        filter_lines, filter_failures = export.check_filters(project, record)
        return lines + filter_lines, failures + filter_failures

    def test_an_export_as_designed_passes(self):
        project = self.Project()
        lines, failures = self.check(project, self.received(project))
        self.assertEqual(failures, [], lines)
        self.assertEqual(len(lines), 6)

    def test_a_doubled_delay_a_gain_three_db_off_and_swapped_cells_fail(self):
        project = self.Project()

        def doubled_delay(record):
            record["channels"][2]["delayMs"] *= 2.0
            return "channel 3", "delay %.4f ms off" % project.channels[2].delay_ms, \
                "%.3f ms" % export.DELAY_TOLERANCE_MS

        def gain_off(record):
            record["channels"][1]["gainDb"] -= 3.0
            return "channel 2", "gain 3.000 dB off", "%.2f dB" % export.GAIN_TOLERANCE_DB

        def swapped(record):
            first, second = record["filters"][0], record["filters"][1]
            first["output"], second["output"] = second["output"], first["output"]
            return "output 1 received", None, "%.2f dB" % export.FIIR_TOLERANCE_DB

        for row, change in (("export with a doubled delay", doubled_delay), ("export with a gain off by 3 dB", gain_off),
                            ("export with two channels' cells swapped", swapped)):
            record = self.received(project)
            named, figure, threshold = change(record)
            lines, failures = self.check(project, record)
            self.assertTrue(any(f.startswith(named) for f in failures), (row, failures))
            if figure is None:
                failure = next(f for f in failures if f.startswith(named))
                figure = failure.split("a filter ")[1].split(" away")[0] + " off"
                self.assertIn("it is channel 2's filter", failure)
            report_row(row, figure, threshold, failures)

    def test_a_filter_played_inverted_moved_or_with_another_phase_fails(self):
        # The project unchanged, the device given its filter otherwise: each magnitude within 0.05 dB of
        # the project's, so only the complex responses tell them apart.
        project = self.Project()
        zeros_outside = np.array([1.0, -2.0 * 1.25 * np.cos(2 * np.pi * 2000.0 / RATE), 1.25 ** 2])
        mixed = project.channels[1]
        base = mixed.fiir[RATE].taps
        mixed.fiir[RATE] = Fiir(np.convolve(base, zeros_outside).astype(np.float32), np.zeros((0, 4)))
        frequencies = np.linspace(0.0, RATE / 2.0, export.SPECTRUM_BINS)
        mixed.filter_spectrum_db[RATE] = (20.0 * np.log10(np.abs(mixed.fiir[RATE].frequency_response(
            frequencies, RATE)))).astype(np.float32)

        def inverted(record):
            cell = record["filters"][2]
            cell["taps"] = [-t for t in cell["taps"]]
            cell["sections"] = [[a1, a2, -b0, -b1] for a1, a2, b0, b1 in cell["sections"]]
            return "output 3 (channel 3)", "it is that filter inverted"

        def moved(record):
            cell = record["filters"][0]
            cell["taps"] = [0.0] * 48 + cell["taps"]
            return "output 1 (channel 1)", "it is that filter moved later by 48 samples (1.000 ms)"

        def minimum_phase(record):
            # The excess-phase zeros (radius 1.25 at 2 kHz) reflected inside the unit circle: the
            # minimum-phase filter of the same magnitude.
            record["filters"][1]["taps"] = np.convolve(base, zeros_outside[::-1]).tolist()
            return "output 2 (channel 2)", "magnitudes 0.00 dB apart"

        for row, change in (("export with a filter played inverted", inverted),
                            ("export with a filter moved 1 ms later", moved),
                            ("export with the minimum-phase filter of the same magnitude", minimum_phase)):
            record = self.received(project)
            named, reason = change(record)
            lines, failures = self.check(project, record)
            with self.subTest(row=row):
                failure = next((f for f in failures if f.startswith(named)), None)
                self.assertIsNotNone(failure, failures)
                self.assertIn(reason, failure)
                self.assertEqual(len(failures), 1, failures)
                report_row(row, failure.split(" by ")[1].split(" against")[0] + " complex difference",
                           "at most %+.0f dB" % export.PHASE_TOLERANCE_DB, failures)
        lines, failures = self.check(project, self.received(project))
        self.assertEqual(failures, [], lines)

    def test_a_dual_rate_pair_adds_up_through_the_interpolation_low_pass(self):
        # A response that lies wholly in the low-rate branch's band: the high-rate taps hold nothing,
        # the low-rate taps are the response at a sixteenth of the rate.
        tables = export.DualRateTables(SOURCE)
        frequencies = np.linspace(0.0, RATE / 2.0, 4801)
        record = {"rate": RATE, "taps": [0.0] * 8, "sections": [], "lowTaps": [1.0, 0.5], "highRateDelay": 300}
        got = export.received_response(record, frequencies, tables)
        low = frequencies < 500.0
        expected = 1.0 + 0.5 * np.exp(-2j * np.pi * frequencies[low] * 16 / RATE)
        np.testing.assert_allclose(np.abs(got[low]), np.abs(expected), rtol=0.02)
        self.assertLess(float(np.max(np.abs(got[frequencies > 3000.0]))), 0.01)


def correction_fiir(rate, magnitude_db, taps=4096):
    """A minimum-phase FIR at rate of the magnitude (dB, a function of frequency in Hz) as a FIIR."""
    frequencies = np.fft.rfftfreq(2 * taps, 1.0 / rate)
    return Fiir(room_fixture.minimum_phase(magnitude_db(frequencies), 2 * taps)[:taps].astype(np.float32),
                np.zeros((0, 4)))


def bumps_db(frequencies):
    """A correction of three bumps: +6 dB at 60 Hz, -4 dB at 1 kHz, +3 dB at 5 kHz (a half octave wide)."""
    octaves = np.log2(np.maximum(frequencies, 1.0))
    return sum(gain * np.exp(-0.5 * ((octaves - np.log2(centre)) / 0.25) ** 2)
               for centre, gain in ((60.0, 6.0), (1000.0, -4.0), (5000.0, 3.0)))


class RatesBoostAndUnplayableFilters(unittest.TestCase):
    """Each exported rate against the project's, the received filters' boost, and filters no device could
    play, on made-up FIIR channels sent to a first-generation unit as they are."""

    class Project:
        sample_rate = RATE
        gain_delay_in_filter = False

        def __init__(self, fiirs):
            """fiirs: per channel {rate: Fiir}; the stored spectrum is the project rate's."""
            self.channels = {}
            frequencies = np.linspace(0.0, RATE / 2.0, export.SPECTRUM_BINS)
            for number, per_rate in enumerate(fiirs):
                channel = Channel(number)
                channel.name = "channel %d" % (number + 1)
                channel.fiir = dict(per_rate)
                channel.filter_spectrum_db[RATE] = (20.0 * np.log10(np.abs(per_rate[RATE].frequency_response(
                    frequencies, RATE)))).astype(np.float32)
                self.channels[number] = channel

    @staticmethod
    def record(project):
        return {"channels": [{"index": c.number, "name": c.name, "gainDb": 0.0, "delayMs": 0.0}
                             for c in project.channels.values()],
                "filters": [{"output": c.output, "cell": c.output, "rate": rate, "taps": f.taps.tolist(),
                             "sections": f.sections.tolist()}
                            for c in project.channels.values() for rate, f in sorted(c.fiir.items())]}

    def test_a_rate_made_from_the_correction_unmoved_fails(self):
        right = {rate: correction_fiir(rate, bumps_db) for rate in (44100, 48000, 96000)}
        # The 48 kHz filter's taps played at 44.1 kHz: every correction 8 % lower in frequency.
        unmoved = dict(right)
        unmoved[44100] = right[48000]
        for row, fiirs, fails in (("every rate made from the correction moved to it", [right, right], False),
                                  ("the 44.1 kHz filter made from the 48 kHz correction unmoved", [right, unmoved],
                                   True)):
            project = self.Project(fiirs)
            lines, failures = rates.check_rates(project, self.record(project))
            with self.subTest(row=row):
                self.assertEqual([f.split(" at ")[0] for f in failures],
                                 ["channel 2's filter"] if fails else [], lines)
                worst = max(float(part.split(" Hz ")[1].split(" dB")[0]) for line in lines
                            for part in line.split(": ")[1].split(", "))
                report_row(row, "largest %.2f dB" % worst, "at most %.1f dB" % rates.TOLERANCE_DB, failures)

    def test_a_boost_past_the_limiter_fails(self):
        target = target_rule.AutoTarget(40.0, 18000.0)

        def boosted(extra_db):
            return lambda f: bumps_db(f) + extra_db(np.maximum(f, 1.0))

        rows = (("a correction within the limiter", boosted(lambda f: 0.0 * f), None),
                ("+15 dB at 20 to 24 Hz, below the target's low limit",
                 boosted(lambda f: 15.0 * np.exp(-0.5 * (np.log2(f / 22.0) / 0.12) ** 2)), "below its target's low"),
                ("+13 dB at 2 kHz, within the target's band",
                 boosted(lambda f: 13.0 * np.exp(-0.5 * (np.log2(f / 2000.0) / 0.2) ** 2)), "anywhere"))
        for row, magnitude, named in rows:
            project = self.Project([{RATE: correction_fiir(RATE, magnitude, 8192)}])
            lines, failures = boost.check_boost(project, self.record(project), {0: target})
            with self.subTest(row=row):
                self.assertEqual(bool(failures), named is not None, lines)
                if named is not None:
                    self.assertIn(named, failures[0])
                figures = [part.split(" (at most")[0] for part in lines[0].split(": ", 1)[1].split("; ")]
                report_row(row, "below the low limit %s, anywhere %s" % (figures[0].split(" Hz ")[1].split(" at")[0],
                                                                          figures[-1].split("anywhere ")[1]),
                           "outside %+.1f dB, anywhere %+.1f dB"
                           % (boost.OUTSIDE_TOLERANCE_DB, boost.LIMITER_CEILING_DB + boost.CEILING_MARGIN_DB),
                           failures)

    def test_a_non_finite_or_exploding_filter_is_named(self):
        # The project holds what the device received: the two compare equal, and neither can be played.
        def exploding(fiir):
            return Fiir(fiir.taps, [[-1.2, 0.5, 1e13, -1e13]])

        def unstable(fiir):
            return Fiir(fiir.taps, [[-2.0, 1.0001, 0.001, 0.0]])

        def not_finite(fiir):
            taps = fiir.taps.copy()
            taps[7] = np.nan
            return Fiir(taps, fiir.sections)

        right = {RATE: correction_fiir(RATE, bumps_db, 1024)}
        for row, spoil, named in (("a section with coefficients of 1e13", exploding, "coefficient of 1e+13"),
                                  ("a section whose poles leave the unit circle", unstable, "unstable IIR section 1"),
                                  ("a tap that is not a number", not_finite, "a non-finite tap")):
            project = self.Project([right, {RATE: spoil(right[RATE])}])
            record = self.record(project)
            with self.subTest(row=row):
                lines, failures = export.check_filters(project, record)
                self.assertEqual(len(failures), 1, failures)
                self.assertTrue(failures[0].startswith("output 2 (channel 2) received at 48000 Hz a filter with "),
                                failures)
                self.assertIn(named, failures[0])
                with self.assertRaises(ValueError) as raised:
                    received.played_project(project, record)
                self.assertIn("for channel 2 at 48000 Hz a filter with", str(raised.exception))
                own = received.project_filter_problems(project)
                self.assertTrue(own and all(p.startswith("the project holds for channel 2 at 48000 Hz") for p in own),
                                own)
                for check in (lambda: rates.check_rates(project, record),
                              lambda: boost.check_boost(project, record, {1: target_rule.AutoTarget(40.0, 18000.0)})):
                    self.assertEqual(check()[1], [])
                report_row(row, named, "named", failures)


def bump_db(centre, gain):
    """A bump of gain dB at centre Hz, a half octave wide, as a function of frequency in Hz."""
    return lambda f: gain * np.exp(-0.5 * ((np.log2(np.maximum(f, 1.0)) - np.log2(centre)) / 0.25) ** 2)


class FewSections(unittest.TestCase):
    """A device of few IIR sections: each FIIR departs from the FIR it models as far as its sections
    allow. The rates and the corrected response hold the design less that departure, as tightly as on a
    device with sections to spare; the departure itself is held to the conversion check's bound at
    that count. Made-up channels: the FIR the bumps' correction, the FIIR that correction with a
    departure of its own at each rate, sent to a first-generation unit as it is."""

    RATES = (44100, 48000)

    def project(self, sections_count, departures, firs=None):
        """One channel: per rate its FIR (the bumps' correction, or firs[rate]) and its FIIR (the FIR's
        magnitude with departures[rate] added, made for sections_count sections)."""
        firs = firs or {rate: bumps_db for rate in self.RATES}
        fiirs = {}
        for rate in self.RATES:
            modelled = correction_fiir(rate, lambda f, r=rate: firs[r](f) + departures[r](f))
            fiirs[rate] = Fiir(modelled.taps, np.zeros((sections_count, 4)))
        project = RatesBoostAndUnplayableFilters.Project([fiirs])
        for rate in self.RATES:
            project.channels[0].mixed_phase_fir[rate] = correction_fiir(rate, firs[rate]).taps
        return project

    def test_the_rates_hold_the_design_less_each_conversions_departure(self):
        # 1.2 dB up at 44.1 kHz and 0.4 dB down at 48 kHz near 200 Hz: 1.6 dB apart, what 8 sections allow.
        departing = {44100: bump_db(200.0, 1.2), 48000: bump_db(200.0, -0.4)}
        unmoved = {44100: lambda f: bumps_db(f * 48000.0 / 44100.0), 48000: bumps_db}
        for row, sections_count, departures, firs, fails in (
                ("8 sections, each FIIR departing from a right FIR", 8, departing, None, False),
                ("the same FIIRs made for 30 sections", 30, departing, None, True),
                ("8 sections, the 44.1 kHz FIR made from the 48 kHz correction unmoved", 8, departing, unmoved, True)):
            project = self.project(sections_count, departures, firs)
            lines, failures = rates.check_rates(project, RatesBoostAndUnplayableFilters.record(project))
            with self.subTest(row=row):
                self.assertEqual(bool(failures), fails, lines)
                report_row(row, lines[0].split(": ", 1)[1].split(" (")[0], "at most %.1f dB" % rates.TOLERANCE_DB,
                           failures)

    def test_what_the_device_plays_gets_the_departure_back_only_on_few_sections(self):
        departing = {rate: bump_db(100.0, -2.0) for rate in self.RATES}
        frequencies = np.linspace(0.0, RATE / 2.0, export.SPECTRUM_BINS)
        at_100 = int(np.argmin(np.abs(frequencies - 100.0)))
        for sections_count, given_back in ((8, True), (30, False)):
            project = self.project(sections_count, departing)
            played = received.played_project(project, RatesBoostAndUnplayableFilters.record(project))
            with self.subTest(sections=sections_count):
                got = played.channels[0].filter_spectrum_db[RATE][at_100]
                designed = bumps_db(100.0)
                self.assertAlmostEqual(got, designed if given_back else designed - 2.0, delta=0.05)

    def test_a_conversion_departing_beyond_its_bound_in_a_band_fails_and_is_named(self):
        # The application's own table. A dip a half octave wide at a band's centre reads nearly its
        # depth there and little in the next band: one of 0.9 of the band's bound stays within it, one
        # of 1.25 of it fails, named by that band.
        bounds = conversion_bounds.read(SOURCE)
        rows = []
        for count in (8, 10):
            for lowest, highest, bound in bounds.regions(count):
                centre = np.sqrt(max(lowest, 20.0) * min(highest, 6000.0))
                rows += [(count, centre, share * bound, sections.band_text(lowest, highest), share > 1.0)
                         for share in (0.9, 1.25)]
        rows.append((30, 60.0, 9.0, None, False))
        for count, centre, depth, band, fails in rows:
            project = self.project(count, {rate: bump_db(centre, -depth) for rate in self.RATES})
            project.channels[0].target = flat_target(20.0, 20000.0)
            lines, failures = sections.check_conversions(project, bounds)
            row = "%d sections, a dip of %.2f dB at %.0f Hz" % (count, depth, centre)
            with self.subTest(row=row):
                self.assertEqual(bool(lines), count < sections.sections_to_spare())
                if fails:
                    self.assertEqual(len(failures), len(self.RATES), lines)
                    self.assertTrue(all(band in f for f in failures), failures)
                else:
                    self.assertEqual(failures, [], lines)
                report_row(row, lines[0].split(": ", 1)[1] if lines else "not held",
                           band or "the usual bounds", failures)

    def test_a_departure_just_beyond_its_bound_is_named_and_one_just_within_is_not(self):
        # A FIIR a flat gain above a flat FIR departs that gain in every band, so the tightest band
        # decides; the allowance for the walk's own reading is all that lies between the two rows.
        bounds = conversion_bounds.read(SOURCE)
        tightest = min(bounds.regions(8), key=lambda region: region[2])
        for gain_db, fails in ((tightest[2] - 0.01, False), (tightest[2] + sections.READING_ALLOWANCE_DB + 0.01, True)):
            project = self.project(8, {rate: (lambda f, g=gain_db: g + 0.0 * f) for rate in self.RATES},
                                   {rate: (lambda f: 0.0 * f) for rate in self.RATES})
            project.channels[0].target = flat_target(20.0, 20000.0)
            lines, failures = sections.check_conversions(project, bounds)
            with self.subTest(gain_db=gain_db):
                self.assertEqual(bool(failures), fails, lines)
                self.assertTrue(all(sections.band_text(*tightest[:2]) in f for f in failures), failures)


class ConversionBoundsSource(unittest.TestCase):
    """The conversion check's bounds as the walk reads them from the application's sources: the table's
    rows in a text like the source's, and a text it cannot read named in a sentence, not a traceback."""

    TABLE = """
    static constexpr FromCount rows[] = {
        {20, {{2.00, 1.50, 1.50, 1.50}, 2.25}}, // the usual
        {10, {{3.25, 2.25, 2.25, 2.25}, 3.75}},  {0, {{9.00, 4.00, 3.00, 2.50}, 6.50}}};
    """

    def test_the_first_row_at_or_below_the_count_holds(self):
        bounds = conversion_bounds.read(SOURCE, self.TABLE)
        for count, octaves, bass in ((30, [2.0, 1.5, 1.5, 1.5], 2.25), (20, [2.0, 1.5, 1.5, 1.5], 2.25),
                                     (19, [3.25, 2.25, 2.25, 2.25], 3.75), (10, [3.25, 2.25, 2.25, 2.25], 3.75),
                                     (9, [9.0, 4.0, 3.0, 2.5], 6.5), (1, [9.0, 4.0, 3.0, 2.5], 6.5)):
            with self.subTest(sections=count):
                regions = bounds.regions(count)
                self.assertEqual([b for _, _, b in regions], [bass] + octaves + [bounds.upper_band_db])
                self.assertEqual([(lo, hi) for lo, hi, _ in regions],
                                 [(0.0, 40.0), (40.0, 80.0), (80.0, 160.0), (160.0, 320.0), (320.0, 700.0),
                                  (700.0, 16000.0)])

    def test_a_table_it_cannot_read_is_named(self):
        for row, text, named in (
                ("no table", "namespace x {}", "holds no table"),
                ("three octave bounds", "rows[] = {{0, {{2.0, 1.5, 1.5}, 2.25}}};", "3 octave bounds"),
                ("a row in another form", "rows[] = {{10, {2.0, 1.5, 1.5, 1.5, 2.25}}, {0, {{2.0, 1.5, 1.5, 1.5}, "
                 "2.25}}};", "where rows"),
                ("rows ascending", "rows[] = {{0, {{2.0, 1.5, 1.5, 1.5}, 2.25}}, {10, {{2.0, 1.5, 1.5, 1.5}, 2.25}}};",
                 "not descending to 0"),
                ("no row for 0 sections", "rows[] = {{10, {{2.0, 1.5, 1.5, 1.5}, 2.25}}};", "not descending to 0"),
                ("a bound of 0 dB", "rows[] = {{0, {{2.0, 0.0, 1.5, 1.5}, 2.25}}};", "not above 0 dB")):
            with self.subTest(row=row):
                with self.assertRaises(conversion_bounds.BoundsUnreadable) as raised:
                    conversion_bounds.read(SOURCE, text)
                self.assertIn(named, str(raised.exception))
                self.assertIn("FiirResponseCheckBounds.cpp", str(raised.exception))
        with self.assertRaises(conversion_bounds.BoundsUnreadable) as raised:
            conversion_bounds.read(os.path.join(SOURCE, "no-such-folder"))
        self.assertIn("cannot be read from", str(raised.exception))


class DualRateReach(unittest.TestCase):
    def test_the_corrected_response_gets_back_only_what_the_low_rate_taps_cannot_reach(self):
        # A filter whose 30 Hz resonance (a pole pair of radius 0.9995, some 40 ms to fall by 1/e)
        # rings past the 256 low-rate taps, sent as the device's own split cuts it: the pair loses
        # dBs around 30 Hz, which the corrected response gets back; the impulse response, which the
        # subwoofer's sum plays, stays the pair's.
        tables = export.DualRateTables(SOURCE)
        w = 2 * np.pi * 30.0 / RATE
        taps = np.zeros(760)
        taps[700] = 1.0
        fiir = Fiir(taps, [[-2 * 0.9995 * np.cos(w), 0.9995 ** 2, 0.002, 0.0]])
        channel = Channel(0)
        channel.name, channel.fiir[RATE] = "Resonant", fiir
        channel.filter_spectrum_db[RATE] = np.zeros(export.SPECTRUM_BINS, np.float32)
        project = FixtureProject()
        project.channels[0] = channel
        entry = export.split_like({"rate": RATE, "taps": [0.0] * 512, "lowTaps": [0.0] * 256,
                                   "highRateDelay": 700 - 100 + export.LOW_RATE_LAG}, fiir, tables)
        entry = dict(entry, output=0, taps=list(entry["taps"]), lowTaps=list(entry["lowTaps"]))
        record = {"channels": [{"index": 0, "gainDb": -2.0, "delayMs": 0.5}], "filters": [entry]}
        frequencies = np.linspace(0.0, RATE / 2.0, export.SPECTRUM_BINS)
        design_db = 20.0 * np.log10(np.abs(fiir.frequency_response(frequencies, RATE)))
        raw_db = 20.0 * np.log10(np.abs(export.received_response(entry, frequencies, tables)))
        band = (frequencies >= 20.0) & (frequencies <= 2000.0)
        self.assertGreater(float(np.max(np.abs(raw_db - design_db)[band])), 1.0)
        played = received.played_project(project, record, tables).channels[0]
        np.testing.assert_allclose(played.filter_spectrum_db[RATE][band], design_db[band], atol=0.01)
        self.assertEqual((played.gain_db, played.delay_ms), (-2.0, 0.5))
        expected = export.received_response(entry, frequencies[band], tables)
        impulse = played.filter_impulse[RATE]
        got = np.fft.rfft(impulse, 2 * (export.SPECTRUM_BINS - 1))[band]
        np.testing.assert_allclose(got, expected, atol=2e-3 * float(np.max(np.abs(expected))))


# The walk's dual-rate device: cells at 44.1, 48, 88.2 and 96 kHz; the document carries the rates the
# application designs at, 88.2 kHz among none of them (the library resamples the 96 kHz response).
DUAL_RATE_CONFIG = os.path.join(SOURCE, "tools", "endpoint-sim", "example-5.1-dual-rate-96k.txtpb")
DUAL_RATE_RATES = (44100, 48000, 96000)
DUAL_RATE_DEVICE_RATES = (44100, 48000, 88200, 96000)
DESIGN_LATENCY = 700  # samples before a designed filter's peak (its mixed-phase part)


def dual_rate_channel(number, seed):
    """A channel whose made-up FIIR (the same coefficients at each of the document's rates) peaks
    DESIGN_LATENCY samples in, as a designed filter does."""
    channel = fiir_channel(number, seed)
    fiir = channel.fiir[RATE]
    delayed = Fiir(np.concatenate([np.zeros(DESIGN_LATENCY, np.float32), fiir.taps.astype(np.float32)]),
                   fiir.sections.astype(np.float32))
    channel.fiir = {rate: delayed for rate in DUAL_RATE_RATES}
    frequencies = np.linspace(0.0, RATE / 2.0, export.SPECTRUM_BINS)
    channel.filter_spectrum_db[RATE] = (20.0 * np.log10(np.abs(delayed.frequency_response(frequencies, RATE)))
                                        ).astype(np.float32)
    return channel


@unittest.skipUnless(FILTERSET_BLOCKS, "needs the filterset-blocks program")
class DualRateExportContent(unittest.TestCase):
    """What the endpoint simulator's dual-rate device (the walk's configuration) records of the
    library's download of three channels, as sent and spoilt."""

    @classmethod
    def setUpClass(cls):
        cls.project = ExportContent.Project()
        cls.project.channels = {c: dual_rate_channel(c, 20 + c) for c in range(3)}
        cls.record = split_record.received_record(FILTERSET_BLOCKS, DUAL_RATE_CONFIG,
                                                  list(cls.project.channels.values()))
        cls.tables = export.DualRateTables(SOURCE)

    def fresh_record(self):
        return json.loads(json.dumps(self.record))

    def check(self, record):
        lines, failures = export.check_gains_and_delays(self.project, record)
        filter_lines, filter_failures = export.check_filters(self.project, record, self.tables)
        return lines + filter_lines, failures + filter_failures

    @staticmethod
    def cell(record, output, rate):
        return next(f for f in record["filters"] if f["output"] == output and f["rate"] == rate)

    def test_the_download_as_sent_passes(self):
        lines, failures = self.check(self.fresh_record())
        self.assertEqual(failures, [], lines)
        dual = [line for line in lines if "dual-rate" in line]
        self.assertEqual(len(dual), 3 * len(DUAL_RATE_DEVICE_RATES), lines)

    def test_a_pair_played_inverted_fails(self):
        # The project unchanged, the device given its pair with every tap negated: the magnitudes match.
        record = self.fresh_record()
        cell = self.cell(record, 2, RATE)
        cell["taps"] = [-t for t in cell["taps"]]
        cell["lowTaps"] = [-t for t in cell["lowTaps"]]
        lines, failures = self.check(record)
        self.assertEqual(len(failures), 1, failures)
        self.assertTrue(failures[0].startswith("output 3 (channel 3) received at %d Hz a filter whose complex" % RATE),
                        failures)
        self.assertIn("it is that filter inverted", failures[0])
        report_row("dual-rate pair played inverted", failures[0].split(" by ")[1].split(" against")[0]
                   + " complex difference", "at most %+.0f dB" % export.PHASE_TOLERANCE_DB, failures)

    def test_a_resampled_pair_a_sample_late_fails(self):
        # At 88.2 kHz, which the document does not carry: the high-rate taps one sample behind their
        # place, the magnitudes nearly the same.
        record = self.fresh_record()
        self.cell(record, 2, 88200)["highRateDelay"] += 1
        lines, failures = self.check(record)
        self.assertEqual(len(failures), 1, failures)
        self.assertTrue(failures[0].startswith("output 3 (channel 3) received at 88200 Hz a filter whose complex"),
                        failures)
        self.assertIn("channel 3's 96000 Hz filter resampled", failures[0])
        report_row("dual-rate 88.2 kHz high-rate delay a sample late", failures[0].split(" by ")[1].split(" against")[0]
                   + " complex difference", "at most %+.0f dB" % export.PHASE_TOLERANCE_DB, failures)

    def test_spoilt_records_fail(self):
        def swapped(record):
            first, second = self.cell(record, 0, RATE), self.cell(record, 1, RATE)
            first["output"], second["output"] = 1, 0
            return "output 1 received at %d Hz a dual-rate pair" % RATE, "it is channel 2's filter"

        def replaced(record):
            target, source = self.cell(record, 2, RATE), self.cell(record, 0, RATE)
            for key in ("taps", "lowTaps", "highRateDelay"):
                target[key] = source[key]
            return "output 3 received at %d Hz a dual-rate pair" % RATE, "it is channel 1's filter"

        def delay_without_lag(record):
            cell = self.cell(record, 1, RATE)
            cell["highRateDelay"] -= export.LOW_RATE_LAG
            return "output 2 received at %d Hz a dual-rate pair" % RATE, "from the pair channel 2's filter"

        def high_band_lost(record):
            # The stretch held at 86, three quarters of 512 taps less the low-rate branch's lag, far
            # before the filter's peak: a pair that is the filter's split as cut, but without its
            # high band.
            cell = self.cell(record, 0, 44100)
            cell["highRateDelay"] = 3 * len(cell["taps"]) // 4
            cell["taps"] = export.split_like(cell, self.project.channels[0].fiir[44100], self.tables)["taps"].tolist()
            return "output 1 received at 44100 Hz a dual-rate pair that adds up to", "from channel 1's filter"

        def not_resampled(record):
            # The 88.2 kHz cell given the 96 kHz pair as it is: the filter 9 % high in frequency.
            target, source = self.cell(record, 1, 88200), self.cell(record, 1, 96000)
            target["taps"] = source["taps"][:len(target["taps"])]
            target["lowTaps"] = source["lowTaps"][:len(target["lowTaps"])]
            target["highRateDelay"] = source["highRateDelay"]
            return "output 2 received at 88200 Hz a dual-rate pair", "channel 2's 96000 Hz filter resampled"

        for row, change in (("dual-rate cells of two outputs swapped", swapped),
                            ("dual-rate cell with another's filter", replaced),
                            ("dual-rate high-rate delay without lag", delay_without_lag),
                            ("dual-rate stretch missing the high band", high_band_lost),
                            ("dual-rate 88.2 kHz cell given the 96 kHz pair", not_resampled)):
            record = self.fresh_record()
            named, reason = change(record)
            lines, failures = self.check(record)
            with self.subTest(row=row):
                failure = next((f for f in failures if f.startswith(named)), None)
                self.assertIsNotNone(failure, failures)
                self.assertIn(reason, failure)
                figure = failure.split(" away")[0].split(" ")[-2] + " dB off"
                threshold = failure.split("more than ")[1].split(";")[0]
                report_row(row, figure, threshold, failures)


if __name__ == "__main__":
    unittest.main()
