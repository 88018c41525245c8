#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

/** The qualified name of a device plug-in result code (velumo_io::EResult), e.g.
    "velumo_io::Result_kChannelOverlap" for 7; the empty text for a code outside the table. The name
    is also the language-file key of the code's user-visible message. Any thread. */
juce::String resultName(std::int32_t code);
