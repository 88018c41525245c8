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
        self.gain_db = 0.0
        self.delay_ms = 0.0
        self.target = None
        self.filter_spectrum_db = {}  # rate: the mixed-phase FIIR's power response in dB (bins to fs/2)
        self.filter_impulse = {}      # rate: its impulse response
        self.min_phase_fir = {}       # rate: the minimum-phase FIR the mixed-phase one was made from
        self.time_corr_fir = {}       # rate: the time-correction FIR (empty without one)
        self.excess_phase_zeros = 0   # how many excess-phase zeros the time-correction design found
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
        self.channels = {}

        def channel(number):
            return self.channels.setdefault(number, Channel(number))

        for number, info in _items(document.find("chinfomap")):
            channel(number).name = info.find("name").text or channel(number).name
            channel(number).subwoofer = info.find("isSubwoofer").text == "1"
        for number, data_element in _items(document.find("chdata")):
            record = data_element.find("obj")
            channel(number).gain_db = _float(record, "gainCorrection_dB")
            channel(number).delay_ms = _float(record, "delayCorrection_ms")
        for number, target in _items(document.find("chtargets")):
            channel(number).target = Target(target)
        for number, filters in _items(document.find("chfilters")):
            for rate, per_rate in _items(filters.find("obj").find("filters")):
                record = per_rate.find("obj")
                channel(number).filter_spectrum_db[rate] = _vector(record.find("mixedPhaseFIIRSpectrum"))
                channel(number).filter_impulse[rate] = _vector(record.find("mixedPhaseFIIRImpResponse"))
                channel(number).min_phase_fir[rate] = _vector(record.find("minPhaseFIR"))
                channel(number).time_corr_fir[rate] = _vector(record.find("timeCorrFIR"))
            zeros = filters.find("obj").find("serverInputData/excessPhaseZeros/count")
            channel(number).excess_phase_zeros = int(zeros.text) if zeros is not None else 0
        for position, measurement in _items(document.find("measurements")):
            for number, record in _items(measurement.find("obj").find("channels")):
                channel(number).responses.append((position, _vector(record.find("impresp")).astype(np.float64),
                                                  int(record.find("delay").text), _float(record, "gain")))
                channel(number).corrected[position] = _vector(record.find("qvimpresp")).astype(np.float64)
