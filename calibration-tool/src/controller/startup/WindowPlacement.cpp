/*
 * Turns a display's user area and an old stored position string into window bounds.
 * parseWindowPosition leaves width and height as read, so its result needs fitWindowBounds, which
 * applies the limits from layoutMainWindow. The functions keep no state between calls.
 */
#include "controller/startup/WindowPlacement.h"

namespace startup
{
MainWindowLayout layoutMainWindow(juce::Rectangle<int> userArea)
{
    constexpr int preferredWidth = 1280;
    constexpr int preferredHeight = 720;

    const int width = juce::jmin(userArea.getWidth(), preferredWidth);
    const int height = juce::jmin(userArea.getHeight(), preferredHeight);
    // A 1024 x 768 area gives a size of 1024 x 720 and sets fullScreen, because one short side is
    // enough.
    return {{width, height},
            {width, height},
            {userArea.getWidth(), userArea.getHeight()},
            userArea.getWidth() < preferredWidth || userArea.getHeight() < preferredHeight};
}

juce::Rectangle<int> parseWindowPosition(const juce::String& position)
{
    const juce::String separators(",; \t\r\n");
    juce::StringArray tokens;
    juce::String token;
    for (auto c : position.trimStart())
    {
        if (separators.containsChar(c))
        {
            tokens.add(token);
            token.clear();
        }
        else
        {
            token += c;
        }
    }
    tokens.add(token);

    const auto value = [&tokens](int index)
    {
        // An index past the last token gives an empty string, which reads as 0, so "100,50" yields
        // zero width and height.
        return tokens[index].getIntValue();
    };
    return {juce::jmax(value(0), 0), juce::jmax(value(1), 0), value(2), value(3)};
}

juce::Rectangle<int> fitWindowBounds(juce::Rectangle<int> stored, const MainWindowLayout& layout,
                                     juce::Rectangle<int> userArea)
{
    const auto limit = [](int value, int lowest, int highest)
    {
        return juce::jmax(lowest, juce::jmin(value, highest));
    };
    const int minWidth = juce::jmin(layout.minimumSize.x, userArea.getWidth());
    const int minHeight = juce::jmin(layout.minimumSize.y, userArea.getHeight());
    const int width =
        limit(stored.getWidth(), minWidth, juce::jmin(layout.maximumSize.x, userArea.getWidth()));
    const int height =
        limit(stored.getHeight(), minHeight, juce::jmin(layout.maximumSize.y, userArea.getHeight()));
    // Needs the final width: in an area from 0 to 1920 a 1280 wide window goes no further right
    // than x = 640.
    return {limit(stored.getX(), userArea.getX(), userArea.getRight() - width),
            limit(stored.getY(), userArea.getY(), userArea.getBottom() - height), width, height};
}
} // namespace startup
