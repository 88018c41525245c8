#pragma once

#include "view/windows/ProgressWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace xwindowtest
{
/** The main window's halves: the step panel on the left, the workflow's page area on the right. */
class StepsAndPage : public juce::Component
{
public:
    explicit StepsAndPage(ProgressWindow& steps) : panel(steps)
    {
        addAndMakeVisible(panel);
        addAndMakeVisible(area);
    }
    void resized() override
    {
        panel.setBounds(0, 0, 200, getHeight());
        area.setBounds(200, 0, getWidth() - 200, getHeight());
    }
    ProgressWindow& panel;
    juce::Component area;
};
} // namespace xwindowtest
