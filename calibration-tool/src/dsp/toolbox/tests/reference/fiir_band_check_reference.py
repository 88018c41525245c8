#!/usr/bin/python3
"""Reference figures for the band check of a converted (FIIR) filter against its FIR, computed with
numpy/scipy from closed-form responses.

The FIR is mixed_phase_fir_48k.f32 (written by mixed_phase_conversion_reference.py: 24000 taps at
48 kHz, its main impulse at tap 783). Each "converted filter" is a one-second response made from it
in closed form:
- same: the FIR itself;
- low_3db: the FIR 3 dB low everywhere (times 10^(-3/20));
- no_bass: the FIR without its bass, through an 8th-order Butterworth high-pass at 500 Hz;
- ripple_1db: the FIR through a +1 dB peaking section at 1 kHz (Q 2), a deviation a conversion may
  show and still stand;
- notch_6db_300, notch_6db_1000, notch_6db_3000: the FIR through a -6 dB peaking section one octave
  wide (Q 1.414) at 300 Hz, 1 kHz and 3 kHz.
For each of these it also gives the broadband offset: the mean signed level difference (filter minus
FIR) over the centres where the FIR lies above the floor.

The band below 40 Hz, at each of the four rates: a subwoofer's FIR (a unit impulse at a quarter of a
second through a 4th-order Butterworth low-pass at 120 Hz, half a second long) checked from a target
low limit of 15 Hz, on centres of the same grid through 40 Hz. Both faults keep within 0.7 dB from
40 Hz up, where the check used to start:
- sub_same: the FIR itself;
- sub_no_band_below_40: the FIR through an 8th-order Butterworth high-pass at 30 Hz;
- sub_low_3db_below_40: the FIR with its part below 40 Hz 3 dB lower: x + (10^(-3/20) - 1) * b, b the
  FIR through a 4th-order Butterworth low-pass at 35 Hz run forwards and then backwards (zero phase).
For these it gives the largest deviation from 40 Hz up, the largest below 40 Hz, and the offset.
The high-pass and the peaking section are written as second-order sections (b0 b1 b2 a1 a2, a0 = 1)
so that the test makes the same responses in double precision and rounds them to float32.

For each it also gives the largest deviation from 700 Hz up (where the FIR taps carry the response)
with its centre, and the largest in each of the octaves 40-80, 80-160, 160-320 and 320-700 Hz.

The check: levels in dB at centres 1/24 octave apart from 40 Hz to 16 kHz, each the mean power of
the bins of a transform as long as the longer signal and at least one second (48000 points here)
within a twelfth of an octave of the centre (a 1/6-octave band); levels more than 30 dB below the
FIR's loudest band count as that floor; the deviation is the largest level difference.

Writes fiir_band_check_reference.txt beside this script: named rows (see NamedReferenceRows.h), for
each case its sections and its deviation in dB with the centre where it is largest.
Run from this folder: /usr/bin/python3 fiir_band_check_reference.py
"""
import os
import numpy as np
import scipy.signal as ss

FS = 48000
N = 48000
LOWEST, HIGHEST = 40.0, 16000.0
RATES = (44100, 48000, 88200, 96000)
SUB_LOW_LIMIT = 15.0
FLOOR_DB = 30.0
UPPER_LOWEST = 700.0
OCTAVE_EDGES = (40.0, 80.0, 160.0, 320.0, UPPER_LOWEST)
OCTAVE_Q = 2 ** 0.5  # one octave between the -3 dB points of the gain in dB


def centres(fs=FS, lowest=LOWEST):
    highest = min(HIGHEST, 0.5 * fs / 2 ** (1 / 12))
    values = []
    b = int(np.ceil(24 * np.log2(lowest / LOWEST) - 1e-9))
    while True:
        c = LOWEST * 2 ** (b / 24)
        if c > highest * (1 + 1e-9):
            return np.array(values)
        values.append(c)
        b += 1


def transform_size(length, fs):
    """The check's transform: as long as the longer signal and at least one second; each rate is
    itself a size the check's transforms take, and no signal here is longer than one second."""
    assert length <= fs
    return fs


def levels_db(x, cs, fs=FS, n=N):
    power = np.abs(np.fft.rfft(x.astype(np.float64), n)) ** 2
    bin_hz = fs / n
    out = []
    for c in cs:
        first = int(np.ceil(c / 2 ** (1 / 12) / bin_hz))
        last = min(len(power) - 1, int(np.floor(c * 2 ** (1 / 12) / bin_hz)))
        if last < first:
            out.append(10 * np.log10(max(power[int(round(c / bin_hz))], 1e-300)))
        else:
            out.append(10 * np.log10(max(power[first:last + 1].mean(), 1e-300)))
    return np.array(out)


def departure(fir, response, fs, lowest):
    """Largest deviation from 40 Hz up (with its centre), below 40 Hz (with its centre), and the
    broadband offset."""
    cs = centres(fs, lowest)
    n = transform_size(max(len(fir), len(response)), fs)
    expected = levels_db(fir, cs, fs, n)
    actual = levels_db(response, cs, fs, n)
    floor = expected.max() - FLOOR_DB
    signed = np.maximum(actual, floor) - np.maximum(expected, floor)
    above = cs >= LOWEST * (1 - 1e-9)
    out = []
    for part in (above, ~above):
        if part.any():
            k = int(np.argmax(np.abs(signed) * part))
            out.append((abs(signed[k]), cs[k]) if abs(signed[k]) > 0 else (0.0, 0.0))
        else:
            out.append((0.0, 0.0))
    offset = signed[expected > floor].mean()
    return out[0], out[1], offset


def deviation(fir, response):
    cs = centres()
    expected = levels_db(fir, cs)
    actual = levels_db(response, cs)
    floor = expected.max() - FLOOR_DB
    d = np.abs(np.maximum(actual, floor) - np.maximum(expected, floor))
    k = int(np.argmax(d))
    return d[k], cs[k]


def part_deviation(fir, response, low, high):
    """Largest deviation on the centres from low (included) to high (excluded), with its centre."""
    cs = centres()
    expected = levels_db(fir, cs)
    actual = levels_db(response, cs)
    floor = expected.max() - FLOOR_DB
    inside = (cs >= low * (1 - 1e-9)) & (cs < high * (1 - 1e-9))
    d = np.abs(np.maximum(actual, floor) - np.maximum(expected, floor)) * inside
    k = int(np.argmax(d))
    return (d[k], cs[k]) if d[k] > 0 else (0.0, 0.0)


def upper_deviation(fir, response):
    """Largest deviation from UPPER_LOWEST to 16 kHz, with its centre."""
    return part_deviation(fir, response, UPPER_LOWEST, 1e9)


def peaking(f0, gain_db, q, fs=FS):
    a = 10 ** (gain_db / 40)
    w0 = 2 * np.pi * f0 / fs
    alpha = np.sin(w0) / (2 * q)
    b = np.array([1 + alpha * a, -2 * np.cos(w0), 1 - alpha * a])
    den = np.array([1 + alpha / a, -2 * np.cos(w0), 1 - alpha / a])
    return np.concatenate([b / den[0], den[1:] / den[0]]).reshape(1, 5)


def as_rows(sos):
    return np.array([[s[0], s[1], s[2], s[4], s[5]] for s in sos / sos[:, 3:4]])


def run_sections(sections, x):
    sos = np.array([[s[0], s[1], s[2], 1.0, s[3], s[4]] for s in sections])
    return ss.sosfilt(sos, x)


def put(f, name, values):
    f.write(name + " " + str(len(values)) + " " + " ".join(repr(float(v)) for v in values) + "\n")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    fir = np.fromfile(os.path.join(here, "mixed_phase_fir_48k.f32"), dtype=np.float32)
    padded = np.zeros(N)
    padded[:len(fir)] = fir
    high_pass = ss.butter(8, 500.0, "highpass", fs=FS, output="sos")
    cases = {
        "same": (np.zeros((0, 5)), 1.0),
        "low_3db": (np.zeros((0, 5)), 10 ** (-3 / 20)),
        "no_bass": (np.array([[s[0], s[1], s[2], s[4], s[5]] for s in high_pass / high_pass[:, 3:4]]), 1.0),
        "ripple_1db": (peaking(1000.0, 1.0, 2.0), 1.0),
        "notch_6db_300": (peaking(300.0, -6.0, OCTAVE_Q), 1.0),
        "notch_6db_1000": (peaking(1000.0, -6.0, OCTAVE_Q), 1.0),
        "notch_6db_3000": (peaking(3000.0, -6.0, OCTAVE_Q), 1.0),
    }
    with open(os.path.join(here, "fiir_band_check_reference.txt"), "w") as f:
        f.write("# generated by fiir_band_check_reference.py: per case its sections (b0 b1 b2 a1 a2 each),\n")
        f.write("# its gain, and the largest 1/6-octave deviation (dB) from 40 Hz to 16 kHz with its centre (Hz)\n")
        for name, (sections, gain) in cases.items():
            response = gain * (run_sections(sections, padded) if len(sections) else padded)
            response = response.astype(np.float32)
            d, at = deviation(fir, response)
            put(f, name + "_sections", sections.flatten())
            put(f, name + "_gain", [gain])
            put(f, name + "_deviation_db", [d, at])
            put(f, name + "_offset_db", [departure(fir, response, FS, LOWEST)[2]])
            put(f, name + "_upper_deviation_db", list(upper_deviation(fir, response)))
            put(f, name + "_octave_deviation_db",
                [part_deviation(fir, response, lo, hi)[0] for lo, hi in zip(OCTAVE_EDGES, OCTAVE_EDGES[1:])])
            print(name, round(d, 3), "dB at", round(at, 1), "Hz")
        f.write("# per rate, a subwoofer's FIR (its sections) and per case the sections that make the filter,\n")
        f.write("# with the deviation from 40 Hz up and below 40 Hz (dB, centre Hz) and the offset (dB)\n")
        for fs in RATES:
            length = fs // 2
            impulse = np.zeros(length)
            impulse[fs // 4] = 1.0
            low_pass = as_rows(ss.butter(4, 120.0, "lowpass", fs=fs, output="sos"))
            sub = run_sections(low_pass, impulse).astype(np.float32)
            put(f, "sub_%d_fir_sections" % fs, low_pass.flatten())
            padded_sub = np.zeros(fs)
            padded_sub[:length] = sub
            bass = as_rows(ss.butter(4, 35.0, "lowpass", fs=fs, output="sos"))
            sub_cases = {
                "same": (np.zeros((0, 5)), 0.0),
                "no_band_below_40": (as_rows(ss.butter(8, 30.0, "highpass", fs=fs, output="sos")), 0.0),
                "low_3db_below_40": (bass, 10 ** (-3 / 20) - 1),
            }
            for name, (sections, bass_gain) in sub_cases.items():
                if bass_gain != 0.0:
                    below = run_sections(sections, run_sections(sections, padded_sub)[::-1])[::-1]
                    response = padded_sub + bass_gain * below
                else:
                    response = run_sections(sections, padded_sub) if len(sections) else padded_sub
                response = response.astype(np.float32)
                (d, at), (bd, bat), offset = departure(sub, response, fs, SUB_LOW_LIMIT)
                key = "sub_%d_%s" % (fs, name)
                put(f, key + "_sections", sections.flatten())
                put(f, key + "_bass_gain", [bass_gain])
                put(f, key + "_departure", [d, at, bd, bat, offset])
                print(key, round(d, 3), "dB at", round(at, 1), "Hz; below 40 Hz", round(bd, 3), "dB at",
                      round(bat, 1), "Hz; offset", round(offset, 3))


if __name__ == "__main__":
    main()
