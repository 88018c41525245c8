#pragma once

#include <boost/signals2/signal.hpp>
#include <juce_gui_basics/juce_gui_basics.h>

/**
    A thumbnail that paints a snapshot image unscaled and reports clicks. The creator sets the caption,
    colours and placement and uses them itself (the canvas does not draw them). Message thread only.
*/
class SnapshotCanvas : public juce::Component
{
public:
    SnapshotCanvas();
    ~SnapshotCanvas() override;

    /** Shows image (may be null) and repaints. */
    void setImage(const juce::Image& image);
    const juce::Image& getImage() const { return image; }

    /** Emitted on a mouse release that follows a press on this canvas. */
    boost::signals2::signal<void()> clicked;

    // Data of the creator: the canvas keeps it but does not draw it.
    juce::Colour firstColour, secondColour;
    juce::Point<int> position;
    int canvasWidth = 0;
    int canvasHeight = 0;
    juce::String caption;

    void paint(juce::Graphics& g) override;
    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;

private:
    juce::Image image;
    bool pressed = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE(SnapshotCanvas)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SnapshotCanvas)
};
