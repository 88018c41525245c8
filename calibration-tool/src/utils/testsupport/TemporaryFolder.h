#pragma once

#include <juce_core/juce_core.h>

namespace testsupport
{
/** Creates a new empty folder in the temporary folder, named from the prefix and a unique suffix. The
    name is chosen atomically, so test programs running side by side never share one. */
juce::File createTemporaryFolder(const juce::String& prefix);
} // namespace testsupport
