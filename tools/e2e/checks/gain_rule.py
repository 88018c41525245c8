"""The gains the design stored against the gain calibration's own rule, read by the checks' own code
from the project's inputs to it: every channel's quick-validation response at the main position (its
take through its new filter), the take's normalisation gain and the channel's target.

Each channel's level is its response's power, smoothed over half an octave, against its target's,
averaged over the channel's own band (geometry.target_gain_band: the target's limits narrowed by a
third of an octave each when wide, at most 10 kHz, 250 Hz for a subwoofer), plus its normalisation
gain. Every channel is brought to the level of the quietest, none raised above 0 dB nor lowered past
-40 dB; in a system of three channels or more of the application's layouts the last subwoofer then
plays SUBWOOFER_LIFT_DB louder, and every channel comes down by what that lift took above 0 dB.

The room-based checks cannot see a subwoofer's band read in the wrong place: outside its target's
limits a target follows the response it is read against, so a band an octave too high averages the
same corrected level as the right one with 0 dB mixed in. This check holds the stored gains to the
rule within TOLERANCE_DB; the room's checks hold the takes and filters the rule reads.
"""

import numpy as np

from . import geometry

# The walk's design follows the rule within 0.002 dB (its spectra in single precision); a subwoofer's
# band read an octave too high moves its gain by some 0.3 dB.
TOLERANCE_DB = 0.02
LOWEST_GAIN_DB = -40.0


def rule_gains(project):
    """Every channel's gain in dB as the rule makes it from the project's main-position responses.
    Raises ValueError when a channel lacks what the rule reads."""
    rate = project.sample_rate
    raw = {}
    for number in sorted(project.channels):
        channel = project.channels[number]
        take = next((r for r in channel.responses if r[0] == 0), None)
        response = channel.corrected.get(0)
        if take is None or response is None or len(response) == 0 or channel.target is None:
            raise ValueError("%s has no take, corrected response or target at the main position to calibrate"
                             % channel.name)
        if not take[3] > 0.0:
            raise ValueError("%s's take at the main position has a normalisation gain of %g" % (channel.name, take[3]))
        band = geometry.target_gain_band(channel.target, channel.subwoofer)
        raw[number] = 20.0 * np.log10(take[3]) + geometry.level_against_target_db(response, rate, channel.target, band)
    loudest_lift = max([0.0] + [-value for value in raw.values()])
    gains = {number: max(-value - loudest_lift, LOWEST_GAIN_DB) for number, value in raw.items()}
    subwoofers = [number for number in sorted(project.channels) if project.channels[number].subwoofer]
    if len(gains) >= 3 and not project.custom_system and subwoofers:
        lifted = subwoofers[-1]
        gains[lifted] += geometry.SUBWOOFER_LIFT_DB
        if gains[lifted] > 0.0:
            above = gains[lifted]
            gains = {number: gain - above for number, gain in gains.items()}
    return gains


def check_gain_rule(project):
    """Returns (lines, failures): each channel's stored gain against the rule's."""
    if len(project.channels) < 2:
        return [], []
    try:
        expected = rule_gains(project)
    except ValueError as error:
        return [], [str(error)]
    lines, failures = [], []
    for number in sorted(expected):
        channel = project.channels[number]
        band = geometry.target_gain_band(channel.target, channel.subwoofer)
        off = channel.gain_db - expected[number]
        lines.append("%s %+.3f dB, the rule %+.3f dB over %.0f to %.0f Hz: %+.4f dB off"
                     % (channel.name, channel.gain_db, expected[number], band[0], band[1], off))
        if abs(off) > TOLERANCE_DB:
            failures.append("%s's gain of %+.3f dB is not what the gain calibration makes of its corrected response "
                            "at the main position over %.0f to %.0f Hz (%+.3f dB): %+.3f dB off, more than %.2f dB"
                            % (channel.name, channel.gain_db, band[0], band[1], expected[number], off, TOLERANCE_DB))
    return lines, failures
