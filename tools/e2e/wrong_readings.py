#!/usr/bin/python3
"""How far a plausible wrong reading of each check's rule lies from the right one on a walk's own
project and room: whether the walk can tell the two apart.

    wrong_readings.py <walk's artefact folder> <simroom program> [--layout L] [--seed N]

The folder holds what a walk keeps beside its screenshots (walk-project.oprj,
microphone-positions.json). For each check and wrong reading the table gives the figure the right
reading holds the project to, the wrong reading's figure (how far its result lies from the right
one's, in the check's own unit), the check's bound and whether the wrong one lies beyond it. It reads
the walk's saved results and the room's truth only; it writes nothing."""

import argparse
import copy
import json
import os
import sys

import numpy as np
from scipy import interpolate

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import gain_rule, geometry, positions as position_checks, response, takes, timing  # noqa: E402
from checks.project import Project  # noqa: E402
from checks.truth import RoomTruth  # noqa: E402


def level_db(impulse, rate, target, band, smoothing=0.5, power_mean=False, pchip=False, linear_bins=False):
    """geometry.level_against_target_db with its smoothing, averaging and interpolation made choices."""
    count = max(65536, 1 << int(np.ceil(np.log2(len(impulse)))))
    power = np.abs(np.fft.rfft(np.asarray(impulse, dtype=np.float64), count)) ** 2
    ratio = response.target_ratio(response.octave_smooth(power, smoothing), target, rate)
    frequencies = np.fft.rfftfreq(count, 1.0 / rate)
    nyquist = rate // 2
    points = geometry.LOG_GRID_POINTS
    grid = np.exp2(np.arange(points) * np.log2(nyquist) / (points - 1))
    values = 10.0 * np.log10(np.maximum(ratio, 1e-30))
    level = (interpolate.PchipInterpolator(frequencies, values)(grid) if pchip
             else np.interp(grid, frequencies, values))

    def index(frequency):
        return int(np.clip(int(np.log2(frequency) / (np.log2(nyquist) / (points - 1)) + 0.5), 0, points - 1))

    chosen = level[index(band[0]):index(band[1]) + 1]
    if linear_bins:
        chosen = values[(frequencies >= band[0]) & (frequencies <= band[1])]
    return float(10.0 * np.log10(np.mean(10.0 ** (chosen / 10.0)))) if power_mean else float(np.mean(chosen))


def rule_gains(project, position=0, gain_unit=20.0, narrowed=True, subwoofer_limit=250.0, lift_on="last",
               lift_needs_three=True, keep_zero_floor=True, **level_options):
    """The gain calibration's rule (gain_rule.rule_gains) with each of its readings made a choice."""
    rate = project.sample_rate
    raw = {}
    for number, channel in sorted(project.channels.items()):
        take = next(r for r in channel.responses if r[0] == position)
        low, high = channel.target.low_limit, channel.target.high_limit
        if narrowed and high / low > 3.0:
            low, high = low * 1.333, high / 1.333
        high = min(high, subwoofer_limit if channel.subwoofer else 10000.0)
        band = (high * 0.5 if low >= high else low, high)
        raw[number] = gain_unit * np.log10(take[3]) + level_db(channel.corrected[position], rate, channel.target,
                                                               band, **level_options)
    h = {number: -value for number, value in raw.items()}
    top = max(([0.0] if keep_zero_floor else []) + list(h.values()))
    gains = {number: max(value - top, gain_rule.LOWEST_GAIN_DB) for number, value in h.items()}
    subwoofers = [n for n in sorted(project.channels) if project.channels[n].subwoofer]
    if (len(gains) >= 3 or not lift_needs_three) and not project.custom_system and subwoofers:
        lifted = subwoofers[-1] if lift_on == "last" else subwoofers[0]
        gains[lifted] += geometry.SUBWOOFER_LIFT_DB
        if gains[lifted] > 0.0:
            above = gains[lifted]
            gains = {n: g - above for n, g in gains.items()}
    return gains


def largest_apart(first, second):
    return max(abs(first[n] - second[n]) for n in first)


class Table:
    def __init__(self):
        self.rows = []

    def add(self, check, reading, right, wrong, bound, apart=None):
        told = (wrong > bound) if apart is None else apart
        self.rows.append((check, reading, right, wrong, bound, "yes" if told else "no"))

    def print(self):
        print("| check | wrong reading | figure right | figure wrong | bound | told apart |")
        print("|---|---|---|---|---|---|")
        for row in self.rows:
            print("| %s | %s | %s | %s | %s | %s |" % tuple(
                ("%.4g" % v) if isinstance(v, float) else str(v) for v in row))


def gain_rule_rows(table, project):
    right = rule_gains(project)
    off = max(abs(project.channels[n].gain_db - right[n]) for n in right)
    bound = gain_rule.TOLERANCE_DB
    readings = (("the take's normalisation gain as power (10 log10)", dict(gain_unit=10.0)),
                ("smoothed over 1/3 octave, not 1/2", dict(smoothing=1.0 / 3.0)),
                ("smoothed over 1/6 octave", dict(smoothing=1.0 / 6.0)),
                ("the band's power averaged, not its dB", dict(power_mean=True)),
                ("the band's bins averaged on a linear frequency axis, not the log grid", dict(linear_bins=True)),
                ("the take's normalisation gain left out", dict(gain_unit=0.0)),
                ("the target's limits not narrowed by 1.333", dict(narrowed=False)),
                ("the subwoofer's band not stopped at 250 Hz", dict(subwoofer_limit=10000.0)),
                ("the response of position 2, not the main one", dict(position=1)),
                ("the lift on the first subwoofer, not the last", dict(lift_on="first")),
                ("a lift in a system of two channels", dict(lift_needs_three=False)),
                ("the quietest at 0 dB when every channel lies above its target", dict(keep_zero_floor=False)))
    for name, options in readings:
        table.add("gain rule", name, off, largest_apart(rule_gains(project, **options), right), bound)
    not_custom = copy.copy(project)
    not_custom.custom_system = False
    table.add("gain rule (not custom)", "no lift in a layout's system",
              0.0, largest_apart(rule_gains(not_custom), rule_gains(project)), bound)
    table.add("gain rule (check's own reading)", "the log grid interpolated by pchip, as the calibration does",
              off, largest_apart(rule_gains(project, pchip=True), right), bound)


def delay_rows(table, project, truth, main):
    rate = project.sample_rate
    full = [c for c in sorted(project.channels) if not project.channels[c].subwoofer]
    bulk = {c: next(r[2] for r in project.channels[c].responses if r[0] == 0) for c in full}
    spread = (max(bulk.values()) - min(bulk.values())) / rate * 1000.0
    table.add("delays", "the takes' bulk delays left out", 0.0, spread, geometry.DELAY_TOLERANCE_MS)
    # The stored responses are aligned by the onsets the calibration found: the peak, read instead,
    # moves each channel by its own peak's distance from that onset.
    onsets = {c: timing.full_range_onset(project.channels[c].corrected[0], rate) for c in full}
    peaks = {c: int(np.argmax(np.abs(project.channels[c].corrected[0]))) for c in full}
    moved = [(peaks[c] - onsets[c]) / rate * 1000.0 for c in full]
    table.add("delays", "each channel timed by its peak, not its onset", 0.0, float(np.ptp(moved)),
              geometry.DELAY_TOLERANCE_MS)
    delays = [project.channels[c].delay_ms for c in full]
    table.add("delays", "samples counted at 44.1 kHz as at 48 kHz", 0.0,
              float(np.ptp(np.array(delays) * (rate / 44100.0 - 1.0))), geometry.DELAY_TOLERANCE_MS)
    others = sorted(p for p in truth.responses if p != main)
    for other in others:
        moved = [(truth.arrival(c, other) - truth.arrival(c, main)) / rate * 1000.0 for c in full]
        table.add("delays", "aligned at the room's position %d, not the main one" % other, 0.0,
                  float(np.ptp(moved)), geometry.DELAY_TOLERANCE_MS)


def gains_room_rows(table, project, room):
    full = [c for c in sorted(project.channels) if not project.channels[c].subwoofer]
    in_room = {c: room.band_level_db(c, *geometry.gain_band(project.channels[c])) for c in full}
    right = {c: min(in_room.values()) - in_room[c] for c in full}
    off = max(abs(project.channels[c].gain_db - right[c] - np.mean([project.channels[k].gain_db - right[k]
                                                                    for k in full])) for c in full)
    for name, wrong in (("levels in amplitude read as power (gains halved)", {c: right[c] / 2.0 for c in full}),
                        ("gains counted the wrong way", {c: -right[c] for c in full})):
        deviation = {c: wrong[c] - right[c] for c in full}
        mean = np.mean(list(deviation.values()))
        table.add("gains against the room", name, off, max(abs(v - mean) for v in deviation.values()),
                  geometry.ROOM_GAIN_TOLERANCE_DB)


def subwoofer_level_rows(table, project, room):
    """The subwoofer's level above the full-range channels' as geometry.check_subwoofer_gain reads it,
    through the project's own filters and gains, against other readings of "the full-range channels'"."""
    rate = project.sample_rate
    full = [c for c in sorted(project.channels) if not project.channels[c].subwoofer]
    subwoofers = [c for c in sorted(project.channels) if project.channels[c].subwoofer]
    if not subwoofers:
        return
    levels = {}
    for c in full + subwoofers:
        channel = project.channels[c]
        played = timing.corrected(room.responses[c], np.asarray(channel.filter_impulse[rate], np.float64))
        levels[c] = geometry.level_against_target_db(played, rate, channel.target,
                                                     geometry.target_gain_band(channel.target, channel.subwoofer)) \
            + channel.gain_db
    sub = levels[subwoofers[-1]]
    right = sub - float(np.mean([levels[c] for c in full]))
    power = sub - float(10.0 * np.log10(np.mean([10.0 ** (levels[c] / 10.0) for c in full])))
    bound = geometry.SUBWOOFER_LEVEL_TOLERANCE_DB
    for name, wrong in (("the full-range channels' powers averaged, not their dB", power),
                        ("against the loudest full-range channel", sub - max(levels[c] for c in full)),
                        ("against the quietest full-range channel", sub - min(levels[c] for c in full)),
                        ("against the first channel (%s)" % project.channels[full[0]].name, sub - levels[full[0]])):
        table.add("subwoofer level", name, right, abs(wrong - right), bound)


def corrected_response_rows(table, project):
    """The design corrects the positions' mean power spectrum (smoothed to 1/12 octave); a design that
    corrected the mean of their dB instead plays, in the power mean the check reads, the difference
    of the two means more. The wrong design's filter is the right one's with that difference added."""
    rate = project.sample_rate
    for number, channel in sorted(project.channels.items()):
        bins = len(channel.filter_spectrum_db[rate])
        powers = [response.octave_smooth(response.power_spectrum(r[1], bins), 1.0 / 12.0) for r in channel.responses]
        power_mean = 10.0 * np.log10(np.maximum(np.mean(powers, axis=0), 1e-30))
        db_mean = np.mean([10.0 * np.log10(np.maximum(p, 1e-30)) for p in powers], axis=0)
        wrong = copy.copy(channel)
        wrong.filter_spectrum_db = dict(channel.filter_spectrum_db)
        wrong.filter_spectrum_db[rate] = (channel.filter_spectrum_db[rate] + (power_mean - db_mean)).astype(np.float32)
        right_result = response.check_channel(channel, rate)
        wrong_result = response.check_channel(wrong, rate)
        table.add("corrected response (%s)" % channel.name, "the positions' dB averaged, not their powers: RMS",
                  right_result.rms, wrong_result.rms, right_result.rms_tolerance)
        table.add("corrected response (%s)" % channel.name, "the positions' dB averaged, not their powers: largest",
                  abs(right_result.worst), abs(wrong_result.worst), response.TOLERANCE_DB)
        frequencies = np.linspace(0.0, rate / 2.0, bins)
        inside = (frequencies >= 20.0) & (frequencies <= 20000.0)
        table.add("stored mean spectrum (%s)" % channel.name, "the positions' dB averaged, not their powers", 0.0,
                  float(np.max(np.abs(power_mean - db_mean)[inside])), 0.05)


def boost_rows(table, project):
    """The boost the correction asks for before the limiter (the rebuilt target over the positions'
    mean): where it lies beyond the limiter's ceiling plus its margin, a limiter whose ceiling were read
    as a factor of 10 (+20 dB) would leave the filter there above the check's bound."""
    rate = project.sample_rate
    for number, channel in sorted(project.channels.items()):
        spectrum = 10.0 ** (channel.avg_spectrum_db.astype(np.float64) / 10.0)
        ratio = response.target_ratio(spectrum, channel.target, rate)
        frequencies = np.linspace(0.0, rate / 2.0, len(ratio))
        inside = (frequencies >= max(20.0, channel.target.low_limit)) & (frequencies <= channel.target.high_limit)
        asked = float(np.max(-10.0 * np.log10(np.maximum(ratio[inside], 1e-30))))
        filter_db = channel.filter_spectrum_db[rate].astype(np.float64)
        filter_frequencies = np.linspace(0.0, rate / 2.0, len(filter_db))
        largest = float(np.max(filter_db[(filter_frequencies >= 20.0) & (filter_frequencies <= 20000.0)]))
        table.add("boost (%s)" % channel.name, "the limiter's ceiling at +20 dB: the largest boost asked for",
                  largest, min(asked, 20.0), 11.0)


def stored_filter_rows(table, project):
    """The stored filter spectrum is the mixed-phase FIIR's: the minimum-phase FIIR beside it has the
    same magnitude as designed, but not as converted."""
    rate = project.sample_rate
    frequencies = np.exp(np.linspace(np.log(20.0), np.log(20000.0), 400))
    for number, channel in sorted(project.channels.items()):
        mixed = np.abs(channel.fiir[rate].frequency_response(frequencies, rate))
        minimum = np.abs(channel.min_phase_fiir[rate].frequency_response(frequencies, rate))
        table.add("stored filter spectrum (%s)" % channel.name, "the minimum-phase FIIR's, not the mixed-phase one's",
                  0.0, float(np.max(np.abs(20.0 * np.log10(mixed / minimum)))), 0.005)


def target_rows(table, project):
    """The automatic targets' limits drawn for each channel alone, against the group's common ones."""
    from checks import target as target_rule
    bins = len(next(iter(project.channels.values())).filter_spectrum_db[project.sample_rate])
    grouped = target_rule.rebuild(project, bins)
    alone = copy.copy(project)
    alone.groups = []
    single = target_rule.rebuild(alone, bins)
    for number in sorted(grouped):
        apart = max(abs(grouped[number].low_limit - single[number].low_limit),
                    abs(grouped[number].high_limit - single[number].high_limit))
        table.add("targets (%s)" % project.channels[number].name, "its own limits, not its group's", 0.0, apart,
                  target_rule.LIMIT_TOLERANCE_HZ)


def position_rows(table, project, truth, asked):
    right = max(t.worst() for t in position_checks.takes(project, truth, asked))
    full = [c for c in sorted(project.channels) if not project.channels[c].subwoofer]
    for measurement, position in sorted(asked.items()):
        for other in sorted(truth.responses):
            if other == position:
                continue
            moved = np.array([truth.arrival(c, other) - truth.arrival(c, position) for c in full])
            table.add("positions", "measurement %d at the room's position %d, not %d" % (measurement + 1, other,
                                                                                         position),
                      right, float(np.max(np.abs(moved - moved.mean()))), position_checks.ARRIVAL_TOLERANCE_SAMPLES)


def take_rows(table, project, truth, asked):
    rate = project.sample_rate
    for measurement, position in sorted(asked.items()):
        for other in sorted(truth.responses):
            if other == position:
                continue
            worst = 0.0
            for number, channel in sorted(project.channels.items()):
                band = takes.SUBWOOFER_BAND_HZ if channel.subwoofer else takes.FULL_RANGE_BAND_HZ
                if channel.subwoofer:
                    continue
                figure, _ = takes.deviation(truth.responses[other][number], truth.responses[position][number], rate,
                                            band)
                worst = max(worst, abs(figure))
            table.add("takes (full range)", "measurement %d's take from the room's position %d, not %d"
                      % (measurement + 1, other, position), 0.0, worst, takes.TOLERANCE_DB)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("simroom")
    parser.add_argument("--layout", default="5.1")
    parser.add_argument("--seed", type=int, default=1)
    options = parser.parse_args()
    project = Project(os.path.join(options.folder, "walk-project.oprj"))
    with open(os.path.join(options.folder, "microphone-positions.json"), encoding="utf-8") as source:
        asked = {int(m): int(p) for m, p in json.load(source).items()}
    asked = {m: p for m, p in asked.items() if any(r[0] == m for r in project.channels[0].responses)}
    truth = RoomTruth(options.simroom, options.layout, options.seed, asked.values(), project.sample_rate)
    room = geometry.Room(options.simroom, options.layout, options.seed, asked.get(0, 0), project.sample_rate)
    table = Table()
    gain_rule_rows(table, project)
    delay_rows(table, project, truth, asked.get(0, 0))
    gains_room_rows(table, project, room)
    try:
        subwoofer_level_rows(table, project, room)
    except ValueError as error:
        print("the subwoofer's level cannot be read: %s" % error, file=sys.stderr)
    corrected_response_rows(table, project)
    target_rows(table, project)
    stored_filter_rows(table, project)
    boost_rows(table, project)
    position_rows(table, project, truth, asked)
    take_rows(table, project, truth, asked)
    table.print()


if __name__ == "__main__":
    main()
