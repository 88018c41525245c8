/*
 * Turns data points into drawable curves in two ways. The frequency curve samples its provider by
 * pixel column, and the resulting index list supplies the knots of its own spline and of the extra
 * curves' splines. The impulse curve skips sampling and splines, and reads its provider afresh at
 * each drawing, where the point density decides between a polyline and a min/max envelope. Both
 * take the visible range from the chart and the resolution from the component's width, so a curve
 * without provider or chart yields no samples and no drawing.
 */
#include "view/charts/ResponseSeries.h"

#include "view/charts/ChartBase.h"
#include "view/charts/ChartRenderContext.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace
{
/** The text cut to ten characters and to `decimals` characters after its decimal point. */
juce::String cutText(const juce::String& text, int decimals)
{
    // Digits are cut, never rounded: "1234.5678" with one decimal becomes "1234.5". A text without
    // a point only gets the ten-character limit.
    auto cut = text.substring(0, 10);
    const auto dot = cut.indexOfChar('.');
    if (dot >= 0)
        cut = cut.substring(0, dot + 1 + decimals);
    return cut;
}

/** The first index whose x is at least x (size when none); the provider's x rise. */
int32_t lowerBound(const ovrin::IDataProvider<float>& provider, float x)
{
    // Points below lo have a smaller x than the one sought, points from hi on do not. For x values
    // 0, 1, 2, 3 and a search for 1.5, hi drops to 2, lo rises to 2, and 2 is returned.
    int32_t lo = 0, hi = static_cast<int32_t>(provider.size());
    while (lo < hi)
    {
        const auto mid = lo + (hi - lo) / 2;
        if (provider.x(mid) < x)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}
} // namespace

FrequencyResponse::FrequencyResponse(const juce::String& seriesName, const int& seriesControlId, float width)
    : LineChartSeries(seriesName, seriesControlId)
{
    skipBelowNineHz = true;
    lineColour = juce::Colour(0xffe4ae30);
    colour = lineColour;
    lineWidth = width;
}

juce::String FrequencyResponse::formatX(const std::string& text)
{
    return "X: " + cutText(text, 1) + " Hz";
}

juce::String FrequencyResponse::formatY(const std::string& text)
{
    return "Y: " + cutText(text, 1) + " dB";
}

void FrequencyResponse::rebuildSamples()
{
    // ChartSeries has a list and LogarithmicScale a function called sampleIndices, so each use has
    // to name its base class.
    if (provider != nullptr && chart != nullptr)
        ChartSeries::sampleIndices =
            LogarithmicScale::sampleIndices(static_cast<unsigned>(juce::jmax(0, getWidth())), *provider,
                                            chart->currentRange.minX, chart->currentRange.maxX);
    else
        ChartSeries::sampleIndices.clear();
    // The sampled positions end at the view's right edge, whose point is the one before it; the
    // point after it is a knot too, so the spline interpolates up to the edge instead of
    // extrapolating its last cubic (which overshoots on curves with few points).
    auto& indices = ChartSeries::sampleIndices;
    if (!indices.empty() && provider != nullptr && indices.back() + 1 < static_cast<int>(provider->size()))
        indices.push_back(indices.back() + 1);
    // The knots are read from sampleIndices, so the extra index must be in the list before the
    // splines are updated.
    updateSpline();
    buildPaths();
    curveRebuilt();
}

void FrequencyResponse::updateSplines()
{
    // Extra curves are sampled at the main provider's indices but with their own x and y. The
    // bounds check drops indices past the end of a shorter curve.
    const auto knotsOf = [this](const ovrin::IDataProvider<float>& curve)
    {
        std::vector<std::pair<double, double>> knots;
        knots.reserve(ChartSeries::sampleIndices.size());
        for (const auto index : ChartSeries::sampleIndices)
            if (index >= 0 && index < static_cast<int>(curve.size()))
                knots.emplace_back(curve.x(index), curve.y(index));
        return knots;
    };
    if (provider != nullptr)
        setPoints(knotsOf(*provider));
    // Rebuilding the whole map removes splines whose provider has gone. A null provider still gets
    // an entry, without points.
    extraSplines.clear();
    for (const auto& [key, extra] : extraProviders)
    {
        auto& spline = extraSplines[key];
        spline.setMode(Spline::monotoneCubicMode);
        if (extra != nullptr)
            spline.setPoints(knotsOf(*extra));
    }
}

// Walks the points once, since j only moves forward from column to column. With x values 0, 0.5,
// 1, 1.5 and 3.5 in a view of 0..4 on 4 columns, columns 0 and 1 hold two points each, column 2 is
// left out and column 3 holds the last.
std::vector<EnvelopeColumn> impulseEnvelope(const ovrin::IDataProvider<float>& provider, float x0, float x1,
                                            int width)
{
    std::vector<EnvelopeColumn> columns;
    const auto size = static_cast<int64_t>(provider.size());
    // Written as a negation so that a NaN bound is rejected too.
    if (width <= 0 || size == 0 || !(x1 > x0))
        return columns;
    const double dx = (static_cast<double>(x1) - x0) / width;
    int64_t j = lowerBound(provider, x0);
    for (int i = 0; i < width && j < size; ++i)
    {
        const double end = x0 + dx * (i + 1);
        // j stays where it is, so the same point is tested against the next column's end.
        if (provider.x(static_cast<int32_t>(j)) >= end)
            continue;
        // The inverted start values let the first finite sample set both limits. If there is none,
        // minY stays above maxY and the column is dropped below.
        EnvelopeColumn column{i, std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest()};
        for (; j < size && provider.x(static_cast<int32_t>(j)) < end; ++j)
        {
            const auto y = provider.y(static_cast<int32_t>(j));
            if (!std::isfinite(y))
                continue; // a broken sample is left out, not drawn as a spike to infinity
            column.minY = std::min(column.minY, y);
            column.maxY = std::max(column.maxY, y);
        }
        if (column.minY <= column.maxY)
            columns.push_back(column);
    }
    return columns;
}

ImpulseResponse::ImpulseResponse(const juce::String& seriesName, const int& seriesControlId, float width)
    : LineChartSeries(seriesName, seriesControlId)
{
    lineColour = juce::Colour(0xff00ffff);
    colour = lineColour;
    lineWidth = width;
}

// Takes seconds and shows milliseconds: "0.0123456" gives "X: 12.34 ms".
juce::String ImpulseResponse::formatX(const std::string& text)
{
    const auto seconds = std::strtof(text.c_str(), nullptr); // also reads inf and nan forms; 0 otherwise
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%.9g", static_cast<double>(seconds * 1000.0f));
    return "X: " + cutText(buffer, 2) + " ms";
}

juce::String ImpulseResponse::formatY(const std::string& text)
{
    return "Y: " + cutText(text, 4);
}

void ImpulseResponse::drawSeries(juce::Graphics& g)
{
    if (provider == nullptr || chart == nullptr)
        return;
    ChartRenderContext context(g);
    const auto& range = chart->currentRange;
    const float x0 = range.minX, y0 = range.minY, x1 = range.maxX, y1 = range.maxY;
    const auto inLimits = [](float v)
    {
        return std::isfinite(v) && std::fabs(v) <= 1073741823.0f;
    };
    // Returns before path is cleared, so path keeps its last shape; an empty provider or a zero
    // size further down leaves it empty.
    if (!inLimits(x0) || !inLimits(y0) || !inLimits(x1) || !inLimits(y1) || !(x1 > x0) || !(y1 > y0))
        return;
    const auto W = static_cast<float>(getWidth());
    const auto H = static_cast<float>(getHeight());
    const auto N = static_cast<int64_t>(provider->size());
    const auto dataMin = provider->minX(), dataMax = provider->maxX();
    path.clear();
    if (N == 0 || W <= 0.0f || H <= 0.0f)
        return;
    // A single point, or points sharing one x, would give a zero span; 1.0 keeps the division
    // below defined.
    const double span = dataMax > dataMin ? static_cast<double>(dataMax) - dataMin : 1.0;
    // Average number of points per pixel column. With 48000 points over 1 s on 800 pixels, a 0.1 s
    // view gives 6 (envelope) and a 0.01 s view gives 0.6 (polyline).
    const double ratio = ((static_cast<double>(x1) - x0) / W) * static_cast<double>(N) / span;
    const auto px = [&](float x)
    {
        return static_cast<float>(W * (static_cast<double>(x) - x0) / (x1 - x0));
    };
    // Pixel y grows downwards, so the value is flipped: for -0.5..0.5 on a height of 200, 0.25
    // lands at 50.
    const auto py = [&](float y)
    {
        return static_cast<float>(H - (static_cast<double>(y) - y0) * H / (y1 - y0));
    };

    drewEnvelope = ratio > 1.0;
    if (!drewEnvelope)
    {
        // From the last point before the view on (index 0 when the view starts before the data).
        auto j = std::max<int64_t>(0, lowerBound(*provider, x0) - 1);
        for (bool first = true; j < N; ++j)
        {
            const auto p = juce::Point<float>(px(provider->x(static_cast<int32_t>(j))),
                                              py(provider->y(static_cast<int32_t>(j))));
            if (first)
            {
                path.startNewSubPath(p);
                context.moveTo(p.x, p.y);
                first = false;
            }
            else
            {
                path.lineTo(p);
                context.lineTo(p.x, p.y);
            }
            // Stops only after the first point at or past the right edge has been added, so the
            // line reaches that edge.
            if (p.x >= W)
                break;
        }
        context.stroke(lineWidth, lineColour);
        return;
    }

    const auto columns = impulseEnvelope(*provider, x0, x1, getWidth());
    if (columns.empty())
        return;
    // The outline runs left to right along the minima, then back along the maxima, which makes one
    // closed polygon. Neighbouring entries are joined directly, also across columns that were left
    // out.
    for (size_t i = 0; i < columns.size(); ++i)
    {
        const juce::Point<float> p(static_cast<float>(columns[i].column), py(columns[i].minY));
        if (i == 0)
        {
            path.startNewSubPath(p);
            context.moveTo(p.x, p.y);
        }
        else
        {
            path.lineTo(p);
            context.lineTo(p.x, p.y);
        }
    }
    for (auto i = columns.size(); i-- > 0;)
    {
        const juce::Point<float> p(static_cast<float>(columns[i].column), py(columns[i].maxY));
        path.lineTo(p);
        context.lineTo(p.x, p.y);
    }
    path.closeSubPath();
    context.closePolygon();
    if (lineColour.getAlpha() != 0)
    {
        context.fill(lineColour);
        // Where a column's minimum and maximum coincide the polygon has no area, and this outline
        // keeps the curve visible there.
        context.stroke(1.0f, lineColour);
    }
}
