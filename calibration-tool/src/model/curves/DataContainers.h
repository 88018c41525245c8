#pragma once

#include "dsp/toolbox/ToolboxTypes.h"
#include "model/curves/IDataProvider.h"
#include "model/records/ViewConfig.h"

#include <memory>
#include <vector>

namespace ovrin
{
/**
    A curve over one sample vector of the model, without copying the samples: the model record must
    outlive the curve. With timeAxis, x is the time in seconds (i / sampleRate); otherwise the vector
    is a spectrum of count bins from 0 Hz to half the rate and x is the bin's frequency,
    i · sampleRate / (2 · (count − 1)).
*/
class ChannelDataContainer : public IDataProvider<float>
{
public:
    /** A null vector gives a curve without points. */
    ChannelDataContainer(const ovrintoolbox::Vector<float>* data, uint32_t sampleRate, bool timeAxis);

    /** The index before the first point whose x is not below x (0 when that is the first point). */
    uint32_t indexBefore(float x) const override;
    float minX() const override { return minXValue; }
    float minY() const override { return minYValue; }
    float maxX() const override { return maxXValue; }
    float maxY() const override { return maxYValue; }
    std::pair<float, float> point(int32_t index) const override { return {x(index), y(index)}; }
    float x(int32_t index) const override { return xs[static_cast<size_t>(index)]; }
    float y(int32_t index) const override { return ys[index]; }
    /** y of the first point whose x is not below x; -1 beyond the last point. */
    float valueAt(float x) const override;
    uint32_t size() const override { return count; }

    bool isReady() const { return ready; }

private:
    uint32_t lowerBound(float x) const;

    std::vector<float> xs;
    const float* ys = nullptr;
    uint32_t count = 0;
    bool timeAxis;
    bool ready = false;
    uint32_t sampleRate;
    float minYValue = 0.0f, maxYValue = 0.0f, minXValue = 0.0f, maxXValue = 0.0f;
};

/** A curve through a target's breakpoints (x the frequency, y the gain), copied into the curve. */
class TargetDataContainer : public IDataProvider<float>
{
public:
    explicit TargetDataContainer(std::vector<ovrintoolbox::targetBreakPointS> breakpoints);

    /** The point before the first one above x; the point itself when it equals x; the last point
        when none lies above. */
    uint32_t indexBefore(float x) const override;
    float minX() const override { return minXValue; }
    float minY() const override { return minYValue; }
    float maxX() const override { return maxXValue; }
    float maxY() const override { return maxYValue; }
    std::pair<float, float> point(int32_t index) const override { return {x(index), y(index)}; }
    float x(int32_t index) const override { return points[static_cast<size_t>(index)].freq; }
    float y(int32_t index) const override { return points[static_cast<size_t>(index)].gain; }
    uint32_t size() const override { return count; }

    /** The points, to be changed in place by their owner (a target series); refreshSummary must
        follow every change. Message thread. */
    std::vector<ovrintoolbox::targetBreakPointS>& pointList() { return points; }
    const std::vector<ovrintoolbox::targetBreakPointS>& pointList() const { return points; }
    /** Recomputes the point count, the first and last x and the smallest and largest y. */
    void refreshSummary();

    /** The chart range the points were mapped into, when they hold screen points. */
    chart::SSystemRange visibleRange;

private:
    uint32_t count;
    float minYValue = 0.0f, maxYValue = 0.0f, minXValue = 0.0f, maxXValue = 0.0f;
    std::vector<ovrintoolbox::targetBreakPointS> points;
};
} // namespace ovrin
