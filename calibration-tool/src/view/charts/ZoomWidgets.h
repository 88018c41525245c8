#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <boost/shared_ptr.hpp>
#include <boost/signals2/signal.hpp>

class ChartControlSource;

/** A control of the chart's controls panel: a series' switch or the zoom buttons. */
class BaseControl : public juce::Component
{
public:
    virtual int getPreferredWidth() = 0;
    /** The series side of the control; null for the zoom buttons. */
    virtual ChartControlSource* getSource() = 0;
    virtual int getPreferredHeight() = 0;
};

/** The rubber band drawn while the user drags a zoom area. */
class ZoomRectangle : public juce::Component
{
public:
    ZoomRectangle() { setInterceptsMouseClicks(false, false); }
    void paint(juce::Graphics& g) override;

    juce::Colour borderColour{0xFFFFFFFF};
    juce::Colour fillColour{0xFF499AE9};
    int borderThickness = 1;
};

/** The zoom-out button and the zoom-factor label at the right end of the controls panel. */
class ZoomControls : public BaseControl, public juce::Button::Listener
{
public:
    ZoomControls();
    ~ZoomControls() override;

    int getPreferredWidth() override;
    ChartControlSource* getSource() override { return nullptr; }
    int getPreferredHeight() override { return 0; }
    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void buttonClicked(juce::Button* clickedButton) override;

    /** Emitted with (false, false) when the zoom-out button is clicked. */
    boost::signals2::signal<void(bool, bool)> clicked;
    /** The chart's subscription to clicked, released when the controls leave the panel. */
    boost::signals2::connection connection;
    boost::shared_ptr<juce::ImageButton> button;
    juce::Image image;
    bool hover = false;
    juce::String label{"1x"};
    int labelWidth = 40;
    int hoverGrowth = 2;
    juce::Colour hoverColour{0xFFA8C4D7};
    int margin = 5;
    /** Whether the chart can zoom back; the button has no size while false. */
    bool hasHistory = false;
};

/** The value tooltip: a desktop window of its own that never takes mouse clicks. */
class ToolTip : public juce::Component
{
public:
    ToolTip();
    ~ToolTip() override;
    void paint(juce::Graphics& g) override;

    juce::Colour borderColour{0xFF000000};
    juce::Colour backgroundColour{0xFFFFFFFF};
    int borderThickness = 1;
    juce::String title;
    juce::String text;
    juce::GlyphArrangement glyphs;
};
