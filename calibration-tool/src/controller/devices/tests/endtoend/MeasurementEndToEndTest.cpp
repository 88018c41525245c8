// A 5.1 room through the application's host with the first-generation unit, from the levels page to
// the filters in the unit: the subwoofer's test signal at the start-up input gain of +20 dB, stopped
// while it plays (the unit's microphone stream ends there, far from zero), then the gain at 0 dB; the
// device plays its own sweeps on the channels in turn and streams its microphone as AudioData, which
// the capture manager records as input -2; the measurement manager's run and its processing store the
// first take, which holds nothing of the stopped stream (compared with the simulated room's true
// responses);
// the job chain with the time-correction service stand-in designs the filters; the filter export job
// downloads them, read back byte for byte.
#include "controller/devices/tests/endtoend/EndToEndMeasurement.h"

using namespace endtoend;

namespace
{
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
    velumo_io::FilterSet* set = nullptr;
    ASSERT_TRUE(device.device->enumFilterSets(1, 0, &set));
    EXPECT_TRUE(device.device->discardFilterSet(set));
    EXPECT_FALSE(rig->firstGeneration->filterBlock(1, 48000).has_value());
    for (const auto& box : dialogs.boxes())
        ADD_FAILURE() << "message box " << box.title << ": " << box.text;
}
} // namespace
