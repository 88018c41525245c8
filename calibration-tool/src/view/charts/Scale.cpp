/*
 * Picks the data indices a series samples: each scale supplies evenly spaced positions, linear or
 * in log10, and one shared loop asks the provider for their indices.
 */
#include "view/charts/Scale.h"

#include <cmath>

namespace
{
template <typename PositionOf>
std::vector<int> indicesAt(unsigned count, const ovrin::IDataProvider<float>& provider, PositionOf positionOf)
{
    std::vector<int> indices;
    if (count == 0 || provider.size() == 0)
        return indices;
    indices.reserve(count);
    for (unsigned i = 0; i < count; ++i)
    {
        const auto index = static_cast<int>(provider.indexBefore(positionOf(i)));
        // Rising positions put repeats next to each other, so checking the last entry is enough:
        // 3, 3, 4 becomes 3, 4.
        if (indices.empty() || indices.back() != index)
            indices.push_back(index);
    }
    return indices;
}
} // namespace

std::vector<int> LinearScale::sampleIndices(unsigned count, const ovrin::IDataProvider<float>& provider,
                                            float from, float to) const
{
    return indicesAt(count, provider,
                     [&](unsigned i)
                     { return static_cast<float>(from + static_cast<double>(i) * (to - from) / count); });
}

std::vector<int> LogarithmicScale::sampleIndices(unsigned count, const ovrin::IDataProvider<float>& provider,
                                                 float from, float to) const
{
    // Both bounds must be above zero for a finite logarithm.
    const double lo = std::log10(static_cast<double>(from));
    const double hi = std::log10(static_cast<double>(to));
    return indicesAt(count, provider,
                     [&](unsigned i)
                     {
                         // A single position would make the divisor below zero.
                         if (count == 1)
                             return to;
                         // From 20 to 20000 with count 4 this gives 20, 200, 2000 and 20000.
                         return static_cast<float>(std::pow(10.0, lo + (hi - lo) * i / (count - 1)));
                     });
}
