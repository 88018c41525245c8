#!/usr/bin/python3
"""Writes pchip_reference.txt: values of scipy.interpolate.PchipInterpolator (with extrapolation)
for a set of point sets and query points, as the reference of the monotone cubic interpolation tests.

Format, one case per block:
    case <name>
    x <values...>
    f <values...>
    xe <values...>
    fe <values...>
Run with Debian's python3-scipy: /usr/bin/python3 pchip_reference.py > pchip_reference.txt
"""
import numpy as np
from scipy.interpolate import PchipInterpolator

rng = np.random.default_rng(20261216)

cases = [
    ("two_points", [0.0, 1.0], [0.0, 2.0], [-1.0, 0.0, 0.25, 0.5, 1.0, 3.0]),
    ("flat_turn", [0.0, 1.0, 2.0], [0.0, 1.0, 1.0], [0.0, 0.5, 1.0, 1.25, 1.5, 1.75, 2.0, 2.5]),
    ("local_maximum", [0.0, 1.0, 2.0, 3.0, 4.0], [0.0, 2.0, 3.0, 1.0, 0.5],
     [-0.5, 0.3, 1.7, 2.0, 2.2, 3.9, 4.0, 5.5]),
    ("uneven_monotone", [1.0, 1.5, 4.0, 4.2, 10.0, 20.0], [-3.0, -2.5, 0.0, 7.0, 8.0, 8.5],
     list(np.linspace(0.0, 22.0, 23))),
    ("sign_change_ends", [0.0, 0.1, 1.0, 1.05, 3.0], [1.0, 5.0, -4.0, -4.5, 2.0],
     [3.5, 0.05, 2.0, -0.2, 1.02, 0.5, 0.0, 3.0]),
    ("log_frequency", list(np.log10([20, 50, 100, 250, 1000, 4000, 10000, 20000])),
     [-6.0, -1.5, 0.0, 0.5, 0.0, -1.0, -3.0, -12.0],
     list(np.log10([10, 20, 31.5, 63, 125, 500, 2000, 8000, 16000, 24000]))),
    ("random_unsorted_queries", list(np.cumsum(rng.uniform(0.1, 2.0, 12))), list(rng.normal(0.0, 3.0, 12)),
     list(rng.uniform(-1.0, 25.0, 40))),
]

for name, x, f, xe in cases:
    fe = PchipInterpolator(np.array(x), np.array(f), extrapolate=True)(np.array(xe))
    print("case", name)
    for label, values in (("x", x), ("f", f), ("xe", xe), ("fe", fe)):
        print(label, " ".join(repr(float(v)) for v in values))
