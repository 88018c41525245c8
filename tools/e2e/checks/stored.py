"""The stored results that later stages build on, each against its rule computed here from the takes
the project holds:

- the positions' mean each channel's design starts from: its power spectrum (the takes' power
  spectra averaged, smoothed to a twelfth of an octave, in dB), on which the automatic target and the
  magnitude design stand (its mean response, which the time correction reads, averages copies of
  the takes aligned with sub-sample shifts: checks/aligned.py holds it);
- the designed filter's stored spectrum and impulse response at the project's rate (a unit impulse
  of the transform's length through the FIIR, its magnitude in dB), which the export's largest filter
  gain, the boost checks and the corrected responses read;
- the averaged corrected spectrum (the mean spectrum plus the filter's), which the export's crossover
  frequency reads. The corrected responses, like the mean response, are made of copies of the takes
  aligned with sub-sample shifts: checks/aligned.py holds them.

The corrected response at the walk's positions cannot show a mean taken over the wrong positions:
the design corrects whatever mean it was given, and its result looks right where it is measured.
"""

import numpy as np

from . import received, target

AVERAGE_LENGTH_MS = 186.0
BAND_HZ = (20.0, 20000.0)
# The application's spectra are single-precision sums; over 20 Hz to 20 kHz the walk's lie within a
# few thousandths of a dB of these. A mean that leaves one of three positions out lies decibels away
# somewhere in that band (the positions stand 0.3 m apart).
SPECTRUM_TOLERANCE_DB = 0.05
# Responses against their largest sample: single precision leaves some 1e-6.
RESPONSE_TOLERANCE = 1e-4
# The filter's spectrum is held where it lies within this of its largest value (deep notches are
# single-precision noise).
SPECTRUM_RANGE_DB = 80.0


def average_length(rate):
    return int(AVERAGE_LENGTH_MS / 1000.0 * rate + 0.5)


def _in_band(count, rate):
    frequencies = np.arange(count) * (rate / 2.0) / (count - 1)
    return (frequencies >= BAND_HZ[0]) & (frequencies <= BAND_HZ[1]), frequencies


def _spectrum_apart(stored, expected, rate, mask=None):
    """(largest difference in dB over the band, its frequency)."""
    band, frequencies = _in_band(len(expected), rate)
    if mask is not None:
        band &= mask
    apart = np.abs(np.asarray(stored, dtype=np.float64) - expected)
    apart[~band] = 0.0
    worst = int(np.argmax(apart))
    return float(apart[worst]), float(frequencies[worst])


def _response_apart(stored, expected):
    """The largest difference against the expected response's largest sample."""
    stored = np.asarray(stored, dtype=np.float64)
    if len(stored) != len(expected):
        return float("inf")
    scale = max(float(np.max(np.abs(expected))), 1e-30)
    return float(np.max(np.abs(stored - expected))) / scale


def check_channel(channel, rate):
    """Returns (line, failures) for one channel."""
    failures = []
    parts = []
    name = channel.name
    takes = [r for r in sorted(channel.responses, key=lambda r: r[0])]
    if not takes:
        return "%s: no takes" % name, ["%s holds no takes to check its stored results with" % name]
    bins = len(channel.avg_spectrum_db)
    if bins < 1024:
        return "%s: no mean spectrum" % name, ["%s holds no mean spectrum of its takes (%d values)" % (name, bins)]
    mean_db = target.average_spectrum_db([t[1] for t in takes], bins)
    worst, where = _spectrum_apart(channel.avg_spectrum_db, mean_db, rate)
    parts.append("mean spectrum %.4f dB" % worst)
    if not worst <= SPECTRUM_TOLERANCE_DB:
        failures.append("%s's stored mean spectrum lies %.2f dB at %.0f Hz from the mean of its %d takes' power "
                        "spectra (at most %.2f dB): the design starts from another mean"
                        % (name, worst, where, len(takes), SPECTRUM_TOLERANCE_DB))
    fiir = channel.fiir.get(rate)
    stored_spectrum = channel.filter_spectrum_db.get(rate, np.zeros(0))
    if fiir is None or len(stored_spectrum) < 2:
        return "%s: %s" % (name, ", ".join(parts)), failures
    transform = 2 * (len(stored_spectrum) - 1)
    impulse = received.impulse_response(fiir, transform)
    spectrum_db = 20.0 * np.log10(np.maximum(np.abs(np.fft.rfft(impulse)), 1e-30))
    held = spectrum_db >= np.max(spectrum_db) - SPECTRUM_RANGE_DB
    worst, where = _spectrum_apart(stored_spectrum, spectrum_db, rate, held)
    parts.append("filter spectrum %.4f dB" % worst)
    if not worst <= SPECTRUM_TOLERANCE_DB:
        failures.append("%s's stored filter spectrum at %d Hz lies %.2f dB at %.0f Hz from its FIIR's (at most %.2f "
                        "dB)" % (name, rate, worst, where, SPECTRUM_TOLERANCE_DB))
    apart = _response_apart(channel.filter_impulse.get(rate, []), impulse)
    parts.append("filter response %.1e" % apart)
    if not apart <= RESPONSE_TOLERANCE:
        failures.append("%s's stored filter impulse response at %d Hz is not its FIIR's (%.1e of its peak apart, "
                        "at most %.0e)" % (name, rate, apart, RESPONSE_TOLERANCE))

    if len(channel.avg_corrected_spectrum_db) != bins or len(stored_spectrum) != bins:
        failures.append("%s's averaged corrected spectrum holds %d values, its mean spectrum %d and its filter's %d"
                        % (name, len(channel.avg_corrected_spectrum_db), bins, len(stored_spectrum)))
    else:
        worst, where = _spectrum_apart(channel.avg_corrected_spectrum_db,
                                       channel.avg_spectrum_db.astype(np.float64) + stored_spectrum, rate)
        parts.append("corrected spectrum %.4f dB" % worst)
        if not worst <= SPECTRUM_TOLERANCE_DB:
            failures.append("%s's averaged corrected spectrum lies %.2f dB at %.0f Hz from its mean spectrum plus its "
                            "filter's (at most %.2f dB)" % (name, worst, where, SPECTRUM_TOLERANCE_DB))
    return "%s: %s" % (name, ", ".join(parts)), failures


def check_stored(project):
    """Returns (lines, failures): every channel's stored intermediate results against their rules."""
    lines, failures = [], []
    for number in sorted(project.channels):
        line, found = check_channel(project.channels[number], project.sample_rate)
        lines.append(line)
        failures.extend(found)
    return lines, failures
