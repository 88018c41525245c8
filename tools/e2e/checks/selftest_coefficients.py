"""Self-test rows of the export check's FIIR cells (run by selftest.py): filters whose sections ring
below a low corner, as the design's do, at every rate the design makes FIIR filters for, recorded as
the simulators write a record (every number with 9 significant digits); and the same records with
one coefficient off."""

import unittest

import numpy as np
from scipy import signal

from checks import export
from checks.project import Channel, Fiir
from checks.selftest_document import print_row

DESIGN_RATES = (44100, 48000, 88200, 96000)
# The most the FIR-to-FIIR conversion leaves of a pole's radius.
LARGEST_RADIUS = 0.9999


def low_corner_fiir(rate, sections, corner_hz, seed=1):
    """A FIIR of 64 taps and the given number of sections: complex poles from the corner up to four
    times it at the largest radius the conversion keeps, small residues of random phase (so that the
    sections partly cancel), the direct term last; as 32-bit floats."""
    generator = np.random.default_rng(seed)
    taps = np.concatenate([[1.0], generator.normal(0.0, 0.01, 63)])
    rows = []
    for k in range(sections - 1):
        angle = 2.0 * np.pi * corner_hz * (1.0 + 3.0 * k / max(sections - 2, 1)) / rate
        pole = LARGEST_RADIUS * np.exp(1j * angle)
        residue = 1e-4 * (generator.normal() + 1j * generator.normal())
        rows.append([-2.0 * pole.real, abs(pole) ** 2, 2.0 * residue.real, -2.0 * (residue * np.conj(pole)).real])
    rows.append([0.0, 0.0, 1e-5, 0.0])
    return Fiir(np.float32(taps), np.float32(rows))


def stored_spectrum_db(fiir, rate):
    """The FIIR's spectrum as the application stores it: its one-second response run in single
    precision (each section by scipy's transposed direct form II in float32), in dB on SPECTRUM_BINS
    bins."""
    delayed = np.zeros(rate - len(fiir.taps), np.float32)
    delayed[0] = 1.0
    response = np.zeros(rate, np.float32)
    response[:len(fiir.taps)] = fiir.taps
    for a1, a2, b0, b1 in fiir.sections:
        response[len(fiir.taps):] += signal.lfilter(np.float32([b0, b1]), np.float32([1.0, a1, a2]), delayed)
    spectrum = np.fft.rfft(response.astype(np.float64), 2 * (export.SPECTRUM_BINS - 1))
    return (20.0 * np.log10(np.maximum(np.abs(spectrum), 1e-15))).astype(np.float32)


class OneChannelProject:
    """A project at the rate of its one channel's FIIR, its spectrum stored as the application stores
    it."""
    gain_delay_in_filter = False

    def __init__(self, rate, fiir):
        self.sample_rate = rate
        channel = Channel(0)
        channel.fiir[rate] = fiir
        channel.filter_spectrum_db[rate] = stored_spectrum_db(fiir, rate)
        self.channels = {0: channel}


def written_record(project):
    """What a first-generation simulator records of an export of the project done right, as its record
    reads back: every number printed with 9 significant digits."""
    channel = project.channels[0]
    rate, fiir = next(iter(channel.fiir.items()))
    return {"slot": 0, "name": "set",
            "channels": [{"index": 0, "name": channel.name, "gainDb": 0.0, "delayMs": 0.0}],
            "filters": [{"output": 0, "cell": 0, "rate": rate, "taps": [float("%.9g" % v) for v in fiir.taps],
                         "sections": [[float("%.9g" % v) for v in section] for section in fiir.sections]}]}


class ExportedCoefficients(unittest.TestCase):
    def check(self, project, record):
        return export.check_filters(project, record)

    def test_a_filter_sent_as_it_is_passes_at_every_design_rate_and_section_count(self):
        # Read as doubles, the record's decimals lie up to half a unit of their ninth digit off the
        # floats the device holds, which the poles near z = 1 turn into 0.2 to 0.4 dB at 88.2 and
        # 96 kHz on these filters: the check must read them as floats. And the stored spectrum, run in
        # single precision, lies up to 0.49 dB off the FIIR: the check must hold what was sent.
        rows = [(rate, 30, 15.0) for rate in DESIGN_RATES] + [(96000, 2, 15.0), (96000, 128, 15.0),
                                                               (96000, 30, 40.0)]
        for rate, sections, corner in rows:
            project = OneChannelProject(rate, low_corner_fiir(rate, sections, corner))
            record = written_record(project)
            frequencies = np.linspace(0.0, rate / 2.0, export.SPECTRUM_BINS)
            as_doubles = Fiir(record["filters"][0]["taps"], record["filters"][0]["sections"])
            read_as_doubles, _ = export.largest_deviation(
                export._level_db(as_doubles.frequency_response(frequencies, rate)),
                export._level_db(project.channels[0].fiir[rate].frequency_response(frequencies, rate)), frequencies)
            lines, failures = self.check(project, record)
            row = "%d Hz, %d sections, poles from %.0f Hz" % (rate, sections, corner)
            with self.subTest(row=row):
                self.assertEqual(failures, [], lines)
                self.assertIn("coefficients channel 1's as 32-bit floats", lines[0])
                print_row(row, "decimals read as doubles %.3f dB off" % read_as_doubles, failures)
        self.assertGreater(read_as_doubles, export.FIIR_TOLERANCE_DB)
        # A device of more sections than the filter runs the ones after its last as nothing.
        record = written_record(project)
        record["filters"][0]["sections"] += [[0.0, 0.0, 0.0, 0.0]] * 2
        lines, failures = self.check(project, record)
        self.assertEqual(failures, [], lines)

    def test_a_coefficient_off_or_a_section_left_out_fails(self):
        rate = 96000
        project = OneChannelProject(rate, low_corner_fiir(rate, 30, 15.0))

        def tap_off(entry):
            entry["taps"][17] += 1e-4
            return "1 of 184 coefficients other than its filter's, the largest tap 18 by +0.0001"

        def one_float_step(entry):
            # The direct term's gain, whose step of 1e-12 no response shows.
            b0 = np.float32(entry["sections"][29][2])
            entry["sections"][29][2] = float(np.nextafter(b0, np.float32(1.0)))
            return "the largest section 30's b0 by"

        def section_zeroed(entry):
            entry["sections"][10] = [0.0, 0.0, 0.0, 0.0]
            return "output 1"

        def section_dropped(entry):
            del entry["sections"][10]
            return "output 1"

        for row, change in (("one tap off by 1e-4", tap_off), ("one b0 a float step off", one_float_step),
                            ("one section sent as zeros", section_zeroed), ("one section left out", section_dropped)):
            record = written_record(project)
            named = change(record["filters"][0])
            lines, failures = self.check(project, record)
            with self.subTest(row=row):
                self.assertEqual(len(failures), 1, failures)
                self.assertIn(named, failures[0])
                print_row(row, failures[0].split(" a filter ")[1][:58], failures)
