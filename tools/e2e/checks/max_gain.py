"""Each channel's largest filter gain, which the devices keep with its filter ("MaxFilterGaindB" of
the filter-set document; the first generation receives it in the channel's message, the second the
set's largest with each dual-rate cell, from which it works out the cells' common attenuation),
against the writer's rule computed from the filters the device received: the largest value, in dB,
of the channel's FIIR magnitude responses at the exported rates whose filter spectrum the project
keeps (the rate it plays at; the writer reads nothing else), never below 0.

A FIIR cell's filter is the one received (the export check holds it to the project's FIIR, float for
float); a dual-rate pair is held by the export check to the split of the project's FIIR, whose
response stands in for it here. The rule reads the whole band from 0 Hz to half the rate, as the
writer reads its stored spectra: a cut counts for nothing, however deep.
"""

import numpy as np
from scipy import signal

from . import document as filter_set
from . import received as sent

# The writer reads the stored spectra: the FIIR's response to a unit impulse over the spectrum's
# transform (about a second), run in single precision as the devices run it, its largest bin. Near
# z = 1, where the limiter's +10 dB boosts lie and the fit holds its slowest poles at 0.9999, single
# precision lies up to a tenth of a dB and more from the exact response (the first-generation walk's
# Left at 96 kHz: +10.025 dB stored, +10.068 dB exact), so the rule is read off the received filter
# run the same way; what is left between the two runs is the order of the sums.
TOLERANCE_DB = 0.1
# The device receives the document's "%g" text as a 32-bit float, its record prints 9 digits.
SAME_VALUE_DB = 1e-5


def _transform_length(channel, rate):
    bins = len(channel.filter_spectrum_db.get(rate, []))
    return 2 * (bins - 1) if bins > 1 else rate


def single_precision_impulse(fiir, length):
    """length samples of a unit impulse through the FIIR run in single precision: its taps, and its
    sections (transposed direct form) fed by the input delayed by the number of taps, added."""
    out = np.zeros(length, dtype=np.float32)
    head = min(len(fiir.taps), length)
    out[:head] = np.asarray(fiir.taps[:head], dtype=np.float32)
    if len(fiir.taps) < length:
        delayed = np.zeros(length - len(fiir.taps), dtype=np.float32)
        delayed[0] = 1.0
        tail = np.zeros(len(delayed), dtype=np.float32)
        for a1, a2, b0, b1 in np.asarray(fiir.sections, dtype=np.float32):
            if a1 == 0.0 and a2 == 0.0 and b0 == 0.0 and b1 == 0.0:
                continue
            tail += signal.lfilter(np.array([b0, b1], np.float32), np.array([1.0, a1, a2], np.float32), delayed)
        out[len(fiir.taps):] += tail
    return out


def filter_gains_db(channel, project, record_filters):
    """{design rate: (largest gain, deepest cut), in dB} of the channel's FIIRs at the project's
    exported rates whose spectrum the project keeps (record_filters: the device's filter records of
    the channel's output, by rate), read as the writer reads its stored spectra."""
    gains = {}
    for rate in project.filter_sample_rates:
        design = filter_set.design_rate(rate)
        # As the writer: a rate counts where the project keeps its filter's spectrum (the rate the
        # project plays at); the other rates' FIIRs model the same design at another rate.
        if design in gains or design not in channel.fiir or not len(channel.filter_spectrum_db.get(design, [])):
            continue
        entry = record_filters.get(design)
        fiir = sent.received_fiir(entry) if entry is not None and not sent.is_dual_rate(entry) else channel.fiir[design]
        impulse = single_precision_impulse(fiir, _transform_length(channel, design))
        with np.errstate(divide="ignore"):
            level = 20.0 * np.log10(np.abs(np.fft.rfft(impulse.astype(np.float64))))
        level = level[np.isfinite(level)]
        if len(level):
            gains[design] = (float(np.max(level)), float(np.min(level)))
    return gains


def rule_db(gains):
    return max([0.0] + [largest for largest, _ in gains.values()])


def _named(value, gains):
    """How a value off the rule reads, where it is a plain wrong reading of it."""
    deepest = max([0.0] + [max(abs(largest), abs(cut)) for largest, cut in gains.values()])
    if deepest > rule_db(gains) + TOLERANCE_DB and abs(value - deepest) <= TOLERANCE_DB:
        return " (it is the largest magnitude of the filter's response, %.2f dB: a cut counted as a gain)" % deepest
    return ""


def _document_values(path):
    """{channel name: "MaxFilterGaindB" text} of the filter-set document."""
    root = filter_set.read(path)
    return {element.get("Name"): element.get("MaxFilterGaindB") for element in root.iter()
            if element.tag.split("}", 1)[-1] == "Channel"}


def check_max_gain(project, record, document_path):
    """Returns (lines, failures): every channel's largest filter gain in the exported document and as
    the device received it, against the rule from the filters the device received."""
    channels = sent.by_channel(project, record)
    document = _document_values(document_path) if document_path is not None else {}
    lines, failures, rules = [], [], {}
    for number in sorted(channels):
        received = channels[number]
        channel = received.channel
        if not channel.fiir:
            continue
        gains = filter_gains_db(channel, project, received.filters)
        rules[number] = rule = rule_db(gains)
        readings = []
        text = document.get(channel.name)
        if document_path is not None:
            value = None
            try:
                value = float(text)
            except (TypeError, ValueError):
                failures.append("the filter-set document gives %s no readable MaxFilterGaindB (%r), where the "
                                "filters the device received give %.2f dB" % (channel.name, text, rule))
            if value is not None:
                readings.append(("the document", value))
        message = received.message or {}
        if "maxGainDb" in message and message.get("name"):
            readings.append(("the device's channel message", float(message["maxGainDb"])))
            if len(readings) == 2 and abs(readings[1][1] - readings[0][1]) > SAME_VALUE_DB:
                failures.append("the device's channel message gives %s a largest filter gain of %.6g dB, the "
                                "filter-set document %r" % (channel.name, readings[1][1], text))
        lines.append("%s: %s; the rule %.3f dB (%s)"
                     % (channel.name, ", ".join("%s %.3f dB" % r for r in readings) or "nothing to compare", rule,
                        ", ".join("%d Hz %+.2f to %+.2f dB" % (r, cut, largest)
                                  for r, (largest, cut) in sorted(gains.items()))))
        for where, value in readings:
            if abs(value - rule) > TOLERANCE_DB:
                failures.append("%s gives %s a largest filter gain of %.3f dB, where the largest gain of the filters "
                                "the device received, never below 0, is %.3f dB: %+.3f dB off, more than %.2f dB%s"
                                % (where, channel.name, value, rule, value - rule, TOLERANCE_DB, _named(value, gains)))
    # A second-generation device receives the set's largest with every dual-rate cell.
    largest = max(rules.values()) if rules else 0.0
    for message in record.get("channels", []):
        if "maxGainDb" in message and not message.get("name"):
            value = float(message["maxGainDb"])
            lines.append("input %d's dual-rate cells: the set's largest %.3f dB, the rule %.3f dB"
                         % (message["index"], value, largest))
            if abs(value - largest) > TOLERANCE_DB:
                failures.append("the device received with input %d's dual-rate cells the set's largest filter gain "
                                "of %.3f dB, where the largest gain of the filters it received, never below 0, is "
                                "%.3f dB: %+.3f dB off, more than %.2f dB"
                                % (message["index"], value, largest, value - largest, TOLERANCE_DB))
    return lines, failures
