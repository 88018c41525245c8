/*
 * Tests a measurement from its arithmetic to the end of the job chain, against a scripted playback
 * device and scripted message boxes. The first tests call pure functions of MeasurementJob and
 * MeasurementManager. The fixture tests start real runs and pump the message loop until the
 * expected events or boxes arrive, since listeners and boxes are served from there. Refusals are
 * split in two: some make startMeasurementSequence return false with a box, others are found by
 * the run itself after it returned true. The last tests call the chain's completion handlers
 * directly with a context they allocate and hand over.
 */
#include "dsp/measurement/CMessageManagerRTEventHandler.h"
#include "dsp/measurement/MeasurementJob.h"
#include "dsp/measurement/tests/MeasurementTestSupport.h"
#include "utils/settings/SettingKeys.h"
#include "utils/settings/SettingsManager.h"
#include "utils/tasks/TaskManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

using namespace measurementtest;
using velumo_io::testing::FakeDeviceScript;

// The arithmetic of a run ---------------------------------------------------------------------------

TEST(MeasurementJobArithmetic, ChannelSequencePlaysEveryChannelItsPeriodsThenChannelZeroAgain)
{
    // Three channels with two periods each give 3 * 2 + 1 = 7 entries. The extra entry at the end
    // is channel 0 again, so even one channel with one period is played twice.
    EXPECT_EQ(MeasurementJob::channelSequence(3, 2), (std::vector<unsigned int>{0, 0, 1, 1, 2, 2, 0}));
    EXPECT_EQ(MeasurementJob::channelSequence(1, 1), (std::vector<unsigned int>{0, 0}));
    EXPECT_EQ(MeasurementJob::channelSequence(6, 1).size(), 7u);
}

TEST(MeasurementJobArithmetic, ExpectedFramesThroughThePlaybackDevice)
{
    // Seven periods of 240000 + 24000 samples make 1848000. The slack is 240 ms + 1000 ms at 48000
    // Hz, which is 59520, and the pre-roll is a quarter of a second, 12000; together 1919520
    // samples are played. The 10 ms of latency add 480 and give 1920000 frames.
    const auto b = MeasurementJob::expectedFrames(48000, 240000, 24000, 7, true, 48000, 10.0, 240.0, 1000.0);
    EXPECT_EQ(b.slack, 59520u);
    EXPECT_EQ(b.preRoll, 12000);
    EXPECT_EQ(b.played, 1919520u);
    EXPECT_EQ(b.latency, 480u);
    EXPECT_EQ(b.frames, 1920000u);
}

TEST(MeasurementJobArithmetic, ExpectedFramesOfASeparateInputAddTheLatencyAtThePlaybackRate)
{
    // The 1919520 played samples are converted to the capture rate: times 44100 / 48000 is
    // 1763559. The latency is added afterwards and is not converted, so it stays at 480 and does
    // not become 441.
    const auto b = MeasurementJob::expectedFrames(48000, 240000, 24000, 7, false, 44100, 10.0, 240.0, 1000.0);
    EXPECT_EQ(b.frames, 1763559u + 480u);
    EXPECT_EQ(b.frames, 1764039u);
}

TEST(MeasurementJobArithmetic, NegativeLatencyCountsAsNone)
{
    // A latency of -25 ms must not shorten the recording: it counts as 0, so the frames equal the
    // 1919520 played samples.
    const auto b = MeasurementJob::expectedFrames(48000, 240000, 24000, 7, true, 48000, -25.0, 240.0, 1000.0);
    EXPECT_EQ(b.latency, 0u);
    EXPECT_EQ(b.frames, 1919520u);
}

// Many channels of long sweeps need more than 32 bits; a count beyond 64 bits saturates.
TEST(MeasurementJobArithmetic, ExpectedFramesAreCountedIn64Bits)
{
    struct Case
    {
        const char* name;
        std::uint32_t sweep, silence, entries, captureRate;
        std::uint64_t frames;
    };
    // The first case is 17 * 345000000 = 5865000000 samples, more than the 4294967295 that 32 bits
    // hold. At 96 kHz the sum doubles. In the last case the product alone is close to 2 to the
    // power of 65, so the result has to stop at the largest 64-bit value instead of wrapping round
    // to a small one.
    const Case cases[] = {
        {"17 periods of two hours", 300000000u, 45000000u, 17u, 48000u, 5865000000ull + 59520u + 12000u},
        {"the same recorded at 96 kHz", 300000000u, 45000000u, 17u, 96000u,
         2 * (5865000000ull + 59520u + 12000u)},
        {"beyond 64 bits", 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 48000u, ~std::uint64_t{0}},
    };
    for (const auto& c : cases)
    {
        // The flag for recording through the playback device is derived from the rate here: the
        // cases at 48000 Hz set it, and the one at 96000 Hz counts as a separate input.
        const auto b = MeasurementJob::expectedFrames(
            48000, c.sweep, c.silence, c.entries, c.captureRate == 48000, c.captureRate, 0.0, 240.0, 1000.0);
        EXPECT_EQ(b.frames, c.frames) << c.name;
    }
}

TEST(MeasurementJobArithmetic, DumpFileNames)
{
    // Rates appear in whole kilohertz with the rest cut off, so 44100 becomes 44. A stopped run
    // gets its own suffix, which keeps its file name apart from that of a completed one.
    EXPECT_EQ(MeasurementJob::dumpFileName(2, 48000, 44100, false), "Capture_2_play_48_rec_44");
    EXPECT_EQ(MeasurementJob::dumpFileName(0, 96000, 48000, true), "Capture_0_play_96_rec_48_stopped");
}

// One row for checkStimulus: frequencies and fade in Hz, length and silence in samples. The field
// usable says whether the check must return an empty text.
struct StimulusCase
{
    const char* name;
    double start, end, fade;
    std::uint32_t length, silence, iterations;
    bool usable;
};

class StimulusCheck : public ::testing::TestWithParam<StimulusCase>
{
};

TEST_P(StimulusCheck, RefusesWhatCannotBePlayed)
{
    const auto& c = GetParam();
    ovrin::MultiChannelMeasurement::SStimulusParameters s;
    s.start = c.start;
    s.end = c.end;
    s.fadeOutWinStartHzFromEnd = c.fade;
    s.length = c.length;
    s.silence = c.silence;
    s.iterations = c.iterations;
    // An empty string means that the stimulus is accepted. The second call puts the refusal text
    // into the failure message.
    EXPECT_EQ(MeasurementJob::checkStimulus(s, 48000).isEmpty(), c.usable)
        << MeasurementJob::checkStimulus(s, 48000);
}

// The rows sit on the limits at 48000 Hz. An end of 24000, exactly half the rate, passes and 30000
// does not. A fade of 990 below an end of 1000 begins at 10, which is the start itself, and is
// refused. Fade and silence may be 0; start, length and periods may not. The last row has valid
// single values, but 3 periods of 172800000 samples make 518400000, three hours of sound.
INSTANTIATE_TEST_SUITE_P(
    Table, StimulusCheck,
    ::testing::Values(StimulusCase{"Defaults", 10, 24000, 300, 240000, 24000, 1, true},
                      StimulusCase{"NoFade", 20, 20000, 0, 48000, 0, 3, true},
                      StimulusCase{"StartZero", 0, 20000, 300, 48000, 4800, 1, false},
                      StimulusCase{"EndAboveNyquist", 10, 30000, 300, 48000, 4800, 1, false},
                      StimulusCase{"EndBelowStart", 500, 400, 0, 48000, 4800, 1, false},
                      StimulusCase{"FadeReachesStart", 10, 1000, 990, 48000, 4800, 1, false},
                      StimulusCase{"NegativeFade", 10, 1000, -5, 48000, 4800, 1, false},
                      StimulusCase{"NoLength", 10, 20000, 300, 0, 4800, 1, false},
                      StimulusCase{"NoPeriods", 10, 20000, 300, 48000, 4800, 0, false},
                      StimulusCase{"Hours", 10, 20000, 300, 48000 * 3600u, 0, 3, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MeasurementManagerParsing, StimulusParameterPairs)
{
    // Parsing merely splits the text into pairs; four pairs are a valid result here although a run
    // needs more. The count is judged when a measurement starts.
    const auto four =
        MeasurementManager::parseStimulusParameters("StartFreq=10;EndFreq=20000;Length=48000;Silence=4800");
    EXPECT_EQ(four.size(), 4);
    // A key repeated in another letter case counts once and keeps the later value.
    const auto repeated = MeasurementManager::parseStimulusParameters("StartFreq=10;startfreq=20;EndFreq=2");
    EXPECT_EQ(repeated.size(), 2);
    EXPECT_EQ(repeated["STARTFREQ"], "20");
    // Pieces with two "=" or none are ignored; a trailing "=" gives an empty value.
    const auto odd = MeasurementManager::parseStimulusParameters("a=1=2;plain;Fade=;;Periods=2");
    EXPECT_EQ(odd.size(), 2);
    EXPECT_TRUE(odd.containsKey("Fade"));
    EXPECT_EQ(odd["Fade"], "");
    EXPECT_EQ(odd["Periods"], "2");
}

// Starting a measurement ----------------------------------------------------------------------------

namespace
{
// The smallest reply that gets a run started: five different keys, among them the number of
// periods. Tests that expect a refusal vary this text.
const char* fivePairs = "StartFreq=20;EndFreq=20000;Length=48000;Silence=9600;Periods=1";

/** A device that plays its own sweep: the host asks it for the sweep's parameters. */
FakeDeviceScript ownSweepScript(const std::string& reply)
{
    auto script = playbackScript();
    // The capabilities are replaced, not added to, so the device can capture but does not offer to
    // play a stimulus from the host. That is what makes the host ask for the sweep's parameters.
    script.capabilities = velumo_io::Capability_kCapture;
    script.playableStimuli = {velumo_io::Device::kSineLogSweep};
    // The text is filed under 48000 Hz, the rate these tests play at. An empty reply files
    // nothing, which stands for a device that has no answer at any rate.
    if (!reply.empty())
        script.stimulusTexts[velumo_io::Device::kSineLogSweep][48000] = reply;
    return script;
}
} // namespace

class MeasurementStart : public MeasurementFixture
{
protected:
    void SetUp() override
    {
        MeasurementFixture::SetUp();
        MeasurementManager::getInstance()->addListener(&listener);
    }

    /** Starts a run and expects it to end before anything plays, with one error box of text and
        no stored position. */
    void expectRunRefused(const juce::String& text)
    {
        // The start must succeed here: these faults pass its own checks and are found later by the
        // run. Use MeasurementRefusal for a case that the start itself turns down.
        ASSERT_TRUE(MeasurementManager::getInstance()->startMeasurementSequence(0));
        // All three conditions are needed. The job may be gone before its box has been delivered,
        // and the busy count shows that no work of the run is left for the next test to trip over.
        ASSERT_TRUE(testsupport::runMessageLoopUntil(
            [&]
            {
                return MeasurementManager::getInstance()->getNumJobs() == 0 && !dialogs.boxes().empty() &&
                       DspJobManager::getInstance()->getBusyCount() == 0;
            }));
        const auto boxes = dialogs.boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "Measurement Error");
        EXPECT_EQ(boxes[0].text, text);
        EXPECT_EQ(log->count("playStimulus"), 0u);
        // The run has ended: the page goes back to "Start".
        EXPECT_TRUE(testsupport::runMessageLoopUntil([&] { return !listener.events.empty(); }));
        // The stop is the sole event: a refused run reports neither a start nor a finish. The
        // separate wait before this line is there because the event is delivered through the
        // message loop as well.
        EXPECT_EQ(listener.events, (std::vector<std::string>{"measurementStopped 0"}));
        EXPECT_TRUE(ovrin::OvrinFileManager::getInstance()->getDocument()->getMeasurementIds().empty());
    }

    /** Waits for the run to report that playback and capture have started, then stops it. */
    void stopOnceStarted()
    {
        // Stopping before the start was reported would test a different path, and the expected
        // order of events would no longer hold. The final wait lets the run end before the test
        // goes on.
        ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return listener.has("measurementStarted 0"); }));
        EXPECT_TRUE(MeasurementManager::getInstance()->stopMeasurement());
        EXPECT_TRUE(testsupport::runMessageLoopUntil([&] { return listener.has("measurementStopped 0"); }));
    }
};

// One refusal at the start. The first function changes the device's script and the input, the
// second, which may be empty, changes the project. Both run before the device is opened.
struct RefusalCase
{
    const char* name;
    std::function<void(FakeDeviceScript&, int& input)> arrange;
    std::function<void()> arrangeProject;
    const char* title;
    const char* text;
    double inputRate = 48000.0; ///< the rate a capture input (0) is opened at
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class MeasurementRefusal : public MeasurementStart, public ::testing::WithParamInterface<RefusalCase>
{
};

TEST_P(MeasurementRefusal, RefusesWithItsText)
{
    const auto& c = GetParam();
    auto script = playbackScript();
    // The input is -2 for recording through the playback device, -1 for no input at all, and 0 or
    // more for an entry in the capture manager's list. A case that leaves it alone records through
    // the playback device.
    int input = -2;
    c.arrange(script, input);
    if (c.arrangeProject)
        c.arrangeProject();
    usePlaybackDevice(script, input);
    // A row that asks for no input closes whatever the set-up has opened, so that the start finds
    // nothing to record with.
    if (input == -1)
        capture->manager->setParameters(-1, 0, 48000);
    if (input >= 0)
    {
        // The input is opened at the row's own rate, which lets a case give the capture side 44100
        // Hz while the project stays at 48000 Hz.
        ASSERT_TRUE(capture->manager->setParameters(input, 1, c.inputRate));
    }

    // Refused within the call: false comes back, no job exists and the box has already been shown,
    // so no message loop is needed. The device must be left as it was, with nothing played and its
    // filtering not switched.
    EXPECT_FALSE(MeasurementManager::getInstance()->startMeasurementSequence(0));
    EXPECT_EQ(MeasurementManager::getInstance()->getNumJobs(), 0);
    const auto boxes = dialogs.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, c.title);
    EXPECT_EQ(boxes[0].text, c.text);
    EXPECT_EQ(boxes[0].icon, juce::MessageBoxIconType::WarningIcon);
    EXPECT_EQ(log->count("playStimulus"), 0u);
    EXPECT_EQ(log->count("setFilteringEnabled"), 0u);
}

// The rows pin the exact wording, because the text tells causes apart. A project with stored takes
// says that its rate cannot be changed, one without them names both rates. A device that answers
// for 44100 Hz alone is told apart from one that answers for no rate. A repeated key does not help
// to reach five: LENGTH replaces Length, so five written pairs count as 4.
INSTANTIATE_TEST_SUITE_P(
    Table, MeasurementRefusal,
    ::testing::Values(
        // The project's rates must be the device's and the capture's, with stored takes or without.
        RefusalCase{
            "RateMismatch", [](FakeDeviceScript&, int&) {},
            []
            {
                auto document = ovrin::OvrinFileManager::getInstance()->getDocument();
                document->setMeasurement(new ovrin::MultiChannelMeasurement(6, false), 0);
                document->srPlay = 44100u;
            },
            "Sample rate mismatch",
            "Project sample rate (44100 Hz) cannot be changed.\nThe playback device runs at 48000 Hz."},
        RefusalCase{"RateMismatchWithoutStoredTakes", [](FakeDeviceScript&, int&) {},
                    [] { ovrin::OvrinFileManager::getInstance()->getDocument()->srPlay = 44100u; },
                    "Sample rate mismatch",
                    "Project sample rate (44100 Hz) is not the playback device's (48000 Hz)."},
        RefusalCase{"CaptureRateMismatchThroughThePlaybackDevice", [](FakeDeviceScript&, int&) {},
                    [] { ovrin::OvrinFileManager::getInstance()->getDocument()->srCapture = 44100u; },
                    "Sample rate mismatch",
                    "Project capture rate (44100 Hz) is not the recording device's (48000 Hz)."},
        RefusalCase{"CaptureRateMismatchOnAnInputWithStoredTakes",
                    [](FakeDeviceScript&, int& input) { input = 0; },
                    []
                    {
                        auto document = ovrin::OvrinFileManager::getInstance()->getDocument();
                        document->setMeasurement(new ovrin::MultiChannelMeasurement(6, false), 0);
                    },
                    "Sample rate mismatch",
                    "Project capture rate (48000 Hz) is not the recording device's (44100 Hz).", 44100.0},
        RefusalCase{"FourPairs",
                    [](FakeDeviceScript& s, int&)
                    { s = ownSweepScript("StartFreq=20;EndFreq=20000;Length=48000;Silence=9600"); },
                    {},
                    "Device Error",
                    "wrong number of stimuli parameters parsed (4)"},
        RefusalCase{"FivePairsOneRepeated",
                    [](FakeDeviceScript& s, int&) {
                        s = ownSweepScript(
                            "StartFreq=20;EndFreq=20000;Length=48000;Silence=9600;LENGTH=96000");
                    },
                    {},
                    "Device Error",
                    "wrong number of stimuli parameters parsed (4)"},
        RefusalCase{"UnsupportedRate",
                    [](FakeDeviceScript& s, int&)
                    {
                        s = ownSweepScript("");
                        s.stimulusTexts[velumo_io::Device::kSineLogSweep][44100] = fivePairs;
                    },
                    {},
                    "Device Error",
                    "Device doesn't not support 48000 Hz"},
        RefusalCase{"NoStimulusQuery",
                    [](FakeDeviceScript& s, int&) { s = ownSweepScript(""); },
                    {},
                    "Device Error",
                    "Device doesn't support stimuli query which is needed for operation!"},
        RefusalCase{"NoCaptureInput",
                    [](FakeDeviceScript&, int& input) { input = -1; },
                    {},
                    "Measurement Error",
                    "Starting recording failed, check recording device for problems"},
        RefusalCase{"PlaybackDeviceCannotCapture",
                    [](FakeDeviceScript& s, int&) { s.capabilities = velumo_io::Capability_kHostStimulus; },
                    {},
                    "Measurement Error",
                    "Starting recording failed, check recording device for problems"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MeasurementStart, FivePairsStartTheDevicesOwnSweepWithFilteringOff)
{
    // The rest of the device's answer comes from fivePairs, so both the check of the count and the
    // checks of the run let it through.
    usePlaybackDevice(ownSweepScript(fivePairs));
    ASSERT_TRUE(MeasurementManager::getInstance()->startMeasurementSequence(0));
    // One run at a time: a second start is refused without a word.
    EXPECT_FALSE(MeasurementManager::getInstance()->startMeasurementSequence(1));
    stopOnceStarted();

    EXPECT_TRUE(dialogs.boxes().empty());
    const auto query = log->recordsOf("queryStimulus");
    ASSERT_EQ(query.size(), 1u);
    EXPECT_EQ(query[0].arguments[1], "48000");
    EXPECT_EQ(query[0].arguments[3], "511");
    // Filtering is off while the device plays its sweep, and this test also finds it off after the
    // run was stopped.
    EXPECT_FALSE(device->getFilteringEnabled());
    const auto play = log->recordsOf("playStimulus");
    ASSERT_EQ(play.size(), 1u);
    EXPECT_EQ(play[0].arguments[0], "kind 0");
    // A device with its own sweep gets the number of periods instead of a list: six channels with
    // one period each and channel 0 once more make 7.
    EXPECT_EQ(play[0].arguments[2], "7");
    // At least one stop, not exactly one: the request to stop and the end of the run may both
    // reach the device.
    EXPECT_GE(log->count("stopStimulus"), 1u);
    // The premature stop is logged between start and stop, and no measurementFinished appears. A
    // stopped run must not look like a complete one to its listeners.
    EXPECT_EQ(listener.runEvents(),
              (std::vector<std::string>{"measurementStarted 0", "log Measurement stopped prematurely!",
                                        "measurementStopped 0"}));
}

TEST_F(MeasurementStart, AHostStimulusDeviceIsNotAskedAndGetsTheDefaultSweep)
{
    usePlaybackDevice(playbackScript());
    ASSERT_TRUE(MeasurementManager::getInstance()->startMeasurementSequence(0));
    stopOnceStarted();
    EXPECT_EQ(log->count("queryStimulus"), 0u);
    const auto play = log->recordsOf("playStimulus");
    ASSERT_EQ(play.size(), 1u);
    // The period is 5 seconds of sweep and 24000 samples of silence, 264000 samples in all. The
    // channels are given as a list here, and channel 0 closes it, as in channelSequence.
    EXPECT_EQ(play[0].arguments[1], std::to_string(48000 * 5 + 24000)); // L + S at the defaults
    EXPECT_EQ(play[0].arguments[2], "[0 1 2 3 4 5 0]");
}

TEST_F(MeasurementStart, InhibitedFilteringDisableAsksFirst)
{
    SettingsManager::userSettings().setValue(settingkeys::inhibitFilteringDisable, true);
    usePlaybackDevice(playbackScript());
    // Cancel comes first, while filtering is still on, so that leaving it on can be observed. With
    // the order reversed, the first run would have switched it off already. Cancel does not
    // prevent the measurement; the run starts in both cases.
    for (const bool ok : {false, true})
    {
        dialogs.answerNext(ok);
        ASSERT_TRUE(MeasurementManager::getInstance()->startMeasurementSequence(0));
        // Checked directly after the start returns, so the question must be asked and answered
        // inside that call and not later by the run.
        EXPECT_EQ(device->getFilteringEnabled(), !ok);
        // The run has to end before the next pass, because a second start is refused while one is
        // active. The events are then cleared, or the next wait would be satisfied by the old
        // ones.
        stopOnceStarted();
        listener.events.clear();
    }
    const auto boxes = dialogs.boxes();
    ASSERT_GE(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].kind, testsupport::ScriptedDialogs::Box::okCancel);
    EXPECT_EQ(boxes[0].icon, juce::MessageBoxIconType::InfoIcon);
    EXPECT_EQ(boxes[0].title, "Filtering disable");
    EXPECT_EQ(boxes[0].text, "Automatic filtering disable is inhibited. Press OK to disable device filtering "
                             "prior to measurement");
}

TEST_F(MeasurementStart, ListenersAddedTwiceHearTwiceAndGoAtOnce)
{
    auto* manager = MeasurementManager::getInstance();
    RecordingListener twice;
    // Registering the same listener twice is allowed and doubles its calls. One removal takes both
    // registrations away, which the second log entry proves.
    manager->addListener(&twice);
    manager->addListener(&twice);
    manager->logEntry("one");
    ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return twice.events.size() == 2; }));
    manager->removeListener(&twice);
    manager->logEntry("two");
    // The fixture's own listener serves as the signal here: once it has heard both entries, the
    // second one has been delivered, and the removed listener must still have its two old events.
    ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return listener.events.size() == 2; }));
    EXPECT_EQ(twice.events, (std::vector<std::string>{"log one", "log one"}));
}

TEST_F(MeasurementStart, EveryAsynchronousEventReachesTheListenersInOrder)
{
    auto* manager = MeasurementManager::getInstance();
    ovrin::MultiChannelMeasurement::Ptr m = new ovrin::MultiChannelMeasurement(2, false);
    // The calls come from a worker thread, as they do in a real run. It is joined before the loop
    // runs, so all seven events are waiting by then and must come out in the order in which they
    // were made.
    std::thread worker(
        [&]
        {
            manager->measurementStarted(m, 3);
            manager->stimulusStarted(1);
            manager->stimulusStopped();
            manager->measurementFinished(m, 3);
            manager->measurementStopped(m, 3);
            manager->processingCompleted(3, true);
            manager->logEntry("done");
        });
    worker.join();
    ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return listener.events.size() == 7; }));
    // The position is 3 in the events that carry one, while stimulusStarted carries the channel.
    // The true passed to processingCompleted means failure and is recorded as "failed".
    EXPECT_EQ(listener.events,
              (std::vector<std::string>{"measurementStarted 3", "stimulusStarted 1", "stimulusStopped",
                                        "measurementFinished 3", "measurementStopped 3",
                                        "processingCompleted 3 failed", "log done"}));
}

TEST_F(MeasurementStart, ErrorsAndNoticesAreShownAsTheirBoxes)
{
    // Both kinds take the same way through the message loop. The kind decides title and icon: a
    // warning for an error, an information sign for a notice.
    auto* manager = MeasurementManager::getInstance();
    manager->postError("it broke", MeasurementErrorMessage::error);
    manager->postError("just so you know", MeasurementErrorMessage::notice);
    ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return dialogs.boxes().size() == 2; }));
    const auto boxes = dialogs.boxes();
    EXPECT_EQ(boxes[0].title, "Measurement Error");
    EXPECT_EQ(boxes[0].icon, juce::MessageBoxIconType::WarningIcon);
    EXPECT_EQ(boxes[0].text, "it broke");
    EXPECT_EQ(boxes[1].title, "Measurement Notification");
    EXPECT_EQ(boxes[1].icon, juce::MessageBoxIconType::InfoIcon);
}

// The stimulus event ring -----------------------------------------------------------------------------

TEST_F(MeasurementStart, StimulusEventsFromTheDeviceThreadArriveInOrder)
{
    auto* manager = MeasurementManager::getInstance();
    // The job is never started. The test uses it for its event ring alone, which the device thread
    // fills and which drainStimulusEvents empties on this thread.
    MeasurementJob job(manager, 0, {});
    const CMessageManagerRTEventHandler handler(manager);
    std::thread deviceThread(
        [&]
        {
            for (unsigned int c = 0; c < 100; ++c)
            {
                job.stimulusStarted(c);
                job.stimulusFinished(c);
            }
            // Completion reaches no listener as an event of its own, so the total stays at 100
            // pairs, which is 200 events.
            job.stimulusCompleted();
        });
    // The consumer drains while the producer fills.
    while (listener.events.size() < 200)
    {
        job.drainStimulusEvents();
        testsupport::runMessageLoopFor(1);
        if (listener.events.size() >= 200)
            break;
    }
    deviceThread.join();
    ASSERT_EQ(listener.events.size(), 200u);
    for (std::size_t c = 0; c < 100; ++c)
    {
        // Channel c must be found at 2 * c and its stop right after it. A lost, doubled or swapped
        // event shifts all entries behind it and shows up here.
        EXPECT_EQ(listener.events[2 * c], "stimulusStarted " + std::to_string(c));
        EXPECT_EQ(listener.events[2 * c + 1], "stimulusStopped");
    }
}

TEST_F(MeasurementStart, AFullRingDropsFurtherEventsUntilItIsDrained)
{
    auto* manager = MeasurementManager::getInstance();
    MeasurementJob job(manager, 0, {});
    const CMessageManagerRTEventHandler handler(manager);
    std::thread deviceThread(
        [&]
        {
            for (unsigned int c = 0; c < 300; ++c)
                job.stimulusStarted(c); // 16 bytes each: 256 fit
        });
    // Nobody drains before the thread has ended, so the ring is sure to run full. Of the 300
    // events the first 256 stay, and those for channels 256 to 299 are dropped without blocking
    // the device thread.
    deviceThread.join();
    job.drainStimulusEvents();
    // Draining makes room again: this event is accepted and arrives as number 257. The jump from
    // 255 to 1000 shows that the newest events were dropped and not the oldest overwritten.
    job.stimulusStarted(1000);
    job.drainStimulusEvents();
    ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return listener.events.size() == 257; }));
    EXPECT_EQ(listener.events[0], "stimulusStarted 0");
    EXPECT_EQ(listener.events[255], "stimulusStarted 255");
    EXPECT_EQ(listener.events[256], "stimulusStarted 1000");
}

// The device's sweep, checked by the run before anything plays -------------------------------------

struct RunParameterCase
{
    const char* name;
    const char* reply;
    const char* text;
};

class RunStimulusParameters : public MeasurementStart, public ::testing::WithParamInterface<RunParameterCase>
{
};

TEST_P(RunStimulusParameters, AreRefusedWithAnErrorAndNothingPlays)
{
    // The device's rate is 48000 Hz in all rows, so half of that is the limit for the end
    // frequency.
    usePlaybackDevice(ownSweepScript(GetParam().reply));
    expectRunRefused(GetParam().text);
}

// "NoPeriods" has five pairs, which is enough for the start, but one of them is Fade and the
// required Periods is missing. A fade of 2000 Hz below an end of 1000 Hz would begin under zero.
// "TooLongToRecord" adds up to 7 * 345000000 + 59520 + 12000 = 2415071520 samples, above the
// largest signed 32-bit number.
INSTANTIATE_TEST_SUITE_P(
    Table, RunStimulusParameters,
    ::testing::Values(
        RunParameterCase{"NoPeriods", "StartFreq=20;EndFreq=20000;Length=48000;Silence=9600;Fade=2",
                         "Device stimuli parameters lacking one or more required entries"},
        RunParameterCase{"EndAboveNyquist", "StartFreq=20;EndFreq=30000;Length=48000;Silence=9600;Periods=1",
                         "Device stimuli parameters out of range: sweep from 20 Hz to 30000 Hz at 48000 Hz"},
        RunParameterCase{"NoSweep", "StartFreq=20;EndFreq=20000;Length=0;Silence=9600;Periods=1",
                         "Device stimuli parameters out of range: 0 samples, 9600 of silence, 1 periods"},
        RunParameterCase{"FadeBeyondTheSweep",
                         "StartFreq=20;EndFreq=1000;Length=48000;Silence=9600;Periods=1;FadeOutTailHz=2000",
                         "Device stimuli parameters out of range: fade-out of 2000 Hz"},
        // Seven periods of two hours on six channels: more samples than a recording holds.
        RunParameterCase{"TooLongToRecord",
                         "StartFreq=20;EndFreq=20000;Length=300000000;Silence=45000000;Periods=1",
                         "The measurement is too long to record: 2415071520 samples, at most 2147483647"},
        // Accepted by the check, but no sweep can start below 0.1 Hz: the generation fails.
        RunParameterCase{"SweepGenerationFails",
                         "StartFreq=0.05;EndFreq=20000;Length=48000;Silence=9600;Periods=1",
                         "Generating the measurement sweep failed (123)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The device's stimulus latency, checked by the run before it counts in the recording's length ------

struct LatencyCase
{
    const char* name;
    double latencyMs;
    const char* text; // null: the run starts
};

class RunLatency : public MeasurementStart, public ::testing::WithParamInterface<LatencyCase>
{
};

TEST_P(RunLatency, OutOfRangeIsRefusedBeforeAnythingPlays)
{
    // The sweep itself is valid here, so a refusal can only come from the latency.
    auto script = ownSweepScript(fivePairs);
    script.stimulusLatencyMs = GetParam().latencyMs;
    usePlaybackDevice(script);
    // The helper returns nothing, so returning its call simply ends the test for the refused rows.
    // The accepted rows go on below and have to reach the start of playback.
    if (GetParam().text != nullptr)
        return expectRunRefused(GetParam().text);
    ASSERT_TRUE(MeasurementManager::getInstance()->startMeasurementSequence(0));
    stopOnceStarted();
    EXPECT_TRUE(dialogs.boxes().empty());
}

// Exactly 10000 ms is still accepted. A finite negative value counts as none, but minus infinity
// is refused along with infinity and NaN. NaN needs its own row because a comparison with it is
// false, so a plain test for "greater than the limit" would let it pass.
INSTANTIATE_TEST_SUITE_P(
    Table, RunLatency,
    ::testing::Values(LatencyCase{"Ordinary", 12.5, nullptr}, LatencyCase{"None", 0.0, nullptr},
                      LatencyCase{"TenSeconds", 10000.0, nullptr},
                      LatencyCase{"BillionMs", 1e9,
                                  "Device stimulus latency out of range: 1e+09 ms, at most 10000 ms"},
                      LatencyCase{"NotANumber", std::numeric_limits<double>::quiet_NaN(),
                                  "Device stimulus latency out of range: nan ms, at most 10000 ms"},
                      LatencyCase{"Infinite", std::numeric_limits<double>::infinity(),
                                  "Device stimulus latency out of range: inf ms, at most 10000 ms"},
                      LatencyCase{"NegativeCountsAsNone", -25.0, nullptr},
                      LatencyCase{"MinusInfinite", -std::numeric_limits<double>::infinity(),
                                  "Device stimulus latency out of range: -inf ms, at most 10000 ms"}),
    [](const auto& info) { return std::string(info.param.name); });

// The job chain's first stage ---------------------------------------------------------------------

TEST_F(MeasurementStart, FailedImpulseResponsesAreReportedAndNotStored)
{
    auto* chain = VelumoDspManager::getInstance();
    auto* dsp = DspJobManager::getInstance();
    // The context comes from new and is not deleted here: the handler takes it over. With the
    // MeasurementManager as its listener, what the chain reports reaches the fixture's recording
    // listener.
    auto* context = new DspJobContext();
    context->measurement = new ovrin::MultiChannelMeasurement(2, false);
    context->document = ovrin::OvrinFileManager::getInstance()->getDocument();
    context->listener = MeasurementManager::getInstance();
    context->measurementIndex = 4;
    const auto group = dsp->createTask("RecToImpJob 5");
    // Errors are kept by channel: channel 1 failed with code 23 and channel 0 has no entry. A
    // single entry is enough to fail the whole group.
    const DspJobErrors errors{{1, ovrintoolbox::ERR_CODE(23)}};
    chain->onRecToImpJobsDone(group, context, errors);

    const auto text = "RecToImpJob completed with errors: " + formatJobErrors(errors);
    // The handler was called directly, yet its box and its events still arrive through the message
    // loop, so each is waited for.
    ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return !dialogs.boxes().empty(); }));
    EXPECT_EQ(dialogs.boxes()[0].title, "Measurement failed");
    EXPECT_EQ(dialogs.boxes()[0].text, text);
    ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return listener.events.size() == 2; }));
    // The log entry carries the same text as the box and comes before the failure, which names
    // position 4, the index put into the context.
    EXPECT_EQ(listener.events,
              (std::vector<std::string>{"log " + text.toStdString(), "processingCompleted 4 failed"}));
    EXPECT_TRUE(ovrin::OvrinFileManager::getInstance()->getDocument()->getMeasurementIds().empty());
}

TEST_F(MeasurementStart, ImpulseResponsesWithoutErrorsStoreThePositionWithoutItsRecording)
{
    auto* chain = VelumoDspManager::getInstance();
    int listenerCalls = 0;
    // Counts calls that must not happen: processing listeners run after the automatic target has
    // succeeded, and this chain fails one stage earlier.
    chain->addProcessingListener([&] { ++listenerCalls; });
    ovrin::MultiChannelMeasurement::Ptr measurement = new ovrin::MultiChannelMeasurement(2, false);
    measurement->capture = new ovrin::CaptureData();
    auto* context = new DspJobContext();
    // The test keeps its own reference to the measurement, so it can still look at the recording
    // after the chain has given up the context.
    context->measurement = measurement;
    context->document = ovrin::OvrinFileManager::getInstance()->getDocument();
    context->listener = MeasurementManager::getInstance();
    context->measurementIndex = 2;
    chain->onRecToImpJobsDone(DspJobManager::getInstance()->createTask("RecToImpJob 3"), context, {});

    // The position is stored at once, without its recording; the chain then goes on to the channel
    // data, which this measurement without responses cannot give.
    EXPECT_EQ(ovrin::OvrinFileManager::getInstance()->getDocument()->getMeasurementIds(),
              std::vector<uint32_t>{2});
    EXPECT_EQ(measurement->capture, nullptr);
    ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return listener.events.size() == 3; }));
    EXPECT_EQ(listener.events[0], "log RecToImpJob completed!");
    // Finding the text at position 0 tests the beginning alone. The codes behind it depend on the
    // channel-data job and are left open.
    EXPECT_EQ(listener.events[1].rfind("log CreateChannelDataJob completed with errors: ", 0), 0u);
    EXPECT_EQ(listener.events[2], "processingCompleted 2 failed");
    EXPECT_EQ(listenerCalls, 0);
    ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return !dialogs.boxes().empty(); }));
    EXPECT_EQ(dialogs.boxes()[0].title, "Measurement failed");
}

// The end of the design chain ----------------------------------------------------------------------

namespace
{
/** A follow-up job that counts as busy from its construction and notes that it ran. */
class NotingJob : public DspJob<NotingJob>
{
public:
    explicit NotingJob(std::atomic<bool>& ranFlag)
        : DspJob<NotingJob>(noDspJobGroup, "NotingJob"), ran(ranFlag)
    {
    }
    ovrintoolbox::ERR_CODE run() override
    {
        ran = true;
        return ovrintoolbox::OK;
    }

private:
    std::atomic<bool>& ran;
};
} // namespace

// A plug-in that throws when the calibration's end asks for its capabilities takes no filters; the
// chain still ends: the follow-up job runs, the task goes and nothing stays busy.
TEST_F(MeasurementStart, ACalibrationEndsWhenThePluginThrowsOnItsCapabilities)
{
    auto script = playbackScript();
    script.throwingOperations = {"getCapabilities"};
    usePlaybackDevice(script);
    // -1 means that the capabilities are not known yet. Without this the end of the calibration
    // would use cached bits, and the throwing call would never be made.
    ASSERT_EQ(AudioManager::getInstance()->getCurrentDevice().capabilities, -1); // asked at the end
    int unlocks = 0;
    VelumoDspManager::setExportUnlockHook([&] { ++unlocks; });
    // An empty check brings the default back, so the real question to the device runs here even if
    // an earlier test had set a check of its own.
    VelumoDspManager::setExportAllowedCheck({});

    std::atomic<bool> followUpRan{false};
    auto* context = new DspJobContext();
    context->document = ovrin::OvrinFileManager::getInstance()->getDocument();
    // The job counts as busy from this line on. The busy count can return to 0 only when the chain
    // really queues it and it runs, or when the chain deletes it and posts its end; the flag tells
    // the two apart.
    context->followUpJob = new NotingJob(followUpRan);
    auto* dsp = DspJobManager::getInstance();
    const auto group = dsp->createTask("DelayAndGainCalibrationJob");
    // Nothing may escape from the handler. An exception here would leave the follow-up job
    // unqueued and the task on show.
    EXPECT_NO_THROW(VelumoDspManager::getInstance()->onDelayAndGainCalibrationDone(group, context, {}));

    // The job runs on another thread and the task is removed through its manager, so the three
    // results may come in any order and are waited for together.
    EXPECT_TRUE(testsupport::runMessageLoopUntil(
        [&]
        {
            return followUpRan && dsp->getBusyCount() == 0 &&
                   TaskManager::getInstance()->findTask(group) == nullptr;
        }));
    // The throwing device counts as one that takes no filters, so the unlock hook was not called
    // although one was set.
    EXPECT_EQ(unlocks, 0);
    // The hook outlives this test and refers to its local counter, so it has to be cleared before
    // the counter goes.
    VelumoDspManager::setExportUnlockHook({});
}
