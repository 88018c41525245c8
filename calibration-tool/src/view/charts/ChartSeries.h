#pragma once

#include "model/curves/IDataProvider.h"
#include "utils/interpolation/Spline.h"
#include "view/charts/ChartTypes.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <boost/signals2/signal.hpp>

#include <map>
#include <string>
#include <vector>

class ChartBase;

/** The series' side of a control in the chart's controls panel: name, channel, on/off state and
    the binding that lets one series' control switch others. Message thread. */
class ChartControlSource : public BindableSeries, public IChannel
{
public:
    /** While suppressed every request hides the series and the stored state stays; otherwise a new
        state is stored and applied (stateChanged). */
    virtual void setState(int newState, bool notify);
    virtual void setDefaultState(int newState) { defaultState = newState; }
    virtual void suppress() { suppressed = true; }
    virtual bool isSuppressed() const { return suppressed; }
    virtual int getState() const { return state; }
    virtual int getDefaultState() const { return defaultState; }
    virtual void setColour(const juce::Colour& newColour) { colour = newColour; }
    virtual juce::Colour getColour() const { return colour; }
    virtual void setControlId(int newId) { controlId = newId; }
    virtual void invalidate() = 0;
    virtual void stateChanged(const int& newState, bool notify) = 0;

    int getControlId() const { return controlId; }

protected:
    ~ChartControlSource() = default;

    int state = chart::State_kOffDisabled;
    int defaultState = chart::State_kOffDisabled;
    bool suppressed = false;
    juce::Colour colour{0xFFFFFFFF};
    int controlId = 0;
};

/**
    One curve of a chart: a component over the chart's plot area that reads its points from a data
    provider (not owned), maps them through the chart's coordinate system, draws them and answers
    hit tests for the value tooltip. Created by a chart owner and held by the chart through a shared
    pointer. Message thread.
*/
class ChartSeries : public juce::Component, public ChartControlSource, public Presentable
{
public:
    ChartSeries(const juce::String& seriesName, int seriesControlId);
    ~ChartSeries() override;

    using ChartControlSource::setColour;
    using juce::Component::setColour;

    void mouseMove(const juce::MouseEvent& e) override;
    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    /** Presses, drags and double clicks on a curve belong to the chart (zoom). */
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    /** True when the main or an extra path crosses a side of the square of half-side 7.071068
        around (x, y); false when hit tests are disabled, the series is hidden or has no data. */
    bool hitTest(int x, int y) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    /** Binds the main curve; null or an empty provider puts the series into state 3. */
    virtual void setDataProvider(ovrin::IDataProvider<float>* newProvider);
    virtual void setMainHitIndex(int index) { mainHitIndex = index; }
    /** Inserts or replaces the extra curve under key. */
    virtual void setExtraDataProvider(ovrin::IDataProvider<float>* extra, unsigned key);
    virtual ovrin::IDataProvider<float>* getDataProvider() const { return provider; }
    void setHidden(bool shouldBeHidden) override;
    void stateChanged(const int& newState, bool notify) override;
    /** Tooltip texts of a hovered value given as text. */
    virtual juce::String formatX(const std::string& text);
    virtual juce::String formatY(const std::string& text);
    /** Marks the curve for a rebuild and repaints. */
    void invalidate() override;
    virtual void updateIfNeeded();
    virtual void rebuildSamples() = 0;
    virtual void updateSpline() = 0;
    virtual void drawSeries(juce::Graphics& g) = 0;
    virtual bool hasData() const { return dataPresent; }
    virtual void setReferencedSeries(int) {}
    virtual int referencedSeries() const { return -1; }
    virtual bool isReferencedByOther() const;

    /** The mappings of the chart's coordinate system; a point is returned unchanged before the
        chart has connected them. */
    juce::Point<float> mapToPixel(juce::Point<float> value);
    juce::Point<float> mapToValue(juce::Point<float> pixel);

    ChartBase* chart = nullptr;
    unsigned id = 0;
    int layer = 0;
    ovrin::IDataProvider<float>* provider = nullptr;
    std::map<unsigned, ovrin::IDataProvider<float>*> extraProviders;
    int firstIndex = 0, lastIndex = 0;
    bool skipBelowNineHz = false;
    juce::Colour lineColour{0xFFFFFFFF};
    std::vector<juce::Point<float>> screenPoints;
    std::map<unsigned, std::vector<juce::Point<float>>> extraScreenPoints;
    juce::Path path;
    std::map<unsigned, juce::Path> extraPaths;
    std::vector<int> sampleIndices;
    bool dirty = true;
    bool hitTestDisabled = false;
    int mainHitIndex = 0;
    int hitIndex = 0;
    bool removed = false;

    using Mapping = boost::signals2::signal<juce::Point<float>(juce::Point<float>)>;
    Mapping toPixelMapping, toValueMapping;
    boost::signals2::signal<void(unsigned, chart::State)> stateNotification;
    boost::signals2::signal<void()> curveRebuilt;
    /** The chart's subscriptions, released when it removes the series. */
    std::vector<boost::signals2::connection> chartConnections;

protected:
    bool dataPresent = false;

private:
    JUCE_DECLARE_NON_COPYABLE(ChartSeries)
};

/** A series drawn as an anti-aliased polyline through one point per pixel column, smoothed by a
    monotone cubic spline through the sampled data points. */
class LineChartSeries : public ChartSeries, public Spline
{
public:
    LineChartSeries(const juce::String& seriesName, const int& seriesControlId);

    void updateSpline() override;
    void drawSeries(juce::Graphics& g) override;

    /** One point per pixel column strictly inside the drawable data, advancing to the right. */
    virtual void computeScreenPoints();
    virtual void buildPaths();
    virtual void updateSplines() = 0;

    float lineWidth = 1.0f;
    bool splineEnabled = true;
    std::map<unsigned, Spline> extraSplines;
};
