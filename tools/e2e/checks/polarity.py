"""Polarity: every full-range channel's direct sound at the main position, the room's true response
played through the filter the device received, is upright, as the simulated loudspeakers of the
walk's room are (their drivers play a positive pressure for a positive input).
Its largest peak, within DIRECT_SOUND_MS around where the sound starts, is positive, and the largest
of the opposite sign at most OPPOSITE_SHARE of it: a band-limited impulse leaves side lobes, while a
channel played inverted turns the whole picture round. The subwoofer is left out: its band-limited
sound has no peak of its own before the room's reflections (its timing and polarity show in its sum
with the full-range channels, checks/timing.py)."""

import numpy as np

from .geometry import sound_arrival
from .timing import corrected

DIRECT_SOUND_MS = (0.5, 1.0)  # before and after the onset
OPPOSITE_SHARE = 0.7


def direct_peaks(impulse, onset, rate):
    """(the largest positive value, the largest negative one's size) of the impulse around onset."""
    first = max(0, int(onset - DIRECT_SOUND_MS[0] * rate / 1000.0))
    last = min(len(impulse), int(onset + DIRECT_SOUND_MS[1] * rate / 1000.0) + 1)
    stretch = np.asarray(impulse[first:last], dtype=np.float64)
    return float(max(stretch.max(), 0.0)), float(max(-stretch.min(), 0.0))


def check_polarity(project, room):
    """Returns (lines, failures): per full-range channel its direct sound's two peaks through what the
    device received (project: received.played_project)."""
    rate = project.sample_rate
    lines, failures = [], []
    for c in sorted(project.channels):
        channel = project.channels[c]
        if channel.subwoofer:
            continue
        sound = corrected(room.responses[c], np.asarray(channel.filter_impulse[rate], dtype=np.float64))
        positive, negative = direct_peaks(sound, sound_arrival(channel, room, c, rate), rate)
        share = negative / positive if positive > 0.0 else np.inf
        lines.append("%s: direct sound's positive peak %.3g, negative %.3g (%.0f %% of it; at most %.0f %%)"
                     % (channel.name, positive, negative, 100.0 * share, 100.0 * OPPOSITE_SHARE))
        if share > OPPOSITE_SHARE:
            failures.append("%s plays its direct sound at the main position %s (through what the device received: "
                            "positive peak %.3g, negative %.3g), where its loudspeaker plays upright: the channel's "
                            "polarity is inverted" % (channel.name, "inverted" if negative > positive else
                                                      "without a clear polarity", positive, negative))
    return lines, failures
