#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The page component of a page that shows no controls of its own yet: a white panel with the
    page's title. Message thread. */
class PageBody : public juce::Component
{
public:
    PageBody() { setName("PageBody"); }

    juce::String title;

    void paint(juce::Graphics& g) override
    {
        g.setColour(juce::Colours::white);
        g.fillRoundedRectangle(getLocalBounds().toFloat(), 4.0f);
        g.setColour(juce::Colour(0xffe3e9f1));
        g.drawRoundedRectangle(getLocalBounds().toFloat().reduced(0.5f), 4.0f, 1.0f);
        g.setColour(juce::Colour(0xff547fa5));
        g.setFont(juce::Font(20.0f, juce::Font::bold));
        g.drawText(title, 16, 10, getWidth() - 32, 30, juce::Justification::centredLeft, true);
    }
};
