#pragma once

#include <juce_graphics/juce_graphics.h>

/** Size rules and stored placement of the main window. */
namespace startup
{
struct MainWindowLayout
{
    juce::Rectangle<int> size;    ///< width and height, centred by the window itself
    juce::Point<int> minimumSize; ///< resize limits
    juce::Point<int> maximumSize;
    bool fullScreen; ///< the user area is smaller than the preferred 1280 x 720
};

/** The main window's size and limits for a display with the given user area (screen minus panels). */
MainWindowLayout layoutMainWindow(juce::Rectangle<int> userArea);

/**
    Bounds from the older "Position" setting: leading white space removed, tokens ended by each of
    comma, semicolon, space, tab, CR and LF (so two in a row give an empty token), tokens 1 to 4 read as
    decimal x, y, width, height (missing or empty reads 0), x and y raised to at least 0.
*/
juce::Rectangle<int> parseWindowPosition(const juce::String& position);

/**
    Stored bounds made safe to apply: width and height held within the window's size limits (and so
    within the user area), then the window moved as little as needed to lie wholly inside the user
    area. Values a damaged or foreign setting may hold (huge, negative, zero) all end as a usable window.
*/
juce::Rectangle<int> fitWindowBounds(juce::Rectangle<int> stored, const MainWindowLayout& layout,
                                     juce::Rectangle<int> userArea);
} // namespace startup
