#!/usr/bin/env python3
"""The capture DC blocker's reference: y[k] = x[k] - x[k-1] + c y[k-1] with c = exp(-2 pi 5 / 48000),
starting from rest, computed with scipy.signal.lfilter in double precision. Writes the input
(a DC offset, a 50 Hz tone and noise) and the output as little-endian float32 files."""

import pathlib

import numpy as np
from scipy.signal import lfilter

here = pathlib.Path(__file__).resolve().parent
c = np.exp(-2.0 * np.pi * 5.0 / 48000.0)
assert abs(c - 0.9993457156679053) < 1e-15

rng = np.random.default_rng(20240611)
n = 6000
k = np.arange(n)
x = (0.3 + 0.2 * np.sin(2 * np.pi * 50.0 * k / 48000.0) + 0.05 * rng.standard_normal(n)).astype(np.float32)
y = lfilter([1.0, -1.0], [1.0, -c], x.astype(np.float64)).astype(np.float32)

x.astype("<f4").tofile(here / "dc_blocker_in.f32")
y.astype("<f4").tofile(here / "dc_blocker_out.f32")
