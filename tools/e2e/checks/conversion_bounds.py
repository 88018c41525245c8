"""The application's bounds on a FIIR conversion's departure from its FIR, read from its sources at run
time, so that the walk holds each stored conversion to the bounds the application itself applied.

The table by section count is the descending one of calibration-tool/src/dsp/toolbox/
FiirResponseCheckBounds.cpp (the first row at or below the count holds: four octaves from 40 to 700 Hz,
then below 40 Hz); the bound from 700 Hz up, the octaves' edges and the floor under the FIR's loudest
band and the count from which a device has sections to spare are the constants of FiirResponseCheck.h
and FiirResponseCheckBounds.h. Anything they hold that
does not read as such raises BoundsUnreadable with a sentence naming the file and what is missing."""

import functools
import os
import re

TOOLBOX = os.path.join("calibration-tool", "src", "dsp", "toolbox")
TABLE_FILE = os.path.join(TOOLBOX, "FiirResponseCheckBounds.cpp")
CONSTANT_FILES = (os.path.join(TOOLBOX, "FiirResponseCheck.h"), os.path.join(TOOLBOX, "FiirResponseCheckBounds.h"))
# Far more than the table will ever hold; a source beyond it is not the one meant.
LARGEST_SOURCE_BYTES = 1 << 20

_NUMBER = r"[-+]?\d+(?:\.\d*)?(?:[eE][-+]?\d+)?"
_TABLE = re.compile(r"rows\[\]\s*=\s*\{(.*?)\};", re.S)
_ROW = re.compile(r"\{\s*(\d+)\s*,\s*\{\s*\{([^{}]*)\}\s*,\s*(%s)\s*\}\s*\}" % _NUMBER)
_SCALAR = re.compile(r"inline\s+constexpr\s+(?:double|int)\s+(\w+)\s*=\s*([^;]+);")
_ARRAY = re.compile(r"inline\s+constexpr\s+std::array<double,[^>]*>\s+(\w+)\s*\{([^}]*)\};")


class BoundsUnreadable(ValueError):
    """The sources do not hold the bounds as the walk reads them; str() is the sentence to report."""


class ConversionBounds:
    """The bounds by section count and the bands they hold in: regions(count) gives, per band from the
    lowest up, (lowest Hz, highest Hz, largest departure in dB)."""

    def __init__(self, rows, edges_hz, band_highest_hz, upper_band_db, floor_below_loudest_db, sections_to_spare,
                 where):
        self.rows = rows                      # [(sections, [dB per octave], dB below the lowest edge)], descending
        self.edges_hz = edges_hz              # the octaves' edges, from the band's lowest to the upper band's
        self.band_highest_hz = band_highest_hz
        self.upper_band_db = upper_band_db
        self.floor_below_loudest_db = floor_below_loudest_db
        self.sections_to_spare = sections_to_spare  # from this count on, no conversion carries a remark
        self.where = where

    def row(self, sections):
        """The row that holds at this count: the first at or below it, else the last."""
        for row in self.rows:
            if sections >= row[0]:
                return row
        return self.rows[-1]

    def regions(self, sections):
        _, octaves, bass = self.row(sections)
        regions = [(0.0, self.edges_hz[0], bass)]
        regions += [(low, high, bound) for low, high, bound in zip(self.edges_hz, self.edges_hz[1:], octaves)]
        return regions + [(self.edges_hz[-1], self.band_highest_hz, self.upper_band_db)]


def _source(root, relative):
    path = os.path.join(root, relative)
    try:
        if os.path.getsize(path) > LARGEST_SOURCE_BYTES:
            raise BoundsUnreadable("%s is over %d bytes, not the source of the conversion check's bounds"
                                   % (path, LARGEST_SOURCE_BYTES))
        with open(path, encoding="utf-8") as source:
            return source.read()
    except (OSError, UnicodeDecodeError) as error:
        raise BoundsUnreadable("the conversion check's bounds cannot be read from %s: %s" % (path, error))


def _constants(texts):
    """The named constants of the sources, each resolved to a float (or a list for an array): a value
    may name an earlier constant, as fiirUpperBandLimitDb = fiirBandToleranceDb does."""
    raw = {}
    for text in texts:
        raw.update({name: ("scalar", value.strip()) for name, value in _SCALAR.findall(text)})
        raw.update({name: ("array", value) for name, value in _ARRAY.findall(text)})

    def value_of(token, seen=()):
        token = token.strip()
        if re.fullmatch(_NUMBER, token):
            return float(token)
        if token in raw and token not in seen and raw[token][0] == "scalar":
            return value_of(raw[token][1], seen + (token,))
        raise BoundsUnreadable("the conversion check's constant %r is not a number or the name of one" % token)

    return raw, value_of


def read(root, table_text=None):
    """The bounds as the sources under root hold them (table_text in place of the table's file, for a
    test). Raises BoundsUnreadable."""
    table_path = os.path.join(root, TABLE_FILE)
    text = table_text if table_text is not None else _source(root, TABLE_FILE)
    texts = [_source(root, relative) for relative in CONSTANT_FILES]
    raw, value_of = _constants(texts)

    def constant(name):
        if name not in raw:
            raise BoundsUnreadable("%s defines no %s, which the walk's conversion check reads"
                                   % (" or ".join(os.path.join(root, f) for f in CONSTANT_FILES), name))
        kind, value = raw[name]
        return [value_of(v) for v in value.split(",")] if kind == "array" else value_of(value)

    edges = constant("fiirLowOctaveEdgesHz")
    table = _TABLE.search(text)
    if table is None:
        raise BoundsUnreadable("%s holds no table \"rows[] = {...};\" of the conversion check's bounds by section "
                               "count" % table_path)
    body = re.sub(r"//[^\n]*", "", table.group(1))
    rows = []
    for match in _ROW.finditer(body):
        octaves = [float(v) for v in match.group(2).split(",") if v.strip()]
        if len(octaves) != len(edges) - 1:
            raise BoundsUnreadable("%s's row for %s sections holds %d octave bounds, not one per octave of "
                                   "fiirLowOctaveEdgesHz (%d)" % (table_path, match.group(1), len(octaves),
                                                                  len(edges) - 1))
        rows.append((int(match.group(1)), octaves, float(match.group(3))))
    left = _ROW.sub("", body).replace(",", "").strip()
    if left or not rows:
        raise BoundsUnreadable("%s's table of the conversion check's bounds holds %s where rows "
                               "\"{sections, {{octave bounds}, bound below 40 Hz}}\" are read"
                               % (table_path, repr(left[:60]) if left else "no row"))
    counts = [row[0] for row in rows]
    if counts != sorted(counts, reverse=True) or len(set(counts)) != len(counts) or counts[-1] != 0:
        raise BoundsUnreadable("%s's rows of the conversion check's bounds are for %s sections, not descending to 0"
                               % (table_path, ", ".join(map(str, counts))))
    if any(not bound > 0.0 for row in rows for bound in row[1] + [row[2]]):
        raise BoundsUnreadable("%s holds a bound of the conversion check that is not above 0 dB" % table_path)
    return ConversionBounds(rows, edges, constant("fiirBandHighestHz"), constant("fiirUpperBandLimitDb"),
                            constant("fiirBandFloorBelowLoudestDb"), int(constant("fiirSectionsToSpare")), table_path)


@functools.lru_cache(maxsize=1)
def from_sources():
    """The bounds of the source tree these checks belong to, read once. Raises BoundsUnreadable."""
    return read(os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))))
