"""A device of few IIR sections: what its FIIR filters cannot hold of the FIR filters they model.

A FIIR keeps the first taps of the design's FIR and models the rest as decaying exponentials, one
pair per IIR section. From sections_to_spare() sections on, the conversion keeps within the bounds a
device with sections to spare allows, and the checks hold the FIIR as the design. With fewer, the
conversion departs as far as the sections allow (in the bass and lower mids, where the tail past the
taps carries the response) and names such filters in its box "Filters as close as the device allows".

A check whose bound holds the design (one rate against another, the corrected response against the
target) then holds the design and the conversion apart: what the device received, less the
conversion's own departure measured here (the project's FIIR against the project's FIR it models,
`conversion_loss_db`), is held to the design's bound, unchanged; the departure itself is held to the
bound of the application's conversion check in each of its bands at the device's section count, read
from the application's sources (`conversion_bounds`), and named."""

import numpy as np
from scipy import signal

from . import conversion_bounds
from .project import fir_response


# What the walk's reading of a departure may lie from the application's: both band the same impulse
# response the same way, the application's run in 32-bit floats, the walk's in double precision.
READING_ALLOWANCE_DB = 0.02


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


def sections_to_spare():
    """From this many IIR sections a device has sections to spare: its conversions keep the usual
    bounds (the application's fiirSectionsToSpare, read from its sources). Raises
    conversion_bounds.BoundsUnreadable."""
    return conversion_bounds.from_sources().sections_to_spare


def few(fiir):
    """Whether this FIIR was made for a device of fewer sections than sections_to_spare()."""
    return 0 < fiir_sections(fiir) < sections_to_spare()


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



def fiir_impulse(fiir, length):
    """The FIIR's first length samples of impulse response: its taps, and its sections fed by the
    impulse delayed by the number of taps."""
    impulse = np.zeros(length)
    taps = fiir.taps[:length]
    impulse[:len(taps)] = taps
    delay = len(fiir.taps)
    if delay < length:
        unit = np.zeros(length - delay)
        unit[0] = 1.0
        for a1, a2, b0, b1 in fiir.sections:
            if a1 or a2 or b0 or b1:
                impulse[delay:] += signal.lfilter([b0, b1], [1.0, a1, a2], unit)
    return impulse


def transform_length(count):
    """The application's transform length for count samples: the least product of powers of 2 (any),
    3, 5 and 7 (up to the third each) and 11 (at most once) not below count."""
    best = None
    for p11 in (1, 11):
        for p7 in (1, 7, 49, 343):
            for p5 in (1, 5, 25, 125):
                for p3 in (1, 3, 9, 27):
                    size = p11 * p7 * p5 * p3
                    while size < count:
                        size *= 2
                    best = size if best is None else min(best, size)
    return best


def band_levels_db(x, length, rate, centres):
    """The conversion check's band levels of x: over a transform of length samples, the mean power of
    the bins within a twelfth of an octave of each centre (the bin nearest the centre where none lies
    within), in dB."""
    power = np.abs(np.fft.rfft(np.asarray(x, dtype=np.float64)[:length], length)) ** 2
    bin_hz = rate / length
    edge = 2.0 ** (1.0 / 12.0)
    levels = []
    for centre in centres:
        first = int(np.ceil(centre / edge / bin_hz))
        last = min(len(power) - 1, int(np.floor(centre * edge / bin_hz)))
        level = power[first:last + 1].mean() if last >= first else power[int(np.floor(centre / bin_hz + 0.5))]
        levels.append(10.0 * np.log10(max(level, 1e-300)))
    return np.asarray(levels)


def departure_db(fiir, fir, rate, lowest_hz, bounds):
    """(centres, |departure| in dB) of the FIIR from the FIR as the application's conversion check
    reads the conversion it stores: the FIIR's impulse response over one second, band levels at
    centres 1/24 octave apart on the grid through the band's lowest edge, from lowest_hz (or that edge)
    up to the band's highest or the last whose band ends below Nyquist, over a transform of at least
    one second; levels further below the FIR's loudest band than its floor count as that floor."""
    lowest_edge = bounds.edges_hz[0]
    length = transform_length(max(len(fir), rate))
    highest = min(bounds.band_highest_hz, 0.5 * rate / 2.0 ** (1.0 / 12.0))
    first = int(np.ceil(24.0 * np.log2(min(lowest_hz, lowest_edge) / lowest_edge) - 1e-9))
    last = int(np.floor(24.0 * np.log2(highest / lowest_edge) + 1e-9))
    centres = lowest_edge * 2.0 ** (np.arange(first, last + 1) / 24.0)
    designed = band_levels_db(fir, length, rate, centres)
    modelled = band_levels_db(fiir_impulse(fiir, rate), length, rate, centres)
    floor = designed.max() - bounds.floor_below_loudest_db
    return centres, np.abs(np.maximum(modelled, floor) - np.maximum(designed, floor))


def lowest_checked_hz(channel, bounds):
    """Where the conversion check begins for this channel: its target's low limit, at most the band's
    lowest edge."""
    low = channel.target.low_limit if channel.target is not None else 0.0
    return min(low, bounds.edges_hz[0]) if low > 0.0 else bounds.edges_hz[0]


def band_text(lowest, highest):
    """How a sentence names a band of the conversion check."""
    return "below %.0f Hz" % highest if lowest <= 0.0 else "from %.0f to %.0f Hz" % (lowest, highest)


def check_conversions(project, bounds):
    """Returns (lines, failures): on a device of few sections, each FIIR's largest departure from its
    FIR in each band the conversion check bounds (below 40 Hz, each octave to 700 Hz, above), read as
    that check reads it, against its bound there at the FIIR's section count (bounds: a
    conversion_bounds.ConversionBounds). Nothing on a device with sections to spare."""
    lines, failures = [], []
    for number in sorted(project.channels):
        channel = project.channels[number]
        for rate in sorted(channel.fiir):
            fiir, fir = channel.fiir[rate], channel.mixed_phase_fir.get(rate)
            if not few(fiir):
                continue
            count = fiir_sections(fiir)
            if fir is None or len(fir) == 0:
                failures.append("%s holds a FIIR for %d sections at %d Hz but not the FIR it models"
                                % (channel.name, count, rate))
                continue
            centres, departure = departure_db(fiir, np.asarray(fir, dtype=np.float64), rate,
                                              lowest_checked_hz(channel, bounds), bounds)
            figures = []  # (margin, departure, where, bound, lowest, highest), one per band read
            for lowest, highest, bound in bounds.regions(count):
                inside = (centres * (1.0 + 1e-9) >= lowest) & (centres * (1.0 + 1e-9) < highest)
                if highest == bounds.band_highest_hz:
                    inside = centres * (1.0 + 1e-9) >= lowest
                if inside.any():
                    worst = int(np.argmax(np.where(inside, departure, -1.0)))
                    figures.append((bound - departure[worst], departure[worst], centres[worst], bound, lowest,
                                    highest))
            for margin, worst, where, bound, lowest, highest in figures:
                if margin < -READING_ALLOWANCE_DB:
                    failures.append("%s's FIIR at %d Hz departs %.2f dB from its FIR at %.0f Hz, more than the %.2f dB "
                                    "the conversion check allows %s for %d IIR sections"
                                    % (channel.name, rate, worst, where, bound, band_text(lowest, highest), count))
            if not figures:
                continue
            largest = max(figures, key=lambda f: f[1])
            nearest = min(figures, key=lambda f: f[0])
            said = ["largest %.2f dB at %.0f Hz (at most %.2f dB)" % largest[1:4]]
            if nearest is not largest:
                said.append("nearest its bound %.2f dB at %.0f Hz (at most %.2f dB)" % nearest[1:4])
            lines.append("%s at %d Hz, %d sections: %s" % (channel.name, rate, count, ", ".join(said)))
    return lines, failures
