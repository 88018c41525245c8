"""What the time correction adds: the room's true response at the main position through the channel's
mixed-phase filter (the minimum-phase magnitude correction convolved with the time correction, as
exported) against the same response through its stored minimum-phase filter alone. Both correct the
magnitude alike; only the time correction changes the phase.

The design undoes the excess phase of the loudspeaker's direct sound (a crossover's all-pass, say)
and keeps only the zeros whose correction does not ring before the sound, which leaves the excess
phase of the room's reflections, near the unit circle, by intent. So the check first reads the
excess phase the direct sound brings (its first DIRECT_SOUND_MS from the arrival, faded out): the
spread of its excess group delay (its group delay less that of its minimum-phase counterpart) over
DIRECT_SOUND_BAND_HZ, which holds a two-way loudspeaker's crossover.

- Direct sound with excess phase (a spread of at least ACTS_SAMPLES): through the mixed-phase filter
  that spread must fall to at most DIRECT_SOUND_RESIDUE of what it is through the minimum-phase
  filter alone, whatever the design's zeros; a design whose time correction is missing, thrown away
  (no zeros, or the group's correction replaced by a plain delay) or inverted leaves it. (The share
  of the energy in a few milliseconds hardly sees a crossover's all-pass, a tenth of a point in the
  simulated room, so the group delay is what is held here.)
- Direct sound without excess phase, and a time correction that acts over ACTS_BAND_HZ (its group
  delay varies by at least ACTS_SAMPLES there): what it undoes lies in the reflections, and it must
  gather the sound into a shorter time: the share of the energy the best window of
  timing.COMPACT_WINDOW_MS holds must exceed the minimum-phase one by COMPACTNESS_MARGIN.
- Otherwise the channel is not held, and the line says why: a minimum-phase direct sound and no
  excess-phase zeros, or zeros that act only far from the unit circle near the top of the band. A
  check that holds no channel at all fails (NOTHING_HELD).
- The subwoofer is named, not held: its band ends near 120 Hz, where a period (8 ms and more) is
  far longer than the time its direct sound has before the floor's reflection (within a millisecond:
  it stands on the floor) and the front wall's (within 3 ms) arrive, so no window holds its direct
  sound alone and its own excess phase cannot be read apart from the room's. The simulated one is a
  single minimum-phase driver; what its design's zeros (kept below 400 Hz) do to the room is left
  to the subwoofer's sum with the other channels (checks/timing.py).

The walk's room has two-way full-range loudspeakers (simroom --two-way): their crossover's all-pass
spreads the direct sound's excess group delay over 7.8 to 14.4 samples at 48 kHz (a single driver:
0.02), which the time correction must take out on every one of them."""

import numpy as np
from scipy import signal

from . import response
from .timing import COMPACT_WINDOW_MS, corrected, window_share

COMPACTNESS_MARGIN = 0.02
ACTS_BAND_HZ = (200.0, 2000.0)
ACTS_SAMPLES = 1.0
DIRECT_SOUND_BAND_HZ = (200.0, 5000.0)
DIRECT_SOUND_MS = 1.5
DIRECT_SOUND_LEAD_MS = 0.5
DIRECT_SOUND_RESIDUE = 0.5
MINIMUM_PHASE_POINTS = 1 << 16
NOTHING_HELD = ("the time correction is held on no channel: no full-range channel's direct sound has excess phase "
                "to undo, nor does any design's time correction act below 2 kHz (a room of minimum-phase "
                "loudspeakers; the walk's room has two-way ones)")


def band_frequencies(band=ACTS_BAND_HZ, count=64):
    return np.exp(np.linspace(np.log(band[0]), np.log(band[1]), count))


def group_delay(impulse, rate, frequencies):
    """The FIR's group delay in samples at the frequencies (Hz)."""
    return signal.group_delay((np.asarray(impulse, dtype=np.float64), [1.0]), w=frequencies, fs=rate)[1]


def group_delay_spread(time_correction, rate, band=ACTS_BAND_HZ):
    """How far the time-correction FIR's group delay varies over band, in samples."""
    if len(time_correction) == 0:
        return 0.0
    delay = group_delay(time_correction, rate, band_frequencies(band))
    return float(np.max(delay) - np.min(delay))


def minimum_phase(impulse, count=MINIMUM_PHASE_POINTS):
    """The minimum-phase counterpart of the impulse response (folded real cepstrum), count samples."""
    spectrum = np.abs(np.fft.rfft(impulse, count))
    return response.minimum_phase_from_log_magnitude(np.log(np.maximum(spectrum, 1e-12 * np.max(spectrum))), count)


def direct_sound(true_response, arrival, rate):
    """The response from DIRECT_SOUND_LEAD_MS before the arrival to DIRECT_SOUND_MS after it, its
    second half faded out with a half Hann window."""
    lead = int(round(DIRECT_SOUND_LEAD_MS * rate / 1000.0))
    length = int(round(DIRECT_SOUND_MS * rate / 1000.0))
    start = max(0, int(arrival) - lead)
    segment = np.array(true_response[start:start + lead + length], dtype=np.float64)
    fade = length // 2
    segment[-fade:] *= np.hanning(2 * fade)[fade:]
    return segment


def excess_group_delay(impulse, rate, frequencies):
    """The response's group delay less that of its minimum-phase counterpart, in samples."""
    return group_delay(impulse, rate, frequencies) - group_delay(minimum_phase(impulse)[:8192], rate, frequencies)


def phase_part(mixed, minimum, length):
    """What the mixed-phase filter adds to the minimum-phase one: the first length samples of their
    spectra's quotient (regularised where the minimum-phase filter is 60 dB below its peak). Unlike the
    two filters' group delays taken apart, it does not see where the mixed-phase FIR's cut-off tail
    and the FIIR's model of the tail depart from the convolution at a few hundred hertz."""
    count = 1 << int(np.ceil(np.log2(len(mixed) + len(minimum))))
    numerator = np.fft.rfft(mixed, count)
    denominator = np.fft.rfft(minimum, count)
    power = np.abs(denominator) ** 2
    quotient = numerator * np.conj(denominator) / np.maximum(power, 1e-6 * np.max(power))
    return np.fft.irfft(quotient, count)[:length]


def direct_sound_spreads(true_response, arrival, channel, rate):
    """(spread of the direct sound's excess group delay over DIRECT_SOUND_BAND_HZ through the minimum-phase
    filter alone, the same through the mixed-phase filter), in samples: the group delay of what the
    mixed-phase filter adds to the minimum-phase one adds to the direct sound's; its latency drops out
    of the spread. The mixed-phase FIR is read where the project holds it, else the FIIR's response."""
    frequencies = band_frequencies(DIRECT_SOUND_BAND_HZ)
    excess = excess_group_delay(direct_sound(true_response, arrival, rate), rate, frequencies)
    fir = getattr(channel, "mixed_phase_fir", {}).get(rate)
    mixed = (fir if fir is not None and len(fir) else channel.filter_impulse[rate]).astype(np.float64)
    minimum = channel.min_phase_fir[rate].astype(np.float64)
    length = 2 * max(len(channel.time_corr_fir.get(rate, [])), int(0.02 * rate))
    through_mixed = excess + group_delay(phase_part(mixed, minimum, length), rate, frequencies)
    return float(np.ptp(excess)), float(np.ptp(through_mixed))


def shares(true_response, channel, rate):
    """(share through the minimum-phase filter alone, share through the mixed-phase filter)."""
    mixed = channel.filter_impulse.get(rate)
    minimum = channel.min_phase_fir.get(rate)
    if mixed is None or len(mixed) == 0 or minimum is None or len(minimum) == 0:
        raise ValueError("%s has no designed mixed-phase or minimum-phase filter at %d Hz" % (channel.name, rate))
    return (window_share(corrected(true_response, minimum.astype(np.float64)), rate),
            window_share(corrected(true_response, mixed.astype(np.float64)), rate))


def zeros_text(channel):
    """Where the design's excess-phase zeros lie, for the printed line."""
    listed = getattr(channel, "excess_phase_zero_list", [])
    if not listed:
        return "%d excess-phase zeros" % channel.excess_phase_zeros
    return "%d excess-phase zeros (%s)" % (len(listed), ", ".join("%.1f kHz, radius %.2f" % (hz / 1000.0, radius)
                                                                  for hz, radius in listed))


def check_time_correction(project, truth, main_position):
    """Returns (lines, failures) for every full-range channel at the room's listening position
    main_position, where the first measurement stood. truth: responses[position][channel] and
    arrival(channel, position) in samples."""
    rate = project.sample_rate
    band = "%.0f Hz to %.0f Hz" % ACTS_BAND_HZ
    direct_band = "%.0f Hz to %.0f Hz" % DIRECT_SOUND_BAND_HZ
    lines, failures = [], []
    held = 0
    for number in sorted(project.channels):
        channel = project.channels[number]
        if channel.subwoofer:
            lines.append("%s (%s): not held: a subwoofer's direct sound cannot be read apart from the room's "
                         "first reflections, which arrive within a fraction of its periods"
                         % (channel.name, zeros_text(channel)))
            continue
        true_response = truth.responses[main_position][number]
        minimum, mixed = shares(true_response, channel, rate)
        excess, excess_after = direct_sound_spreads(true_response, truth.arrival(number, main_position), channel,
                                                    rate)
        spread = group_delay_spread(channel.time_corr_fir.get(rate, []), rate)
        figures = ("direct sound's excess group delay %.2f samples apart from %s through the minimum-phase filter "
                   "alone, %.2f through the mixed-phase filter; %.1f %% of the energy in %.0f ms through the "
                   "mixed-phase filter, %.1f %% through the minimum-phase filter alone"
                   % (excess, direct_band, excess_after, 100.0 * mixed, COMPACT_WINDOW_MS, 100.0 * minimum))
        if excess >= ACTS_SAMPLES:
            held += 1
            lines.append("%s (%s, time correction's group delay %.1f samples apart from %s): %s"
                         % (channel.name, zeros_text(channel), spread, band, figures))
            if not excess_after <= DIRECT_SOUND_RESIDUE * excess:
                failures.append("%s's time correction leaves its direct sound's excess phase: its excess group "
                                "delay is %.2f samples apart from %s through the mixed-phase filter against %.2f "
                                "through the minimum-phase filter alone (at most %.0f %% of it expected; the "
                                "design holds %s)"
                                % (channel.name, excess_after, direct_band, excess, 100.0 * DIRECT_SOUND_RESIDUE,
                                   zeros_text(channel)))
            continue
        if channel.excess_phase_zeros == 0:
            lines.append("%s: %s; not held: its direct sound has no excess phase to undo (minimum-phase from %s) "
                         "and the design found no excess-phase zeros"
                         % (channel.name, figures, direct_band))
            continue
        if spread < ACTS_SAMPLES:
            lines.append("%s: %s; not held: its direct sound has no excess phase to undo (minimum-phase from %s), "
                         "and the design's time correction leaves %s alone by intent (its %s move the group delay "
                         "there by %.2f samples; the room's reflections' excess phase is kept where undoing it "
                         "would ring before the sound)"
                         % (channel.name, figures, direct_band, band, zeros_text(channel), spread))
            continue
        held += 1
        lines.append("%s (%s, time correction's group delay %.1f samples apart from %s): %s"
                     % (channel.name, zeros_text(channel), spread, band, figures))
        if not mixed >= minimum + COMPACTNESS_MARGIN:
            failures.append("%s's time correction does not show at the main position: %.1f %% of the energy in "
                            "%.0f ms through its mixed-phase filter against %.1f %% through its minimum-phase "
                            "filter alone (at least %.0f points more expected)"
                            % (channel.name, 100.0 * mixed, COMPACT_WINDOW_MS, 100.0 * minimum,
                               100.0 * COMPACTNESS_MARGIN))
    if not held:
        failures.append(NOTHING_HELD)
    return lines, failures
