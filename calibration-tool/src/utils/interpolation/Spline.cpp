/*
 * Stores curve points, derives their slopes at once and uses both to evaluate single positions.
 * Changing the mode does not rebuild the slopes: points set in another mode evaluate to 0 until
 * prepare runs in the cubic mode.
 */
#include "utils/interpolation/Spline.h"

#include "utils/interpolation/Pchip.h"

void Spline::setPoints(const std::vector<std::pair<double, double>>& points)
{
    xValues.resize(points.size());
    yValues.resize(points.size());
    for (size_t i = 0; i < points.size(); ++i)
    {
        xValues[i] = points[i].first;
        yValues[i] = points[i].second;
    }
    pointCount = static_cast<unsigned>(points.size());
    ready = false;
    prepare();
}

void Spline::prepare()
{
    slopes.reset();
    if (mode != monotoneCubicMode)
        return;

    // Slopes are built in a local table and moved into the member only on success, so evaluate
    // never uses a half-filled one.
    auto table = std::make_unique<double[]>(pointCount);
    try
    {
        spline_pchip_set(static_cast<int>(pointCount), xValues.data(), yValues.data(), table.get());
    }
    catch (const InterpolationException&)
    {
        return; // no slopes: evaluate() yields 0
    }
    slopes = std::move(table);
    ready = true;
}

float Spline::evaluate(float x) const
{
    if (mode != monotoneCubicMode || pointCount == 0 || slopes == nullptr)
        return 0.0f;

    const double xe = x;
    double fe = 0.0;
    spline_pchip_val(static_cast<int>(pointCount), xValues.data(), yValues.data(), slopes.get(), 1, &xe, &fe);
    return static_cast<float>(fe);
}
