#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <utility>
#include <vector>

/** The interpolating part of a chart line series: holds the series' points and, in monotone cubic
    mode, their slopes, and evaluates the curve between them. Used on the message thread. */
class Spline
{
public:
    /** Mode value of monotone cubic Hermite interpolation, the only mode that evaluates. */
    static constexpr int monotoneCubicMode = 2;

    Spline() = default;
    virtual ~Spline() = default;

    /** Replaces the points (x ascending) and prepares the slopes. */
    void setPoints(const std::vector<std::pair<double, double>>& points);

    /** Recomputes the slope table; on points that cannot be interpolated the table stays empty. */
    void prepare();

    /** The curve at x, or 0 when the mode does not evaluate or no slopes are prepared. */
    float evaluate(float x) const;

    void setMode(int newMode) { mode = newMode; }
    int getMode() const noexcept { return mode; }
    bool isReady() const noexcept { return ready; }

    void setText(const juce::String& newText) { text = newText; }
    const juce::String& getText() const noexcept { return text; }

private:
    std::vector<double> xValues;
    std::vector<double> yValues;
    std::unique_ptr<double[]> slopes;
    unsigned pointCount = 0;
    juce::String text;
    int mode = monotoneCubicMode;
    bool ready = false;
};
