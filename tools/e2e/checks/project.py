"""The saved project as plain values: a zlib-compressed boost XML archive (a file starting with
"<?xml" is plain XML), whose float vectors are a <size> element followed by the little-endian
32-bit floats in base64."""

import base64
import zlib
import xml.etree.ElementTree as ET

import numpy as np


class ProjectError(Exception):
    pass


def _vector(element):
    if element is None:
        return np.zeros(0, np.float32)
    size_element = element.find("size")
    size = int(size_element.text)
    if size == 0:
        return np.zeros(0, np.float32)
    values = np.frombuffer(base64.b64decode("".join((size_element.tail or "").split())), dtype="<f4")
    if len(values) != size:
        raise ProjectError("a vector of %d values holds %d" % (size, len(values)))
    return values


def _items(element):
    """The (key, value element) pairs of a serialised std::map."""
    if element is None:
        return []
    return [(int(item.find("first").text), item.find("second")) for item in element.findall("item")]


def _float(element, tag):
    return float(element.find(tag).text)


_JUCE_BASE64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def juce_base64(text):
    """The bytes of the application's base64 text: "<size>." then six bits per character, the
    bits counted from the least significant of the first byte on."""
    size_text, _, characters = (text or "").strip().partition(".")
    if not size_text.isdigit():
        raise ProjectError("a base64 text without its size: %r" % (text or "")[:20])
    value = 0
    for index, character in enumerate(characters):
        digit = _JUCE_BASE64.find(character)
        if digit < 0:
            raise ProjectError("a base64 text with the character %r" % character)
        value |= digit << (6 * index)
    size = int(size_text)
    if size * 8 > 6 * len(characters) + 6:
        raise ProjectError("a base64 text of %d bytes holds %d characters" % (size, len(characters)))
    return (value & ((1 << (8 * size)) - 1)).to_bytes(size, "little")


def fir_response(coefficients, frequencies, rate):
    """The sum of c[n] z^n, z = exp(-2j pi f / rate), at the frequencies (Hz): by an FFT where they are
    the uniform grid from 0 to rate / 2 the checks use and the coefficients fit its length (the same
    sums exactly), else term by term."""
    coefficients = np.asarray(coefficients, dtype=np.float64)
    frequencies = np.asarray(frequencies, dtype=np.float64)
    length = 2 * (len(frequencies) - 1)
    if 0 < len(coefficients) <= length and np.max(
            np.abs(frequencies - np.arange(len(frequencies)) * (rate / length))) <= 1e-9 * rate:
        return np.fft.rfft(coefficients, length)
    z = np.exp(-2j * np.pi * frequencies / rate)
    return np.polyval(coefficients[::-1], z) if len(coefficients) else np.zeros_like(z)


class Fiir:
    """A FIIR filter: FIR taps, and IIR sections (a1, a2, b0, b1) fed by the input delayed by the
    number of taps, all outputs added."""

    def __init__(self, taps, sections):
        self.taps = np.asarray(taps, dtype=np.float64)
        self.sections = np.asarray(sections, dtype=np.float64).reshape(-1, 4)

    @staticmethod
    def from_text(text):
        """The project's text form: base64 of the tap and section counts (32-bit little-endian),
        the taps and the sections' four coefficients as 32-bit floats. None for an empty text."""
        if not (text or "").strip():
            return None
        data = juce_base64(text)
        if len(data) < 8:
            raise ProjectError("a FIIR text of %d bytes" % len(data))
        taps, sections = np.frombuffer(data[:8], dtype="<u4")
        if 8 + 4 * (int(taps) + 4 * int(sections)) > len(data):
            raise ProjectError("a FIIR text of %d bytes for %d taps and %d sections" % (len(data), taps, sections))
        values = np.frombuffer(data[8:8 + 4 * (int(taps) + 4 * int(sections))], dtype="<f4").astype(np.float64)
        return Fiir(values[:taps], values[taps:])

    def frequency_response(self, frequencies, rate):
        """The complex response at the frequencies (Hz)."""
        z = np.exp(-2j * np.pi * np.asarray(frequencies, dtype=np.float64) / rate)
        response = fir_response(self.taps, frequencies, rate)
        iir = np.zeros_like(z)
        for a1, a2, b0, b1 in self.sections:
            if a1 == 0.0 and a2 == 0.0 and b0 == 0.0 and b1 == 0.0:
                continue
            iir += (b0 + b1 * z) / (1.0 + a1 * z + a2 * z * z)
        return response + z ** len(self.taps) * iir


class Target:
    def __init__(self, element):
        self.breakpoints = [(float(p.find("freq").text), float(p.find("gain").text))
                            for p in element.find("tgtBreakPoints").findall("item")]
        self.low_limit = _float(element, "lowLimitHz")
        self.high_limit = _float(element, "highLimitHz")
        self.hp_on = element.find("HPSlopeOn").text == "1"
        self.lp_on = element.find("LPSlopeOn").text == "1"
        self.f_hp = _float(element, "f_HP")
        self.f_lp = _float(element, "f_LP")
        self.hp_order = int(element.find("HPorder").text)
        self.lp_order = int(element.find("LPorder").text)


class Channel:
    """One loudspeaker channel: its name, flags, calibration results, target, filters and the
    responses measured at each position."""

    def __init__(self, number):
        self.number = number
        self.name = "channel %d" % (number + 1)
        self.subwoofer = False
        self.output = number
        self.gain_db = 0.0
        self.delay_ms = 0.0
        self.target = None
        self.filter_spectrum_db = {}  # rate: the mixed-phase FIIR's power response in dB (bins to fs/2)
        self.filter_impulse = {}      # rate: its impulse response
        self.min_phase_fir = {}       # rate: the minimum-phase FIR the mixed-phase one was made from
        self.mixed_phase_fir = {}     # rate: the mixed-phase FIR (minimum-phase x time correction) the FIIR models
        self.time_corr_fir = {}       # rate: the time-correction FIR (empty without one)
        self.excess_phase_zeros = 0   # how many excess-phase zeros the time-correction design found
        self.excess_phase_zero_list = []  # those zeros as (frequency in Hz, radius)
        self.fiir = {}                # rate: the mixed-phase FIIR (Fiir) the export sends
        self.min_phase_fiir = {}      # rate: the minimum-phase FIIR the export sends beside it
        self.avg_spectrum_db = np.zeros(0, np.float32)     # the positions' mean power spectrum (dB)
        self.avg_impulse = np.zeros(0, np.float32)         # the positions' mean aligned response
        self.avg_corrected_spectrum_db = np.zeros(0, np.float32)  # that mean through the filter (dB)
        self.avg_corrected_impulse = np.zeros(0, np.float32)      # the corrected responses' mean
        self.responses = []           # (position, impulse response, bulk delay in samples, normalisation gain)
        self.corrected = {}           # position: the quick-validation response (measured x filter), as aligned


class Project:
    def __init__(self, path):
        with open(path, "rb") as source:
            data = source.read()
        if not data.startswith(b"<?xml"):
            try:
                data = zlib.decompress(data)
            except zlib.error as error:
                raise ProjectError("%s is not a compressed project: %s" % (path, error))
        try:
            document = ET.fromstring(data).find("Document")
        except ET.ParseError as error:
            raise ProjectError("%s is not readable XML: %s" % (path, error))
        if document is None:
            raise ProjectError("%s holds no document" % path)
        self.sample_rate = int(document.find("srPlay").text)
        self.title = document.findtext("title") or ""
        self.channel_count = int(document.findtext("channels") or 0)
        self.filter_creation_date = document.findtext("filterCreationDate") or ""
        self.filter_creation_time = document.findtext("filterCreationTime") or ""
        rates = document.find("filterSampleRates")
        self.filter_sample_rates = [int(r.text) for r in rates.findall("item")] if rates is not None else []
        in_filter = document.find("gainDelayInFilter")
        self.gain_delay_in_filter = in_filter is not None and in_filter.text == "1"
        # A sound system the user configured freely: its subwoofer is levelled like the other channels.
        custom = document.find("customSystem")
        self.custom_system = custom is not None and custom.text == "1"
        self.channels = {}
        # The channel groups of the filter-design page (group: its channels), which the automatic
        # target gives common limits.
        config = document.find("channelconfig")
        self.groups = [[int(c.text) for c in group.findall("item")]
                       for _, group in _items(config.find("groups") if config is not None else None)]

        def channel(number):
            return self.channels.setdefault(number, Channel(number))

        for number, info in _items(document.find("chinfomap")):
            channel(number).name = info.find("name").text or channel(number).name
            channel(number).subwoofer = info.find("isSubwoofer").text == "1"
            if info.find("output") is not None:
                channel(number).output = int(info.find("output").text)
        for number, data_element in _items(document.find("chdata")):
            record = data_element.find("obj")
            channel(number).gain_db = _float(record, "gainCorrection_dB")
            channel(number).delay_ms = _float(record, "delayCorrection_ms")
            channel(number).avg_spectrum_db = _vector(record.find("avgSpectrum"))
            channel(number).avg_impulse = _vector(record.find("avgImpResp"))
            channel(number).avg_corrected_spectrum_db = _vector(record.find("avgQVSpectrum"))
            channel(number).avg_corrected_impulse = _vector(record.find("avgQVImpResp"))
        for number, target in _items(document.find("chtargets")):
            channel(number).target = Target(target)
        for number, filters in _items(document.find("chfilters")):
            for rate, per_rate in _items(filters.find("obj").find("filters")):
                record = per_rate.find("obj")
                channel(number).filter_spectrum_db[rate] = _vector(record.find("mixedPhaseFIIRSpectrum"))
                channel(number).filter_impulse[rate] = _vector(record.find("mixedPhaseFIIRImpResponse"))
                channel(number).min_phase_fir[rate] = _vector(record.find("minPhaseFIR"))
                channel(number).mixed_phase_fir[rate] = _vector(record.find("mixedPhaseFIR"))
                channel(number).time_corr_fir[rate] = _vector(record.find("timeCorrFIR"))
                fiir = Fiir.from_text(record.findtext("mixedPhaseFIIR"))
                if fiir is not None:
                    channel(number).fiir[rate] = fiir
                min_phase = Fiir.from_text(record.findtext("minPhaseFIIR"))
                if min_phase is not None:
                    channel(number).min_phase_fiir[rate] = min_phase
            server_input = filters.find("obj").find("serverInputData")
            zeros = server_input.find("excessPhaseZeros/count") if server_input is not None else None
            channel(number).excess_phase_zeros = int(zeros.text) if zeros is not None else 0
            if zeros is not None and server_input.find("sampleRate") is not None:
                nyquist = int(server_input.find("sampleRate").text) / 2.0
                channel(number).excess_phase_zero_list = [
                    (_float(item, "normAngle") * nyquist, _float(item, "radius"))
                    for item in server_input.find("excessPhaseZeros").findall("item")]
        for position, measurement in _items(document.find("measurements")):
            for number, record in _items(measurement.find("obj").find("channels")):
                channel(number).responses.append((position, _vector(record.find("impresp")).astype(np.float64),
                                                  int(record.find("delay").text), _float(record, "gain")))
                channel(number).corrected[position] = _vector(record.find("qvimpresp")).astype(np.float64)
