#pragma once

#include <juce_core/juce_core.h>

namespace ovrinio
{

/** The file of the loaded image that holds this code (the plug-in library, not the host
    executable); an empty reference when the loader cannot tell. */
juce::File ownModuleFile();

} // namespace ovrinio
