// A measurement in real time: a private jackd with the dummy back end, the simulated room as a JACK
// client playing what the fake device is told to play into its microphone port, and the capture
// manager recording that port through its JACK device type.
#include "dsp/measurement/tests/MeasurementRigFixture.h"

#include "dsp/measurement/tests/JackRoomCapture.h"

using namespace measurementtest;

class MeasurementThroughJack : public MeasurementRig
{
};

TEST_F(MeasurementThroughJack, AMeasurementInRealTimeIsStoredTrue)
{
    auto script = playbackScript();
    script.capabilities = velumo_io::Capability_kHostStimulus;
    usePlaybackDevice(script, 0);
    JackRoomCapture jack(*device, *capture->manager, rate, roomSettings(0.0));
    if (const auto failure = jack.serverFailure(); !failure.empty())
        GTEST_SKIP() << "no JACK server: " << failure;
    ASSERT_TRUE(jack.openInput());
    ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return jack.recordedSamples() >= 24000; }));

    // The server may lose a period on a busy machine: the take is then refused ("Capture
    // overflows"), and, as a user would, the test measures again.
    for (int take = 0; take < 4; ++take)
    {
        listener.events.clear();
        measure();
        if (listener.has("processingCompleted 0 ok"))
            break;
        ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return !dialogs.boxes().empty(); }));
        EXPECT_TRUE(dialogs.boxes().back().text.startsWith("Capture overflows: "));
        EXPECT_TRUE(ovrin::OvrinFileManager::getInstance()->getDocument()->getMeasurementIds().empty());
        ASSERT_TRUE(testsupport::runMessageLoopUntil(
            [&] { return MeasurementManager::getInstance()->getNumJobs() == 0; }));
    }
    EXPECT_EQ(listener.runEvents().back(), "processingCompleted 0 ok");
    const auto figures = compare(jack.getRoom(), jack.getPlayback(), 0.0);
    ASSERT_EQ(figures.size(), 6u);
    for (std::size_t c = 0; c < figures.size(); ++c)
    {
        EXPECT_LT(std::fabs(figures[c].worstLevelDb), 0.1) << "channel " << c;
        // The capture client may run a period after the room's client: the channels are placed
        // against each other to a tenth of a sample, all of them against the room to a period.
        if (!figures[c].subwoofer)
        {
            EXPECT_LT(std::fabs(figures[c].alignmentSamples - figures[0].alignmentSamples), 0.1)
                << "channel " << c;
        }
        EXPECT_LT(std::fabs(figures[c].alignmentSamples), JackRoomCapture::period + 24.0) << "channel " << c;
    }
}
