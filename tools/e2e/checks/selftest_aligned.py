"""Self-test rows of the aligned results' check (run by selftest.py): takes that are Gaussian pulses,
band-limited far below the converter's cut-off, so that a pulse moved by a fraction of a sample is
the same pulse at another instant, and every right result follows in closed form."""

import unittest

import numpy as np

from checks import aligned, alignment
from checks.project import Channel

RATE = 48000
LENGTH = 24000
BINS = 24001


def pulse(at, width, count=LENGTH):
    """A Gaussian pulse of standard deviation width samples centred on the instant at."""
    return np.exp(-(np.arange(count) - at) ** 2 / (2.0 * width ** 2))


class AlignedProject:
    """Left (a full-range channel, pulses 2 samples wide) and Sub (a subwoofer, 20 samples wide), each
    with takes at positions 1 to 3: the pulse at sample 100, twice it `later` samples later and half
    of it `earlier` samples earlier. The rule moves them by -later and +earlier: Left's by -2.25 and
    +1.5 samples (whole upsampled samples at 48 kHz), Sub's by -7 and +7 (its takes are not
    upsampled). The mean response is then 3.5 / 3 of the pulse at 100. The filter's impulse response
    is 0.5 one sample late, so each corrected response is half its aligned take one sample later,
    moved by the delay calibration: Left arrives at 1000 + 6 samples (0.125 ms), Sub at 1010, so
    Sub's corrected responses move by 4 samples."""

    SCALES = (1.0, 2.0, 0.5)

    def __init__(self, rate=RATE, later=2.25):
        self.sample_rate = rate
        self.channels = {}
        length = alignment.average_length(rate)
        impulse = np.zeros(2 * (BINS - 1))
        impulse[1] = 0.5
        for number, name, subwoofer, width, later, earlier, delay_ms, bulk, shift in (
                (0, "Left", False, 2.0, later, 1.5, 6000.0 / rate, 1000, 0),
                (1, "Sub", True, 20.0, 7.0, 7.0, 0.0, 1010, 4)):
            channel = Channel(number)
            channel.name = name
            channel.subwoofer = subwoofer
            channel.delay_ms = delay_ms
            channel.filter_impulse[rate] = impulse.astype(np.float32)
            for position, (scale, at) in enumerate(zip(self.SCALES, (100.0, 100.0 + later, 100.0 - earlier))):
                channel.responses.append((position, scale * pulse(at, width), bulk, 1.0))
                channel.corrected[position] = (0.5 * scale * pulse(101.0 + shift, width, length)).astype(np.float32)
            channel.avg_impulse = (np.mean(self.SCALES) * pulse(100.0, width, length)).astype(np.float32)
            channel.avg_corrected_impulse = (0.5 * np.mean(self.SCALES) * pulse(101.0 + shift, width, length)).astype(
                np.float32)
            self.channels[number] = channel


def mean_of(pulses, width, rate=RATE):
    length = alignment.average_length(rate)
    return np.mean([scale * pulse(at, width, length) for scale, at in pulses], axis=0).astype(np.float32)


class AlignedResults(unittest.TestCase):
    def test_the_converter_meets_the_pulse_at_its_upsampled_instants(self):
        for factor in (4, 2):
            with self.subTest(factor=factor):
                converter = alignment.KaiserSincConverter(factor)
                up = converter.up(pulse(100.0, 2.0), LENGTH * factor)
                exact = np.exp(-(np.arange(LENGTH * factor) / float(factor) - 100.0) ** 2 / 8.0)
                self.assertLess(np.max(np.abs(up - exact)), 1e-4)
                back = converter.down(up, LENGTH)
                self.assertLess(np.max(np.abs(back - pulse(100.0, 2.0))), 2e-4)

    def test_the_rates_upsampled_4_and_2_times(self):
        # At 96 kHz the takes are upsampled twice only: Left's take 2.5 samples late moves by 5 steps.
        for rate, later, shifts, rounded_at in ((44100, 2.25, "-2.25, 1.5", 100.25), (96000, 2.5, "-2.5, 1.5", 99.5)):
            for row, rounded in (("as made", None), ("whole-sample shifts", (rounded_at, 100.5))):
                project = AlignedProject(rate, later)
                if rounded is not None:
                    project.channels[0].avg_impulse = mean_of(((1.0, 100.0), (2.0, rounded[0]), (0.5, rounded[1])),
                                                              2.0, rate)
                lines, failures = aligned.check_aligned(project)
                with self.subTest(rate=rate, row=row):
                    self.assertIn("Left: shifts %s samples" % shifts, lines[0])
                    if rounded is None:
                        self.assertEqual(failures, [], lines)
                    else:
                        self.assertEqual(len(failures), 1, failures)
                        self.assertIn("it is what the shifts rounded to whole samples gives", failures[0])

    def test_the_closed_forms_pass_and_each_wrong_result_fails(self):
        def left(change):
            return lambda project: change(project.channels[0])

        def sub(change):
            return lambda project: change(project.channels[1])

        def set_mean(pulses, width):
            def change(channel):
                channel.avg_impulse = mean_of(pulses, width)
            return change

        def set_corrected(position, scale, at, width):
            def change(channel):
                channel.corrected[position] = (0.5 * scale * pulse(at, width, alignment.average_length(RATE))).astype(
                    np.float32)
            return change

        def set_averaged_corrected(pulses, width):
            def change(channel):
                channel.avg_corrected_impulse = 0.5 * mean_of(pulses, width)
            return change

        rows = (("as made", None, None),
                ("Left's mean with position 3 left out", left(set_mean(((1.0, 100.0), (2.0, 100.0)), 2.0)),
                 "position 3 left out"),
                ("Left's mean with whole-sample shifts",
                 left(set_mean(((1.0, 100.0), (2.0, 100.25), (0.5, 100.5)), 2.0)),
                 "the shifts rounded to whole samples"),
                ("Left's mean with the shifts reversed", left(set_mean(((1.0, 100.0), (2.0, 104.5), (0.5, 97.0)), 2.0)),
                 "the shifts the wrong way round"),
                ("Left's mean of the takes unaligned", left(set_mean(((1.0, 100.0), (2.0, 102.25), (0.5, 98.5)), 2.0)),
                 "the takes unaligned"),
                ("Sub's mean with the shifts reversed", sub(set_mean(((1.0, 100.0), (2.0, 114.0), (0.5, 86.0)), 20.0)),
                 "the shifts the wrong way round"),
                ("Left's corrected response at 2 unaligned", left(set_corrected(1, 2.0, 103.25, 2.0)),
                 "the take unaligned"),
                ("Left's corrected response at 3 moved 2 samples", left(set_corrected(2, 0.5, 101.5, 2.0)),
                 "the shifts rounded to whole samples"),
                ("Sub's corrected response at 1 not moved", sub(set_corrected(0, 1.0, 101.0, 20.0)),
                 "no move by the delay calibration (4 samples)"),
                ("Left's averaged corrected without position 2",
                 left(set_averaged_corrected(((1.0, 101.0), (0.5, 101.0)), 2.0)), "position 2 left out"),
                ("Sub's averaged corrected not moved", sub(set_averaged_corrected(((3.5 / 3.0, 101.0),), 20.0)),
                 "no move by the delay calibration (4 samples)"))
        for row, change, named in rows:
            project = AlignedProject()
            if change is not None:
                change(project)
            lines, failures = aligned.check_aligned(project)
            with self.subTest(row=row):
                if named is None:
                    self.assertEqual(failures, [], lines)
                    self.assertIn("Left: shifts -2.25, 1.5 samples", lines[0])
                    self.assertIn("Sub: shifts -7, 7 samples", lines[1])
                else:
                    self.assertEqual(len(failures), 1, failures)
                    self.assertIn("it is what %s gives" % named, failures[0])
                print("%-50s %-58s %s" % ("aligned results: " + row, failures[0][:58] if failures else lines[0][:58],
                                          "fails" if failures else "passes"))
