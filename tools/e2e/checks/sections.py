"""A device of few IIR sections: what its FIIR filters cannot hold of the FIR filters they model.

A FIIR keeps the first taps of the design's FIR and models the rest as decaying exponentials, one
pair per IIR section. From SECTIONS_TO_SPARE sections on, the conversion keeps within the bounds a
device with sections to spare allows, and the checks hold the FIIR as the design. With fewer, the
conversion departs as far as the sections allow (the application's conversion check measured up to
2.66 dB from 40 Hz up at 10 sections and 6.24 dB at 8, in the bass, where the tail past the taps
carries the response) and names such filters in its box "Filters as close as the device allows".

A check whose bound holds the design (one rate against another, the corrected response against the
target) then holds the design and the conversion apart: what the device received, less the
conversion's own departure measured here (the project's FIIR against the project's FIR it models,
`conversion_loss_db`), is held to the design's bound, unchanged; the departure itself is held to the
bound of the conversion check at the device's section count (`departure_bounds_db`), and named."""

import numpy as np

from .project import fir_response

# From this many IIR sections a device has sections to spare: its conversions keep the usual bounds
# (the application's fiirSectionsToSpare).
SECTIONS_TO_SPARE = 16

# The application's bounds on a stored conversion's departure from its FIR by section count, as
# calibration-tool/src/dsp/toolbox/FiirResponseCheckBounds.cpp sets them (the first row at or below
# the count holds), one per band of DEPARTURE_BANDS_HZ: below 40 Hz (from the target's low limit)
# and from 40 Hz up. About a fifth above the worst good conversions it measured at each count.
DEPARTURE_BANDS_HZ = [(0.0, 40.0), (40.0, 20000.0)]
DEPARTURE_BOUNDS_DB = [(12, [2.75, 2.5]), (10, [2.75, 3.25]), (8, [4.5, 7.5]), (0, [10.0, 11.0])]


def fiir_sections(fiir):
    """The IIR sections the FIIR was made for: every section it holds, the empty ones after its last
    included (the conversion fills its list up to the device's count)."""
    return len(getattr(fiir, "sections", ()))


def device_sections(project):
    """The fewest IIR sections of the project's FIIR filters (the device's count), or None when it
    holds none."""
    counts = [fiir_sections(f) for c in project.channels.values() for f in c.fiir.values()
              if fiir_sections(f) > 0]
    return min(counts) if counts else None


def few(fiir):
    """Whether this FIIR was made for a device of fewer sections than SECTIONS_TO_SPARE."""
    return 0 < fiir_sections(fiir) < SECTIONS_TO_SPARE


def departure_bounds_db(sections):
    """The conversion check's bound at this section count in each band of DEPARTURE_BANDS_HZ."""
    for count, bounds in DEPARTURE_BOUNDS_DB:
        if sections >= count:
            return bounds
    return DEPARTURE_BOUNDS_DB[-1][1]


def conversion_loss_db(channel, rate, frequencies):
    """The project's FIIR at rate against the mixed-phase FIR it models, 20 log10 |FIIR / FIR| per
    frequency, where the FIIR was made for a device of few sections; None where it was not (or the
    project holds no FIR at that rate)."""
    fiir = channel.fiir.get(rate)
    fir = channel.mixed_phase_fir.get(rate)
    if fiir is None or not few(fiir) or fir is None or len(fir) == 0:
        return None
    # On the rate's own uniform grid, where an FFT gives the FIR's response, at least as fine as the
    # frequencies asked for; then read at those.
    bins = max(len(frequencies), len(fir) // 2 + 1, len(fiir.taps) // 2 + 1)
    grid = np.linspace(0.0, rate / 2.0, bins)
    modelled = np.abs(fiir.frequency_response(grid, rate))
    designed = np.abs(fir_response(fir, grid, rate))
    loss = 20.0 * np.log10(np.maximum(modelled, 1e-15) / np.maximum(designed, 1e-15))
    return np.interp(np.asarray(frequencies, dtype=np.float64), grid, loss)


def sent_loss_db(channel, rate, frequencies):
    """conversion_loss_db of the filter a device is sent at rate: at a rate the project holds no FIIR
    for, that of the next higher rate's FIIR, which the device gets resampled (its band below the
    lower Nyquist frequency kept)."""
    if rate in channel.fiir:
        return conversion_loss_db(channel, rate, frequencies)
    higher = sorted(r for r in channel.fiir if r > rate)
    return conversion_loss_db(channel, higher[0], frequencies) if higher else None


def check_conversions(project):
    """Returns (lines, failures): on a device of few sections, each FIIR's largest departure from its
    FIR (1/6 octave, from 20 Hz or its target's low limit to 20 kHz) from 40 Hz up and below, against
    the conversion check's bound at its section count. Nothing on a device with sections to spare."""
    from .export import _level_db
    lines, failures = [], []
    for number in sorted(project.channels):
        channel = project.channels[number]
        for rate in sorted(channel.fiir):
            fiir, fir = channel.fiir[rate], channel.mixed_phase_fir.get(rate)
            if not few(fiir):
                continue
            if fir is None or len(fir) == 0:
                failures.append("%s holds a FIIR for %d sections at %d Hz but not the FIR it models"
                                % (channel.name, fiir_sections(fiir), rate))
                continue
            bins = max(len(fir), len(fiir.taps)) // 2 + 1
            grid = np.linspace(0.0, rate / 2.0, bins)
            departure = np.abs(_level_db(fiir.frequency_response(grid, rate))
                               - _level_db(fir_response(fir, grid, rate)))
            low = max(20.0, channel.target.low_limit if channel.target is not None else 20.0)
            count = fiir_sections(fiir)
            # Per band its largest departure and the bound there; the one nearest its bound is named.
            figures = []
            for (lowest, highest), bound in zip(DEPARTURE_BANDS_HZ, departure_bounds_db(count)):
                inside = (grid >= max(low, lowest)) & (grid < min(highest, 0.45 * rate))
                if inside.any():
                    worst = int(np.argmax(np.where(inside, departure, -1.0)))
                    figures.append((bound - departure[worst], departure[worst], grid[worst], bound, lowest, highest))
            for margin, worst, where, bound, lowest, highest in figures:
                if margin < 0.0:
                    failures.append("%s's FIIR at %d Hz departs %.2f dB from its FIR at %.0f Hz, more than the %.2f dB "
                                    "a conversion for %d IIR sections departs from %.0f to %.0f Hz"
                                    % (channel.name, rate, worst, where, bound, count, lowest, highest))
            if not figures:
                continue
            largest = max(figures, key=lambda f: f[1])
            nearest = min(figures, key=lambda f: f[0])
            figures = ["largest %.2f dB at %.0f Hz (at most %.2f dB)" % largest[1:4]]
            if nearest is not largest:
                figures.append("nearest its bound %.2f dB at %.0f Hz (at most %.2f dB)" % nearest[1:4])
            lines.append("%s at %d Hz, %d sections: %s" % (channel.name, rate, fiir_sections(fiir), ", ".join(figures)))
    return lines, failures
