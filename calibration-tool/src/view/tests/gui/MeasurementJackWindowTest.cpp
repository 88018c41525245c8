// The measurement page's walk once in real time: a private jackd with the dummy back end, the
// simulated room as a JACK client playing into its microphone port, the capture manager recording
// that port, and real clicks on the page.

#include "view/tests/gui/MeasurementWindowFixture.h"

#include "dsp/measurement/tests/JackRoomCapture.h"

namespace
{
using namespace measurementwindowtest;
using measurementtest::JackRoomCapture;

/** waitFor with a longer bound: a take in real time lasts about 20 s. */
bool waitLong(const std::function<bool()>& condition)
{
    return testsupport::runMessageLoopUntil(
        [&]
        {
            awaken();
            return condition();
        },
        120000);
}

TEST_F(MeasurementWindow, APositionIsMeasuredInRealTime)
{
    auto script = playbackScript();
    script.capabilities = velumo_io::Capability_kHostStimulus;
    usePlaybackDevice(script, 0);
    JackRoomCapture jack(*device, *capture->manager, rate, roomSettings());
    if (const auto failure = jack.serverFailure(); !failure.empty())
        GTEST_SKIP() << "no JACK server: " << failure;
    ASSERT_TRUE(jack.openInput());
    ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return jack.recordedSamples() >= 24000; }));

    openPage();
    // The server may lose a period on a busy machine: the take is then refused, and, as a user would,
    // the test presses Start again.
    for (int take = 0; take < 3; ++take)
    {
        const auto boxes = dialogs.boxes().size();
        click(page->getStartButton());
        ASSERT_TRUE(waitFor([&] { return buttonText() == "Stop"; }));
        ASSERT_TRUE(waitFor([&] { return page->getWaveform().isFollowing(); }));
        ASSERT_TRUE(waitLong([&] { return buttonText() == "Start"; }));
        if (waitLong([&] { return roomView().positionState(0) != positionProcessing; }) &&
            roomView().positionState(0) == positionPassed)
            break;
        ASSERT_TRUE(waitFor([&] { return dialogs.boxes().size() > boxes; }));
        ASSERT_TRUE(waitFor([] { return MeasurementManager::getInstance()->getNumJobs() == 0; }));
    }
    EXPECT_EQ(roomView().positionState(0), positionPassed);
    EXPECT_EQ(roomView().positionState(1), positionReady);
    EXPECT_TRUE(hasBox("IMPORTANT!"));
    EXPECT_TRUE(waitFor([&] { return filterDesignUnlocked(); }));
    EXPECT_EQ(ovrin::OvrinFileManager::getInstance()->getDocument()->getMeasurementIds(),
              std::vector<uint32_t>{0});
    ASSERT_TRUE(waitFor([] { return DspJobManager::getInstance()->getBusyCount() == 0; }));
    screenshot(*host, "real-time-position-measured");
    // The page goes before the capture input and the room's client it reads.
    host.reset();
    page.reset();
}
} // namespace
