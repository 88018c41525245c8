"""The correction in time: how compact a corrected response is, and how the subwoofer sums with each
full-range channel across the crossover.

Compactness: the share of a response's energy that the best window of COMPACT_WINDOW_MS holds (the
window starting at the onset, wherever the filter puts it); time_correction.py holds the time
correction to it.

Subwoofer sum: the room's true responses at the main position of the subwoofer and of a full-range
channel, each through its filter, delay and gain (on the walk, those the device received:
received.played_project), added; the sum's power across the
crossover band against that of the coherent sum (the two magnitudes added at every frequency) and
that of the random-phase sum (the two powers added). Only where the two play at comparable levels can
their timing show in the sum, so every bin counts by how far the two can interfere: (2 a b / (a^2 +
b^2))^2, 1 at equal levels, 0.64 with 6 dB between them, 0.22 with 12 dB; and by 1 / f, each fraction
of an octave alike. Weighted so, the coherent sum lies close to 3 dB above the random-phase one
whatever the two channels' levels. A subwoofer timed wrongly cancels the full-range channel where both
play; one with no timing relation to it at all sums like random phases. The mean over the full-range
channels must beat the random-phase sum by SUM_MARGIN_DB.

In the simulated room (no crossover slopes set: the subwoofer's correction ends at 160 Hz, the
full-range channels' start near 47 Hz, and both play alike from about 55 to 150 Hz) the walk's design
lies some 1.25 dB above the random-phase sum (1.6 dB short of coherent); the same design with the
subwoofer one period of 80 Hz late, the middle of the overlap, lies some 0.5 dB below it, half a
period late 0.9 dB below, with its polarity inverted 1.9 dB below: SUM_MARGIN_DB lies halfway between
the right design and the nearest wrong one. A room at one position leaves no more between them.

Behind a steep crossover (fourth-order slopes at fc) a subwoofer one period of fc late sums in phase
across the narrow overlap, 1 dB short of coherent: the sum as designed does not show it, but where
the sum peaks does. So the subwoofer is also moved in time, BEST_TIMING_SPAN_MS either side, and the
shift at which the mean peaks (found in steps of BEST_TIMING_STEP_MS, then to BEST_TIMING_FINE_MS
around the best step) is the room's truth about the subwoofer's timing: the delay it should have is
its delay plus that shift, and its delay must lie within BEST_TIMING_TOLERANCE_MS of it.

The design times the subwoofer where its band-passed response correlates best with the full-range
channels' (an octave either side of the crossover, the corrected responses of the main position):
the lag at which the band-passed sum holds the most energy, each bin counted by the two magnitudes
and the band-pass. This check counts the bins by their overlap and 1 / f instead. Both find the sum
at its best, but across a room's irregular phase the two peaks part: 0.3 ms on the walk's room (5.1,
seed 1), 0.57 to 0.63 ms in the 5.1 room of seed 2 and 0.66 ms in the 7.1 room of seed 1, where the sum
loses at most 0.11 dB against its peak. So no bound can tell an error of 1 ms (29 degrees at
80 Hz) from a right timing: on the walk's design 1 ms early peaks 0.71 ms off. The bound holds the
largest parting seen with a third of a millisecond to spare, and an error of 2 ms (58 degrees at
80 Hz, 108 at 150 Hz) exceeds it whichever way a right timing leans; a polarity inverted moves the
peak half a period of the overlap (5 ms and more), one period of 80 Hz late 12.5 ms, the first 3 %
of the band-passed response (the onset rule the correlation replaced) 4.8 ms.
"""

import numpy as np

COMPACT_WINDOW_MS = 5.0
CROSSOVER_BAND_HZ = (50.0, 150.0)
SUM_MARGIN_DB = 0.4
BEST_TIMING_SPAN_MS = 20.0
BEST_TIMING_STEP_MS = 0.1
BEST_TIMING_FINE_MS = 0.005
BEST_TIMING_TOLERANCE_MS = 1.0


def window_share(impulse, rate, window_ms=COMPACT_WINDOW_MS):
    """The largest share of the impulse response's energy any window of window_ms holds."""
    energy = np.asarray(impulse, dtype=np.float64) ** 2
    total = float(energy.sum())
    if total <= 0.0:
        return 0.0
    width = max(1, int(round(window_ms * rate / 1000.0)))
    cumulative = np.concatenate([[0.0], np.cumsum(energy)])
    width = min(width, len(energy))
    return float(np.max(cumulative[width:] - cumulative[:-width]) / total)


def corrected(impulse, filter_impulse):
    size = len(impulse) + len(filter_impulse) - 1
    count = 1 << int(np.ceil(np.log2(size)))
    return np.fft.irfft(np.fft.rfft(impulse, count) * np.fft.rfft(filter_impulse, count), count)[:size]


def compactness(channel, rate, position=0):
    """(share before, share after correction) of the channel's response at a measured position."""
    impulse = next((r[1] for r in channel.responses if r[0] == position), None)
    filter_impulse = channel.filter_impulse.get(rate)
    if impulse is None or filter_impulse is None or len(filter_impulse) == 0:
        raise ValueError("%s has no response at position %d or no designed filter" % (channel.name, position + 1))
    return window_share(impulse, rate), window_share(corrected(impulse, filter_impulse.astype(np.float64)), rate)


def played(channel, room_response, rate, count):
    """The spectrum (count-point FFT) of what the channel's loudspeaker brings to the position: the
    room's response through the designed filter, delayed and scaled as the design says."""
    filter_impulse = channel.filter_impulse.get(rate)
    if filter_impulse is None or len(filter_impulse) == 0:
        raise ValueError("%s has no designed filter impulse response at %d Hz" % (channel.name, rate))
    spectrum = np.fft.rfft(room_response, count) * np.fft.rfft(filter_impulse.astype(np.float64), count)
    frequencies = np.fft.rfftfreq(count, 1.0 / rate)
    delay = channel.delay_ms / 1000.0
    return spectrum * 10.0 ** (channel.gain_db / 20.0) * np.exp(-2j * np.pi * frequencies * delay), frequencies


def sum_powers(first, second, frequencies, band=CROSSOVER_BAND_HZ, shifts_ms=(0.0,)):
    """The weighted powers across band of the sum with second moved later by each of shifts_ms, of
    the coherent sum and of the random-phase sum: (actual per shift, coherent, random phase). Bins
    weighted by 1 / f (each fraction of an octave alike) and by how far the two can interfere there,
    (2 a b / (a^2 + b^2))^2."""
    inside = (frequencies >= band[0]) & (frequencies <= band[1])
    f, x, y = frequencies[inside], first[inside], second[inside]
    a, b = np.abs(x), np.abs(y)
    powers = a * a + b * b
    overlap = np.divide(2.0 * a * b, powers, out=np.zeros_like(powers), where=powers > 0.0)
    weight = overlap ** 2 / f
    moved = y * np.exp(-2j * np.pi * np.outer(np.asarray(shifts_ms, dtype=np.float64) / 1000.0, f))
    actual = np.sum(weight * np.abs(x + moved) ** 2, axis=1)
    random_phase = float(np.sum(weight * powers))
    if random_phase <= 0.0 or np.any(actual <= 0.0):
        raise ValueError("the two responses do not overlap between %.0f and %.0f Hz" % tuple(band))
    return actual, float(np.sum(weight * (a + b) ** 2)), random_phase


def sum_figures(first, second, frequencies, band=CROSSOVER_BAND_HZ):
    """(how far the sum's power across band falls short of the coherent sum's, how far it lies above
    the random-phase sum's), in dB, weighted as sum_powers weights them."""
    actual, coherent, random_phase = sum_powers(first, second, frequencies, band)
    return float(10.0 * np.log10(coherent / actual[0])), float(10.0 * np.log10(actual[0] / random_phase))


def best_timing(fulls, sub, frequencies, band=CROSSOVER_BAND_HZ):
    """(the shift of the subwoofer, in ms, within BEST_TIMING_SPAN_MS either side, at which the mean
    over the full-range channels of the sum against the random-phase sum peaks; that peak in dB):
    searched in steps of BEST_TIMING_STEP_MS, then in steps of BEST_TIMING_FINE_MS a step either
    side of the best one."""

    def mean_gain(shifts):
        gains = []
        for spectrum in fulls:
            actual, _, random_phase = sum_powers(spectrum, sub, frequencies, band, shifts)
            gains.append(10.0 * np.log10(actual / random_phase))
        return np.mean(gains, axis=0)

    shifts = np.arange(-BEST_TIMING_SPAN_MS, BEST_TIMING_SPAN_MS + BEST_TIMING_STEP_MS / 2.0, BEST_TIMING_STEP_MS)
    coarse = shifts[int(np.argmax(mean_gain(shifts)))]
    fine = coarse + np.arange(-BEST_TIMING_STEP_MS, BEST_TIMING_STEP_MS + BEST_TIMING_FINE_MS / 2.0,
                              BEST_TIMING_FINE_MS)
    gains = mean_gain(fine)
    best = int(np.argmax(gains))
    return float(fine[best]), float(gains[best])


def sum_shortfall(first, second, frequencies, band=CROSSOVER_BAND_HZ):
    """How far the sum's power across band falls short of the coherent sum's, in dB."""
    return sum_figures(first, second, frequencies, band)[0]


def biquad(kind, frequency, rate):
    """The toolbox's audio-EQ-cookbook section (alpha = sin(w0) / 1.4) as (b, a)."""
    w0 = 2.0 * np.pi * frequency / rate
    alpha, cosine = np.sin(w0) / 1.4, np.cos(w0)
    b = np.array([1.0 - cosine, 1.0 - cosine, 1.0 - cosine]) / 2.0 * np.array([1.0, 2.0, 1.0]) if kind == "low" \
        else np.array([1.0 + cosine, -2.0 * (1.0 + cosine), 1.0 + cosine]) / 2.0
    return b, np.array([1.0 + alpha, -2.0 * cosine, 1.0 - alpha])


def full_range_onset(x, rate):
    """The delay calibration's onset of a full-range response: the peak for a fast rise, the start
    of the rise for a slow one, in between linearly."""
    a, b = int(rate / 44100.0 * 10.0), int(rate / 44100.0 * 16.0)
    magnitude = np.abs(x)
    p = int(np.argmax(magnitude))
    k0 = int(np.argmax(magnitude >= 0.25 * magnitude[p]))
    below = np.nonzero(magnitude[:k0 + 1] < 0.04 * magnitude[p])[0]
    k1 = int(below[-1]) if len(below) else k0
    k2 = k_peak = int(np.argmax(magnitude >= 0.8 * magnitude[p]))
    while k_peak + 1 < len(x) and magnitude[k_peak + 1] >= magnitude[k_peak] and (x[k_peak + 1] > 0) == (x[k_peak] > 0):
        k_peak += 1
    if k_peak + 1 >= len(x):
        k_peak = k2
    d = p - k1
    return k_peak if d < a else k1 if d > b else k_peak + int((k1 - k_peak) * (d - a) / (b - a))


def onset_rule_lateness(project):
    """How many samples later than the designed onset the first 3 % of the subwoofer's band-passed
    corrected response at the main position lies (the onset rule the design used to time
    subwoofers by). The saved responses are aligned: every channel's designed onset lies at the same
    index, which a full-range channel's onset shows. None without the responses."""
    from scipy import signal
    rate = project.sample_rate
    sub = next((c for c in project.channels.values() if c.subwoofer), None)
    full = next((c for c in project.channels.values() if not c.subwoofer), None)
    if sub is None or full is None or len(sub.corrected.get(0, [])) == 0 or len(full.corrected.get(0, [])) == 0:
        return None
    x = signal.lfilter(*biquad("high", 20.0, rate), signal.lfilter(*biquad("low", 1000.0, rate), sub.corrected[0]))
    crossing = int(np.argmax(np.abs(x) >= 0.03 * np.max(np.abs(x))))
    return crossing - full_range_onset(full.corrected[0], rate)


def check_subwoofer_sum(project, room):
    """Returns (lines, failures): the subwoofer's sum with every full-range channel at the main
    position across the crossover band, against the coherent and the random-phase sums; their mean
    must beat the random-phase sum by SUM_MARGIN_DB and peak, as the subwoofer is moved in time,
    within BEST_TIMING_TOLERANCE_MS of its designed timing."""
    rate = project.sample_rate
    subwoofers = [c for c in sorted(project.channels) if project.channels[c].subwoofer]
    full = [c for c in sorted(project.channels) if not project.channels[c].subwoofer]
    if not subwoofers or not full:
        return [], []
    longest = max(len(room.responses[c]) + len(project.channels[c].filter_impulse.get(rate, [])) for c in
                  project.channels)
    latest = max(project.channels[c].delay_ms for c in project.channels) * rate / 1000.0
    count = 1 << int(np.ceil(np.log2(longest + latest + 1)))
    sub = subwoofers[-1]
    sub_spectrum, frequencies = played(project.channels[sub], room.responses[sub], rate, count)
    band = "%.0f to %.0f Hz weighted by overlap" % CROSSOVER_BAND_HZ
    lines, shortfalls, gains, spectra = [], [], [], []
    for c in full:
        spectrum, _ = played(project.channels[c], room.responses[c], rate, count)
        spectra.append(spectrum)
        shortfall, gain = sum_figures(spectrum, sub_spectrum, frequencies)
        shortfalls.append(shortfall)
        gains.append(gain)
        lines.append("%s + %s, %s: %.2f dB short of the coherent sum, %+.2f dB against the random-phase sum"
                     % (project.channels[c].name, project.channels[sub].name, band, shortfall, gain))
    mean_shortfall, mean_gain = float(np.mean(shortfalls)), float(np.mean(gains))
    lines.append("mean, %s: %.2f dB short of coherent, %+.2f dB against random phase (at least %+.2f dB)"
                 % (band, mean_shortfall, mean_gain, SUM_MARGIN_DB))
    shift, peak = best_timing(spectra, sub_spectrum, frequencies)
    sub_channel = project.channels[sub]
    lines.append("the mean peaks with the subwoofer %+.2f ms from its timing, %+.2f dB against random phase there "
                 "(searched %.0f ms either side): its delay of %.3f ms, the room's truth asks for %.3f ms, at most "
                 "%.2f ms apart (margin %+.2f ms); the sum's margin %+.2f dB"
                 % (shift, peak, BEST_TIMING_SPAN_MS, sub_channel.delay_ms, sub_channel.delay_ms + shift,
                    BEST_TIMING_TOLERANCE_MS, BEST_TIMING_TOLERANCE_MS - abs(shift), mean_gain - SUM_MARGIN_DB))
    # For the record: the same with the subwoofer timed by the first 3 % of its band-passed response.
    late = onset_rule_lateness(project)
    if late is not None:
        shifted = np.exp(2j * np.pi * frequencies * late / rate)
        by_rule = [sum_figures(played(project.channels[c], room.responses[c], rate, count)[0], sub_spectrum * shifted,
                               frequencies) for c in full]
        lines.append("timed by the first 3 %% of its band-passed response (%+.2f ms): mean %.2f dB short of "
                     "coherent, %+.2f dB against random phase" % (late * 1000.0 / rate,
                                                                 float(np.mean([v[0] for v in by_rule])),
                                                                 float(np.mean([v[1] for v in by_rule]))))
    failures = []
    if mean_gain < SUM_MARGIN_DB:
        failures.append("the subwoofer's sum with the full-range channels at the main position lies %+.2f dB "
                        "against the random-phase sum, %s (%.2f dB short of coherent), less than %+.2f dB: the "
                        "subwoofer is not timed to the full-range channels at the crossover"
                        % (mean_gain, band, mean_shortfall, SUM_MARGIN_DB))
    if abs(shift) > BEST_TIMING_TOLERANCE_MS:
        failures.append("the subwoofer's sum with the full-range channels at the main position peaks with the "
                        "subwoofer %+.2f ms from its timing (%+.2f dB against random phase there, %+.2f dB as it "
                        "is): its delay of %.3f ms lies %.2f ms from the %.3f ms the room's truth asks for, more "
                        "than %.2f ms: the subwoofer is not timed to the full-range channels at the crossover"
                        % (shift, peak, mean_gain, sub_channel.delay_ms, abs(shift), sub_channel.delay_ms + shift,
                           BEST_TIMING_TOLERANCE_MS))
    return lines, failures
