"""The delays the design stored against the delay calibration's own rule, read by the checks' own
code from the project's inputs to it: every channel's quick-validation response at the main position
(its take there through its new filter, before the calibration moves it) and the take's bulk delay.

Each channel's onset in that response: a full-range channel's where its rise starts or peaks
(timing.full_range_onset); a subwoofer's first where its response, through a low-pass at 1 kHz and a
high-pass at 20 Hz, reaches SUBWOOFER_ONSET_SHARE of its peak, then moved, within
SUBWOOFER_REACH_S either side, to the lag at which its response band-passed to an octave either
side of its crossover correlates best with the full-range channels' (each from its own onset,
band-passed alike, weighted by its energy), when the evidence is clear: a mean correlation
coefficient of at least MINIMUM_CORRELATION there and a band-limited sum SUM_MARGIN_DB above the
first onset's. Its total is the bulk delay plus the onset; every channel waits for the latest total.

The room-based timing check (timing.py) holds where the subwoofer's sum with the full-range
channels peaks only within 1 ms, the most two right weightings of that sum part by across a room's
irregular phase; a subwoofer timed 0.6 ms early passes it. This check holds the stored delays to
the rule within TOLERANCE_SAMPLES; the room's checks hold the takes and filters the rule reads.
"""

import numpy as np
from scipy import signal

from . import alignment, timing

# The rule's onsets are whole samples found in single precision by the application: a threshold
# met or a correlation's flat peak taken a sample apart, and the latest channel's total with it.
TOLERANCE_SAMPLES = 2
SUBWOOFER_ONSET_SHARE = 0.03
SUBWOOFER_REACH_S = 0.01
SUBWOOFER_SPAN_S = 0.25
MINIMUM_CORRELATION = 0.05
SUM_MARGIN_DB = 0.1
CROSSOVER_RANGE_HZ = (40.0, 250.0)


def quick_validation_response(channel, rate):
    """The channel's response at the main position through its filter before the calibration moves
    it: the first position's take is the one the others are aligned to, unmoved. None without a take
    or a filter there."""
    take = next((r for r in channel.responses if r[0] == 0), None)
    impulse = channel.filter_impulse.get(rate)
    if take is None or impulse is None or len(impulse) == 0:
        return None
    return alignment.corrected_response(take[1], impulse, rate)


def subwoofer_crossover_hz(target):
    """Where the subwoofer hands over: its target's low-pass corner, else its upper limit, within 40
    to 250 Hz; 80 Hz without a target."""
    if target is None:
        return 80.0
    corner = target.f_lp if target.lp_on else target.high_limit
    return float(np.clip(corner, *CROSSOVER_RANGE_HZ))


def _crossover_band(x, rate, crossover_hz):
    x = signal.lfilter(*timing.biquad("high", 0.5 * crossover_hz, rate), x)
    return signal.lfilter(*timing.biquad("low", 2.0 * crossover_hz, rate), x)


def first_subwoofer_onset(x, rate):
    """Where the subwoofer's response, through the low-pass at 1 kHz and the high-pass at 20 Hz,
    first reaches SUBWOOFER_ONSET_SHARE of its peak."""
    banded = signal.lfilter(*timing.biquad("high", 20.0, rate), signal.lfilter(*timing.biquad("low", 1000.0, rate), x))
    magnitude = np.abs(banded)
    if not magnitude.max() > 0.0:
        raise ValueError("a silent response has no onset")
    return int(np.argmax(magnitude >= SUBWOOFER_ONSET_SHARE * magnitude.max()))


def coherent_subwoofer_onset(sub, first, full_range, rate, crossover_hz):
    """The subwoofer's onset moved from first to where its crossover band correlates best with the
    full-range channels' (full_range: [(response, onset)]), or first without clear evidence."""
    reach, span = rate // 100, rate // 4
    low, high = max(0, first - reach), min(first + reach, len(sub) - 1, rate - 1)
    if high < low or not low <= first <= high:
        return first
    band = _crossover_band(np.asarray(sub, dtype=np.float64), rate, crossover_hz)
    lags = np.arange(low, high + 1)
    score = np.zeros(len(lags))
    summed = 0
    for response, onset in full_range:
        count = min(span, len(response) - onset)
        x = _crossover_band(np.asarray(response[:onset + count], dtype=np.float64), rate, crossover_hz)[onset:]
        energy = float(np.dot(x, x))
        if not energy > 0.0:
            continue
        for k, lag in enumerate(lags):
            n = min(count, len(band) - lag)
            score[k] += np.dot(x[:n], band[lag:lag + n]) / np.sqrt(energy)
        summed += 1
    if summed == 0:
        return first
    best = int(np.argmax(score))

    def correlation(k):
        stretch = band[lags[k]:lags[k] + span]
        energy = float(np.dot(stretch, stretch))
        return score[k] / (summed * np.sqrt(energy)) if energy > 0.0 else 0.0

    at_best, at_first = correlation(best), max(correlation(first - low), -0.99)
    if not at_best >= MINIMUM_CORRELATION or 10.0 * np.log10((1.0 + at_best) / (1.0 + at_first)) < SUM_MARGIN_DB:
        return first
    return int(lags[best])


def rule_delays(project):
    """{channel number: (delay in ms, onset, the subwoofer's first onset or None)} as the rule makes
    them. Raises ValueError when a channel lacks what the rule reads."""
    rate = project.sample_rate
    responses, bulk = {}, {}
    for number in sorted(project.channels):
        channel = project.channels[number]
        response = quick_validation_response(channel, rate)
        if response is None:
            raise ValueError("%s has no take or filter at the main position to time" % channel.name)
        responses[number] = response
        bulk[number] = next(r[2] for r in channel.responses if r[0] == 0)
    onsets, firsts = {}, {}
    for number, response in responses.items():
        if not np.max(np.abs(response)) > 0.0:
            raise ValueError("%s's corrected response at the main position is silent" % project.channels[number].name)
        if project.channels[number].subwoofer:
            firsts[number] = onsets[number] = first_subwoofer_onset(response, rate)
        else:
            onsets[number] = timing.full_range_onset(response, rate)
    full_range = [(responses[n], onsets[n]) for n in sorted(responses) if n not in firsts]
    for number in firsts:
        onsets[number] = coherent_subwoofer_onset(responses[number], firsts[number], full_range, rate,
                                                  subwoofer_crossover_hz(project.channels[number].target))
    totals = {number: bulk[number] + onsets[number] for number in responses}
    latest = max([0] + list(totals.values()))
    return {number: ((latest - totals[number]) * 1000.0 / rate, onsets[number], firsts.get(number))
            for number in totals}


def check_delay_rule(project):
    """Returns (lines, failures): each channel's stored delay against the rule's. Every delay counts
    from the latest channel's arrival, so a channel timed wrongly that arrives last moves every
    other channel's delay: each channel is held against the rule beside the full-range channels'
    common departure from it (their lower median), which is held on its own."""
    if len(project.channels) < 2:
        return [], []
    try:
        expected = rule_delays(project)
    except ValueError as error:
        return [], [str(error)]
    rate = project.sample_rate
    tolerance_ms = TOLERANCE_SAMPLES * 1000.0 / rate
    off = {number: project.channels[number].delay_ms - expected[number][0] for number in expected}
    full_range = sorted(off[n] for n in off if not project.channels[n].subwoofer) or sorted(off.values())
    common = full_range[(len(full_range) - 1) // 2]
    lines, failures = [], []
    for number in sorted(expected):
        channel = project.channels[number]
        delay, onset, first = expected[number]
        how = ("onset %d samples%s" % (onset, "" if first is None else
                                       ", the 3 %% onset %d moved by the crossover band's correlation" % first
                                       if first != onset else ", the 3 % onset, the correlation leaving it"))
        lines.append("%s %.4f ms, the rule %.4f ms (%s): %+.4f ms off" % (channel.name, channel.delay_ms, delay, how,
                                                                        off[number]))
        if abs(off[number] - common) > tolerance_ms:
            failures.append("%s's delay of %.4f ms is not what the delay calibration makes of its corrected response "
                            "at the main position (%.4f ms, %s): %+.4f ms off, %+.4f ms from the full-range channels' "
                            "common departure (%+.4f ms), more than %d samples (%.3f ms)"
                            % (channel.name, channel.delay_ms, delay, how, off[number], off[number] - common, common,
                               TOLERANCE_SAMPLES, tolerance_ms))
    lines.append("the full-range channels' common departure %+.4f ms" % common)
    if abs(common) > tolerance_ms:
        failures.append("the full-range channels' delays lie %+.4f ms from the delay calibration's rule together, more "
                        "than %d samples (%.3f ms): the latest channel's arrival, from which every delay counts, is "
                        "not the rule's" % (common, TOLERANCE_SAMPLES, tolerance_ms))
    return lines, failures
