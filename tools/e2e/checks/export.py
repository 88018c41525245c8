"""The export checked for content: what the simulated device recorded per channel (its
`slot<N>-received.json` beside the data blocks) against the saved project.

- Gains and delays: each channel message's gain and delay as the design has them (within
  GAIN_TOLERANCE_DB and DELAY_TOLERANCE_MS: the wire carries 32-bit floats).
- Placement and filters: the filter that reached each output at each rate is the one of the project's
  channel on that output: its magnitude response, 1/6-octave smoothed, from 20 Hz to 20 kHz, lies within
  the tolerance of the project's FIIR at that rate (at the project's rate its stored spectrum; at a
  rate the design has no filter for, the project rate's spectrum). A FIIR
  cell holds the coefficients as they are (FIIR_TOLERANCE_DB). A dual-rate cell holds the response
  split into a short high-rate stretch (behind a delay) and low-rate taps at a sixteenth of the rate,
  which the device adds again through its interpolation low-pass; the pair, added so, lies within
  DUAL_RATE_DESIGN_TOLERANCE_DB of the project's filter (what the split's tap counts cannot hold), and
  within DUAL_RATE_SPLIT_TOLERANCE_DB of the pair the project's FIIR splits into when cut as the record
  is (its stretch's start, its tap counts): the device holds that channel's filter and no other, its
  high-rate taps behind the right delay. Where a filter misses, the project channel whose filter it
  matches best is named.
"""

import json
import os
import re

import numpy as np
from scipy import signal

from . import response
from .project import Fiir

GAIN_TOLERANCE_DB = 0.01
DELAY_TOLERANCE_MS = 0.001
FIIR_TOLERANCE_DB = 0.05
# A dual-rate pair against the pair its channel's filter splits into when cut as the record is (the
# stretch at the record's high-rate delay, its tap counts): both are made of the same filter by the
# same arithmetic, the device's in single precision (a few thousandths of a dB apart on the walk's
# filters; another channel's filter lies 6 dB and more away).
DUAL_RATE_SPLIT_TOLERANCE_DB = 0.05
# A dual-rate pair, added as the device adds it, against the channel's filter: the low-rate taps
# reach only so far (256 of them at a sixteenth of the rate hold 85 to 93 ms of the response), so
# what the design's low-frequency corrections ring beyond is lost: 1.3 to 2.3 dB at 27 to 55 Hz on
# the walk's filters. A high-rate stretch that misses the filter's high band lies 70 dB and more away.
DUAL_RATE_DESIGN_TOLERANCE_DB = 3.0
BAND_HZ = (20.0, 20000.0)
DUAL_RATE_SUB_SAMPLING = 16
LOW_RATE_LAG = 298            # the low-rate branch's lag: two passes of the 299-tap low-pass
BAND_LIMIT_DELAY = 160        # the delay of the sixteenth-band filter
SPECTRUM_BINS = 24001


def record_file(folder, slot):
    return os.path.join(folder, "slot%d-received.json" % slot)


def load_record(folder, slot):
    """The simulator's record of the slot, or None when it wrote none."""
    path = record_file(folder, slot)
    if not os.path.isfile(path):
        return None
    with open(path, encoding="utf-8") as source:
        return json.load(source)


class DualRateTables:
    """The dual-rate device's constant filters as the plug-in's tables hold them: the interpolation
    low-pass (`_LP`), what the low-rate branch cannot carry (`_HP`) and the sixteenth-band filter that
    band-limits a response before it is sampled at a sixteenth of the rate (`bw_16_1`)."""

    def __init__(self, source_root):
        path = os.path.join(source_root, "device-plugin", "topology", "dualrate", "DualRateTables.cpp")
        with open(path, encoding="utf-8") as source:
            text = source.read()

        def table(name):
            match = re.search(r"\b%s\s*=\s*\{\{(.*?)\}\}" % re.escape(name), text, re.S)
            if match is None:
                raise ValueError("%s holds no table %s" % (path, name))
            return np.array([float(v.strip().rstrip("fF")) for v in match.group(1).split(",") if v.strip()])

        self.low_pass = table("_LP")
        self.high_pass = table("_HP")
        self.band_limit = table("bw_16_1")


def received_response(filter_record, frequencies, tables=None):
    """The complex response of a received filter at the frequencies. A dual-rate pair is added as the
    device adds it: the high-rate taps behind their delay, and the low-rate taps between the
    interpolation low-pass's two passes (before the decimation and after the expansion; the
    expansion's images and the decimation's aliases lie in the low-pass's stop band)."""
    rate = filter_record["rate"]
    if "lowTaps" not in filter_record:
        return Fiir(filter_record["taps"], filter_record["sections"]).frequency_response(frequencies, rate)
    if tables is None:
        raise ValueError("a dual-rate filter needs the device's interpolation low-pass")
    z = np.exp(-2j * np.pi * np.asarray(frequencies, dtype=np.float64) / rate)
    high = np.polyval(np.asarray(filter_record["taps"], dtype=np.float64)[::-1], z) * z ** filter_record["highRateDelay"]
    low_rate = np.polyval(np.asarray(filter_record["lowTaps"], dtype=np.float64)[::-1], z ** DUAL_RATE_SUB_SAMPLING)
    interpolation = np.polyval(tables.low_pass[::-1], z)
    return high + interpolation * interpolation * low_rate


def impulse_response(fiir, length):
    """length samples of a unit impulse through the FIIR (its taps, and its sections fed by the input
    delayed by the number of taps), in double precision."""
    out = np.zeros(length)
    head = min(len(fiir.taps), length)
    out[:head] = fiir.taps[:head]
    if len(fiir.taps) < length:
        delayed = np.zeros(length - len(fiir.taps))
        delayed[0] = 1.0
        for a1, a2, b0, b1 in fiir.sections:
            if a1 == 0.0 and a2 == 0.0 and b0 == 0.0 and b1 == 0.0:
                continue
            out[len(fiir.taps):] += signal.lfilter([b0, b1], [1.0, a1, a2], delayed)
    return out


def split_like(filter_record, fiir, tables):
    """The dual-rate pair the device should hold for the FIIR, cut as the received record is: one
    second of its response, high-rate taps from the record's stretch (its delay less the low-rate
    branch's lag) of the response through `_HP` aligned, and every sixteenth sample of the response
    through `bw_16_1` aligned, times 16, as low-rate taps; as many of each as the record holds."""
    rate = filter_record["rate"]
    response = impulse_response(fiir, rate)
    aligned_high = signal.fftconvolve(response, tables.high_pass)[LOW_RATE_LAG:LOW_RATE_LAG + rate]
    start = filter_record["highRateDelay"] - LOW_RATE_LAG
    high = np.zeros(len(filter_record["taps"]))
    if 0 <= start < rate:
        stretch = aligned_high[start:start + len(high)]
        high[:len(stretch)] = stretch
    banded = signal.fftconvolve(response, tables.band_limit)[BAND_LIMIT_DELAY:BAND_LIMIT_DELAY + rate]
    low = DUAL_RATE_SUB_SAMPLING * banded[::DUAL_RATE_SUB_SAMPLING][:len(filter_record["lowTaps"])]
    low = np.concatenate([low, np.zeros(len(filter_record["lowTaps"]) - len(low))])
    return {"rate": rate, "taps": high, "lowTaps": low, "highRateDelay": filter_record["highRateDelay"]}


def _level_db(spectrum):
    return 10.0 * np.log10(np.maximum(response.octave_smooth(np.abs(spectrum) ** 2, 1.0 / 6.0), 1e-30))


def reference_db(channel, rate, project_rate, frequencies):
    """The project's filter at rate as smoothed levels in dB: its stored spectrum at the project's rate,
    else its FIIR's response. None when the project has neither at that rate."""
    spectrum_db = channel.filter_spectrum_db.get(rate)
    if rate == project_rate and spectrum_db is not None and len(spectrum_db) == len(frequencies):
        return _level_db(10.0 ** (spectrum_db.astype(np.float64) / 20.0))
    if rate in channel.fiir:
        return _level_db(channel.fiir[rate].frequency_response(frequencies, rate))
    # A rate the design has no filter for: the device gets the filter resampled, whose response is
    # the project rate's up to the lower Nyquist frequency.
    spectrum_db = channel.filter_spectrum_db.get(project_rate)
    if spectrum_db is None or len(spectrum_db) < 2:
        return None
    own = np.linspace(0.0, project_rate / 2.0, len(spectrum_db))
    return _level_db(10.0 ** (np.interp(frequencies, own, spectrum_db.astype(np.float64)) / 20.0))


def largest_deviation(received_db, expected_db, frequencies):
    """(largest |deviation| in dB, its frequency) over BAND_HZ below the rate's Nyquist frequency."""
    inside = (frequencies >= BAND_HZ[0]) & (frequencies <= min(BAND_HZ[1], 0.45 * 2.0 * frequencies[-1]))
    deviation = np.abs(received_db[inside] - expected_db[inside])
    worst = int(np.argmax(deviation))
    return float(deviation[worst]), float(frequencies[inside][worst])


def check_gains_and_delays(project, record):
    """Returns (lines, failures): each channel message against the project's channel (first
    generation: by name; second generation: the channel on the cell's input)."""
    lines, failures = [], []
    by_name = {c.name: c for c in project.channels.values()}
    by_output = {c.output: c for c in project.channels.values()}
    reached = set()
    for message in record.get("channels", []):
        channel = by_name.get(message["name"]) if message.get("name") else by_output.get(message["index"])
        if channel is None:
            failures.append("the device received a channel %d (%r) the project does not have"
                            % (message["index"], message.get("name", "")))
            continue
        reached.add(channel.name)
        gain = 0.0 if project.gain_delay_in_filter else channel.gain_db
        delay = 0.0 if project.gain_delay_in_filter else channel.delay_ms
        gain_off, delay_off = message["gainDb"] - gain, message["delayMs"] - delay
        lines.append("%s: gain %+.3f dB (designed %+.3f), delay %.4f ms (designed %.4f)"
                     % (channel.name, message["gainDb"], gain, message["delayMs"], delay))
        if abs(gain_off) > GAIN_TOLERANCE_DB:
            failures.append("%s reached the device with a gain of %+.3f dB, designed %+.3f dB: %+.3f dB off, "
                            "more than %.2f dB" % (channel.name, message["gainDb"], gain, gain_off, GAIN_TOLERANCE_DB))
        if abs(delay_off) > DELAY_TOLERANCE_MS:
            failures.append("%s reached the device with a delay of %.4f ms, designed %.4f ms: %+.4f ms off, "
                            "more than %.3f ms" % (channel.name, message["delayMs"], delay, delay_off,
                                                   DELAY_TOLERANCE_MS))
    missing = sorted(set(c.name for c in project.channels.values()) - reached)
    if missing:
        failures.append("no gain and delay reached the device for %s" % ", ".join(missing))
    return lines, failures


def _best_match(received_db, frequencies, candidates):
    """(largest deviation, name) of the candidate (name, smoothed levels in dB) the received levels
    lie nearest to."""
    return min((largest_deviation(received_db, levels, frequencies)[0], name) for name, levels in candidates)


def _named_match(best, tolerance, own_name):
    return "; it is %s's filter (%.2f dB)" % (best[1], best[0]) if best[1] != own_name and best[0] <= tolerance \
        else ""


def _check_fiir(entry, channel, received_db, frequencies, project):
    """Returns (line, failures) for a FIIR cell: its response against the project's filter."""
    rate = entry["rate"]
    expected_db = reference_db(channel, rate, project.sample_rate, frequencies)
    worst, where = largest_deviation(received_db, expected_db, frequencies)
    line = "output %d (%s) at %d Hz, FIIR: largest deviation %.3f dB at %.0f Hz (tolerance %.2f dB)" \
        % (entry["output"] + 1, channel.name, rate, worst, where, FIIR_TOLERANCE_DB)
    if worst <= FIIR_TOLERANCE_DB:
        return line, []
    candidates = [(o.name, reference_db(o, rate, project.sample_rate, frequencies)) for o in project.channels.values()]
    best = _best_match(received_db, frequencies, [c for c in candidates if c[1] is not None])
    return line, ["output %d received at %d Hz a filter %.2f dB away from %s's at %.0f Hz, more than %.2f dB%s"
                  % (entry["output"] + 1, rate, worst, channel.name, where, FIIR_TOLERANCE_DB,
                     _named_match(best, FIIR_TOLERANCE_DB, channel.name))]


def _check_dual_rate(entry, channel, received_db, frequencies, project, tables):
    """Returns (line, failures) for a dual-rate cell: its pair, added as the device adds it, against
    the project's filter (DUAL_RATE_DESIGN_TOLERANCE_DB) and against the pair the project's filter
    gives when cut as the record is (DUAL_RATE_SPLIT_TOLERANCE_DB; a project without the FIIR at that
    rate leaves this part out)."""
    rate, output = entry["rate"], entry["output"] + 1
    expected_db = reference_db(channel, rate, project.sample_rate, frequencies)
    design, design_at = largest_deviation(received_db, expected_db, frequencies)
    failures = []
    if rate in channel.fiir:
        split_db = _level_db(received_response(split_like(entry, channel.fiir[rate], tables), frequencies, tables))
        split, split_at = largest_deviation(received_db, split_db, frequencies)
        split_text = "%.4f dB at %.0f Hz from the pair its filter splits into (tolerance %.2f dB)" \
            % (split, split_at, DUAL_RATE_SPLIT_TOLERANCE_DB)
        if split > DUAL_RATE_SPLIT_TOLERANCE_DB:
            candidates = [(o.name, _level_db(received_response(split_like(entry, o.fiir[rate], tables), frequencies,
                                                               tables)))
                          for o in project.channels.values() if rate in o.fiir]
            best = _best_match(received_db, frequencies, candidates)
            failures.append("output %d received at %d Hz a dual-rate pair %.2f dB away at %.0f Hz from the pair "
                            "%s's filter splits into with its high-rate delay of %d, more than %.2f dB%s"
                            % (output, rate, split, split_at, channel.name, entry["highRateDelay"],
                               DUAL_RATE_SPLIT_TOLERANCE_DB, _named_match(best, DUAL_RATE_SPLIT_TOLERANCE_DB,
                                                                          channel.name)))
    else:
        split_text = "the project holds no FIIR at this rate to split"
    if design > DUAL_RATE_DESIGN_TOLERANCE_DB:
        failures.append("output %d received at %d Hz a dual-rate pair that adds up to %.2f dB away from %s's filter "
                        "at %.0f Hz, more than %.2f dB" % (output, rate, design, channel.name, design_at,
                                                           DUAL_RATE_DESIGN_TOLERANCE_DB))
    line = "output %d (%s) at %d Hz, dual-rate: largest deviation %.3f dB at %.0f Hz from its filter (tolerance " \
        "%.2f dB), %s" % (output, channel.name, rate, design, design_at, DUAL_RATE_DESIGN_TOLERANCE_DB, split_text)
    return line, failures


def check_filters(project, record, tables=None):
    """Returns (lines, failures): every output's filter at every rate against the project's channel
    on that output. tables: the dual-rate device's (DualRateTables), needed for dual-rate cells."""
    lines, failures = [], []
    frequencies_at = {}
    by_output = {c.output: c for c in project.channels.values()}
    seen = set()
    for entry in sorted(record.get("filters", []), key=lambda f: (f["rate"], f["output"])):
        rate = entry["rate"]
        frequencies = frequencies_at.setdefault(rate, np.linspace(0.0, rate / 2.0, SPECTRUM_BINS))
        channel = by_output.get(entry["output"])
        if channel is None:
            failures.append("output %d received a filter at %d Hz, the project has no channel there"
                            % (entry["output"] + 1, rate))
            continue
        if reference_db(channel, rate, project.sample_rate, frequencies) is None:
            failures.append("the project holds no filter of %s at %d Hz to compare output %d's with"
                            % (channel.name, rate, entry["output"] + 1))
            continue
        seen.add((channel.number, rate))
        received_db = _level_db(received_response(entry, frequencies, tables))
        if "lowTaps" in entry:
            line, entry_failures = _check_dual_rate(entry, channel, received_db, frequencies, project, tables)
        else:
            line, entry_failures = _check_fiir(entry, channel, received_db, frequencies, project)
        lines.append(line)
        failures += entry_failures
    rates = sorted({f["rate"] for f in record.get("filters", [])})
    for channel in project.channels.values():
        for rate in rates:
            if (channel.number, rate) not in seen and not any(
                    f["output"] == channel.output and f["rate"] == rate for f in record.get("filters", [])):
                failures.append("no filter reached %s's output %d at %d Hz" % (channel.name, channel.output + 1,
                                                                                rate))
    if not rates:
        failures.append("the device recorded no filter")
    return lines, failures


def check(project, folder, slot, source_root):
    """Returns (lines, failures) for the slot's record in the simulator's folder."""
    record = load_record(folder, slot)
    if record is None:
        return [], ["the simulator recorded nothing it received for slot %d (%s)" % (slot + 1, record_file(folder, slot))]
    tables = None
    if any("lowTaps" in f for f in record.get("filters", [])):
        tables = DualRateTables(source_root)
    lines, failures = check_gains_and_delays(project, record)
    filter_lines, filter_failures = check_filters(project, record, tables)
    return lines + filter_lines, failures + filter_failures
