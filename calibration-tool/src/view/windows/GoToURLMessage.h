#pragma once

#include <juce_events/juce_events.h>

/** Tells the help view which help page (a file name in the HTML folder) to show. Any thread. */
class GoToURLMessage : public juce::Message
{
public:
    explicit GoToURLMessage(const juce::String& pageName) : page(pageName) {}
    const juce::String page;
};
