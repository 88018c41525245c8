"""The export checked for content: what the simulated device recorded per channel (its
`slot<N>-received.json` beside the data blocks) against the saved project.

- Gains and delays: each channel message's gain and delay as the design has them (within
  GAIN_TOLERANCE_DB and DELAY_TOLERANCE_MS: the wire carries 32-bit floats).
- Placement and filters: the filter that reached each output at each rate is the one of the project's
  channel on that output: its magnitude response, 1/6-octave smoothed, from 20 Hz to 20 kHz, lies within
  the tolerance of the project's FIIR at that rate (at a rate the design has no filter for, such as
  a device cell at 88.2 kHz, the FIIR of the next higher rate, whose response the device's library
  resamples; without one the project rate's spectrum). A FIIR
  cell holds the coefficients as they are (FIIR_TOLERANCE_DB). A dual-rate cell holds the response
  split into a short high-rate stretch (behind a delay) and low-rate taps at a sixteenth of the rate,
  which the device adds again through its interpolation low-pass; the pair, added so, lies within
  DUAL_RATE_DESIGN_TOLERANCE_DB of the project's filter (what the split's tap counts cannot hold), and
  within DUAL_RATE_SPLIT_TOLERANCE_DB of the pair the project's FIIR splits into when cut as the record
  is (its stretch's start, its tap counts): the device holds that channel's filter and no other, its
  high-rate taps behind the right delay. Where a filter misses, the project channel whose filter it
  matches best is named.
- Polarity, phase and time: the magnitude alone does not see a filter played inverted, moved in time
  or with another phase (the minimum-phase filter in place of the mixed-phase one). So each received
  filter's complex response is held to the project's FIIR at that rate (a dual-rate pair to the pair
  the FIIR splits into when cut as the record is): the difference of the two, 1/6-octave smoothed in
  power, lies at least PHASE_TOLERANCE_DB below the project's filter in every band from 20 Hz to
  20 kHz. Coefficients sent as they are arrive as they were sent (no difference at all); the
  dual-rate split differs by the device's single precision. An inverted filter lies +6 dB above,
  one moved by a sample -18 dB at 1 kHz and more above, a filter with other phase near 0 dB wherever
  the phases part. Where the filter misses, what it is instead is named when it is plain: the filter
  inverted, or moved by so many samples.
- Coefficients: the project's FIIR is 32-bit floats, which the filter-set document (9 significant
  digits) and both device generations carry as they are, so a FIIR cell at a rate the project holds
  the FIIR for holds its taps and sections as the same floats, every one (a tap off by 1e-4 or a
  float step moves no response the tolerances above can see). The record's numbers are read as
  those floats (`coefficients.as_received`). What rounding the design's coefficients to floats can
  cost its response (a pole near z = 1 moves with its a1's last bit) is noted beside, not held: the
  format carries no more.
"""

import json
import os

import numpy as np
from scipy import signal

from . import coefficients, response
from .received import (DUAL_RATE_SUB_SAMPLING, DualRateTables, filter_problem, gain_problem,  # noqa: F401
                       impulse_response, is_dual_rate, received_fiir, received_response, sent_fiir)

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
# The complex difference from the project's filter, against the filter, in every 1/6 octave: 1 %
# of its amplitude (a magnitude off by 0.09 dB, or a phase by 0.6 degrees).
PHASE_TOLERANCE_DB = -40.0
BAND_HZ = (20.0, 20000.0)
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


def _smoothed_power(spectrum):
    return np.maximum(response.octave_smooth(np.abs(spectrum) ** 2, 1.0 / 6.0), 1e-30)


def difference_db(received, expected, frequencies):
    """(largest, its frequency) over the band of the complex difference of two responses against the
    expected one, each 1/6-octave smoothed in power, in dB."""
    ratio_db = 10.0 * np.log10(_smoothed_power(received - expected) / _smoothed_power(expected))
    inside = _inside(frequencies)
    worst = int(np.argmax(ratio_db[inside]))
    return float(ratio_db[inside][worst]), float(frequencies[inside][worst])


def what_it_is(received, expected, frequencies, rate):
    """What a received response that misses the expected one plainly is instead: the expected one
    inverted, or moved by whole samples (found where the two correlate best); else an empty text."""
    if difference_db(received, -expected, frequencies)[0] <= PHASE_TOLERANCE_DB:
        return "; it is that filter inverted"
    # On bins 0 to rate / 2 the correlation's lags are whole samples.
    correlation = np.fft.irfft(received * np.conj(expected))
    lag = int(np.argmax(np.abs(correlation)))
    lag = lag - len(correlation) if lag > len(correlation) // 2 else lag
    if lag != 0:
        moved = expected * np.exp(-2j * np.pi * frequencies * lag / rate)
        for polarity, word in ((1.0, ""), (-1.0, " and inverted")):
            if difference_db(received, polarity * moved, frequencies)[0] <= PHASE_TOLERANCE_DB:
                return "; it is that filter moved %s by %d samples (%.3f ms)%s" % (
                    "later" if lag > 0 else "earlier", abs(lag), abs(lag) * 1000.0 / rate, word)
    return ""


def phase_check(entry, channel_name, received, expected, frequencies, against):
    """Returns (text, failures): the received complex response against the expected one (against: what
    the expected one is, for the sentences)."""
    worst, where = difference_db(received, expected, frequencies)
    text = "complex difference %s against %s at %.0f Hz (at most %+.0f dB)" % (
        "%+.1f dB" % worst if worst > -200.0 else "none", against, where, PHASE_TOLERANCE_DB)
    if worst <= PHASE_TOLERANCE_DB:
        return text, []
    magnitude, _ = largest_deviation(_level_db(received), _level_db(expected), frequencies)
    return text, ["output %d (%s) received at %d Hz a filter whose complex response differs from %s by %+.1f dB "
                  "against it at %.0f Hz, more than %+.0f dB (magnitudes %.2f dB apart): the device plays it with "
                  "another polarity, phase or timing%s"
                  % (entry["output"] + 1, channel_name, entry["rate"], against, worst, where, PHASE_TOLERANCE_DB,
                     magnitude, what_it_is(received, expected, frequencies, entry["rate"]))]


def reference_db(channel, rate, project_rate, frequencies):
    """The project's filter at rate as smoothed levels in dB: its stored spectrum at the project's rate,
    else its FIIR's response (at a rate it designed none for, the next higher rate's FIIR, which the
    device is sent resampled). None when the project has neither at that rate."""
    spectrum_db = channel.filter_spectrum_db.get(rate)
    if rate == project_rate and spectrum_db is not None and len(spectrum_db) == len(frequencies):
        return _level_db(10.0 ** (spectrum_db.astype(np.float64) / 20.0))
    sent = sent_fiir(channel, rate)
    if sent is not None:
        return _level_db(sent.frequency_response(frequencies, rate))
    # No filter designed at that rate or above: the project rate's response up to the lower Nyquist
    # frequency.
    spectrum_db = channel.filter_spectrum_db.get(project_rate)
    if spectrum_db is None or len(spectrum_db) < 2:
        return None
    own = np.linspace(0.0, project_rate / 2.0, len(spectrum_db))
    return _level_db(10.0 ** (np.interp(frequencies, own, spectrum_db.astype(np.float64)) / 20.0))


def _inside(frequencies):
    """BAND_HZ below the rate's Nyquist frequency (frequencies end at it)."""
    return (frequencies >= BAND_HZ[0]) & (frequencies <= min(BAND_HZ[1], 0.45 * 2.0 * frequencies[-1]))


def largest_deviation(received_db, expected_db, frequencies):
    """(largest |deviation| in dB, its frequency) over BAND_HZ below the rate's Nyquist frequency."""
    inside = _inside(frequencies)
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


def _coefficient_check(entry, channel, frequencies):
    """Returns (text, mismatch) for a FIIR cell at a rate the project holds the FIIR for: whether the
    device holds its taps and sections as the same 32-bit floats (mismatch: how they differ, else
    None), and, noted, what rounding them to floats can cost the filter's response."""
    rate = entry["rate"]
    fiir = channel.fiir[rate]
    mismatch = coefficients.difference(received_fiir(entry), fiir)
    loss, loss_at = coefficients.rounding_loss_db(fiir, frequencies, rate, _inside(frequencies))
    loss_text = "by up to %.2f dB" % loss if loss < coefficients.LOSS_LIMIT_DB else "by all of its level"
    return "%s; rounding them to 32-bit floats can move its response %s at %.0f Hz, noted" % (
        "coefficients %s's as 32-bit floats" % channel.name if mismatch is None else mismatch, loss_text, loss_at), \
        mismatch


def _check_fiir(entry, channel, received, frequencies, project):
    """Returns (line, failures) for a FIIR cell: its response against the project's filter, in
    magnitude and, where the project holds the FIIR at that rate, as a complex response and
    coefficient for coefficient."""
    rate = entry["rate"]
    received_db = _level_db(received)
    failures = []
    mismatch = None
    if rate in channel.fiir:
        # What was sent, not the stored spectrum: the application computes that from the FIIR's
        # response run in single precision, which near z = 1 lies tenths of a dB off at 96 kHz.
        sent = channel.fiir[rate].frequency_response(frequencies, rate)
        expected_db = _level_db(sent)
        phase_text, phase_failures = phase_check(entry, channel.name, received, sent, frequencies,
                                                 "%s's filter" % channel.name)
        coefficient_text, mismatch = _coefficient_check(entry, channel, frequencies)
        phase_text += ", " + coefficient_text
    else:
        expected_db = reference_db(channel, rate, project.sample_rate, frequencies)
        phase_text, phase_failures = "the project holds no FIIR at this rate to compare the phase with", []
    worst, where = largest_deviation(received_db, expected_db, frequencies)
    line = "output %d (%s) at %d Hz, FIIR: largest deviation %.3f dB at %.0f Hz (tolerance %.2f dB), %s" \
        % (entry["output"] + 1, channel.name, rate, worst, where, FIIR_TOLERANCE_DB, phase_text)
    if worst <= FIIR_TOLERANCE_DB:
        if mismatch is not None and not phase_failures:
            # A filter close to the right one in response that is still not what was sent.
            phase_failures = ["output %d (%s) received at %d Hz a filter with %s: the device does not hold the "
                              "coefficients it was sent (as 32-bit floats)"
                              % (entry["output"] + 1, channel.name, rate, mismatch)]
        return line, phase_failures
    candidates = [(o.name, reference_db(o, rate, project.sample_rate, frequencies)) for o in project.channels.values()]
    best = _best_match(received_db, frequencies, [c for c in candidates if c[1] is not None])
    failures.append("output %d received at %d Hz a filter %.2f dB away from %s's at %.0f Hz, more than %.2f dB%s"
                    % (entry["output"] + 1, rate, worst, channel.name, where, FIIR_TOLERANCE_DB,
                       _named_match(best, FIIR_TOLERANCE_DB, channel.name)))
    return line, failures


def _check_dual_rate(entry, channel, received, frequencies, project, tables):
    """Returns (line, failures) for a dual-rate cell: its pair, added as the device adds it, against
    the project's filter (DUAL_RATE_DESIGN_TOLERANCE_DB) and against the pair the project's filter
    gives when cut as the record is (DUAL_RATE_SPLIT_TOLERANCE_DB, and as complex responses): its FIIR
    at that rate, or at a rate the project designed none for the next higher rate's resampled (a
    project without either leaves this part out)."""
    rate, output = entry["rate"], entry["output"] + 1
    received_db = _level_db(received)
    expected_db = reference_db(channel, rate, project.sample_rate, frequencies)
    design, design_at = largest_deviation(received_db, expected_db, frequencies)
    failures = []
    fiir = sent_fiir(channel, rate)
    if fiir is not None:
        split_response = received_response(split_like(entry, fiir, tables), frequencies, tables)
        split, split_at = largest_deviation(received_db, _level_db(split_response), frequencies)
        whose = "%s's filter" % channel.name if rate in channel.fiir else \
            "%s's %d Hz filter resampled" % (channel.name, fiir.source_rate)
        phase_text, phase_failures = phase_check(entry, channel.name, received, split_response, frequencies,
                                                 "the pair %s splits into" % whose)
        # For the record: the pair against the whole filter behind the low-rate branch's lag, which the
        # low-rate taps' reach cuts short.
        lagged = fiir.frequency_response(frequencies, rate) * np.exp(-2j * np.pi * frequencies * LOW_RATE_LAG / rate)
        whole, whole_at = difference_db(received, lagged, frequencies)
        split_text = "%.4f dB at %.0f Hz from the pair its filter splits into (tolerance %.2f dB), %s; complex " \
            "difference from the whole filter %+.1f dB at %.0f Hz, noted" \
            % (split, split_at, DUAL_RATE_SPLIT_TOLERANCE_DB, phase_text, whole, whole_at)
        if split <= DUAL_RATE_SPLIT_TOLERANCE_DB:
            failures += phase_failures
        else:
            candidates = [(o.name, _level_db(received_response(split_like(entry, sent_fiir(o, rate), tables),
                                                               frequencies, tables)))
                          for o in project.channels.values() if sent_fiir(o, rate) is not None]
            best = _best_match(received_db, frequencies, candidates)
            failures.append("output %d received at %d Hz a dual-rate pair %.2f dB away at %.0f Hz from the pair "
                            "%s splits into with its high-rate delay of %d, more than %.2f dB%s"
                            % (output, rate, split, split_at, whose, entry["highRateDelay"],
                               DUAL_RATE_SPLIT_TOLERANCE_DB, _named_match(best, DUAL_RATE_SPLIT_TOLERANCE_DB,
                                                                          channel.name)))
    else:
        split_text = "the project holds no FIIR at this rate or above to split"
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
        problem = filter_problem(entry)
        received = received_response(entry, frequencies, tables) if problem is None else None
        problem = problem or gain_problem(received)
        if problem is not None:
            failures.append("output %d (%s) received at %d Hz a filter with %s: no loudspeaker can be played "
                            "through it" % (entry["output"] + 1, channel.name, rate, problem))
            continue
        if is_dual_rate(entry):
            line, entry_failures = _check_dual_rate(entry, channel, received, frequencies, project, tables)
        else:
            line, entry_failures = _check_fiir(entry, channel, received, frequencies, project)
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
    if any(is_dual_rate(f) for f in record.get("filters", [])):
        tables = DualRateTables(source_root)
    lines, failures = check_gains_and_delays(project, record)
    filter_lines, filter_failures = check_filters(project, record, tables)
    return lines + filter_lines, failures + filter_failures
