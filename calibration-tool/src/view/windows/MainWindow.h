#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The application's only top-level window: light grey, with the minimise, maximise and close
    buttons and no resizable border of its own. The application names it, gives it its content
    (a MainComponent) and its size. Its close button asks the application to quit, which may refuse.
    Message thread only.
*/
class MainWindow : public juce::DocumentWindow
{
public:
    /** Not on the desktop yet: the owner configures it, then calls addToDesktop(). */
    MainWindow();
    ~MainWindow() override;

    void paint(juce::Graphics& g) override;
    juce::BorderSize<int> getBorderThickness() override;
    void closeButtonPressed() override;

private:
    juce::Image tile;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainWindow)
};
