"""Self-test rows of the delay rule's check (run by selftest.py): made-up projects of unit impulses
whose onsets, and so whose delays, follow in closed form."""

import unittest

import numpy as np

from checks import delay_rule
from checks.project import Channel

RATE = 48000


def impulses(*arrivals):
    """A take of unit impulses: (sample, amplitude) each."""
    take = np.zeros(24000)
    for at, amplitude in arrivals:
        take[at] += amplitude
    return take


class DelayRuleProject:
    """Channels (take, bulk delay, subwoofer, stored delay in ms) measured at the main position with a
    filter of one unit tap, so that each corrected response is its take."""

    def __init__(self, channels):
        self.sample_rate = RATE
        self.channels = {}
        for number, (take, bulk, subwoofer, delay_ms) in enumerate(channels):
            channel = Channel(number)
            channel.subwoofer = subwoofer
            channel.responses = [(0, take, bulk, 1.0)]
            channel.filter_impulse[RATE] = np.array([1.0], np.float32)
            channel.delay_ms = delay_ms
            self.channels[number] = channel


class DelayRule(unittest.TestCase):
    def test_right_delays_pass_and_each_wrong_one_is_named(self):
        # The calibration's worked example: bulk delays of 100 and 120 samples with onsets at 10 and 5
        # give totals of 110 and 125, so 0.3125 ms and 0 ms. A subwoofer whose sound arrives at sample
        # 400 after a precursor a fifth as strong 200 samples earlier: its 3 % onset lies at the
        # precursor, and its crossover band correlates best with the full-range channel's at the main
        # arrival, where the rule moves it. Against the full-range channel's total of 1100 samples it
        # waits 700 samples (14.583 ms); timed by the precursor 899 (18.729 ms).
        example = [(impulses((10, 1.0)), 100, False), (impulses((5, 1.0)), 120, False)]
        precursor = [(impulses((100, 1.0)), 1000, False), (impulses((200, 0.2), (400, 1.0)), 0, True)]
        last = [(impulses((100, 1.0)), 0, False), precursor[1]]

        def project(channels, delays):
            return DelayRuleProject([c + (d,) for c, d in zip(channels, delays)])

        rows = (("the worked example", project(example, [0.3125, 0.0]), None),
                ("the worked example, the first channel 0.6 ms late", project(example, [0.9125, 0.0]), "channel 1"),
                ("the earliest channel at 0 ms", project(example, [0.0, -0.3125]), "the full-range channels'"),
                ("a subwoofer moved to its main arrival", project(precursor, [0.0, 700 / 48.0]), None),
                ("a subwoofer timed by its precursor", project(precursor, [0.0, 899 / 48.0]), "channel 2"),
                ("a subwoofer 0.6 ms early", project(precursor, [0.0, 700 / 48.0 + 0.6]), "channel 2"),
                # Arriving last, the subwoofer taken 29 samples early takes every other delay down with it.
                ("a subwoofer arriving last", project(last, [300 / 48.0, 0.0]), None),
                ("a subwoofer arriving last, 0.6 ms early", project(last, [271 / 48.0, 0.0]), "channel 2"))
        for row, made, named in rows:
            lines, failures = delay_rule.check_delay_rule(made)
            with self.subTest(row=row):
                self.assertEqual(len(lines), 3, lines)
                if named is None:
                    self.assertEqual(failures, [], lines)
                else:
                    self.assertTrue(failures and failures[0].startswith(named), failures)
            print("%-50s %-58s %s" % ("delay rule: " + row, (failures or lines)[-1][:58],
                                      "fails" if failures else "passes"))

    def test_the_subwoofers_onsets(self):
        project = DelayRuleProject([(impulses((100, 1.0)), 1000, False, 0.0),
                                    (impulses((200, 0.2), (400, 1.0)), 0, True, 0.0)])
        rule = delay_rule.rule_delays(project)
        self.assertEqual(rule[0][1], 100)
        _, onset, first = rule[1]
        self.assertIn(first, (200, 201, 202), "the 3 % onset at the precursor")
        self.assertIn(onset, (399, 400, 401), "the correlation's peak at the main arrival")
        # Without a full-range channel to correlate with the 3 % onset stays.
        alone = DelayRuleProject([(impulses((200, 0.2), (400, 1.0)), 0, True, 0.0),
                                  (impulses((200, 0.2), (400, 1.0)), 0, True, 0.0)])
        self.assertEqual(delay_rule.rule_delays(alone)[0][1], first)
