#!/usr/bin/python3
"""Writes the reference data the toolbox tests compare the kernels with.

Every file is raw little-endian float32 (.f32) or float64 (.f64), one array per file. Inputs are
written too, so that the tests feed the kernels exactly what numpy/scipy saw. Run from anywhere:
    /usr/bin/python3 make_reference.py   (Debian's python3-numpy and python3-scipy)
"""
import os

import numpy as np
from scipy import signal
from scipy.interpolate import PchipInterpolator

HERE = os.path.dirname(os.path.abspath(__file__))
FIIR_DIR = os.path.join(HERE, "..", "..", "..", "..", "..", "..", "common", "fiir", "tests", "reference")
rng = np.random.default_rng(20261216)


def save(name, values, folder=HERE):
    values = np.asarray(values)
    kind = np.float64 if name.endswith(".f64") else np.float32
    os.makedirs(folder, exist_ok=True)
    values.astype("<" + np.dtype(kind).str[1:]).tofile(os.path.join(folder, name))


def f32(a):
    return np.asarray(a, dtype=np.float32)


# fftfilt: full linear convolution.
x = f32(rng.standard_normal(2000))
b = f32(rng.standard_normal(300) * np.hanning(300))
save("fftfilt_x.f32", x)
save("fftfilt_b.f32", b)
save("fftfilt_y.f32", np.convolve(x.astype(np.float64), b.astype(np.float64)))

# xcorr: out[k] = sum x[n] y[n + k] for k < ny.
x = f32(rng.standard_normal(500))
y = f32(rng.standard_normal(700))
full = np.correlate(y.astype(np.float64), x.astype(np.float64), "full")
save("xcorr_x.f32", x)
save("xcorr_y.f32", y)
save("xcorr_out.f32", full[len(x) - 1 : len(x) - 1 + len(y)])

# Spectra of impulse responses over 257 bins (transform length 512).
imps = f32(rng.standard_normal((3, 300)) * np.exp(-np.arange(300) / 60.0))
save("spectrum_imps.f32", imps)
spectra = np.fft.rfft(imps.astype(np.float64), 512, axis=1)
power = np.abs(spectra) ** 2
save("spectrum_magnitude.f32", np.abs(spectra[0]))
save("spectrum_power_db.f32", 10 * np.log10(power[0] + 1e-9))
save("spectrum_set_power.f32", power.mean(axis=0))
save("spectrum_set_rms.f32", np.sqrt(power.mean(axis=0)))
save("spectrum_average.f32", imps.astype(np.float64).mean(axis=0))

# Minimum-phase FIRs (all zeros inside the unit circle) and their magnitudes over 1025 bins.
for length in (20, 21):
    radii = rng.uniform(0.2, 0.85, length - 1)
    angles = rng.uniform(0, np.pi, length - 1)
    roots = radii * np.exp(1j * angles)
    # Pair complex zeros with their conjugates so that the taps are real.
    half = (length - 1) // 2
    zeros = np.concatenate([roots[:half], np.conj(roots[:half])])
    if (length - 1) % 2:
        zeros = np.append(zeros, rng.uniform(-0.8, 0.8))
    h = np.real(np.poly(zeros))
    h = h / np.abs(h).max()
    save(f"minphase_fir_{length}.f32", h)
    save(f"minphase_magn_{length}.f32", np.abs(np.fft.rfft(h, 2048)))


# Fractional-octave smoothing, written out as the formula reads.
def oct_smooth(m, frac):
    n = len(m)
    x = np.float32(np.float64(frac) * 0.7071)
    a = int(np.floor(np.float32(n) * x))
    w = a + a % 2 - 1
    c0 = int(np.floor(np.float32(3.0) / x + np.float32(1.0) + 0.5))
    out = np.array(m, dtype=np.float64)
    v = lambda j: float(m[min(j, n - 1)])
    rows = list(range(c0, n - 1 - w // 2 + 1))
    if w > 1:
        rows += list(range(n - w // 2, n))
    for i in rows:
        f = int(np.floor(np.float32(i) * x + np.float32(0.5)))
        f += f % 2
        g = f - 1
        h = g // 2
        s = sum(min(k, f - k) * v(i - h + k - 1) for k in range(1, g + 1))
        out[i] = s / (h + 1) ** 2
    return out


magn = f32(np.abs(rng.standard_normal(2000)) + 0.1)
magn[700:900] *= 30.0
save("smooth_in.f32", magn)
save("smooth_eighth.f32", oct_smooth(magn, 0.125))
save("smooth_third.f32", oct_smooth(magn, 1.0 / 3.0))

# Half window on the last 100 of 300 values.
data = f32(rng.standard_normal(300))
faded = data.astype(np.float64).copy()
step = np.float32(np.pi) / np.float32(100)
for j in range(1, 101):
    faded[300 - j] *= 0.5 * (1 - np.cos(np.float32(j) * step))
save("halfwindow_in.f32", data)
save("halfwindow_out.f32", faded)

# Soft clip of powers: lo 0 dB, hi 6 dB, ceiling 3 dB.
lo, hi, ceiling = 0.0, 6.0, 3.0
A = np.array([[3 * lo**2, 2 * lo, 1, 0], [3 * hi**2, 2 * hi, 1, 0], [lo**3, lo**2, lo, 1], [hi**3, hi**2, hi, 1]])
p = np.linalg.solve(A, [1, 0, lo, ceiling])
spectrumValues = f32(10 ** (rng.uniform(-3, 12, 400) / 10))
t = 10 * np.log10(spectrumValues.astype(np.float64))
clipped = np.where(t >= hi, 10 ** (ceiling / 10), np.where(t > lo, 10 ** (np.polyval(p, t) / 10), spectrumValues))
save("softclip_in.f32", spectrumValues)
save("softclip_out.f32", clipped)

# Exponential sweep as the generator defines it (phase scaled by N, growth over N - 1 samples).
fs, n, f1, f2, fade = 48000, 24000, 10.0, 200.0, 10.0
L = np.log(f2 / f1)
i = np.arange(n)
sweep = np.sin(2 * np.pi * f1 * n / (fs * L) * (np.exp(i * L / (n - 1)) - 1))
k0 = int(np.floor(n * np.log((f2 - fade) / f1) / L + 0.5))
wlen = n - k0
sweep32 = f32(sweep).astype(np.float64)
step = np.float32(np.pi) / np.float32(wlen)
for j in range(1, wlen + 1):
    sweep32[n - j] *= 0.5 * (1 - np.cos(np.float32(j) * step))
save("sweep_48k.f32", sweep32)

# Resampling of a band-limited test signal: the analytic signal at the new rate and scipy's
# polyphase converter for the same ratio.
def tones(t):
    return 0.5 * np.sin(2 * np.pi * 1000.0 * t + 0.3) + 0.3 * np.sin(2 * np.pi * 5500.0 * t + 1.1)


source = tones(np.arange(4800) / 48000.0)
save("resample_in.f32", source)
for name, up, down in (("48k_to_44k1", 147, 160), ("44k1_to_48k", 160, 147), ("up2", 2, 1), ("down2", 1, 2)):
    rate = 48000.0 * up / down
    count = int(np.ceil(4800 * up / down))
    save(f"resample_{name}_analytic.f32", tones(np.arange(count) / rate))
    save(f"resample_{name}_poly.f32", signal.resample_poly(source, up, down)[:count])

# Linkwitz-Riley slopes: |H|^4 of scipy's digital Butterworth of half the order, 1025 bins at 48 kHz.
fs, bins = 48000, 1025
freqs = np.arange(bins) / (bins - 1) * fs / 2
for order, kind, corner in ((4, "high", 80.0), (8, "low", 2000.0), (6, "high", 300.0), (2, "low", 10000.0)):
    sos = signal.butter(order // 2, corner, btype=kind, fs=fs, output="sos")
    _, h = signal.sosfreqz(sos, worN=freqs, fs=fs)
    save(f"slope_{kind}_{order}.f64", np.abs(h) ** 4)

# PCHIP against scipy, including extrapolation on both sides.
px = np.array([0.0, 1.0, 2.5, 3.0, 4.5, 6.0, 9.0])
py = np.array([0.0, 2.0, 2.0, 5.0, 1.0, 1.5, -2.0])
pe = np.linspace(-1.0, 10.0, 45)
save("pchip_x.f64", px)
save("pchip_y.f64", py)
save("pchip_at.f64", pe)
save("pchip_values.f64", PchipInterpolator(px, py, extrapolate=True)(pe))

# FIIR: taps plus sections run on the input delayed by the tap count.
taps = f32(rng.standard_normal(13) * 0.3)
sections = []
for radius, angle, b0, b1 in ((0.9, 0.2, 0.5, -0.2), (0.7, 1.1, 0.1, 0.3), (0.95, 2.5, -0.05, 0.02), (0.5, 0.0, 0.3, 0.0), (0.8, 0.7, 0.2, 0.1)):
    sections.append((-2 * radius * np.cos(angle), radius**2, b0, b1))
sections = f32(sections)
signal_in = f32(rng.standard_normal(600))
xd = signal_in.astype(np.float64)
out = signal.lfilter(taps.astype(np.float64), [1.0], xd)
delayed = np.concatenate([np.zeros(len(taps)), xd])[: len(xd)]
for a1, a2, b0, b1 in sections.astype(np.float64):
    out += signal.lfilter([b0, b1], [1.0, a1, a2], delayed)
save("fiir_taps.f32", taps, FIIR_DIR)
save("fiir_sections.f32", sections, FIIR_DIR)
save("fiir_in.f32", signal_in, FIIR_DIR)
save("fiir_out.f32", out, FIIR_DIR)
