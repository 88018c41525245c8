#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

/** The 21 curve colours of the channel charts, in their fixed order; charts pick entries by position. */
std::vector<juce::Colour> channelColourPalette();
