#!/usr/bin/python3
"""At which IIR section counts the conversion check refuses each faulty filter made in closed form, and,
where it stores one, how far good conversions depart in the part of the band that fault lies in.

The faults' figures (their deviation in each part of the band and their broadband offset against their
FIR) come from the numpy reference of the band check (fiir_band_check_reference.txt, written by
calibration-tool/src/dsp/toolbox/tests/reference/fiir_band_check_reference.py); they do not depend on
the section count. The bounds come from the check's own table (FiirResponseCheckBounds.cpp and .h), and
the good conversions from the rows of velumo_fiir_conversion_table (any number of rooms). A fault is
stored at a count where every one of its figures lies within that count's bound; beside such a count
the table gives, for the part that departs most, the worst good conversion at that count or a larger
one (the envelope the bound is set from): where it departs as much as the fault, no check of that
figure can tell them apart there.

A FIR whose main impulse lies at or past the device's taps never reaches the check: the conversion
job refuses it before fitting, at every count (FIRtoFIIRJobs.cpp), and it is listed so.

    closed_forms.py ROOT walk.txt chain.txt seed3.txt seed8.txt
ROOT is the checkout; the counts are 1 to 64 and 80, 96, 128, 192, 255 and 384.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bounds_from_rows  # noqa: E402

COUNTS = list(range(1, 65)) + [80, 96, 128, 192, 255, 384]
PARTS = ("below 40", "40-80", "80-160", "160-320", "320-700", "from 700")


def read_reference(path):
    values = {}
    for line in open(path):
        if line.startswith("#"):
            continue
        fields = line.split()
        values[fields[0]] = [float(v) for v in fields[2:]]
    return values


def closed_forms(ref):
    """Each fault: its deviation in each part of PARTS and its offset (absolute)."""
    forms = {}
    for name, title in (("low_3db", "3 dB low everywhere"), ("no_bass", "without its bass (high-pass at 500 Hz)"),
                        ("notch_6db_300", "6 dB notch one octave wide at 300 Hz"),
                        ("notch_6db_1000", "6 dB notch one octave wide at 1 kHz"),
                        ("notch_6db_3000", "6 dB notch one octave wide at 3 kHz"),
                        ("ripple_1db", "a 1 dB ripple at 1 kHz (good)")):
        octaves = ref[name + "_octave_deviation_db"]
        # The mixed-phase FIR at 48 kHz is checked from 40 Hz: nothing lies below it.
        forms[title] = ([0.0] + octaves + [ref[name + "_upper_deviation_db"][0]], abs(ref[name + "_offset_db"][0]))
    # The subwoofer's cases at 48 kHz (every rate gives the same figures to 0.01 dB); from 40 Hz up
    # they keep within the largest deviation there, in every octave.
    for name, title in (("no_band_below_40", "subwoofer without its band below 40 Hz"),
                        ("low_3db_below_40", "subwoofer 3 dB low below 40 Hz")):
        d, _, bd, _, offset = ref["sub_48000_%s_departure" % name]
        forms[title] = ([bd] + [d] * 4 + [d], abs(offset))
    return forms


def read_bounds(root):
    folder = os.path.join(root, "calibration-tool/src/dsp/toolbox")
    source = open(os.path.join(folder, "FiirResponseCheckBounds.cpp")).read()
    rows = [(int(m.group(1)), [float(m.group(i)) for i in range(2, 7)])
            for m in re.finditer(r"\{(\d+), \{\{([\d.]+), ([\d.]+), ([\d.]+), ([\d.]+)\}, ([\d.]+)\}\}", source)]
    header = open(os.path.join(folder, "FiirResponseCheckBounds.h")).read()
    constants = dict(re.findall(r"constexpr double (\w+) = ([\w.]+);",
                                open(os.path.join(folder, "FiirResponseCheck.h")).read() + header))

    def value(name):
        v = constants[name]
        return float(v) if re.match(r"^[\d.]+$", v) else value(v)

    upper, offset = value("fiirUpperBandLimitDb"), value("fiirOffsetLimitDb")

    def at(s):
        for first, b in rows:
            if s >= first:
                return [b[4]] + b[:4] + [upper]
        return [rows[-1][1][4]] + rows[-1][1][:4] + [upper]

    return at, offset


def envelope_from_rows(paths):
    """Per count, the worst good conversion in each part at that count or any larger one."""
    worst = {}
    for path in paths:
        for line in open(path):
            m = bounds_from_rows.SUB.match(line)
            if not m:
                continue
            s = int(m.group(2))
            parts = [float(v.split("@")[0]) for v in m.group(6).split()]
            w = worst.setdefault(s, [0.0] * 6)
            worst[s] = [max(a, b) for a, b in zip(w, parts)]
    envelope, env = {}, [0.0] * 6
    for s in sorted(worst, reverse=True):
        env = [max(a, b) for a, b in zip(env, worst[s])]
        envelope[s] = env
    return envelope


def ranges(counts):
    out, start, prev = [], None, None
    for s in counts:
        if start is not None and COUNTS.index(s) == COUNTS.index(prev) + 1:
            prev = s
            continue
        if start is not None:
            out.append((start, prev))
        start = prev = s
    if start is not None:
        out.append((start, prev))
    return ", ".join(str(a) if a == b else "%d-%d" % (a, b) for a, b in out)


def main():
    root = sys.argv[1]
    ref = read_reference(os.path.join(root, "calibration-tool/src/dsp/toolbox/tests/reference/"
                                            "fiir_band_check_reference.txt"))
    bounds_at, offset_limit = read_bounds(root)
    envelope = envelope_from_rows(sys.argv[2:]) if len(sys.argv) > 2 else {}
    print("| filter | figures (below 40 / 40-80 / 80-160 / 160-320 / 320-700 / from 700; offset) | refused at "
          "| stored at | where stored: the part it departs most in, its deviation, the bound, good conversions' worst |")
    print("|---|---|---|---|---|")
    for title, (parts, offset) in closed_forms(ref).items():
        refused, stored, why = [], [], {}
        for s in COUNTS:
            bounds = bounds_at(s)
            beyond = [i for i in range(6) if parts[i] > bounds[i]]
            if beyond or offset > offset_limit:
                refused.append(s)
                continue
            stored.append(s)
            i = max(range(6), key=lambda k: parts[k])
            env = envelope.get(s, [float("nan")] * 6)[i]
            why.setdefault("%s: %.2f dB, bound %.2f, good up to %.2f" % (PARTS[i], parts[i], bounds[i], env),
                           []).append(s)
        figures = " / ".join("%.2f" % p for p in parts) + "; %.2f" % offset
        notes = "; ".join("%s (%s)" % (ranges(c), text) for text, c in why.items())
        print("| %s | %s | %s | %s | %s |" % (title, figures, ranges(refused) or "none", ranges(stored) or "none",
                                              notes or "-"))
    print("| FIR whose main impulse lies past the taps | - | every count (before the fit) | none | - |")


if __name__ == "__main__":
    main()
