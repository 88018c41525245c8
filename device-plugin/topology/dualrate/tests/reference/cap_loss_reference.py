#!/usr/bin/python3
"""What the limit on the high-rate start (three quarters of the taps less 298) costs a dual-rate
device's played filter, modelled independently of the C++ code with numpy: the split (the response
through _HP and bw_16_1, the energy-weighted choice of the high-rate stretch, every 16th low-rate
sample), and the two branches added as the device runs them.

For the designed-filter shape of the device tests (a unit peak, then a decaying resonance of 0.2)
it prints
- the played error (energy of played - response, delayed by 298, over the response's) for the
  filters of FirstGenerationDualRateTest.cpp;
- for several tap counts, the first peak position at which the limited stretch leaves out more
  than 1e-4 (-40 dB) of the high part's energy beyond what the freely chosen stretch leaves out
  (the bound the block builder refuses at), with the played error and the deepest dip of the played
  response from 1.5 to 15 kHz just before it.

Run from this folder: ./cap_loss_reference.py  (reads the tables from ../../DualRateTables.cpp)
"""
import os
import re
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
FS = 48000
LAG = 298


def read_table(name):
    text = open(os.path.join(HERE, "..", "..", "DualRateTables.cpp")).read()
    body = re.search(r"\b%s = \{\{(.*?)\}\};" % name, text, re.S).group(1)
    return np.array([float(v.rstrip("f")) for v in re.findall(r"[-+0-9.e]+f", body)])


LP, HP, BW = read_table("_LP"), read_table("_HP"), read_table("bw_16_1")


def stretch_start(x, n):
    """Start of the stretch of n samples under the energy window rising over its first 40 %."""
    d = int(n * 0.4)
    w = np.array([i / d if i < d else (n - i) / (n - d) for i in range(n)])
    return max(0, int(np.argmax(np.convolve(x ** 2, w))) - 2 * d)


def split(h, taps):
    """High part, high-rate taps, their start, the free start, low-rate taps."""
    high = np.convolve(h, HP)[LAG:LAG + len(h)]
    low = 16 * np.convolve(h, BW)[160:160 + len(h)][::16][:taps]
    free = stretch_start(high, taps)
    limit = 3 * taps // 4 - LAG
    start = min(free, limit) if limit > 0 else free
    return high, high[start:start + taps], start, free, low


def played(hi, lo, delay, length):
    x = np.zeros(length)
    x[0] = 1.0
    y = np.zeros(length)
    y[delay:delay + len(hi)] = hi[:max(0, length - delay)]
    decimated = np.convolve(x, LP)[:length][::16]
    u = np.zeros(length)
    u[::16] = np.convolve(decimated, lo)[:len(decimated)]
    return y + 16 * np.convolve(u, LP)[:length]


def designed(peak, channel):
    h = np.zeros(FS)
    k = np.arange(1400.0)
    h[peak:peak + 1400] = 0.2 * 0.995 ** k * np.cos(0.05 * (channel + 1) * k)
    h[peak] += 1.0
    return h


def cap_loss(high, start, free, taps):
    energy = lambda s: np.sum(high[s:s + taps] ** 2)
    return max(0.0, (energy(free) - energy(start)) / np.sum(high ** 2))


def judge(h, taps):
    high, hi, start, free, lo = split(h, taps)
    y = played(hi, lo, start + LAG, FS)
    ref = np.zeros(FS)
    ref[LAG:] = h[:FS - LAG]
    error = 10 * np.log10(np.sum((y - ref) ** 2) / np.sum(ref ** 2))
    f = np.fft.rfftfreq(FS, 1 / FS)
    band = (f > 1500) & (f < 15000)
    dip = np.min(20 * np.log10(np.abs(np.fft.rfft(y))[band] / np.abs(np.fft.rfft(ref))[band]))
    return start, free, cap_loss(high, start, free, taps), error, dip


print("device test filters: taps peak channel -> start free loss error(dB) dip(dB)")
for taps, peak in [(1024, 720), (1024, 1100), (512, 720)]:
    for channel in (0, 1):
        s, free, loss, error, dip = judge(designed(peak, channel), taps)
        print(f"{taps:5d} {peak:5d} {channel} -> {s:4d} {free:4d} {loss:9.3g} {error:7.1f} {dip:7.2f}")

print("first peak refused: taps -> peak (1.75 taps - 410), error(dB) and dip(dB) 10 samples before")
for taps in (512, 600, 700, 800, 1024):
    for peak in range(200, 2400, 10):
        high, hi, start, free, lo = split(designed(peak, 0), taps)
        if cap_loss(high, start, free, taps) > 1e-4:
            _, _, _, error, dip = judge(designed(peak - 10, 0), taps)
            print(f"{taps:5d} -> {peak:5d} ({1.75 * taps - 410:6.0f}) {error:7.1f} {dip:7.2f}")
            break
