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

/* The bounds come from the conversions of four simulated 5.1 rooms (three positions each: the walk's,
   seed 1 with two-way loudspeakers; the design chain's, seed 5; seed 3 with two-way loudspeakers;
   seed 8) designed for a device of 1000/1000/1840/2000 FIR taps at 44.1/48/88.2/96 kHz and converted
   at every count from 1 to 64 IIR sections and at 80, 96, 128, 192, 255 and 384, every channel, both
   kinds, every rate (bench/conversion; bounds_from_rows.py there turns its rows into the table of
   fiirDepartureBounds). The departures lie where the FIR's tail past the taps carries the response,
   below 700 Hz, most of all in the octave from 40 Hz and below 40 Hz, and grow as the sections get
   fewer, though not steadily; from 700 Hz up, and in the offset, they stay small at any count. The
   worst of those 13,440 conversions by section count, below 40 Hz / 40-80 / 80-160 / 160-320 /
   320-700 Hz, in dB:
         1 section (the FIR taps alone): 12.15 / 14.30 / 10.61 / 5.86 / 3.03
         2 sections: 11.21 / 14.43 / 8.46 / 4.69 / 2.78
         4 sections:  8.77 / 11.05 / 5.45 / 4.40 / 2.78
         8 sections:  5.15 /  6.24 / 3.24 / 3.54 / 2.59
         9 sections:  4.83 /  6.86 / 2.65 / 3.22 / 2.55
        10 sections:  2.81 /  2.44 / 2.60 / 2.47 / 2.25
        12 sections:  2.39 /  2.09 / 1.49 / 1.43 / 1.55
        14 sections:  1.90 /  1.25 / 1.31 / 1.39 / 1.51
        16 sections:  1.62 /  1.04 / 1.11 / 0.66 / 0.92
        19 sections and more: 1.46 / 0.75 / 0.67 / 0.62 / 0.73 */

/** The largest broadband offset stored, at every section count: good conversions keep within
    0.70 dB, a filter 3 dB low everywhere lies 3 dB off, one without its bass 11 dB, a subwoofer's
    filter without its band below 40 Hz 4.9 dB; a 6 dB notch one octave wide only 0.9 dB, which the
    bounds by band refuse. */
inline constexpr double fiirOffsetLimitDb = 1.0;

/** The largest deviation from fiirUpperBandLowestHz up that is stored, at every section count: there
    the FIR taps carry the response whatever the sections, and good conversions keep within 1.22 dB at
    any count (the bound is a fifth above that, plus 0.25 dB). It refuses a filter 3 dB low everywhere
    and a 6 dB notch one octave wide at 1 kHz or 3 kHz (5.9 dB) at every count, and stores a 1 dB
    ripple. */
inline constexpr double fiirUpperBandLimitDb = 1.75;

/** The section count from which a device has sections to spare: its conversions keep the usual
    bounds. */
inline constexpr int fiirSectionsToSpare = 19;

/** The deviations beyond which a stored filter carries a remark (as close as the device allows): those
    a conversion with sections to spare keeps. */
inline constexpr FiirRemarkBounds fiirUsualBounds{fiirBandToleranceDb, 2.25};

/** The bounds on a device of this many IIR sections, in each octave from 40 to 700 Hz and below
    40 Hz: a fifth above the worst good conversion at this count or any larger one measured, plus
    0.25 dB, and never below the usual bounds; a count between the measured ones takes the bounds of
    the next measured count below it, which are no tighter. Where good conversions depart less, they
    refuse a 6 dB notch one octave wide at 300 Hz (5.9 dB from 160 to 320 Hz, 5.7 dB from 320 to
    700 Hz) at every count and a subwoofer's filter 3 dB low below 40 Hz (3.0 dB) from 14 sections
    on. A device of one section keeps the FIR taps alone, judged by the bounds of its own row. */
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
