#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The application's only top-level window. Created empty, on the desktop and not yet visible; the
    application names it, gives it its content and its size. Its close button asks the application to
    quit, which may refuse. Message thread only.
*/
class MainWindow : public juce::DocumentWindow
{
public:
    MainWindow();
    ~MainWindow() override;

    void closeButtonPressed() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainWindow)
};
