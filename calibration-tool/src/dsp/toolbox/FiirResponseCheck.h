#pragma once

#include <array>
#include <optional>

namespace ovrintoolbox
{

/** The largest error energy, in dB re the FIR's energy, that a converted filter's impulse response
    may show against the FIR it stands for, at every IIR section count. Sound conversions stay far
    below it (the worst seen on the simulated rooms is -41.7 dB at 30 sections and -22.5 dB at 4); a
    FIR whose main impulse lies past the FIR taps comes out near 0 dB. */
inline constexpr double fiirResponseErrorLimitDb = -10.0;

/** Energy of the difference between a filter's impulse response (responseLength samples) and the
    FIR it stands for (firLength samples, zero beyond them), in dB re the FIR's energy, over the
    longer of the two. Infinite when the response is not finite; nothing for missing arrays, empty
    lengths or a silent FIR. Any thread. */
std::optional<double> fiirResponseErrorDb(const float* fir, int firLength, const float* response,
                                          int responseLength);

/** The band in which a converted filter's magnitude must follow its FIR's, and the deviation a
    conversion on a device with sections to spare keeps there. Sound conversions of the simulated
    walk's room (5.1, two-way loudspeakers, three positions) on devices of 918 to 2000 FIR taps at
    44.1, 48, 88.2 and 96 kHz and 30 IIR sections, with delay overrides up to 4 ms that keep the main
    impulse within the taps, depart at most 0.57 dB (a subwoofer's filter at 88.2 kHz, at 53 Hz);
    from 16 sections on, those of two rooms keep within 0.86 dB. Devices of fewer sections depart
    more: FiirResponseCheckBounds.h holds the bounds by section count and the band below
    fiirBandLowestHz, down to each channel's target low limit. A FIR whose main impulse lies past the
    taps can come out as close as 1.6 dB: the conversion refuses those before converting. */
inline constexpr double fiirBandLowestHz = 40.0;
inline constexpr double fiirBandHighestHz = 16000.0;
inline constexpr double fiirBandToleranceDb = 1.5;
inline constexpr double fiirBandFloorBelowLoudestDb = 30.0;

/** Where the upper band begins: above it a conversion's departure hardly depends on the device's
    section count, since the FIR taps carry that part of the response; below it the FIR's tail, which
    the sections model, does. */
inline constexpr double fiirUpperBandLowestHz = 700.0;

/** The octaves from fiirBandLowestHz to fiirUpperBandLowestHz (the last one a little wider), in which
    the check holds a conversion's departure to bounds by section count. */
inline constexpr int fiirLowOctaves = 4;
inline constexpr std::array<double, fiirLowOctaves + 1> fiirLowOctaveEdgesHz{fiirBandLowestHz, 80.0, 160.0, 320.0,
                                                                              fiirUpperBandLowestHz};

/** Where a filter's smoothed magnitude departs most from its FIR's. */
struct FiirBandDeviation
{
    double deviationDb = 0.0;
    double atHz = 0.0;
};

/** Largest deviation in dB between the 1/6-octave smoothed magnitudes of a filter's impulse
    response (responseLength samples) and of the FIR it stands for (firLength samples), both at fs,
    at band centres 1/24 octave apart from fiirBandLowestHz to fiirBandHighestHz (or the last
    centre whose band ends below Nyquist). A band's level is the mean power of the spectrum's bins
    within a twelfth of an octave of its centre, over a transform as long as the longer signal and
    at least one second. Levels more than fiirBandFloorBelowLoudestDb below the FIR's loudest band count as
   that floor, so that the FIR's stop bands (a subwoofer's filter above its crossover) do not decide the
   verdict. Infinite when the response is not finite; nothing for missing arrays, fewer than 8 samples, a rate
   outside the four standard rates or a transform that could not be set up. Any thread. */
std::optional<FiirBandDeviation> fiirBandDeviationDb(const float* fir, int firLength, const float* response,
                                                     int responseLength, int fs);

/** How a filter's smoothed magnitude departs from its FIR's over the band the design corrects: the
    band of fiirBandDeviationDb, extended down to lowestHz when that lies below fiirBandLowestHz. */
struct FiirDeparture
{
    /** The largest deviation from fiirBandLowestHz to fiirBandHighestHz. */
    FiirBandDeviation band;
    /** The largest deviation below fiirBandLowestHz; zero when lowestHz is not below it. */
    FiirBandDeviation bassBand;
    /** The largest deviation from fiirUpperBandLowestHz to fiirBandHighestHz (part of band). */
    FiirBandDeviation upperBand;
    /** The largest deviation in each octave of fiirLowOctaveEdgesHz (part of band). */
    std::array<FiirBandDeviation, fiirLowOctaves> lowOctaves{};
    /** The mean signed level difference (filter minus FIR) over the whole band's centres where the
        FIR lies above the floor: a filter low or high everywhere. */
    double offsetDb = 0.0;
};

/** The departure of a filter from its FIR, measured as fiirBandDeviationDb measures it, on centres
    from the first at or above lowestHz on the same grid. Infinite figures when the response is not
    finite; nothing where fiirBandDeviationDb gives nothing or lowestHz is not positive. Any thread. */
std::optional<FiirDeparture> fiirDeparture(const float* fir, int firLength, const float* response,
                                           int responseLength, int fs, double lowestHz);

} // namespace ovrintoolbox
