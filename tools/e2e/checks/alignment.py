"""The channel data's time alignment, computed here from the rule: each position's take brought in
time to the first position's with a resolution of a fraction of a sample, and the results that are
built on the aligned takes.

The rule, for a channel's takes x[0] .. x[n-1] at the rate fs (a subwoofer's sizes in brackets):

- each take is upsampled by u = 4 below 96 kHz, 2 from 96 kHz on [1], with the converter's
  windowed sinc (a Kaiser window of beta 6 over 35 zero crossings either side, its cut-off at 0.4762
  of the lower rate, no interpolation: `KaiserSincConverter`);
- its onset window is the first 0.4 fs upsampled samples through a 21-tap Hamming-windowed sinc
  low-pass at 11 kHz, scaled to a peak of 1; from 1 ms (at four times the rate) before its first
  0.07 up to its first 0.7 it is kept, then faded out over 1.5 ms [5 ms] (at four times the rate, an
  odd count) with a half raised cosine, zero beyond;
- the lag of each later take's window against the first one's: first the one of least squared
  difference within 1.5 ms [10 ms] at the rate, then, the window moved by it, the one of most
  correlation within 0.1 ms at four times the rate; the take, upsampled, is moved by their sum and
  converted back to fs, so that it moves by that sum / u samples;
- the mean response is the first 186 ms of the aligned takes, averaged;
- each position's corrected response is the first 186 ms of its aligned take through the filter's
  impulse response (its stored one, which the stored-results check holds to its FIIR), and their mean
  is the channel's averaged corrected response; the delay calibration then moves all of them by the
  latest channel's onset at the main position less the channel's own, whole samples, so that the
  views show every channel arriving together.

Everything is computed in double precision with numpy and scipy; the application works in single
precision, whose sums over the 186 ms leave some 1e-6 of the response's peak.
"""

import numpy as np
from scipy import signal

# The same 186 ms as the stored spectra average.
from .stored import average_length

LOW_PASS_HZ = 11000.0
LOW_PASS_TAPS = 21


def factor(rate, subwoofer):
    """The upsampling factor of the alignment."""
    return 1 if subwoofer else (4 if rate < 96000 else 2)


class Sizes:
    """The rule's sizes at rate, in upsampled samples (at four times the rate where the rule says so)."""

    def __init__(self, rate, length, subwoofer):
        self.factor = factor(rate, subwoofer)
        self.window = int(np.ceil(4.0 * float(np.float32(0.1) * np.float32(rate))))
        self.upsampled = int(np.ceil(4.0 * length))
        fade = int(np.ceil(4.0 * rate * (0.005 if subwoofer else 0.0015)))
        self.fade = fade + 1 if fade % 2 == 0 else fade
        self.margin = int(np.ceil(4.0 * rate * 0.001))
        self.coarse = int(np.ceil(rate * (0.01 if subwoofer else 0.0015)))
        self.fine = int(np.ceil(4.0 * rate * 0.0001))


class KaiserSincConverter:
    """Rate conversion by an integer factor (up, or down by its reciprocal) through the converter's
    windowed sinc: h(t) = rolloff sinc(rolloff t) I0(beta sqrt(1 - (t / 35)^2)) / I0(beta) for |t| < 35
    zero crossings, t counted in samples of the lower rate; the signal is taken as zero outside."""

    ROLLOFF = 0.9524
    BETA = 6.0
    CROSSINGS = 35

    def __init__(self, factor):
        self.factor = int(factor)
        t = np.arange(-self.CROSSINGS * self.factor + 1, self.CROSSINGS * self.factor) / float(self.factor)
        window = np.i0(self.BETA * np.sqrt(np.maximum(0.0, 1.0 - (t / self.CROSSINGS) ** 2))) / np.i0(self.BETA)
        self.kernel = self.ROLLOFF * np.sinc(self.ROLLOFF * t) * window
        self.reach = self.CROSSINGS * self.factor - 1

    def _filtered(self, stuffed, count):
        full = signal.fftconvolve(stuffed, self.kernel)
        out = full[self.reach:self.reach + count]
        return np.concatenate([out, np.zeros(count - len(out))]) if len(out) < count else out

    def up(self, x, count):
        """x at the lower rate to count samples at the higher: y[j] = sum x[i] h(j / u - i), the samples
        beyond the converter's own ceil(len(x) u) zero."""
        stuffed = np.zeros(len(x) * self.factor)
        stuffed[::self.factor] = x
        made = min(count, int(np.ceil(len(x) * self.factor)))
        return np.concatenate([self._filtered(stuffed, made), np.zeros(count - made)])

    def down(self, x, count):
        """x at the higher rate to count samples at the lower: y[m] = sum x[i] h(m - i / u) / u."""
        made = min(count, int(np.ceil(len(x) / self.factor)))
        full = self._filtered(np.asarray(x, dtype=np.float64), len(x))[::self.factor][:made] / self.factor
        return np.concatenate([full, np.zeros(count - len(full))])


def low_pass_taps(rate):
    """The onset's 21-tap Hamming-windowed sinc low-pass at 11 kHz for rate, unit gain at 0 Hz."""
    wc = 2.0 * np.pi * LOW_PASS_HZ / rate
    m = np.arange(LOW_PASS_TAPS)
    k = m - LOW_PASS_TAPS // 2
    with np.errstate(invalid="ignore", divide="ignore"):
        taps = np.where(k == 0, wc, np.sin(wc * k) / np.where(k == 0, 1, k))
    taps = taps * np.where(k == 0, 1.0, 0.54 - 0.46 * np.cos(2.0 * np.pi * m / (LOW_PASS_TAPS - 1)))
    return taps / np.sum(taps)


class AlignmentError(ValueError):
    pass


def onset_window(upsampled, sizes, taps):
    """(window, end): the low-passed onset of an upsampled take, faded out after its first 0.7."""
    window = np.convolve(upsampled[:sizes.window], taps)[:sizes.window]
    magnitude = np.abs(window)
    peak = int(np.argmax(magnitude))
    if not magnitude[peak] > 0.0:
        raise AlignmentError("a take has no onset: it is silent")
    window = window / magnitude[peak]
    magnitude = magnitude / magnitude[peak]
    i7 = int(np.argmax(magnitude[:peak + 1] >= 0.07))
    i70 = int(np.argmax(magnitude[:peak + 1] >= 0.7))
    if not i7 < i70:
        raise AlignmentError("a take's onset rises within one upsampled sample")
    end = i70 + sizes.fade
    if end > sizes.window:
        raise AlignmentError("a take's onset lies too late for its window")
    window[:max(0, i7 - sizes.margin)] = 0.0
    j = np.arange(1, sizes.fade + 1)
    window[end - j] *= 0.5 * (1.0 - np.cos(j * np.pi / sizes.fade))
    window[end:] = 0.0
    return window, end


def shifted(values, lag):
    """values moved by lag places towards higher indices (lower for a negative lag), zeros filled in."""
    out = np.zeros_like(values)
    if lag >= 0:
        out[lag:] = values[:len(values) - lag]
    else:
        out[:lag] = values[-lag:]
    return out


def least_squares_lag(reference, window, compared, reach):
    """The lag in -reach .. reach of least squared difference (the first of equal ones)."""
    best, best_lag = np.inf, 0
    for lag in range(-reach, reach + 1):
        if lag <= 0:
            total = np.sum((reference[:compared] - window[-lag:compared - lag]) ** 2)
        else:
            total = np.sum(reference[:lag] ** 2) + np.sum((reference[lag:compared + lag] - window[:compared]) ** 2)
        if total < best:
            best, best_lag = total, lag
    return best_lag


def correlation_lag(reference, window, compared, reach):
    """(lag in -reach .. reach of most correlation, the first of equal ones; the correlations)."""
    sums = []
    for lag in range(-reach, reach + 1):
        if lag <= 0:
            sums.append(np.dot(reference[:compared], window[-lag:compared - lag]))
        else:
            sums.append(np.dot(reference[lag:compared + lag], window[:compared]))
    return int(np.argmax(sums)) - reach, np.asarray(sums)


class Alignment:
    """The rule's alignment of one channel's takes (ascending positions): `shifts` in upsampled
    samples (the first take's 0), `aligned` the takes aligned, `factor` the upsampling factor and
    `margins` each fine lag's correlation above its better neighbour's, against its own (how surely the
    rule's figure picks that lag)."""

    def __init__(self, takes, rate, subwoofer):
        length = min(len(t) for t in takes)
        takes = [np.asarray(t[:length], dtype=np.float64) for t in takes]
        self.factor = factor(rate, subwoofer)
        self.shifts = [0] * len(takes)
        self.margins = [np.inf] * len(takes)
        self._takes = takes
        self.aligned = list(takes)
        if len(takes) < 2:
            return
        if length < 0.1 * rate:
            raise AlignmentError("takes of %d samples are too short to align at %d Hz" % (length, rate))
        sizes = Sizes(rate, length, subwoofer)
        converter = KaiserSincConverter(self.factor)
        taps = low_pass_taps(rate * self.factor)
        self._converter, self._length = converter, length
        self._upsampled = upsampled = [converter.up(t, sizes.upsampled) for t in takes]
        reference, reference_end = onset_window(upsampled[0], sizes, taps)
        for k in range(1, len(takes)):
            window, end = onset_window(upsampled[k], sizes, taps)
            compared = max(reference_end, end)
            coarse = 0
            if sizes.window >= sizes.coarse + compared:
                coarse = least_squares_lag(reference, window, compared, sizes.coarse)
            window = shifted(window, coarse)
            fine = 0
            if sizes.window >= sizes.fine + compared:
                fine, sums = correlation_lag(reference, window, compared, sizes.fine)
                at = fine + sizes.fine
                neighbours = [sums[i] for i in (at - 1, at + 1) if 0 <= i < len(sums)]
                self.margins[k] = (sums[at] - max(neighbours)) / max(abs(sums[at]), 1e-30)
            self.shifts[k] = coarse + fine
        self.aligned = self.moved_by(self.shifts)

    def moved_by(self, shifts):
        """The takes moved by other shifts (upsampled samples, one per take) as the rule moves them: the
        first take as it is, every other one upsampled, moved and converted back."""
        if len(self._takes) < 2:
            return list(self._takes)
        return [self._takes[0]] + [self._converter.down(shifted(self._upsampled[k], shifts[k]), self._length)
                                   for k in range(1, len(self._takes))]


def mean_response(aligned, rate):
    """The channel's mean response: the first 186 ms of the aligned takes, averaged."""
    count = average_length(rate)
    return np.mean([np.concatenate([a[:count], np.zeros(max(0, count - len(a)))]) for a in aligned], axis=0)


def corrected_response(aligned_take, filter_impulse, rate):
    """A position's corrected response before the delay calibration: the first 186 ms of its aligned
    take through the filter, 186 ms of it."""
    count = average_length(rate)
    take = np.concatenate([aligned_take[:count], np.zeros(max(0, count - len(aligned_take)))])
    return signal.fftconvolve(take, np.asarray(filter_impulse, dtype=np.float64))[:count]
