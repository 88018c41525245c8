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
unstable or blown-up filter) is no good conversion and counts for nothing. At one section the
conversion keeps the FIR taps alone (rows of earlier builds, which ended there with code 104, give the
same figures); they count like any other.

    bounds_from_rows.py walk.txt chain.txt seed3.txt seed8.txt
"""
import math
import re
import sys

ROW = re.compile(r"^row (\S+) S=(\d+) (\d+) (\S+) ch(\d+) .*code (-?\d+), .*offset ([-+\d.inf]+) dB, "
                 r"error ([-\d.inf]+) dB(?:, fitted at (\d+))?: (\S+)")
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
                rows[m.groups()[:5]] = (int(m.group(6)), abs(float(m.group(7))), float(m.group(8)), m.group(10),
                                        line.strip(), int(m.group(9) or 0))
            m = SUB.match(line)
            if m:
                subs[m.groups()[:5]] = [tuple(map(float, v.split("@"))) for v in m.group(6).split()]
    worst, refused, bad, good = {}, [], [], set()
    fitted = {}
    for key, (code, offset, error, verdict, line, at) in rows.items():
        if code == 0:
            fitted.setdefault(int(key[1]), []).append(at)
        s = int(key[1])
        if verdict == "REFUSED":
            refused.append(line)
        if (code != 0 and s != 1) or error > RESPONSE_ERROR_LIMIT_DB:
            bad.append(line)
            continue
        good.add(key)
        where = "%s %s %s ch%s" % (key[0], key[2], key[3], key[4])
        w = worst.setdefault(s, [((0.0, 0.0), "")] * 7)
        for i, part in enumerate(subs[key]):
            if part[0] > w[i][0][0]:
                w[i] = (part, where)
        if offset > w[6][0][0]:
            w[6] = ((offset, 0.0), where)
    counts = sorted(worst)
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
    print("\nby range of counts with the same bounds: the worst good conversion per part (dB), the bound; "
          "conversions, refused")
    print("| S | " + " | ".join(PARTS) + " | offset | conversions | refused by these bounds |")
    print("|---" * 10 + "|")
    starts = [t[0] for t in table] + [max(counts) + 1]
    for k, (first, b) in enumerate(table):
        group = [s for s in counts if first <= s < starts[k + 1]]
        cells = []
        for i in range(6):
            w = max(worst[s][i][0][0] for s in group)
            limit = b[i] if i < 5 else bound(max(worst[s][5][0][0] for s in worst), USUAL[5])
            cells.append("%.2f / %.2f" % (w, limit))
        cells.append("%.2f" % max(worst[s][6][0][0] for s in group))
        n = sum(1 for key in rows if int(key[1]) in group)
        # Judged again by these bounds (the 1.0 dB offset limit and the upper band's bound included).
        upper_limit = bound(max(worst[x][5][0][0] for x in worst), USUAL[5])
        r = sum(1 for key, parts in subs.items() if int(key[1]) in group and key in good and
                (any(parts[i][0] > b[i] for i in range(5)) or parts[5][0] > upper_limit or rows[key][1] > 1.0))
        label = "%d" % first if group[-1] == first else "%d-%d" % (first, group[-1])
        print("| %s | %s | %d | %d |" % (label, " | ".join(cells), n, r))
    upper = max(worst[s][5][0][0] for s in worst)
    print("\nworst from 700 Hz up over every count: %.2f dB; bound %.2f dB"
          % (upper, bound(upper, USUAL[5])))
    print("worst broadband offset over every count: %.2f dB" % max(worst[s][6][0][0] for s in worst))
    print("\nbounds rows, descending (from S: {40-80, 80-160, 160-320, 320-700}, below 40 Hz):")
    for s, b in reversed(table):
        # The smallest count's row holds below it too.
        print("  {%d, {{%.2f, %.2f, %.2f, %.2f}, %.2f}}," % (0 if s == table[0][0] else s, b[1], b[2], b[3], b[4],
                                                            b[0]))
    print("\nthe walk room's conversions that depart most in each part whose bound lies above the usual one, "
          "by range of counts with the same bounds (for the test command's rows):")
    starts = [t[0] for t in table] + [max(counts) + 1]
    for k, (first, b) in enumerate(table):
        for i in range(5):
            if b[i] <= USUAL[i]:
                continue
            best = None
            for key, parts in subs.items():
                sk = int(key[1])
                if key[0] != "walk" or not first <= sk < starts[k + 1] or key not in rows or rows[key][0] not in (0, 104):
                    continue
                if best is None or parts[i][0] > best[1][i][0]:
                    best = (key, parts)
            if best:
                key, parts = best
                print("  counts %d-%d, %s (bound %.2f): S=%s %s %s ch%s %.2f dB at %.1f Hz" %
                      (first, starts[k + 1] - 1, PARTS[i], b[i], key[1], key[2], key[3], key[4], parts[i][0],
                       parts[i][1]))
    print("\nthe count the fit kept, by section count (S: conversions fitted at S; the smaller counts that won, "
          "with how often):")
    for s in sorted(fitted):
        kept = fitted[s]
        smaller = {}
        for at in kept:
            if at != s:
                smaller[at] = smaller.get(at, 0) + 1
        print("  %d: %d of %d at %d%s" % (s, kept.count(s), len(kept), s,
              "; " + ", ".join("%d x%d" % (at, n) for at, n in sorted(smaller.items(), reverse=True))
              if smaller else ""))
    print("\nrefused by the check as built: %d" % len(refused))
    for line in refused[:40]:
        print("  " + line)
    print("\nnot converted or refused by their response error (no good conversions): %d" % len(bad))
    for line in bad[:20]:
        print("  " + line)


if __name__ == "__main__":
    main()
