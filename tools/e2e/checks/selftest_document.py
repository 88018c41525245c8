"""Self-test rows of the filter-set document check and the stored results' check (run by selftest.py):
made-up projects whose right values follow in closed form, and one wrong value each."""

import os
import tempfile
import unittest
import xml.etree.ElementTree as ET

import numpy as np

from checks import document, stored
from checks.project import Channel, Fiir, Target

RATE = 48000
BINS = 24001


def target_from(breakpoints, low, high):
    points = "".join("<item><freq>%g</freq><gain>%g</gain></item>" % p for p in breakpoints)
    return Target(ET.fromstring(
        "<t><tgtBreakPoints>%s</tgtBreakPoints><HPSlopeOn>0</HPSlopeOn><LPSlopeOn>0</LPSlopeOn><f_HP>0</f_HP>"
        "<f_LP>0</f_LP><HPorder>4</HPorder><LPorder>4</LPorder><lowLimitHz>%g</lowLimitHz>"
        "<highLimitHz>%g</highLimitHz></t>" % (points, low, high)))


def print_row(row, figure, failures):
    print("%-50s %-58s %s" % (row, figure, "fails" if failures else "passes"))


class DocumentProject:
    """Two channels on outputs 3 and 5 (0-based 2 and 4), a subwoofer on the second, filters at 48 kHz
    (mixed phase: taps 0.5 at tap 100; minimum phase: -0.25 at tap 7, with one section) exported at
    48 and 96 kHz, the design rate of 96 kHz being 96 kHz (a gain and latency text), and at 192 kHz
    (designed at 96 kHz: "SubSampled=2;"). Corrected spectra rising 0.0201 dB per bin (a
    line, which the smoothing keeps) through 0 dB at 200 Hz: the full-range channel (first breakpoint
    200 Hz 0 dB, low limit 20 Hz) lies 3 dB below it from 50.75 Hz down, so at 50 Hz; the subwoofer's
    falls as steeply from 0 dB at its last breakpoint of 80 Hz, 3 dB down from 229.25 Hz, so at 230 Hz."""

    def __init__(self):
        self.title = "Room one"
        self.channel_count = 3
        self.sample_rate = RATE
        self.filter_creation_date = "05-03-2017"
        self.filter_creation_time = "10:11:12"
        self.filter_sample_rates = [48000, 96000, 192000]
        self.gain_delay_in_filter = False
        self.channels = {}
        bins = np.arange(BINS, dtype=np.float64)
        for number, output, subwoofer in ((0, 2, False), (1, 4, True)):
            channel = Channel(number)
            channel.name = "Sub" if subwoofer else "Left"
            channel.output = output
            channel.subwoofer = subwoofer
            channel.gain_db = -3.25 if subwoofer else 1.5
            channel.delay_ms = 0.123456789
            if subwoofer:
                channel.target = target_from([(20, 0.5), (80, 0.0)], 20.0, 300.0)
                channel.avg_corrected_spectrum_db = (-0.0201 * (bins - 80)).astype(np.float32)
            else:
                channel.target = target_from([(200, 0.0), (2000, -1.0)], 20.0, 20000.0)
                channel.avg_corrected_spectrum_db = (0.0201 * (bins - 200)).astype(np.float32)
            mixed = np.zeros(1000)
            mixed[100] = 0.5
            minimum = np.zeros(1000)
            minimum[7] = -0.25
            for rate in (48000, 96000):
                channel.fiir[rate] = Fiir(mixed, [])
                channel.min_phase_fiir[rate] = Fiir(minimum, np.float32([[-0.5, 0.25, 0.125, 1.5e-07]]))
            spectrum = np.full(BINS, -6.0, np.float32)
            spectrum[1000] = 2.5 + number
            channel.filter_spectrum_db[RATE] = spectrum
            self.channels[number] = channel
        # The third channel has no filters: counted, not written.
        self.channels[2] = Channel(2)
        self.channels[2].output = 5


def number_list(values):
    return "[" + "".join("%.9g " % v for v in values) + "]"


def write_document(project, first_channel_number=0):
    """The document as the writer's rules make it, for the made-up project."""
    root = ET.Element("Ovrin", {"xmlns": "urn:example"})
    mera = ET.SubElement(root, "Mera")
    for key, value in (("ChannelCount", str(project.channel_count)), ("CreationDate", project.filter_creation_date),
                       ("CreationTime", project.filter_creation_time), ("FileName", project.title + ".filter"),
                       ("NumberRepresentation", "FloatingPoint"), ("ProjectName", project.title),
                       ("Technology", "Velumo"), ("Creator", "MOBK_Halvex"), ("CreatorVersion", "1.2.5.8538")):
        mera.set(key, value)
    crossovers = {0: "50", 1: "230"}
    for number in (0, 1):
        channel = project.channels[number]
        element = ET.SubElement(mera, "Channel")
        element.set("Name", channel.name)
        element.set("Number", str(channel.output + first_channel_number + 1 - 2))
        element.set("GaindB", "%g" % np.float32(channel.gain_db))
        element.set("Delayms", "%g" % np.float32(channel.delay_ms))
        element.set("Subwoofer", "1" if channel.subwoofer else "0")
        element.set("xoverFreq", crossovers[number])
        element.set("MaxFilterGaindB", "%g" % (2.5 + number))
        for rate in project.filter_sample_rates:
            design = min(rate, 96000)
            for flag, fiir, extra in ((0, channel.fiir[design], "Gain=0.500000;Delay=100"),
                                      (1, channel.min_phase_fiir[design], "Gain=-0.250000;Delay=7")):
                coefficients = ET.SubElement(element, "Coefficients", {"Topology": "FIIR", "Fs": str(rate),
                                                                       "MinPhase": str(flag)})
                ET.SubElement(coefficients, "Extra").text = "SubSampled=2;" if rate == 192000 else extra
                fir = ET.SubElement(coefficients, "FIR", {"NbrOfTaps": str(len(fiir.taps))})
                ET.SubElement(fir, "taps").text = number_list(fiir.taps)
                iir = ET.SubElement(coefficients, "IIR")
                for section in fiir.sections:
                    ET.SubElement(iir, "section").text = number_list(section)
                iir.set("NbrOfSections", str(len(fiir.sections)))
    return root


class FilterSetDocument(unittest.TestCase):
    def test_the_estimate_finds_a_scaled_impulse_and_its_sign(self):
        for scale, at in ((0.5, 100), (-0.25, 7), (2.0, 0)):
            taps = np.zeros(1000)
            taps[at] = scale
            gain, delay = document.estimate_gain_delay(taps)
            with self.subTest(scale=scale):
                self.assertAlmostEqual(gain, scale, places=9)
                self.assertEqual(delay, at)
        self.assertEqual(document.estimate_gain_delay(np.ones(4)), (0.0, 0))

    def test_the_crossover_walk_meets_its_closed_forms(self):
        project = DocumentProject()
        self.assertEqual(document.crossover_hz(project.channels[0], RATE)[0], 50)
        self.assertEqual(document.crossover_hz(project.channels[1], RATE)[0], 230)
        project.channels[0].target = target_from([(200, 0.0)], 60.0, 20000.0)
        self.assertIsNone(document.crossover_hz(project.channels[0], RATE)[0])

    def check(self, root, project, title="Room one"):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "export.xml")
            ET.ElementTree(root).write(path, encoding="UTF-8", xml_declaration=True)
            return document.check(path, project, title=title)

    def test_the_written_document_passes_and_each_wrong_value_fails(self):
        def attribute(path, key, value):
            def change(root):
                root.find(path).set(key, value)
            return change

        def text(path, value):
            def change(root):
                root.find(path).text = value
            return change

        def drop_min_phase(root):
            channel = root.find("Mera/Channel")
            channel.remove(channel.findall("Coefficients")[1])

        first_taps = "Mera/Channel/Coefficients/FIR/taps"
        rows = (("as written", None, None),
                ("a number counted from output 1", attribute("Mera/Channel", "Number", "3"), "Number"),
                ("a delay of 6 digits lost", attribute("Mera/Channel", "Delayms", "0.12"), "Delayms"),
                ("the subwoofer flag off", attribute("Mera/Channel[2]", "Subwoofer", "0"), "Subwoofer"),
                ("the crossover 5 Hz off", attribute("Mera/Channel", "xoverFreq", "55"), "crossover"),
                ("no crossover", lambda r: r.find("Mera/Channel[2]").attrib.pop("xoverFreq"), "no crossover"),
                ("the largest gain of another rate", attribute("Mera/Channel", "MaxFilterGaindB", "3"),
                 "MaxFilterGaindB"),
                ("the latency a tap late", text("Mera/Channel/Coefficients/Extra", "Gain=0.500000;Delay=101"),
                 "latency"),
                ("the gain inverted", text("Mera/Channel/Coefficients/Extra", "Gain=-0.500000;Delay=100"), "latency"),
                ("no sub-sampling text at 192 kHz", text("Mera/Channel/Coefficients[5]/Extra",
                                                         "Gain=0.500000;Delay=100"), "Extra"),
                ("the minimum-phase set left out", drop_min_phase, "coefficient sets"),
                ("a tap rounded to 6 digits", text(first_taps, number_list(np.r_[np.zeros(100), 0.5000004,
                                                                                  np.zeros(899)])), "taps"),
                ("a section's coefficient changed", text("Mera/Channel/Coefficients[2]/IIR/section",
                                                         "[-0.5 0.25 0.125 1.6e-07 ]"), "sections"),
                ("another channel count", attribute("Mera", "ChannelCount", "2"), "ChannelCount"),
                ("today's date", attribute("Mera", "CreationDate", "25-12-2026"), "CreationDate"),
                ("another creator", attribute("Mera", "Creator", "Halvex"), "Creator"),
                ("another project name", attribute("Mera", "ProjectName", "Room two"), "ProjectName"))
        for row, change, named in rows:
            project = DocumentProject()
            root = write_document(project)
            if change is not None:
                change(root)
            lines, failures = self.check(root, project)
            with self.subTest(row=row):
                if named is None:
                    self.assertEqual(failures, [], lines)
                    self.assertIn("crossovers: Left 50 Hz (the rule 50), Sub 230 Hz (the rule 230)", lines[0])
                else:
                    self.assertTrue(failures, lines)
                    self.assertIn(named, failures[0], failures)
                print_row("filter-set document: " + row, failures[0][:58] if failures else lines[0][:58], failures)

    def test_a_value_that_cannot_be_read_is_named_and_the_rest_still_checked(self):
        """Every field a device reads, given a text its reader cannot take as the rule's value: the
        failure names the channel or set, the field, the text read and what the rule gives, and the
        values after it are still compared (the subwoofer's gain, one step off, fails beside it)."""
        left_set = "Mera/Channel/Coefficients"

        def attribute(path, key, value):
            return lambda root: root.find(path).set(key, value)

        def text(path, value):
            def change(root):
                root.find(path).text = value
            return change

        rows = (("ChannelCount", attribute("Mera", "ChannelCount", "three"),
                 "ChannelCount is 'three', the project's is '3'"),
                ("Name", attribute("Mera/Channel", "Name", ""), "channel 1 (Left) Name is '', the project's is 'Left'"),
                ("Number", attribute("Mera/Channel", "Number", "one"), "channel 1 (Left) Number is 'one', the "
                 "project's is '1'"),
                ("GaindB", attribute("Mera/Channel", "GaindB", "1,5"), "channel 1 (Left) GaindB is '1,5', the "
                 "project's is '1.5'"),
                ("Delayms", attribute("Mera/Channel", "Delayms", "0.123457 ms"), "channel 1 (Left) Delayms is "
                 "'0.123457 ms', the project's is '0.123457'"),
                ("Subwoofer", attribute("Mera/Channel", "Subwoofer", "no"), "channel 1 (Left) Subwoofer is 'no', the "
                 "project's is '0'"),
                ("xoverFreq in kHz", attribute("Mera/Channel", "xoverFreq", "0.05"), "channel 1 (Left) the crossover "
                 "frequency '0.05', not a whole number of Hz; its averaged corrected response, smoothed over half an "
                 "octave, gives 50 Hz"),
                ("MaxFilterGaindB", attribute("Mera/Channel", "MaxFilterGaindB", "2.5 dB"), "channel 1 (Left) "
                 "MaxFilterGaindB is '2.5 dB', where the largest gain of its stored filter spectra, never below 0, "
                 "gives '2.5'"),
                ("Fs", attribute(left_set, "Fs", "48 kHz"), "('48 kHz', '0')"),
                ("MinPhase", attribute(left_set, "MinPhase", "no"), "('48000', 'no')"),
                ("Topology", attribute(left_set, "Topology", "fiir"), "channel 1 (Left) set at 48000 Hz topology is "
                 "'fiir', the project's is 'FIIR'"),
                ("Extra", text(left_set + "/Extra", "Gain=half;Delay=100"), "channel 1 (Left) set at 48000 Hz Extra is "
                 "'Gain=half;Delay=100', not \"Gain=%f;Delay=%u\""),
                ("NbrOfTaps", attribute(left_set + "/FIR", "NbrOfTaps", "1e3"), "channel 1 (Left) set at 48000 Hz "
                 "NbrOfTaps is '1e3', the project's is '1000'"),
                ("taps", text(left_set + "/FIR/taps", "[0,5 ]"), "channel 1 (Left) set at 48000 Hz taps cannot be "
                 "read: '0,5' is not a number (the project's FIIR holds 1000 taps, the first [0])"),
                ("a tap beyond a float", text(left_set + "/FIR/taps", "[1e39 ]"), "taps cannot be read: '1e39' is "
                 "not a finite 32-bit float"),
                ("NbrOfSections", attribute(left_set + "[2]/IIR", "NbrOfSections", "one"), "channel 1 (Left) set at "
                 "48000 Hz (minimum phase) NbrOfSections is 'one', the project's is '1'"),
                ("section", text(left_set + "[2]/IIR/section", "[-0.5 0.25 x 1.5e-07 ]"), "channel 1 (Left) set at "
                 "48000 Hz (minimum phase) IIR sections cannot be read: section 1: 'x' is not a number (the project's "
                 "is [-0.5 0.25 0.125 1.50000005e-07])"))
        later = "the filter-set document's channel 2 (Sub) GaindB is '-3.25001', the project's is '-3.25'"
        for field, change, named in rows:
            project = DocumentProject()
            root = write_document(project)
            change(root)
            root.find("Mera/Channel[2]").set("GaindB", "-3.25001")
            lines, failures = self.check(root, project)
            with self.subTest(field=field):
                self.assertTrue(any(named in f for f in failures), failures)
                self.assertIn(later, failures)
            print_row("filter-set document, unreadable: " + field, failures[0][:58], failures)

    def test_a_cut_counted_as_gain_is_named(self):
        project = DocumentProject()
        root = write_document(project)
        root.find("Mera/Channel").set("MaxFilterGaindB", "6")
        failures = self.check(root, project)[1]
        self.assertEqual(failures, ["the filter-set document's channel 1 (Left) MaxFilterGaindB is '6', where the "
                                    "largest gain of its stored filter spectra, never below 0, gives '2.5' (the "
                                    "largest magnitude of its filter spectra: its deepest cut, -6 dB, counted as a "
                                    "gain)"])

    def test_the_first_channel_number_and_gains_in_the_filter(self):
        project = DocumentProject()
        self.assertEqual(self.check(write_document(project, 4), project)[1][0],
                         "the filter-set document's channel 1 (Left) Number is '5', the project's is '1'")
        project.gain_delay_in_filter = True
        failures = self.check(write_document(project), project)[1]
        self.assertIn("the filter-set document's channel 1 (Left) GaindB is '1.5', the project's is '0'", failures)


class StoredProject:
    """One channel, two takes at the main position and beside it: a unit impulse at sample 10 and one of
    2 there. Their mean power is 2.5 in every bin; a FIIR of one
    tap 0.5 after a tap of 0 gives -6.02 dB everywhere and an impulse response of 0.5 at sample 1; the
    corrected spectrum is 10 log10(2.5) - 6.02 dB."""

    def __init__(self):
        self.sample_rate = RATE
        channel = Channel(0)
        channel.name = "Left"
        length = stored.average_length(RATE)
        takes = []
        for position, scale in ((0, 1.0), (1, 2.0)):
            take = np.zeros(24000)
            take[10] = scale
            takes.append(take)
            channel.responses.append((position, take, 0, 1.0))
            corrected = np.zeros(length)
            corrected[11] = 0.5 * scale
            channel.corrected[position] = corrected.astype(np.float32)
        level = 10.0 * np.log10(2.5 + 1e-9)
        filter_db = 20.0 * np.log10(0.5)
        channel.avg_spectrum_db = np.full(BINS, level, np.float32)
        channel.fiir[RATE] = Fiir([0.0, 0.5], [])
        channel.filter_spectrum_db[RATE] = np.full(BINS, filter_db, np.float32)
        impulse = np.zeros(2 * (BINS - 1))
        impulse[1] = 0.5
        channel.filter_impulse[RATE] = impulse.astype(np.float32)
        corrected_mean = np.zeros(length)
        corrected_mean[11] = 0.75
        channel.avg_corrected_impulse = corrected_mean.astype(np.float32)
        channel.avg_corrected_spectrum_db = np.full(BINS, level + filter_db, np.float32)
        self.channels = {0: channel}


class StoredResults(unittest.TestCase):
    def test_the_closed_forms_pass_and_each_wrong_result_fails(self):
        def first_take_only(channel):
            channel.avg_spectrum_db[:] = 0.0

        def filter_spectrum_3_db_high(channel):
            channel.filter_spectrum_db[RATE][5000:] += 3.0

        def filter_response_a_sample_late(channel):
            channel.filter_impulse[RATE] = np.roll(channel.filter_impulse[RATE], 1)

        def corrected_spectrum_without_the_filter(channel):
            channel.avg_corrected_spectrum_db[:] = channel.avg_spectrum_db

        rows = (("as made", None, None),
                ("mean spectrum of the first take only", first_take_only, "mean spectrum lies 3.98 dB"),
                ("filter spectrum 3 dB high above 10 kHz", filter_spectrum_3_db_high, "filter spectrum at 48000 Hz"),
                ("filter response a sample late", filter_response_a_sample_late, "filter impulse response"),
                ("corrected spectrum without the filter", corrected_spectrum_without_the_filter,
                 "averaged corrected spectrum lies 6.02 dB"))
        for row, change, named in rows:
            project = StoredProject()
            if change is not None:
                change(project.channels[0])
            lines, failures = stored.check_stored(project)
            with self.subTest(row=row):
                if named is None:
                    self.assertEqual(failures, [], lines)
                else:
                    self.assertTrue(failures, lines)
                    self.assertIn(named, failures[0])
                print_row("stored results: " + row, failures[0][:58] if failures else lines[0][:58], failures)


class LargestFilterGain(unittest.TestCase):
    """A two-tap filter [a, b] gains |a + b| at 0 Hz and |a - b| at half the rate: one that boosts
    3 dB and cuts 12 dB, and one that cuts 1 dB to 20 dB (its largest gain 0), each written to the
    document and sent to the device as the rule gives it, and as its deepest cut."""

    @staticmethod
    def made(boost_db, cut_db, written_db):
        plus, minus = 10.0 ** (boost_db / 20.0), 10.0 ** (cut_db / 20.0)
        taps = [(plus + minus) / 2.0, (plus - minus) / 2.0]
        project = DocumentProject()
        project.filter_sample_rates = [48000]
        channel = Channel(0)
        channel.name, channel.output = "Left", 0
        channel.fiir[RATE] = Fiir(np.float32(taps), [])
        # The project keeps the spectrum of its filter at the rate it plays at, as the writer reads it.
        frequencies = np.linspace(0.0, RATE / 2.0, RATE // 2 + 1)
        channel.filter_spectrum_db[RATE] = 20.0 * np.log10(np.abs(channel.fiir[RATE].frequency_response(frequencies,
                                                                                                      RATE)))
        project.channels = {0: channel}
        record = {"channels": [{"index": 0, "name": "Left", "gainDb": 0.0, "delayMs": 0.0, "maxGainDb": written_db}],
                  "filters": [{"output": 0, "cell": 0, "rate": RATE, "taps": [float(t) for t in np.float32(taps)],
                               "sections": []}]}
        root = ET.Element("Ovrin")
        ET.SubElement(ET.SubElement(root, "Mera"), "Channel", {"Name": "Left", "MaxFilterGaindB": "%g" % written_db})
        return project, record, root

    def test_the_rule_passes_and_a_cut_counted_as_gain_is_named(self):
        from checks import max_gain
        rows = (("a boost of 3 dB beside a cut of 12 dB", (3.0, -12.0, 3.0), None),
                ("the same with its cut counted as gain", (3.0, -12.0, 12.0), "a cut counted as a gain"),
                ("a filter that never boosts", (-1.0, -20.0, 0.0), None),
                ("the same with its cut counted as gain", (-1.0, -20.0, 20.0), "a cut counted as a gain"))
        for row, values, named in rows:
            project, record, root = self.made(*values)
            with tempfile.TemporaryDirectory() as folder:
                path = os.path.join(folder, "export.xml")
                ET.ElementTree(root).write(path, encoding="UTF-8", xml_declaration=True)
                lines, failures = max_gain.check_max_gain(project, record, path)
            with self.subTest(row=row):
                if named is None:
                    self.assertEqual(failures, [], lines)
                else:
                    self.assertEqual(len(failures), 2, failures)
                    self.assertTrue(failures[0].startswith("the document gives Left"), failures)
                    self.assertTrue(failures[1].startswith("the device's channel message gives Left"), failures)
                    self.assertTrue(all(named in f for f in failures), failures)
            print_row("largest filter gain: " + row, (failures or lines)[0][:58], failures)
