"""The filter-set document the export sent, every element and attribute of it, against the saved
project, or where the writer makes a value by a rule, against that rule computed here from what the
project holds:

- the root "Ovrin" with its namespace; "Mera" with the project's channel count, its filters' creation
  date and time as stored, the project's title (and the file name made of it) and the fixed texts;
- one "Channel" per channel with filters: its name, its number (the device's channel index plus
  one: the channel's output counted from the project's lowest output, plus the export's first
  channel number), its gain and delay as "%g" texts of the project's, its subwoofer flag, its
  crossover frequency (the averaged corrected spectrum smoothed over half an octave, walked from the
  target's first breakpoint down, a subwoofer's from its last one up, to where it lies 3 dB below the
  breakpoint's level; none when the walk reaches the target's limit first) and its largest filter
  gain (the largest value of the stored filter spectra of the exported rates, never below 0);
- per exported rate of the project, in the project's order, the mixed-phase coefficient set and then
  the minimum-phase one: topology, rate and flag, the taps and sections as the project holds them
  (the "%.9g" texts give back each 32-bit float exactly), and the "Extra" text: the high-frequency
  gain and latency the writer's estimate finds in the taps (`estimate_gain_delay`), or the
  sub-sampling ratio for a set designed at half or a quarter of its rate.

The devices keep the name, gain, delay, largest filter gain, subwoofer flag and crossover frequency
with each filter, the latency of the "Extra" text as the filter's extra delay, and show the project's
name and technology; a wrong value anywhere here reaches a device unseen by the checks of what it
received otherwise.
"""

import re
import xml.etree.ElementTree as ET

import numpy as np

from . import response

ROOT_NAME = "Ovrin"
MERA_ATTRIBUTES = ("ChannelCount", "CreationDate", "CreationTime", "FileName", "NumberRepresentation",
                   "ProjectName", "Technology", "Creator", "CreatorVersion")
FIXED_MERA = {"NumberRepresentation": "FloatingPoint", "Technology": "Velumo", "Creator": "MOBK_Halvex",
              "CreatorVersion": "1.2.5.8538"}
CHANNEL_ATTRIBUTES = ("Name", "Number", "GaindB", "Delayms", "Subwoofer", "xoverFreq", "MaxFilterGaindB")
COEFFICIENT_ATTRIBUTES = ("Topology", "Fs", "MinPhase")

ESTIMATE_LENGTH = 65536
LEVEL_BINS = (15565, 17203)    # 0.2375 to 0.2625 of the rate
SUM_BINS = (13004, 20643)      # 0.198 to 0.315 of the rate
SEARCH_RADIUS = 10
CROSSOVER_DROP_DB = 3.0
CROSSOVER_SMOOTHING_OCTAVES = 0.5
# The estimate's gain in the writer's single-precision transform against the double-precision one
# here (relative); its latency is a whole tap and must match.
ESTIMATE_GAIN_TOLERANCE = 1e-4
# A crossover found a bin or two away where the smoothed response crosses the 3 dB drop within the
# writer's single precision.
CROSSOVER_TOLERANCE_HZ = 2
CROSSOVER_DROP_TOLERANCE_DB = 0.02


def general(value, digits=6):
    """The "%g" text of a 32-bit float (the writer formats the float's value)."""
    return "%.*g" % (digits, float(np.float32(value)))


def design_rate(rate):
    while rate > 96000:
        rate //= 2
    return rate


class Unreadable(ValueError):
    """A value of the document that is not what its field holds (a number list's token that is not a
    number, a crossover frequency that is not a whole number of Hz)."""


def number_list(text):
    """The numbers of a "[a b c ]" list as the device's reader splits it (at "[", "]" and blanks).
    Raises Unreadable, naming the first token that is no finite 32-bit float."""
    tokens = [t for t in re.split(r"[\[\] ]", text or "") if t]
    values = []
    for token in tokens:
        try:
            value = float(token)
        except ValueError:
            raise Unreadable("%r is not a number" % token)
        with np.errstate(over="ignore"):
            single = float(np.float32(value))
        if not np.isfinite(single):
            raise Unreadable("%r is not a finite 32-bit float" % token)
        values.append(single)
    return np.array(values, dtype=np.float64)


def whole_number(text):
    """The value of a decimal integer text as the device's reader takes it (digits, an optional
    sign); None for anything else."""
    return int(text) if text is not None and re.fullmatch(r"[+-]?\d+", text) else None


_estimates = {}


def estimate_gain_delay(taps):
    """The estimate below, once per distinct tap list (a document repeats its sets' taps)."""
    taps = np.asarray(taps, dtype=np.float64)
    key = taps.tobytes()
    if key not in _estimates:
        if len(_estimates) > 64:
            _estimates.clear()
        _estimates[key] = _estimate_gain_delay(taps)
    return _estimates[key]


def _estimate_gain_delay(taps):
    """(gain, latency) the writer's estimate finds in FIR taps: the mean magnitude a of the taps'
    65536-point transform around a quarter of the rate; then, for each tap within 10 of the largest,
    a added to and taken from it, the magnitude sum over 0.198 to 0.315 of the rate of each; the tap
    and sign of the largest sum (the first on ties, plus before minus) give latency and gain +-a.
    (0, 0) for fewer than 5 taps."""
    if not 5 <= len(taps) <= 2000000:
        return 0.0, 0
    copied = taps[:ESTIMATE_LENGTH]
    spectrum = np.fft.rfft(copied, ESTIMATE_LENGTH)
    a = float(np.mean(np.abs(spectrum[LEVEL_BINS[0]:LEVEL_BINS[1] + 1])))
    peak = int(np.argmax(np.abs(copied)))
    trials = np.arange(max(peak - SEARCH_RADIUS, 0), min(peak + SEARCH_RADIUS, ESTIMATE_LENGTH // 2) + 1)
    k = np.arange(SUM_BINS[0], SUM_BINS[1] + 1)
    term = a * np.exp(-2j * np.pi * np.outer(trials, k) / ESTIMATE_LENGTH)
    plus = np.sum(np.abs(spectrum[k] + term), axis=1)
    minus = np.sum(np.abs(spectrum[k] - term), axis=1)
    best, sign, delay = 0.0, 0, peak
    for t, i in enumerate(trials):
        if plus[t] > best and plus[t] > minus[t]:
            sign, delay, best = 1, int(i), plus[t]
        elif minus[t] > best:
            sign, delay, best = -1, int(i), minus[t]
    return sign * a, delay


def crossover_hz(channel, rate):
    """The crossover frequency (an integer, Hz) the writer finds on the channel's averaged corrected
    spectrum, with the smoothed spectrum (for the sentences); None when the walk reaches the target's
    limit or the spectrum's end first."""
    spectrum = np.asarray(channel.avg_corrected_spectrum_db, dtype=np.float64)
    target = channel.target
    if target is None or not target.breakpoints or len(spectrum) < 2:
        return None, None
    smoothed = response.octave_smooth(spectrum, CROSSOVER_SMOOTHING_OCTAVES)
    bin_hz = rate / 2.0 / (len(smoothed) - 1)
    start_hz, level = target.breakpoints[-1] if channel.subwoofer else target.breakpoints[0]
    i = int(np.clip(np.round(start_hz / bin_hz), 0, len(smoothed) - 1))
    step = 1 if channel.subwoofer else -1
    while 0 <= i < len(smoothed):
        frequency = i * bin_hz
        beyond = frequency >= np.trunc(target.high_limit) if channel.subwoofer else frequency <= np.trunc(target.low_limit)
        if beyond:
            return None, smoothed
        if level - smoothed[i] >= CROSSOVER_DROP_DB:
            return int(round(frequency)), smoothed
        i += step
    return None, smoothed


def read(path):
    """The document's root element; raises ValueError when it is not readable XML."""
    try:
        with open(path, "rb") as source:
            text = source.read()
        declaration = text.lstrip().split(b"?>", 1)[0]
        if not declaration.startswith(b"<?xml") or not re.search(rb"encoding=[\"']UTF-8[\"']", declaration, re.I):
            raise ValueError("%s does not begin with an XML declaration naming UTF-8" % path)
        return ET.fromstring(text)
    except (OSError, ET.ParseError) as error:
        raise ValueError("the filter-set document %s cannot be read: %s" % (path, error))


def _local(tag):
    return tag.split("}", 1)[-1]


class _Holder:
    """Collects the comparisons: each difference one sentence."""

    def __init__(self):
        self.failures = []
        self.compared = 0

    def same(self, where, got, expected):
        self.compared += 1
        if got != expected:
            self.failures.append("the filter-set document's %s is %r, the project's is %r" % (where, got, expected))
            return False
        return True

    def attributes(self, where, element, names):
        got = [name for name in element.attrib if not name.startswith("{") and name != "xmlns"]
        expected = [name for name in names if name in element.attrib]
        self.same("%s attribute names" % where, got, expected)


def _first(values, count=1):
    """The first count values as the writer prints them ("%.9g")."""
    return "[%s]" % " ".join("%.9g" % v for v in list(values)[:count])


def largest_filter_gain_db(spectra):
    """The writer's largest filter gain of a channel: the largest value of its filters' dB spectra,
    never below 0 (0 without any)."""
    return max([0.0] + [float(np.max(s)) for s in spectra if len(s)])


def _largest_gain(holder, where, got, channel, rates):
    spectra = [channel.filter_spectrum_db.get(design_rate(r), []) for r in rates]
    expected = general(largest_filter_gain_db(spectra))
    holder.compared += 1
    if got == expected:
        return
    deepest = max([0.0] + [float(np.max(np.abs(s))) for s in spectra if len(s)])
    named = (" (the largest magnitude of its filter spectra: its deepest cut, %s dB, counted as a gain)"
             % general(-deepest) if got == general(deepest) and deepest > largest_filter_gain_db(spectra) else "")
    holder.failures.append("the filter-set document's %s MaxFilterGaindB is %r, where the largest gain of its "
                           "stored filter spectra, never below 0, gives %r%s" % (where, got, expected, named))


def _coefficient_sets(holder, where, element, channel, project, rate_list):
    sets = [child for child in element if _local(child.tag) == "Coefficients"]
    expected = []
    for rate in rate_list:
        design = design_rate(rate)
        for flag, filters in ((0, channel.fiir), (1, channel.min_phase_fiir)):
            if design in filters:
                expected.append((rate, flag, design, filters[design]))
    holder.same("%s coefficient sets (rate, minimum phase)" % where,
                [(s.get("Fs"), s.get("MinPhase")) for s in sets], [(str(r), str(f)) for r, f, _, _ in expected])
    for coefficients, (rate, flag, design, fiir) in zip(sets, expected):
        at = "%s set at %d Hz%s" % (where, rate, " (minimum phase)" if flag else "")
        holder.attributes(at, coefficients, COEFFICIENT_ATTRIBUTES)
        holder.same("%s topology" % at, coefficients.get("Topology"), "FIIR")
        holder.same("%s child elements" % at, [_local(c.tag) for c in coefficients], ["Extra", "FIR", "IIR"])
        extra = coefficients.findtext("Extra")
        if rate != design and design in (96000, 88200):
            holder.same("%s Extra" % at, extra, "SubSampled=%d;" % (rate // design))
        else:
            gain, delay = estimate_gain_delay(fiir.taps)
            match = re.fullmatch(r"Gain=(-?\d+\.\d{6});Delay=(\d+)", extra or "")
            holder.compared += 1
            if match is None:
                holder.failures.append("the filter-set document's %s Extra is %r, not \"Gain=%%f;Delay=%%u\""
                                       % (at, extra))
            elif (abs(float(match.group(1)) - gain) > ESTIMATE_GAIN_TOLERANCE * max(abs(gain), 1e-3)
                  or int(match.group(2)) != delay):
                holder.failures.append("the filter-set document's %s Extra is %r, where the gain and latency "
                                       "estimate of its taps gives Gain=%.6f;Delay=%d (the devices take the "
                                       "latency as the filter's extra delay)" % (at, extra, gain, delay))
        fir = coefficients.find("FIR")
        if fir is not None:
            holder.attributes("%s FIR" % at, fir, ("NbrOfTaps",))
            holder.same("%s NbrOfTaps" % at, fir.get("NbrOfTaps"), str(len(fiir.taps)))
            holder.compared += 1
            try:
                taps = number_list(fir.findtext("taps"))
            except Unreadable as error:
                holder.failures.append("the filter-set document's %s taps cannot be read: %s (the project's FIIR "
                                       "holds %d taps, the first %s)" % (at, error, len(fiir.taps),
                                                                         _first(fiir.taps)))
                taps = None
            if taps is not None and (len(taps) != len(fiir.taps) or not np.array_equal(taps, fiir.taps)):
                differ = np.flatnonzero(taps[:len(fiir.taps)] != fiir.taps[:len(taps)])
                holder.failures.append("the filter-set document's %s holds %d taps, the project's FIIR %d%s"
                                       % (at, len(taps), len(fiir.taps),
                                          ", first apart at tap %d" % differ[0] if len(differ) else ""))
        iir = coefficients.find("IIR")
        if iir is not None:
            holder.attributes("%s IIR" % at, iir, ("NbrOfSections",))
            holder.same("%s NbrOfSections" % at, iir.get("NbrOfSections"), str(len(fiir.sections)))
            holder.compared += 1
            texts = [s.text for s in iir if _local(s.tag) == "section"]
            if len(texts) != len(fiir.sections):
                holder.failures.append("the filter-set document's %s holds %d IIR sections, the project's FIIR %d"
                                       % (at, len(texts), len(fiir.sections)))
            for k, (section_text, own) in enumerate(zip(texts, fiir.sections)):
                try:
                    section = number_list(section_text)
                except Unreadable as error:
                    holder.failures.append("the filter-set document's %s IIR sections cannot be read: section "
                                           "%d: %s (the project's is %s)" % (at, k + 1, error, _first(own, 4)))
                    break
                if len(section) != 4 or not np.array_equal(section, own):
                    holder.failures.append("the filter-set document's %s IIR sections differ from the "
                                           "project's: section %d is %r, the project's is %s"
                                           % (at, k + 1, section_text, _first(own, 4)))
                    break


def check(path, project, first_channel_number=0, title=None):
    """Returns (lines, failures): the document at path against the project. title: the project's title
    when the export was made (None when the saved project's title is not the one it had then: only the
    file name is then held to the project name)."""
    try:
        root = read(path)
    except ValueError as error:
        return [], [str(error)]
    holder = _Holder()
    holder.compared += 1
    if not (root.tag.startswith("{") or root.get("xmlns")):
        holder.failures.append("the filter-set document's root names no namespace")
    # The root's namespace is every element's default one; the device's reader compares plain names.
    for element in root.iter():
        element.tag = _local(element.tag)
    holder.same("root element", root.tag, ROOT_NAME)
    meras = [child for child in root if _local(child.tag) == "Mera"]
    if len(meras) != 1 or len(root) != 1:
        return [], holder.failures + ["the filter-set document's root holds %s, not one \"Mera\""
                                      % [_local(c.tag) for c in root]]
    mera = meras[0]
    holder.attributes("Mera", mera, MERA_ATTRIBUTES)
    holder.same("ChannelCount", mera.get("ChannelCount"), str(project.channel_count))
    holder.same("CreationDate", mera.get("CreationDate"), project.filter_creation_date)
    holder.same("CreationTime", mera.get("CreationTime"), project.filter_creation_time)
    name = mera.get("ProjectName")
    if title is not None:
        holder.same("ProjectName", name, title)
    holder.same("FileName", mera.get("FileName"), "%s.filter" % name)
    for key, value in FIXED_MERA.items():
        holder.same(key, mera.get(key), value)

    rate = project.sample_rate
    exported = [n for n in sorted(project.channels) if project.channels[n].fiir or project.channels[n].min_phase_fiir]
    channels = [child for child in mera]
    holder.same("channels", [_local(c.tag) for c in channels], ["Channel"] * len(exported))
    lowest = min([666] + [project.channels[n].output for n in range(project.channel_count) if n in project.channels])
    crossovers = []
    for element, number in zip(channels, exported):
        channel = project.channels[number]
        where = "channel %d (%s)" % (number + 1, channel.name)
        holder.attributes(where, element, CHANNEL_ATTRIBUTES)
        holder.same("%s Name" % where, element.get("Name"), channel.name)
        holder.same("%s Number" % where, element.get("Number"),
                    str(channel.output + first_channel_number + 1 - lowest))
        in_filter = project.gain_delay_in_filter
        holder.same("%s GaindB" % where, element.get("GaindB"), "0" if in_filter else general(channel.gain_db))
        holder.same("%s Delayms" % where, element.get("Delayms"), "0" if in_filter else general(channel.delay_ms))
        holder.same("%s Subwoofer" % where, element.get("Subwoofer"), "1" if channel.subwoofer else "0")
        expected, smoothed = crossover_hz(channel, rate)
        got = element.get("xoverFreq")
        holder.compared += 1
        crossovers.append("%s %s Hz (the rule %s)" % (channel.name, got or "none", expected or "none"))
        if got is None or expected is None:
            if got != (None if expected is None else str(expected)):
                holder.failures.append("the filter-set document gives %s %s, where its averaged corrected "
                                       "response, smoothed over half an octave, gives %s" % (
                                           where, "the crossover frequency %s Hz" % got if got else "no crossover",
                                           "%d Hz" % expected if expected else "none before the target's limit"))
        elif whole_number(got) is None:
            holder.failures.append("the filter-set document gives %s the crossover frequency %r, not a whole "
                                   "number of Hz; its averaged corrected response, smoothed over half an octave, "
                                   "gives %d Hz" % (where, got, expected))
        elif abs(whole_number(got) - expected) > CROSSOVER_TOLERANCE_HZ:
            points = channel.target.breakpoints
            breakpoint_level = (points[-1] if channel.subwoofer else points[0])[1]
            index = int(round(whole_number(got) / (rate / 2.0 / (len(smoothed) - 1))))
            drop = breakpoint_level - smoothed[index] if 0 <= index < len(smoothed) else float("nan")
            if not abs(drop - CROSSOVER_DROP_DB) <= CROSSOVER_DROP_TOLERANCE_DB:
                holder.failures.append("the filter-set document gives %s the crossover frequency %s Hz, where its "
                                       "averaged corrected response, smoothed over half an octave, first lies %.0f dB "
                                       "below the target's breakpoint at %d Hz (%.2f dB below at %s Hz)"
                                       % (where, got, CROSSOVER_DROP_DB, expected, drop, got))
        _largest_gain(holder, where, element.get("MaxFilterGaindB"), channel, project.filter_sample_rates)
        _coefficient_sets(holder, where, element, channel, project, project.filter_sample_rates)
    lines = ["%d values compared, %d apart; %s channels, rates %s; crossovers: %s"
             % (holder.compared, len(holder.failures), len(exported),
                ", ".join(str(r) for r in project.filter_sample_rates), ", ".join(crossovers))]
    return lines, holder.failures
