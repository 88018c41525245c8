#!/usr/bin/python3
"""The conversion check's bounds by section count, from the rows of velumo_fiir_conversion_table.

Reads the bench's output for any number of rooms (files named on the command line). For each section
count it takes the worst good conversion over all rooms, rates and kinds in each part of the band:
below 40 Hz (from the channel's target low limit), the octaves 40-80, 80-160, 160-320 and 320-700 Hz,
and from 700 Hz up; and the worst broadband offset. Then, per part, the envelope from above: the worst
at this count or any larger one, since a device of more sections must be allowed what one of fewer
is. The bounds are a fifth above the envelope plus 0.25 dB, rounded up to 0.25 dB, never below the
usual bounds (1.5 dB from 40 Hz up, 2.25 dB below). Rows where the bounds change are printed as the
check's table (FiirResponseCheckBounds.cpp). A conversion whose response error the check refuses (an
unstable or blown-up filter) is no good conversion and counts for nothing; at one section, where no
conversion is made, the rows are the FIR taps alone and are shown apart.

    bounds_from_rows.py walk.txt chain.txt seed3.txt seed8.txt
"""
import math
import re
import sys

ROW = re.compile(r"^row (\S+) S=(\d+) (\d+) (\S+) ch(\d+) .*code (-?\d+), .*offset ([-+\d.inf]+) dB, "
                 r"error ([-\d.inf]+) dB: (\S+)")
SUB = re.compile(r"^sub (\S+) S=(\d+) (\d+) (\S+) ch(\d+):(.*)")
PARTS = ("below 40", "40-80", "80-160", "160-320", "320-700", "from 700")
USUAL = (2.25, 1.5, 1.5, 1.5, 1.5, 1.5)
RESPONSE_ERROR_LIMIT_DB = -10.0


def bound(worst, usual):
    return max(usual, math.ceil((1.2 * worst + 0.25) * 4 - 1e-9) / 4)


def main():
    rows, subs = {}, {}
    for path in sys.argv[1:]:
        for line in open(path):
            m = ROW.match(line)
            if m:
                rows[m.groups()[:5]] = (int(m.group(6)), abs(float(m.group(7))), float(m.group(8)), m.group(9),
                                        line.strip())
            m = SUB.match(line)
            if m:
                subs[m.groups()[:5]] = [tuple(map(float, v.split("@"))) for v in m.group(6).split()]
    worst, refused, bad = {}, [], []
    for key, (code, offset, error, verdict, line) in rows.items():
        s = int(key[1])
        if verdict == "REFUSED" and s != 1:
            refused.append(line)
        if (code != 0 and s != 1) or error > RESPONSE_ERROR_LIMIT_DB:
            bad.append(line)
            continue
        where = "%s %s %s ch%s" % (key[0], key[2], key[3], key[4])
        w = worst.setdefault(s, [((0.0, 0.0), "")] * 7)
        for i, part in enumerate(subs[key]):
            if part[0] > w[i][0][0]:
                w[i] = (part, where)
        if offset > w[6][0][0]:
            w[6] = ((offset, 0.0), where)
    counts = sorted(s for s in worst if s > 1)
    envelope, env = {}, [0.0] * 6
    for s in reversed(counts):
        env = [max(env[i], worst[s][i][0][0]) for i in range(6)]
        envelope[s] = env
    print("| S | " + " | ".join(PARTS) + " | offset | bounds " + " / ".join(PARTS[:5]) + " |")
    print("|---" * 9 + "|")
    table = []
    for s in sorted(worst):
        w = worst[s]
        cells = ["%.2f at %.0f Hz (%s)" % (w[i][0][0], w[i][0][1], w[i][1]) for i in range(6)]
        cells.append("%.2f (%s)" % (w[6][0][0], w[6][1]))
        if s in envelope:
            b = tuple(bound(envelope[s][i], USUAL[i]) for i in range(5))
            cells.append(" / ".join("%.2f" % x for x in b))
            if not table or table[-1][1] != b:
                table.append((s, b))
        else:
            cells.append("taps alone")
        print("| %d | %s |" % (s, " | ".join(cells)))
    print("\nworst from 700 Hz up over every count from 2: %.2f dB" %
          max(worst[s][5][0][0] for s in counts))
    print("\nbounds rows, descending (from S: {40-80, 80-160, 160-320, 320-700}, below 40 Hz):")
    for s, b in reversed(table):
        print("  {%d, {{%.2f, %.2f, %.2f, %.2f}, %.2f}}," % (s, b[1], b[2], b[3], b[4], b[0]))
    print("\nrefused by the check as built: %d" % len(refused))
    for line in refused[:40]:
        print("  " + line)
    print("\nnot converted or refused by their response error (no good conversions): %d" % len(bad))
    for line in bad[:20]:
        print("  " + line)


if __name__ == "__main__":
    main()
