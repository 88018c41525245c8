"""Projects made from the simulated room for the checks' self-test: takes cut from the room's true
responses as a measurement stores them, and a small stand-in of the design chain (a 1/6-octave
magnitude correction of the takes' power mean towards the automatic target rebuilt from the takes,
as a minimum-phase FIR; a time correction that undoes the two-way loudspeaker's crossover, the
time-reversed all-pass the toolbox's design is held to), so that a right design and designs wrong
in one way each can be put before the checks."""

import copy
import json

import numpy as np
from scipy import signal

from . import response, target as target_rule
from .project import Channel
from .truth import band_level_db

RATE = 48000
BINS = 24001                  # the design's power spectra: 1 Hz apart
LATENCY = 1234                # the system's latency in a take, samples
PRE_ROLL = 480                # a stored response starts 10 ms before the onset
TAKE_LENGTH = 24000
BOOST_LIMIT_DB = 9.0
CUT_LIMIT_DB = -20.0
DESIGN_ROUNDS = 4
TIME_CORRECTION_TAPS = 4096
SUBWOOFER_LEVEL_BAND_HZ = (20.0, 200.0)  # a subwoofer's take is brought to 0 dB over its own band


def minimum_phase(magnitude_db, count):
    """The minimum-phase impulse response (count samples) of a magnitude given on count / 2 + 1 bins,
    through the folded real cepstrum."""
    return response.minimum_phase_from_log_magnitude(np.asarray(magnitude_db) * (np.log(10.0) / 20.0), count)


def take(truth, channel, position):
    """(response, delay) as a measurement at the room's listening position stores them: the true
    response from PRE_ROLL before its arrival, its level over 20 Hz to 20 kHz (a subwoofer's over
    SUBWOOFER_LEVEL_BAND_HZ) brought to 0 dB, and
    where it starts after the stimulus began."""
    start = int(truth.arrival(channel, position)) - PRE_ROLL
    padded = np.concatenate([np.zeros(PRE_ROLL), truth.responses[position][channel], np.zeros(TAKE_LENGTH)])
    cut = padded[start + PRE_ROLL:start + PRE_ROLL + TAKE_LENGTH]
    band = SUBWOOFER_LEVEL_BAND_HZ if truth.subwoofer(channel) else (20.0, 20000.0)
    return cut * 10.0 ** (-band_level_db(cut, RATE, band) / 20.0), LATENCY + start


def take_level_db(truth, channel, position):
    """The level take took off the true response at the room's listening position, in dB."""
    cut = take(truth, channel, position)[0]
    start = int(truth.arrival(channel, position)) - PRE_ROLL
    true_response = np.concatenate([np.zeros(PRE_ROLL), truth.responses[position][channel]])
    return float(20.0 * np.log10(np.sum(np.abs(true_response[start + PRE_ROLL:start + PRE_ROLL + len(cut)]))
                                 / np.sum(np.abs(cut))))


def magnitude_correction_db(responses, target):
    """The correction that brings the responses' power mean, once corrected and 1/6-octave smoothed, to
    the target (as the response check reads the target against a spectrum), limited to
    CUT_LIMIT_DB..BOOST_LIMIT_DB; a few rounds, since smoothing and correcting do not commute."""
    mean = np.mean([response.power_spectrum(r, BINS) for r in responses], axis=0)
    # A subwoofer's response falls below any measurement's noise high up: a floor 120 dB below its peak.
    mean = np.maximum(mean, 1e-12 * float(np.max(mean)))
    correction_db = np.zeros(BINS)
    for _ in range(DESIGN_ROUNDS):
        corrected = response.octave_smooth(mean * 10.0 ** (correction_db / 10.0), 1.0 / 6.0)
        correction_db = np.clip(correction_db - 10.0 * np.log10(response.target_ratio(corrected, target, RATE)),
                                CUT_LIMIT_DB, BOOST_LIMIT_DB)
    return correction_db


def crossover_correction(crossover_hz):
    """The time correction of a two-way loudspeaker crossed over at crossover_hz (fourth-order
    Linkwitz-Riley slopes, whose sum is the second-order all-pass of Q 0.71): that all-pass time-reversed,
    TIME_CORRECTION_TAPS long, its latency the taps less one; a plain delay of half the taps for a
    single driver."""
    if not crossover_hz:
        return np.eye(1, TIME_CORRECTION_TAPS, TIME_CORRECTION_TAPS // 2)[0]
    w0 = 2.0 * np.pi * crossover_hz / RATE
    alpha = np.sin(w0) / np.sqrt(2.0)
    numerator = [1.0 - alpha, -2.0 * np.cos(w0), 1.0 + alpha]
    denominator = [1.0 + alpha, -2.0 * np.cos(w0), 1.0 - alpha]
    return signal.lfilter(numerator, denominator, np.eye(1, TIME_CORRECTION_TAPS, 0)[0])[::-1]


def raised_above(target, frequency, db):
    """A copy of the target db higher from frequency up (a step 5 % wide), as an automatic target
    computed wrongly would be stored."""
    raised = copy.copy(target)
    below = [(f, g) for f, g in target.breakpoints if f < frequency]
    above = [(f, g + db) for f, g in target.breakpoints if f > 1.05 * frequency]
    raised.breakpoints = below + [(frequency, float(target_rule.tilt_db(frequency))),
                                  (1.05 * frequency, float(target_rule.tilt_db(1.05 * frequency)) + db)] + above
    return raised


def tilted(target, share):
    """A copy of the target whose breakpoints lie on share of the tilt line (0.3: the treble some 3 dB high
    against the bass over 40 Hz to 16 kHz), as an automatic target drawn with the wrong tilt is stored."""
    tilted_target = copy.copy(target)
    tilted_target.breakpoints = [(f, share * g) for f, g in target.breakpoints]
    return tilted_target


class FixtureProject:
    sample_rate = RATE

    def __init__(self):
        self.channels = {}


def project(truth, channels, taken_at, designed_from, time_corrected=True, zeros=12, wrong_target=None):
    """A project of the room's channels whose measurement k stands at the room's position taken_at[k],
    its filters designed from the takes of the measurements designed_from towards the automatic
    target rebuilt from all takes (or wrong_target of it, which the project then holds); without
    time_corrected the mixed-phase
    filter is the minimum-phase one, while the design still holds zeros excess-phase zeros and its
    time correction."""
    result = FixtureProject()
    for number in channels:
        channel = Channel(number)
        channel.name = truth.loudspeakers[number]["shortName"]
        for measurement, position in enumerate(taken_at):
            impulse, delay = take(truth, number, position)
            channel.responses.append((measurement, impulse, delay, 1.0))
        result.channels[number] = channel
    targets = target_rule.rebuild(result, BINS)
    for number in channels:
        channel = result.channels[number]
        channel.target = targets[number] if wrong_target is None else wrong_target(targets[number])
        correction_db = magnitude_correction_db([r[1] for r in channel.responses if r[0] in designed_from],
                                                channel.target)
        time_correction = crossover_correction(truth.loudspeakers[number].get("crossoverHz", 0.0))
        channel.time_corr_fir[RATE] = time_correction.astype(np.float32)
        minimum = minimum_phase(correction_db, 2 * (BINS - 1))[:TAKE_LENGTH]
        minimum[-48:] *= np.hanning(96)[48:]
        mixed = signal.fftconvolve(minimum, time_correction)[:TAKE_LENGTH + TIME_CORRECTION_TAPS] \
            if time_corrected else minimum
        channel.excess_phase_zeros = zeros
        channel.min_phase_fir[RATE] = minimum.astype(np.float32)
        channel.filter_impulse[RATE] = mixed.astype(np.float32)
        channel.filter_spectrum_db[RATE] = (10.0 * np.log10(response.power_spectrum(mixed, BINS) + 1e-30)).astype(
            np.float32)
    return result


# A walk's design kept for the subwoofer's timing: every channel's delay, gain and designed filter, the
# filter kept at a fortieth of the rate (its band up to 600 Hz; the filters hold their energy within
# 0.15 s, kept to 0.25 s), enough for the crossover band.
RECORDED_DECIMATION = 40
RECORDED_SECONDS = 0.25


def save_recorded_design(project, path):
    """Keeps the project's delays, gains and filters at its rate as recorded_design reads them."""
    rate = project.sample_rate
    channels = []
    for number in sorted(project.channels):
        channel = project.channels[number]
        kept = channel.filter_impulse[rate][:int(RECORDED_SECONDS * rate)].astype(np.float64)
        channels.append(dict(number=number, name=channel.name, subwoofer=channel.subwoofer,
                             delayMs=round(channel.delay_ms, 6), gainDb=round(channel.gain_db, 6),
                             filter=[float("%.6g" % v) for v in
                                     signal.resample_poly(kept, 1, RECORDED_DECIMATION)]))
    with open(path, "w", encoding="utf-8") as out:
        json.dump(dict(rate=rate, decimation=RECORDED_DECIMATION, channels=channels), out, separators=(",", ":"))
        out.write("\n")


def recorded_design(path):
    """The project save_recorded_design kept: its channels with their delays, gains and filters at the
    full rate again."""
    with open(path, encoding="utf-8") as source:
        kept = json.load(source)
    result = FixtureProject()
    result.sample_rate = kept["rate"]
    for record in kept["channels"]:
        channel = Channel(record["number"])
        channel.name, channel.subwoofer = record["name"], record["subwoofer"]
        channel.delay_ms, channel.gain_db = record["delayMs"], record["gainDb"]
        channel.filter_impulse[kept["rate"]] = signal.resample_poly(np.asarray(record["filter"]),
                                                                   kept["decimation"], 1)
        result.channels[channel.number] = channel
    return result
