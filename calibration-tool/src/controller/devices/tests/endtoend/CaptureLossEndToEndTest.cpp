// The first-generation unit's own capture (input -2) lost in the middle of the sweeps: the unit's
// connection closes while the run records its AudioData. The run ends by itself a few seconds after
// the last block, or at once when the user stops it meanwhile, with the unit's reason, and no writer
// stays with the capture manager.
#include "controller/devices/tests/endtoend/EndToEndMeasurement.h"

#include <velumo_test/TimeLimit.h>

#include <chrono>

using namespace endtoend;

namespace
{
struct CaptureLoss
{
    const char* name;
    bool userStops; ///< the user presses Stop right after the connection went
    std::vector<std::string> events;
};

void PrintTo(const CaptureLoss& row, std::ostream* os)
{
    *os << row.name;
}

class FirstGenerationCaptureLoss : public Measurement, public ::testing::WithParamInterface<CaptureLoss>
{
};

TEST_P(FirstGenerationCaptureLoss, EndsTheRunWithTheUnitsReasonAndNoWriterLeft)
{
    const auto device = rig->firstGenerationDevice();
    ASSERT_NE(device.device, nullptr);
    ASSERT_NO_FATAL_FAILURE(prepareToMeasure(device, -2));
    auto* capture = CaptureManager::getInstance();
    auto* manager = MeasurementManager::getInstance();

    ASSERT_TRUE(manager->startMeasurementSequence(0));
    // A second into the first channel's sweep: the unit streams what its microphone hears.
    ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return capture->getCapturedFrames() >= 48000; }));
    ASSERT_TRUE(capture->getWriter() != nullptr);
    rig->firstGeneration->closeConnections();
    const auto closed = std::chrono::steady_clock::now();
    if (GetParam().userStops)
    {
        EXPECT_TRUE(manager->stopMeasurement());
    }

    // Without an end of its own the run would wait here for ever: the limit is only a safety net.
    ASSERT_TRUE(testsupport::runMessageLoopUntil(
        [&] { return manager->getNumJobs() == 0 && listener.has("measurementStopped 0"); }, 30000))
        << "the run still waits for the capture; events: " << ::testing::PrintToString(listener.runEvents());
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - closed).count();
    std::printf("the run ended %.2f s after the connection closed\n", seconds);
    // The stall limit, the run's polling and the unit's answer timeouts, on a busy machine.
    EXPECT_LT(seconds, (CaptureManager::kStallLimitMs / 1000.0 + 3.0) * velumo_test::timeLimitFactor());
    testsupport::runMessageLoopFor(100); // anything posted late would arrive now

    EXPECT_EQ(capture->getWriter(), nullptr);
    EXPECT_FALSE(capture->isCapturing());
    EXPECT_EQ(listener.runEvents(), GetParam().events);
    std::vector<std::string> boxes;
    for (const auto& box : dialogs.boxes())
        boxes.push_back((box.title + ": " + box.text).toStdString());
    EXPECT_EQ(boxes,
              std::vector<std::string>{
                  "Measurement Error: Capture device stopped streaming audio!\nConnection lost\n"
                  "Playback device 'Sim Processor 'Main'' lost its connection, please check your connection "
                  "then press 'Rescan' button on the first page"});
    EXPECT_TRUE(ovrin::OvrinFileManager::getInstance()->getDocument()->getMeasurementIds().empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, FirstGenerationCaptureLoss,
                         ::testing::Values(CaptureLoss{"TheRunEndsByItself",
                                                       false,
                                                       {"measurementStarted 0", "measurementStopped 0"}},
                                           CaptureLoss{"TheUserStopsDuringTheWait",
                                                       true,
                                                       {"measurementStarted 0",
                                                        "log Measurement stopped prematurely!",
                                                        "measurementStopped 0"}}),
                         [](const auto& info) { return std::string(info.param.name); });
} // namespace
