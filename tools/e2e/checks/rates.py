"""Every exported rate holds the same correction: each channel's filter at every rate the device
received one for, against its filter at the project's rate, as magnitudes 1/6-octave smoothed from
20 Hz to 20 kHz (below 0.45 of the lower rate). The design makes the filters of the other rates from
the project rate's correction moved to each rate; a filter made from the correction's bins as they
are, at another rate, lies every correction a few per cent off in frequency (at 44.1 kHz from
48 kHz: 8 % lower, 7 to 9 dB off near 100 Hz on the walk's filters).

The filter at a rate is the project's FIIR there, which the export check holds the device to (a
dual-rate cell to the pair the FIIR splits into); at a rate the project holds no FIIR for, the next
higher rate's FIIR, whose response the device's library resamples (an endpoint cell at 88.2 kHz);
without one, what the device received. The project rate's filter is its stored spectrum. On a device
of few IIR sections each FIIR is held less what its conversion departs from its FIR there (checks/sections.py)."""

import numpy as np

from . import export, sections
from .received import by_channel, filter_problem, is_dual_rate, received_response, sent_fiir

TOLERANCE_DB = 1.0


def check_rates(project, record, tables=None):
    """Returns (lines, failures): per channel and exported rate other than the project's the largest
    deviation of that rate's filter from the project rate's."""
    rate = project.sample_rate
    lines, failures = [], []
    for number, received in sorted(by_channel(project, record).items()):
        channel = received.channel
        own = channel.filter_spectrum_db.get(rate)
        if own is None or len(own) < 2:
            failures.append("%s holds no filter at the project's rate of %d Hz to compare its other rates with"
                            % (channel.name, rate))
            continue
        own_frequencies = np.linspace(0.0, rate / 2.0, len(own))
        figures = []
        for other in sorted(r for r in received.filters if r != rate):
            frequencies = np.linspace(0.0, other / 2.0, export.SPECTRUM_BINS)
            entry = received.filters[other]
            if filter_problem(entry) is not None:
                continue  # the export check names it
            sent = sent_fiir(channel, other)
            if sent is not None:
                spectrum = sent.frequency_response(frequencies, other)
                source = "its FIIR" if other in channel.fiir else "its %d Hz FIIR resampled" % sent.source_rate
            elif not is_dual_rate(entry) or tables is not None:
                spectrum, source = received_response(entry, frequencies, tables), "what the device received"
            else:
                failures.append("%s's filter at %d Hz cannot be read" % (channel.name, other))
                continue
            expected = np.interp(frequencies, own_frequencies, own.astype(np.float64))
            # On a device of few sections each rate's FIIR departs from its FIR as far as the sections
            # allow: both get their departure back, so that the rates' corrections are held as tightly
            # as on a device with sections to spare (the departures are the conversions' check's).
            own_loss = sections.conversion_loss_db(channel, rate, frequencies)
            other_loss = sections.sent_loss_db(channel, other, frequencies)
            if own_loss is not None:
                expected = expected - own_loss
            if other_loss is not None:
                spectrum = spectrum * 10.0 ** (-other_loss / 20.0)
            if own_loss is not None or other_loss is not None:
                source += ", less its conversion's departure"
            worst, where = export.largest_deviation(export._level_db(spectrum),
                                                    export._level_db(10.0 ** (expected / 20.0)), frequencies)
            figures.append("%d Hz %.2f dB at %.0f Hz (%s)" % (other, worst, where, source))
            if worst > TOLERANCE_DB:
                failures.append("%s's filter at %d Hz lies %.2f dB from its filter at the project's rate of %d Hz "
                                "at %.0f Hz (1/6 octave), more than %.1f dB: that rate does not play the same "
                                "correction" % (channel.name, other, worst, rate, where, TOLERANCE_DB))
        lines.append("%s: %s" % (channel.name, ", ".join(figures) if figures else "no other rate exported"))
    return lines, failures
