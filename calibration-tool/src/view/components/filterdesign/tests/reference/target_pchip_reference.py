#!/usr/bin/env python3
"""Reference of the drawn target curve: scipy's PchipInterpolator through the curve's screen points,
sampled as the chart samples it (from the first point's x to before the last point's x, both
truncated to integers, every pixel, or every span // 3000 pixels over wider spans).
Every 10th sample is kept (with its index), the count of all of them is given.
Run from this folder: python3 target_pchip_reference.py (writes target_pchip.txt beside it)."""

import numpy as np
from scipy.interpolate import PchipInterpolator

blocks = [
    # An ordinary target: anchors and three breakpoints inside the plot.
    [(60.3, 180.2), (210.7, 120.5), (402.2, 200.0), (555.9, 260.4), (740.6, 150.1)],
    # Anchors beyond both edges, a flat run and a turn.
    [(-40.5, 90.0), (100.25, 90.0), (250.0, 90.0), (330.75, 300.5), (480.0, 20.0), (700.5, 210.0), (900.2, 215.0)],
    # Zoomed far in: a span over 3000 pixels is sampled every span // 3000 pixels.
    [(-5000.0, 150.0), (-1200.5, 40.0), (800.0, 260.0), (4100.25, 100.0), (9000.0, 180.0)],
]

with open("target_pchip.txt", "w") as out:
    for knots in blocks:
        xs = np.array([k[0] for k in knots], dtype=np.float32).astype(np.float64)
        ys = np.array([k[1] for k in knots], dtype=np.float32).astype(np.float64)
        pchip = PchipInterpolator(xs, ys)
        x0, x1 = int(xs[0]), int(xs[-1])  # truncation towards zero, as the chart does
        step = 1 if abs(x1 - x0) <= 2999 else (x1 - x0) // 3000
        samples = list(range(x0, x1, step))
        out.write(f"K {len(knots)}\n")
        for x, y in zip(xs, ys):
            out.write(f"{x!r} {y!r}\n")
        out.write(f"S {step} {len(samples)}\n")
        for i in range(0, len(samples), 10):
            out.write(f"{i} {samples[i]} {float(pchip(float(samples[i])))!r}\n")
