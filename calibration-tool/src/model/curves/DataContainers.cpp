/*
 * Presents sample vectors and target breakpoints as curves with ready-made ranges. The sample
 * curve computes its x values once and reads y through a borrowed pointer, while the target curve
 * owns its points and needs refreshSummary after each change. Both index lookups rely on rising x,
 * but they treat an exact match differently.
 */
#include "model/curves/DataContainers.h"

#include <algorithm>

namespace ovrin
{
ChannelDataContainer::ChannelDataContainer(const ovrintoolbox::Vector<float>* data, uint32_t rate, bool time)
    : timeAxis(time), sampleRate(rate)
{
    // Without a vector the curve has size 0 and isReady stays false; a vector without samples also
    // gives size 0, but counts as ready.
    if (data == nullptr)
        return;
    ys = data->items;
    count = data->items != nullptr && data->size > 0 ? static_cast<uint32_t>(data->size) : 0;
    xs.resize(count);
    // The bins of a spectrum run from 0 Hz to half the rate, so they are rate / (2 (count - 1)) apart.
    const double step = timeAxis ? 1.0 / sampleRate : (count > 1 ? sampleRate / (2.0 * (count - 1)) : 0.0);
    // Each x is a product, not a running sum, so rounding errors do not add up. Three bins at
    // 48000 Hz are 48000 / 4 = 12000 apart: 0, 12000 and 24000.
    for (uint32_t i = 0; i < count; ++i)
        xs[i] = static_cast<float>(i * step);

    if (count > 0)
    {
        minYValue = maxYValue = y(0);
        for (uint32_t i = 1; i < count; ++i)
        {
            minYValue = std::min(minYValue, y(static_cast<int32_t>(i)));
            maxYValue = std::max(maxYValue, y(static_cast<int32_t>(i)));
        }
        minXValue = x(0);
        maxXValue = x(static_cast<int32_t>(count - 1));
    }
    ready = true;
}

uint32_t ChannelDataContainer::lowerBound(float value) const
{
    return static_cast<uint32_t>(std::lower_bound(xs.begin(), xs.end(), value) - xs.begin());
}

uint32_t ChannelDataContainer::indexBefore(float value) const
{
    const uint32_t i = lowerBound(value);
    // With x values 0, 10, 20, the value 10 gives index 0, 15 gives 1, and 25 gives 2, the last
    // point.
    return i == 0 ? 0 : i - 1;
}

float ChannelDataContainer::valueAt(float value) const
{
    const uint32_t i = lowerBound(value);
    // No interpolation: the sample at or after the value is returned as it is.
    return i == count ? -1.0f : ys[i];
}

// count is declared before points and so is initialised first, while breakpoints still holds its
// elements.
TargetDataContainer::TargetDataContainer(std::vector<ovrintoolbox::targetBreakPointS> breakpoints)
    : count(static_cast<uint32_t>(breakpoints.size())), points(std::move(breakpoints))
{
    refreshSummary();
}

void TargetDataContainer::refreshSummary()
{
    count = static_cast<uint32_t>(points.size());
    minXValue = maxXValue = minYValue = maxYValue = 0.0f;
    if (points.empty())
        return;
    // The x range comes from the ends alone, so the points must be sorted by frequency; the gains
    // may be in any order and are scanned.
    minXValue = points.front().freq;
    maxXValue = points.back().freq;
    minYValue = maxYValue = points.front().gain;
    for (const auto& p : points)
    {
        minYValue = std::min(minYValue, p.gain);
        maxYValue = std::max(maxYValue, p.gain);
    }
}

uint32_t TargetDataContainer::indexBefore(float value) const
{
    // Strictly greater, so a value equal to a point's frequency gives that point: with 10, 20, 30,
    // the value 20 gives index 1.
    for (uint32_t i = 0; i < count; ++i)
        if (points[i].freq > value)
            return i == 0 ? 0 : i - 1;
    return count == 0 ? 0 : count - 1;
}
} // namespace ovrin
