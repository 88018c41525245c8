#pragma once

#include "FIIRSourceImpl.h"
#include "FilterSetsImpl.h"

#include "ovrinio.pb.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace ovrinio::v1
{

/** The data block of one sample rate of a first-generation download, with the channels it serves. */
struct RateBlock
{
    unsigned rate = 0;
    juce::MemoryBlock data;
    std::vector<SourceChannel> channels;
};

/** The sample rates the download serves, in order of first appearance in the configurations. */
std::vector<unsigned> downloadRates(const Unit::Device& device);

/**
    Builds the data blocks of a set for a unit's device, exactly as the download sends them: one per
    rate of downloadRates that the unit's topology names, made by that topology's handler from the
    filters the rate's configuration serves. settings are the plug-in settings the handlers read.
    Fails with the text for the device's last error when a rate serves none of the set's filters, its
    topology is unknown or its handler fails; blocks then holds the rates built before. An empty list
    is no failure here. Any thread; reads the set only.
*/
juce::Result buildRateBlocks(const Unit::Device& device, const TopologyInfo& topology, FilterSetsImpl& set,
                             const juce::PropertySet& settings, std::vector<RateBlock>& blocks);

} // namespace ovrinio::v1
