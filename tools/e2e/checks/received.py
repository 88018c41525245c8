"""What the simulated device plays, decoded from its record of a slot (`slot<N>-received.json`): per
channel the gain and delay its channel message set, and per rate the filter that reached the
channel's output, as the device runs it.

- A FIIR cell: its FIR taps, and its IIR sections (a1, a2, b0, b1) fed by the input delayed by the
  number of taps, all outputs added.
- A dual-rate cell: the high-rate taps behind their delay, added to the low-rate taps run at a
  sixteenth of the rate between the two passes of the interpolation low-pass of the device's tables
  (before the decimation and after the expansion, whose gain of 16 makes up for the decimation).

The record names a channel message by the channel's name (first generation: the filter's position
in the set and its name) or by the cell's input (second generation: the channel on that output);
filters name their output. The record's numbers are read as the 32-bit floats the device holds
(`coefficients.as_received`). `played_project` puts what the device received in place of the
project's own filters, gains and delays, so that the checks of the sum and of the corrected
response see what the device plays."""

import copy
import math
import os
import re

import numpy as np
from scipy import signal

from . import sections
from .coefficients import as_received
from .project import Fiir, fir_response

DUAL_RATE_SUB_SAMPLING = 16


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


def is_dual_rate(filter_record):
    return "lowTaps" in filter_record


# A received filter no correction could be: a coefficient beyond LARGEST_COEFFICIENT, or a gain
# anywhere beyond LARGEST_GAIN_DB (the design's boost ends near +10 dB).
LARGEST_COEFFICIENT = 1e6
LARGEST_GAIN_DB = 60.0


def filter_problem(filter_record):
    """What makes the received filter unplayable, as a phrase ("a non-finite tap", "an unstable IIR
    section 3 ..."), or None for a filter that can be played and compared."""
    parts = [("tap", filter_record.get("taps", [])), ("low-rate tap", filter_record.get("lowTaps", []))]
    for word, values in parts:
        values = np.asarray(values, dtype=np.float64)
        if not np.all(np.isfinite(values)):
            return "a non-finite %s (%d of %d)" % (word, int(np.sum(~np.isfinite(values))), len(values))
        if len(values) and np.max(np.abs(values)) > LARGEST_COEFFICIENT:
            return "a %s of %.3g" % (word, float(values[int(np.argmax(np.abs(values)))]))
    sections = np.asarray(filter_record.get("sections", []), dtype=np.float64).reshape(-1, 4)
    if not np.all(np.isfinite(sections)):
        return "a non-finite IIR coefficient"
    for index, (a1, a2, b0, b1) in enumerate(sections):
        if max(abs(a1), abs(a2), abs(b0), abs(b1)) > LARGEST_COEFFICIENT:
            return "IIR section %d with a coefficient of %.3g" % (index + 1, max((a1, a2, b0, b1), key=abs))
        if (a1, a2, b0, b1) != (0.0, 0.0, 0.0, 0.0) and not (abs(a2) < 1.0 and abs(a1) < 1.0 + a2):
            return "an unstable IIR section %d (a1 %.6g, a2 %.6g: a pole on or outside the unit circle)" % (
                index + 1, a1, a2)
    return None


def project_filter_problems(project):
    """Sentences for every filter the project holds that no device could play: a designed response,
    FIR or FIIR with values that are not finite, or a FIIR that filter_problem refuses."""
    problems = []
    for channel in project.channels.values():
        for what, per_rate in (("filter impulse response", channel.filter_impulse),
                               ("filter spectrum", channel.filter_spectrum_db),
                               ("minimum-phase FIR", channel.min_phase_fir),
                               ("mixed-phase FIR", channel.mixed_phase_fir)):
            for rate, values in sorted(per_rate.items()):
                if not np.all(np.isfinite(np.asarray(values, dtype=np.float64))):
                    problems.append("the project holds for %s at %d Hz a %s with values that are not finite"
                                    % (channel.name, rate, what))
        for rate, fiir in sorted(channel.fiir.items()):
            problem = filter_problem({"taps": fiir.taps, "sections": fiir.sections})
            if problem is not None:
                problems.append("the project holds for %s at %d Hz a FIIR with %s" % (channel.name, rate, problem))
    return problems


def gain_problem(response_values):
    """The phrase for a response whose gain explodes, or None."""
    magnitude = np.abs(np.asarray(response_values))
    if not np.all(np.isfinite(magnitude)):
        return "a response that is not finite"
    largest = float(np.max(magnitude)) if len(magnitude) else 0.0
    if largest > 10.0 ** (LARGEST_GAIN_DB / 20.0):
        return "a gain of %+.0f dB" % (20.0 * np.log10(largest))
    return None


def received_fiir(filter_record):
    """A FIIR cell's record as the Fiir the device holds."""
    return Fiir(as_received(filter_record["taps"]), as_received(filter_record["sections"]))


def received_response(filter_record, frequencies, tables=None):
    """The complex response of a received filter at the frequencies (Hz)."""
    rate = filter_record["rate"]
    if not is_dual_rate(filter_record):
        return received_fiir(filter_record).frequency_response(frequencies, rate)
    if tables is None:
        raise ValueError("a dual-rate filter needs the device's interpolation low-pass")
    z = np.exp(-2j * np.pi * np.asarray(frequencies, dtype=np.float64) / rate)
    high = fir_response(as_received(filter_record["taps"]), frequencies, rate)
    high = high * z ** filter_record["highRateDelay"]
    low = as_received(filter_record["lowTaps"])
    expanded = np.zeros(DUAL_RATE_SUB_SAMPLING * len(low))
    expanded[::DUAL_RATE_SUB_SAMPLING] = low
    low_rate = fir_response(expanded, frequencies, rate)
    interpolation = fir_response(tables.low_pass, frequencies, rate)
    return high + interpolation * interpolation * low_rate


class ResampledFiir:
    """What a device is sent at a rate the filter-set document carries no coefficients at (an endpoint
    cell at 88.2 kHz, a rate the application designs no filter for): the plug-in library's filter-set
    model resamples the one-second response of the document's next higher rate, band-limited below the
    lower rate's Nyquist frequency, its timing kept, scaled by the ratio of the rates so that its gain
    stays. It stands in for a FIIR at that rate (`frequency_response`, `impulse_response`); the
    resampling here is scipy's polyphase one, not the library's."""

    def __init__(self, fiir, source_rate, rate):
        self.fiir, self.source_rate, self.rate = fiir, int(source_rate), int(rate)

    def frequency_response(self, frequencies, rate):
        """The complex response at the frequencies (Hz, below the lower Nyquist frequency): the source
        rate's FIIR there."""
        if int(rate) != self.rate:
            raise ValueError("a filter resampled to %d Hz asked for its response at %d Hz" % (self.rate, rate))
        return self.fiir.frequency_response(frequencies, self.source_rate)

    def impulse_response(self, length):
        common = math.gcd(self.rate, self.source_rate)
        source = impulse_response(self.fiir, int(math.ceil(length * self.source_rate / self.rate)))
        resampled = signal.resample_poly(source, self.rate // common, self.source_rate // common,
                                         window=("kaiser", 10.0)) * (self.source_rate / self.rate)
        out = np.zeros(length)
        out[:min(length, len(resampled))] = resampled[:length]
        return out


def sent_fiir(channel, rate):
    """The filter the device is sent for the channel at rate: the project's FIIR at that rate; at a rate
    the project holds none for, the FIIR of the next higher rate it holds, resampled (ResampledFiir);
    None when it holds neither."""
    if rate in channel.fiir:
        return channel.fiir[rate]
    higher = sorted(r for r in channel.fiir if r > rate)
    return ResampledFiir(channel.fiir[higher[0]], higher[0], rate) if higher else None


def impulse_response(fiir, length):
    """length samples of a unit impulse through the FIIR (its taps, and its sections fed by the input
    delayed by the number of taps), in double precision."""
    if isinstance(fiir, ResampledFiir):
        return fiir.impulse_response(length)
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


def received_impulse(filter_record, length, tables=None):
    """length samples of the received filter's impulse response as the device plays it."""
    if not is_dual_rate(filter_record):
        return impulse_response(received_fiir(filter_record), length)
    if tables is None:
        raise ValueError("a dual-rate filter needs the device's interpolation low-pass")
    out = np.zeros(length)
    taps = as_received(filter_record["taps"])
    start = int(filter_record["highRateDelay"])
    if start < length:
        stretch = taps[:length - start]
        out[start:start + len(stretch)] += stretch
    low = as_received(filter_record["lowTaps"])
    expanded = np.zeros(DUAL_RATE_SUB_SAMPLING * len(low))
    expanded[::DUAL_RATE_SUB_SAMPLING] = low
    branch = signal.fftconvolve(np.convolve(tables.low_pass, tables.low_pass), expanded)[:length]
    out[:len(branch)] += branch
    return out


def record_length(filter_record, tables=None):
    """How many samples the received filter's FIR parts reach (its IIR sections ring on beyond)."""
    if not is_dual_rate(filter_record):
        return len(filter_record["taps"])
    interpolation = 2 * (len(tables.low_pass) - 1) if tables is not None else 0
    return max(int(filter_record["highRateDelay"]) + len(filter_record["taps"]),
               DUAL_RATE_SUB_SAMPLING * len(filter_record["lowTaps"]) + interpolation)


class ReceivedChannel:
    """What the device received for one of the project's channels: its channel message (None when none
    reached it) and its output's filter per rate."""

    def __init__(self, channel):
        self.channel = channel
        self.message = None
        self.filters = {}

    def gain_db(self):
        return float(self.message["gainDb"])

    def delay_ms(self):
        return float(self.message["delayMs"])


def by_channel(project, record):
    """{channel number: ReceivedChannel} of every project channel: the channel message that names it
    (by name, or by its output for a message without one) and the filters that reached its output."""
    by_name = {c.name: c for c in project.channels.values()}
    by_output = {c.output: c for c in project.channels.values()}
    result = {number: ReceivedChannel(channel) for number, channel in project.channels.items()}
    for message in record.get("channels", []):
        channel = by_name.get(message["name"]) if message.get("name") else by_output.get(message["index"])
        if channel is not None:
            result[channel.number].message = message
    for entry in record.get("filters", []):
        channel = by_output.get(entry["output"])
        if channel is not None:
            result[channel.number].filters[entry["rate"]] = entry
    return result


def reach_loss_db(fiir, filter_record, frequencies, tables):
    """What a dual-rate cell cannot hold of the FIIR by its tap counts alone, in dB per frequency: the
    pair the FIIR splits into when cut as the record is (the checks' own split), against the FIIR."""
    from .export import split_like
    split = np.abs(received_response(split_like(filter_record, fiir, tables), frequencies, tables))
    return 20.0 * np.log10(np.maximum(split, 1e-15) / np.maximum(np.abs(fiir.frequency_response(frequencies,
                                                                                              filter_record["rate"])),
                                                                    1e-15))


def played_project(project, record, tables=None):
    """A copy of the project whose channels hold, at the project's rate, what the device received in
    place of the design's own: the gain and delay of the channel message and the received filter's
    impulse response and power response (in dB, on the bins of the design's). Raises ValueError for
    a channel the device received no channel message or no filter at that rate for.

    A dual-rate cell's low-rate taps reach only so far (256 at a sixteenth of the rate hold 85 to
    93 ms), so the design's low-frequency corrections ringing beyond are lost, 1.2 to 2.3 dB at 27 to
    55 Hz on the walk's filters: a limit of the device, not of what was sent. Its power response
    gets that loss (`reach_loss_db`, from the project's FIIR) back, so that the corrected response
    holds what the device received against what such a device can hold of the design; the impulse
    response, which the subwoofer's sum plays, stays as the device plays it. Likewise a FIIR made for
    a device of few IIR sections departs from its FIR as far as those sections allow: its power
    response gets that departure (`sections.conversion_loss_db`) back, which the conversions' own
    check holds."""
    rate = project.sample_rate
    played = copy.copy(project)
    played.channels = {}
    for number, received in sorted(by_channel(project, record).items()):
        channel = received.channel
        entry = received.filters.get(rate)
        if received.message is None or entry is None:
            raise ValueError("the device received no %s for %s at %d Hz: what it plays cannot be checked"
                             % ("channel message" if received.message is None else "filter", channel.name, rate))
        problem = filter_problem(entry)
        if problem is not None:
            raise ValueError("the device received for %s at %d Hz a filter with %s: what it plays cannot be checked"
                             % (channel.name, rate, problem))
        copied = copy.copy(channel)
        copied.gain_db, copied.delay_ms = received.gain_db(), received.delay_ms()
        own = channel.filter_impulse.get(rate)
        length = max(len(own) if own is not None else 0, rate, record_length(entry, tables))
        copied.filter_impulse = dict(channel.filter_impulse)
        copied.filter_impulse[rate] = received_impulse(entry, length, tables)
        bins = len(channel.filter_spectrum_db.get(rate, [])) or rate // 2 + 1
        frequencies = np.linspace(0.0, rate / 2.0, bins)
        spectrum = received_response(entry, frequencies, tables)
        problem = gain_problem(spectrum)
        if problem is not None:
            raise ValueError("the device received for %s at %d Hz a filter with %s: what it plays cannot be checked"
                             % (channel.name, rate, problem))
        spectrum_db = 20.0 * np.log10(np.maximum(np.abs(spectrum), 1e-15))
        if is_dual_rate(entry) and rate in channel.fiir:
            spectrum_db -= reach_loss_db(channel.fiir[rate], entry, frequencies, tables)
        conversion_loss = sections.conversion_loss_db(channel, rate, frequencies)
        if conversion_loss is not None:
            spectrum_db -= conversion_loss
        copied.filter_spectrum_db = dict(channel.filter_spectrum_db)
        copied.filter_spectrum_db[rate] = spectrum_db
        played.channels[number] = copied
    return played
