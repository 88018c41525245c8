#pragma once

// A top-level window for window tests: on the desktop, and the X driver's current window, while it
// lives; a window opened inside another's life hands that role back when it closes.

#include "view/tests/support/XWindowDriver.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace xwindowtest
{
class TopLevelWindow : public juce::Component
{
public:
    /** An empty window of the given background. */
    TopLevelWindow(const juce::String& title, juce::Rectangle<int> bounds, juce::Colour background)
        : background(background)
    {
        setName(title);
        setBounds(bounds);
        show();
    }

    /** A window holding content, inset by margin on every side (0: content fills the window). */
    TopLevelWindow(const juce::String& title, juce::Rectangle<int> bounds, juce::Component& content,
                   int margin, juce::Colour background = juce::Colours::white)
        : background(background)
    {
        setName(title);
        setBounds(bounds);
        addAndMakeVisible(content);
        content.setBounds(getLocalBounds().reduced(margin));
        show();
    }

    ~TopLevelWindow() override
    {
        // Without a window to wake the application, events that Xlib queued would wait for the next
        // incoming one (see awaken): the window that was current before this one is again.
        if (currentWindow == this)
            currentWindow = previous.getComponent();
        removeAllChildren();
        removeFromDesktop();
    }

    void paint(juce::Graphics& g) override { g.fillAll(background); }

private:
    void show()
    {
        setOpaque(true);
        addToDesktop(0);
        setVisible(true);
        previous = currentWindow;
        currentWindow = this;
    }

    juce::Colour background;
    juce::Component::SafePointer<juce::Component> previous;
};
} // namespace xwindowtest
