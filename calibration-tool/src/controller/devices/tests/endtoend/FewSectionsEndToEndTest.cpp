// The walk's room (the 5.1 room of seed 1 with two-way loudspeakers, three positions at 48 kHz)
// designed by Optimize for a device of few IIR sections and exported to both generations: the
// first-generation unit announces its sections in its own topology text, the endpoint device in its
// FIIR cells' biquad count. The design follows the count the library reads from the device, every
// filter is made, both devices take the set, and no filter has more sections than the device.
#include "controller/devices/tests/endtoend/EndToEndMeasurement.h"

#include "dsp/jobs/AutoTargetJob.h"
#include "dsp/jobs/CreateChannelDataJob.h"
#include "model/FiirConversionRemarks.h"

using namespace endtoend;

namespace
{
constexpr std::uint32_t subwoofer = 3;
constexpr std::uint32_t channels = 6;

class FewSections : public Measurement, public ::testing::WithParamInterface<int>
{
protected:
    RigOptions options() const override
    {
        RigOptions settings;
        settings.firstGeneration.topology = velumo::tcpsim::SimDeviceConfig::defaultTopology(
            velumo::tcpsim::SimDeviceConfig::defaultRates(), GetParam());
        velumo::endpoint_sim::useFiirCells(settings.secondGeneration, GetParam());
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
    const int sections = GetParam();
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
    // Any conversion as close as the device allows was shown before the export, with the device's
    // sections and taps.
    const auto remarks = ovrin::listFiirConversionRemarks(*document, {44100, 48000});
    for (const auto& line : remarks)
        EXPECT_TRUE(
            line.endsWith("with the device's " + juce::String(sections) + " IIR sections and 1000 FIR taps"))
            << line;
    std::printf("[ figures  ] %d sections: %d conversions as close as the device allows\n", sections,
                remarks.size());
    if (!remarks.isEmpty())
    {
        juce::String shown;
        for (const auto& box : dialogs.boxes())
            if (box.title == ovrin::fiirConversionRemarksTitle)
                shown = box.text;
        for (const auto& line : remarks)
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
}

INSTANTIATE_TEST_SUITE_P(Devices, FewSections, ::testing::Values(8, 9, 10),
                         [](const ::testing::TestParamInfo<int>& info)
                         { return std::to_string(info.param) + "Sections"; });
} // namespace
