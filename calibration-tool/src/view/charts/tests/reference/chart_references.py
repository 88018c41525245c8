#!/usr/bin/env python3
"""Reference values for the chart library's tests, from independent implementations:
matplotlib's LogLocator (log grid), scipy's PchipInterpolator (curve sampling), numpy (impulse
envelope per pixel column, waveform peaks) and pycairo (anti-aliased diagonal stroke).
Run from this folder: python3 chart_references.py (writes the *.txt fixtures beside it)."""

import math

import cairo
import numpy as np
from matplotlib.ticker import LogLocator
from scipy.interpolate import PchipInterpolator

# Log grid: every m * 10^k (m = 1..9) within the range.
with open("log_grid.txt", "w") as out:
    for lo, hi in [(10.0, 22050.0), (20.0, 20000.0), (1.0, 100000.0), (35.5, 4100.0)]:
        ticks = LogLocator(base=10.0, subs=np.arange(1, 10), numticks=1000).tick_values(lo, hi)
        ticks = [t for t in ticks if lo <= t <= hi]
        out.write(" ".join(repr(float(v)) for v in [lo, hi] + ticks) + "\n")

# Monotone cubic through 40 log-spaced knots, tabulated densely over the knots' span.
knots_x = np.logspace(math.log10(20.0), math.log10(20000.0), 40).astype(np.float32)
knots_y = (3.0 * np.sin(2.0 * np.log(knots_x.astype(np.float64))) + 0.5 * np.cos(7.0 * np.arange(40))).astype(np.float32)
pchip = PchipInterpolator(knots_x.astype(np.float64), knots_y.astype(np.float64))
with open("pchip_knots.txt", "w") as out:
    for x, y in zip(knots_x, knots_y):
        out.write(f"{float(x)!r} {float(y)!r}\n")
# The chart samples one x per pixel column of an 800-px plot from 10 to 22050 Hz.
plot_width, lo, hi = 800, 10.0, 22050.0
with open("pchip_columns.txt", "w") as out:
    for px in range(plot_width):
        x = lo * 10.0 ** (px * math.log10(hi / lo) / plot_width)
        if float(knots_x[0]) < x < float(knots_x[-1]):
            out.write(f"{px} {x!r} {float(pchip(x))!r}\n")

# Impulse envelope: per pixel column, min and max of the points whose x lies in the column.
def impulse(n, rate):
    t = (np.arange(n) / rate).astype(np.float32)
    td = t.astype(np.float64)
    y = (np.exp(-td / 0.01) * np.sin(2 * np.pi * 1000.0 * td) + 0.05 * np.sin(2 * np.pi * 7777.0 * td)).astype(np.float32)
    return t, y

t, y = impulse(48000, 48000.0)
x0, x1, width = np.float32(0.0021), np.float32(0.0371), 200
dx = (float(x1) - float(x0)) / width
with open("impulse_envelope.txt", "w") as out:
    for i in range(width):
        start, end = float(x0) + dx * i, float(x0) + dx * (i + 1)
        sel = (t.astype(np.float64) >= start) & (t.astype(np.float64) < end)
        if sel.any():
            out.write(f"{i} {float(y[sel].min())!r} {float(y[sel].max())!r}\n")

# Waveform points of a 5,000,000-sample recording: the peak of every sample of each 1/1024 segment.
L, N = 5_000_000, 1024
i = np.arange(L, dtype=np.float64)
samples = (0.5 * np.sin(i * 0.001) * np.exp(-i / 4e6)).astype(np.float32)
samples[2_500_001] = np.float32(-0.995)
samples[4_999_990] = np.float32(1.0)
with open("waveform_points.txt", "w") as out:
    for k in range(N):
        s, e = k * L // N, (k + 1) * L // N
        out.write(f"{float(np.abs(samples[s:e]).max())!r}\n")

# A diagonal 1.5-px stroke in cairo (butt caps, as AGG's default), alpha per pixel.
W, H = 40, 30
surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, W, H)
ctx = cairo.Context(surface)
ctx.set_source_rgba(1, 1, 1, 1)
ctx.set_line_width(1.5)
ctx.set_line_cap(cairo.LINE_CAP_BUTT)
ctx.move_to(3.3, 4.1)
ctx.line_to(35.7, 25.2)
ctx.stroke()
surface.flush()
data = np.frombuffer(surface.get_data(), dtype=np.uint8).reshape(H, surface.get_stride())
with open("cairo_diagonal.txt", "w") as out:
    for row in range(H):
        out.write(" ".join(str(int(data[row, 4 * col + 3])) for col in range(W)) + "\n")

# The exact covered area of the same stroke per pixel (supersampled 400 x 400), for the pixels near it.
a, b = np.array([3.3, 4.1]), np.array([35.7, 25.2])
length = float(np.hypot(*(b - a)))
u = (b - a) / length
n = np.array([-u[1], u[0]])
s = (np.arange(400) + 0.5) / 400
with open("diagonal_coverage.txt", "w") as out:
    for row in range(H):
        for col in range(W):
            cx, cy = col + 0.5 - a[0], row + 0.5 - a[1]
            t, h = cx * u[0] + cy * u[1], cx * n[0] + cy * n[1]
            if abs(h) > 2.0 or t < -2.0 or t > length + 2.0:
                continue
            X, Y = np.meshgrid(col + s - a[0], row + s - a[1])
            tt, hh = X * u[0] + Y * u[1], X * n[0] + Y * n[1]
            cover = float(((np.abs(hh) <= 0.75) & (tt >= 0) & (tt <= length)).mean())
            out.write(f"{row} {col} {cover!r}\n")
