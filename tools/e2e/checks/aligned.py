"""The stored results made of the aligned takes, each against the alignment rule computed here from
the takes the project holds (checks/alignment.py):

- each channel's mean response (the time correction's input): the first 186 ms of its takes
  aligned to the first position's, averaged;
- each position's corrected response (the gain calibration reads the main position's) and the
  channel's averaged corrected response: its aligned take through the filter's stored impulse
  response, and their mean, each moved by the delay calibration.

The delay calibration moves a channel's corrected responses by the latest channel's onset less its
own, whole samples. Its onsets are not read again here: each channel's arrival at the main position
is its take's bulk delay plus its delay correction (the latest channel's onset plus the latest bulk
delay less the channel's onset), so the move is that arrival less the earliest channel's. The
delays themselves are held by the delay checks against the room.

The spectra cannot show a take left out of the mean response, a shift rounded to whole samples or
a shift the wrong way round: the mean spectrum averages powers, which no time shift changes, and the
corrected responses' levels, which the gain calibration reads, change little. The responses do: at
the walks' positions 0.3 m apart the takes' onsets lie up to 2.5 samples apart, and a quarter of a
sample moves the response's peak region by a large share of its peak.
"""

import numpy as np

from . import alignment

# The walks' stored responses lie within 7.2e-7 of their peaks from these (single-precision sums).
# The converter's windowed sinc, cut at 35 zero crossings, has a gain some 8e-5 from 1 in its
# passband: a band-limited pulse through it and back lies up to 1.5e-4 from itself (the self-test's
# closed forms). Every wrong reading named below lies at least 2e-2 away on the walks (a subwoofer's
# takes unaligned), a take's lag one step off 6.6e-2 (a quarter of a sample) or, for a subwoofer,
# 2.3e-3 (a whole sample).
TOLERANCE = 5e-4
# A fine lag whose correlation beats its neighbour's by less than this share of itself is one that
# single-precision windows may pick either way: the neighbour is accepted too.
AMBIGUOUS_MARGIN = 1e-6


def apart(stored, expected):
    """The largest difference against the expected response's largest magnitude (inf for another
    length)."""
    stored = np.asarray(stored, dtype=np.float64)
    if len(stored) != len(expected):
        return float("inf")
    return float(np.max(np.abs(stored - expected))) / max(float(np.max(np.abs(expected))), 1e-30)


def calibration_shifts(project):
    """Every channel's move by the delay calibration, whole samples (number: shift); None when a
    channel has no take at the main position."""
    rate = project.sample_rate
    arrivals = {}
    for number, channel in project.channels.items():
        take = next((r for r in channel.responses if r[0] == 0), None)
        if take is None:
            return None
        arrivals[number] = take[2] + channel.delay_ms * rate / 1000.0
    earliest = min(arrivals.values())
    return {number: int(round(arrival - earliest)) for number, arrival in arrivals.items()}


def nearest(stored, readings):
    """(name, figure) of the reading nearest the stored response; (None, inf) without readings."""
    figures = [(apart(stored, expected), name) for name, expected in readings]
    if not figures:
        return None, float("inf")
    figure, name = min(figures)
    return name, figure


def _shifts_text(rule):
    return ", ".join("%g" % (s / float(rule.factor)) for s in rule.shifts[1:]) or "none"


class ChannelRule:
    """One channel's takes aligned by the rule and the results it builds from them."""

    def __init__(self, channel, rate):
        self.takes = sorted(channel.responses, key=lambda r: r[0])
        self.positions = [t[0] for t in self.takes]
        self.rate = rate
        self.rule = alignment.Alignment([t[1] for t in self.takes], rate, channel.subwoofer)

    def mean(self, aligned):
        return alignment.mean_response(aligned, self.rate)

    def accepted_mean(self, stored):
        """(aligned takes, mean, figure): the rule's, or where a lag is one single precision may pick
        either way and its neighbour's mean lies nearer the stored one, the neighbour's."""
        aligned = self.rule.aligned
        mean = self.mean(aligned)
        figure = apart(stored, mean)
        for k in range(1, len(self.takes)):
            if figure <= TOLERANCE or not self.rule.margins[k] < AMBIGUOUS_MARGIN:
                continue
            for step in (-1, 1):
                shifts = list(self.rule.shifts)
                shifts[k] += step
                other = self.rule.moved_by(shifts)
                other_mean = self.mean(other)
                if apart(stored, other_mean) < figure:
                    aligned, mean, figure = other, other_mean, apart(stored, other_mean)
        return aligned, mean, figure

    def wrong_alignments(self):
        """The takes as the plain wrong readings of the rule align them, by name."""
        rule = self.rule
        readings = [("the takes unaligned", [t[1] for t in self.takes])]
        # Halves rounded away from zero, to even, or every shift truncated towards zero.
        made = [list(rule.shifts)]
        for name, whole in (("the shifts rounded to whole samples", lambda x: np.sign(x) * np.floor(abs(x) + 0.5)),
                            ("the shifts rounded to whole samples, halves to even", np.round),
                            ("the shifts truncated to whole samples", np.trunc)):
            shifts = [int(whole(s / float(rule.factor))) * rule.factor for s in rule.shifts]
            if shifts not in made:
                made.append(shifts)
                readings.append((name, rule.moved_by(shifts)))
        if any(rule.shifts):
            readings.append(("the shifts the wrong way round", rule.moved_by([-s for s in rule.shifts])))
        return readings

    def wrong_means(self, wrong_alignments):
        """The mean responses of the plain wrong readings of the rule, by name."""
        readings = [(name, self.mean(takes)) for name, takes in wrong_alignments]
        if len(self.takes) > 1:
            for k, position in enumerate(self.positions):
                others = [a for i, a in enumerate(self.rule.aligned) if i != k]
                readings.append(("position %d left out" % (position + 1), self.mean(others)))
                readings.append(("position %d left out of the sum, divided by all %d" % (position + 1, len(self.takes)),
                                 self.mean(others) * (len(others) / float(len(self.takes)))))
        return readings


def _failure(what, figure, stored, readings):
    name, near = nearest(stored, readings)
    named = ""
    if name is not None:
        named = ("; it is what %s gives (%.1e from that)" % (name, near) if near <= TOLERANCE else
                 "; the nearest wrong reading, %s, lies %.1e from it" % (name, near))
    return "%s lies %.1e of its peak from the rule's (at most %.0e)%s" % (what, figure, TOLERANCE, named)


def check_channel(channel, rate, shift):
    """Returns (line, failures) for one channel; shift: its move by the delay calibration (None: the
    corrected responses are not checked)."""
    name = channel.name
    if not channel.responses:
        return "%s: no takes" % name, ["%s holds no takes to check its mean response with" % name]
    try:
        rule = ChannelRule(channel, rate)
    except alignment.AlignmentError as error:
        return "%s: not aligned" % name, ["%s's takes cannot be aligned by the rule: %s" % (name, error)]
    failures = []
    aligned, mean, figure = rule.accepted_mean(channel.avg_impulse)
    parts = ["shifts %s samples" % _shifts_text(rule.rule), "mean response %.1e" % figure]
    wrong = None
    if not figure <= TOLERANCE:
        wrong = rule.wrong_alignments()
        failures.append(_failure("%s's stored mean response (its %d takes aligned to the first position's by %s "
                                 "samples)" % (name, len(rule.takes), _shifts_text(rule.rule)),
                                 figure, channel.avg_impulse, rule.wrong_means(wrong)))
    impulse = channel.filter_impulse.get(rate)
    if shift is None or impulse is None or len(impulse) == 0:
        parts.append("corrected responses not checked (%s)" % ("no delay calibration to read" if shift is None
                                                               else "no filter"))
        return "%s: %s" % (name, ", ".join(parts)), failures

    def corrected(take):
        return alignment.shifted(alignment.corrected_response(take, impulse, rate), shift)

    expected = [corrected(a) for a in aligned]
    stored = [channel.corrected.get(p, np.zeros(0)) for p in rule.positions]
    figures = [apart(s, e) for s, e in zip(stored, expected)]
    parts.append("corrected responses %s" % ", ".join("%.1e" % f for f in figures))
    unmoved = ("no move by the delay calibration (%d samples)" % shift, lambda r: alignment.shifted(r, -shift))
    off = [k for k, f in enumerate(figures) if not f <= TOLERANCE]
    if off:
        worst = max(off, key=lambda k: figures[k])
        wrong = wrong or rule.wrong_alignments()
        readings = [(reading.replace("takes", "take"), corrected(takes[worst])) for reading, takes in wrong]
        if shift:
            readings.append((unmoved[0], unmoved[1](expected[worst])))
        others = "" if len(off) < 2 else "; the worst of positions %s" % ", ".join(str(rule.positions[k] + 1)
                                                                                   for k in off)
        failures.append(_failure("%s's stored corrected response at position %d (its aligned take through its "
                                 "filter, moved %d samples by the delay calibration%s)"
                                 % (name, rule.positions[worst] + 1, shift, others), figures[worst], stored[worst],
                                 readings))
    average = np.mean(expected, axis=0)
    figure = apart(channel.avg_corrected_impulse, average)
    parts.append("averaged corrected response %.1e" % figure)
    if not figure <= TOLERANCE:
        wrong = wrong or rule.wrong_alignments()
        readings = [(reading, np.mean([corrected(t) for t in takes], axis=0)) for reading, takes in wrong]
        readings += [("position %d left out" % (p + 1), np.mean([e for i, e in enumerate(expected) if i != k], axis=0))
                     for k, p in enumerate(rule.positions) if len(expected) > 1]
        if shift:
            readings.append((unmoved[0], unmoved[1](average)))
        failures.append(_failure("%s's stored averaged corrected response (the mean of its positions' corrected "
                                 "responses)" % name, figure, channel.avg_corrected_impulse, readings))
    return "%s: %s" % (name, ", ".join(parts)), failures


def check_aligned(project):
    """Returns (lines, failures): every channel's stored mean response and corrected responses against
    the alignment rule."""
    shifts = calibration_shifts(project)
    lines, failures = [], []
    for number in sorted(project.channels):
        line, found = check_channel(project.channels[number], project.sample_rate,
                                    shifts.get(number) if shifts is not None else None)
        lines.append(line)
        failures.extend(found)
    return lines, failures
