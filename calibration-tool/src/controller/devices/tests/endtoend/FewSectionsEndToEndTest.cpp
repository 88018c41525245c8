// The walk's room (the 5.1 room of seed 1 with two-way loudspeakers, three positions at 48 kHz)
// designed by Optimize for a device of few IIR sections and exported to both generations: the
// first-generation unit announces its sections in its own topology text, the endpoint device in its
// FIIR cells' biquad count. The design follows the count the library reads from the device, every
// filter is made, both devices take the set, and no filter has more sections than the device. The
// user is told of the conversions as close as the device allows before they go out, also after the
// project was saved and loaded again.
#include "controller/devices/tests/endtoend/EndToEndMeasurement.h"

#include "dsp/jobs/AutoTargetJob.h"
#include "dsp/jobs/CreateChannelDataJob.h"
#include "dsp/jobs/ProjectLoad.h"
#include "model/FiirConversionRemarks.h"

#include "ReceivedFilterRecord.h"

#include <ostream>
#include <regex>
#include <string>

using namespace endtoend;

namespace
{
constexpr std::uint32_t subwoofer = 3;
constexpr std::uint32_t channels = 6;

/** A filter-set document without the time it was made. */
std::string withoutCreationTime(const std::string& xml)
{
    return std::regex_replace(xml, std::regex(R"( CreationDate="[^"]*" CreationTime="[^"]*")"), "");
}

/** The FIIR filters the endpoint device holds in a slot, cell by cell, as their wire bytes. */
template <typename Slot> std::string fiirBytes(const Slot& slot)
{
    std::string bytes;
    for (const auto& [key, cell] : slot.cells)
        for (const auto& fiir : cell.fiirs)
            bytes += fiir.SerializeAsString();
    return bytes;
}

/** Removes the sets of the device's slot, as the export page's trash can does. */
void emptySlot(const AudioManager::SDeviceEntry& entry, unsigned slot)
{
    velumo_io::Device* const device = entry.device != nullptr ? entry.device : entry.device2;
    velumo_io::FilterSet* set = nullptr;
    while (device->enumFilterSets(slot, 0, &set))
        ASSERT_TRUE(device->discardFilterSet(set));
}

/** A device the walk's room is designed for. */
struct Device
{
    int sections = 0;
    /** The room's bass departs more than usual on so few sections: some conversions are as close as
        the device allows. */
    bool departsMoreThanUsual = false;
};

void PrintTo(const Device& device, std::ostream* out)
{
    *out << device.sections << " sections";
}

class FewSections : public Measurement, public ::testing::WithParamInterface<Device>
{
protected:
    RigOptions options() const override
    {
        RigOptions settings;
        settings.firstGeneration.topology = velumo::tcpsim::SimDeviceConfig::defaultTopology(
            velumo::tcpsim::SimDeviceConfig::defaultRates(), GetParam().sections);
        velumo::endpoint_sim::useFiirCells(settings.secondGeneration, GetParam().sections);
        // The first generation's taps at both rates, so that one design serves both devices.
        for (auto& fiir : *settings.secondGeneration.mutable_fiir_variants())
            fiir.set_num_fir_taps(1000);
        return settings;
    }

    /** The walk's room as its positions are stored after measuring, designed up to the time
        correction for the topology and rates the current document read from the device. */
    void measureTheWalksRoom()
    {
        simroom::RoomSettings settings;
        settings.seed = 1;
        settings.layout = simroom::SpeakerLayout::Surround51;
        settings.numListeningPositions = 3;
        settings.twoWayLoudspeakers = true;
        const simroom::SimulatedRoom room(settings);
        auto document = ovrin::OvrinFileManager::getInstance()->getDocument();
        designchain::storeSimulatedMeasurements(*document, room, 48000, {subwoofer});
        designchain::setChannelGroups({{0, {0, 1}}, {2, {2}}, {3, {3}}, {4, {4, 5}}});
        auto* pool = DspJobManager::getInstance();
        ASSERT_TRUE(designchain::runStage("CreateChannelDataJob",
                                          [&](std::uint64_t id)
                                          {
                                              for (std::uint32_t c = 0; c < channels; ++c)
                                                  pool->addJob(new CreateChannelDataJob(id, c, document),
                                                               true);
                                          })
                        .empty());
        ASSERT_TRUE(designchain::runStage("AutoTargetJob", [&](std::uint64_t id)
                                          { pool->addJob(new AutoTargetJob(id, document), true); })
                        .empty());
        ASSERT_EQ(designchain::finaliseTimeCorrection(*document), ovrintoolbox::OK);
    }

    /** Optimize: the magnitude design with its conversions and the calibration, until the export
        is unlocked; an "Optimization errors" box fails the test with its text. */
    void optimize()
    {
        const int unlocksBefore = exportUnlocks;
        const auto boxesBefore = dialogs.boxes().size();
        ASSERT_TRUE(VelumoDspManager::getInstance()->startFilterDesign(nullptr));
        const auto failed = [&]
        {
            const auto boxes = dialogs.boxes();
            for (auto b = boxes.begin() + std::ptrdiff_t(boxesBefore); b != boxes.end(); ++b)
                if (b->title == "Optimization errors")
                    return b->text;
            return juce::String();
        };
        ASSERT_TRUE(testsupport::runMessageLoopUntil(
            [&] { return exportUnlocks == unlocksBefore + 1 || failed().isNotEmpty(); }, 1200000));
        ASSERT_EQ(failed(), juce::String());
        auto document = ovrin::OvrinFileManager::getInstance()->getDocument();
        for (std::uint32_t c = 0; c < channels; ++c)
            EXPECT_TRUE(document->getChannelFilters(c).valid) << c;
    }
};

TEST_P(FewSections, TheWalksRoomIsOptimizedAndExportedToBothGenerations)
{
    const int sections = GetParam().sections;
    const auto first = rig->firstGenerationDevice();
    const auto second = rig->secondGenerationDevice();
    ASSERT_NE(first.device, nullptr);
    ASSERT_NE(second.device, nullptr);
    ovrin::OvrinFileManager::getInstance()->setDocument(new ovrin::OvrinDocument());
    auto document = ovrin::OvrinFileManager::getInstance()->getDocument();

    // Both libraries read the device's own count, not the fallback's 30.
    document->queryDeviceTopologies(second.device);
    const auto secondTopology = document->getTopology();
    document->queryDeviceTopologies(first.device);
    EXPECT_EQ(document->getTopology(), secondTopology);
    ASSERT_EQ(document->filterSampleRates.get(), (std::vector<std::uint32_t>{44100, 48000}));
    for (const std::uint32_t rate : {44100u, 48000u})
    {
        EXPECT_EQ(document->getTopologyParameter("FIIR", rate, "NbrOfIIRSections", 0), sections) << rate;
        EXPECT_EQ(document->getTopologyParameter("FIIR", rate, "NbrOfFIRTaps", 0), 1000) << rate;
    }

    ASSERT_NO_FATAL_FAILURE(measureTheWalksRoom());
    ASSERT_NO_FATAL_FAILURE(optimize());
    for (std::uint32_t c = 0; c < channels; ++c)
        for (const std::uint32_t rate : {44100u, 48000u})
        {
            const auto& record = document->getChannelFilters(c).forRate(rate);
            ASSERT_NE(record.mixedPhaseFIIR, nullptr) << c << " at " << rate;
            ASSERT_NE(record.minPhaseFIIR, nullptr) << c << " at " << rate;
        }
    // Where this room's bass departs more than usual, the user was shown the conversions as close as
    // the device allows, with the device's sections and taps, before anything went out; elsewhere no
    // such box.
    const auto remarks = ovrin::listFiirConversionRemarks(*document, {44100, 48000});
    std::printf("[ figures  ] %d sections: %d conversions as close as the device allows\n", sections,
                remarks.size());
    for (const auto& line : remarks)
        std::printf("[ figures  ]   %s\n", line.toRawUTF8());
    ASSERT_EQ(remarks.isEmpty(), !GetParam().departsMoreThanUsual) << remarks.joinIntoString("\n");
    juce::String shown;
    for (const auto& box : dialogs.boxes())
        if (box.title == ovrin::fiirConversionRemarksTitle)
            shown = box.text;
    EXPECT_EQ(shown, ovrin::describeFiirConversionRemarks(*document, document->getFilterDesignRates()));
    for (const auto& line : remarks)
    {
        EXPECT_TRUE(
            line.endsWith("with the device's " + juce::String(sections) + " IIR sections and 1000 FIR taps"))
            << line;
        EXPECT_TRUE(shown.contains(line)) << "not shown before the export: " << line;
    }

    const auto toFirst = rig->exportInto(first, 1);
    ASSERT_EQ(toFirst.result, velumo_io::Result_kOk) << toFirst.text;
    const auto received = rig->firstGeneration->receivedFilterSet(1);
    EXPECT_EQ(received.channels.size(), channels);
    ASSERT_FALSE(received.filters.empty());
    for (const auto& filter : received.filters)
    {
        EXPECT_FALSE(filter.sections.empty()) << filter.output << " at " << filter.sampleRate;
        EXPECT_LE(filter.sections.size(), std::size_t(sections))
            << filter.output << " at " << filter.sampleRate;
    }

    const auto toSecond = rig->exportInto(second, 1);
    ASSERT_EQ(toSecond.result, velumo_io::Result_kOk) << toSecond.text;
    const auto state = rig->endpoint->state();
    ASSERT_TRUE(state.slots.contains(1));
    EXPECT_EQ(state.slots.at(1).cells.size(), channels);
    for (const auto& [key, cell] : state.slots.at(1).cells)
    {
        EXPECT_FALSE(cell.fiirs.empty());
        for (const auto& fiir : cell.fiirs)
        {
            EXPECT_GT(fiir.iir().biquads_size(), 0);
            EXPECT_LE(fiir.iir().biquads_size(), sections);
        }
    }

    // Saved and loaded again as the user's load does: the loaded project tells of the same
    // conversions before its filters go out, and the same filters go out to both generations.
    const auto sent = withoutCreationTime(projectXml());
    const auto firstReceived = velumo::tcpsim::receivedRecordJson(rig->firstGeneration->receivedFilterSet(1));
    const auto secondReceived = fiirBytes(rig->endpoint->state().slots.at(1));
    const auto file = rig->home.getFolder().getChildFile("few-sections.oprj");
    ASSERT_TRUE(document->saveDocument(file, nullptr).wasOk());
    ovrin::OvrinDocument::Ptr loaded = new ovrin::OvrinDocument();
    ASSERT_TRUE(loadProjectFile(*loaded, file, nullptr).wasOk());
    ovrin::OvrinFileManager::getInstance()->setDocument(loaded.get());
    EXPECT_EQ(ovrin::listFiirConversionRemarks(*loaded, {44100, 48000}).joinIntoString("\n"),
              remarks.joinIntoString("\n"));
    EXPECT_EQ(withoutCreationTime(projectXml()), sent);
    for (const auto& entry : {first, second})
    {
        ASSERT_NO_FATAL_FAILURE(emptySlot(entry, 1));
        const auto loadedOut = rig->exportInto(entry, 1);
        ASSERT_EQ(loadedOut.result, velumo_io::Result_kOk) << loadedOut.text;
    }
    EXPECT_EQ(velumo::tcpsim::receivedRecordJson(rig->firstGeneration->receivedFilterSet(1)), firstReceived);
    ASSERT_TRUE(rig->endpoint->state().slots.contains(1));
    EXPECT_EQ(fiirBytes(rig->endpoint->state().slots.at(1)), secondReceived);
}

// The walk's room on 17 or 40 sections converts within the usual bounds: Device{17, false} and
// Device{40, false} pass as well, left out for the time a design takes under the sanitizers.
INSTANTIATE_TEST_SUITE_P(Devices, FewSections,
                         ::testing::Values(Device{8, true}, Device{9, true}, Device{10, true}),
                         [](const ::testing::TestParamInfo<Device>& info)
                         { return std::to_string(info.param.sections) + "Sections"; });
} // namespace
