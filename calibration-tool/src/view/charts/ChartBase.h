#pragma once

#include "view/charts/CartesianCoordinateSystem.h"
#include "view/charts/ChartControls.h"
#include "view/charts/ChartSeries.h"
#include "view/charts/ChartTypes.h"
#include "view/charts/ZoomWidgets.h"

#include <boost/shared_ptr.hpp>

#include <map>

/** The rubber-band part of a chart: the rectangle the user drags and the range it stands for. */
class ZoomLayer
{
public:
    /** Starts a band at the press position (chart coordinates). */
    virtual void zoomMouseDown(const juce::MouseEvent& e);
    virtual void zoomMouseDrag(const juce::MouseEvent& e);
    /** Ends the band; true (and zoomRange set) when it is larger than the minimum size. */
    virtual bool zoomMouseUp(const juce::MouseEvent& e);
    virtual chart::SSystemRange getZoomRange() = 0;

    ZoomRectangle* zoomRectangle = nullptr;
    chart::SSystemRange zoomRange;
    bool dragging = false;
    int minimumWidth = 10, minimumHeight = 10;

protected:
    ~ZoomLayer() = default;

private:
    juce::Point<int> pressPosition;
};

/** Told by the controls panel how high it needs to be. */
class ChartControlsHolderListener
{
public:
    virtual void controlsHeightChanged(int height) = 0;

protected:
    ~ChartControlsHolderListener() = default;
};

/** Shows and hides the value tooltip of a series. */
class ITooltip
{
public:
    virtual void showTooltip(const unsigned& seriesId, const juce::Point<int>& position, int hitIndex) = 0;
    virtual void hideTooltip(const unsigned& seriesId) = 0;

protected:
    ~ITooltip() = default;
};

/**
    The frame of every chart: owns the coordinate system, the series, the controls panel, the rubber
    band and the value tooltip; lays them out, keeps the axis ranges, turns mouse gestures into zoom
    requests and shows the tooltip of the series under the pointer. Message thread.
*/
class ChartBase : public juce::Component,
                  public ZoomLayer,
                  public VisuallyBlockable,
                  public ChartControlsHolderListener,
                  public ITooltip
{
public:
    explicit ChartBase(const juce::String& chartName);
    ~ChartBase() override;

    void mouseMove(const juce::MouseEvent& e) override;
    void mouseEnter(const juce::MouseEvent&) override {}
    void mouseExit(const juce::MouseEvent&) override {}
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void visibilityChanged() override;
    void childrenChanged() override;
    void resized() override;

    /** Registers a series (ids from 1, never reused) under a channel and a layer; returns its id. */
    virtual unsigned addSeries(const boost::shared_ptr<ChartSeries>& newSeries, const unsigned& channel,
                               int layer);
    /** The series of that id, or empty. */
    virtual boost::shared_ptr<ChartSeries> getSeries(const unsigned& seriesId);
    virtual void removeSeries(const unsigned& seriesId);
    virtual void removeSeries(const boost::shared_ptr<ChartSeries>& oldSeries);
    void showTooltip(const unsigned& seriesId, const juce::Point<int>& position, int hitIndex) override;
    void hideTooltip(const unsigned& seriesId) override;
    virtual void createControls();
    virtual void removeControls();
    virtual void setYRange(const float& min, const float& max);
    virtual void setXRange(const float& min, const float& max);
    virtual void setControlsHeight(unsigned height);
    virtual void initialise();
    virtual void fitRanges() {}
    virtual void seriesOrderChanged(ChartSeries*) {}
    chart::SSystemRange getZoomRange() override;

    void controlsHeightChanged(int height) override;
    void onPlotAreaChanged(const juce::Rectangle<int>& area);
    /** Smallest minima and largest maxima of the series with data; +/-3.4028235e+38 without any. */
    chart::SSystemRange getDataBounds();
    void refreshAllSeries();
    void updateRanges();

    /** Whether (x, y) lies in the strip of the plot area (chart coordinates). */
    bool isInPlotStrip(juce::Point<int> position) const;
    /** The tooltip window (null without a controls panel). */
    ToolTip* getTooltipWindow() const { return controls ? controls->tooltip.get() : nullptr; }

    juce::String name;
    boost::shared_ptr<CartesianCoordinateSystem> coordinateSystem;
    boost::shared_ptr<ChartControlsHolder> controls;
    std::map<unsigned, boost::shared_ptr<ChartSeries>> series;
    unsigned nextSeriesId = 0;
    int controlsHeight = 50;
    juce::Rectangle<int> plotArea;
    chart::SSystemRange currentRange;
    bool xRangeSet = false, yRangeSet = false;
    bool tooltipShown = false;
    unsigned tooltipSeriesId = 0;
    int32_t chartKind = chart::kPlainChart;

protected:
    /** Bounds of the coordinate system below the controls strip. */
    void layoutCoordinateSystem();

private:
    void releaseChildren();

    bool reordering = false;
    boost::signals2::scoped_connection plotAreaConnection;
    boost::signals2::scoped_connection heightConnection;

    JUCE_DECLARE_NON_COPYABLE(ChartBase)
};
