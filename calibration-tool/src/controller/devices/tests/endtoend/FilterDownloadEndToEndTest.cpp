// The project's filter set through the application's filter export job into each generation's
// simulated device, loaded by the host from its own copy of the real library: what the unit stores
// is compared byte for byte with what the library's topology code makes of the same document.
#include "controller/devices/tests/endtoend/EndToEndHost.h"

#include "model/FilterSetXml.h"

#include "FilterSetsImpl.h"
#include "ParseString.h"
#include "TopologyImpl.h"
#include "v1/FIIRSourceImpl.h"

#include <cstring>
#include <map>

using namespace endtoend;

namespace
{
/** The data block of each rate that the library's own topology code makes of the filter-set
    document for the first-generation unit: its topology entry per rate and its channels 0 to 5. */
std::map<std::uint32_t, juce::MemoryBlock> referenceBlocks(const std::string& xml)
{
    std::map<std::uint32_t, juce::MemoryBlock> blocks;
    FilterSetsImpl set("");
    EXPECT_EQ(ovrin::parser::FIIR::ParseXML(xml.c_str(), &set, "Ovrin"), 0);
    const auto topology = velumo::tcpsim::SimDeviceConfig::defaultTopology();
    for (const auto& entry : topology.topologies())
    {
        std::vector<ovrinio::v1::SourceChannel> channels;
        for (unsigned output = 0; output < 6; ++output)
            for (unsigned i = 0; i < set.filters.size(); ++i)
                if (set.filters[i]->getChannelIndex() == output)
                    channels.push_back({i, output});
        EXPECT_EQ(channels.size(), 6u) << "every output has its filter";
        ovrinio::v1::FIIRSourceImpl source(set, channels, entry.samplerate());
        auto handler = ovrin::topology::createTopology(entry.name().c_str(), {});
        EXPECT_NE(handler, nullptr) << entry.name();
        if (handler == nullptr)
            continue;
        juce::PropertySet none;
        auto& block = blocks[entry.samplerate()];
        EXPECT_TRUE(handler
                        ->createMemoryBlock(&source, utility::text::parseString(entry.information().c_str()),
                                            entry.samplerate(), &block, none)
                        .wasOk());
    }
    return blocks;
}

std::string projectXml()
{
    auto document = ovrin::OvrinFileManager::getInstance()->getDocument();
    return ovrin::createFilterXml(*document, "FIIR", 0)->toString().toStdString();
}

class FilterDownload : public EndToEndHost
{
protected:
    void SetUp() override
    {
        EndToEndHost::SetUp();
        ASSERT_EQ(hosttest::registeredDevices().size(), 2u);
        makeDesignedProject();
    }
};

TEST_F(FilterDownload, FirstGenerationStoresTheProjectsBlocksByteForByteAndDiscardsThem)
{
    const auto device = rig->firstGenerationDevice();
    ASSERT_NE(device.device2, nullptr);
    const auto outcome = rig->exportInto(device, 1);
    ASSERT_EQ(outcome.result, velumo_io::Result_kOk) << outcome.text;
    EXPECT_EQ(outcome.slot, 1);
    EXPECT_EQ(rig->setsIn(device, 1), std::vector<std::string>{"Living room"});

    const auto expected = referenceBlocks(projectXml());
    ASSERT_EQ(expected.size(), 2u);
    for (const auto& [rate, block] : expected)
    {
        SCOPED_TRACE(rate);
        const auto stored = rig->firstGeneration->filterBlock(1, rate);
        ASSERT_TRUE(stored.has_value());
        ASSERT_EQ(stored->size(), block.getSize());
        EXPECT_EQ(std::memcmp(stored->data(), block.getData(), block.getSize()), 0);
    }
    const auto channels = rig->firstGeneration->filterChannels(1);
    ASSERT_EQ(channels.size(), 6u);
    EXPECT_EQ(channels[3].name(), "LFE");
    ASSERT_TRUE(rig->firstGeneration->loadedFilter(1).has_value());
    EXPECT_EQ(rig->firstGeneration->loadedFilter(1)->name(), "Living room");

    velumo_io::FilterSet* set = nullptr;
    ASSERT_TRUE(device.device->enumFilterSets(1, 0, &set));
    EXPECT_TRUE(device.device->discardFilterSet(set));
    EXPECT_TRUE(rig->setsIn(device, 1).empty());
    for (const auto& [rate, block] : expected)
        EXPECT_FALSE(rig->firstGeneration->filterBlock(1, rate).has_value()) << rate;
}

TEST_F(FilterDownload, SecondGenerationHoldsTheSetInItsSlotUntilItIsDiscarded)
{
    const auto device = rig->secondGenerationDevice();
    ASSERT_NE(device.device2, nullptr);
    const auto outcome = rig->exportInto(device, 2);
    ASSERT_EQ(outcome.result, velumo_io::Result_kOk) << outcome.text;
    EXPECT_EQ(rig->setsIn(device, 2), std::vector<std::string>{"Living room"});

    const auto state = rig->endpoint->state();
    ASSERT_TRUE(state.slots.contains(2));
    EXPECT_EQ(state.slots.at(2).slotInfo.name(), "Living room");
    EXPECT_EQ(state.slots.at(2).cells.size(), 6u) << "one cell per speaker";
    EXPECT_FALSE(state.transfer.has_value());

    velumo_io::FilterSet* set = nullptr;
    ASSERT_TRUE(device.device->enumFilterSets(2, 0, &set));
    EXPECT_TRUE(device.device2->discardFilterSetWithProgress(set, nullptr));
    EXPECT_TRUE(rig->setsIn(device, 2).empty());
    EXPECT_FALSE(rig->endpoint->state().slots.contains(2)) << "the device's slot is empty";
}

// A slot the device does not list: refused with its text, nothing recorded on either side.
TEST_F(FilterDownload, ASlotTheDeviceDoesNotHaveIsRefusedByBothGenerations)
{
    const auto first = rig->firstGenerationDevice();
    auto outcome = rig->exportInto(first, 2);
    EXPECT_EQ(outcome.result, velumo_io::Result_kFailed);
    EXPECT_EQ(outcome.text, "Filter slot 2 does not exist: the device has 2 slots");
    EXPECT_TRUE(rig->setsIn(first, 2).empty());
    EXPECT_FALSE(rig->firstGeneration->loadedFilter(2).has_value());
    EXPECT_EQ(rig->firstGeneration->framesReceived("ovrinio.LoadFilter"), 0);

    const auto second = rig->secondGenerationDevice();
    outcome = rig->exportInto(second, 4);
    EXPECT_EQ(outcome.result, velumo_io::Result_kFailed);
    EXPECT_EQ(outcome.text, "Filter slot 4 does not exist: the device has 4 slots");
    EXPECT_TRUE(rig->endpoint->state().slots.empty());
    EXPECT_FALSE(rig->endpoint->state().transfer.has_value());
}
} // namespace
