/*
 * Decides whether two target curves count as equal, with small tolerances for frequencies and
 * gains and exact matches for tilt, modes and types. Breakpoints are compared by index, so the
 * same points in another order differ.
 */
#include "model/records/TargetCompare.h"

#include <cmath>

namespace ovrin
{
bool isSameTarget(const ovrintoolbox::targetParamS& a, const ovrintoolbox::targetParamS& b)
{
    // The negated <= makes a NaN count as a difference; limits of 20.0 and 20.4 Hz match.
    if (!(std::fabs(a.lowLimitHz - b.lowLimitHz) <= 0.5f) ||
        !(std::fabs(a.highLimitHz - b.highLimitHz) <= 0.5f))
        return false;
    if (!(a.tilt_per_oct == b.tilt_per_oct))
        return false;
    if (a.specStartMode != b.specStartMode || a.specEndMode != b.specEndMode || a.type_LP != b.type_LP ||
        a.type_HP != b.type_HP)
        return false;
    if (a.tgtBreakPoints.size() != b.tgtBreakPoints.size())
        return false;
    for (size_t i = 0; i < a.tgtBreakPoints.size(); ++i)
    {
        const auto& p = a.tgtBreakPoints[i];
        const auto& q = b.tgtBreakPoints[i];
        if (!(std::fabs(p.freq - q.freq) <= 0.01f) || !(std::fabs(p.gain - q.gain) <= 0.001f))
            return false;
    }
    return true;
}
} // namespace ovrin
