#!/usr/bin/python3
"""Reference FIR-to-FIIR conversions computed with numpy/scipy (LAPACK's SVD and eigenvalue
drivers), for the realistic correction FIRs the C++ tests build from the same data.

The FIRs: one second of the impulse response of a room-correction equaliser (peaking sections that
cut the modes of a synthetic room and fill two dips, a 25 Hz high-pass and a high shelf), run as a
cascade of direct-form-I biquads in double precision and rounded to float32. The recursion uses only
+, -, * in a fixed order, so the C++ test reproduces the FIR bit for bit from the coefficients.

Writes fir2fiir_reference.txt: per rate the biquad coefficients, length, taps, sections, and the
sections of the conversion (a1 a2 b0 b1 each). Run from this folder: ./fir2fiir_reference.py
"""
import math
import os
import numpy as np
import scipy.signal as ss

RATES = [(44100, 1024, 30), (48000, 1024, 30), (96000, 2048, 30)]
PEAKS = [(41.0, 6.0, -9.0), (63.0, 5.0, 5.0), (88.0, 5.0, -11.0), (131.0, 9.0, -6.0), (178.0, 4.0, 4.0),
         (247.0, 7.0, -4.0), (410.0, 3.0, -3.0), (1800.0, 1.5, 3.0), (6500.0, 1.2, -2.5)]


def peaking(fs, f0, q, gain_db):
    a = 10.0 ** (gain_db / 40.0)
    w = 2.0 * math.pi * f0 / fs
    alpha = math.sin(w) / (2.0 * q)
    b = [1.0 + alpha * a, -2.0 * math.cos(w), 1.0 - alpha * a]
    den = [1.0 + alpha / a, -2.0 * math.cos(w), 1.0 - alpha / a]
    return [b[0] / den[0], b[1] / den[0], b[2] / den[0], den[1] / den[0], den[2] / den[0]]


def highpass(fs, f0, q):
    w = 2.0 * math.pi * f0 / fs
    alpha = math.sin(w) / (2.0 * q)
    c = math.cos(w)
    den = 1.0 + alpha
    return [(1 + c) / 2 / den, -(1 + c) / den, (1 + c) / 2 / den, -2 * c / den, (1 - alpha) / den]


def high_shelf(fs, f0, gain_db):
    a = 10.0 ** (gain_db / 40.0)
    w = 2.0 * math.pi * f0 / fs
    c, s = math.cos(w), math.sin(w)
    alpha = s / 2.0 * math.sqrt(2.0)
    r = 2.0 * math.sqrt(a) * alpha
    b0 = a * ((a + 1) + (a - 1) * c + r)
    b1 = -2 * a * ((a - 1) + (a + 1) * c)
    b2 = a * ((a + 1) + (a - 1) * c - r)
    a0 = (a + 1) - (a - 1) * c + r
    a1 = 2 * ((a - 1) - (a + 1) * c)
    a2 = (a + 1) - (a - 1) * c - r
    return [b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0]


def biquads(fs):
    return [highpass(fs, 25.0, 0.7071)] + [peaking(fs, *p) for p in PEAKS] + [high_shelf(fs, 12000.0, 2.0)]


def cascade_impulse(stages, length):
    """Direct form I, one stage after another per sample; same operation order as the C++ test."""
    states = [[0.0, 0.0, 0.0, 0.0] for _ in stages]
    out = np.zeros(length, dtype=np.float32)
    for n in range(length):
        v = 1.0 if n == 0 else 0.0
        for (b0, b1, b2, a1, a2), st in zip(stages, states):
            y = b0 * v + b1 * st[0] + b2 * st[1] - a1 * st[2] - a2 * st[3]
            st[1], st[0], st[3], st[2] = st[0], v, st[2], y
            v = y
        out[n] = v
    return out


def stable(a1, a2):
    b, c = float(a1), float(a2)
    disc = b * b - 4 * c
    if disc < 0:
        return c < 1.0
    r = math.sqrt(disc)
    return abs(-b + r) < 2.0 and abs(-b - r) < 2.0


def fir2fiir(fir, taps, sections, fs):
    lam = math.cos(0.45102681179626236 * 44100.0 / fs)
    h = fir[taps:].astype(np.float64)
    m = len(h)
    order = 2 * sections - 2
    u = np.zeros(1025)
    u[0] = 1.0
    w = h[0] * u
    for n in range(1, m):
        u = ss.lfilter([lam, 1.0], [1.0, lam], u)
        w = w + h[n] * u
    idx = np.arange(511)
    h0 = w[1 + idx[:, None] + idx[None, :]]
    h1 = w[2 + idx[:, None] + idx[None, :]]
    uu, s, vt = np.linalg.svd(h0)
    a = uu[:, :order].T @ h1 @ vt[:order].T / s[:order]
    q = np.linalg.eigvals(a)
    p = (q + lam) / (1 + lam * q)
    pc, pr = [], []
    for z in p:
        r = abs(z)
        if not (1e-6 < r < 1.0):
            continue
        if r > 0.9999:
            z = z * 0.9999 / r
        if z.imag == 0.0:
            pr.append(z)
        elif z.imag > 0:
            pc.append(z)
    poles = np.array(pc + [np.conj(z) for z in pc] + pr, dtype=complex)
    e = np.zeros((m, len(poles) + 1), dtype=complex)
    nn = np.arange(m)
    for k, z in enumerate(poles):
        e[:, k] = np.exp(nn * np.log(z))
    e[0, -1] = 1.0
    us, ssv, vh = np.linalg.svd(e, full_matrices=False)
    inv = np.where(ssv != 0, 1.0 / np.where(ssv != 0, ssv, 1.0), 0.0)
    c = vh.conj().T @ (inv * (us.conj().T @ h.astype(complex)))
    out = []
    for k, z in enumerate(pc):
        res = c[k]
        b0 = np.float32(2 * res.real)
        for attempt in range(4):
            if attempt:
                z = z * 0.9999
            a1, a2 = np.float32(-2 * z.real), np.float32(abs(z) ** 2)
            b1 = np.float32(-2 * (res * np.conj(z)).real)
            if stable(a1, a2):
                break
        out.append((a1, a2, b0, b1))
    first = 2 * len(pc)
    for k in range(0, len(pr), 2):
        p1, r1 = pr[k].real, c[first + k].real
        if k + 1 < len(pr):
            p2, r2 = pr[k + 1].real, c[first + k + 1].real
            out.append((np.float32(-(p1 + p2)), np.float32(p1 * p2), np.float32(r1 + r2),
                        np.float32(-(r2 * p1 + r1 * p2))))
        else:
            out.append((np.float32(-p1), np.float32(0), np.float32(r1), np.float32(0)))
    out.append((np.float32(0), np.float32(0), np.float32(c[-1].real), np.float32(0)))
    out += [(np.float32(0),) * 4] * (sections - len(out))
    return out


def row(name, values):
    return "%s %d %s\n" % (name, len(values), " ".join(repr(float(v)) for v in values))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "fir2fiir_reference.txt"), "w") as f:
        f.write("# generated by fir2fiir_reference.py; named rows of values\n")
        for fs, taps, sections in RATES:
            stages = biquads(fs)
            fir = cascade_impulse(stages, fs)
            result = fir2fiir(fir, taps, sections, fs)
            f.write(row("sizes_%d" % fs, [fs, fs, taps, sections]))
            f.write(row("biquads_%d" % fs, [v for st in stages for v in st]))
            f.write(row("fir_check_%d" % fs, fir[:8]))
            f.write(row("sections_%d" % fs, [v for sec in result for v in sec]))


if __name__ == "__main__":
    main()
