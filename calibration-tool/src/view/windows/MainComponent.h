#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class MainWindow;

/**
    The main window's content. Builds the window's frame and, at the end of its construction, posts the
    showing of the first workflow page to the message thread. Message thread only.
*/
class MainComponent : public juce::Component
{
public:
    explicit MainComponent(MainWindow* window);
    ~MainComponent() override;

    void paint(juce::Graphics& g) override;

private:
    MainWindow* mainWindow; // not owned: the window owns this component
    juce::Image logo;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainComponent)
};
