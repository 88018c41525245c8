"""What the time correction adds: the room's true response at the main position through the channel's
mixed-phase filter (the minimum-phase magnitude correction convolved with the time correction, as
exported) against the same response through its stored minimum-phase filter alone. Both correct the
magnitude alike; only the correction of the loudspeaker's and the room's excess phase gathers the
sound into a shorter time, measured as the share of the energy the best window of
timing.COMPACT_WINDOW_MS holds. The mixed-phase share must exceed the minimum-phase one by
COMPACTNESS_MARGIN: a design whose time correction is missing or broken gives the same shares.

A channel whose excess phase the design leaves untouched by intent is noted as such, not held: no
excess-phase zeros found (or the group's time correction replaced by a plain delay where the
phase-cancellation step found its channels cancelling, which empties the zeros), or a time
correction whose group delay varies by less than ACTS_SAMPLES over ACTS_BAND_HZ (zeros that act only
near the top of the band, where the loudspeaker's treble roll-off lies)."""

import numpy as np
from scipy import signal

from .timing import COMPACT_WINDOW_MS, corrected, window_share

COMPACTNESS_MARGIN = 0.02
ACTS_BAND_HZ = (200.0, 2000.0)
ACTS_SAMPLES = 1.0


def group_delay_spread(time_correction, rate, band=ACTS_BAND_HZ):
    """How far the time-correction FIR's group delay varies over band, in samples."""
    if len(time_correction) == 0:
        return 0.0
    frequencies = np.exp(np.linspace(np.log(band[0]), np.log(band[1]), 64))
    _, delay = signal.group_delay((np.asarray(time_correction, dtype=np.float64), [1.0]), w=frequencies, fs=rate)
    return float(np.max(delay) - np.min(delay))


def shares(true_response, channel, rate):
    """(share through the minimum-phase filter alone, share through the mixed-phase filter)."""
    mixed = channel.filter_impulse.get(rate)
    minimum = channel.min_phase_fir.get(rate)
    if mixed is None or len(mixed) == 0 or minimum is None or len(minimum) == 0:
        raise ValueError("%s has no designed mixed-phase or minimum-phase filter at %d Hz" % (channel.name, rate))
    return (window_share(corrected(true_response, minimum.astype(np.float64)), rate),
            window_share(corrected(true_response, mixed.astype(np.float64)), rate))


def check_time_correction(project, truth, main_position):
    """Returns (lines, failures) for every full-range channel at the room's listening position
    main_position, where the first measurement stood."""
    rate = project.sample_rate
    lines, failures = [], []
    for number in sorted(project.channels):
        channel = project.channels[number]
        if channel.subwoofer:
            continue
        minimum, mixed = shares(truth.responses[main_position][number], channel, rate)
        figures = ("%.1f %% of the energy in %.0f ms through the mixed-phase filter, %.1f %% through the "
                   "minimum-phase filter alone" % (100.0 * mixed, COMPACT_WINDOW_MS, 100.0 * minimum))
        if channel.excess_phase_zeros == 0:
            lines.append("%s: %s; the design leaves its excess phase untouched (no excess-phase zeros), not held"
                         % (channel.name, figures))
            continue
        spread = group_delay_spread(channel.time_corr_fir.get(rate, []), rate)
        if spread < ACTS_SAMPLES:
            lines.append("%s: %s; the design leaves its excess phase untouched from %.0f Hz to %.0f Hz (its %d "
                         "excess-phase zeros move the group delay there by %.2f samples), not held"
                         % (channel.name, figures, ACTS_BAND_HZ[0], ACTS_BAND_HZ[1], channel.excess_phase_zeros,
                            spread))
            continue
        lines.append("%s (%d excess-phase zeros, group delay %.1f samples apart from %.0f Hz to %.0f Hz): %s"
                     % (channel.name, channel.excess_phase_zeros, spread, ACTS_BAND_HZ[0], ACTS_BAND_HZ[1],
                        figures))
        if not mixed >= minimum + COMPACTNESS_MARGIN:
            failures.append("%s's time correction does not show at the main position: %.1f %% of the energy in "
                            "%.0f ms through its mixed-phase filter against %.1f %% through its minimum-phase "
                            "filter alone (at least %.0f points more expected)"
                            % (channel.name, 100.0 * mixed, COMPACT_WINDOW_MS, 100.0 * minimum,
                               100.0 * COMPACTNESS_MARGIN))
    return lines, failures
