"""The stored takes against the room's truth: every measured response the project holds (what the
measurement stored once the microphone's calibration was applied) against the room's acoustic
response at the listening position the walk carried the microphone to (simroom's `--kind acoustic`:
the loudspeaker and the room, no microphone).

Both are 1/6-octave smoothed in power and compared in dB; the level is the measurement's own
business (it normalises every take), so the deviation counts from its mean over the band on a
logarithmic frequency axis. A full-range channel is held from 100 Hz to 16 kHz within
TOLERANCE_DB (the walks' takes lie within 0.05 dB), a subwoofer over its own band from 30 Hz
(the sweep starts at 20 Hz, where the 1/6-octave windows lose up to 0.3 dB) within
SUBWOOFER_TOLERANCE_DB: through the endpoint walk's JACK capture its takes stray by up to 0.3 dB,
and by 0.56 dB in a room null at 75 Hz at the room's position 3 (the TCP walk's lie within 0.1 dB).
A measurement that leaves the microphone's calibration out keeps the capsule's deviation in every
take: the simulated one's presence peak (+1 to +3 dB between 7 and 11 kHz; +2.3 dB at 7.5 kHz in the
walks' room) and treble shelf (-1.5 to -4 dB from 16 kHz)."""

import numpy as np

from . import response

FULL_RANGE_BAND_HZ = (100.0, 16000.0)
SUBWOOFER_BAND_HZ = (30.0, 200.0)
# The walks' full-range takes lie within 0.05 dB of the room's truth. A take whose stream began with what
# an earlier stream left in the capture's processing (a DC blocker's state: a step decaying over some
# 32 ms under the first sweep) lies -3.5 dB off at 122 Hz for a step of 0.12 of full scale, and more than
# this bound off for a step above some 0.01.
TOLERANCE_DB = 0.2
SUBWOOFER_TOLERANCE_DB = 1.0


def smoothed_db(impulse, count):
    """The response's power on count // 2 + 1 bins from 0 Hz to half the rate, 1/6-octave smoothed, in dB."""
    power = np.abs(np.fft.rfft(np.asarray(impulse, dtype=np.float64), count)) ** 2
    return 10.0 * np.log10(np.maximum(response.octave_smooth(power, 1.0 / 6.0), 1e-30))


def deviation(take, truth, rate, band):
    """(largest deviation in dB from the band's mean, its frequency) of the take against the truth."""
    count = 1 << int(np.ceil(np.log2(max(len(take), len(truth), rate))))
    frequencies = np.fft.rfftfreq(count, 1.0 / rate)
    inside = (frequencies >= band[0]) & (frequencies <= band[1])
    difference = (smoothed_db(take, count) - smoothed_db(truth, count))[inside]
    weights = 1.0 / frequencies[inside]
    difference = difference - np.sum(weights * difference) / np.sum(weights)
    worst = int(np.argmax(np.abs(difference)))
    return float(difference[worst]), float(frequencies[inside][worst])


def check_takes(project, truth, asked):
    """Returns (lines, failures): per channel the largest deviation of its takes from the room's truth
    at the positions asked for (measurement: listening position)."""
    lines, failures = [], []
    rate = project.sample_rate
    for number in sorted(project.channels):
        channel = project.channels[number]
        band = SUBWOOFER_BAND_HZ if channel.subwoofer else FULL_RANGE_BAND_HZ
        tolerance = SUBWOOFER_TOLERANCE_DB if channel.subwoofer else TOLERANCE_DB
        figures = []
        for measurement, impulse, _, _ in sorted(channel.responses, key=lambda r: r[0]):
            if measurement not in asked:
                continue
            if not np.all(np.isfinite(impulse)) or not np.any(impulse):
                failures.append("%s's take of measurement %d is %s" % (
                    channel.name, measurement + 1, "empty" if np.all(np.isfinite(impulse)) else "not finite"))
                continue
            worst, where = deviation(impulse, truth.responses[asked[measurement]][number], rate, band)
            figures.append("measurement %d %+.2f dB at %.0f Hz" % (measurement + 1, worst, where))
            if abs(worst) > tolerance:
                failures.append("%s's take of measurement %d departs from the room's acoustic response at its "
                                "listening position %d by %+.2f dB at %.0f Hz (1/6 octave, %.0f Hz to %.0f Hz, its "
                                "mean level taken off), more than %.1f dB: the measurement does not store what the "
                                "room sounds like (the microphone's calibration left out?)"
                                % (channel.name, measurement + 1, asked[measurement], worst, where, band[0],
                                   band[1], tolerance))
        lines.append("%s (%.0f Hz to %.0f Hz, at most %.1f dB): %s" % (channel.name, band[0], band[1], tolerance,
                                                                     ", ".join(figures) if figures else "no take"))
    return lines, failures
