#pragma once

#include <boost/signals2/signal.hpp>
#include <juce_gui_basics/juce_gui_basics.h>

/** The area in which the workflow pages are shown; it only reports its size. Message thread. */
class ContentWindow : public juce::Component
{
public:
    ContentWindow();
    ~ContentWindow() override;

    /** Emitted with the new width and height on every resize. */
    boost::signals2::signal<void(int, int)> sizeChanged;

    void resized() override;
};

/** The strip at the top of the main window holding the task bar, centred. Message thread. */
class HeaderWindow : public juce::Component
{
public:
    /** taskBar (not owned) becomes a visible child. */
    explicit HeaderWindow(juce::Component* taskBar);
    ~HeaderWindow() override;

    int taskBarWidth = 450;
    int taskBarHeight = 70;

    void paint(juce::Graphics&) override {}
    void resized() override;

private:
    juce::Component* taskBar;
};
