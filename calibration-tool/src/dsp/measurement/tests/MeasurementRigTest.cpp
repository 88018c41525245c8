#include "dsp/measurement/tests/MeasurementRigFixture.h"

#include <memory>
#include <optional>

using namespace measurementtest;

TEST_F(MeasurementRig, AFivePointOneMeasurementThroughThePlaybackDeviceIsStoredTrue)
{
    const simroom::SimulatedRoom room(roomSettings(0.0));
    simroom::StreamingRenderer renderer(room, 0, rate);
    usePlaybackDevice(playbackScript());
    RoomPlayback playback(*device, *capture->manager);
    DeviceCapturePlayer player(*device, renderer, playback);
    ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return player.getRecorded() >= 48000; }));
    SettingsManager::userSettings().setValue(settingkeys::wavDump, true);

    measure();
    const auto events = listener.runEvents();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), "measurementStarted 0");
    EXPECT_TRUE(listener.has("measurementFinished 0"));
    EXPECT_TRUE(listener.has("log RecToImpJob completed!"));
    EXPECT_EQ(events.back(), "processingCompleted 0 ok");
    // Every sweep of the sequence was reported, in order.
    std::vector<std::string> starts;
    for (const auto& e : listener.events)
        if (e.rfind("stimulusStarted", 0) == 0)
            starts.push_back(e);
    EXPECT_EQ(starts, (std::vector<std::string>{"stimulusStarted 0", "stimulusStarted 1", "stimulusStarted 2",
                                                "stimulusStarted 3", "stimulusStarted 4", "stimulusStarted 5",
                                                "stimulusStarted 0"}));
    EXPECT_TRUE(dialogs.boxes().empty());

    expectAccurate(compare(room, playback, 0.0), 6);

    // The recording was dumped whole, before the processing rewrote it: (2 s + 0.5 s) x 7 periods,
    // 1.24 s of slack and 0.25 s of pre-roll.
    juce::WavAudioFormat wav;
    const std::unique_ptr<juce::AudioFormatReader> dump(
        wav.createReaderFor(getAppFolder(AppFolder::wav)
                                .getChildFile("Capture_0_play_48_rec_48.wav")
                                .createInputStream()
                                .release(),
                            true));
    ASSERT_NE(dump, nullptr);
    EXPECT_EQ(dump->lengthInSamples, 911520);
    EXPECT_EQ(dump->sampleRate, 48000.0);
    EXPECT_EQ(dump->bitsPerSample, 16u);
}

TEST_F(MeasurementRig, TenPpmOfDriftOnASeparateInputIsCorrected)
{
    const double ppm = 10.0;
    const simroom::SimulatedRoom room(roomSettings(ppm));
    simroom::StreamingRenderer renderer(room, 0, rate);
    auto script = playbackScript();
    script.capabilities = velumo_io::Capability_kHostStimulus;
    usePlaybackDevice(script, 0);
    RoomPlayback playback(*device, *capture->manager);

    auto mic = capture->type->getScript("Mic");
    mic->input = [&](int channel, std::int64_t firstSample, float* destination, int n)
    {
        if (channel != 0)
            return;
        playback.beforeBlock(firstSample);
        renderer.pull(playback, destination, n);
        playback.afterBlock();
    };
    // The input stops before the room and the playback it renders go.
    const auto closeInput = juce::ScopeGuard{[&]
                                             {
                                                 capture->manager->setParameters(-1, 0, rate);
                                             }};
    ASSERT_TRUE(capture->manager->setParameters(0, 1, rate));
    capture->manager->setChannelMask(1);
    auto* input = capture->type->waitForPlayingDevice("Mic");
    ASSERT_NE(input, nullptr);
    input->runFreely(false);
    ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return input->getSamplesDelivered() >= 48000; }));

    measure();
    EXPECT_EQ(listener.runEvents().back(), "processingCompleted 0 ok");
    // The drift correction's resampler rolls off towards the top octave: 0.1 dB holds to 20 kHz.
    expectAccurate(compare(room, playback, ppm, 20000.0 / 24000.0), 6);
}

// The failures of a run: each gives its events, and nothing is stored -----------------------------

class MeasurementRunFailure : public MeasurementRig
{
protected:
    /** Starts the run and waits until it has ended (its task is gone and nothing is busy). */
    void runToItsEnd()
    {
        ASSERT_TRUE(MeasurementManager::getInstance()->startMeasurementSequence(0));
        ASSERT_TRUE(testsupport::runMessageLoopUntil(
            [&]
            {
                return MeasurementManager::getInstance()->getNumJobs() == 0 &&
                       DspJobManager::getInstance()->getBusyCount() == 0 &&
                       listener.has("measurementStopped 0");
            },
            60000));
        testsupport::runMessageLoopFor(50); // anything posted late would arrive now
    }

    void expectNothingStored()
    {
        EXPECT_TRUE(ovrin::OvrinFileManager::getInstance()->getDocument()->getMeasurementIds().empty());
        EXPECT_FALSE(listener.has("measurementFinished 0"));
        EXPECT_FALSE(listener.has("processingCompleted 0 ok"));
    }

    /** The texts of the message boxes shown, "title: text". */
    std::vector<std::string> boxTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& box : dialogs.boxes())
            texts.push_back((box.title + ": " + box.text).toStdString());
        return texts;
    }

    /** Runs the room into the device's own capture. */
    void startDevicePlayer()
    {
        room = std::make_unique<simroom::SimulatedRoom>(roomSettings(0.0));
        renderer = std::make_unique<simroom::StreamingRenderer>(*room, 0, rate);
        playback = std::make_unique<RoomPlayback>(*device, *capture->manager);
        player = std::make_unique<DeviceCapturePlayer>(*device, *renderer, *playback);
        ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return player->getRecorded() >= 48000; }));
    }

    /** Runs the room into the capture input "Mic", opened at the rig's rate; the test drives its
        blocks. Every block it renders while a sequence plays counts in activeBlocks, then goes to
        eachActiveBlock. Null when the input does not stream. The input closes before the room goes. */
    velumo::test::FakeAudioDevice* openRoomInput(std::function<void(int activeBlock)> eachActiveBlock = {})
    {
        room = std::make_unique<simroom::SimulatedRoom>(roomSettings(0.0));
        renderer = std::make_unique<simroom::StreamingRenderer>(*room, 0, rate);
        playback = std::make_unique<RoomPlayback>(*device, *capture->manager);
        capture->type->getScript("Mic")->input =
            [this, eachActiveBlock](int channel, std::int64_t firstSample, float* destination, int n)
        {
            if (channel != 0)
                return;
            playback->beforeBlock(firstSample);
            renderer->pull(*playback, destination, n);
            playback->afterBlock();
            if (playback->isActive())
            {
                const int block = ++activeBlocks;
                if (eachActiveBlock)
                    eachActiveBlock(block);
            }
        };
        inputOpened = true;
        if (!capture->manager->setParameters(0, 1, rate))
            return nullptr;
        capture->manager->setChannelMask(1);
        return capture->type->waitForPlayingDevice("Mic");
    }

    /** Expects the take stored, or refused as a clipped recording, whatever gain followed the
        converter. */
    void expectStoredOrRefusedAsClipped(bool refused)
    {
        if (!refused)
        {
            EXPECT_EQ(listener.runEvents().back(), "processingCompleted 0 ok");
            EXPECT_EQ(ovrin::OvrinFileManager::getInstance()->getDocument()->getMeasurementIds(),
                      std::vector<uint32_t>{0});
            EXPECT_TRUE(dialogs.boxes().empty());
            return;
        }
        EXPECT_TRUE(listener.has("processingCompleted 0 failed"));
        ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return !dialogs.boxes().empty(); }));
        DspJobErrors errors;
        errors[wholeJobChannel] = ovrintoolbox::CHECKREC_TOO_MANY_CLIPPED_SAMPLES;
        const auto text = "RecToImpJob completed with errors: " + formatJobErrors(errors);
        EXPECT_EQ(boxTexts(), std::vector<std::string>{"Measurement failed: " + text.toStdString()});
        EXPECT_TRUE(ovrin::OvrinFileManager::getInstance()->getDocument()->getMeasurementIds().empty());
        EXPECT_FALSE(listener.has("processingCompleted 0 ok"));
    }

    void TearDown() override
    {
        if (inputOpened)
            capture->manager->setParameters(-1, 0, rate);
        player.reset();
        MeasurementRig::TearDown();
    }

    std::unique_ptr<simroom::SimulatedRoom> room;
    std::unique_ptr<simroom::StreamingRenderer> renderer;
    std::unique_ptr<RoomPlayback> playback;
    std::unique_ptr<DeviceCapturePlayer> player;
    std::atomic<int> activeBlocks{0};
    bool inputOpened = false;
};

TEST_F(MeasurementRunFailure, PlayStimulusFails)
{
    auto script = playbackScript();
    script.scriptedResults["playStimulus"] = velumo_io::Result_kFailed;
    script.lastError = "Amplifier in standby";
    usePlaybackDevice(script);
    runToItsEnd();
    EXPECT_EQ(listener.runEvents(),
              (std::vector<std::string>{"processingCompleted 0 failed", "measurementStopped 0"}));
    EXPECT_EQ(boxTexts(),
              std::vector<std::string>{"Measurement Error: Play stimulus failed\nAmplifier in standby"});
    expectNothingStored();
}

TEST_F(MeasurementRunFailure, CaptureFailsToStartAndTheDeviceIsSilenced)
{
    auto script = playbackScript();
    script.capabilities = velumo_io::Capability_kHostStimulus;
    velumo::test::FakeAudioDevice* input = nullptr;
    // The microphone interface is unplugged just before the sweeps start.
    usePlaybackDevice(script, 0,
                      [&](velumo_io::testing::FakeDevice& fake)
                      {
                          return std::make_unique<HookedDevice>(
                              fake,
                              [&]
                              {
                                  capture->type->getScript("Mic")->openError = "unplugged";
                                  input->failBeforeNextBlock("unplugged");
                                  velumo::test::eventually([&] { return !input->isPlaying(); });
                              });
                      });
    ASSERT_TRUE(capture->manager->setParameters(0, 1, rate));
    input = capture->type->waitForPlayingDevice("Mic");
    ASSERT_NE(input, nullptr);

    runToItsEnd();
    EXPECT_EQ(listener.runEvents(),
              (std::vector<std::string>{"processingCompleted 0 failed", "measurementStopped 0"}));
    EXPECT_EQ(boxTexts(),
              std::vector<std::string>{
                  "Measurement Error: Starting recording failed, check recording device for problems"});
    const auto operations = log->operations();
    const auto played = std::find(operations.begin(), operations.end(), "playStimulus");
    ASSERT_NE(played, operations.end());
    EXPECT_NE(std::find(played, operations.end(), "stopStimulus"), operations.end());
    EXPECT_FALSE(device->isStimulusPlaying());
    expectNothingStored();
}

TEST_F(MeasurementRunFailure, CaptureOverflowsKeepTheTakeOut)
{
    auto script = playbackScript();
    script.capabilities = velumo_io::Capability_kHostStimulus;
    usePlaybackDevice(script, 0);
    std::atomic<velumo::test::FakeAudioDevice*> input{nullptr};
    input = openRoomInput(
        [&](int block)
        {
            if (block == 20 && input.load() != nullptr)
                input.load()->addXRuns(2); // two blocks lost in the middle of the sweeps
        });
    ASSERT_NE(input.load(), nullptr);
    input.load()->runFreely(false);

    runToItsEnd();
    EXPECT_EQ(listener.runEvents(), (std::vector<std::string>{"measurementStarted 0", "measurementStopped 0",
                                                              "processingCompleted 0 failed"}));
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"Measurement Error: Capture overflows: 2"});
    expectNothingStored();
}

TEST_F(MeasurementRunFailure, ALocalInputThatStopsDeliveringEndsTheRun)
{
    // A recording interface whose driver hangs in the middle of the sweeps: its stream still counts
    // as playing, and no block comes any more.
    auto script = playbackScript();
    script.capabilities = velumo_io::Capability_kHostStimulus;
    usePlaybackDevice(script, 0);
    auto* input = openRoomInput();
    ASSERT_NE(input, nullptr);
    std::atomic<bool> done{false};
    std::thread driver(
        [&]
        {
            // A second of the sweeps, then nothing.
            while (!done && activeBlocks.load() < 50 && input->pumpBlocks(1) == 1)
                if (!playback->isActive())
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
        });
    const auto joinDriver = juce::ScopeGuard{[&]
                                             {
                                                 done = true;
                                                 driver.join();
                                             }};

    runToItsEnd();
    EXPECT_EQ(listener.runEvents(),
              (std::vector<std::string>{"measurementStarted 0", "measurementStopped 0"}));
    EXPECT_EQ(boxTexts(), std::vector<std::string>{
                              "Measurement Error: Capture device stopped streaming audio!\n"
                              "Recording device 'Fake:Mic' delivers no audio, please check it then "
                              "press 'Start' to measure again, or press 'Rescan' button on the first "
                              "page"});
    EXPECT_EQ(capture->manager->getWriter(), nullptr);
    EXPECT_FALSE(input->isPlaying()) << "the hung stream was stopped";
    EXPECT_GE(log->count("stopStimulus"), 1u);
    expectNothingStored();
}

TEST_F(MeasurementRunFailure, AStallSeenWhilePlayingEndsTheRunThoughTheInputResumesDuringTheStop)
{
    // The interface's driver hangs past the stall limit in the middle of the sweeps and delivers
    // again while the device takes half a second to stop the stimulus: the take has lost a part.
    auto script = playbackScript();
    script.capabilities = velumo_io::Capability_kHostStimulus;
    std::atomic<bool> resumed{false};
    usePlaybackDevice(script, 0,
                      [&](velumo_io::testing::FakeDevice& fake)
                      {
                          return std::make_unique<HookedDevice>(fake, std::function<void()>{},
                                                                [&]
                                                                {
                                                                    if (resumed.exchange(true))
                                                                        return;
                                                                    std::this_thread::sleep_for(
                                                                        std::chrono::milliseconds(500));
                                                                });
                      });
    auto* input = openRoomInput();
    ASSERT_NE(input, nullptr);
    std::atomic<bool> done{false};
    std::thread driver(
        [&]
        {
            // A second of the sweeps, nothing until the stimulus is being stopped, then on.
            while (!done && input->pumpBlocks(1) == 1)
            {
                if (!playback->isActive())
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                while (!done && activeBlocks.load() >= 50 && !resumed)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    const auto joinDriver = juce::ScopeGuard{[&]
                                             {
                                                 done = true;
                                                 driver.join();
                                             }};

    runToItsEnd();
    EXPECT_TRUE(resumed);
    EXPECT_EQ(listener.runEvents(),
              (std::vector<std::string>{"measurementStarted 0", "measurementStopped 0"}));
    EXPECT_EQ(boxTexts(), std::vector<std::string>{
                              "Measurement Error: Capture device stopped streaming audio!\n"
                              "Recording device 'Fake:Mic' delivers no audio, please check it then "
                              "press 'Start' to measure again, or press 'Rescan' button on the first "
                              "page"});
    EXPECT_EQ(capture->manager->getWriter(), nullptr);
    expectNothingStored();
}

TEST_F(MeasurementRunFailure, AStopWhilePlayingEndsTheRunAndDumpsWhatWasRecorded)
{
    SettingsManager::userSettings().setValue(settingkeys::wavDump, true);
    usePlaybackDevice(playbackScript());
    startDevicePlayer();
    player->stallWhileActive = true;

    ASSERT_TRUE(MeasurementManager::getInstance()->startMeasurementSequence(0));
    ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return listener.has("measurementStarted 0"); }));
    EXPECT_TRUE(MeasurementManager::getInstance()->stopMeasurement());
    ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return listener.has("measurementStopped 0"); }));

    EXPECT_EQ(listener.runEvents(),
              (std::vector<std::string>{"measurementStarted 0", "log Measurement stopped prematurely!",
                                        "measurementStopped 0"}));
    EXPECT_GE(log->count("stopStimulus"), 1u);
    EXPECT_FALSE(device->isStimulusPlaying());
    EXPECT_EQ(capture->manager->getWriter(), nullptr);
    EXPECT_TRUE(dialogs.boxes().empty());
    const auto dump = getAppFolder(AppFolder::wav).getChildFile("Capture_0_play_48_rec_48_stopped.wav");
    EXPECT_TRUE(dump.existsAsFile());
    expectNothingStored();
}

// A device's failures and the take: only those raised during the take refuse it -------------------

struct DeviceFailureRow
{
    const char* name;
    /** The device's last error when Start is pressed, and whether reading hands it over. */
    std::optional<std::string> errorBeforeStart;
    bool clearedOnRead = false;
    /** Makes calls of the run fail: raise gives the device a last error, as a failing call does. */
    std::function<void(HookedDevice&, std::function<void(const std::string&)> raise)> failCalls;
    /** Empty: the take is stored and no box is shown; otherwise the box's text. */
    std::string refusal;
};

void PrintTo(const DeviceFailureRow& row, std::ostream* os)
{
    *os << row.name;
}

class DeviceFailuresAndTheTake : public MeasurementRunFailure,
                                 public testing::WithParamInterface<DeviceFailureRow>
{
};

TEST_P(DeviceFailuresAndTheTake, RefuseOnlyTheTakeTheyWereRaisedIn)
{
    const auto& row = GetParam();
    auto script = playbackScript();
    script.lastError = row.errorBeforeStart;
    script.clearErrorOnRead = row.clearedOnRead;
    HookedDevice* hooked = nullptr;
    usePlaybackDevice(script, -2,
                      [&](velumo_io::testing::FakeDevice& fake)
                      {
                          auto wrapped = std::make_unique<HookedDevice>(fake, std::function<void()>{});
                          hooked = wrapped.get();
                          return wrapped;
                      });
    auto* fake = device.get();
    row.failCalls(
        *hooked, [fake](const std::string& text)
        { fake->updateScript([&](velumo_io::testing::FakeDeviceScript& s) { s.lastError = text; }); });
    startDevicePlayer();

    measure();
    ASSERT_TRUE(testsupport::runMessageLoopUntil(
        [] { return MeasurementManager::getInstance()->getNumJobs() == 0; }));
    testsupport::runMessageLoopFor(50); // a box posted late would arrive now
    if (row.refusal.empty())
    {
        EXPECT_TRUE(listener.has("processingCompleted 0 ok"));
        EXPECT_EQ(ovrin::OvrinFileManager::getInstance()->getDocument()->getMeasurementIds(),
                  std::vector<uint32_t>{0});
        EXPECT_EQ(boxTexts(), std::vector<std::string>{});
    }
    else
    {
        EXPECT_EQ(boxTexts(), std::vector<std::string>{"Measurement Error: " + row.refusal});
        expectNothingStored();
    }
}

void noFailures(HookedDevice&, std::function<void(const std::string&)>) {}

INSTANTIATE_TEST_SUITE_P(
    Table, DeviceFailuresAndTheTake,
    testing::Values(
        DeviceFailureRow{"AnErrorKeptFromBeforeTheTake", "Level read failed", false, noFailures, ""},
        DeviceFailureRow{"AnErrorFromBeforeTheTakeClearedOnRead", "Deadline Exceeded", true, noFailures, ""},
        // The switch before every start is made and its outcome ignored: a device that refuses it
        // is still measured.
        DeviceFailureRow{"TheFilteringSwitchFails", std::nullopt, true,
                         [](HookedDevice& d, auto raise)
                         {
                             d.afterFilteringSwitch = [raise]
                             {
                                 raise("Timeout sending FilteringState");
                             };
                         },
                         ""},
        // One query answered late, while the capture goes on recording: the next one answers.
        DeviceFailureRow{"OneStimulusStateQueryFails", std::nullopt, true,
                         [](HookedDevice& d, auto raise)
                         {
                             d.stateQueryAnswers = [raise, queries = std::make_shared<int>(0)]
                             {
                                 if (++*queries != 2)
                                     return true;
                                 raise("Timeout sending GetStimulusState");
                                 return false;
                             };
                         },
                         ""},
        DeviceFailureRow{"TheTakesOwnStopFails", "Level read failed", false,
                         [](HookedDevice& d, auto raise)
                         {
                             d.afterStimulusStop = [raise]
                             {
                                 raise("Timeout sending StopStimulus");
                             };
                         },
                         "Timeout sending StopStimulus\nMeasure this position again."},
        DeviceFailureRow{"EveryStimulusStateQueryFails", std::nullopt, true,
                         [](HookedDevice& d, auto raise)
                         {
                             d.stateQueryAnswers = [raise]
                             {
                                 raise("Timeout sending GetStimulusState");
                                 return false;
                             };
                         },
                         "Timeout sending GetStimulusState\nMeasure this position again."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MeasurementRunFailure, AnOverrideFileAtAnotherRateIsRefused)
{
    // A user's recording at 44.1 kHz while the capture runs at 48 kHz.
    const auto file = getAppFolder(AppFolder::wav).getChildFile("ExtFileToReplaceRec.wav");
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(new juce::FileOutputStream(file), 44100.0, 1, 16, {}, 0));
        ASSERT_NE(writer, nullptr);
        std::vector<float> samples(44100, 0.1f);
        const float* channels[] = {samples.data()};
        writer->writeFromFloatArrays(channels, 1, static_cast<int>(samples.size()));
    }
    usePlaybackDevice(playbackScript());
    dialogs.answerNext(true);
    runToItsEnd();

    EXPECT_EQ(listener.runEvents(), std::vector<std::string>{"measurementStopped 0"});
    EXPECT_EQ(boxTexts(),
              (std::vector<std::string>{
                  "Record override: Should recording be overridden by ExtFileToReplace.wav ?",
                  "Measurement Error: ExtFileToReplace.wav is recorded at 44100 Hz, the capture runs "
                  "at 48000 Hz!"}));
    EXPECT_EQ(log->count("playStimulus"), 0u);
    expectNothingStored();
}

TEST_F(MeasurementRig, AnAcceptedOverrideFileIsProcessedInPlaceOfARecording)
{
    const simroom::SimulatedRoom room(roomSettings(0.0));
    simroom::StreamingRenderer renderer(room, 0, rate);
    usePlaybackDevice(playbackScript());
    RoomPlayback playback(*device, *capture->manager);
    DeviceCapturePlayer player(*device, renderer, playback);
    ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return player.getRecorded() >= 48000; }));
    SettingsManager::userSettings().setValue(settingkeys::wavDump, true);

    // A first measurement leaves its recording as a dump; the user offers it for the next one.
    measure();
    ASSERT_TRUE(listener.has("processingCompleted 0 ok"));
    const auto folder = getAppFolder(AppFolder::wav);
    ASSERT_TRUE(folder.getChildFile("Capture_0_play_48_rec_48.wav")
                    .copyFileTo(folder.getChildFile("ExtFileToReplaceRec.wav")));
    listener.events.clear();
    log->clear();
    dialogs.answerNext(true);

    ASSERT_TRUE(MeasurementManager::getInstance()->startMeasurementSequence(1));
    ASSERT_TRUE(testsupport::runMessageLoopUntil(
        [&]
        { return listener.has("processingCompleted 1 ok") || listener.has("processingCompleted 1 failed"); },
        180000));
    // The run ends like a recorded one: the page shows the position passed and returns to "Start".
    EXPECT_EQ(listener.runEvents(),
              (std::vector<std::string>{"measurementFinished 1", "log RecToImpJob completed!",
                                        "log CreateChannelDataJob completed!", "log AutoTargetJob completed!",
                                        "processingCompleted 1 ok"}));
    EXPECT_EQ(log->count("playStimulus"), 0u);
    const auto boxes = dialogs.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Record override");
    EXPECT_EQ(boxes[0].text, "Should recording be overridden by ExtFileToReplace.wav ?");
    EXPECT_EQ(ovrin::OvrinFileManager::getInstance()->getDocument()->getMeasurementIds(),
              (std::vector<uint32_t>{0, 1}));
    EXPECT_FALSE(folder.getChildFile("Capture_1_play_48_rec_48.wav").exists());
}

TEST_F(MeasurementRig, AnOverrideFileOfTheWrongLengthIsShownAndTheRoomIsRecorded)
{
    // One second at the capture rate, where the run expects 911520 samples.
    const auto file = getAppFolder(AppFolder::wav).getChildFile("ExtFileToReplaceRec.wav");
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(new juce::FileOutputStream(file), rate, 1, 16, {}, 0));
        ASSERT_NE(writer, nullptr);
        std::vector<float> samples(48000, 0.1f);
        const float* channels[] = {samples.data()};
        writer->writeFromFloatArrays(channels, 1, static_cast<int>(samples.size()));
    }
    const simroom::SimulatedRoom room(roomSettings(0.0));
    simroom::StreamingRenderer renderer(room, 0, rate);
    usePlaybackDevice(playbackScript());
    RoomPlayback playback(*device, *capture->manager);
    DeviceCapturePlayer player(*device, renderer, playback);
    ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return player.getRecorded() >= 48000; }));
    dialogs.answerNext(true);
    dialogs.answerNext(false); // whichever button: the recording goes on

    measure();
    EXPECT_TRUE(listener.has("processingCompleted 0 ok"));
    const auto boxes = dialogs.boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].title, "Record override");
    EXPECT_EQ(boxes[1].text, "ExtFileToReplace.wav not of correct length!");
    EXPECT_EQ(boxes[1].icon, juce::MessageBoxIconType::WarningIcon);
    EXPECT_EQ(log->count("playStimulus"), 1u);
    expectAccurate(compare(room, playback, 0.0), 6);
}

// A converter that clips is refused whatever software gain follows it -------------------------------

/** The room's microphone at its loudest while this rig's sequence plays, at converter gain 1: the
    largest magnitude the device delivers (DeviceCapturePlayer::peakWhileActive, 0.1499). */
constexpr double roomPeak = 0.1499;

struct ConverterOverload
{
    const char* name;
    double peakDbfs;    ///< the converter's input at its loudest, relative to its full scale
    float softwareGain; ///< the capture's gain after the converter (an input without a volume control)
    bool refused;
};

void PrintTo(const ConverterOverload& row, std::ostream* os)
{
    *os << row.name;
}

class ConverterClipping : public MeasurementRunFailure,
                          public ::testing::WithParamInterface<ConverterOverload>
{
};

TEST_P(ConverterClipping, RefusesTheTakeAsAtUnityGain)
{
    const auto& row = GetParam();
    usePlaybackDevice(playbackScript());
    capture->manager->setInputGain(row.softwareGain);
    startDevicePlayer();
    player->converterGain = static_cast<float>(std::pow(10.0, row.peakDbfs / 20.0) / roomPeak);
    player->converterClipped = 0;
    player->peakWhileActive = 0.0f;

    measure();
    std::printf("converter input peak %.2f dBFS, %lld samples cut at full scale\n",
                20.0 * std::log10(player->peakWhileActive.load() * player->converterGain.load()),
                static_cast<long long>(player->converterClipped.load()));
    EXPECT_NEAR(20.0 * std::log10(player->peakWhileActive.load() * player->converterGain.load()),
                row.peakDbfs, 0.1)
        << "the rig's room is as loud as roomPeak says";
    if (row.refused)
        EXPECT_GT(player->converterClipped.load(), 10);
    else
        EXPECT_EQ(player->converterClipped.load(), 0);
    expectStoredOrRefusedAsClipped(row.refused);
}

// Gains below unity as the levels page sets them on an input without a volume control: 10^((g - 1) 2)
// for a slider gain g, so 0.9 gives 0.631 and 0.5 gives 0.1.
INSTANTIATE_TEST_SUITE_P(Rows, ConverterClipping,
                         ::testing::Values(ConverterOverload{"OverloadedAtUnityGain", 3.5, 1.0f, true},
                                           ConverterOverload{"OverloadedAtGainPointNine", 3.5, 0.631f, true},
                                           ConverterOverload{"OverloadedAtGainOneHalf", 3.5, 0.1f, true},
                                           ConverterOverload{"BelowFullScaleAtGainPointNine", -3.0, 0.631f,
                                                             false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The clipping a take keeps, and only that: its pre-roll counts, the latency head that the run cuts
// off before the processing does not (a device whose output path delays the sweeps by its stimulus
// latency: they arrive that long after the capture started).
struct ClipPlace
{
    const char* name;
    double latencyMs;
    bool clipsBeforeTheCapture; ///< the converter overloads until the capture starts: the pre-roll
    int clippedIncoming;        ///< and in this many of the capture's incoming samples
    float softwareGain;
    bool refused;
};

void PrintTo(const ClipPlace& row, std::ostream* os)
{
    *os << row.name;
}

class TakeClipping : public MeasurementRunFailure, public ::testing::WithParamInterface<ClipPlace>
{
};

TEST_P(TakeClipping, CountsWhatTheTakeKeeps)
{
    const auto& row = GetParam();
    auto script = playbackScript();
    script.stimulusLatencyMs = row.latencyMs;
    usePlaybackDevice(script);
    capture->manager->setInputGain(row.softwareGain);
    startDevicePlayer();
    // The room at -6 dBFS on the converter: loud enough at any of the gains.
    player->converterGain = static_cast<float>(std::pow(10.0, -6.0 / 20.0) / roomPeak);
    playback->outputLatency = static_cast<std::int64_t>(rate * row.latencyMs / 1000.0);
    player->clippedIncoming = row.clippedIncoming;
    player->clipUntilCapture = row.clipsBeforeTheCapture;

    measure();
    expectStoredOrRefusedAsClipped(row.refused);
}

// At 400 ms the head is the pre-roll (0.25 s) and the first 7200 incoming samples.
INSTANTIATE_TEST_SUITE_P(
    Rows, TakeClipping,
    ::testing::Values(ClipPlace{"InThePreRollBelowUnityGain", 10.0, true, 0, 0.631f, true},
                      ClipPlace{"InTheLatencyHeadAtUnityGain", 400.0, false, 4096, 1.0f, false},
                      ClipPlace{"PastTheLatencyHeadBelowUnityGain", 400.0, false, 8224, 0.631f, true}),
    [](const auto& info) { return std::string(info.param.name); });
