#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    Modal boxes that may be requested from any thread. On the message thread the box is shown at once;
    on another thread the request is posted to the message thread and the caller blocks until the user
    has dismissed the box. A request that can no longer be shown, because the message loop has stopped,
    returns at once (false for an OK/Cancel box).
*/

/** An "OK"/"Cancel" box; true when the user chose "OK". */
bool showOkCancelBoxFromAnyThread(juce::MessageBoxIconType icon, const juce::String& title,
                                  const juce::String& text);

/** A box with a single "OK" button; returns after it was dismissed. */
void showMessageBoxFromAnyThread(juce::MessageBoxIconType icon, const juce::String& title,
                                 const juce::String& text);

/** An information box titled with the translation of key + "Title", with the text of key + "Message". */
void showLocalisedMessage(const juce::String& key);
