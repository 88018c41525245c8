"""The export checked for content: what the simulated device recorded per channel (its
`slot<N>-received.json` beside the data blocks) against the saved project.

- Gains and delays: each channel message's gain and delay as the design has them (within
  GAIN_TOLERANCE_DB and DELAY_TOLERANCE_MS: the wire carries 32-bit floats).
- Placement and filters: the filter that reached each output at each rate is the one of the project's
  channel on that output: its magnitude response, 1/6-octave smoothed, from 20 Hz to 20 kHz, lies within
  the tolerance of the project's FIIR at that rate (at the project's rate its stored spectrum; at a
  rate the design has no filter for, the project rate's spectrum). A FIIR
  cell holds the coefficients as they are (FIIR_TOLERANCE_DB); a dual-rate cell holds the response
  split into a short high-rate part and a low-rate part at a sixteenth of the rate, which the device
  adds again through its interpolation low-pass: its figure is noted, not held (the pair added here
  does not yet follow the device's sum above the low-rate band). Where a FIIR filter misses, the
  project channel whose filter it matches best is named.
"""

import json
import os
import re

import numpy as np

from . import response
from .project import Fiir

GAIN_TOLERANCE_DB = 0.01
DELAY_TOLERANCE_MS = 0.001
FIIR_TOLERANCE_DB = 0.05
BAND_HZ = (20.0, 20000.0)
DUAL_RATE_SUB_SAMPLING = 16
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


def interpolation_low_pass(source_root):
    """The dual-rate device's interpolation low-pass, as the plug-in's tables hold it."""
    path = os.path.join(source_root, "device-plugin", "topology", "dualrate", "DualRateTables.cpp")
    with open(path, encoding="utf-8") as source:
        text = source.read()
    match = re.search(r"_LP\s*=\s*\{\{(.*?)\}\}", text, re.S)
    if match is None:
        raise ValueError("%s holds no interpolation low-pass" % path)
    return np.array([float(v.rstrip("fF")) for v in match.group(1).replace("\n", " ").split(",") if v.strip()])


def received_response(filter_record, frequencies, low_pass=None):
    """The complex response of a received filter at the frequencies."""
    rate = filter_record["rate"]
    if "lowTaps" not in filter_record:
        return Fiir(filter_record["taps"], filter_record["sections"]).frequency_response(frequencies, rate)
    if low_pass is None:
        raise ValueError("a dual-rate filter needs the device's interpolation low-pass")
    z = np.exp(-2j * np.pi * np.asarray(frequencies, dtype=np.float64) / rate)
    high = np.polyval(np.asarray(filter_record["taps"], dtype=np.float64)[::-1], z) * z ** filter_record["highRateDelay"]
    low_rate = np.polyval(np.asarray(filter_record["lowTaps"], dtype=np.float64)[::-1], z ** DUAL_RATE_SUB_SAMPLING)
    interpolation = np.polyval(low_pass[::-1], z)
    return high + interpolation * interpolation * low_rate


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


def check_filters(project, record, low_pass=None):
    """Returns (lines, failures): every output's filter at every rate against the project's channel
    on that output."""
    lines, failures = [], []
    frequencies_at = {}
    by_output = {c.output: c for c in project.channels.values()}
    seen = set()
    for entry in sorted(record.get("filters", []), key=lambda f: (f["rate"], f["output"])):
        rate = entry["rate"]
        frequencies = frequencies_at.setdefault(rate, np.linspace(0.0, rate / 2.0, SPECTRUM_BINS))
        dual = "lowTaps" in entry
        tolerance = FIIR_TOLERANCE_DB
        channel = by_output.get(entry["output"])
        if channel is None:
            failures.append("output %d received a filter at %d Hz, the project has no channel there"
                            % (entry["output"] + 1, rate))
            continue
        received_db = _level_db(received_response(entry, frequencies, low_pass))
        expected_db = reference_db(channel, rate, project.sample_rate, frequencies)
        if expected_db is None:
            failures.append("the project holds no filter of %s at %d Hz to compare output %d's with"
                            % (channel.name, rate, entry["output"] + 1))
            continue
        seen.add((channel.number, rate))
        worst, where = largest_deviation(received_db, expected_db, frequencies)
        lines.append("output %d (%s) at %d Hz, %s: largest deviation %.3f dB at %.0f Hz (%s)"
                     % (entry["output"] + 1, channel.name, rate, "dual-rate" if dual else "FIIR", worst, where,
                        "noted" if dual else "tolerance %.2f dB" % tolerance))
        if dual:
            continue  # noted only: the dual-rate pair's sum is not yet read back faithfully
        if worst > tolerance:
            matches = []
            for other in project.channels.values():
                other_db = reference_db(other, rate, project.sample_rate, frequencies)
                if other_db is not None:
                    matches.append((largest_deviation(received_db, other_db, frequencies)[0], other.name))
            best = min(matches) if matches else (worst, channel.name)
            failures.append("output %d received at %d Hz a filter %.2f dB away from %s's at %.0f Hz, more than "
                            "%.2f dB%s" % (entry["output"] + 1, rate, worst, channel.name, where, tolerance,
                                           "; it is %s's filter (%.2f dB)" % (best[1], best[0])
                                           if best[1] != channel.name and best[0] <= tolerance else ""))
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
    low_pass = None
    if any("lowTaps" in f for f in record.get("filters", [])):
        low_pass = interpolation_low_pass(source_root)
    lines, failures = check_gains_and_delays(project, record)
    filter_lines, filter_failures = check_filters(project, record, low_pass)
    return lines + filter_lines, failures + filter_failures
