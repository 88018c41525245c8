/*
 * Turns the figures of a departure into a decision by holding them against bounds, some fixed and
 * some looked up by the device's section count. judgeFiirConversion gives the verdict with the
 * figure behind it, while fiirShareOfBounds gives one number by which filters can be ranked. Both
 * weigh the same figures against the same bounds, so a bound added or changed in one must be
 * matched in the other, or a share above 1 no longer means a refusal.
 */
#include "dsp/toolbox/FiirResponseCheckBounds.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace ovrintoolbox
{

FiirDepartureBounds fiirDepartureBounds(int sections)
{
    struct FromCount
    {
        int sections;
        FiirDepartureBounds bounds;
    };
    // Descending: the first row at or below the count holds (bench/conversion/bounds_from_rows.py).
    static constexpr FromCount rows[] = {
        {19, {{1.50, 1.50, 1.50, 1.50}, 2.25}}, {17, {{1.75, 1.50, 1.50, 1.50}, 2.25}},
        {16, {{1.75, 1.75, 1.50, 1.50}, 2.25}}, {15, {{2.00, 2.00, 1.50, 1.75}, 2.25}},
        {14, {{2.00, 2.00, 2.00, 2.25}, 2.75}}, {13, {{2.25, 2.25, 2.50, 2.25}, 3.00}},
        {12, {{3.00, 2.25, 2.50, 2.25}, 3.25}}, {11, {{3.00, 2.75, 3.00, 2.50}, 3.25}},
        {10, {{3.25, 3.50, 3.25, 3.00}, 3.75}}, {9, {{8.50, 3.50, 4.25, 3.50}, 6.25}},
        {8, {{8.50, 4.25, 4.50, 3.50}, 6.50}}, {7, {{9.00, 5.25, 5.00, 3.50}, 7.75}},
        {6, {{9.00, 6.75, 5.25, 3.50}, 8.25}}, {5, {{13.75, 6.75, 5.75, 3.75}, 11.00}},
        {4, {{13.75, 7.00, 5.75, 3.75}, 11.00}}, {3, {{16.50, 8.25, 5.75, 3.75}, 13.50}},
        {2, {{17.75, 10.50, 6.00, 3.75}, 13.75}}, {0, {{17.75, 13.00, 7.50, 4.00}, 15.00}}};
    // Relies on the descending order: 18 sections pass the row of 19 and take that of 17, and 1
    // section takes the row of 0.
    for (const auto& row : rows)
        if (sections >= row.sections)
            return row.bounds;
    return rows[std::size(rows) - 1].bounds;
}

double fiirShareOfBounds(const FiirDeparture& departure, double responseErrorDb, int sections)
{
    const auto bounds = fiirDepartureBounds(sections);
    // The response error is turned from dB into an amplitude ratio to compare with the other
    // shares: -10 dB gives 1, -30 dB gives 0.1.
    double share = std::max({departure.upperBand.deviationDb / fiirUpperBandLimitDb,
                             departure.bassBand.deviationDb / bounds.bassBandDb,
                             std::fabs(departure.offsetDb) / fiirOffsetLimitDb,
                             std::pow(10.0, (responseErrorDb - fiirResponseErrorLimitDb) / 20.0)});
    for (size_t o = 0; o < fiirLowOctaves; ++o)
        share = std::max(share, departure.lowOctaves[o].deviationDb / bounds.lowOctavesDb[o]);
    return share;
}

FiirJudgement judgeFiirConversion(const FiirDeparture& departure, double responseErrorDb, int sections)
{
    const auto bounds = fiirDepartureBounds(sections);
    const auto beyond = [](FiirDepartureFigure figure, const FiirBandDeviation& deviation, double boundDb,
                           double fromHz, double toHz)
    { return FiirJudgement{FiirVerdict::refused, figure, deviation, boundDb, fromHz, toHz}; };
    // The local figures first: they say where the filter departs.
    if (!(departure.upperBand.deviationDb <= fiirUpperBandLimitDb))
        return beyond(FiirDepartureFigure::upperBand, departure.upperBand, fiirUpperBandLimitDb,
                      fiirUpperBandLowestHz, fiirBandHighestHz);
    for (size_t o = 0; o < fiirLowOctaves; ++o)
        if (!(departure.lowOctaves[o].deviationDb <= bounds.lowOctavesDb[o]))
            return beyond(FiirDepartureFigure::band, departure.lowOctaves[o], bounds.lowOctavesDb[o],
                          fiirLowOctaveEdgesHz[o], fiirLowOctaveEdgesHz[o + 1]);
    // The departure does not carry the lowest frequency measured, so the band is reported from 0
    // Hz.
    if (!(departure.bassBand.deviationDb <= bounds.bassBandDb))
        return beyond(FiirDepartureFigure::bassBand, departure.bassBand, bounds.bassBandDb, 0.0, fiirBandLowestHz);
    if (!(std::fabs(departure.offsetDb) <= fiirOffsetLimitDb))
        return {FiirVerdict::refused, FiirDepartureFigure::offset, {}};
    if (!(responseErrorDb <= fiirResponseErrorLimitDb))
        return {FiirVerdict::refused, FiirDepartureFigure::responseError, {}};
    // The remark names the deviation that lies furthest beyond its usual bound.
    const double bandBeyond = departure.band.deviationDb - fiirUsualBounds.bandDb;
    const double bassBeyond = departure.bassBand.deviationDb - fiirUsualBounds.bassBandDb;
    // A remark is possible even with sections to spare, since the upper band is stored up to 1.75
    // dB but remarked on beyond 1.5 dB.
    if (bandBeyond <= 0.0 && bassBeyond <= 0.0)
        return {};
    // Compares the excess, not the deviation: 2.0 dB in the band is 0.5 dB beyond, 3.0 dB in the
    // bass 0.75 dB, so the bass is named. A tie goes to the band.
    if (bandBeyond >= bassBeyond)
        return {FiirVerdict::standsWithRemark, FiirDepartureFigure::band, departure.band};
    return {FiirVerdict::standsWithRemark, FiirDepartureFigure::bassBand, departure.bassBand};
}

} // namespace ovrintoolbox
