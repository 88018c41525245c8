"""Projects made from the simulated room for the checks' self-test: takes cut from the room's true
responses as a measurement stores them, and a small stand-in of the design chain (a 1/6-octave
magnitude correction of the takes' power mean as a minimum-phase FIR; a time correction that undoes
the excess phase of the main position's early response), so that a right design and designs wrong
in one way each can be put before the checks."""

import json

import numpy as np
from scipy import signal

from . import response
from .project import Channel, Target
from .truth import band_level_db
import xml.etree.ElementTree as ET

RATE = 48000
BINS = 24001                  # the design's power spectra: 1 Hz apart
LATENCY = 1234                # the system's latency in a take, samples
PRE_ROLL = 480                # a stored response starts 10 ms before the onset
TAKE_LENGTH = 24000
BOOST_LIMIT_DB = 9.0
CUT_LIMIT_DB = -20.0
DESIGN_ROUNDS = 4
TIME_CORRECTION_TAPS = 4096
EARLY_RESPONSE_MS = 20.0


def flat_target(low=20.0, high=20000.0):
    return Target(ET.fromstring(
        "<t><tgtBreakPoints><item><freq>100</freq><gain>0</gain></item><item><freq>1000</freq><gain>0</gain>"
        "</item><item><freq>10000</freq><gain>0</gain></item></tgtBreakPoints><HPSlopeOn>0</HPSlopeOn>"
        "<LPSlopeOn>0</LPSlopeOn><f_HP>0</f_HP><f_LP>0</f_LP><HPorder>4</HPorder><LPorder>4</LPorder>"
        "<lowLimitHz>%g</lowLimitHz><highLimitHz>%g</highLimitHz></t>" % (low, high)))


def minimum_phase(magnitude_db, count):
    """The minimum-phase impulse response (count samples) of a magnitude given on count / 2 + 1 bins,
    through the folded real cepstrum."""
    return response.minimum_phase_from_log_magnitude(np.asarray(magnitude_db) * (np.log(10.0) / 20.0), count)


def take(truth, channel, position):
    """(response, delay) as a measurement at the room's listening position stores them: the true
    response from PRE_ROLL before its arrival, its level over 20 Hz to 20 kHz brought to 0 dB, and
    where it starts after the stimulus began."""
    start = int(truth.arrival(channel, position)) - PRE_ROLL
    padded = np.concatenate([np.zeros(PRE_ROLL), truth.responses[position][channel], np.zeros(TAKE_LENGTH)])
    cut = padded[start + PRE_ROLL:start + PRE_ROLL + TAKE_LENGTH]
    return cut * 10.0 ** (-band_level_db(cut, RATE, (20.0, 20000.0)) / 20.0), LATENCY + start


def magnitude_correction_db(responses, target):
    """The correction that brings the responses' power mean, once corrected and 1/6-octave smoothed, to
    the target (as the response check reads the target against a spectrum), limited to
    CUT_LIMIT_DB..BOOST_LIMIT_DB; a few rounds, since smoothing and correcting do not commute."""
    mean = np.mean([response.power_spectrum(r, BINS) for r in responses], axis=0)
    correction_db = np.zeros(BINS)
    for _ in range(DESIGN_ROUNDS):
        corrected = response.octave_smooth(mean * 10.0 ** (correction_db / 10.0), 1.0 / 6.0)
        correction_db = np.clip(correction_db - 10.0 * np.log10(response.target_ratio(corrected, target, RATE)),
                                CUT_LIMIT_DB, BOOST_LIMIT_DB)
    return correction_db


def excess_phase_correction(true_response, arrival):
    """An all-pass FIR (TIME_CORRECTION_TAPS, its centre the latency) that undoes the excess phase of
    the response's first EARLY_RESPONSE_MS from its arrival."""
    start = max(0, int(arrival) - 24)
    length = int(EARLY_RESPONSE_MS * RATE / 1000.0)
    fade = np.concatenate([np.ones(length // 2), np.hanning(length)[length // 2:]])
    early = true_response[start:start + length] * fade
    count = 4 * TIME_CORRECTION_TAPS
    spectrum = np.fft.rfft(early, count)
    magnitude_db = 20.0 * np.log10(np.maximum(np.abs(spectrum), 1e-9 * np.max(np.abs(spectrum))))
    all_pass = np.fft.rfft(minimum_phase(magnitude_db, count)) / np.where(np.abs(spectrum) > 0, spectrum, 1.0)
    all_pass /= np.maximum(np.abs(all_pass), 1e-12)
    half = TIME_CORRECTION_TAPS // 2
    shifted = np.fft.irfft(all_pass * np.exp(-2j * np.pi * np.arange(len(all_pass)) * half / count), count)
    return shifted[:TIME_CORRECTION_TAPS] * signal.windows.tukey(TIME_CORRECTION_TAPS, 0.2)


class FixtureProject:
    sample_rate = RATE

    def __init__(self):
        self.channels = {}


def project(truth, channels, taken_at, designed_from, time_corrected=True):
    """A project of the room's channels whose measurement k stands at the room's position taken_at[k],
    its filters designed from the takes of the measurements designed_from; without time_corrected
    the mixed-phase filter is the minimum-phase one, while the design still holds its excess-phase
    zeros and time correction."""
    result = FixtureProject()
    for number in channels:
        channel = Channel(number)
        channel.name = truth.loudspeakers[number]["shortName"]
        channel.target = flat_target()
        for measurement, position in enumerate(taken_at):
            impulse, delay = take(truth, number, position)
            channel.responses.append((measurement, impulse, delay, 1.0))
        correction_db = magnitude_correction_db([r[1] for r in channel.responses if r[0] in designed_from],
                                                channel.target)
        main = taken_at[0]
        time_correction = excess_phase_correction(truth.responses[main][number], truth.arrival(number, main))
        channel.time_corr_fir[RATE] = time_correction.astype(np.float32)
        if time_corrected:
            # The minimum-phase filter makes up for what the truncated time correction does to the magnitude.
            correction_db -= 10.0 * np.log10(response.power_spectrum(time_correction, BINS) + 1e-30)
        minimum = minimum_phase(correction_db, 2 * (BINS - 1))[:TAKE_LENGTH]
        minimum[-48:] *= np.hanning(96)[48:]
        mixed = signal.fftconvolve(minimum, time_correction)[:TAKE_LENGTH + TIME_CORRECTION_TAPS] \
            if time_corrected else minimum
        channel.excess_phase_zeros = 12
        channel.min_phase_fir[RATE] = minimum.astype(np.float32)
        channel.filter_impulse[RATE] = mixed.astype(np.float32)
        channel.filter_spectrum_db[RATE] = (10.0 * np.log10(response.power_spectrum(mixed, BINS) + 1e-30)).astype(
            np.float32)
        result.channels[number] = channel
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
