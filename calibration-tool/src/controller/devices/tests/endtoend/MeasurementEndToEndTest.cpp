// A 5.1 room through the application's host with the first-generation unit, from the levels page to
// the filters in the unit: the subwoofer's test signal at the start-up input gain of +20 dB, stopped
// while it plays (the unit's microphone stream ends there, far from zero), then the gain at 0 dB; the
// device plays its own sweeps on the channels in turn and streams its microphone as AudioData, which
// the capture manager records as input -2; the measurement manager's run and its processing store the
// first take, which holds nothing of the stopped stream (compared with the simulated room's true
// responses);
// the job chain with the time-correction service stand-in designs the filters; the filter export job
// downloads them, read back byte for byte. Then the delays and gains: outside the filters the unit is
// told the computed ones; inside, an override edited after the design holds the export back until the
// edited channels are designed again, and the unit then receives them in those channels' filters.
#include "controller/devices/tests/endtoend/EndToEndMeasurement.h"

using namespace endtoend;

namespace
{
/** The filter the unit received for an output at a rate (empty taps when none). */
velumo::tcpsim::ReceivedFilter filterAt(const velumo::tcpsim::ReceivedFilterSet& set, int output,
                                        std::uint32_t rate)
{
    for (const auto& filter : set.filters)
        if (filter.output == output && filter.sampleRate == rate)
            return filter;
    return {};
}

/** Where the largest tap is and its magnitude. */
std::pair<int, double> peakOf(const std::vector<float>& taps)
{
    const auto peak = std::max_element(taps.begin(), taps.end(),
                                       [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    return {int(peak - taps.begin()), std::fabs(double(*peak))};
}

/** Empties the unit's slot of the set the test loaded. */
void discard(const AudioManager::SDeviceEntry& device, unsigned slot)
{
    velumo_io::FilterSet* set = nullptr;
    ASSERT_TRUE(device.device->enumFilterSets(slot, 0, &set));
    ASSERT_TRUE(device.device->discardFilterSet(set));
}

TEST_F(Measurement, FirstGenerationFromTheRoomsMeasurementToTheFiltersInTheUnit)
{
    const auto device = rig->firstGenerationDevice();
    ASSERT_NE(device.device, nullptr);
    ASSERT_NO_FATAL_FAILURE(prepareToMeasure(device, -2));
    auto* capture = CaptureManager::getInstance();
    capture->setInputGain(10.0f);
    const std::vector<unsigned int> testSignal(3600, 3u);
    ASSERT_EQ(device.device->playStimulus(velumo_io::Device::kSubwooferLevelCal, testSignal.data(),
                                          unsigned(testSignal.size()), nullptr),
              velumo_io::Result_kOk);
    ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return capture->getLevel() > 0.3f; }))
        << "the meter shows " << capture->getLevel();
    device.device->stopStimulus();
    capture->setInputGain(1.0f);

    ASSERT_NO_FATAL_FAILURE(measure());
    EXPECT_TRUE(listener.has("measurementFinished 0"));
    const simroom::SimulatedRoom room(firstGenerationConfig().room);
    // The device's sweep ends at 20 kHz: the comparison stops a tenth below it.
    ASSERT_NO_FATAL_FAILURE(waitForTheChain());
    expectTrueToTheRoom(room, 18000.0);

    ASSERT_NO_FATAL_FAILURE(designFilters());
    EXPECT_EQ(ovrin::OvrinFileManager::getInstance()->getDocument()->filterSampleRates.get(),
              (std::vector<uint32_t>{44100, 48000}));

    // Into the unit's second slot, byte for byte, and out again.
    const auto outcome = rig->exportInto(device, 1);
    ASSERT_EQ(outcome.result, velumo_io::Result_kOk) << outcome.text;
    EXPECT_EQ(rig->setsIn(device, 1).size(), 1u);
    expectProjectBlocksIn(*rig->firstGeneration, 1);
    // With the delay and gain outside the filters the unit is told the computed corrections.
    auto document = ovrin::OvrinFileManager::getInstance()->getDocument();
    const auto outside = rig->firstGeneration->receivedFilterSet(1);
    ASSERT_EQ(outside.channels.size(), 6u);
    for (std::uint32_t c = 0; c < 6; ++c)
    {
        const auto data = document->getChannelData(c);
        EXPECT_NEAR(outside.channels[c].delayMs, data->delayCorrection_ms, 1e-4) << c;
        EXPECT_NEAR(outside.channels[c].gainDb, data->gainCorrection_dB, 1e-4) << c;
    }
    ASSERT_NO_FATAL_FAILURE(discard(device, 1));
    EXPECT_FALSE(rig->firstGeneration->filterBlock(1, 48000).has_value());

    // Switched into the filters with the corrections as overrides, as the dialog does: every channel
    // is designed again, and the unit is told no delay or gain of its own.
    for (std::uint32_t c = 0; c < 6; ++c)
    {
        const auto data = document->getChannelData(c);
        document->setDelayGainOverride(c, &ovrin::ChannelData::delayOverride_ms, data->delayCorrection_ms);
        document->setDelayGainOverride(c, &ovrin::ChannelData::gainOverride_dB, data->gainCorrection_dB);
        document->getChannelFilters(c).valid = false;
    }
    document->gainDelayInFilter = true;
    ASSERT_NO_FATAL_FAILURE(designFilters());
    ASSERT_EQ(rig->exportInto(device, 1).result, velumo_io::Result_kOk);
    const auto inside = rig->firstGeneration->receivedFilterSet(1);
    ASSERT_NO_FATAL_FAILURE(discard(device, 1));
    ASSERT_EQ(inside.channels.size(), 6u);
    for (const auto& channel : inside.channels)
    {
        EXPECT_EQ(channel.delayMs, 0.0) << channel.index;
        EXPECT_EQ(channel.gainDb, 0.0) << channel.index;
    }

    // Right one millisecond later, Left Surround 6 dB lower, after that design: out of date, and
    // nothing reaches the unit until the two are designed again.
    const float rightDelay = document->getChannelData(1)->delayOverride_ms + 1.0f;
    const float surroundGain = document->getChannelData(4)->gainOverride_dB - 6.0f;
    document->setDelayGainOverride(1, &ovrin::ChannelData::delayOverride_ms, rightDelay);
    document->setDelayGainOverride(4, &ovrin::ChannelData::gainOverride_dB, surroundGain);
    EXPECT_EQ(document->getOutOfDateChannels(), (std::vector<std::uint32_t>{1, 4}));
    const int loadsBefore = rig->firstGeneration->framesReceived("ovrinio.LoadFilter");
    const auto refused = rig->exportInto(device, 1);
    EXPECT_EQ(refused.result, velumo_io::Result_kFailed);
    EXPECT_TRUE(juce::String(refused.text)
                    .startsWith("The filters of " + document->getChannelName(1) + " and " +
                                document->getChannelName(4) + " are out of date"))
        << refused.text;
    EXPECT_EQ(rig->firstGeneration->framesReceived("ovrinio.LoadFilter"), loadsBefore);
    EXPECT_TRUE(rig->setsIn(device, 1).empty());

    ASSERT_NO_FATAL_FAILURE(designFilters());
    const auto outcome2 = rig->exportInto(device, 1);
    ASSERT_EQ(outcome2.result, velumo_io::Result_kOk) << outcome2.text;
    const auto edited = rig->firstGeneration->receivedFilterSet(1);
    ASSERT_NO_FATAL_FAILURE(discard(device, 1));
    for (const auto rate : {44100u, 48000u})
        for (int output = 0; output < 6; ++output)
        {
            SCOPED_TRACE("rate " + std::to_string(rate) + " output " + std::to_string(output));
            const auto before = filterAt(inside, output, rate);
            const auto after = filterAt(edited, output, rate);
            ASSERT_FALSE(before.taps.empty());
            ASSERT_FALSE(after.taps.empty());
            const auto [peakBefore, levelBefore] = peakOf(before.taps);
            const auto [peakAfter, levelAfter] = peakOf(after.taps);
            std::printf("rate %u output %d: peak %d -> %d, level %.5f -> %.5f\n", rate, output, peakBefore,
                        peakAfter, levelBefore, levelAfter);
            if (output == 1)
                EXPECT_EQ(peakAfter - peakBefore, int(rate / 1000)) << "one millisecond later";
            else
                EXPECT_EQ(peakAfter, peakBefore);
            if (output == 4)
            {
                EXPECT_NEAR(20.0 * std::log10(levelAfter / levelBefore), -6.0, 0.05);
            }
            else if (output != 1)
            {
                EXPECT_EQ(after.taps, before.taps) << "designed once, sent the same";
            }
        }
    for (const auto& box : dialogs.boxes())
        ADD_FAILURE() << "message box " << box.title << ": " << box.text;
}
} // namespace
