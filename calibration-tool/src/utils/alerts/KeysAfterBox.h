#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace utility
{
/**
    Gives component the keys once the box that is up or closing has gone. A box takes the keyboard
    focus and nothing hands it back when it closes (unless a window manager does, and then to the
    window's first control), and a grab while the box goes is lost with it: a page's keys would do
    nothing, or act on another control. Tries a few times, a tenth of a second apart, while the window
    cannot take the focus yet; gives up once a box is up again or the component is not shown. Message
    thread.
*/
void giveKeysAfterBox(juce::Component& component);
} // namespace utility
