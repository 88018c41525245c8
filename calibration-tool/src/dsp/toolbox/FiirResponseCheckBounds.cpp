#include "dsp/toolbox/FiirResponseCheckBounds.h"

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
    // Descending: the first row at or below the count holds.
    static constexpr FromCount rows[] = {{fiirSectionsToSpare, fiirUsualBounds},
                                         {12, {2.5, 2.75}},
                                         {10, {3.25, 2.75}},
                                         {8, {7.5, 4.5}},
                                         {0, {11.0, 10.0}}};
    for (const auto& row : rows)
        if (sections >= row.sections)
            return row.bounds;
    return rows[std::size(rows) - 1].bounds;
}

FiirJudgement judgeFiirConversion(const FiirDeparture& departure, double responseErrorDb, int sections)
{
    const auto bounds = fiirDepartureBounds(sections);
    // The local figures first: they say where the filter departs.
    if (!(departure.band.deviationDb <= bounds.bandDb))
        return {FiirVerdict::refused, FiirDepartureFigure::band, departure.band};
    if (!(departure.bassBand.deviationDb <= bounds.bassBandDb))
        return {FiirVerdict::refused, FiirDepartureFigure::bassBand, departure.bassBand};
    if (!(std::fabs(departure.offsetDb) <= fiirOffsetLimitDb))
        return {FiirVerdict::refused, FiirDepartureFigure::offset, {}};
    if (!(responseErrorDb <= fiirResponseErrorLimitDb))
        return {FiirVerdict::refused, FiirDepartureFigure::responseError, {}};
    // The remark names the deviation that lies furthest beyond its usual bound.
    const double bandBeyond = departure.band.deviationDb - fiirUsualBounds.bandDb;
    const double bassBeyond = departure.bassBand.deviationDb - fiirUsualBounds.bassBandDb;
    if (bandBeyond <= 0.0 && bassBeyond <= 0.0)
        return {};
    if (bandBeyond >= bassBeyond)
        return {FiirVerdict::standsWithRemark, FiirDepartureFigure::band, departure.band};
    return {FiirVerdict::standsWithRemark, FiirDepartureFigure::bassBand, departure.bassBand};
}

} // namespace ovrintoolbox
