#!/usr/bin/python3
"""Writes the reference data of the filter-set document tests.

- filter_set_taps_<case>.f32: the FIR taps of each estimate case (raw little-endian float32);
- filter_set_reference.txt: per case "estimate <case> <gain> <delay>", computed literally with numpy
  (one rfft of 65536 points per trial, in float64), and per value "format <float32 bits in hex>
  <'%.9g'> <'%g'>" as Python's printf-style formatting writes them.
Run from anywhere: /usr/bin/python3 filter_set_reference.py (Debian's python3-numpy).
"""
import os
import struct

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
N = 65536
rng = np.random.default_rng(20261217)


def f32(a):
    return np.asarray(a, dtype=np.float32)


def estimate(taps):
    n = len(taps)
    if n < 5 or n > 2000000:
        return 0.0, 0
    m = min(n, N)
    buf = np.zeros(N)
    buf[:m] = taps[:m].astype(np.float64)
    a = np.abs(np.fft.rfft(buf)[15565:17204]).mean()
    p = int(np.argmax(np.abs(buf[:m])))
    best, sign, d = 0.0, 0, p
    for i in range(max(p - 10, 0), min(p + 10, N // 2) + 1):
        trial = buf.copy()
        trial[i] += a
        plus = np.abs(np.fft.rfft(trial)[13004:20644]).sum()
        trial[i] -= 2 * a
        minus = np.abs(np.fft.rfft(trial)[13004:20644]).sum()
        if plus > best and plus > minus:
            sign, d, best = 1, i, plus
        elif minus > best:
            sign, d, best = -1, i, minus
    return sign * a, d


def correction_fir(length, peak, scale):
    """A mixed-phase correction filter: a main tap with neighbours and a decaying noisy tail."""
    n = np.arange(length)
    h = 0.01 * rng.standard_normal(length) * np.exp(-np.abs(n - peak) / 60.0)
    h[peak] += 0.9
    h[peak + 2] += 0.3
    h[peak - 3] -= 0.2
    return f32(scale * h)


cases = {
    "delayed": correction_fir(2000, 300, 1.0),
    "inverted": correction_fir(6000, 1200, -1.0),
    "nearstart": correction_fir(64, 3, 0.5),
    "short": f32([0.1, 1.0, -0.3, 0.2, 0.05]),
}

lines = []
for name, taps in cases.items():
    taps.astype("<f4").tofile(os.path.join(HERE, "filter_set_taps_%s.f32" % name))
    gain, delay = estimate(taps)
    lines.append("estimate %s %.9g %d" % (name, gain, delay))

values = [0.5, -0.25, 1.0, 1.5e-07, 123456789.0, 0.1, -3.5, 12.345678, 1e-07, 0.0, -0.0, 1e20,
          3.4028235e38, 2.5e-45, 100000.0, 1000000.0, 0.000123456789, -98765.4321, 2.0 / 3.0]
for v in values:
    single = float(np.float32(v))
    bits = struct.unpack("<I", struct.pack("<f", single))[0]
    lines.append("format %08x %s %s" % (bits, "%.9g" % single, "%g" % single))

with open(os.path.join(HERE, "filter_set_reference.txt"), "w") as out:
    out.write("\n".join(lines) + "\n")
