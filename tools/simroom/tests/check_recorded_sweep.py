#!/usr/bin/env python3
"""Independent check of a sweep written by `simroom sweep`, with numpy and scipy.

Deconvolves recorded.wav by sweep.wav and compares the result with truth.wav (the room's true
response): magnitude within 0.1 dB from 30 Hz to 0.9 of the sweep's end frequency, onset of the
direct sound within one sample of the distance's flight time plus the extra latency. Then reads the
reverberation time of truth.wav by Schroeder integration in octave bands (scipy Butterworth
filters): 0.3 to 0.6 s at mid frequencies, longer in the bass than in the treble.

With --sixth-octave (for recordings with the microphone's self-noise) the magnitudes are
compared as power averages over sixth-octave bands, as a measurement is read.

Usage: check_recorded_sweep.py <folder written by simroom sweep> [--sixth-octave]
"""
import json
import sys
from pathlib import Path

import numpy as np
from scipy import signal
from scipy.io import wavfile


def read(path):
    rate, data = wavfile.read(path)
    return rate, np.asarray(data, dtype=np.float64)


def decay_time(response, rate, centre):
    sos = signal.butter(4, [centre / np.sqrt(2), centre * np.sqrt(2)], btype="bandpass", fs=rate, output="sos")
    band = signal.sosfilt(sos, response)
    energy = np.cumsum(band[::-1] ** 2)[::-1]
    curve = 10 * np.log10(energy / energy[0] + 1e-300)
    first = np.argmax(curve <= -5)
    last = np.argmax(curve <= -25)
    t = np.arange(len(curve)) / rate
    slope = np.polyfit(t[first:last], curve[first:last], 1)[0]
    return -60.0 / slope


def main(folder, sixth_octave=False):
    folder = Path(folder)
    room = json.loads((folder / "room.json").read_text())
    rate, sweep = read(folder / "sweep.wav")
    _, recorded = read(folder / "recorded.wav")
    _, truth = read(folder / "truth.wav")
    latency = room["extraLatencySamples"]
    end_hz = room["sweepEndHz"]
    failures = []

    n = 1 << int(np.ceil(np.log2(len(recorded))))
    measured = np.fft.rfft(recorded, n) / np.fft.rfft(sweep, n)
    freqs = np.fft.rfftfreq(n, 1.0 / rate)
    expected = np.fft.rfft(truth, n) * np.exp(-2j * np.pi * freqs * latency / rate)
    band = (freqs >= 30.0) & (freqs <= 0.9 * end_hz)
    if sixth_octave:
        errors = []
        for centre in np.geomspace(30.0 * 2 ** (1 / 12), 0.9 * end_hz * 2 ** (-1 / 12), 300):
            near = (freqs >= centre * 2 ** (-1 / 12)) & (freqs <= centre * 2 ** (1 / 12))
            power = np.mean(np.abs(measured[near]) ** 2) / np.mean(np.abs(expected[near]) ** 2)
            errors.append(abs(10 * np.log10(power)))
        error_db = np.array(errors)
    else:
        error_db = np.abs(20 * np.log10(np.abs(measured[band]) / np.abs(expected[band])))
    print(f"largest magnitude error 30 Hz to {0.9 * end_hz:.0f} Hz: {error_db.max():.2e} dB")
    if error_db.max() >= 0.1:
        failures.append("deconvolved response differs from the true one by 0.1 dB or more")

    limited = np.where(band, measured, 0.0)
    response = np.fft.irfft(limited, n)[: int(rate)]
    # Onset: the first sample within about 10 dB of the peak, above the band limit's sidelobes.
    onset = int(np.argmax(np.abs(response) >= 0.3 * np.abs(response).max()))
    arrival = room["sweepArrivalSamples"] + latency
    print(f"direct sound: onset at sample {onset}, flight time plus latency {arrival:.2f}")
    if abs(onset - arrival) > 1.0:
        failures.append("the direct sound does not arrive when the distance says")

    times = {centre: decay_time(truth, rate, centre) for centre in (125, 250, 500, 1000, 2000, 4000)}
    print("T20 per octave: " + ", ".join(f"{c} Hz {t:.2f} s" for c, t in times.items()))
    mid = (times[500] + times[1000]) / 2
    if not 0.3 <= mid <= 0.6:
        failures.append(f"mid-frequency reverberation time {mid:.2f} s outside 0.3-0.6 s")
    if not times[125] > 1.3 * times[4000]:
        failures.append("the bass does not ring longer than the treble")

    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], "--sixth-octave" in sys.argv[2:]))
