"""Where each take was measured: the arrival differences between the full-range channels in a
measurement against the room's at the listening position the walk sent the microphone to.

A channel's stored response starts `delay` samples after the start of its stimulus block, and the
room's true response (time zero the moment the loudspeaker plays) lines up with it lag samples
later (cross-correlation of the true response's direct sound, to a fraction of a sample). delay - lag
is then the system's latency, the same for every channel of the take: what is left over after the
common part is how far the measured arrival differences stray from the room's at that position. A
take at another position (0.3 m to the side moves the left and right channels' arrivals by about 20
samples in opposite directions) strays by far more than ARRIVAL_TOLERANCE_SAMPLES. The takes and their
delays are stored as measured (the positions are aligned in time on copies, which aligned.py holds), so
the tolerance only has to allow the lag's estimate, a fraction of a sample, with room to spare.

Subwoofers are left out: their band-limited response has no sharp direct sound to time."""

import numpy as np

ARRIVAL_TOLERANCE_SAMPLES = 2.0
DIRECT_SOUND_MS = (1.0, 4.0)  # the true response's stretch around its direct sound: before, after


def direct_sound_lag(measured, true_response, arrival, rate):
    """The lag (fractional samples) at which the true response's direct sound best matches the
    measured response: measured[n] ~ true_response[n + lag]."""
    first = max(0, int(arrival - DIRECT_SOUND_MS[0] * rate / 1000.0))
    last = min(len(true_response), int(arrival + DIRECT_SOUND_MS[1] * rate / 1000.0) + 1)
    direct = np.asarray(true_response[first:last], dtype=np.float64)
    count = 1 << int(np.ceil(np.log2(len(measured) + len(direct))))
    # correlation[k] = sum measured[n + k] direct[n]: the direct stretch found k samples into the measurement
    correlation = np.fft.irfft(np.fft.rfft(measured, count) * np.conj(np.fft.rfft(direct, count)), count)
    correlation = np.abs(correlation[:len(measured)])
    k = int(np.argmax(correlation))
    offset = 0.0
    if 0 < k < len(correlation) - 1:
        left, middle, right = correlation[k - 1], correlation[k], correlation[k + 1]
        denominator = left - 2.0 * middle + right
        offset = 0.5 * (left - right) / denominator if denominator != 0.0 else 0.0
    return first - (k + offset)


class Take:
    """One measurement: per full-range channel its deviation from the room's arrival differences."""

    def __init__(self, measurement, room_position, deviations):
        self.measurement = measurement
        self.room_position = room_position
        self.deviations = deviations  # channel name: samples

    def worst(self):
        return max(abs(v) for v in self.deviations.values()) if self.deviations else 0.0


def takes(project, truth, asked):
    """The takes of the project's measurements against the room's positions in asked (measurement:
    listening position)."""
    rate = project.sample_rate
    full = [c for c in sorted(project.channels) if not project.channels[c].subwoofer]
    result = []
    for measurement in sorted({r[0] for c in full for r in project.channels[c].responses}):
        room_position = asked.get(measurement)
        if room_position is None:
            result.append(Take(measurement, None, {}))
            continue
        latency = {}
        for c in full:
            channel = project.channels[c]
            _, measured, delay, _ = next(r for r in channel.responses if r[0] == measurement)
            lag = direct_sound_lag(measured, truth.responses[room_position][c], truth.arrival(c, room_position), rate)
            latency[channel.name] = delay - lag
        common = float(np.mean(list(latency.values())))
        result.append(Take(measurement, room_position, {name: v - common for name, v in latency.items()}))
    return result


def check_positions(project, truth, asked):
    """Returns (lines, failures): a line per measurement; a failure for a take whose arrival
    differences do not match the room's at the position asked for, or for a take nobody asked for."""
    lines, failures = [], []
    for take in takes(project, truth, asked):
        if take.room_position is None:
            failures.append("measurement %d is in the project, but the walk measured no such position"
                            % (take.measurement + 1))
            continue
        lines.append("measurement %d at the room's position %d: arrival differences off by %s samples "
                     "(largest %.2f, at most %.1f)"
                     % (take.measurement + 1, take.room_position,
                        ", ".join("%s %+.2f" % item for item in take.deviations.items()), take.worst(),
                        ARRIVAL_TOLERANCE_SAMPLES))
        if take.worst() > ARRIVAL_TOLERANCE_SAMPLES:
            failures.append("measurement %d was not taken at the room's listening position %d: its arrival "
                            "differences are up to %.1f samples off the room's there (at most %.1f)"
                            % (take.measurement + 1, take.room_position, take.worst(), ARRIVAL_TOLERANCE_SAMPLES))
    measured = {r[0] for c in project.channels.values() for r in c.responses}
    for measurement in sorted(set(asked) - measured):
        failures.append("the walk measured position %d, the project holds no measurement of it" % (measurement + 1))
    return lines, failures

