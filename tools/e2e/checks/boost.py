"""The boost every received filter applies, against the design's limits: outside the band of the
channel's target (rebuilt from the measurements, checks/target.py) the correction follows the
measured level, so the filter there stays near 0 dB (at most OUTSIDE_TOLERANCE_DB above); anywhere
its boost limiter holds it: gains beyond +7 dB are bent softly towards a ceiling of +10 dB
(LIMITER_CEILING_DB), which the filter's own ripple passes by a little (at most
CEILING_MARGIN_DB). Magnitudes from 20 Hz to 20 kHz (below 0.45 of the rate), 1/6-octave
smoothed, of the filter at every rate the device received: a dual-rate cell's pair with what its
low-rate taps cannot reach given back (received.reach_loss_db), which only lowers its boosts."""

import numpy as np

from . import export
from .received import by_channel, filter_problem, is_dual_rate, reach_loss_db, received_response, sent_fiir

OUTSIDE_TOLERANCE_DB = 1.0
LIMITER_CEILING_DB = 10.0
CEILING_MARGIN_DB = 1.0
BAND_HZ = (20.0, 20000.0)


def _largest(levels, frequencies, mask):
    if not np.any(mask):
        return None
    index = int(np.argmax(np.where(mask, levels, -np.inf)))
    return float(levels[index]), float(frequencies[index])


def check_boost(project, record, targets, tables=None):
    """Returns (lines, failures): per channel and received rate the largest gain below its target's low
    limit, above its high limit and anywhere."""
    lines, failures = [], []
    for number, received in sorted(by_channel(project, record).items()):
        channel, target = received.channel, targets.get(number)
        if target is None:
            continue
        for rate in sorted(received.filters):
            entry = received.filters[rate]
            if filter_problem(entry) is not None:
                continue  # the export check names it
            frequencies = np.linspace(0.0, rate / 2.0, export.SPECTRUM_BINS)
            spectrum = received_response(entry, frequencies, tables)
            levels = export._level_db(spectrum)
            sent = sent_fiir(channel, rate)
            if is_dual_rate(entry) and sent is not None:
                levels = levels - reach_loss_db(sent, entry, frequencies, tables)
            inside = (frequencies >= BAND_HZ[0]) & (frequencies <= min(BAND_HZ[1], 0.45 * rate))
            parts = (("below its target's low limit of %.1f Hz" % target.low_limit, inside
                      & (frequencies < target.low_limit), OUTSIDE_TOLERANCE_DB),
                     ("above its target's high limit of %.0f Hz" % target.high_limit, inside
                      & (frequencies > target.high_limit), OUTSIDE_TOLERANCE_DB),
                     ("anywhere", inside, LIMITER_CEILING_DB + CEILING_MARGIN_DB))
            figures = []
            for where, mask, limit in parts:
                found = _largest(levels, frequencies, mask)
                if found is None:
                    continue
                figures.append("%s %+.2f dB at %.0f Hz (at most %+.1f)" % (where, found[0], found[1], limit))
                if found[0] > limit:
                    failures.append("%s's filter at %d Hz boosts by %+.2f dB at %.0f Hz %s, more than %+.1f dB%s"
                                    % (channel.name, rate, found[0], found[1], where, limit,
                                       ": beyond the boost limiter's ceiling of %+.0f dB" % LIMITER_CEILING_DB
                                       if where == "anywhere" else ": the correction should follow the room there"))
            lines.append("%s at %d Hz: %s" % (channel.name, rate, "; ".join(figures)))
    return lines, failures
