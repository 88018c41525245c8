/*
 * Turns a filter set into one memory block per sample rate of the device. For each rate it picks a
 * topology entry, pairs filters with device outputs, and lets the topology's handler write the
 * data through a temporary source. Rates without a named topology are skipped, while any other
 * failure ends the whole build.
 */
#include "FilterBlocks.h"

#include "ParseString.h"
#include "TopologyImpl.h"

#include <algorithm>

namespace ovrinio::v1
{

// Keeps first-seen order and drops repeats: configurations listing 44100, 48000 and 48000, 96000
// give 44100, 48000, 96000.
std::vector<unsigned> downloadRates(const Unit::Device& device)
{
    std::vector<unsigned> collected;
    for (const auto& configuration : device.configurations())
        for (const auto rate : configuration.samplerates())
            if (std::find(collected.begin(), collected.end(), rate) == collected.end())
                collected.push_back(rate);
    return collected;
}

// Blocks are appended as each rate succeeds, so after a failure the vector may still hold those of
// earlier rates. If every rate is skipped, the result is ok and nothing is added.
juce::Result buildRateBlocks(const Unit::Device& device, const TopologyInfo& topology, FilterSetsImpl& set,
                             const juce::PropertySet& settings, std::vector<RateBlock>& blocks)
{
    for (const auto rate : downloadRates(device))
    {
        const TopologyInfo::TopologyEntry* entry = nullptr;
        for (const auto& e : topology.topologies())
            if (e.samplerate() == rate)
            {
                entry = &e;
                break;
            }
        if (entry == nullptr || entry->name().empty())
            continue;
        const auto parameters =
            utility::text::parseString(juce::String::fromUTF8(entry->information().c_str()));

        // The first configuration listing the rate decides the channels, even if a later one lists
        // it too.
        const Unit::Device::Configuration* configuration = nullptr;
        for (const auto& c : device.configurations())
            if (std::find(c.samplerates().begin(), c.samplerates().end(), rate) != c.samplerates().end())
            {
                configuration = &c;
                break;
            }
        // Entries follow the configuration's channel order, not the set's. With channels 0, 1 and
        // filters whose indices are 1, 0, the list becomes {1, 0}, {0, 1}. A channel no filter
        // matches gets no entry, and two filters with the same index both get one.
        std::vector<SourceChannel> channels;
        if (configuration != nullptr)
            for (const auto c : configuration->channels())
                for (unsigned i = 0; i < set.filters.size(); ++i)
                    if (set.filters[i]->getChannelIndex() == c)
                        channels.push_back({i, c});
        if (channels.empty())
            return juce::Result::fail("No supported filters");

        auto handler = ovrin::topology::createTopology(entry->name().c_str(), {});
        if (handler == nullptr)
            return juce::Result::fail("Topology " + juce::String::fromUTF8(entry->name().c_str()) +
                                      " not supported");
        RateBlock block;
        block.rate = rate;
        block.channels = channels;
        // Exceptions derived from std::exception become a failed result here, so callers have one
        // error path for them.
        try
        {
            handler->latencyInMilliseconds(parameters, rate);
            FIIRSourceImpl source(set, channels, rate);
            const auto result = handler->createMemoryBlock(&source, parameters, rate, &block.data, settings);
            if (result.failed())
                return result;
        }
        catch (const std::exception& e)
        {
            return juce::Result::fail(juce::String::fromUTF8(e.what()));
        }
        blocks.push_back(std::move(block));
    }
    return juce::Result::ok();
}

} // namespace ovrinio::v1
