#pragma once

#include "view/charts/ChartSeries.h"
#include "view/charts/Scale.h"

#include <boost/shared_ptr.hpp>

/** A spectrum over a logarithmic frequency axis, sampled per pixel column and spline-smoothed.
    Tooltip texts in Hz and dB. */
class FrequencyResponse : public LineChartSeries, public LogarithmicScale
{
public:
    FrequencyResponse(const juce::String& seriesName, const int& seriesControlId, float width);

    juce::String formatX(const std::string& text) override;
    juce::String formatY(const std::string& text) override;
    void rebuildSamples() override;
    void updateSplines() override;
};

/** One pixel column of an impulse response's envelope: the smallest and largest value of the
    points whose x falls in the column. */
struct EnvelopeColumn
{
    int column = 0;
    float minY = 0.0f;
    float maxY = 0.0f;
};

/** The per-column min/max of the provider's points over x0..x1 spread on width columns; a column
    holds the points with x0 + i·dx <= x < x0 + (i+1)·dx. Columns without points are left out
    (before and after the data). Reads no index outside the provider. */
std::vector<EnvelopeColumn> impulseEnvelope(const ovrin::IDataProvider<float>& provider, float x0, float x1,
                                            int width);

/** An impulse response over a linear time axis, drawn straight from its provider: a polyline while
    there is at most one point per pixel column, a filled min/max envelope above that. Tooltip
    texts in ms. */
class ImpulseResponse : public LineChartSeries, public LinearScale
{
public:
    ImpulseResponse(const juce::String& seriesName, const int& seriesControlId, float width);

    juce::String formatX(const std::string& text) override;
    juce::String formatY(const std::string& text) override;
    void rebuildSamples() override {}
    void updateSpline() override {}
    void updateSplines() override {}
    void drawSeries(juce::Graphics& g) override;

    /** Whether the last drawing was the filled envelope. */
    bool drewEnvelope = false;
};
