"""The automatic target rebuilt from a project's measurements, apart from the application: each
channel's measured responses averaged into a power spectrum as the channel-data step averages them
(the takes' power spectra, their mean smoothed to a twelfth of an octave, in dB against the
reference level the measurement normalised every take to), then the toolbox's automatic-target rule
on the spectra of each channel group: the channel's limits from where its level first and last
crosses -6 and -12 dB, the group's common limits, and breakpoints on a line tilting by -0.5 dB per
octave through 0 dB at the geometric centre of 20 Hz and 20 kHz, above the knee where the
loudspeaker's own roll-off meets that line. The records have the fields of the project's targets
(project.Target), so response.target_ratio reads either."""

import numpy as np
from scipy import interpolate

from . import response

SMOOTHING_OCTAVES = 0.0833333358168602  # the channel-data step's default smoothing
SLOPE_ORDER = 4
RATES = (44100, 48000, 88200, 96000)


class TargetError(ValueError):
    pass


class AutoTarget:
    """A target record as the automatic rule leaves it: both slopes off, limits and breakpoints set."""

    def __init__(self, low_limit, high_limit):
        self.breakpoints = []
        self.low_limit = low_limit
        self.high_limit = high_limit
        self.hp_on = False
        self.lp_on = False
        self.f_hp = low_limit
        self.f_lp = high_limit
        self.hp_order = SLOPE_ORDER
        self.lp_order = SLOPE_ORDER

    def __repr__(self):
        return "AutoTarget(%.1f Hz to %.1f Hz, %s)" % (self.low_limit, self.high_limit, ", ".join(
            "%.0f Hz %+.2f dB" % point for point in self.breakpoints))


def average_spectrum_db(responses, bins, smoothing=SMOOTHING_OCTAVES):
    """The mean power spectrum of the impulse responses on bins bins from 0 Hz to half the rate,
    smoothed to the octave fraction, in dB."""
    if not responses:
        raise TargetError("no measured responses to average")
    mean = np.mean([response.power_spectrum(np.asarray(r, dtype=np.float64), bins) for r in responses], axis=0)
    if smoothing > 0.005:
        mean = response.octave_smooth(mean, smoothing)
    return 10.0 * np.log10(mean + 1e-9)


def tilt_db(frequency):
    """The target's tilt line: -0.5 dB per octave, 0 dB at the geometric centre of 20 Hz and 20 kHz."""
    return 0.25 * np.log2(1000.0) - 0.5 * np.log2(frequency / 20.0)


def _first(indices, default):
    return int(indices[0]) if len(indices) else default


def _last(indices, default):
    return int(indices[-1]) if len(indices) else default


def spectrum_limits(spectrum_db, rate):
    """(low, high) limits of one channel's spectrum (dB, bins from 0 Hz to half the rate)."""
    level = np.asarray(spectrum_db, dtype=np.float64)
    n = len(level)
    if n < 10:
        raise TargetError("a spectrum of %d values is too short for the target's limits" % n)
    nyquist = rate / 2.0
    m = rate // 20
    grid = np.exp2(np.arange(m) * np.log2(nyquist) / (m - 1))
    grid[-1] = nyquist
    linear = np.arange(n) / (n - 1) * nyquist
    on_grid = interpolate.PchipInterpolator(linear, level, extrapolate=True)(grid)
    i15 = int(np.argmin(np.abs(grid - 15.0)))
    peak = i15 + int(np.argmax(on_grid[i15:]))
    per_octave = int(m / np.log2(nyquist))
    # The quietest octave below the peak: where the response rises out of the room's noise.
    best, centre = 1e11, 0
    for j in range(max(0, i15 - per_octave // 2), peak - per_octave // 2, 2):
        total = float(np.sum(on_grid[j:j + per_octave]))
        if total < best:
            best, centre = total, j + per_octave // 2
    valley_mean = best / per_octave
    bin15 = int((n - 1) * 15.0 / nyquist + 0.5)
    valley_bin = int(grid[centre] / nyquist * (n - 1) + 0.5)
    start = valley_bin if on_grid[peak] - valley_mean > 20.0 and valley_bin >= bin15 else bin15
    k = np.arange(n)
    above_zero = _first(k[(k >= start) & (level > 0.0)], start)
    rise = _first(k[(k >= start) & (k < above_zero) & (level > -6.0)], start)
    fall = _last(k[(k > rise) & (level > -6.0)], n - 1)
    low_bin = _last(k[(k < rise) & (k > start) & (level < -12.0)], start)
    high_bin = _last(k[(k > fall + 1) & (level > -12.0)], n - 1)
    low, high = low_bin / (n - 1) * nyquist, high_bin / (n - 1) * nyquist
    if high > 19999.0:
        high = 19900.0
    if low < 12.0:
        low = 12.0
    if high - low < 20.0:
        low, high = 12.0, 19900.0
    return low, high


def _hinted_high(spectra, rate, hint):
    """The common high limit the limit hint moves it to, for groups of one or two channels."""
    first = np.asarray(spectra[0], dtype=np.float64)
    n = len(first)
    nyquist = rate / 2.0
    span = slice(int(hint / 2.0 / nyquist * n), int(hint / nyquist * n))
    v = np.abs(first[span])
    if len(spectra) == 2:
        second = np.asarray(spectra[1], dtype=np.float64)[span]
        v = v + np.abs(second) + np.abs(first[span] - second)
    count = len(v)
    best = int(np.argmin((2.0 - np.arange(count) / count) * v)) if count >= 2 else 0
    return hint / 2.0 + best * nyquist / n


def create_auto_target(spectra, rate, limit_hint=-1.0):
    """The automatic targets of one channel group: spectra maps each channel to its spectrum (dB);
    returns each channel's AutoTarget."""
    if not spectra or rate not in RATES:
        raise TargetError("an automatic target needs spectra at one of %s Hz" % ", ".join(map(str, RATES)))
    keys = sorted(spectra)
    own = {key: spectrum_limits(spectra[key], rate) for key in keys}
    low = min([19000.0] + [limits[0] for limits in own.values()])
    high = max([1.0] + [limits[1] for limits in own.values()])
    if limit_hint > 0.0 and len(keys) <= 2 and limit_hint < high:
        high = _hinted_high([spectra[key] for key in keys], rate, limit_hint)
    if high <= low:
        raise TargetError("the group's channels share no band (%.1f Hz to %.1f Hz)" % (low, high))
    targets = {}
    for key in keys:
        target = AutoTarget(low, high)
        target.f_hp, target.f_lp = own[key]
        order = SLOPE_ORDER
        knee = 1.1 * np.exp2((6.0 * order * np.log2(target.f_hp) + 0.5 * np.log2(20.0) + 0.25 * np.log2(1000.0)
                              + 3.0) / (6.0 * order + 0.5))
        if low >= knee:
            knee = 1.15 * low
        if 0.8 * high <= knee or knee >= high:
            frequencies = [np.sqrt(low * high)]
        else:
            frequencies = [knee, np.sqrt(knee * 0.8 * high), 0.8 * high]
        target.breakpoints = [(float(f), float(tilt_db(f))) for f in frequencies]
        targets[key] = target
    return targets


def groups_of(project):
    """The project's channel groups (lists of channel numbers); a channel in none stands alone."""
    grouped = [sorted(c for c in group if c in project.channels) for group in getattr(project, "groups", [])]
    grouped = [group for group in grouped if group]
    placed = {c for group in grouped for c in group}
    return grouped + [[c] for c in sorted(project.channels) if c not in placed]


def rebuild(project, bins, limit_hint=-1.0):
    """Every channel's automatic target from the project's measured responses: {channel: AutoTarget}."""
    rate = project.sample_rate
    targets = {}
    for group in groups_of(project):
        spectra = {}
        for number in group:
            responses = [r[1] for r in project.channels[number].responses]
            if not responses:
                raise TargetError("%s has no measured responses to build its target from"
                                  % project.channels[number].name)
            spectra[number] = average_spectrum_db(responses, bins)
        targets.update(create_auto_target(spectra, rate, limit_hint))
    return targets


# How far the project's automatic targets may lie from the rebuilt ones. The group's channels share
# limits and the stored breakpoints of a channel may follow another channel's knee in its group (the
# walks' Right channel follows the Left one's: 0.03 octave and 0.015 dB apart); any breakpoint the rule
# draws lies on the tilt line at its own frequency (the project's lie on it within 1e-5 dB, single
# precision). A target drawn with another tilt (the treble 3 dB high against the bass over 40 Hz to
# 16 kHz) lies 1.2 dB off the line at its knee.
LIMIT_TOLERANCE_HZ = 1.5
BREAKPOINT_OCTAVES = 1.0 / 12.0
BREAKPOINT_TOLERANCE_DB = 0.03
TILT_TOLERANCE_DB = 0.005


def check_targets(project, targets):
    """Returns (lines, failures): per channel the project's automatic target against the one rebuilt from
    its measurements (targets): its limits, its breakpoints' frequencies and levels, and each of its
    breakpoints against the rule's tilt line at its own frequency."""
    lines, failures = [], []
    for number in sorted(targets):
        channel = project.channels[number]
        rebuilt, own = targets[number], channel.target
        if own is None:
            failures.append("%s holds no target, where the automatic rule draws %r" % (channel.name, rebuilt))
            continue
        limits = max(abs(own.low_limit - rebuilt.low_limit), abs(own.high_limit - rebuilt.high_limit))
        if limits > LIMIT_TOLERANCE_HZ:
            failures.append("%s's target runs from %.1f Hz to %.1f Hz, where the automatic rule on its measurements "
                            "draws %.1f Hz to %.1f Hz (at most %.1f Hz apart)"
                            % (channel.name, own.low_limit, own.high_limit, rebuilt.low_limit, rebuilt.high_limit,
                               LIMIT_TOLERANCE_HZ))
        if len(own.breakpoints) != len(rebuilt.breakpoints):
            failures.append("%s's target holds %d breakpoints (%s), where the automatic rule draws %d (%r)"
                            % (channel.name, len(own.breakpoints), ", ".join("%.0f Hz %+.2f dB" % p
                                                                              for p in own.breakpoints),
                               len(rebuilt.breakpoints), rebuilt))
            continue
        octaves = max([abs(np.log2(a[0] / b[0])) for a, b in zip(own.breakpoints, rebuilt.breakpoints)] + [0.0])
        level = max([abs(a[1] - b[1]) for a, b in zip(own.breakpoints, rebuilt.breakpoints)] + [0.0])
        tilt = max([abs(g - float(tilt_db(f))) for f, g in own.breakpoints] + [0.0])
        lines.append("%s: limits %.1f Hz apart, breakpoints %.3f octave and %.3f dB from the rebuilt ones (at most "
                     "%.3f octave, %.2f dB), %.5f dB off the tilt line (at most %.3f dB)"
                     % (channel.name, limits, octaves, level, BREAKPOINT_OCTAVES, BREAKPOINT_TOLERANCE_DB, tilt,
                        TILT_TOLERANCE_DB))
        if octaves > BREAKPOINT_OCTAVES or level > BREAKPOINT_TOLERANCE_DB:
            failures.append("%s's target breakpoints (%s) lie %.3f octave and %.3f dB from those the automatic rule "
                            "draws on its measurements (%s; at most %.3f octave and %.2f dB)"
                            % (channel.name, ", ".join("%.0f Hz %+.2f dB" % p for p in own.breakpoints), octaves,
                               level, ", ".join("%.0f Hz %+.2f dB" % p for p in rebuilt.breakpoints),
                               BREAKPOINT_OCTAVES, BREAKPOINT_TOLERANCE_DB))
        if tilt > TILT_TOLERANCE_DB:
            failures.append("%s's target breakpoints (%s) leave the automatic target's tilt line (-0.5 dB per octave, "
                            "0 dB at %.0f Hz) by up to %.3f dB (at most %.3f dB): the target is drawn with another "
                            "tilt" % (channel.name, ", ".join("%.0f Hz %+.2f dB" % p for p in own.breakpoints),
                                      np.sqrt(20.0 * 20000.0), tilt, TILT_TOLERANCE_DB))
    return lines, failures
