"""A project loaded and saved again against the project it was loaded from, channel by channel: what
the load brings back is what the design and the export go on from (the channel strips, which the load
step compares as pictures, show neither delays nor gains). Delays within DELAY_TOLERANCE_MS, gains
within GAIN_TOLERANCE_DB, the targets' limits and breakpoints, every rate's filter (the FIIR the export
sends and the spectrum the checks read) and the takes."""

import numpy as np

DELAY_TOLERANCE_MS = 0.001
GAIN_TOLERANCE_DB = 0.001
# The project stores single-precision values: a value read back equals the saved one.
VALUE_TOLERANCE = 1e-6


def _largest_difference(a, b):
    a, b = np.asarray(a, dtype=np.float64), np.asarray(b, dtype=np.float64)
    if a.shape != b.shape:
        return None
    return float(np.max(np.abs(a - b))) if a.size else 0.0


def _target_difference(saved, loaded):
    """A sentence on how the loaded target differs from the saved one, or None."""
    if saved is None or loaded is None:
        return None if saved is loaded else "its target is %s" % ("missing" if loaded is None else "new")
    if abs(saved.low_limit - loaded.low_limit) > 0.01 or abs(saved.high_limit - loaded.high_limit) > 0.01:
        return "its target runs from %.1f Hz to %.1f Hz, saved %.1f Hz to %.1f Hz" % (
            loaded.low_limit, loaded.high_limit, saved.low_limit, saved.high_limit)
    points = _largest_difference(saved.breakpoints, loaded.breakpoints)
    if points is None or points > 1e-3:
        return "its target's breakpoints are %s, saved %s" % (
            ", ".join("%.0f Hz %+.2f dB" % p for p in loaded.breakpoints),
            ", ".join("%.0f Hz %+.2f dB" % p for p in saved.breakpoints))
    slopes = [(t.hp_on, t.lp_on, t.hp_order, t.lp_order, round(t.f_hp, 2), round(t.f_lp, 2)) for t in (saved, loaded)]
    if slopes[0] != slopes[1]:
        return "its target's slopes are %s, saved %s" % (slopes[1], slopes[0])
    return None


def compare(saved, loaded):
    """Returns (lines, failures): the loaded project (saved again) against the saved one."""
    lines, failures = [], []
    if loaded.sample_rate != saved.sample_rate:
        failures.append("the loaded project runs at %d Hz, the saved one at %d Hz" % (loaded.sample_rate,
                                                                                    saved.sample_rate))
    if sorted(loaded.channels) != sorted(saved.channels):
        failures.append("the loaded project holds the channels %s, the saved one %s"
                        % (sorted(loaded.channels), sorted(saved.channels)))
    delays, gains = [], []
    for number in sorted(set(saved.channels) & set(loaded.channels)):
        before, after = saved.channels[number], loaded.channels[number]
        problems = []
        if (after.name, after.subwoofer, after.output) != (before.name, before.subwoofer, before.output):
            problems.append("it is %r (subwoofer %s, output %d), saved as %r (subwoofer %s, output %d)"
                            % (after.name, after.subwoofer, after.output, before.name, before.subwoofer,
                               before.output))
        delay = abs(after.delay_ms - before.delay_ms)
        gain = abs(after.gain_db - before.gain_db)
        delays.append(delay)
        gains.append(gain)
        if delay > DELAY_TOLERANCE_MS:
            problems.append("its delay is %.4f ms, saved %.4f ms (at most %.3f ms apart)"
                            % (after.delay_ms, before.delay_ms, DELAY_TOLERANCE_MS))
        if gain > GAIN_TOLERANCE_DB:
            problems.append("its gain is %+.4f dB, saved %+.4f dB (at most %.3f dB apart)"
                            % (after.gain_db, before.gain_db, GAIN_TOLERANCE_DB))
        target = _target_difference(before.target, after.target)
        if target:
            problems.append(target)
        if sorted(after.fiir) != sorted(before.fiir):
            problems.append("it holds FIIR filters at %s Hz, saved at %s Hz"
                            % (sorted(after.fiir), sorted(before.fiir)))
        for rate in sorted(set(after.fiir) & set(before.fiir)):
            taps = _largest_difference(before.fiir[rate].taps, after.fiir[rate].taps)
            sections = _largest_difference(before.fiir[rate].sections, after.fiir[rate].sections)
            if taps is None or sections is None or max(taps, sections) > VALUE_TOLERANCE:
                problems.append("its FIIR filter at %d Hz differs from the saved one (%d taps and %d sections, saved "
                                "%d and %d; largest difference %s)"
                                % (rate, len(after.fiir[rate].taps), len(after.fiir[rate].sections),
                                   len(before.fiir[rate].taps), len(before.fiir[rate].sections),
                                   "%.3g" % max(taps, sections) if taps is not None and sections is not None
                                   else "of size"))
        for rate in sorted(before.filter_spectrum_db):
            spectrum = _largest_difference(before.filter_spectrum_db[rate], after.filter_spectrum_db.get(rate, []))
            if spectrum is None or spectrum > 1e-3:
                problems.append("its filter's spectrum at %d Hz differs from the saved one" % rate)
        saved_takes = sorted((p, len(r)) for p, r, _, _ in before.responses)
        loaded_takes = sorted((p, len(r)) for p, r, _, _ in after.responses)
        if saved_takes != loaded_takes:
            problems.append("it holds takes %s, saved %s" % (loaded_takes, saved_takes))
        else:
            for (p, a, _, _), (_, b, _, _) in zip(sorted(before.responses, key=lambda r: r[0]),
                                                sorted(after.responses, key=lambda r: r[0])):
                if _largest_difference(a, b) > VALUE_TOLERANCE:
                    problems.append("its take of measurement %d differs from the saved one" % (p + 1))
        if problems:
            failures.append("after the load %s: %s" % (before.name, "; ".join(problems)))
    lines.append("%d channels; delays at most %.4f ms apart (at most %.3f ms), gains at most %.4f dB apart (at most "
                 "%.3f dB); targets, filters and takes %s"
                 % (len(delays), max(delays + [0.0]), DELAY_TOLERANCE_MS, max(gains + [0.0]), GAIN_TOLERANCE_DB,
                    "as saved" if not failures else "compared"))
    return lines, failures
