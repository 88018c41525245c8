#!/usr/bin/python3
"""Writes the reference data the topology tests compare the plug-in library's numbers with.

Every .f32 file is raw little-endian float32, one array per file; .txt files hold one case per line.
Run from anywhere with Debian's python3-numpy and python3-scipy:
    /usr/bin/python3 make_reference.py
"""
import os

import numpy as np
from scipy import signal

HERE = os.path.dirname(os.path.abspath(__file__))
rng = np.random.default_rng(20261217)


def save(name, values):
    np.asarray(values, dtype="<f4").tofile(os.path.join(HERE, name))


def f32(a):
    return np.asarray(a, dtype=np.float32)


def number_list(values):
    return "[" + "".join("%.9g " % v for v in values) + "]"


# --- A two-rate filter set: FIR taps plus parallel IIR sections at 48000 and 96000 Hz. ---------
def make_fiir(rate):
    # A delay in front, as correction filters have, so that no resampler loses its pre-ringing.
    taps = np.zeros(176, dtype=np.float32)
    taps[128:] = rng.standard_normal(48) * np.exp(-np.arange(48) / 8.0) * 0.3
    taps[128] = 1.0
    sections = []
    for radius, hz in ((0.995, 150.0), (0.99, 900.0), (0.98, 4000.0), (0.9, 11000.0)):
        # The same resonances at both rates: the pole radius follows the rate.
        r = radius ** (48000.0 / rate)
        theta = 2 * np.pi * hz / rate
        sections.append(f32([-2 * r * np.cos(theta), r * r, rng.uniform(-0.02, 0.02), rng.uniform(-0.02, 0.02)]))
    return taps, sections


def fiir_response(taps, sections, length):
    """A unit impulse through the taps, plus every section on the impulse delayed by the tap count."""
    t = taps.astype(np.float64)
    y = np.zeros(length)
    y[: len(t)] = t
    delayed = np.zeros(length)
    delayed[len(t)] = 1.0
    for a1, a2, b0, b1 in (s.astype(np.float64) for s in sections):
        y += signal.lfilter([b0, b1], [1.0, a1, a2], delayed)
    return y


sets = {rate: make_fiir(rate) for rate in (48000, 96000)}
channels = []
for number, name in ((1, "Left"), (2, "Sub")):
    coefficient_sets = []
    for rate, (taps, sections) in sets.items():
        gain = np.float32(1.0 if number == 1 else 0.5)
        coefficient_sets.append(
            '   <Coefficients Topology="FIIR" Fs="%d" MinPhase="0">\n'
            '    <FIR NbrOfTaps="%d"><taps>%s</taps></FIR>\n'
            '    <IIR NbrOfSections="%d">\n%s    </IIR>\n'
            "    <Extra>Delay=%d</Extra>\n"
            "   </Coefficients>\n"
            % (rate, len(taps), number_list(taps * gain), len(sections),
               "".join("     <section>%s</section>\n" % number_list(s * np.float32([1, 1, gain, gain])) for s in sections),
               rate // 100))
    channels.append('  <Channel Name="%s" Number="%d" GaindB="-1.5" Delayms="0.25" MaxFilterGaindB="%s" '
                    'Subwoofer="%d" xoverFreq="80">\n%s  </Channel>\n'
                    % (name, number, "2.5" if number == 1 else "-3", number - 1, "".join(coefficient_sets)))
with open(os.path.join(HERE, "two_rate_set.xml"), "w") as out:
    out.write('<?xml version="1.0" encoding="UTF-8"?>\n<Ovrin xmlns="urn:velumo:filters" CreationTime="0">\n'
              ' <Mera ProjectName="Reference room" Technology="FIIR" ChannelCount="2" Creator="make_reference.py">\n'
              + "".join(channels) + " </Mera>\n</Ovrin>\n")

# Full-rate responses of channel 1 (lfilter in double precision); the head holds all that is not
# negligible, and the tests check that the rest is.
HEAD = 8192
full = {}
for rate, (taps, sections) in sets.items():
    full[rate] = fiir_response(taps, sections, rate)
    assert np.abs(full[rate][HEAD:]).max() < 1e-5
    save("fullrate_%d_head.f32" % rate, full[rate][:HEAD])

# --- Resampling to a rate the set lacks: 48000 -> 44100 Hz, compared by magnitude. -------------
# scipy's polyphase resampler with a long Kaiser low-pass whose pass band reaches beyond 0.9 of the
# lower Nyquist frequency, gain scaled by fs_in / fs_out so that the taps keep their sum.
up, down = 147, 160
prototype = signal.firwin(2 * 100 * down + 1, 0.96 / down, window=("kaiser", 12.0))
source = f32(full[48000]).astype(np.float64)
resampled = signal.resample_poly(source, up, down, window=prototype) * 48000.0 / 44100.0
frequencies = np.geomspace(20.0, 0.9 * 22050.0, 300)


def magnitude_db(h, rate):
    n = np.arange(len(h))
    return 20 * np.log10(np.abs(np.exp(-2j * np.pi * np.outer(frequencies, n) / rate) @ h))


save("resample_frequencies.f32", frequencies)
save("resample_44100_magnitude_db.f32", magnitude_db(resampled[:HEAD], 44100.0))
# The analytic response at 48000 Hz agrees with the polyphase reference in the pass band.
assert np.abs(magnitude_db(full[48000], 48000.0) - magnitude_db(resampled, 44100.0)).max() < 0.02

# --- fftConvolution: the full linear convolution. ----------------------------------------------
x = f32(rng.standard_normal(1000))
y = f32(rng.standard_normal(300) * np.exp(-np.arange(300) / 50.0))
save("convolution_x.f32", x)
save("convolution_y.f32", y)
save("convolution_xy.f32", np.convolve(x.astype(np.float64), y.astype(np.float64)))


# --- fir2firfir: the stretch of n samples under the energy-weighted window. --------------------
def energy_stretch_start(h, n, limit):
    d = int(np.float32(n) * np.float32(0.4))
    i = np.arange(n)
    w = np.where(i < d, i / max(d, 1), (n - i) / (n - d))
    c = np.convolve(h.astype(np.float64) ** 2, w)
    start = max(0, int(np.argmax(c)) - 2 * d)
    if limit > 0 and start > limit:
        start = limit
    return start


def room_response(length, delay, decay):
    h = np.zeros(length)
    tail = rng.standard_normal(length - delay) * np.exp(-np.arange(length - delay) / decay)
    h[delay:] = tail
    h[delay] = 3.0
    return f32(h)


responses = [room_response(4800, 700, 300.0), room_response(4800, 2500, 80.0)]
for k, h in enumerate(responses):
    save("stretch_response_%d.f32" % k, h)
with open(os.path.join(HERE, "stretch_starts.txt"), "w") as out:
    out.write("# response n limit start\n")
    for k, h in enumerate(responses):
        for n, limit in ((256, 0), (1024, 0), (1024, 300), (100, -1)):
            out.write("%d %d %d %d\n" % (k, n, limit, energy_stretch_start(h, n, limit)))

# --- generateLogSweep: the sweep, fade and gain ramp written out as the formula reads. ---------
N, f2, fs, S = 4800, 24000.0, 48000.0, 480
R = np.log(f2 / 10.0)
K = 2 * np.pi * 10.0 * N / (fs * R)
sweep = np.sin(K * (np.exp(np.arange(N) * R / (N - 1)) - 1.0)).astype(np.float32)
e = int(N * np.log((f2 - 300.0) / 10.0) / R + 0.5)
h = np.float32(np.pi / (N - e))
i = np.arange(e, N)
sweep[e:] *= ((np.cos(((i - e + 1).astype(np.float32) * h).astype(np.float32)) + np.float32(1)) * np.float32(0.5)).astype(np.float32)
(F0, G0), (F1, G1) = (1000.0, 0.5), (5000.0, 2.0)
k0 = int(N * np.log(F0 / 10.0) / R + 0.5)
k1 = int(N * np.log(F1 / 10.0) / R + 0.5)
gain = np.ones(N)
gain[:k0] = G0
gain[k0:k1] = G0 + (G1 - G0) / (k1 - k0) * np.arange(k1 - k0)
gain[k1:] = G1
save("sweep_4800.f32", np.concatenate([sweep * gain.astype(np.float32), np.zeros(S)]))
