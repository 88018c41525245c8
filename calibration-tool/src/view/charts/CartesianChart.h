#pragma once

#include "view/charts/ChartBase.h"
#include "view/components/View.h"

#include <vector>

/** The zoom history of a chart. */
class Zoomable
{
public:
    virtual void resetZoom() = 0;
    virtual void zoomIn(const chart::SSystemRange& range, bool quiet) = 0;
    virtual void zoomBack(bool quiet) = 0;
    virtual void zoomControlsClicked(bool first, bool second) = 0;
    virtual void applyRange(chart::SSystemRange range) = 0;

    /** The ranges shown before each zoom step, oldest first. */
    std::vector<chart::SSystemRange> history;
    int zoomStep = 50;
    /** Read by the coordinate system: the filter-design chart's fixed dB grid holds while unzoomed. */
    bool zoomEnabled = true;
    /** Set past a zoom factor of 1000; no new rubber band starts while it is set. */
    bool maxZoomReached = false;

    /** Forgets every zoom step; the "MAX" state belongs to those steps and goes with them. */
    void clearZoomHistory()
    {
        history.clear();
        maxZoomReached = false;
    }

protected:
    ~Zoomable() = default;
};

/**
    A chart with a zoom history (rubber band in, double click and the zoom-out button back), the
    zoom-factor display and the View behaviour that lets it stand in a ToggleView with a clickable
    thumbnail. Complete after construction. Message thread.
*/
class CartesianChart : public ChartBase, public Zoomable, public View
{
public:
    explicit CartesianChart(const juce::String& chartName);
    ~CartesianChart() override;

    void resized() override;
    unsigned addSeries(const boost::shared_ptr<ChartSeries>& newSeries, const unsigned& channel,
                       int layer) override;
    void createControls() override;
    void initialise() override;
    void seriesOrderChanged(ChartSeries* back) override;

    void resetZoom() override;
    void zoomControlsClicked(bool first, bool second) override;
    void applyRange(chart::SSystemRange range) override;
    void zoomIn(const chart::SSystemRange& range, bool quiet) override;
    /** One step back; nothing with an empty history. */
    void zoomBack(bool quiet) override;
    /** Shows a stored zoom history (oldest first, the last range shown): the first range, then a
        zoomIn with each later one. An empty one stands for the unzoomed chart: the range shown before
        the first zoom comes back. */
    void restoreZoom(const std::vector<chart::SSystemRange>& stored, bool quiet);
    /** Hooks for subclasses that store and mirror the zoom. */
    virtual void zoomChanged(chart::SSystemRange, chart::Action, bool) {}
    virtual void zoomChangedQuietly(chart::SSystemRange, chart::Action, bool) {}
    void showView(int width, int height, bool refresh) override;
    /** Gives way to other: an impulse chart becomes this chart's only child; for a filter-design
        chart this chart leaves its parent. Nothing without a component. */
    void switchView(juce::Component* other, int width, int height, bool refresh) override;
    juce::Rectangle<int> getViewArea() override;
    void layoutSnapshot() override;
    juce::Component* getComponent() override { return this; }
    virtual CartesianChart* getChart() { return this; }

    void layoutSideComponent();
    static void createZoomControls(ChartControlsHolder& holder, CartesianChart& chart);

    /** The zoom-factor text applyRange sends to the controls panel ("1", a whole number, "MAX "). */
    juce::String zoomText;
    chart::Action action = chart::Action_kIdle;
    bool viewShown = false;
    boost::signals2::signal<void(chart::SSystemRange, chart::Action, bool)> zoomSignal;

private:
    JUCE_DECLARE_NON_COPYABLE(CartesianChart)
};
