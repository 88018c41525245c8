// Choosing playback and capture rates against a fake playback device and scripted capture devices.

#include "HostTestSupport.h"

#include "audio/AudioManager.h"
#include "audio/SampleRateNegotiation.h"
#include "audio/capture/CaptureManager.h"
#include "audio/testsupport/FakeAudioDeviceType.h"
#include "model/OvrinDocument.h"
#include "model/OvrinFileManager.h"
#include "model/records/Measurement.h"
#include "utils/settings/SettingsManager.h"
#include "utils/testsupport/ScriptedDialogs.h"
#include "utils/testsupport/TemporaryHome.h"

#include <velumo_io/testing/FakePlugin.h>

#include <gtest/gtest.h>

namespace
{
using Rates = std::vector<std::uint32_t>;
using Box = testsupport::ScriptedDialogs::Box;
using velumo_io::testing::FakeDeviceScript;
using velumo_io::testing::FakePlugin;
using velumo_io::testing::FakePluginScript;

/** A registry with one fake playback device (current), a capture device list and a project. */
class NegotiationFixture
{
public:
    // Builds the chain from plug-in to project by hand. The first list holds the playback device's
    // rates, the second those of the USB microphone, the third the project's filter rates; a
    // measuredAt of 0 leaves the project without measurements.
    NegotiationFixture(const Rates& playbackRates, const Rates& captureDeviceRates, const Rates& filterRates,
                       std::uint32_t measuredAt)
    {
        FakeDeviceScript device;
        device.name = "Maker|Unit";
        device.sampleRates = std::vector<unsigned int>(playbackRates.begin(), playbackRates.end());
        device.inputChannelNames = {"In 1", "In 2", "In 3"};
        FakePluginScript script;
        script.devices = {device};
        // Takes the place of a plug-in loaded from a file. It is not in the registry's plug-in
        // list; after the constructor it lives on through the device entries given to setDevices,
        // which also keeps the plain plugin pointer usable.
        auto entry = std::make_shared<AudioManager::SPluginEntry>();
        plugin = new FakePlugin(script);
        entry->plugin = plugin;
        entry->version = 5;
        std::vector<AudioManager::SDeviceEntry> found;
        AudioManager::scanDevices(found, entry);
        registry->setDevices(found);
        // -1 stands for no current device, for a scan that found none.
        registry->setCurrentDevice(found.empty() ? -1 : 0);

        // The capture inputs are devices of a fake device type under the ALSA type's name.
        auto alsa = std::make_unique<velumo::test::FakeAudioDeviceType>("ALSA");
        velumo::test::FakeDeviceScript usbMic;
        usbMic.name = "USB Mic";
        usbMic.inputChannelNames = {"In 1", "In 2"};
        // Removes whatever the script holds by default, so that the microphone has exactly the
        // row's rates, even when there are none.
        usbMic.sampleRates.clear();
        for (const auto rate : captureDeviceRates)
            usbMic.sampleRates.add(rate);
        alsa->addDevice(usbMic);
        CaptureManager::DeviceTypeList captureTypes;
        captureTypes.push_back(std::move(alsa));
        CaptureManager::getInstance()->setDeviceTypes(std::move(captureTypes));
        // The order gives the capture indices used by the tests: 0 is the USB microphone, 1 is
        // "Busy Mic". The latter lists usable rates but has no device in the fake type above, so
        // it cannot be opened.
        CaptureManager::getInstance()->setCaptureDevices(
            {{"ALSA:USB Mic", captureDeviceRates, 2}, {"ALSA:Busy Mic", {44100, 48000}, 2, false}});
        // Starts without an input, whatever an earlier test left in the shared manager.
        CaptureManager::getInstance()->setParameters(-1, 0, 0.0);

        document = new ovrin::OvrinDocument();
        document->filterSampleRates = filterRates;
        document->channels = 2;
        document->setChannelMapping(0, 0, "Left");
        document->setChannelMapping(1, 1, "Right");
        if (measuredAt != 0)
        {
            // A measured project is tied to the rate it was measured at, so the rate is stored
            // along with a measurement.
            document->srPlay = measuredAt;
            document->setMeasurement(new ovrin::MultiChannelMeasurement(), 1);
        }
        // Clears what the set-up itself may have marked, so that a modified project later on
        // points to the code under test.
        document->setModified(false);
        ovrin::OvrinFileManager::getInstance()->setDocument(document);
    }

    // The three managers are shared by the tests of the process, so what the constructor put in is
    // taken out again. The current device is deselected before its plug-in goes.
    ~NegotiationFixture()
    {
        registry->setCurrentDevice(-1);
        registry->setSampleRate(0);
        registry->unloadPlugins();
        CaptureManager::getInstance()->setCaptureDevices({});
        CaptureManager::getInstance()->setParameters(-1, 0, 0.0);
        ovrin::OvrinFileManager::getInstance()->setDocument(nullptr);
    }

    // The pointer is borrowed: it is good as long as the registry still holds the device's entry.
    velumo_io::Device* device() const { return registry->getCurrentDevice().device; }

    AudioManager* registry = AudioManager::getInstance();
    FakePlugin* plugin = nullptr;
    ovrin::OvrinDocument::Ptr document;
};

// One negotiation: the rates on both sides, the project's state, the user's settings and the
// outcome.
struct QueryCase
{
    const char* name;
    Rates playbackRates;
    // -2 records through the playback device's own inputs, -1 means no input is chosen, and from 0
    // on it is an index into the capture list.
    int captureIndex;
    Rates captureDeviceRates;
    Rates filterRates;
    std::uint32_t measuredAt; // 0: no measurements
    // 0 leaves this setting, and likewise the next one, unset.
    int playbackSetting;
    int captureSetting;
    std::optional<bool> answer; // of the "Sample rate" question; nothing: no question expected
    // 0 when rates were chosen, 1 when there is no input or no playback rate to choose from, 2
    // when the device lacks the measured project's rate, 3 when the input offers no usable rate or
    // does not exist.
    int expectedCode;
    std::uint32_t expectedCapture;
    std::uint32_t expectedPlayback;
};

// juce comes first, so it is set up before the members that work with message boxes and goes after
// them.
class QuerySampleRates : public ::testing::TestWithParam<QueryCase>
{
protected:
    juce::ScopedJuceInitialiser_GUI juce;
    testsupport::TemporaryHome home;
    testsupport::ScriptedDialogs dialogs;
    hosttest::LogCapture log;
};

// Checks the returned code, both outputs, the untouched project and the one question that may come
// up.
TEST_P(QuerySampleRates, ChoosesTheRatesOrTellsWhyNot)
{
    const auto& c = GetParam();
    NegotiationFixture fixture(c.playbackRates, c.captureDeviceRates, c.filterRates, c.measuredAt);
    auto& settings = SettingsManager::userSettings();
    if (c.playbackSetting != 0)
        settings.setValue("PlaybackSampleRate", c.playbackSetting);
    if (c.captureSetting != 0)
        settings.setValue("CaptureSampleRate", c.captureSetting);
    // The answer has to be queued beforehand, because the question is asked and answered inside
    // the call.
    if (c.answer)
        dialogs.answerNext(*c.answer);

    std::uint32_t capture = 1, playback = 1; // untouched unless the code is 0
    const int code =
        querySampleRates(fixture.document.get(), c.captureIndex, fixture.device(), &capture, &playback);

    EXPECT_EQ(code, c.expectedCode) << log.all();
    // On failure the outputs must still hold the 1 they started with; this is no rate, so a stray
    // write would be noticed.
    EXPECT_EQ(capture, c.expectedCode == 0 ? c.expectedCapture : 1u);
    EXPECT_EQ(playback, c.expectedCode == 0 ? c.expectedPlayback : 1u);
    EXPECT_FALSE(fixture.document->isModified()) << "a query changes nothing";

    const auto boxes = dialogs.boxes();
    // Also fails when a box appears in a row that expects none. It has to stop the test, since
    // boxes[0] is read below.
    ASSERT_EQ(boxes.size(), c.answer ? 1u : 0u);
    if (c.answer)
    {
        EXPECT_EQ(boxes[0].kind, Box::okCancel);
        EXPECT_EQ(boxes[0].icon, juce::MessageBoxIconType::InfoIcon);
        EXPECT_EQ(boxes[0].title, "Sample rate");
        // Every row that asks has chosen 48000 Hz before the question.
        EXPECT_EQ(boxes[0].text,
                  "Overriding capture rate 48000 with " + juce::String(c.captureSetting) + " ?");
    }
}

// 48000 is taken where it is common to both sides. Filter rates narrow the choice, and higher ones
// count through their fractions: 192000 and 384000 lead to 96000. Without a common rate the two
// sides differ by a factor of two, such as 96000 for playback and 48000 for capture. A playback
// setting of 88200 is used although the device does not list it, and capture follows with 44100.
// Measurements fix the playback rate and override that setting. A capture setting leads to a
// question only if the separate input has that rate.
INSTANTIATE_TEST_SUITE_P(
    Table, QuerySampleRates,
    ::testing::Values(
        QueryCase{"ThroughThePlaybackDevice",
                  {44100, 48000, 96000},
                  -2,
                  {},
                  {48000, 96000},
                  0,
                  0,
                  0,
                  {},
                  0,
                  48000,
                  48000},
        QueryCase{"NoDesignRates", {44100, 96000}, -2, {}, {}, 0, 0, 0, {}, 0, 44100, 44100},
        QueryCase{"DesignRatesNarrowTheCommonRates",
                  {44100, 48000, 96000},
                  -2,
                  {},
                  {96000},
                  0,
                  0,
                  0,
                  {},
                  0,
                  96000,
                  96000},
        QueryCase{"DesignRatesFromHigherFilterRates",
                  {44100, 48000, 96000},
                  -2,
                  {},
                  {192000, 384000},
                  0,
                  0,
                  0,
                  {},
                  0,
                  96000,
                  96000},
        QueryCase{"NoCommonRateHighPlayback",
                  {96000, 192000},
                  0,
                  {44100, 48000},
                  {48000, 96000},
                  0,
                  0,
                  0,
                  {},
                  0,
                  48000,
                  96000},
        QueryCase{"NoCommonRateLowPlayback",
                  {44100, 48000},
                  0,
                  {96000},
                  {48000, 96000},
                  0,
                  0,
                  0,
                  {},
                  0,
                  96000,
                  48000},
        QueryCase{"CaptureDeviceRatesOutsideTheStandardOnes",
                  {44100, 48000},
                  0,
                  {22050, 48000, 88200},
                  {},
                  0,
                  0,
                  0,
                  {},
                  0,
                  48000,
                  48000},
        QueryCase{"MeasuredProjectLimitsThePlayback",
                  {44100, 48000, 96000},
                  -2,
                  {},
                  {48000},
                  96000,
                  0,
                  0,
                  {},
                  0,
                  96000,
                  96000},
        QueryCase{"MeasuredProjectRateNotOnTheDevice", {48000, 96000}, -2, {}, {}, 44100, 0, 0, {}, 2, 0, 0},
        QueryCase{"MeasuredProjectWithoutCommonRate",
                  {44100, 96000},
                  0,
                  {44100, 48000},
                  {},
                  96000,
                  0,
                  0,
                  {},
                  0,
                  48000,
                  96000},
        QueryCase{"PlaybackSetting",
                  {44100, 48000, 96000},
                  -2,
                  {},
                  {48000, 96000},
                  0,
                  88200,
                  0,
                  {},
                  0,
                  44100,
                  88200},
        QueryCase{"PlaybackSettingIgnoredWithMeasurements",
                  {44100, 48000},
                  -2,
                  {},
                  {},
                  44100,
                  48000,
                  0,
                  {},
                  0,
                  44100,
                  44100},
        QueryCase{"CaptureSettingAccepted",
                  {44100, 48000},
                  0,
                  {44100, 48000},
                  {48000},
                  0,
                  0,
                  44100,
                  true,
                  0,
                  44100,
                  48000},
        QueryCase{"CaptureSettingDeclined",
                  {44100, 48000},
                  0,
                  {44100, 48000},
                  {48000},
                  0,
                  0,
                  44100,
                  false,
                  0,
                  48000,
                  48000},
        QueryCase{"CaptureSettingEqualIsStillAsked",
                  {44100, 48000},
                  0,
                  {44100, 48000},
                  {},
                  0,
                  0,
                  48000,
                  true,
                  0,
                  48000,
                  48000},
        QueryCase{"CaptureSettingNotACaptureRate",
                  {44100, 48000},
                  0,
                  {44100, 48000},
                  {},
                  0,
                  0,
                  96000,
                  {},
                  0,
                  48000,
                  48000},
        QueryCase{"CaptureSettingNotAskedThroughThePlaybackDevice",
                  {44100, 48000},
                  -2,
                  {},
                  {},
                  0,
                  0,
                  44100,
                  {},
                  0,
                  48000,
                  48000},
        QueryCase{"NoCaptureInput", {44100, 48000}, -1, {}, {}, 0, 0, 0, {}, 1, 0, 0},
        QueryCase{"PlaybackDeviceWithoutRates", {}, -2, {}, {}, 0, 0, 0, {}, 1, 0, 0},
        QueryCase{
            "CaptureDeviceWithoutStandardRates", {44100, 48000}, 0, {22050, 88200}, {}, 0, 0, 0, {}, 3, 0, 0},
        QueryCase{"CaptureIndexBeyondTheList", {44100, 48000}, 7, {44100}, {}, 0, 0, 0, {}, 3, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// For the calls that apply rates or show messages, where querySampleRates only answers.
class SampleRateSelection : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juce;
    testsupport::TemporaryHome home;
    testsupport::ScriptedDialogs dialogs;
};

// Code 1 means there is nothing to choose from, which is no error to report: the calls return
// false without a box and leave project and registry alone. The null playback pointer shows that
// this output may be left out.
TEST_F(SampleRateSelection, NothingToChooseFromIsSilent)
{
    ovrin::OvrinDocument document;
    std::uint32_t capture = 0;
    EXPECT_EQ(querySampleRates(nullptr, -2, nullptr, &capture, nullptr), 1);
    EXPECT_EQ(querySampleRates(&document, -2, nullptr, &capture, nullptr), 1);

    // Unlike above, project and device are present here, and the missing input (-1) alone is the
    // reason for the refusal.
    NegotiationFixture fixture({44100, 48000}, {}, {}, 0);
    EXPECT_FALSE(selectSampleRates(fixture.document.get(), -1, 1));
    EXPECT_FALSE(checkSampleRates(fixture.document.get(), -1));
    EXPECT_TRUE(dialogs.boxes().empty());
    EXPECT_FALSE(fixture.document->isModified());
    EXPECT_EQ(fixture.registry->getSampleRate(), 0u);
}

// The two devices share 44100 and 48000, and the filter rates leave 48000, which must then appear
// in the project, the registry, the running stream and the capture alike.
TEST_F(SampleRateSelection, AppliesTheRatesToProjectRegistryAndCapture)
{
    NegotiationFixture fixture({44100, 48000, 96000}, {44100, 48000}, {48000, 96000}, 0);
    int rateChanges = 0;
    // Counts the signal's firings, not changes of the value; the second round below relies on that
    // difference.
    const auto connection = fixture.registry->sampleRateChanged.connect([&] { ++rateChanges; });

    EXPECT_TRUE(selectSampleRates(fixture.document.get(), 0, 0x2));

    const auto& document = *fixture.document;
    EXPECT_EQ(document.srPlay.get(), 48000u);
    EXPECT_EQ(document.srCapture.get(), 48000u);
    EXPECT_EQ(document.recChannel.get(), 0x2u);
    EXPECT_EQ(document.record.get(), "USB Mic"); // the microphone's own name, without its type
    EXPECT_TRUE(document.isModified());

    EXPECT_EQ(fixture.registry->getSampleRate(), 48000u);
    EXPECT_EQ(rateChanges, 1);
    EXPECT_TRUE(fixture.plugin->device(0).isStreaming()) << "the registry started the stream";
    EXPECT_EQ(fixture.plugin->device(0).streamingRate(), 48000u);

    auto* capture = CaptureManager::getInstance();
    // The capture manager keeps the index and the channel mask, while the project stores the
    // input's name.
    EXPECT_EQ(capture->currentInput, 0);
    EXPECT_EQ(capture->sampleRate, 48000);
    EXPECT_EQ(capture->getChannelMask(), 0x2u);
    EXPECT_TRUE(dialogs.boxes().empty());

    // Again with the same result: the signal fires again, the project stays as it is.
    fixture.document->setModified(false);
    // The same rates and channel are written again. The project may be marked as modified only by
    // a value that differs, otherwise opening a page would ask the user to save.
    EXPECT_TRUE(selectSampleRates(fixture.document.get(), 0, 0x2));
    EXPECT_EQ(rateChanges, 2);
    EXPECT_FALSE(fixture.document->isModified());
    // The fixture's destructor sets the registry's rate again, at a time when rateChanges no
    // longer exists, so the slot has to be gone by then.
    connection.disconnect();
}

// The project keeps its channel; the capture records the channel of it the input has, else channel 1.
TEST_F(SampleRateSelection, TheCaptureRecordsTheProjectsChannelWhereTheInputHasIt)
{
    NegotiationFixture fixture({48000}, {48000}, {}, 0);
    auto* capture = CaptureManager::getInstance();
    EXPECT_TRUE(selectSampleRates(fixture.document.get(), 0, 0x2)); // the microphone has two channels
    EXPECT_EQ(capture->getChannelMask(), 0x2u);
    // 0x4 is channel 3, one more than the microphone has. The capture falls back to 0x1, but the
    // project keeps 0x4 so that the choice is not lost for an input that has the channel.
    fixture.document->recChannel = 0x4u;
    EXPECT_TRUE(selectSampleRates(fixture.document.get(), 0, 0x4));
    EXPECT_EQ(capture->getChannelMask(), 0x1u) << "a channel the input lacks records nothing";
    EXPECT_EQ(fixture.document->recChannel.get(), 0x4u);
}

// Masks carry one bit per channel, with channel 1 in the lowest bit.
struct ChannelOnInputCase
{
    const char* name;
    std::uint32_t projectMask;
    // Number of channels the input has; bits of the mask above it cannot be recorded.
    int channels;
    std::uint32_t recorded;
};

class ChannelMaskOnInput : public ::testing::TestWithParam<ChannelOnInputCase>
{
};

// Needs no fixture, since the function is static and works from its two arguments.
TEST_P(ChannelMaskOnInput, IsTheProjectsLowestChannelOnTheInputElseTheFirst)
{
    EXPECT_EQ(CaptureManager::channelMaskOnInput(GetParam().projectMask, GetParam().channels),
              GetParam().recorded);
}

// 0x6 names channels 2 and 3, and the lower one wins with 0x2. 0x100 is channel 9, beyond an input
// with eight, and gives 0x1, as does an empty mask. The row with 32 channels uses the top bit,
// where a limit built by shifting a 32-bit one by 32 would be undefined. With 0 channels there is
// nothing to compare against, and the mask is passed on as it is.
INSTANTIATE_TEST_SUITE_P(Table, ChannelMaskOnInput,
                         ::testing::Values(ChannelOnInputCase{"SecondOnStereo", 0x2, 2, 0x2},
                                           ChannelOnInputCase{"SecondOnMono", 0x2, 1, 0x1},
                                           ChannelOnInputCase{"LastOfEight", 0x80, 8, 0x80},
                                           ChannelOnInputCase{"NinthOnEight", 0x100, 8, 0x1},
                                           ChannelOnInputCase{"LowestOfSeveral", 0x6, 4, 0x2},
                                           ChannelOnInputCase{"NoChannel", 0x0, 2, 0x1},
                                           ChannelOnInputCase{"Channel32", 0x80000000u, 32, 0x80000000u},
                                           ChannelOnInputCase{"InputWithoutChannels", 0x4, 0, 0x4}),
                         [](const auto& info) { return std::string(info.param.name); });

// A project whose set-up is what the negotiation chooses stays as saved, whatever form its input's
// name takes; a name that stands for another input is replaced by the one that records when the
// user chose it, and kept while the input only records for the project (a page set up for it). A
// project that names no input is given the one that records with the channel it records.
TEST_F(SampleRateSelection, AStoredNameOfTheOpenedInputStaysAsSaved)
{
    // A stored name and the way the input was opened, with the name and channel the project must
    // have afterwards.
    struct Case
    {
        const char* stored;
        ProjectInput input;
        const char* after;
        std::uint32_t channelAfter;
    };
    // With nameOpened the project takes over the recording input's name and channel; with
    // keepSaved a name it already has stays, together with its channel.
    const auto chosen = ProjectInput::nameOpened, kept = ProjectInput::keepSaved;
    // "usb mic" counts as the opened input although it lacks the type and differs in case. "Busy
    // Mic" is in the capture list but is another input, so it is replaced just like the unknown
    // "Gone Mic". An empty name is filled in for both ways of opening, and the channel changes
    // with it from 0x2 to 0x1.
    for (const auto& c :
         {Case{"ALSA:USB Mic", chosen, "ALSA:USB Mic", 0x1}, Case{"usb mic", chosen, "usb mic", 0x1},
          Case{"USB Mic", chosen, "USB Mic", 0x1}, Case{"ALSA:Gone Mic", chosen, "USB Mic", 0x1},
          Case{"Busy Mic", chosen, "USB Mic", 0x1}, Case{"", chosen, "USB Mic", 0x1},
          Case{"ALSA:USB Mic", kept, "ALSA:USB Mic", 0x2}, Case{"ALSA:Gone Mic", kept, "ALSA:Gone Mic", 0x2},
          Case{"", kept, "USB Mic", 0x1}})
    {
        // Names the row in a failure's message, since the rows share one test.
        SCOPED_TRACE(juce::String(c.stored) + (c.input == kept ? " kept" : " chosen"));
        // Built anew for each row, so that no row starts from the project or the managers the
        // previous one changed.
        NegotiationFixture fixture({44100, 48000, 96000}, {44100, 48000}, {48000, 96000}, 0);
        auto& document = *fixture.document;
        // These are the rates the negotiation arrives at for this fixture, so a modified project
        // can only come from the name or the channel.
        document.srPlay = 48000u;
        document.srCapture = 48000u;
        document.recChannel = 0x2u;
        document.record = c.stored;
        document.setModified(false);

        // The capture records channel 1, whatever the project's channel.
        EXPECT_TRUE(selectSampleRates(&document, 0, 0x1, c.input));
        EXPECT_EQ(document.record.get(), c.after);
        EXPECT_EQ(document.recChannel.get(), c.channelAfter);
        // Modified exactly when something differs from what was stored: the row "ALSA:USB Mic"
        // with kept leaves both as they were, while with chosen its channel alone makes the
        // difference.
        EXPECT_EQ(document.isModified(), juce::String(c.stored) != c.after || c.channelAfter != 0x2u);
        // The capture opens the same input in each row, whatever name the project ends up with.
        EXPECT_EQ(CaptureManager::getInstance()->getCurrentInputName(), "ALSA:USB Mic");
        EXPECT_EQ(CaptureManager::getInstance()->getChannelMask(), 0x1u);
    }
}

// The device offers a single rate, so playback and capture both run at 192000 while the project's
// capture rate cannot follow.
TEST_F(SampleRateSelection, CaptureThroughThePlaybackDeviceWithAnUnusualRate)
{
    // 192000 Hz is no rate the project's capture rate takes: it stays as it was.
    NegotiationFixture fixture({192000}, {}, {}, 0);
    // A known value to compare with; without it, a rate that was refused and one that was never
    // written would look the same.
    fixture.document->srCapture = 48000;
    EXPECT_TRUE(selectSampleRates(fixture.document.get(), -2, 0x1));
    EXPECT_EQ(fixture.document->srPlay.get(), 192000u);
    EXPECT_EQ(fixture.document->srCapture.get(), 48000u);
    EXPECT_EQ(CaptureManager::getInstance()->currentInput, -2);
    EXPECT_EQ(CaptureManager::getInstance()->sampleRate, 192000);
    // The plug-in's call log shows that the number of inputs is asked for once, not again at each
    // step of the selection.
    EXPECT_EQ(fixture.plugin->callLog()->count("maxNoOfInputChannels"), 1u);
}

// One refused selection with the box it must show.
struct FailureCase
{
    const char* name;
    Rates playbackRates;
    int captureIndex;
    // Rates of the USB microphone, index 0. They do not matter to rows that use another input.
    Rates captureDeviceRates;
    std::uint32_t measuredAt;
    juce::MessageBoxIconType icon;
    const char* message;
};

// Has the same members as SampleRateSelection, but a parameterised test needs a class of its own
// derived from TestWithParam.
class SampleRateFailure : public ::testing::TestWithParam<FailureCase>
{
protected:
    juce::ScopedJuceInitialiser_GUI juce;
    testsupport::TemporaryHome home;
    testsupport::ScriptedDialogs dialogs;
};

// One box exactly: the negotiation and the opening of the input must not both report the same
// failure.
TEST_P(SampleRateFailure, IsShownOnceWithItsMessage)
{
    const auto& c = GetParam();
    NegotiationFixture fixture(c.playbackRates, c.captureDeviceRates, {}, c.measuredAt);
    EXPECT_FALSE(selectSampleRates(fixture.document.get(), c.captureIndex, 1));

    const auto boxes = dialogs.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, Box::message);
    EXPECT_EQ(boxes[0].icon, c.icon);
    EXPECT_EQ(boxes[0].title, "Velumo");
    EXPECT_EQ(boxes[0].text, c.message);
}

// ProjectRate was measured at 44100, which the device lacks. CaptureRates has a microphone with
// 22050 only, which fits neither playback rate. CaptureInputInUse picks index 1, whose listed
// rates would fit, so what fails is opening it, and the box carries the info icon instead of the
// warning.
INSTANTIATE_TEST_SUITE_P(
    Table, SampleRateFailure,
    ::testing::Values(FailureCase{"ProjectRate",
                                  {48000, 96000},
                                  -2,
                                  {},
                                  44100,
                                  juce::MessageBoxIconType::WarningIcon,
                                  "Playback device doesn't support project sample rate!"},
                      FailureCase{"CaptureRates",
                                  {44100, 48000},
                                  0,
                                  {22050},
                                  0,
                                  juce::MessageBoxIconType::WarningIcon,
                                  "Recording device doesn't support any output device sample rate!"},
                      FailureCase{"CaptureInputInUse",
                                  {44100, 48000},
                                  1,
                                  {},
                                  0,
                                  juce::MessageBoxIconType::InfoIcon,
                                  "Could not open recording device. Make sure it is not in use by another "
                                  "application."}),
    [](const auto& info) { return std::string(info.param.name); });

// Checking shares the messages with selecting, but leaves the registry's rate at 0 even though a
// device is current.
TEST_F(SampleRateSelection, CheckShowsTheMessageOfTheCode)
{
    NegotiationFixture fixture({48000}, {}, {}, 44100);
    EXPECT_FALSE(checkSampleRates(fixture.document.get(), -2));
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].text, "Playback device doesn't support project sample rate!");
    EXPECT_EQ(fixture.registry->getSampleRate(), 0u) << "a check applies nothing";

    // Codes 0 (chosen) and 1 (nothing to choose from) have no message, so the count stays at the
    // one box shown above.
    showSampleRateError(0);
    showSampleRateError(1);
    EXPECT_EQ(dialogs.boxes().size(), 1u);
}
} // namespace
