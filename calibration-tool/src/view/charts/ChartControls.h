#pragma once

#include "view/charts/ZoomWidgets.h"

#include <boost/shared_ptr.hpp>
#include <boost/signals2/signal.hpp>

#include <map>
#include <memory>
#include <vector>

class ChartControlSource;

/** A series' switch in the controls panel: a check box image showing the series' state, its name
    and a short line in its colour. A click toggles a shown series off and a hidden one on. */
class ChartControl : public BaseControl
{
public:
    explicit ChartControl(ChartControlSource* controlSource);

    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void resized() override {}

    int getPreferredWidth() override;
    ChartControlSource* getSource() override { return source; }
    int getPreferredHeight() override { return 50; }
    int getTextWidth() const;

    juce::Image unchecked, checked, checkedDisabled, uncheckedDisabled;
    juce::Colour hoverColour{0xFFF5F5F5};
    float hoverThickness = 0.4f;
    juce::Font font;
    int lineLength = 17, lineThickness = 4, imageY = 6, imageX = 6, spacing = 8;
    bool hover = false;

private:
    const juce::Image& imageForState() const;

    ChartControlSource* source;
};

/**
    The legend and switchboard of a chart: one control per series, in rows of two lines per
    channel, the zoom buttons at the right edge and the chart's tooltip window. Reports the height
    it needs through heightChanged. Message thread.
*/
class ChartControlsHolder : public juce::Component
{
public:
    ChartControlsHolder();
    ~ChartControlsHolder() override;

    /** Appends a control under a category (the series' channel); returns its index. */
    int addControl(const boost::shared_ptr<ChartControl>& control, const unsigned& category);
    /** The last control of that source, or empty. */
    boost::shared_ptr<ChartControl> findControl(ChartControlSource* controlSource) const;
    void removeControl(const boost::shared_ptr<ChartControl>& control);
    void setZoomControls(const boost::shared_ptr<ZoomControls>& zoom);
    void removeZoomControls();
    /** The zoom label: text, followed by "x" unless it contains "max" in any case. */
    void setZoomText(const juce::String& text);
    void resized() override;

    /** The rows: per category in order of first appearance, the control indices, ordered by the
        sources' control ids (see the exchange procedure in the source). */
    std::vector<std::vector<size_t>> computeRows() const;
    void updateLayout();

    boost::signals2::signal<void(unsigned)> heightChanged;
    int rowHeight = 25;
    boost::shared_ptr<ZoomControls> zoomControls;
    std::vector<boost::shared_ptr<ChartControl>> controls;
    std::vector<unsigned> categories;
    std::map<unsigned, unsigned> columnWidths;
    std::unique_ptr<ToolTip> tooltip;
    int requiredHeight = 0;
};

/** The panel every chart creates. */
class ChartControls : public ChartControlsHolder
{
};
