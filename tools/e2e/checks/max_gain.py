"""Each channel's largest filter gain, which the devices keep with its filter ("MaxFilterGaindB" of
the filter-set document; the first generation receives it in the channel's message, the second the
set's largest with each dual-rate cell, from which it works out the cells' common attenuation),
against the writer's rule computed from the filters the device received: the largest value, in dB,
of the channel's FIIR magnitude responses at the exported rates the project designed filters for,
never below 0.

A FIIR cell's filter is the one received (the export check holds it to the project's FIIR, float for
float); a dual-rate pair is held by the export check to the split of the project's FIIR, whose
response stands in for it here. The rule reads the whole band from 0 Hz to half the rate, as the
writer reads its stored spectra: a cut counts for nothing, however deep.
"""

import numpy as np

from . import document as filter_set
from . import received as sent

# The writer reads the stored spectra, the FIIR's one-second response run in single precision:
# the stored-results check holds them within 0.005 dB at the project's rate, but near z = 1 at
# 96 kHz, where the limiter's +10 dB boosts lie, they lie further off (the first-generation walk's
# Left: +10.025 dB stored, +10.068 dB exact). The document check holds the text to the stored
# spectra exactly; here the rule from the filters received bounds it.
TOLERANCE_DB = 0.1
# The device receives the document's "%g" text as a 32-bit float, its record prints 9 digits.
SAME_VALUE_DB = 1e-5


def _grid(channel, rate):
    bins = len(channel.filter_spectrum_db.get(rate, [])) or rate // 2 + 1
    return np.linspace(0.0, rate / 2.0, bins)


def filter_gains_db(channel, project, record_filters):
    """{design rate: (largest gain, deepest cut), in dB} of the channel's FIIRs at the project's
    exported rates (record_filters: the device's filter records of the channel's output, by rate)."""
    gains = {}
    for rate in project.filter_sample_rates:
        design = filter_set.design_rate(rate)
        if design in gains or design not in channel.fiir:
            continue
        entry = record_filters.get(design)
        fiir = sent.received_fiir(entry) if entry is not None and not sent.is_dual_rate(entry) else channel.fiir[design]
        with np.errstate(divide="ignore"):
            level = 20.0 * np.log10(np.abs(fiir.frequency_response(_grid(channel, design), design)))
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
