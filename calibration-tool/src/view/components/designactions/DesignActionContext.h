#pragma once

#include "model/OvrinDocument.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace designactions
{
/**
    What an action of the filter-design page works on: the project document, the channels of the
    selected channel group (the leader first) and what the page does for the action. The page builds
    one when an action starts; the actions read the document afresh each time. The dialogs are centred
    on the screen and boxes go through the application's dialog service, so no parent is needed.
    Message thread.
*/
struct DesignActionContext
{
    ovrin::OvrinDocument::Ptr document;
    /** The selected group's channel numbers in group order, the leader first. */
    std::vector<uint32_t> channels;
    /** The level (dB) of a channel's "Avg. Spectrum (before)" curve at a frequency. When empty, a
        monotone cubic curve through the channel's averaged spectrum is evaluated. */
    std::function<float(uint32_t channel, float frequencyHz)> levelAt;
    /** Called after targets were stored: the page rebuilds its curves and keeps its chart
        configurations. When empty, nothing is refreshed. */
    std::function<void()> targetsApplied;
    /** The caption of the page's button that designs the filters, for texts that point to it. */
    juce::String optimizeCaption = "Optimize";
};

/** A channel's name for messages: its mapped name, or "Channel n" (1-based) without one. */
juce::String channelLabel(ovrin::OvrinDocument& document, uint32_t channel);

/** Shows a warning box with one OK button through the application's dialog service. */
void showWarning(const juce::String& title, const juce::String& text);
} // namespace designactions
