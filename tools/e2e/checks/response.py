"""The predicted corrected response against the target, counted as the design chain's own test counts
it: per channel, the measured power spectra of all positions times the designed filter's power
response, averaged (or one position's alone), smoothed to 1/6 octave and divided by the target's
power; from 40 Hz (or the target's low limit) to 16 kHz (or its high limit) the deviation from the
band's mean level (counted on a logarithmic frequency axis), except where the filter's boost limiter
(soft from +7 dB) leaves a dip partly unfilled, lies within TOLERANCE_DB in every bin and within
RMS_TOLERANCE_DB as an RMS. The walk's right designs lie within 2.95 dB (a subwoofer's dip at 95 Hz)
and 1.1 dB RMS (the subwoofer; the full-range channels 0.4 to 0.65 dB); a design aiming 6 dB higher
above 1 kHz lies 3.1 dB RMS and 3.7 to 4 dB off. The spectrum, smoothing and target kernels follow
the application's toolbox."""

import numpy as np
from scipy import interpolate, signal

TOLERANCE_DB = 3.5
RMS_TOLERANCE_DB = 1.5
# A full-range channel's RMS deviation: the walks' right designs lie 0.39 to 0.65 dB off; one aiming at a
# target with the treble 3 dB high against the bass over 40 Hz to 16 kHz (its breakpoints +0.51, -0.10 and
# -0.70 dB where the rule's lie at +1.69, -0.32 and -2.33 dB) lies 1.02 to 1.14 dB off, its largest
# deviation unchanged. The subwoofer's narrow band keeps more of the room: RMS_TOLERANCE_DB.
FULL_RANGE_RMS_TOLERANCE_DB = 0.85
# A bin beside a boost beyond the limiter's knee that lies this far below the target (the design
# chain's own tolerance) counts as the limiter's, not the design's.
LIMITED_DIP_DB = 3.0
BOOST_LIMITER_KNEE_DB = 7.0
QUARTER_OCTAVE = 1.189207115002721


def power_spectrum(impulse, bins):
    """|FFT|^2 of the response zero-padded to 2 (bins - 1) points."""
    return np.abs(np.fft.rfft(impulse, 2 * bins - 2)) ** 2


def octave_smooth(values, fraction):
    """The toolbox's fractional-octave smoothing: bin i averages a triangle of 2m - 1 bins centred on
    it (m half of round(i x) made even, x = fraction / sqrt 2), weights normalised by m^2; bins below
    round(3 / x + 1) are kept, indices beyond either end read the end bin."""
    n = len(values)
    x = np.float32(fraction * 0.7071)
    first = int(np.floor(np.float32(3.0) / x + np.float32(1.0) + np.float32(0.5)))
    i = np.arange(first, n)
    # std::lround of the single-precision product
    f = np.floor(i.astype(np.float32) * x + np.float32(0.5)).astype(np.int64)
    f += f % 2
    m = f // 2
    reach = int(m.max()) + 2
    padded = np.concatenate([np.full(reach, values[0]), values, np.full(reach, values[-1])])
    c = np.concatenate([[0.0], np.cumsum(padded)])
    q = np.concatenate([[0.0], np.cumsum(c[:-1])])
    s = i - m + 1 + reach  # the window's first index in the padded array
    result = np.array(values, dtype=np.float64)
    result[first:] = (q[s + 2 * m] - 2.0 * q[s + m] + q[s]) / (m * m)
    return result


def window_maximum(values, fraction):
    """Per bin, the largest value within its smoothing window (octave_smooth's windows)."""
    n = len(values)
    x = np.float32(fraction * 0.7071)
    result = np.array(values, dtype=np.float64)
    for i in range(int(np.floor(np.float32(3.0) / x + np.float32(1.5))), n):
        f = int(np.floor(np.float32(i) * x + np.float32(0.5)))
        m = (f + f % 2) // 2
        result[i] = np.max(values[max(0, i - m + 1):min(n, i + m)])
    return result


def _slope_power(count, order, corner, rate, high_pass):
    """The squared |H|^2 of the digital Butterworth of order / 2 (Linkwitz-Riley power) per bin."""
    sos = signal.butter(order // 2, corner, btype="highpass" if high_pass else "lowpass", fs=rate, output="sos")
    frequencies = np.arange(1, count) * (rate / 2.0) / (count - 1)
    _, h = signal.sosfreqz(sos, worN=frequencies, fs=rate)
    power = np.abs(h) ** 2
    return power * power


def target_ratio(spectrum, target, rate):
    """The toolbox's targetParams2Spectrum: the spectrum's power divided by the target's, the target
    following the measured level outside its limits and fading in over a quarter octave at each."""
    count = len(spectrum)
    nyquist = rate / 2.0
    linear = np.arange(count) / (count - 1) * nyquist
    m = int(rate / 3.5)
    first = linear[1]
    grid = first * np.exp2(np.arange(m) * np.log2(nyquist / first) / (m - 1))
    level = interpolate.PchipInterpolator(linear, spectrum, extrapolate=True)(grid)
    log_step = np.log(grid[1] / grid[0])

    def level_at(f):
        position = np.log(f / first) / log_step + 0.5 if f > 0 else 0.0
        return 10.0 * np.log10(level[int(np.clip(int(max(position, 0.0)), 0, m - 1))])

    def nearest(f):
        upper = int(np.searchsorted(grid, f, side="left"))
        if upper == 0:
            return 0
        if upper == m:
            return m - 1
        return upper - 1 if f - grid[upper - 1] <= grid[upper] - f else upper

    points = ([(target.low_limit, level_at(target.low_limit))] + target.breakpoints
              + [(target.high_limit, level_at(target.high_limit))])
    positions = np.array([nearest(f) for f, _ in points], dtype=np.float64)
    gains = np.array([g for _, g in points])
    curve = 10.0 * np.log10(level)
    start, end = int(positions[0]), int(positions[-1])
    inside = np.arange(start, end + 1, dtype=np.float64)
    curve[start:end + 1] = interpolate.PchipInterpolator(positions, gains, extrapolate=True)(inside)
    at_bins = interpolate.PchipInterpolator(grid, curve, extrapolate=True)(linear[1:])
    target_power = np.concatenate([[spectrum[0]], 10.0 ** (at_bins / 10.0)])
    if target.hp_on:
        target_power[1:] *= _slope_power(count, target.hp_order, target.f_hp, rate, True)
    if target.lp_on:
        target_power[1:] *= _slope_power(count, target.lp_order, target.f_lp, rate, False)
    if target.hp_on or target.lp_on:
        target_power = np.maximum(target_power, 1e-15)
    ratio = np.array(spectrum, dtype=np.float64)
    ratio[0] = 1.0
    ratio[1:] /= target_power[1:]
    bin_width = nyquist / (count - 1)
    if not target.hp_on:
        lo = max(0, int(target.low_limit / bin_width + 0.5))
        n = int(lo * QUARTER_OCTAVE - lo)
        for j in range(n):
            if lo + j < count:
                ratio[lo + j] = 1.0 + 0.5 * (1.0 - np.cos((j + 1) * np.pi / n)) * (ratio[lo + j] - 1.0)
    if not target.lp_on:
        hi = min(count, int(target.high_limit / bin_width + 0.5))
        n = int(hi - hi / QUARTER_OCTAVE)
        for j in range(1, n + 1):
            ratio[hi - j] = 1.0 + 0.5 * (1.0 - np.cos(j * np.pi / n)) * (ratio[hi - j] - 1.0)
    return ratio


class ChannelResult:
    def __init__(self, channel, low, high, worst, worst_hz, limited, bins, rms):
        self.channel = channel
        self.rms = rms
        self.where = "mean of the positions"
        self.low = low
        self.high = high
        self.worst = worst
        self.worst_hz = worst_hz
        self.limited = limited
        self.bins = bins

    @property
    def rms_tolerance(self):
        return RMS_TOLERANCE_DB if self.channel.subwoofer else FULL_RANGE_RMS_TOLERANCE_DB

    def passed(self):
        return abs(self.worst) <= TOLERANCE_DB and self.rms <= self.rms_tolerance

    def line(self):
        return ("%s, %s: largest deviation %+.2f dB at %.0f Hz, RMS %.2f dB (%.0f Hz to %.0f Hz, %d of %d bins next "
                "to a boost-limited dip; counting all but the boosted bins themselves %+.2f dB at %.0f Hz)"
                % (self.channel.name, self.where, self.worst, self.worst_hz, self.rms, self.low, self.high,
                   self.limited, self.bins, self.strict_worst, self.strict_worst_hz))


def check_channel(channel, rate, position=None, target=None):
    """The channel's predicted corrected response against a target at rate (the channel's own
    when none is given): the power mean of its positions, or that of one measured position (0-based)
    alone."""
    target = channel.target if target is None else target
    filter_db = channel.filter_spectrum_db.get(rate)
    if filter_db is None or len(filter_db) == 0:
        raise ValueError("%s has no designed filter response at %d Hz" % (channel.name, rate))
    responses = [r for r in channel.responses if position is None or r[0] == position]
    if not responses or target is None:
        raise ValueError("%s has no measured responses%s or no target"
                         % (channel.name, "" if position is None else " at position %d" % (position + 1)))
    bins = len(filter_db)
    filter_power = 10.0 ** (filter_db.astype(np.float64) / 10.0)
    mean = np.zeros(bins)
    for _, impulse, _, _ in responses:
        mean += power_spectrum(impulse, bins) * filter_power / len(responses)
    ratio = target_ratio(octave_smooth(mean, 1.0 / 6.0), target, rate)

    low = max(40.0, target.low_limit)
    high = min(16000.0, target.high_limit)
    k = np.arange(1, bins)
    f = k * (rate / 2.0) / (bins - 1)
    band = k[(f >= low) & (f <= high)]
    db = 10.0 * np.log10(ratio[band])
    # Level offsets are the gain calibration's business: deviations count from the band's mean on a
    # logarithmic frequency axis.
    offset = np.sum(db / band) / np.sum(1.0 / band)
    deviation = db - offset
    # A dip the filter boosts beyond its limiter's knee stays partly unfilled by design; the smoothing
    # spreads what is left over its window, so a bin counts as boost-limited when its window holds
    # such a boost.
    limited = (deviation < -LIMITED_DIP_DB) & (window_maximum(filter_db, 1.0 / 6.0)[band] > BOOST_LIMITER_KNEE_DB)
    strict = (deviation < -LIMITED_DIP_DB) & (filter_db[band] > BOOST_LIMITER_KNEE_DB)
    counted = np.where(limited, 0.0, deviation)
    worst_index = int(np.argmax(np.abs(counted)))
    strict_counted = np.where(strict, 0.0, deviation)
    strict_index = int(np.argmax(np.abs(strict_counted)))
    # The RMS of the counted bins, each fraction of an octave alike (bins weighted by 1 / frequency).
    weight = np.where(limited, 0.0, 1.0 / band)
    rms = float(np.sqrt(np.sum(weight * deviation ** 2) / np.sum(weight)))
    result = ChannelResult(channel, low, high, float(counted[worst_index]),
                           float(band[worst_index] * (rate / 2.0) / (bins - 1)), int(limited.sum()), len(band), rms)
    # The same with only the bins that are boosted beyond the knee themselves left out, for the record.
    result.strict_worst = float(strict_counted[strict_index])
    result.strict_worst_hz = float(band[strict_index] * (rate / 2.0) / (bins - 1))
    if position is not None:
        result.where = "position %d" % (position + 1)
    return result


def minimum_phase_from_log_magnitude(log_magnitude, count):
    """The minimum-phase impulse response (count samples) of a magnitude whose natural logarithm is
    given on count / 2 + 1 bins, through the folded real cepstrum."""
    cepstrum = np.fft.irfft(np.asarray(log_magnitude, dtype=np.float64), count)
    folded = np.zeros(count)
    folded[0] = cepstrum[0]
    folded[1:count // 2] = 2.0 * cepstrum[1:count // 2]
    folded[count // 2] = cepstrum[count // 2]
    return np.fft.irfft(np.exp(np.fft.rfft(folded)), count)
