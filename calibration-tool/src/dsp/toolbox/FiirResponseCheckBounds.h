#pragma once

#include "dsp/toolbox/FiirResponseCheck.h"

#include <array>

namespace ovrintoolbox
{

/** How a converted filter stands against its FIR. */
enum class FiirVerdict
{
    /** Within the bounds a conversion with sections to spare keeps. */
    stands = 0,
    /** Departs more than that, but no more than the device's section count explains: stored, and
        the user is told. */
    standsWithRemark = 1,
    /** Departs in a way no sound conversion does at this section count: not stored. */
    refused = 2
};

/** Which figure of a departure decided a verdict. */
enum class FiirDepartureFigure
{
    none,
    offset,
    band,
    upperBand,
    bassBand,
    responseError
};

/** The bounds on a conversion's departure at one IIR section count. */
struct FiirDepartureBounds
{
    /** The largest deviation stored in each octave of fiirLowOctaveEdgesHz. */
    std::array<double, fiirLowOctaves> lowOctavesDb{};
    /** The largest deviation below fiirBandLowestHz that is stored. */
    double bassBandDb = 0.0;
};

/** The deviations beyond which a stored filter carries a remark. */
struct FiirRemarkBounds
{
    /** From fiirBandLowestHz to fiirBandHighestHz. */
    double bandDb = 0.0;
    /** Below fiirBandLowestHz. */
    double bassBandDb = 0.0;
};

/* The bounds come from the conversions of two simulated 5.1 rooms (the walk's: seed 1, two-way
   loudspeakers; the design chain's: seed 5; three positions each) designed for a device of
   1000/1000/1840/2000 FIR taps at 44.1/48/88.2/96 kHz and converted at 4, 8, 10, 12, 16, 20 and 30
   IIR sections, every channel, both kinds, every rate (bench/conversion). The worst of those, by
   section count, from 40 Hz up / below 40 Hz (from the target's low limit) / broadband offset /
   response error:
        4 sections: 9.43 / 8.39 / 0.41 / -22.5 dB
        8 sections: 6.24 / 3.67 / 0.12 / -27.5 dB
       10 sections: 2.66 / 2.15 / 0.07 / -29.0 dB
       12 sections: 2.09 / 2.32 / 0.06 / -29.8 dB
       16 sections: 0.86 / 1.87 / 0.05 / -31.9 dB
       20 sections: 0.55 / 1.51 / 0.02 / -34.9 dB
       30 sections: 0.49 / 1.44 / 0.03 / -41.7 dB
   The departures lie where the FIR's tail past the taps carries the response (the bass, 15 to
   350 Hz) and grow as the sections get fewer; the offset stays small at any count. */

/** The largest broadband offset stored, at every section count: good conversions keep within
    0.41 dB (4 sections), a filter 3 dB low everywhere lies 3 dB off, one with a 6 dB notch an
    octave wide 1.2 dB, one without its bass 11 dB, a subwoofer's filter without its band below
    40 Hz 4.9 dB. */
inline constexpr double fiirOffsetLimitDb = 1.0;

/** The largest deviation from fiirUpperBandLowestHz up that is stored, at every section count: there
    the FIR taps carry the response whatever the sections, and good conversions keep within UPPER_MEASURED
    at any count. It refuses a 6 dB notch one octave wide at 1 kHz or 3 kHz (5.9 dB) at every count, and
    stores a 1 dB ripple. */
inline constexpr double fiirUpperBandLimitDb = fiirBandToleranceDb;

/** The section count from which a device has sections to spare: its conversions keep the usual
    bounds. */
inline constexpr int fiirSectionsToSpare = 16;

/** The deviations a conversion with sections to spare keeps (at most 0.86 dB from 40 Hz up and
    1.87 dB below 40 Hz from 16 sections on, 1.75 dB at 15 Hz on a device of 4000 taps at 96 kHz);
    beyond them a stored filter carries a remark. They refuse a filter without its bass (30 dB), a
    6 dB notch (6.0 dB) and a subwoofer's filter 3 dB low below 40 Hz (3.0 dB) or without its band
    there (30 dB). */
inline constexpr FiirRemarkBounds fiirUsualBounds{fiirBandToleranceDb, 2.25};

/** The bounds on a device of this many IIR sections: about a fifth above the worst good conversion
    at the nearest measured count at or below it (12: 2.09 and 2.32 dB; 10: 2.66 and 2.15 dB; 8: 6.24
    and 3.67 dB; 4: 9.43 and 8.39 dB), so that from 10 sections on they still refuse a 6 dB notch and
    a filter 3 dB low below 40 Hz; with fewer, the device's own conversions depart as much (6.24 dB
    at 53 Hz and 3.67 dB at 22 Hz with 8 sections). Below 4 sections, where no conversion was
    measured, the bounds of 4 hold; one section gives no conversion at all. */
FiirDepartureBounds fiirDepartureBounds(int sections);

struct FiirJudgement
{
    FiirVerdict verdict = FiirVerdict::stands;
    /** The figure that refused the filter or gave it a remark. */
    FiirDepartureFigure figure = FiirDepartureFigure::none;
    /** The deviation behind a remark or a refusal by band, with where it lies. */
    FiirBandDeviation deviation;
    /** For a refusal by band: the bound it lies beyond, and the band that bound holds in. */
    double boundDb = 0.0;
    double fromHz = 0.0;
    double toHz = 0.0;
};

/** The largest of a conversion's figures (each part of the band, the offset, and the response error
    as an amplitude) as a share of the bound it is judged by on a device of this many IIR sections:
    above 1 where judgeFiirConversion refuses it. Any thread. */
double fiirShareOfBounds(const FiirDeparture& departure, double responseErrorDb, int sections);

/** The verdict on a conversion with this departure and response error (dB re the FIR's energy) on
    a device of this many IIR sections. Any thread. */
FiirJudgement judgeFiirConversion(const FiirDeparture& departure, double responseErrorDb, int sections);

} // namespace ovrintoolbox
