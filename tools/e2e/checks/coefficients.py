"""Filter coefficients as they travel: 32-bit floats from the project's FIIR through the filter-set
document (9 significant digits, which give the float back) and both device generations' wire
formats. A simulator's record prints each received float with 9 significant digits too: read back
as a double, such a number lies up to half a unit of its ninth digit off the float the device holds,
and a section whose pole lies close to z = 1 (a low corner at a high rate) turns that into a
response error: the subwoofer's 96 kHz filter of the 5.1 room of seed 2 moved 0.066 dB at 24 Hz.
So the checks read the record's coefficients as the floats they stand for (`as_received`), hold the
FIIR a device was sent as it is to the project's FIIR coefficient for coefficient (`difference`),
and state apart what rounding the design's coefficients to floats can cost (`rounding_loss_db`)."""

import numpy as np

from . import response

# A first-order bound this large says the rounding can cancel the response where it lies.
LOSS_LIMIT_DB = 30.0


def as_received(values):
    """The record's numbers as the 32-bit floats the device holds, in double precision."""
    return np.asarray(np.asarray(values, dtype=np.float64).astype(np.float32), dtype=np.float64)


def _sections_in_use(fiir):
    """The FIIR's sections without the all-zero ones at the end (a device of more sections than the
    filter runs those as nothing)."""
    sections = np.asarray(fiir.sections, dtype=np.float64).reshape(-1, 4)
    used = len(sections)
    while used > 0 and not np.any(sections[used - 1]):
        used -= 1
    return sections[:used]


def difference(received, expected):
    """None when the received FIIR holds the expected one's taps and sections as the same 32-bit
    floats (all-zero sections at the end aside); else a phrase saying how they differ ("29 sections
    in use where its filter has 30", "2 of 2120 coefficients other than its filter's, the largest tap
    18 by +1e-04")."""
    received_taps, expected_taps = len(received.taps), len(expected.taps)
    received_sections, expected_sections = _sections_in_use(received), _sections_in_use(expected)
    if received_taps != expected_taps:
        return "%d taps where its filter has %d" % (received_taps, expected_taps)
    if len(received_sections) != len(expected_sections):
        return "%d sections in use where its filter has %d" % (len(received_sections), len(expected_sections))
    got = as_received(np.concatenate([received.taps, received_sections.ravel()]))
    wanted = as_received(np.concatenate([expected.taps, expected_sections.ravel()]))
    differing = np.flatnonzero(got != wanted)
    if len(differing) == 0:
        return None
    worst = int(differing[np.argmax(np.abs(got[differing] - wanted[differing]))])
    if worst < expected_taps:
        where = "tap %d" % (worst + 1)
    else:
        section, index = divmod(worst - expected_taps, 4)
        where = "section %d's %s" % (section + 1, ("a1", "a2", "b0", "b1")[index])
    return "%d of %d coefficients other than its filter's, the largest %s by %+.3g" % (
        len(differing), len(got), where, got[worst] - wanted[worst])


def _half_unit(values):
    """Half a unit in the last place of each value as a 32-bit float: the most rounding moves it."""
    return np.spacing(np.abs(np.asarray(values, dtype=np.float64).astype(np.float32))).astype(np.float64) / 2.0


def rounding_loss_db(fiir, frequencies, rate, band):
    """(dB, Hz): the most that rounding each of the FIIR's coefficients by up to half a unit in the
    last place of a 32-bit float can move its 1/6-octave smoothed level within the band (first
    order: each coefficient's rounding times the response's sensitivity to it, all in the worst
    direction), and where (LOSS_LIMIT_DB where it can cancel it). What the design loses by storing
    its double-precision coefficients as floats, which the document and the devices carry as they
    are."""
    z = np.exp(-2j * np.pi * np.asarray(frequencies, dtype=np.float64) / rate)
    response_values = fiir.frequency_response(frequencies, rate)
    bound = np.full(len(z), float(np.sum(_half_unit(fiir.taps))))
    for (a1, a2, b0, b1), (ra1, ra2, rb0, rb1) in zip(fiir.sections, _half_unit(fiir.sections)):
        if a1 == 0.0 and a2 == 0.0 and b0 == 0.0 and b1 == 0.0:
            continue
        denominator = 1.0 + a1 * z + a2 * z * z
        section = (b0 + b1 * z) / denominator
        bound += np.abs(1.0 / denominator) * (ra1 * np.abs(section * z) + ra2 * np.abs(section * z * z) + rb0
                                              + rb1)
    power = response.octave_smooth(np.abs(response_values) ** 2, 1.0 / 6.0)
    change = response.octave_smooth(2.0 * np.abs(response_values) * bound + bound ** 2, 1.0 / 6.0)
    ratio = change / np.maximum(power, 1e-30)
    loss_db = np.maximum(10.0 * np.log10(1.0 + ratio),
                         -10.0 * np.log10(np.maximum(1.0 - ratio, 10.0 ** (-LOSS_LIMIT_DB / 10.0))))
    inside = np.flatnonzero(band)
    worst = inside[int(np.argmax(loss_db[inside]))]
    return float(loss_db[worst]), float(frequencies[worst])
