#pragma once

#include "TopologyInterfaces.h"

namespace ovrinio
{

/** Writes a filter source's log line to the plug-in log at the matching level. */
void logFilterSourceLine(ovrin::topology::IFIIRSource::LogLevel level, const juce::String& text);

} // namespace ovrinio
