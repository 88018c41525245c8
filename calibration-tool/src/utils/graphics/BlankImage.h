#pragma once

#include <juce_graphics/juce_graphics.h>

/** A software ARGB image of the given size with every pixel transparent. Throws std::bad_alloc when
    the image gets no pixel memory. Any thread. */
juce::Image createBlankImage(int width, int height);
